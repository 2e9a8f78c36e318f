// The slow hash's software AES: one encryption round (SubBytes, ShiftRows,
// MixColumns, then the round key) through the four round tables, and the
// ten-round transform with round keys 0 to 9. Blocks are 16 bytes, the FIPS-197
// state column by column; `out` may be `in`.
#pragma once

#include <array>
#include <stdint.h>

// t_fn[0][x] holds 2·S(x), S(x), S(x), 3·S(x) from the low byte up; t_fn[1..3]
// are the same entries rotated left by 8, 16 and 24 bits.
extern const std::array<std::array<uint32_t, 256>, 4> t_fn;

void soft_aes_round(const uint8_t* in, uint8_t* out, const uint8_t* key);
void soft_aes_ten_rounds(const uint8_t* in, uint8_t* out, const uint8_t* round_keys);

namespace crypto
{
  // The round on a block held as four little-endian column words, for loops
  // that keep their blocks in registers.
  inline void soft_aes_round_words(uint32_t* x, const uint32_t* k)
  {
    const uint32_t y0 = t_fn[0][x[0] & 0xFF] ^ t_fn[1][(x[1] >> 8) & 0xFF] ^ t_fn[2][(x[2] >> 16) & 0xFF] ^
                        t_fn[3][x[3] >> 24] ^ k[0];
    const uint32_t y1 = t_fn[0][x[1] & 0xFF] ^ t_fn[1][(x[2] >> 8) & 0xFF] ^ t_fn[2][(x[3] >> 16) & 0xFF] ^
                        t_fn[3][x[0] >> 24] ^ k[1];
    const uint32_t y2 = t_fn[0][x[2] & 0xFF] ^ t_fn[1][(x[3] >> 8) & 0xFF] ^ t_fn[2][(x[0] >> 16) & 0xFF] ^
                        t_fn[3][x[1] >> 24] ^ k[2];
    const uint32_t y3 = t_fn[0][x[3] & 0xFF] ^ t_fn[1][(x[0] >> 8) & 0xFF] ^ t_fn[2][(x[1] >> 16) & 0xFF] ^
                        t_fn[3][x[2] >> 24] ^ k[3];
    x[0] = y0;
    x[1] = y1;
    x[2] = y2;
    x[3] = y3;
  }
}
