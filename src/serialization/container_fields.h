// Container encodings that the wallet's records and its cache share: ordered
// sets of 32-bit indices, vectors of secret keys, hash sets of 32-byte keys,
// and vectors and matrices of fixed-size plain values (the shape of the
// RingCT key containers).
//
// Every reader empties its destination first and refuses an element count
// that the bytes left could not hold, before it reserves anything: a forged
// count never sizes a container beyond what the input could fill.
#pragma once

#include <cstdint>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "serialization/binary_archive.h"

namespace serialization
{
  // Varint count, then each value as a varint in ascending order. A repeated
  // value on the wire is stored once.
  bool write_uint32_set(binary_archive<true>& ar, const std::set<std::uint32_t>& s);
  bool read_uint32_set(binary_archive<false>& ar, std::set<std::uint32_t>& s);

  // Varint count, then the raw 32 bytes of each key: secrets in the clear,
  // whoever carries the bytes must protect them. In memory every key stays
  // page-locked and is wiped when it dies, the reader's scratch copy
  // included.
  bool write_secret_key_vector(binary_archive<true>& ar, const std::vector<crypto::secret_key>& v);
  bool read_secret_key_vector(binary_archive<false>& ar, std::vector<crypto::secret_key>& v);

  // Varint count, then each key in the set's iteration order; no order is
  // implied and a repeated key is stored once.
  bool write_public_key_unordered_set(binary_archive<true>& ar, const std::unordered_set<crypto::public_key>& s);
  bool read_public_key_unordered_set(binary_archive<false>& ar, std::unordered_set<crypto::public_key>& s);

  // The same form for a hash set of any plain 32-byte key type.
  template <class Set>
  bool write_plain_set(binary_archive<true>& ar, const Set& s)
  {
    static_assert(std::is_trivially_copyable<typename Set::value_type>::value, "set elements are plain bytes");
    if (!ar.varint(static_cast<std::uint64_t>(s.size())))
      return false;
    for (const auto& k : s)
      if (!ar.blob(k))
        return false;
    return ar.good();
  }

  template <class Set>
  bool read_plain_set(binary_archive<false>& ar, Set& s)
  {
    using value_type = typename Set::value_type;
    static_assert(std::is_trivially_copyable<value_type>::value, "set elements are plain bytes");
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    s.clear();
    if (!ar.can_hold(count, sizeof(value_type)))
      return false;
    s.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
    {
      value_type k;
      if (!ar.blob(k))
        return false;
      s.insert(k);
    }
    return ar.good();
  }

  // Varint count, then the elements' raw bytes one after another.
  template <class Vec>
  bool write_plain_vector(binary_archive<true>& ar, const Vec& v)
  {
    using value_type = typename Vec::value_type;
    static_assert(std::is_trivially_copyable<value_type>::value, "vector elements are plain bytes");
    if (!ar.varint(static_cast<std::uint64_t>(v.size())))
      return false;
    return v.empty() || ar.raw(v.data(), v.size() * sizeof(value_type));
  }

  template <class Vec>
  bool read_plain_vector(binary_archive<false>& ar, Vec& v)
  {
    using value_type = typename Vec::value_type;
    static_assert(std::is_trivially_copyable<value_type>::value, "vector elements are plain bytes");
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    v.clear();
    if (!ar.can_hold(count, sizeof(value_type)))
      return false;
    v.resize(static_cast<std::size_t>(count));
    return v.empty() || ar.raw(v.data(), v.size() * sizeof(value_type));
  }

  // Varint row count, then each row as a plain vector.
  template <class Mat>
  bool write_plain_matrix(binary_archive<true>& ar, const Mat& m)
  {
    return vector_field(ar, m, [](binary_archive<true>& a, const typename Mat::value_type& row) {
      return write_plain_vector(a, row);
    });
  }

  template <class Mat>
  bool read_plain_matrix(binary_archive<false>& ar, Mat& m)
  {
    // An empty row still takes its one count byte.
    return vector_field(ar, m, [](binary_archive<false>& a, typename Mat::value_type& row) {
      return read_plain_vector(a, row);
    });
  }
}
