// Skein 1.3 (Threefish, UBI chaining) for any digest size: Skein-512 up to 512
// bits, Skein-1024 above. The slow hash uses it as Skein-512-256.
#pragma once

#include <stdint.h>

enum : int
{
  SKEIN_SUCCESS = 0,
};

// `databitlen` is the message length in bits; a partial last byte keeps its
// high-order bits. Writes (hashbitlen + 7) / 8 bytes.
int skein_digest(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval);
