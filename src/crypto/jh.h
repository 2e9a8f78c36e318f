// JH (the final JH, 42 rounds of E8) with digests of 224, 256, 384 or 512
// bits: one of the slow hash's four finalizers, used at 256.
#pragma once

#include <stdint.h>

enum : int
{
  JH_SUCCESS = 0,
  JH_BAD_HASHLEN = 2,
};

// `databitlen` is the message length in bits; a partial last byte counts its
// high-order bits. Writes hashbitlen / 8 bytes, or nothing and returns
// JH_BAD_HASHLEN for any other digest size.
int jh_digest(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval);
