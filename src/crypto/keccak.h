// Keccak-f[1600] and Keccak hashing with the original padding (a 0x01 byte
// after the message, 0x80 in the last byte of the block), as submitted for
// SHA-3 before FIPS 202 changed the domain bits: the results are not SHA3-256.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HASH_SIZE 32
#define HASH_DATA_AREA 136
#define KECCAK_STATE_SIZE 200

// 25 lanes of 64 bits; byte i of the state is byte i % 8 of lane i / 8.
union hash_state
{
  uint8_t b[KECCAK_STATE_SIZE];
  uint64_t w[25];
};

extern const uint64_t keccakf_rndc[24];

// Applies rounds 0 .. rounds - 1 of Keccak-f[1600].
void keccakf(uint64_t st[25], int rounds);

// Keccak of inlen bytes with an output of mdlen bytes: mdlen 32 .. 96 in
// steps of 8 (rate 200 - 2 * mdlen), or 200 for the whole state after
// absorbing at rate 136. Any other length is a programming error and ends
// the process.
void keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen);
void keccak_full_state(const uint8_t* in, size_t inlen, uint8_t* md);

void keccak_permute_state(union hash_state* state);
void keccak_state_of(union hash_state* state, const void* buf, size_t count);

// Keccak-256 with the original padding: the system's general-purpose hash.
void qs_fast_hash(const void* data, size_t length, char* hash);

// Keccak-256 over data that arrives in chunks.
typedef struct
{
  uint64_t hash[25];
  uint64_t message[17];
  size_t rest;  // bytes waiting in message; KECCAK_FINALIZED after finish
} keccak_incremental_state;

#define KECCAK_FINALIZED 0x80000000u

void keccak_init(keccak_incremental_state* ctx);
void keccak_update(keccak_incremental_state* ctx, const uint8_t* in, size_t inlen);
// The first call pads and permutes; every call copies the 32-byte digest to
// md unless md is null.
void keccak_finish(keccak_incremental_state* ctx, uint8_t* md);

#ifdef __cplusplus
}
#endif
