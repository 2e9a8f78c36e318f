#include "serialization/container_fields.h"

namespace serialization
{
  bool write_uint32_set(binary_archive<true>& ar, const std::set<std::uint32_t>& s)
  {
    if (!ar.varint(static_cast<std::uint64_t>(s.size())))
      return false;
    for (std::uint32_t x : s)
      if (!ar.varint(x))
        return false;
    return ar.good();
  }

  bool read_uint32_set(binary_archive<false>& ar, std::set<std::uint32_t>& s)
  {
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    s.clear();
    if (!ar.can_hold(count, 1))
      return false;
    for (std::uint64_t i = 0; i < count; ++i)
    {
      std::uint32_t x;
      if (!ar.varint(x))
        return false;
      s.insert(x);
    }
    return ar.good();
  }

  bool write_secret_key_vector(binary_archive<true>& ar, const std::vector<crypto::secret_key>& v)
  {
    if (!ar.varint(static_cast<std::uint64_t>(v.size())))
      return false;
    for (const crypto::secret_key& k : v)
      if (!ar.raw(k.data, sizeof(k.data)))
        return false;
    return ar.good();
  }

  bool read_secret_key_vector(binary_archive<false>& ar, std::vector<crypto::secret_key>& v)
  {
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    // The old elements' destructors wipe them.
    v.clear();
    if (!ar.can_hold(count, sizeof(crypto::secret_key)))
      return false;
    // Reserved up front, so that no element is copied to a new buffer while
    // the vector grows.
    v.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
    {
      // Locked while it lives and wiped when it goes, even after a short read.
      crypto::secret_key k;
      if (!ar.raw(k.data, sizeof(k.data)))
        return false;
      v.push_back(k);
    }
    return ar.good();
  }

  bool write_public_key_unordered_set(binary_archive<true>& ar, const std::unordered_set<crypto::public_key>& s)
  {
    return write_plain_set(ar, s);
  }

  bool read_public_key_unordered_set(binary_archive<false>& ar, std::unordered_set<crypto::public_key>& s)
  {
    return read_plain_set(ar, s);
  }
}
