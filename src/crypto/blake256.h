// BLAKE-256 and BLAKE-224 (the final BLAKE, 14 rounds) with their HMAC. The
// slow hash ends with blake256_digest for one of its four finalizer choices
// and its variant-4 program generator hashes its seed buffer with it.
// Incremental lengths are in bits but must be whole bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct blake256_state
{
  uint32_t h[8];
  uint32_t s[4];     // salt: always zero
  uint32_t t[2];     // message bits compressed so far, low word first
  int buflen;        // bits waiting in buf
  int nullt;         // the block being compressed carries no message bits
  uint8_t buf[64];
};

typedef blake256_state blake224_state;

struct blake256_mac_state
{
  blake256_state inner;
  blake256_state outer;
};

typedef blake256_mac_state blake224_mac_state;

void blake256_begin(blake256_state* S);
void blake224_begin(blake224_state* S);
void blake256_absorb(blake256_state* S, const uint8_t* data, uint64_t databitlen);
void blake224_absorb(blake224_state* S, const uint8_t* data, uint64_t databitlen);
void blake256_finish(blake256_state* S, uint8_t* digest);
void blake224_finish(blake224_state* S, uint8_t* digest);

// One-shot digests; `out` may be `data` itself.
void blake256_digest(uint8_t* out, const uint8_t* data, size_t length);
void blake224_digest(uint8_t* out, const uint8_t* data, size_t length);

// HMAC (64-byte blocks); a key longer than 64 bytes is hashed first.
void blake256_mac_begin(blake256_mac_state* S, const uint8_t* key, size_t keylen);
void blake224_mac_begin(blake224_mac_state* S, const uint8_t* key, size_t keylen);
void blake256_mac_absorb(blake256_mac_state* S, const uint8_t* data, uint64_t databitlen);
void blake224_mac_absorb(blake224_mac_state* S, const uint8_t* data, uint64_t databitlen);
void blake256_mac_finish(blake256_mac_state* S, uint8_t* digest);
void blake224_mac_finish(blake224_mac_state* S, uint8_t* digest);
void blake256_mac(uint8_t* out, const uint8_t* key, size_t keylen, const uint8_t* data, size_t length);
void blake224_mac(uint8_t* out, const uint8_t* key, size_t keylen, const uint8_t* data, size_t length);
