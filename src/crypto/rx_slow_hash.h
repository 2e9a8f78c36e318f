// RandomX hashing of blocks of major version 12 and above: seed heights, a
// main and a secondary RandomX cache for the current and one other seed hash,
// the optional full dataset for the main seed, and per-thread machines. All
// state is process-wide and guarded; any number of threads may hash at once.
//
// Environment, each read once: SEEDHASH_EPOCH_BLOCKS (a power of two from 2
// to 2048, default 2048) and SEEDHASH_EPOCH_LAG (a power of two from 1 to 64,
// default 64) set the seed epoch; KAVREL_RANDOMX_UMASK lists RandomX flags
// never to use; KAVREL_RANDOMX_FULL_MEM, when set at all, lets the main seed
// build the 2 GiB dataset.
//
// Memory: rx_slow_hash throws std::bad_alloc when the cache or machine it
// needs cannot be allocated, having written nothing to the result. What the
// background work lacks (the main seed's cache, the dataset, a fill thread)
// is logged and done without: hashes then take the slower road, and a main
// seed not taken up is tried again when it is asked for again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 up to epoch + lag, then (height - lag - 1) rounded down to the epoch.
uint64_t rx_seedheight(uint64_t height);
// The seed height of `height` and of `height + lag`, the next seed.
void rx_seedheights(uint64_t height, uint64_t* seed_height, uint64_t* next_height);

// Makes `seed_hash` the main seed in a background thread and returns at once.
void rx_set_main_seedhash(const char* seed_hash, size_t max_dataset_init_threads);
void rx_slow_hash(const char* seed_hash, const void* data, size_t length, char* result_hash);

void rx_set_miner_thread(uint32_t value, size_t max_dataset_init_threads);
uint32_t rx_miner_thread_index(void);

void rx_prepare_thread(void);
void rx_release_thread_machines(void);

#ifdef __cplusplus
}

namespace crypto
{
namespace rx_detail
{
  // The rules applied to the environment values (null: unset).
  uint64_t parse_epoch_blocks(const char* text);
  uint64_t parse_epoch_lag(const char* text);
  uint32_t parse_disabled_flags(const char* text);
  uint64_t seedheight(uint64_t height, uint64_t epoch_blocks, uint64_t epoch_lag);

  // For tests: the state the glue has reached.
  bool main_seed_ready(const char* seed_hash);  // stored and its cache initialised
  bool main_seed_requested(const char* seed_hash);  // the latest seed asked to be the main one
  bool secondary_seed_is(const char* seed_hash);
  bool dataset_exists();
}
}
#endif
