#include "crypto/groestl.h"

#include <array>
#include <string.h>

#include "crypto/aes_tables.h"
#include "memwipe.h"

namespace
{
  // The state is eight columns of eight bytes; byte i of a block is row
  // i mod 8 of column i / 8. A column is held as a little-endian 64-bit
  // word, so row r sits in bits 8r to 8r + 7.
  typedef uint64_t state[8];

  inline uint64_t rotl64(uint64_t x, int n) { return n ? (x << n) | (x >> (64 - n)) : x; }

  // T[x]: the column that SubBytes and MixBytes make of byte x in row 0 of
  // an otherwise zero column. MixBytes is circulant, so byte x in row k
  // gives the same column rotated down by k rows.
  constexpr std::array<uint64_t, 256> make_T()
  {
    const uint8_t b[8] = {2, 2, 3, 4, 5, 3, 5, 7};
    std::array<uint64_t, 256> t{};
    for (int x = 0; x < 256; ++x)
    {
      const uint8_t s = crypto::aes_sbox[x];
      uint64_t col = 0;
      // Row i takes coefficient b[(0 - i) mod 8] of the byte in row 0.
      for (int i = 0; i < 8; ++i)
        col |= uint64_t(crypto::aes_gf::mul(b[(8 - i) % 8], s)) << (8 * i);
      t[x] = col;
    }
    return t;
  }

  constexpr std::array<uint64_t, 256> T = make_T();

  inline uint8_t byte_at(uint64_t col, int row) { return uint8_t(col >> (8 * row)); }

  // One round after the round constant: ShiftBytes moves row i left by
  // shift[i] columns, then SubBytes and MixBytes through T.
  void sub_shift_mix(state a, const int* shift)
  {
    state out;
    for (int j = 0; j < 8; ++j)
    {
      uint64_t col = 0;
      for (int k = 0; k < 8; ++k)
        col ^= rotl64(T[byte_at(a[(j + shift[k]) & 7], k)], 8 * k);
      out[j] = col;
    }
    memcpy(a, out, sizeof(out));
  }

  void perm_p(state a)
  {
    static const int shift[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (uint64_t r = 0; r < 10; ++r)
    {
      for (uint64_t j = 0; j < 8; ++j)
        a[j] ^= (j << 4) ^ r;
      sub_shift_mix(a, shift);
    }
  }

  void perm_q(state a)
  {
    static const int shift[8] = {1, 3, 5, 7, 0, 2, 4, 6};
    for (uint64_t r = 0; r < 10; ++r)
    {
      for (uint64_t j = 0; j < 8; ++j)
        a[j] ^= ~uint64_t(0) ^ (((j << 4) ^ r) << 56);
      sub_shift_mix(a, shift);
    }
  }

  void load_block(state m, const uint8_t* block)
  {
    for (int j = 0; j < 8; ++j)
    {
      uint64_t col = 0;
      for (int i = 0; i < 8; ++i)
        col |= uint64_t(block[8 * j + i]) << (8 * i);
      m[j] = col;
    }
  }

  // h = P(h ^ m) ^ Q(m) ^ h
  void compress(state h, const uint8_t* block)
  {
    state m, p;
    load_block(m, block);
    for (int j = 0; j < 8; ++j)
      p[j] = h[j] ^ m[j];
    perm_p(p);
    perm_q(m);
    for (int j = 0; j < 8; ++j)
      h[j] ^= p[j] ^ m[j];
  }
}

void groestl256_digest(const uint8_t* data, uint64_t databitlen, uint8_t* out)
{
  // 256 as a big-endian 64-bit value in the last column: byte 62 is 0x01.
  state h = {0, 0, 0, 0, 0, 0, 0, uint64_t(1) << 48};
  uint64_t blocks = 0;
  const uint64_t full = databitlen / 512;
  for (uint64_t i = 0; i < full; ++i, ++blocks)
    compress(h, data + 64 * i);

  // A 1 bit after the message, zeros, and the count of padded blocks in the
  // last 8 bytes; one more block when fewer than 65 bits are left.
  uint8_t buf[128] = {0};
  const uint64_t rest_bits = databitlen % 512;
  const size_t rest_bytes = size_t((rest_bits + 7) / 8);
  if (rest_bytes)
    memcpy(buf, data + 64 * full, rest_bytes);
  const size_t pad_byte = size_t(rest_bits / 8);
  const int pad_bit = int(rest_bits % 8);
  buf[pad_byte] = uint8_t((buf[pad_byte] & (0xFF00 >> pad_bit)) | (0x80 >> pad_bit));
  const size_t tail = pad_byte < 56 ? 64 : 128;
  blocks += tail / 64;
  for (int i = 0; i < 8; ++i)
    buf[tail - 1 - i] = uint8_t(blocks >> (8 * i));
  for (size_t off = 0; off < tail; off += 64)
    compress(h, buf + off);

  state x;
  memcpy(x, h, sizeof(x));
  perm_p(x);
  for (int j = 4; j < 8; ++j)
  {
    const uint64_t col = x[j] ^ h[j];
    for (int i = 0; i < 8; ++i)
      out[8 * (j - 4) + i] = uint8_t(col >> (8 * i));
  }
  memwipe(buf, sizeof(buf));
  memwipe(h, sizeof(h));
  memwipe(x, sizeof(x));
}
