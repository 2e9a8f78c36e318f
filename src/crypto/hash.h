// The 32-byte and 8-byte hash values of the system and the C++ face of its
// general-purpose hash (Keccak-256 with the original padding).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>

#include "crypto/keccak.h"

namespace crypto
{
  struct hash
  {
    char data[HASH_SIZE];
  };

  // Short encrypted payment ids.
  struct hash8
  {
    char data[8];
  };

  static_assert(sizeof(hash) == 32 && sizeof(hash8) == 8, "hash types must be plain bytes");

  inline void qs_fast_hash(const void* data, std::size_t length, hash& h)
  {
    ::qs_fast_hash(data, length, h.data);
  }

  inline hash qs_fast_hash(const void* data, std::size_t length)
  {
    hash h;
    ::qs_fast_hash(data, length, h.data);
    return h;
  }

  inline bool operator==(const hash& a, const hash& b) { return std::memcmp(a.data, b.data, sizeof(a.data)) == 0; }
  inline bool operator!=(const hash& a, const hash& b) { return !(a == b); }
  inline bool operator==(const hash8& a, const hash8& b) { return std::memcmp(a.data, b.data, sizeof(a.data)) == 0; }
  inline bool operator!=(const hash8& a, const hash8& b) { return !(a == b); }
}

namespace std
{
  // Hash values are uniformly distributed: their first bytes make a good key.
  template <>
  struct hash<crypto::hash>
  {
    size_t operator()(const crypto::hash& h) const noexcept
    {
      size_t v;
      std::memcpy(&v, h.data, sizeof(v));
      return v;
    }
  };
}
