// Field helpers shared by the wallet's file formats: pair and tuple markers,
// hash maps and ordered maps as counted lists of pairs, raw 32-byte values
// and secret keys.
//
// A map on the wire: varint entry count, then per entry varint 2, the key,
// the value. The reader empties the map, bounds the count by the bytes left
// (at `min_entry` bytes an entry) before it reserves anything, reads each
// entry into fresh values and keeps the first of a repeated key (a multimap
// keeps every entry).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "crypto/crypto.h"
#include "serialization/binary_archive.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace codec
    {
      using serialization::binary_archive;

      constexpr std::uint64_t pair_marker = 2;
      constexpr std::uint64_t tuple3_marker = 3;

      inline bool write_pair_marker(binary_archive<true>& ar) { return ar.varint(pair_marker); }
      // A wrong marker is a refusal, not an archive failure.
      inline bool read_marker(binary_archive<false>& ar, std::uint64_t expected)
      {
        std::uint64_t marker;
        return ar.varint(marker) && marker == expected;
      }
      inline bool read_pair_marker(binary_archive<false>& ar) { return read_marker(ar, pair_marker); }

      template <class T>
      bool write_blob_field(binary_archive<true>& ar, const T& v)
      {
        return ar.blob(v);
      }
      template <class T>
      bool read_blob_field(binary_archive<false>& ar, T& v)
      {
        return ar.blob(v);
      }

      // Secrets are written in the clear: whoever carries the bytes
      // encrypts them.
      inline bool write_secret(binary_archive<true>& ar, const crypto::secret_key& k)
      {
        return ar.raw(k.data, sizeof(k.data));
      }
      inline bool read_secret(binary_archive<false>& ar, crypto::secret_key& k) { return ar.raw(k.data, sizeof(k.data)); }

      // A vector: varint count (bounded by the bytes left at `min_size`
      // bytes an element, and reserved at once from it), then each element
      // read in place into a fresh value at the end, which is dropped
      // again when it does not read whole.
      template <class Vec, class Read>
      bool read_vector(binary_archive<false>& ar, Vec& v, Read&& read, std::uint64_t min_size = 1,
                       std::uint64_t max_count = UINT64_MAX)
      {
        std::uint64_t count;
        if (!ar.varint(count))
          return false;
        v.clear();
        if (count > max_count || !ar.can_hold(count, min_size))
          return false;
        v.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i)
        {
          v.emplace_back();
          if (!read(ar, v.back()))
          {
            v.pop_back();
            return false;
          }
        }
        return ar.good();
      }

      template <class Map, class WriteKey, class WriteValue>
      bool write_map(binary_archive<true>& ar, const Map& m, WriteKey&& write_key, WriteValue&& write_value)
      {
        if (!ar.varint(static_cast<std::uint64_t>(m.size())))
          return false;
        for (const auto& entry : m)
          if (!(write_pair_marker(ar) && write_key(ar, entry.first) && write_value(ar, entry.second)))
            return false;
        return ar.good();
      }

      template <class Map>
      auto reserve_map(Map& m, std::uint64_t count, int) -> decltype(m.reserve(count), void())
      {
        m.reserve(static_cast<std::size_t>(count));
      }
      template <class Map>
      void reserve_map(Map&, std::uint64_t, long)
      {
      }

      template <class Map, class ReadKey, class ReadValue>
      bool read_map(binary_archive<false>& ar, Map& m, ReadKey&& read_key, ReadValue&& read_value,
                    std::uint64_t min_entry)
      {
        std::uint64_t count;
        if (!ar.varint(count))
          return false;
        m.clear();
        if (!ar.can_hold(count, min_entry))
          return false;
        reserve_map(m, count, 0);
        for (std::uint64_t i = 0; i < count; ++i)
        {
          typename Map::key_type key{};
          typename Map::mapped_type value{};
          if (!(read_pair_marker(ar) && read_key(ar, key) && read_value(ar, value)))
            return false;
          m.emplace(std::move(key), std::move(value));
        }
        return ar.good();
      }
    }
  }
}
