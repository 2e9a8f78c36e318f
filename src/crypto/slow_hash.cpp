#include "crypto/slow_hash.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "crypto/aes.h"
#include "crypto/blake256.h"
#include "crypto/groestl.h"
#include "crypto/jh.h"
#include "crypto/keccak.h"
#include "crypto/rx_slow_hash.h"
#include "crypto/skein.h"
#include "crypto/slow_hash_core.h"
#include "crypto/slow_hash_hw.h"
#include "crypto/soft_aes.h"
#include "memwipe.h"

namespace
{
  static_assert(SLOW_HASH_SCRATCHPAD_SIZE == core::scratchpad_size, "one scratchpad size");

  // The heap's scratchpad is aligned for the hardware path's 16-byte loads
  // and a cache line.
  constexpr std::align_val_t scratchpad_alignment{64};

  thread_local uint8_t* hp_state = nullptr;
  thread_local int hp_malloced = 0;

  [[noreturn]] void fatal(const char* message)
  {
    const ssize_t ignored = write(STDERR_FILENO, message, strlen(message));
    (void)ignored;
    _exit(1);
  }

  void release_scratchpad()
  {
    if (!hp_state)
      return;
    memwipe(hp_state, core::scratchpad_size);
    if (hp_malloced)
      ::operator delete(hp_state, scratchpad_alignment);
    else
      munmap(hp_state, core::scratchpad_size);
    hp_state = nullptr;
    hp_malloced = 0;
  }

  // Releases the scratchpad of a thread that ends without slow_hash_free_state.
  struct scratchpad_owner
  {
    ~scratchpad_owner() { release_scratchpad(); }
  };
  thread_local scratchpad_owner owner;

  // Huge pages where the system has them free, else the heap. A heap that
  // cannot give 2 MiB throws std::bad_alloc out of the hash before anything
  // was hashed: no key is made from a hash that did not run, and the call
  // that asked fails, not the process. The thread's next hash asks again.
  void allocate_scratchpad()
  {
    if (hp_state)
      return;
    (void)&owner;  // constructs it for this thread
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_HUGETLB
    flags |= MAP_HUGETLB;
#endif
    void* p = mmap(nullptr, core::scratchpad_size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
    {
      p = ::operator new(core::scratchpad_size, scratchpad_alignment);
      hp_malloced = 1;
    }
    hp_state = static_cast<uint8_t*>(p);
  }

  bool use_hardware_aes()
  {
    static const bool hw =
        !crypto::slow_hash_detail::software_aes_requested(getenv("KAVREL_USE_SOFTWARE_AES")) &&
        crypto::slow_hash_hw::available();
    return hw;
  }

  inline uint32_t load_le32(const uint8_t* p)
  {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }

  // The software path: round keys from the AES module's key expansion, rounds
  // through the t_fn tables. Blocks live as four 32-bit column words. It
  // allocates nothing: a thread that holds its scratchpad hashes without
  // asking for memory.
  struct soft_policy
  {
    void expand(const uint8_t* key, uint32_t* rk)
    {
      uint8_t schedule[240];
      size_t length = sizeof(schedule);
      if (aes_expand_raw_key(key, 32, schedule, &length) != AES_OK)
        fatal("Slow hash AES key could not be expanded\n");
      for (int i = 0; i < 40; ++i)
        rk[i] = load_le32(schedule + 4 * i);
      memwipe(schedule, sizeof(schedule));
    }

    void fill(const uint8_t* key, const uint8_t* text, uint8_t* hp)
    {
      uint32_t rk[40];
      uint32_t x[32];
      expand(key, rk);
      memcpy(x, text, sizeof(x));
      for (size_t chunk = 0; chunk < core::fill_chunks; ++chunk)
      {
        for (int i = 0; i < 8; ++i)
          for (int r = 0; r < 10; ++r)
            crypto::soft_aes_round_words(x + 4 * i, rk + 4 * r);
        memcpy(hp + 128 * chunk, x, sizeof(x));
      }
      memwipe(rk, sizeof(rk));
      memwipe(x, sizeof(x));
    }

    void fold(const uint8_t* key, uint8_t* text, const uint8_t* hp)
    {
      uint32_t rk[40];
      uint32_t x[32];
      expand(key, rk);
      memcpy(x, text, sizeof(x));
      for (size_t chunk = 0; chunk < core::fill_chunks; ++chunk)
      {
        for (int i = 0; i < 32; ++i)
          x[i] ^= load_le32(hp + 128 * chunk + 4 * i);
        for (int i = 0; i < 8; ++i)
          for (int r = 0; r < 10; ++r)
            crypto::soft_aes_round_words(x + 4 * i, rk + 4 * r);
      }
      memcpy(text, x, sizeof(x));
      memwipe(rk, sizeof(rk));
      memwipe(x, sizeof(x));
    }

    void round(uint64_t* c, const uint64_t* a)
    {
      uint32_t x[4] = {uint32_t(c[0]), uint32_t(c[0] >> 32), uint32_t(c[1]), uint32_t(c[1] >> 32)};
      const uint32_t k[4] = {uint32_t(a[0]), uint32_t(a[0] >> 32), uint32_t(a[1]), uint32_t(a[1] >> 32)};
      crypto::soft_aes_round_words(x, k);
      c[0] = uint64_t(x[0]) | (uint64_t(x[1]) << 32);
      c[1] = uint64_t(x[2]) | (uint64_t(x[3]) << 32);
    }
  };

  void slow_hash(bool hardware, const void* data, size_t length, char* hash, int variant, int prehashed,
                 uint64_t height)
  {
    if (variant == 1 && length < 43)
      fatal("Halvane variant 1 needs at least 43 bytes of data");

    allocate_scratchpad();

    union hash_state state;
    if (prehashed)
    {
      // Exactly 200 bytes are expected; anything else is cut or zero-filled
      // rather than read past.
      const size_t n = length < sizeof(state.b) ? length : sizeof(state.b);
      memset(state.b, 0, sizeof(state.b));
      if (n)
        memcpy(state.b, data, n);
    }
    else
    {
      keccak_full_state(static_cast<const uint8_t*>(data), length, state.b);
    }

    crypto::slow_hash_variant_state vs;
    crypto::program_instruction code[crypto::program_max_instructions + 1];
    vs.variant = variant <= 0 ? 0 : variant == 1 ? 1 : variant <= 3 ? 2 : 4;
    if (vs.variant == 1)
      vs.tweak = core::load64(state.b + 192) ^ core::load64(static_cast<const uint8_t*>(data) + 35);
    if (vs.variant >= 2)
    {
      vs.prev_b[0] = core::load64(state.b + 64) ^ core::load64(state.b + 80);
      vs.prev_b[1] = core::load64(state.b + 72) ^ core::load64(state.b + 88);
    }
    if (vs.variant == 2)
    {
      vs.division_result = core::load64(state.b + 96);
      vs.sqrt_result = core::load64(state.b + 104);
    }
    if (vs.variant == 4)
    {
      for (int i = 0; i < 4; ++i)
        vs.r[i] = load_le32(state.b + 96 + 4 * i);
      crypto::build_random_program(code, height);
      vs.program = code;
    }

    if (hardware)
    {
      crypto::slow_hash_hw::run(state.b, hp_state, vs);
    }
    else
    {
      soft_policy aes;
      core::run(aes, state.b, hp_state, vs);
    }

    keccak_permute_state(&state);
    slow_hash_finalizers[state.b[0] & 3](state.b, sizeof(state.b), hash);

    memwipe(&state, sizeof(state));
    memwipe(&vs, sizeof(vs));
    memwipe(hp_state, core::scratchpad_size);
  }
}

void qs_slow_hash(const void* data, size_t length, char* hash, int variant, int prehashed, uint64_t height)
{
  slow_hash(use_hardware_aes(), data, length, hash, variant, prehashed, height);
}

void slow_hash_allocate_state(void)
{
  allocate_scratchpad();
  rx_prepare_thread();
}

void slow_hash_free_state(void)
{
  release_scratchpad();
  rx_release_thread_machines();
}

void slow_hash_final_blake(const void* data, size_t length, char* hash)
{
  blake256_digest(reinterpret_cast<uint8_t*>(hash), static_cast<const uint8_t*>(data), length);
}

void slow_hash_final_groestl(const void* data, size_t length, char* hash)
{
  groestl256_digest(static_cast<const uint8_t*>(data), uint64_t(length) * 8, reinterpret_cast<uint8_t*>(hash));
}

void slow_hash_final_jh(const void* data, size_t length, char* hash)
{
  jh_digest(256, static_cast<const uint8_t*>(data), uint64_t(length) * 8, reinterpret_cast<uint8_t*>(hash));
}

void slow_hash_final_skein(const void* data, size_t length, char* hash)
{
  skein_digest(256, static_cast<const uint8_t*>(data), uint64_t(length) * 8, reinterpret_cast<uint8_t*>(hash));
}

void (*const slow_hash_finalizers[4])(const void*, size_t, char*) = {
  slow_hash_final_blake, slow_hash_final_groestl, slow_hash_final_jh, slow_hash_final_skein};

bool crypto::slow_hash_detail::hardware_aes_available() { return slow_hash_hw::available(); }

bool crypto::slow_hash_detail::software_aes_requested(const char* value)
{
  return value && strcmp(value, "0") != 0 && strcmp(value, "no") != 0;
}

void crypto::slow_hash_detail::hash_with(bool hardware_aes, const void* data, size_t length, char* hash,
                                         int variant, int prehashed, uint64_t height)
{
  slow_hash(hardware_aes && slow_hash_hw::available(), data, length, hash, variant, prehashed, height);
}

const uint8_t* crypto::slow_hash_detail::thread_scratchpad() { return hp_state; }
