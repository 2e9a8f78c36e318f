/*
 * Compares two keys through libsodium's fixed-length 32-byte check, whose result of 0 for equal
 * becomes true.
 */
#include "multisig/public_key_memsafe.h"

#include <sodium/crypto_verify_32.h>

namespace crypto
{
  bool operator==(const public_key_memsafe& a, const public_key_memsafe& b)
  {
    return crypto_verify_32(reinterpret_cast<const unsigned char*>(a.data),
                            reinterpret_cast<const unsigned char*>(b.data)) == 0;
  }
}
