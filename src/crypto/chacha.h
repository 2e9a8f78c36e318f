// ChaCha with a 64-bit block counter and a 64-bit IV (Bernstein's layout, not
// RFC 8439's), in 20 rounds for everything written today and 8 rounds for
// reading older keys and cache files, and the derivation of a ChaCha key from
// a password or other secret bytes through the slow hash.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "memwipe.h"
#include "mlocker.h"

#define CHACHA_KEY_SIZE 32
#define CHACHA_IV_SIZE 8

namespace crypto
{
  struct chacha_key_data
  {
    uint8_t data[CHACHA_KEY_SIZE];
  };

  // Page-locked and wiped when destroyed.
  using chacha_key = quex::mlocked<tools::scrubbed<chacha_key_data>>;

  struct chacha_iv
  {
    uint8_t data[CHACHA_IV_SIZE];
  };

  // XORs `length` bytes of key stream (block counter from 0) into `data`,
  // writing to `cipher`, which may be `data` itself. Encryption and
  // decryption are the same call.
  void chacha8(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher);
  void chacha20(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher);

  inline void chacha8(const void* data, size_t length, const chacha_key& key, const chacha_iv& iv, char* cipher)
  {
    chacha8(data, length, key.data, iv.data, cipher);
  }

  inline void chacha20(const void* data, size_t length, const chacha_key& key, const chacha_iv& iv, char* cipher)
  {
    chacha20(data, length, key.data, iv.data, cipher);
  }

  // chacha20 with the block counter starting at `block`: the key stream
  // from byte 64 * block on, so that a long text can be enciphered in parts
  // (each but the last a whole number of 64-byte blocks).
  void chacha20_from_block(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, uint64_t block,
                           char* cipher);
  inline void chacha20_from_block(const void* data, size_t length, const chacha_key& key, const chacha_iv& iv,
                                  uint64_t block, char* cipher)
  {
    chacha20_from_block(data, length, key.data, iv.data, block, cipher);
  }

  // The slow hash (variant 0) of the data, then kdf_rounds - 1 further slow
  // hashes of the result; 0 rounds count as 1.
  void generate_chacha_key(const void* data, size_t size, chacha_key& key, uint64_t kdf_rounds);

namespace chacha_detail
{
  // The ways of computing the key stream, all with the same output: one
  // block at a time in plain C++, four blocks at a time on 128-bit vectors
  // (SSE2, NEON), eight at a time with AVX2. chacha8 and chacha20 take the
  // widest one available.
  enum class chacha_path
  {
    scalar,
    vector,
    avx2,
  };

  // Whether the path is built in and the processor has what it needs.
  bool path_available(chacha_path path);
  chacha_path best_path();

  // chacha8 (rounds 8) or chacha20 (rounds 20) on a chosen path, with the
  // block counter starting at `counter`; a path that is not available falls
  // back to the one-block code.
  void chacha_with(chacha_path path, int rounds, const void* data, size_t length, const uint8_t* key,
                   const uint8_t* iv, uint64_t counter, char* cipher);
}
}
