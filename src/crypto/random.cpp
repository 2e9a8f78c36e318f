/*
 * Produces random bytes from one process-wide Keccak state, seeded from the operating system on
 * first use. Output is read from the state after a permutation, and extra entropy is XORed into
 * the same state. The thread-safe functions take a mutex around the unlocked ones, which touch the
 * shared state directly. Uniform nonzero scalars are built on top by rejection.
 */
#include "crypto/random.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "crypto/crypto_ops.h"
#include "memwipe.h"

namespace
{
  // Zero-initialised before any code runs, so a generator used by another
  // module's static initialiser before ours has run still finds its state;
  // it then seeds it on first use.
  union hash_state g_state;
  bool g_seeded = false;

  // Fills only the first 32 bytes of the state; the first permutation spreads them over all 200.
  // Failure ends the process, so no output is ever drawn from an unseeded state.
  void seed_from_system()
  {
    const int fd = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      err(1, "open /dev/urandom");
    std::size_t got = 0;
    while (got < 32)
    {
      const ssize_t r = read(fd, g_state.b + got, 32 - got);
      if (r < 0)
      {
        if (errno == EINTR)
          continue;
        err(1, "read /dev/urandom");
      }
      // A read of 0 bytes makes no progress, so retrying could loop forever.
      if (r == 0)
        errx(1, "read /dev/urandom: end of file");
      got += static_cast<std::size_t>(r);
    }
    if (close(fd) < 0)
      err(1, "close /dev/urandom");
    g_seeded = true;
  }

  void ensure_seeded()
  {
    if (!g_seeded)
      seed_from_system();
  }

  // Clearing the flag along with the state makes any use after this destructor seed again instead
  // of running on zeros.
  struct generator_lifetime
  {
    generator_lifetime() { ensure_seeded(); }
    ~generator_lifetime()
    {
      memwipe(&g_state, sizeof(g_state));
      g_seeded = false;
    }
  };
  const generator_lifetime g_lifetime;

  boost::mutex& generator_lock()
  {
    // Built on first call, so it is ready even for static initialisers of other modules.
    static boost::mutex lock;
    return lock;
  }

  // 15 * l in little-endian bytes.
  const unsigned char fifteen_l[32] = {
    0xe3, 0x6a, 0x67, 0x72, 0x8b, 0xce, 0x13, 0x29, 0x8f, 0x30, 0x82, 0x8c, 0x0b, 0xa4, 0x10, 0x39,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0};
}

namespace crypto
{
  namespace detail
  {
    // Each permutation yields at most 136 bytes, and the other 64 bytes of the state are never
    // output. A request for 200 bytes takes 136, permutes again, then takes 64.
    void random_bytes_from(union hash_state& state, std::size_t n, void* bytes)
    {
      auto* out = static_cast<unsigned char*>(bytes);
      while (n > 0)
      {
        keccak_permute_state(&state);
        const std::size_t take = std::min<std::size_t>(n, HASH_DATA_AREA);
        std::memcpy(out, state.b, take);
        out += take;
        n -= take;
      }
    }

    // The last chunk is not followed by a permutation; random_bytes_from permutes before it
    // copies, so the chunk is mixed in before anything is output.
    void mix_entropy_into(union hash_state& state, const void* data, std::size_t n)
    {
      const auto* in = static_cast<const unsigned char*>(data);
      while (n > 0)
      {
        keccak_permute_state(&state);
        const std::size_t take = std::min<std::size_t>(n, HASH_DATA_AREA);
        for (std::size_t i = 0; i < take; ++i)
          state.b[i] ^= in[i];
        in += take;
        n -= take;
      }
    }

    // Compares from the most significant byte down; equality counts as not below.
    bool below_15l(const unsigned char* bytes)
    {
      for (int i = 31; i >= 0; --i)
      {
        if (bytes[i] != fifteen_l[i])
          return bytes[i] < fifteen_l[i];
      }
      return false;
    }
  }

  void generate_random_bytes_thread_safe(std::size_t n, void* bytes)
  {
    boost::lock_guard<boost::mutex> lock(generator_lock());
    random_bytes_unlocked(n, bytes);
  }

  void add_extra_entropy_thread_safe(const void* data, std::size_t n)
  {
    boost::lock_guard<boost::mutex> lock(generator_lock());
    mix_entropy_unlocked(data, n);
  }

  void random32_unbiased(unsigned char* bytes)
  {
    // Drawing below 15 * l and reducing keeps the distribution uniform;
    // about 6% of draws are thrown away.
    for (;;)
    {
      generate_random_bytes_thread_safe(32, bytes);
      if (!detail::below_15l(bytes))
        continue;
      // Each residue has exactly 15 preimages below 15 * l, so the result is uniform over 1 to l -
      // 1 once zero is redrawn.
      sc_reduce32(bytes);
      if (sc_isnonzero(bytes))
        return;
    }
  }
}

// Takes no lock: callers must keep other threads away from the generator.
extern "C" void random_bytes_unlocked(size_t n, void* bytes)
{
  ensure_seeded();
  crypto::detail::random_bytes_from(g_state, n, bytes);
}

extern "C" void mix_entropy_unlocked(const void* data, size_t n)
{
  ensure_seeded();
  crypto::detail::mix_entropy_into(g_state, data, n);
}
