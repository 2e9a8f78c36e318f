// Groestl-256 (the final Groestl, 512-bit state, 10 rounds): one of the slow
// hash's four finalizers.
#pragma once

#include <stdint.h>

// `databitlen` is the message length in bits; a partial last byte keeps its
// high-order bits.
void groestl256_digest(const uint8_t* data, uint64_t databitlen, uint8_t* out);
