// The 32-byte key types of the transaction code seen as RingCT keys and back.
// Each conversion copies the same bytes; a converted secret key is a secret
// too, and its holder wipes it.
#pragma once

#include <cstring>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "ringct/rct_types.h"

namespace quillstone
{
  template <class T>
  inline rct::key to_rct(const T& value)
  {
    static_assert(sizeof(T) == sizeof(rct::key), "32-byte value");
    rct::key k;
    std::memcpy(k.bytes, &value, sizeof(k.bytes));
    return k;
  }

  inline crypto::public_key to_public_key(const rct::key& k)
  {
    crypto::public_key p;
    std::memcpy(p.data, k.bytes, sizeof(p.data));
    return p;
  }

  inline crypto::secret_key to_secret_key(const rct::key& k)
  {
    crypto::secret_key s;
    std::memcpy(s.data, k.bytes, sizeof(s.data));
    return s;
  }

  inline crypto::key_image to_key_image(const rct::key& k)
  {
    crypto::key_image ki;
    std::memcpy(ki.data, k.bytes, sizeof(ki.data));
    return ki;
  }
}
