#include "crypto/soft_aes.h"

#include "crypto/aes_tables.h"

namespace
{
  constexpr uint32_t rotl32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

  constexpr std::array<std::array<uint32_t, 256>, 4> make_t_fn()
  {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int x = 0; x < 256; ++x)
    {
      const uint8_t s = crypto::aes_sbox[x];
      const uint32_t e = uint32_t(crypto::aes_gf::mul(s, 2)) | (uint32_t(s) << 8) | (uint32_t(s) << 16) |
                         (uint32_t(crypto::aes_gf::mul(s, 3)) << 24);
      for (int k = 0; k < 4; ++k)
        t[k][x] = rotl32(e, 8 * k);
    }
    return t;
  }

  inline uint32_t load_le32(const uint8_t* p)
  {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }

  inline void store_le32(uint8_t* p, uint32_t v)
  {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
  }
}

constexpr std::array<std::array<uint32_t, 256>, 4> t_fn = make_t_fn();

void soft_aes_round(const uint8_t* in, uint8_t* out, const uint8_t* key)
{
  uint32_t x[4], k[4];
  for (int i = 0; i < 4; ++i)
  {
    x[i] = load_le32(in + 4 * i);
    k[i] = load_le32(key + 4 * i);
  }
  crypto::soft_aes_round_words(x, k);
  for (int i = 0; i < 4; ++i)
    store_le32(out + 4 * i, x[i]);
}

void soft_aes_ten_rounds(const uint8_t* in, uint8_t* out, const uint8_t* round_keys)
{
  uint32_t x[4], k[4];
  for (int i = 0; i < 4; ++i)
    x[i] = load_le32(in + 4 * i);
  for (int r = 0; r < 10; ++r)
  {
    for (int i = 0; i < 4; ++i)
      k[i] = load_le32(round_keys + 16 * r + 4 * i);
    crypto::soft_aes_round_words(x, k);
  }
  for (int i = 0; i < 4; ++i)
    store_le32(out + 4 * i, x[i]);
}
