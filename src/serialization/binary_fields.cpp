#include "serialization/binary_fields.h"

#include <algorithm>

namespace serialization
{
  namespace
  {
    // The length is checked against the bytes left before anything is
    // allocated; the bytes are then copied straight from the input.
    bool read_length(binary_archive<false>& ar, std::uint64_t& size)
    {
      // Read through data() by the callers: there before they look.
      return ar.varint(size) && ar.can_hold(size, 1) && ar.has(size);
    }

    template <class Vec>
    bool write_blob_vector(binary_archive<true>& ar, const Vec& v)
    {
      if (!ar.varint(static_cast<std::uint64_t>(v.size())))
        return false;
      return v.empty() || ar.raw(v.data(), v.size() * sizeof(v[0]));
    }

    // Elements are plain bytes: once the count is known to fit, one copy
    // fills the vector.
    template <class Vec>
    bool read_blob_vector(binary_archive<false>& ar, Vec& v)
    {
      std::uint64_t count;
      if (!ar.varint(count))
        return false;
      v.clear();
      if (!ar.can_hold(count, sizeof(typename Vec::value_type)))
        return false;
      v.resize(static_cast<std::size_t>(count));
      return v.empty() || ar.raw(v.data(), v.size() * sizeof(v[0]));
    }
  }

  bool write_uint64(binary_archive<true>& ar, std::uint64_t v) { return ar.fixed(v); }

  bool write_string(binary_archive<true>& ar, const std::string& s) { return write_blob_vector(ar, s); }

  bool read_string(binary_archive<false>& ar, std::string& s)
  {
    std::uint64_t size;
    if (!read_length(ar, size))
      return false;
    s.assign(reinterpret_cast<const char*>(ar.data()), static_cast<std::size_t>(size));
    return ar.skip(size);
  }

  bool write_byte_vector(binary_archive<true>& ar, const std::vector<std::uint8_t>& v)
  {
    return write_blob_vector(ar, v);
  }

  bool read_byte_vector(binary_archive<false>& ar, std::vector<std::uint8_t>& v)
  {
    std::uint64_t size;
    if (!read_length(ar, size))
      return false;
    v.assign(ar.data(), ar.data() + size);
    return ar.skip(size);
  }

  bool write_public_key_vector(binary_archive<true>& ar, const std::vector<crypto::public_key>& v)
  {
    return write_blob_vector(ar, v);
  }

  bool read_public_key_vector(binary_archive<false>& ar, std::vector<crypto::public_key>& v)
  {
    return read_blob_vector(ar, v);
  }

  bool write_hash_vector(binary_archive<true>& ar, const std::vector<crypto::hash>& v)
  {
    return write_blob_vector(ar, v);
  }

  bool read_hash_vector(binary_archive<false>& ar, std::vector<crypto::hash>& v) { return read_blob_vector(ar, v); }

  bool write_varint_vector(binary_archive<true>& ar, const std::vector<std::uint64_t>& v)
  {
    return ar.varint(static_cast<std::uint64_t>(v.size())) && ar.varints(v.data(), v.size()) && ar.good();
  }

  bool read_varint_vector(binary_archive<false>& ar, std::vector<std::uint64_t>& v)
  {
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    v.clear();
    if (!ar.can_hold(count, 1))
      return false;
    // Read in runs, each no longer than what has arrived (or than
    // max_reserve_bytes at first): room as read_elements gives it.
    constexpr std::size_t first_room = max_reserve_bytes / sizeof(std::uint64_t);
    const std::size_t n = static_cast<std::size_t>(count);
    while (v.size() < n)
    {
      const std::size_t at = v.size();
      const std::size_t run = std::min(n - at, at == 0 ? first_room : at);
      v.resize(at + run);
      if (!ar.varints(&v[at], run))
        return false;
    }
    return ar.good();
  }
}
