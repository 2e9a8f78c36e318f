// Keccak-f[1600] with 64-bit lanes, and the sponge around it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/keccak.h"
#include "memwipe.h"

// Indexed by round number and XORed into lane 0 by keccakf; with 24 entries, a rounds argument
// above 24 would read past the table.
const uint64_t keccakf_rndc[24] = {
  0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
  0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
  0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
  0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
  0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
  0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Both arguments are evaluated twice, x must be an unsigned 64-bit value, and n must stay within 1
// to 63, since a shift by 64 is undefined. That is why the one lane with rotation 0 (b0 in
// keccakf) is written without the macro.
#define ROL64(x, n) (((x) << (n)) | ((x) >> (64 - (n))))

// Does not return, so callers need no error path. _Exit skips atexit handlers and static
// destructors.
static void keccak_fatal(void)
{
  fputs("Bad keccak use\n", stderr);
  _Exit(1);
}

// memcpy lets p have any alignment, which matters because callers pass arbitrary byte buffers.
static inline uint64_t load64_le(const uint8_t* p)
{
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Copies the first n bytes of the state in their little-endian order.
static void state_bytes(uint8_t* out, const uint64_t st[25], size_t n)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (size_t i = 0; i < n; ++i)
    out[i] = (uint8_t)(st[i / 8] >> (8 * (i % 8)));
#else
  memcpy(out, st, n);
#endif
}

// Lane a(x + 5y) is the lane at column x, row y. Zero rounds leave the state as it was.
void keccakf(uint64_t st[25], int rounds)
{
  // The lanes live in locals so that the compiler can keep them in
  // registers across the whole permutation.
  uint64_t a0 = st[0], a1 = st[1], a2 = st[2], a3 = st[3], a4 = st[4];
  uint64_t a5 = st[5], a6 = st[6], a7 = st[7], a8 = st[8], a9 = st[9];
  uint64_t a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13], a14 = st[14];
  uint64_t a15 = st[15], a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19];
  uint64_t a20 = st[20], a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];

  for (int round = 0; round < rounds; ++round)
  {
    // theta, then rho and pi into b, then chi and iota back into a.
    const uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
    const uint64_t c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
    const uint64_t c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
    const uint64_t c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
    const uint64_t c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
    // Each d mixes the parity of the column to the left with the rotated parity of the column to
    // the right. All five parities must be taken before any lane changes.
    const uint64_t d0 = c4 ^ ROL64(c1, 1);
    const uint64_t d1 = c0 ^ ROL64(c2, 1);
    const uint64_t d2 = c1 ^ ROL64(c3, 1);
    const uint64_t d3 = c2 ^ ROL64(c4, 1);
    const uint64_t d4 = c3 ^ ROL64(c0, 1);
    const uint64_t b0 = a0 ^ d0;
    // The number in a b name is the destination lane: column x, row y moves to column y, row 2x +
    // 3y mod 5. Lane 1 (x = 1, y = 0) goes to column 0, row 2, which is lane 10.
    const uint64_t b10 = ROL64(a1 ^ d1, 1);
    const uint64_t b20 = ROL64(a2 ^ d2, 62);
    const uint64_t b5 = ROL64(a3 ^ d3, 28);
    const uint64_t b15 = ROL64(a4 ^ d4, 27);
    const uint64_t b16 = ROL64(a5 ^ d0, 36);
    const uint64_t b1 = ROL64(a6 ^ d1, 44);
    const uint64_t b11 = ROL64(a7 ^ d2, 6);
    const uint64_t b21 = ROL64(a8 ^ d3, 55);
    const uint64_t b6 = ROL64(a9 ^ d4, 20);
    const uint64_t b7 = ROL64(a10 ^ d0, 3);
    const uint64_t b17 = ROL64(a11 ^ d1, 10);
    const uint64_t b2 = ROL64(a12 ^ d2, 43);
    const uint64_t b12 = ROL64(a13 ^ d3, 25);
    const uint64_t b22 = ROL64(a14 ^ d4, 39);
    const uint64_t b23 = ROL64(a15 ^ d0, 41);
    const uint64_t b8 = ROL64(a16 ^ d1, 45);
    const uint64_t b18 = ROL64(a17 ^ d2, 15);
    const uint64_t b3 = ROL64(a18 ^ d3, 21);
    const uint64_t b13 = ROL64(a19 ^ d4, 8);
    const uint64_t b14 = ROL64(a20 ^ d0, 18);
    const uint64_t b24 = ROL64(a21 ^ d1, 2);
    const uint64_t b9 = ROL64(a22 ^ d2, 61);
    const uint64_t b19 = ROL64(a23 ^ d3, 56);
    const uint64_t b4 = ROL64(a24 ^ d4, 14);
    // Each row of five is computed from b alone, so overwriting a lane here cannot disturb the
    // inputs of its neighbours.
    a0 = b0 ^ (~b1 & b2);
    a1 = b1 ^ (~b2 & b3);
    a2 = b2 ^ (~b3 & b4);
    a3 = b3 ^ (~b4 & b0);
    a4 = b4 ^ (~b0 & b1);
    a5 = b5 ^ (~b6 & b7);
    a6 = b6 ^ (~b7 & b8);
    a7 = b7 ^ (~b8 & b9);
    a8 = b8 ^ (~b9 & b5);
    a9 = b9 ^ (~b5 & b6);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
    a0 ^= keccakf_rndc[round];
  }

  st[0] = a0; st[1] = a1; st[2] = a2; st[3] = a3; st[4] = a4;
  st[5] = a5; st[6] = a6; st[7] = a7; st[8] = a8; st[9] = a9;
  st[10] = a10; st[11] = a11; st[12] = a12; st[13] = a13; st[14] = a14;
  st[15] = a15; st[16] = a16; st[17] = a17; st[18] = a18; st[19] = a19;
  st[20] = a20; st[21] = a21; st[22] = a22; st[23] = a23; st[24] = a24;
}

// Reads 8 * lanes bytes. The lanes beyond that count, the sponge's capacity, are left for keccakf
// alone to change.
static inline void absorb(uint64_t st[25], const uint8_t* in, size_t lanes)
{
  for (size_t i = 0; i < lanes; ++i)
    st[i] ^= load64_le(in + 8 * i);
}

void keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen)
{
  uint64_t st[25];
  uint8_t temp[144];

  if (mdlen <= 0 || (mdlen > 100 && mdlen != KECCAK_STATE_SIZE))
    keccak_fatal();

  // A 32-byte digest gives a rate of 200 - 64 = 136 bytes, or 17 lanes. The full-state case uses
  // that same rate, so its first 32 bytes equal the 32-byte digest of the same input.
  const size_t rsiz = mdlen == KECCAK_STATE_SIZE ? HASH_DATA_AREA : (size_t)(200 - 2 * mdlen);
  const size_t rsizw = rsiz / 8;

  memset(st, 0, sizeof(st));

  // A message that fills its last block exactly leaves inlen at 0, and the padding then gets a
  // block of its own: 136 bytes at rate 136 cost two permutations.
  for (; inlen >= rsiz; inlen -= rsiz, in += rsiz)
  {
    absorb(st, in, rsizw);
    keccakf(st, 24);
  }

  // The last block is assembled in temp, which must hold the rate.
  if (inlen + 1 >= sizeof(temp) || inlen > rsiz || rsiz + 1 >= sizeof(temp) || rsiz == 0 ||
      rsizw * 8 > sizeof(temp))
    keccak_fatal();

  // With no bytes left, in may be null, which memcpy does not permit even for a zero length.
  if (inlen > 0)
    memcpy(temp, in, inlen);
  temp[inlen++] = 1;
  memset(temp + inlen, 0, rsiz - inlen);
  // The OR matters when the message leaves one free byte: with 135 bytes left at rate 136, both
  // padding marks share temp[135], which becomes 0x81.
  temp[rsiz - 1] |= 0x80;

  absorb(st, temp, rsizw);
  keccakf(st, 24);

  if (mdlen % 8 != 0)
    keccak_fatal();
  // There is no squeeze loop: the digest is simply the first mdlen bytes of the state, even where
  // mdlen exceeds the rate, as with 96 bytes at rate 8.
  state_bytes(md, st, (size_t)mdlen);

  // Callers hash passwords and shared secrets: leave none of it on the stack.
  memwipe(st, sizeof(st));
  memwipe(temp, sizeof(temp));
}

// md must have room for all 200 bytes.
void keccak_full_state(const uint8_t* in, size_t inlen, uint8_t* md)
{
  keccak(in, inlen, md, KECCAK_STATE_SIZE);
}

void keccak_permute_state(union hash_state* state)
{
  keccakf(state->w, 24);
}

// Replaces the whole state. The input is fully absorbed into a local state before the result is
// written, so buf may point into state itself.
void keccak_state_of(union hash_state* state, const void* buf, size_t count)
{
  keccak_full_state((const uint8_t*)buf, count, state->b);
}

void qs_fast_hash(const void* data, size_t length, char* hash)
{
  keccak((const uint8_t*)data, length, (uint8_t*)hash, HASH_SIZE);
}

// Zeroing rest also drops the finalized mark, so a finished context can be started again this way.
void keccak_init(keccak_incremental_state* ctx)
{
  memset(ctx, 0, sizeof(*ctx));
}

static void keccak_process_block(keccak_incremental_state* ctx, const uint8_t* block)
{
  absorb(ctx->hash, block, HASH_DATA_AREA / 8);
  keccakf(ctx->hash, 24);
}

void keccak_update(keccak_incremental_state* ctx, const uint8_t* in, size_t inlen)
{
  // While data is being collected rest stays below 136, so the flag bit cannot be confused with a
  // byte count.
  if (ctx->rest & KECCAK_FINALIZED)
    keccak_fatal();

  uint8_t* buffer = (uint8_t*)ctx->message;
  const size_t idx = ctx->rest;
  // Set up front from the old index, so each exit below leaves it right. With 100 bytes waiting
  // and 200 arriving, rest becomes 300 % 136 = 28: 36 bytes complete the buffer, 136 are absorbed
  // directly and 28 are stored.
  ctx->rest = (idx + inlen) % HASH_DATA_AREA;

  if (idx)
  {
    const size_t left = HASH_DATA_AREA - idx;
    const size_t take = inlen < left ? inlen : left;
    if (take)
      memcpy(buffer + idx, in, take);
    if (inlen < left)
      return;
    keccak_process_block(ctx, buffer);
    in += left;
    inlen -= left;
  }

  // Whole blocks are absorbed straight from the caller's buffer.
  for (; inlen >= HASH_DATA_AREA; inlen -= HASH_DATA_AREA, in += HASH_DATA_AREA)
    keccak_process_block(ctx, in);

  if (inlen)
    memcpy(buffer, in, inlen);
}

void keccak_finish(keccak_incremental_state* ctx, uint8_t* md)
{
  if (!(ctx->rest & KECCAK_FINALIZED))
  {
    uint8_t* buffer = (uint8_t*)ctx->message;
    // The buffer may still hold bytes of an earlier block after the waiting ones. At most 135
    // bytes wait here, so there is room for the padding.
    memset(buffer + ctx->rest, 0, HASH_DATA_AREA - ctx->rest);
    buffer[ctx->rest] |= 0x01;
    buffer[HASH_DATA_AREA - 1] |= 0x80;
    keccak_process_block(ctx, buffer);
    // hash now holds the final state, so later calls skip the padding and copy the same digest
    // again.
    ctx->rest = KECCAK_FINALIZED;
  }
  if (md)
    state_bytes(md, ctx->hash, HASH_SIZE);
}
