#include "crypto/skein.h"

#include <array>
#include <string.h>

#include "memwipe.h"

namespace
{
  constexpr uint64_t key_schedule_parity = 0x1BD11BDAA9FC1A22ULL;

  // UBI block types and tweak flags (bit positions within the second
  // tweak word).
  constexpr uint64_t type_cfg = 4;
  constexpr uint64_t type_msg = 48;
  constexpr uint64_t type_out = 63;
  constexpr uint64_t flag_bit_pad = uint64_t(1) << 55;
  constexpr uint64_t flag_first = uint64_t(1) << 62;
  constexpr uint64_t flag_final = uint64_t(1) << 63;

  constexpr int rot512[8][4] = {
    {46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39}, {44, 9, 54, 56},
    {39, 30, 34, 24}, {13, 50, 10, 17}, {25, 29, 39, 43}, {8, 35, 56, 22},
  };
  constexpr int perm512[8] = {2, 1, 4, 7, 6, 5, 0, 3};

  constexpr int rot1024[8][8] = {
    {24, 13, 8, 47, 8, 17, 22, 37}, {38, 19, 10, 55, 49, 18, 23, 52},
    {33, 4, 51, 13, 34, 41, 59, 17}, {5, 20, 48, 41, 47, 28, 16, 25},
    {41, 9, 37, 31, 12, 47, 44, 30}, {16, 34, 56, 51, 4, 53, 42, 41},
    {31, 44, 47, 46, 19, 42, 44, 25}, {9, 48, 35, 52, 23, 31, 37, 20},
  };
  constexpr int perm1024[16] = {0, 9, 2, 13, 6, 11, 4, 15, 10, 7, 12, 3, 14, 5, 8, 1};

  constexpr uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

  constexpr uint64_t load_le64(const uint8_t* p)
  {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
      v = (v << 8) | p[i];
    return v;
  }

  template <int NW>
  struct traits;

  template <>
  struct traits<8>
  {
    static constexpr int rounds = 72;
    static constexpr int rot(int d, int j) { return rot512[d % 8][j]; }
    static constexpr int perm(int i) { return perm512[i]; }
  };

  template <>
  struct traits<16>
  {
    static constexpr int rounds = 80;
    static constexpr int rot(int d, int j) { return rot1024[d % 8][j]; }
    static constexpr int perm(int i) { return perm1024[i]; }
  };

  template <int NW>
  using words = std::array<uint64_t, NW>;

  // Threefish encryption of one block under key `key` and tweak (t0, t1).
  template <int NW>
  constexpr words<NW> threefish(const words<NW>& key, uint64_t t0, uint64_t t1, const words<NW>& plain)
  {
    uint64_t k[NW + 1] = {};
    k[NW] = key_schedule_parity;
    for (int i = 0; i < NW; ++i)
    {
      k[i] = key[i];
      k[NW] ^= key[i];
    }
    const uint64_t t[3] = {t0, t1, t0 ^ t1};
    words<NW> v = plain;
    auto inject = [&](int s) {
      for (int i = 0; i < NW; ++i)
        v[i] += k[(s + i) % (NW + 1)];
      v[NW - 3] += t[s % 3];
      v[NW - 2] += t[(s + 1) % 3];
      v[NW - 1] += uint64_t(s);
    };
    for (int d = 0; d < traits<NW>::rounds; ++d)
    {
      if (d % 4 == 0)
        inject(d / 4);
      for (int j = 0; j < NW / 2; ++j)
      {
        v[2 * j] += v[2 * j + 1];
        v[2 * j + 1] = rotl64(v[2 * j + 1], traits<NW>::rot(d, j)) ^ v[2 * j];
      }
      words<NW> f = v;
      for (int i = 0; i < NW; ++i)
        v[i] = f[traits<NW>::perm(i)];
    }
    inject(traits<NW>::rounds / 4);
    return v;
  }

  // One UBI block: the chaining value becomes E(G, tweak, M) ^ M.
  template <int NW>
  constexpr void ubi_block(words<NW>& g, const uint8_t* block, uint64_t position, uint64_t flags)
  {
    words<NW> m{};
    for (int i = 0; i < NW; ++i)
      m[i] = load_le64(block + 8 * i);
    const words<NW> e = threefish<NW>(g, position, flags, m);
    for (int i = 0; i < NW; ++i)
      g[i] = e[i] ^ m[i];
  }

  // The chaining value after the configuration block: schema "SHA3",
  // version 1, the output length in bits, no tree parameters.
  template <int NW>
  constexpr words<NW> config_iv(uint64_t hashbitlen)
  {
    uint8_t cfg[8 * NW] = {'S', 'H', 'A', '3', 1, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
      cfg[8 + i] = uint8_t(hashbitlen >> (8 * i));
    words<NW> g{};
    ubi_block<NW>(g, cfg, 32, (type_cfg << 56) | flag_first | flag_final);
    return g;
  }

  constexpr words<8> SKEIN_512_IV_224 = config_iv<8>(224);
  constexpr words<8> SKEIN_512_IV_256 = config_iv<8>(256);
  constexpr words<8> SKEIN_512_IV_384 = config_iv<8>(384);
  constexpr words<8> SKEIN_512_IV_512 = config_iv<8>(512);
  constexpr words<16> SKEIN1024_IV_1024 = config_iv<16>(1024);

  template <int NW>
  words<NW> initial_value(int hashbitlen)
  {
    if constexpr (NW == 8)
    {
      switch (hashbitlen)
      {
      case 224: return SKEIN_512_IV_224;
      case 256: return SKEIN_512_IV_256;
      case 384: return SKEIN_512_IV_384;
      case 512: return SKEIN_512_IV_512;
      }
    }
    else
    {
      if (hashbitlen == 1024)
        return SKEIN1024_IV_1024;
    }
    return config_iv<NW>(uint64_t(hashbitlen));
  }

  template <int NW>
  void hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* out)
  {
    constexpr size_t block_bytes = 8 * NW;
    words<NW> g = initial_value<NW>(hashbitlen);

    // Every block but the last goes straight from the input; the last one,
    // the only one flagged final, is padded with zeros (an empty message is
    // one zero block).
    const uint64_t total_bytes = (databitlen + 7) / 8;
    uint64_t position = 0;
    uint64_t first = flag_first;
    while (total_bytes - position > block_bytes)
    {
      position += block_bytes;
      ubi_block<NW>(g, data + position - block_bytes, position, (type_msg << 56) | first);
      first = 0;
    }
    uint8_t last[block_bytes] = {0};
    const size_t rest = size_t(total_bytes - position);
    if (rest)
      memcpy(last, data + position, rest);
    uint64_t flags = (type_msg << 56) | first | flag_final;
    if (databitlen % 8)
    {
      const int bits = int(databitlen % 8);
      uint8_t& b = last[rest - 1];
      b = uint8_t((b & (0xFF << (8 - bits))) | (0x80 >> bits));
      flags |= flag_bit_pad;
    }
    ubi_block<NW>(g, last, total_bytes, flags);
    memwipe(last, sizeof(last));

    // Output: UBI over an 8-byte little-endian counter, one block per step.
    const size_t out_bytes = size_t((hashbitlen + 7) / 8);
    for (uint64_t i = 0; uint64_t(i) * block_bytes < out_bytes; ++i)
    {
      uint8_t counter[block_bytes] = {0};
      for (int b = 0; b < 8; ++b)
        counter[b] = uint8_t(i >> (8 * b));
      words<NW> o = g;
      ubi_block<NW>(o, counter, 8, (type_out << 56) | flag_first | flag_final);
      uint8_t piece[block_bytes];
      for (int w = 0; w < NW; ++w)
        for (int b = 0; b < 8; ++b)
          piece[8 * w + b] = uint8_t(o[w] >> (8 * b));
      const size_t done = size_t(i) * block_bytes;
      const size_t n = out_bytes - done < block_bytes ? out_bytes - done : block_bytes;
      memcpy(out + done, piece, n);
      memwipe(piece, sizeof(piece));
      memwipe(o.data(), sizeof(o));
    }
    memwipe(g.data(), sizeof(g));
  }
}

int skein_digest(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval)
{
  if (hashbitlen <= 0)
    return SKEIN_SUCCESS;  // nothing to write
  if (hashbitlen <= 512)
    hash<8>(hashbitlen, data, databitlen, hashval);
  else
    hash<16>(hashbitlen, data, databitlen, hashval);
  return SKEIN_SUCCESS;
}
