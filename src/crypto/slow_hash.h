// The memory-hard slow hash: a 2 MiB scratchpad filled with AES rounds, walked
// 524,288 times with data-dependent reads, writes and 64-bit multiplications,
// folded back into the Keccak state and finished with one of four hashes.
// Variant 0 is the wallet's password key derivation; variants 1, 2 and 4 are
// the proof-of-work hash of older block versions.
//
// Each thread keeps its own scratchpad, so any number of threads may hash at
// once. Every evaluation wipes the scratchpad and its intermediate values
// before it returns. KAVREL_USE_SOFTWARE_AES set to anything but "0" or "no"
// keeps the hash off the processor's AES instructions.
//
// Memory: a thread's first hash (or slow_hash_allocate_state) takes its
// scratchpad. When it cannot be had, the call throws std::bad_alloc, as
// any allocation of the program does, having written nothing to `hash`;
// the thread's next call asks again. That is the only allocation: a thread
// that holds its scratchpad hashes without failing, so where work hashes
// again to undo what an earlier hash of the same thread did (keys
// enciphered again after their use), the hash is never what a lack of
// memory stops.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SLOW_HASH_SCRATCHPAD_SIZE (1 << 21)

// `hash` receives 32 bytes. Variants: 0 or less the base algorithm; 1 (which
// needs at least 43 bytes of data and ends the process otherwise); 2 and 3;
// 4 and more, whose random program depends on `height`. With `prehashed` set
// `data` is the 200-byte Keccak state itself.
void qs_slow_hash(const void* data, size_t length, char* hash, int variant, int prehashed, uint64_t height);

// Gives the calling thread its scratchpad now; std::bad_alloc without it.
void slow_hash_allocate_state(void);
// Releases the calling thread's scratchpad and RandomX machines.
void slow_hash_free_state(void);

void slow_hash_final_blake(const void* data, size_t length, char* hash);
void slow_hash_final_groestl(const void* data, size_t length, char* hash);
void slow_hash_final_jh(const void* data, size_t length, char* hash);
void slow_hash_final_skein(const void* data, size_t length, char* hash);

// Indexed by the two low bits of the final state's first byte.
extern void (*const slow_hash_finalizers[4])(const void* data, size_t length, char* hash);

#ifdef __cplusplus
}

namespace crypto
{
namespace slow_hash_detail
{
  // Whether the processor's AES path is built in and the processor has it.
  bool hardware_aes_available();
  // The rule for KAVREL_USE_SOFTWARE_AES (null: unset).
  bool software_aes_requested(const char* env_value);
  // qs_slow_hash on a chosen AES path (hardware only when available).
  void hash_with(bool hardware_aes, const void* data, size_t length, char* hash, int variant, int prehashed,
                 uint64_t height);
  // The calling thread's scratchpad, or null.
  const uint8_t* thread_scratchpad();
}
}
#endif
