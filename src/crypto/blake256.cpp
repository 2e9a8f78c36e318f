/*
 * Computes BLAKE-256 and BLAKE-224 digests, and the HMACs built on them, with one shared core.
 * Begin loads the variant's initial values, absorb compresses each full 64-byte block and keeps
 * the remainder in the state's buffer, and finish pads, compresses the last one or two blocks and
 * writes the digest. The variants differ only in initial values, closing padding bit and digest
 * length. An HMAC state holds two hash states already fed with the key pads: the message goes to
 * the inner one, whose digest goes to the outer one at the end. A finished state needs a new begin
 * before it is used again.
 */
#include "crypto/blake256.h"

#include <string.h>

#include "memwipe.h"

namespace
{
  // Row r gives the order in which round r uses message words and constants. Rows 10 to 13 repeat
  // rows 0 to 3, so the fourteen rounds can index by r directly.
  const uint8_t sigma[14][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
  };

  // The leading hexadecimal digits of pi.
  const uint32_t cst[16] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
  };

  // The SHA-256 and SHA-224 initial values.
  const uint32_t iv256[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  const uint32_t iv224[8] = {0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939,
                             0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4};

  // n must lie between 1 and 31, because a shift by 32 is undefined; the callers use 16, 12, 8 and
  // 7.
  inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  inline uint32_t load_be32(const uint8_t* p)
  {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  }

  inline void store_be32(uint8_t* p, uint32_t v)
  {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
  }

  // Mixes one 64-byte block into the chaining value. The counter in t must already include this
  // block's message bits, so callers update it before calling.
  void compress(blake256_state* S, const uint8_t* block)
  {
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; ++i)
      m[i] = load_be32(block + 4 * i);
    for (int i = 0; i < 8; ++i)
      v[i] = S->h[i];
    for (int i = 0; i < 4; ++i)
      v[8 + i] = S->s[i] ^ cst[i];
    v[12] = cst[4];
    v[13] = cst[5];
    v[14] = cst[6];
    v[15] = cst[7];
    // A block of padding alone leaves the counter out. Otherwise each counter word enters twice,
    // low word in v[12] and v[13], high word in v[14] and v[15].
    if (!S->nullt)
    {
      v[12] ^= S->t[0];
      v[13] ^= S->t[0];
      v[14] ^= S->t[1];
      v[15] ^= S->t[1];
    }

    for (int r = 0; r < 14; ++r)
    {
      const uint8_t* s = sigma[r];
      // e is a position in the round's row. The two words chosen there are crossed with each
      // other's constants: in round 1, e = 0 takes m[14] ^ cst[10] first and m[10] ^ cst[14]
      // second.
      auto g = [&](int a, int b, int c, int d, int e) {
        v[a] += (m[s[e]] ^ cst[s[e + 1]]) + v[b];
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] += v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] += (m[s[e + 1]] ^ cst[s[e]]) + v[b];
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] += v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
      };
      // Four calls on the columns of the 4x4 state, then four on its diagonals. Calls within a
      // group share no words, but the diagonals need the finished columns.
      g(0, 4, 8, 12, 0);
      g(1, 5, 9, 13, 2);
      g(2, 6, 10, 14, 4);
      g(3, 7, 11, 15, 6);
      g(0, 5, 10, 15, 8);
      g(1, 6, 11, 12, 10);
      g(2, 7, 8, 13, 12);
      g(3, 4, 9, 14, 14);
    }

    // Both halves of v fold into h, so h[i] takes v[i] and v[i + 8].
    for (int i = 0; i < 16; ++i)
      S->h[i % 8] ^= v[i];
    for (int i = 0; i < 8; ++i)
      S->h[i] ^= S->s[i % 4];
  }

  void add_512_bits(blake256_state* S)
  {
    // t[0] grows in steps of 512, which divides 2^32, so it wraps to exactly zero and the test
    // below catches each carry.
    S->t[0] += 512;
    if (S->t[0] == 0)
      ++S->t[1];
  }

  void begin(blake256_state* S, const uint32_t* iv)
  {
    memcpy(S->h, iv, sizeof(S->h));
    memset(S->s, 0, sizeof(S->s));
    S->t[0] = S->t[1] = 0;
    S->buflen = 0;
    S->nullt = 0;
    memset(S->buf, 0, sizeof(S->buf));
  }

  void absorb(blake256_state* S, const uint8_t* data, uint64_t databitlen)
  {
    size_t left = size_t(S->buflen) >> 3;
    const size_t fill = 64 - left;
    size_t bytes = size_t(databitlen >> 3);

    // Top up a partly filled buffer first. With 10 bytes waiting and 120 arriving, 54 complete the
    // block, 64 are compressed straight from data, and 2 stay behind, leaving buflen at 16.
    if (left && bytes >= fill)
    {
      memcpy(S->buf + left, data, fill);
      add_512_bits(S);
      compress(S, S->buf);
      data += fill;
      bytes -= fill;
      left = 0;
    }
    while (bytes >= 64)
    {
      add_512_bits(S);
      compress(S, data);
      data += 64;
      bytes -= 64;
    }
    if (bytes)
      memcpy(S->buf + left, data, bytes);
    // Fewer than 64 bytes ever remain here, so finish has room for the 0x80 byte.
    S->buflen = int((left + bytes) << 3);
  }

  // Padding: a 1 bit after the message, zeros to bit 447, the closing bit
  // (1 for BLAKE-256, 0 for BLAKE-224) at bit 447 and the 64-bit message
  // length. A block holding no message bits is compressed with a zero
  // counter.
  void finish(blake256_state* S, uint8_t* digest, uint8_t closing_bit, int words)
  {
    const size_t n = size_t(S->buflen) >> 3;
    // Taken before t is overwritten below: bits already compressed plus those still waiting in the
    // buffer.
    const uint64_t total = ((uint64_t(S->t[1]) << 32) | S->t[0]) + uint64_t(S->buflen);
    uint8_t length_field[8];
    store_be32(length_field, uint32_t(total >> 32));
    store_be32(length_field + 4, uint32_t(total));

    memset(S->buf + n, 0, 64 - n);
    S->buf[n] = 0x80;
    // The last message block is usually partial, so the counter is set to the exact message length
    // instead of being raised by 512.
    S->t[0] = uint32_t(total);
    S->t[1] = uint32_t(total >> 32);
    // From 56 bytes on, the marker and the 8-byte length no longer fit together. A 60-byte message
    // compresses one block with counter 480, then a padding block without the counter.
    if (n > 55)
    {
      S->nullt = 0;
      compress(S, S->buf);
      memset(S->buf, 0, 64);
      S->nullt = 1;
    }
    else
    {
      // n is zero for an empty message and also when the length is a multiple of 64 bytes; this
      // block is then padding alone.
      S->nullt = n == 0;
    }
    // ORed in because with n = 55 the 0x80 marker shares this byte, giving 0x81 for BLAKE-256.
    S->buf[55] |= closing_bit;
    memcpy(S->buf + 56, length_field, 8);
    compress(S, S->buf);
    S->buflen = 0;

    for (int i = 0; i < words; ++i)
      store_be32(digest + 4 * i, S->h[i]);
  }

  template <class Begin, class Finish>
  void mac_begin(blake256_mac_state* S, const uint8_t* key, size_t keylen, size_t digest_size,
                 Begin begin_fn, Finish digest_fn)
  {
    // Large enough for either variant's digest; digest_size must match what digest_fn writes.
    uint8_t hashed_key[32];
    uint8_t pad[64];
    if (keylen > 64)
    {
      digest_fn(hashed_key, key, keylen);
      key = hashed_key;
      keylen = digest_size;
    }
    // Filling the whole block first amounts to padding a short key with zeros: bytes past keylen
    // stay 0x36.
    memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < keylen; ++i)
      pad[i] ^= key[i];
    begin_fn(&S->inner);
    // The pad is exactly one block, so it is compressed at once and never copied into the state's
    // buffer.
    absorb(&S->inner, pad, 512);
    memset(pad, 0x5c, sizeof(pad));
    for (size_t i = 0; i < keylen; ++i)
      pad[i] ^= key[i];
    begin_fn(&S->outer);
    absorb(&S->outer, pad, 512);
    memwipe(hashed_key, sizeof(hashed_key));
    memwipe(pad, sizeof(pad));
  }
}

void blake256_begin(blake256_state* S) { begin(S, iv256); }
void blake224_begin(blake224_state* S) { begin(S, iv224); }
void blake256_absorb(blake256_state* S, const uint8_t* data, uint64_t databitlen) { absorb(S, data, databitlen); }
void blake224_absorb(blake224_state* S, const uint8_t* data, uint64_t databitlen) { absorb(S, data, databitlen); }
void blake256_finish(blake256_state* S, uint8_t* digest) { finish(S, digest, 0x01, 8); }
void blake224_finish(blake224_state* S, uint8_t* digest) { finish(S, digest, 0x00, 7); }

void blake256_digest(uint8_t* out, const uint8_t* data, size_t length)
{
  blake256_state S;
  blake256_begin(&S);
  // Lengths become bits here. The digest is written only after all input has been absorbed, which
  // is what lets out be data.
  blake256_absorb(&S, data, uint64_t(length) * 8);
  blake256_finish(&S, out);
  memwipe(&S, sizeof(S));
}

void blake224_digest(uint8_t* out, const uint8_t* data, size_t length)
{
  blake224_state S;
  blake224_begin(&S);
  blake224_absorb(&S, data, uint64_t(length) * 8);
  blake224_finish(&S, out);
  memwipe(&S, sizeof(S));
}

void blake256_mac_begin(blake256_mac_state* S, const uint8_t* key, size_t keylen)
{
  mac_begin(S, key, keylen, 32, blake256_begin, blake256_digest);
}

void blake224_mac_begin(blake224_mac_state* S, const uint8_t* key, size_t keylen)
{
  mac_begin(S, key, keylen, 28, blake224_begin, blake224_digest);
}

void blake256_mac_absorb(blake256_mac_state* S, const uint8_t* data, uint64_t databitlen)
{
  absorb(&S->inner, data, databitlen);
}

void blake224_mac_absorb(blake224_mac_state* S, const uint8_t* data, uint64_t databitlen)
{
  absorb(&S->inner, data, databitlen);
}

void blake256_mac_finish(blake256_mac_state* S, uint8_t* digest)
{
  // The outer state has held its key pad since mac_begin, so only the inner digest, 256 bits,
  // remains to be added. Both states are used up afterwards.
  uint8_t inner[32];
  blake256_finish(&S->inner, inner);
  blake256_absorb(&S->outer, inner, 256);
  blake256_finish(&S->outer, digest);
  memwipe(inner, sizeof(inner));
}

void blake224_mac_finish(blake224_mac_state* S, uint8_t* digest)
{
  uint8_t inner[28];
  blake224_finish(&S->inner, inner);
  // 224 bits is the 28-byte inner digest; the BLAKE-224 HMAC uses the shorter digest at both
  // levels.
  blake224_absorb(&S->outer, inner, 224);
  blake224_finish(&S->outer, digest);
  memwipe(inner, sizeof(inner));
}

void blake256_mac(uint8_t* out, const uint8_t* key, size_t keylen, const uint8_t* data, size_t length)
{
  blake256_mac_state S;
  blake256_mac_begin(&S, key, keylen);
  blake256_mac_absorb(&S, data, uint64_t(length) * 8);
  blake256_mac_finish(&S, out);
  // The chaining values derive from the key, so the state is wiped as the pads were.
  memwipe(&S, sizeof(S));
}

void blake224_mac(uint8_t* out, const uint8_t* key, size_t keylen, const uint8_t* data, size_t length)
{
  blake224_mac_state S;
  blake224_mac_begin(&S, key, keylen);
  blake224_mac_absorb(&S, data, uint64_t(length) * 8);
  blake224_mac_finish(&S, out);
  memwipe(&S, sizeof(S));
}
