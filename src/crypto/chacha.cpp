/*
 * Encrypts and decrypts by XORing ChaCha key stream into data, and derives ChaCha keys by repeated
 * slow hashing. The public ciphers take the best path, probed once, and pass it to a common core
 * that builds the sixteen-word state. A vector path handles the bulk and reports how many bytes it
 * did; the scalar code finishes the rest from the same state, whose counter has moved on
 * accordingly.
 */
#include "crypto/chacha.h"

#include <string.h>

#include "crypto/chacha_avx2.h"
#include "crypto/chacha_vector_core.h"
#include "crypto/slow_hash.h"

using crypto::chacha_detail::chacha_path;

namespace
{
  // Assembling the value byte by byte makes it independent of the host's byte order and of the
  // pointer's alignment.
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

  inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  inline void quarter_round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
  {
    a += b; d ^= a; d = rotl(d, 16);
    c += d; b ^= c; b = rotl(b, 12);
    a += b; d ^= a; d = rotl(d, 8);
    c += d; b ^= c; b = rotl(b, 7);
  }

  // One block at a time, for processors without the vector paths and as
  // the yardstick they are tested against.
  void scalar_stream(int rounds, uint32_t state[16], const uint8_t* in, uint8_t* out, size_t length)
  {
    uint32_t x[16];
    uint8_t stream[64];
    while (length > 0)
    {
      memcpy(x, state, sizeof(x));
      // Each pass is a column round and a diagonal round, so rounds should be even: 8 gives four
      // passes, 20 gives ten.
      for (int r = 0; r < rounds; r += 2)
      {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
      }
      // Adding the input state keeps the rounds from being run backwards to the key, so state must
      // stay unchanged until here.
      for (int i = 0; i < 16; ++i)
        store_le32(stream + 4 * i, x[i] + state[i]);

      // Each input byte is read before the output byte at the same place is
      // written, so `out` may be `in`.
      const size_t n = length < 64 ? length : 64;
      for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(in[i] ^ stream[i]);
      in += n;
      out += n;
      length -= n;

      // Words 12 and 13 form one 64-bit counter, low word first. A partial block uses up a whole
      // counter value too.
      if (++state[12] == 0)
        ++state[13];
    }
    memwipe(x, sizeof(x));
    memwipe(stream, sizeof(stream));
  }

#if defined(KAVREL_CHACHA_VECTOR)
  // SSSE3 and NEON rotate by 8 with one byte shuffle; baseline x86-64 (SSE2)
  // does better with shifts.
#if defined(__SSSE3__) || defined(__ARM_NEON) || defined(__aarch64__)
  constexpr bool byte_shuffles = true;
#else
  constexpr bool byte_shuffles = false;
#endif

  size_t vector_stream(int rounds, uint32_t state[16], const uint8_t* in, uint8_t* out, size_t length)
  {
    using chacha_vector::v128;
    // With the same shape given twice, the narrower stage finds no full batch. Of 700 bytes, 512
    // go in two batches and 188 through the scratch buffer; of 560, the last 48 are left to the
    // scalar code.
    return chacha_vector::xor_stream<v128<byte_shuffles>, v128<byte_shuffles>>(rounds, state, in, out, length);
  }
#endif

  // Does not check that the path can run here, so callers must pass one that is available.
  void chacha_core(chacha_path path, int rounds, const void* data, size_t length, const uint8_t* key,
                   const uint8_t* iv, uint64_t counter, char* cipher)
  {
    uint32_t state[16];
    state[0] = 0x61707865;  // "expand 32-byte k"
    state[1] = 0x3320646e;
    state[2] = 0x79622d32;
    state[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i)
      state[4 + i] = load_le32(key + 4 * i);
    // The counter fills words 12 and 13 and the IV words 14 and 15, after four constants and eight
    // key words.
    state[12] = uint32_t(counter);
    state[13] = uint32_t(counter >> 32);
    state[14] = load_le32(iv);
    state[15] = load_le32(iv + 4);

    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint8_t* out = reinterpret_cast<uint8_t*>(cipher);
    // The vector paths leave a last block of at most 64 bytes.
    size_t done = 0;
    switch (path)
    {
    case chacha_path::avx2:
      done = crypto::chacha_avx2::xor_stream(rounds, state, in, out, length);
      break;
#if defined(KAVREL_CHACHA_VECTOR)
    case chacha_path::vector:
      done = vector_stream(rounds, state, in, out, length);
      break;
#endif
    // done stays 0, so the scalar code below does the whole length.
    default:
      break;
    }
    // done is either a whole number of blocks or all of length, so the scalar code resumes on a
    // block boundary or has nothing to do.
    scalar_stream(rounds, state, in + done, out + done, length - done);
    memwipe(state, sizeof(state));
  }

  chacha_path probe_best_path()
  {
    if (crypto::chacha_avx2::available())
      return chacha_path::avx2;
#if defined(KAVREL_CHACHA_VECTOR)
    return chacha_path::vector;
#else
    return chacha_path::scalar;
#endif
  }
}

bool crypto::chacha_detail::path_available(chacha_path path)
{
  switch (path)
  {
  case chacha_path::scalar:
    return true;
  case chacha_path::vector:
#if defined(KAVREL_CHACHA_VECTOR)
    return true;
#else
    return false;
#endif
  case chacha_path::avx2:
    return crypto::chacha_avx2::available();
  }
  // Reached only by a value outside the enumerators.
  return false;
}

chacha_path crypto::chacha_detail::best_path()
{
  // A local static is initialised once, even when several threads make the first call together.
  static const chacha_path best = probe_best_path();
  return best;
}

void crypto::chacha_detail::chacha_with(chacha_path path, int rounds, const void* data, size_t length,
                                        const uint8_t* key, const uint8_t* iv, uint64_t counter, char* cipher)
{
  // Checking here keeps AVX2 instructions from running on a processor without them.
  chacha_core(path_available(path) ? path : chacha_path::scalar, rounds, data, length, key, iv, counter, cipher);
}

namespace crypto
{
  void chacha8(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher)
  {
    chacha_core(chacha_detail::best_path(), 8, data, length, key, iv, 0, cipher);
  }

  // The counter starts at 0, so the same key and IV repeat the same key stream; each message under
  // a key needs its own IV.
  void chacha20(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher)
  {
    chacha_core(chacha_detail::best_path(), 20, data, length, key, iv, 0, cipher);
  }

  void chacha20_from_block(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, uint64_t block,
                           char* cipher)
  {
    // After 128 bytes enciphered from block 0, the next part passes block 2.
    chacha_core(chacha_detail::best_path(), 20, data, length, key, iv, block, cipher);
  }

  void generate_chacha_key(const void* data, size_t size, chacha_key& key, uint64_t kdf_rounds)
  {
    // The intermediate hash stays on locked pages and is wiped when it goes
    // out of scope, whichever way this function is left.
    quex::mlocked<tools::scrubbed<chacha_key_data>> buffer;
    char* pwd_hash = reinterpret_cast<char*>(buffer.data);
    qs_slow_hash(data, size, pwd_hash, 0, 0, 0);
    // Counts from 1 because the first hash is done above: kdf_rounds of 3 adds two passes, while 0
    // and 1 add none. Each pass overwrites its own input.
    for (uint64_t n = 1; n < kdf_rounds; ++n)
      qs_slow_hash(pwd_hash, CHACHA_KEY_SIZE, pwd_hash, 0, 0, 0);
    // key is first written here, so an exception thrown during hashing leaves it as it was.
    memcpy(key.data, buffer.data, CHACHA_KEY_SIZE);
  }
}
