#include "crypto/rx_slow_hash.h"

#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

#include <randomx.h>

#include "mlog.h"

namespace
{
  const char* const category = "randomx";

  struct seed_slot
  {
    bool set = false;
    char bytes[32] = {};

    bool equals(const char* seed) const { return set && memcmp(bytes, seed, sizeof(bytes)) == 0; }
    void store(const char* seed)
    {
      memcpy(bytes, seed, sizeof(bytes));
      set = true;
    }
  };

  // main_seed and main_cache_ready are written under main_cache_rwlock and
  // seed_mutex together, so holding either one is enough to read them;
  // seed_mutex lets the hashing path look without waiting for a re-seed that
  // holds the cache lock.
  seed_slot main_seed;
  seed_slot secondary_seed;
  std::mutex seed_mutex;
  bool main_cache_ready = false;
  // The seed most recently asked to become the main one, under seed_mutex.
  // A seed thread whose seed has since been superseded leaves the main seed
  // alone (threads may take the cache in any order), and a request for the
  // seed already asked for starts no thread: the chain asks after every
  // block, and a new seed takes a while to be taken up.
  seed_slot requested_main_seed;

  std::atomic<randomx_cache*> main_cache{nullptr};
  std::atomic<randomx_cache*> secondary_cache{nullptr};
  std::atomic<randomx_dataset*> dataset{nullptr};

  // Lock order: dataset_rwlock before main_cache_rwlock; secondary_cache_rwlock
  // is never held with either.
  std::shared_mutex dataset_rwlock;
  std::shared_mutex main_cache_rwlock;
  std::shared_mutex secondary_cache_rwlock;

  thread_local randomx_vm* main_vm_full = nullptr;
  thread_local randomx_vm* main_vm_light = nullptr;
  thread_local randomx_vm* secondary_vm_light = nullptr;
  thread_local uint32_t miner_thread = 0;

  std::atomic<bool> noticed_full_vm_large_pages{false};
  std::atomic<bool> noticed_light_vm_large_pages{false};
  std::atomic<bool> noticed_dataset_masked{false};
  std::atomic<bool> noticed_dataset_not_enabled{false};

  bool first_time(std::atomic<bool>& flag) { return !flag.exchange(true); }

  bool is_power_of_two(uint64_t v) { return v && !(v & (v - 1)); }

  uint32_t disabled_flags()
  {
    static const uint32_t mask = crypto::rx_detail::parse_disabled_flags(getenv("KAVREL_RANDOMX_UMASK"));
    return mask;
  }

  uint64_t epoch_blocks()
  {
    static const uint64_t v = crypto::rx_detail::parse_epoch_blocks(getenv("SEEDHASH_EPOCH_BLOCKS"));
    return v;
  }

  uint64_t epoch_lag()
  {
    static const uint64_t v = crypto::rx_detail::parse_epoch_lag(getenv("SEEDHASH_EPOCH_LAG"));
    return v;
  }

  // The library's recommended flags for this processor, less the mask.
  randomx_flags flags()
  {
    static const randomx_flags f = randomx_flags(randomx_get_flags() & ~disabled_flags());
    return f;
  }

  randomx_flags without_mask(int f) { return randomx_flags(f & ~int(disabled_flags())); }

  // A lack of memory fails the hash that needed it, never the process: the
  // calling thread gets std::bad_alloc, and what a background thread could
  // not make is left unmade (logged) for the hashes to do without.
  [[noreturn]] void no_memory_for(const char* what)
  {
    mlog_error(category, "%s", what);
    throw std::bad_alloc();
  }

  void to_hex(const char* seed, char* out)
  {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
    {
      const unsigned char b = static_cast<unsigned char>(seed[i]);
      out[2 * i] = digits[b >> 4];
      out[2 * i + 1] = digits[b & 15];
    }
    out[64] = '\0';
  }

  // False, logged, when no cache could be allocated.
  bool rx_prepare_cache(randomx_flags f, std::atomic<randomx_cache*>& slot)
  {
    if (slot.load())
      return true;
    randomx_cache* cache = randomx_alloc_cache(without_mask(f | RANDOMX_FLAG_LARGE_PAGES));
    if (!cache)
    {
      mlog_debug(category, "Couldn't allocate RandomX cache using large pages");
      cache = randomx_alloc_cache(without_mask(f));
      if (!cache)
      {
        mlog_error(category, "Couldn't allocate RandomX cache");
        return false;
      }
    }
    slot.store(cache);
    return true;
  }

  void rx_prepare_dataset(randomx_flags f, bool ignore_env)
  {
    if (dataset.load())
      return;
    if (disabled_flags() & RANDOMX_FLAG_FULL_MEM)
    {
      if (first_time(noticed_dataset_masked))
        mlog_info(category, "RandomX dataset is disabled by KAVREL_RANDOMX_UMASK environment variable.");
      return;
    }
    if (!ignore_env && !getenv("KAVREL_RANDOMX_FULL_MEM"))
    {
      if (first_time(noticed_dataset_not_enabled))
        mlog_info(category, "RandomX dataset is not enabled by default. Use KAVREL_RANDOMX_FULL_MEM environment variable to enable it.");
      return;
    }
    randomx_dataset* d = randomx_alloc_dataset(without_mask(f | RANDOMX_FLAG_LARGE_PAGES));
    if (!d)
    {
      mlog_debug(category, "Couldn't allocate RandomX dataset using large pages");
      d = randomx_alloc_dataset(without_mask(f));
      if (!d)
        mlog_error(category, "Couldn't allocate RandomX dataset");
    }
    dataset.store(d);
  }

  struct dataset_share
  {
    randomx_cache* cache;
    unsigned long start;
    unsigned long count;
  };

  void rx_dataset_fill_thread(const dataset_share* share)
  {
    randomx_init_dataset(dataset.load(), share->cache, share->start, share->count);
  }

  // Called with dataset_rwlock held for writing. Without memory for the
  // threads' records, or a thread that cannot be started, the calling
  // thread fills what they would have: the dataset is whole either way.
  void rx_fill_dataset(size_t max_threads)
  {
    if (!dataset.load())
      return;
    size_t threads = max_threads < 4 ? 1 : max_threads - 2;
    std::vector<dataset_share> shares;
    std::vector<std::thread> workers;
    dataset_share single{};
    try
    {
      shares.resize(threads);
      workers.reserve(threads);
    }
    catch (const std::exception&)
    {
      mlog_error(category, "No memory for the RandomX dataset's fill threads: one thread fills it");
      threads = 1;
    }
    dataset_share* const share = shares.size() == threads ? shares.data() : &single;

    const unsigned long items = randomx_dataset_item_count();
    const unsigned long each = items / threads;
    std::shared_lock<std::shared_mutex> lock(main_cache_rwlock);
    // A miner thread may ask for the dataset before any main seed exists;
    // the seed thread fills it once the main cache has a seed.
    if (!main_cache.load() || !main_cache_ready)
      return;
    for (size_t i = 0; i < threads; ++i)
    {
      share[i].cache = main_cache.load();
      share[i].start = i * each;
      share[i].count = i + 1 < threads ? each : items - (threads - 1) * each;
    }
    for (size_t i = 0; i + 1 < threads; ++i)
    {
      try
      {
        workers.emplace_back(rx_dataset_fill_thread, &share[i]);
      }
      catch (const std::exception&)
      {
        mlog_error(category, "Couldn't start a RandomX dataset thread: its share is filled here");
        rx_dataset_fill_thread(&share[i]);
      }
    }
    rx_dataset_fill_thread(&share[threads - 1]);
    for (std::thread& t : workers)
      t.join();
    lock.unlock();
    mlog_info(category, "RandomX dataset initialized");
  }

  randomx_flags machine_flags(randomx_flags f)
  {
    int m = f;
    if ((m & RANDOMX_FLAG_JIT) && miner_thread == 0)
      m |= RANDOMX_FLAG_SECURE;
    return randomx_flags(m & ~RANDOMX_FLAG_FULL_MEM);
  }

  void rx_prepare_light_machine(randomx_flags f, randomx_vm*& slot, randomx_cache* cache)
  {
    if (slot)
    {
      randomx_vm_set_cache(slot, cache);
      return;
    }
    const randomx_flags m = machine_flags(f);
    slot = randomx_create_vm(without_mask(m | RANDOMX_FLAG_LARGE_PAGES), cache, nullptr);
    if (!slot)
    {
      if (first_time(noticed_light_vm_large_pages))
        mlog_debug(category, "Couldn't allocate RandomX light VM using large pages (will print only once)");
      slot = randomx_create_vm(without_mask(m), cache, nullptr);
      if (!slot)
        no_memory_for("Couldn't allocate RandomX light VM");
    }
  }

  // Called with dataset_rwlock held for reading.
  void prepare_full_machine()
  {
    randomx_dataset* d = dataset.load();
    if (main_vm_full || !d || (disabled_flags() & RANDOMX_FLAG_FULL_MEM))
      return;
    const randomx_flags m = machine_flags(flags());
    main_vm_full = randomx_create_vm(without_mask(m | RANDOMX_FLAG_LARGE_PAGES | RANDOMX_FLAG_FULL_MEM), nullptr, d);
    if (!main_vm_full)
    {
      if (first_time(noticed_full_vm_large_pages))
        mlog_debug(category, "Couldn't allocate RandomX full VM using large pages (will print only once)");
      main_vm_full = randomx_create_vm(without_mask(m | RANDOMX_FLAG_FULL_MEM), nullptr, d);
      if (!main_vm_full)
        mlog_error(category, "Couldn't allocate RandomX full VM");
    }
  }

  struct seed_thread_arg
  {
    char seed[32];
    size_t max_threads;
  };

  // A request for the main seed `seed` that is not carried out is
  // forgotten, so that the next one for it tries again. Under seed_mutex.
  void forget_main_seed_request(const char* seed)
  {
    if (requested_main_seed.equals(seed))
      requested_main_seed = seed_slot{};
  }

  void rx_main_seed_thread(seed_thread_arg* arg)
  {
    {
      std::unique_lock<std::shared_mutex> dataset_lock(dataset_rwlock);
      std::unique_lock<std::shared_mutex> cache_lock(main_cache_rwlock);
      bool already, superseded;
      {
        std::lock_guard<std::mutex> g(seed_mutex);
        already = main_seed.equals(arg->seed);
        superseded = !requested_main_seed.equals(arg->seed);
      }
      if (!already && !superseded)
      {
        {
          std::lock_guard<std::mutex> g(seed_mutex);
          main_seed.store(arg->seed);
          main_cache_ready = false;
        }
        char hex[65];
        to_hex(arg->seed, hex);
        mlog_info(category, "RandomX new main seed hash is %s", hex);
        rx_prepare_dataset(flags(), false);
        if (rx_prepare_cache(flags(), main_cache))
        {
          randomx_init_cache(main_cache.load(), arg->seed, 32);
          {
            std::lock_guard<std::mutex> g(seed_mutex);
            main_cache_ready = true;
          }
          mlog_info(category, "RandomX main cache initialized");
          cache_lock.unlock();
          rx_fill_dataset(arg->max_threads);
        }
        else
        {
          // No main seed then: hashes of this seed take the secondary
          // cache, whose lack of memory fails the hash that asks, and the
          // seed asked for again is tried anew.
          std::lock_guard<std::mutex> g(seed_mutex);
          main_seed = seed_slot{};
          forget_main_seed_request(arg->seed);
          mlog_error(category, "RandomX main seed hash %s is not taken up for want of memory", hex);
        }
      }
    }
    delete arg;
  }

  bool main_seed_matches(const char* seed)
  {
    std::lock_guard<std::mutex> g(seed_mutex);
    return main_seed.equals(seed);
  }

  bool hash_on_main(const char* seed, const void* data, size_t length, char* out)
  {
    if (dataset.load())
    {
      std::shared_lock<std::shared_mutex> lock(dataset_rwlock, std::try_to_lock);
      if (lock.owns_lock() && dataset.load())
      {
        if (!main_seed_matches(seed))
          return false;
        prepare_full_machine();
        if (main_vm_full)
        {
          randomx_calculate_hash(main_vm_full, data, length, out);
          return true;
        }
        return false;
      }
    }
    std::shared_lock<std::shared_mutex> lock(main_cache_rwlock);
    if (!main_seed.equals(seed))
      return false;
    rx_prepare_light_machine(flags(), main_vm_light, main_cache.load());
    randomx_calculate_hash(main_vm_light, data, length, out);
    return true;
  }

  void reseed_secondary(const char* seed)
  {
    char hex[65];
    to_hex(seed, hex);
    mlog_info(category, "RandomX new secondary seed hash is %s", hex);
    randomx_init_cache(secondary_cache.load(), seed, 32);
    mlog_info(category, "RandomX secondary cache updated");
    secondary_seed.store(seed);
  }

  void hash_on_secondary(const char* seed, const void* data, size_t length, char* out)
  {
    if (!secondary_cache.load())
    {
      std::unique_lock<std::shared_mutex> lock(secondary_cache_rwlock);
      if (!secondary_cache.load())
      {
        if (!rx_prepare_cache(flags(), secondary_cache))
          throw std::bad_alloc();
        reseed_secondary(seed);
      }
    }
    std::shared_lock<std::shared_mutex> read_lock(secondary_cache_rwlock);
    if (!secondary_seed.equals(seed))
    {
      read_lock.unlock();
      std::unique_lock<std::shared_mutex> write_lock(secondary_cache_rwlock);
      if (!secondary_seed.equals(seed))
        reseed_secondary(seed);
      rx_prepare_light_machine(flags(), secondary_vm_light, secondary_cache.load());
      randomx_calculate_hash(secondary_vm_light, data, length, out);
      return;
    }
    rx_prepare_light_machine(flags(), secondary_vm_light, secondary_cache.load());
    randomx_calculate_hash(secondary_vm_light, data, length, out);
  }
}

namespace crypto
{
namespace rx_detail
{
  uint64_t parse_epoch_blocks(const char* text)
  {
    const uint64_t v = text ? strtoull(text, nullptr, 10) : 0;
    return is_power_of_two(v) && v >= 2 && v <= 2048 && text[0] != '-' ? v : 2048;
  }

  uint64_t parse_epoch_lag(const char* text)
  {
    const uint64_t v = text ? strtoull(text, nullptr, 10) : 0;
    return is_power_of_two(v) && v <= 64 && text[0] != '-' ? v : 64;
  }

  uint32_t parse_disabled_flags(const char* text)
  {
    if (!text)
      return 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 0);
    if (end == text)
      return 0;
    const unsigned long u = static_cast<unsigned long>(v);
    return u >= 0x7FFFFFFFul ? 0 : static_cast<uint32_t>(u);
  }

  uint64_t seedheight(uint64_t height, uint64_t blocks, uint64_t lag)
  {
    if (height <= blocks + lag)
      return 0;
    return (height - lag - 1) & ~(blocks - 1);
  }

  bool main_seed_ready(const char* seed)
  {
    std::lock_guard<std::mutex> g(seed_mutex);
    return main_seed.equals(seed) && main_cache_ready;
  }

  bool main_seed_requested(const char* seed)
  {
    std::lock_guard<std::mutex> g(seed_mutex);
    return requested_main_seed.equals(seed);
  }

  bool secondary_seed_is(const char* seed)
  {
    std::shared_lock<std::shared_mutex> lock(secondary_cache_rwlock);
    return secondary_seed.equals(seed);
  }

  bool dataset_exists() { return dataset.load() != nullptr; }
}
}

uint64_t rx_seedheight(uint64_t height)
{
  return crypto::rx_detail::seedheight(height, epoch_blocks(), epoch_lag());
}

void rx_seedheights(uint64_t height, uint64_t* seed_height, uint64_t* next_height)
{
  *seed_height = rx_seedheight(height);
  *next_height = rx_seedheight(height + epoch_lag());
}

void rx_set_main_seedhash(const char* seed_hash, size_t max_dataset_init_threads)
{
  {
    std::lock_guard<std::mutex> g(seed_mutex);
    // Asked for last: taken up already, or its thread is on the way.
    if (requested_main_seed.equals(seed_hash))
      return;
    requested_main_seed.store(seed_hash);
  }
  // The main seed is what makes hashing fast, not what makes it right: a
  // request that cannot be carried out is logged and forgotten, so that
  // the next one tries again, and hashes take the secondary cache meanwhile.
  const auto forget_request = [seed_hash](const char* why) {
    {
      std::lock_guard<std::mutex> g(seed_mutex);
      forget_main_seed_request(seed_hash);
    }
    mlog_error(category, "%s", why);
  };
  seed_thread_arg* arg = new (std::nothrow) seed_thread_arg;
  if (!arg)
  {
    forget_request("No memory for the RandomX seed thread: the main seed stays as it was");
    return;
  }
  memcpy(arg->seed, seed_hash, sizeof(arg->seed));
  arg->max_threads = max_dataset_init_threads;
  try
  {
    std::thread(rx_main_seed_thread, arg).detach();
  }
  catch (const std::exception&)
  {
    delete arg;
    forget_request("Couldn't start the RandomX seed thread: the main seed stays as it was");
  }
}

void rx_slow_hash(const char* seed_hash, const void* data, size_t length, char* result_hash)
{
  if (main_seed_matches(seed_hash) && hash_on_main(seed_hash, data, length, result_hash))
    return;
  hash_on_secondary(seed_hash, data, length, result_hash);
}

void rx_set_miner_thread(uint32_t value, size_t max_dataset_init_threads)
{
  miner_thread = value;
  std::unique_lock<std::shared_mutex> lock(dataset_rwlock);
  if (!dataset.load())
  {
    rx_prepare_dataset(flags(), true);
    rx_fill_dataset(max_dataset_init_threads);
  }
}

uint32_t rx_miner_thread_index(void) { return miner_thread; }

void rx_prepare_thread(void) {}

void rx_release_thread_machines(void)
{
  for (randomx_vm** vm : {&main_vm_full, &main_vm_light, &secondary_vm_light})
  {
    if (*vm)
    {
      randomx_destroy_vm(*vm);
      *vm = nullptr;
    }
  }
}
