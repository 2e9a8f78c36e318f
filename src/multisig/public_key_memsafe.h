// A public key that is handled like a secret: the key-exchange rounds of a
// multisig account carry Diffie-Hellman products in public-key form, and
// anyone holding one of them can take part in deriving the group's keys.
// It lives on locked pages, is zeroed when it dies and compares in constant
// time.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>

#include "crypto/crypto.h"
#include "memwipe.h"
#include "mlocker.h"

namespace crypto
{
  struct public_key_memsafe : quex::mlocked<tools::scrubbed<public_key>>
  {
    public_key_memsafe() = default;
    explicit public_key_memsafe(const public_key& k) { std::memcpy(data, k.data, sizeof(data)); }

    const public_key& key() const { return *this; }
  };
  static_assert(sizeof(public_key_memsafe) == 32, "a memsafe key is the key's 32 bytes");

  // Constant time over all 32 bytes.
  bool operator==(const public_key_memsafe& a, const public_key_memsafe& b);
  inline bool operator!=(const public_key_memsafe& a, const public_key_memsafe& b) { return !(a == b); }
}

namespace std
{
  template <>
  struct hash<crypto::public_key_memsafe>
  {
    size_t operator()(const crypto::public_key_memsafe& k) const noexcept
    {
      return std::hash<crypto::public_key>()(k.key());
    }
  };
}
