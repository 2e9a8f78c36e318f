#include "allocation_probe.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

// clang's ThreadSanitizer runtime is linked whole, its own operator new
// and delete with it, so a program cannot replace them: there the probe
// counts through the runtime's allocation hooks instead, and cannot refuse.
#define KAVREL_PROBE_REPLACES_NEW 1
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(thread_sanitizer)
#undef KAVREL_PROBE_REPLACES_NEW
#define KAVREL_PROBE_REPLACES_NEW 0
#endif
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || (__has_feature(thread_sanitizer) && defined(__clang__))
#define KAVREL_PROBE_FREE_HOOK 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

// Over glibc with no sanitizer runtime the C allocation functions are
// replaced as well, by forwarders to glibc's own, so that blocks given back
// through free and realloc are seen there too.
#if KAVREL_PROBE_REPLACES_NEW && !defined(KAVREL_PROBE_FREE_HOOK) && defined(__GLIBC__) && \
  !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KAVREL_PROBE_REPLACES_MALLOC 1
#else
#define KAVREL_PROBE_REPLACES_MALLOC 0
#endif

namespace
{
  // Bytes handed out minus bytes given back, since the program started.
  std::atomic<std::int64_t> g_live{0};
  std::atomic<std::int64_t> g_peak{0};
  std::atomic<std::int64_t> g_base{0};
  std::atomic<std::int64_t> g_ceiling{0};  // 0: none
  std::atomic<bool> g_refused{false};
  std::atomic<bool> g_active{false};

  // The pattern lives in a fixed buffer: nothing here may allocate.
  unsigned char g_pattern[64];
  std::atomic<std::size_t> g_pattern_size{0};
  std::atomic<std::size_t> g_pattern_hits{0};

  // Counts block `p` as held; `reserved` of its bytes were counted already.
  void note_allocation(void* p, std::int64_t reserved = 0)
  {
    const std::int64_t size = static_cast<std::int64_t>(malloc_usable_size(p)) - reserved;
    const std::int64_t live = g_live.fetch_add(size) + size;
    std::int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live))
    {
    }
  }

  // Whether `size` more bytes stay under the ceiling. Under a ceiling they
  // are counted as held at once (`reserved`), so that threads allocating
  // side by side cannot pass it together.
  bool within_ceiling(std::size_t size, std::int64_t& reserved)
  {
    reserved = 0;
    if (!g_active.load())
      return true;
    const std::int64_t ceiling = g_ceiling.load();
    if (ceiling == 0)
      return true;
    const std::int64_t wanted = static_cast<std::int64_t>(size);
    std::int64_t live = g_live.load();
    while (live - g_base.load() + wanted <= ceiling)
    {
      if (g_live.compare_exchange_weak(live, live + wanted))
      {
        reserved = wanted;
        return true;
      }
    }
    g_refused = true;
    return false;
  }

  // While a pattern is watched, bytes [from, to) of a block just handed
  // out are overwritten with a byte other than the pattern's first: a block
  // that held the pattern before it was freed and handed out again (the
  // test's own unwiped fixtures, say) then counts only if the code under
  // test writes the pattern into it anew.
  void fill_fresh(void* p, std::size_t from, std::size_t to) noexcept
  {
    if (g_pattern_size.load() != 0 && p && from < to)
      std::memset(static_cast<unsigned char*>(p) + from, static_cast<unsigned char>(~g_pattern[0]), to - from);
  }

  void* fresh(void* p) noexcept
  {
    if (p)
      fill_fresh(p, 0, malloc_usable_size(p));
    return p;
  }

  void* allocate(std::size_t size, std::size_t alignment = 0) noexcept
  {
    std::int64_t reserved = 0;
    if (!within_ceiling(size, reserved))
      return nullptr;
    if (size == 0)
      size = 1;
    void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
    if (p)
      note_allocation(p, reserved);
    else
      g_live -= reserved;
    // The replaced malloc has filled it already.
    return KAVREL_PROBE_REPLACES_MALLOC ? p : fresh(p);
  }

  void* allocate_or_throw(std::size_t size, std::size_t alignment = 0)
  {
    void* p = allocate(size, alignment);
    if (!p)
      throw std::bad_alloc();
    return p;
  }

  bool holds_pattern(const void* p, std::size_t size) noexcept
  {
    const std::size_t pattern_size = g_pattern_size.load();
    return pattern_size != 0 && size >= pattern_size && memmem(p, size, g_pattern, pattern_size);
  }

  void look_for_pattern(const void* p, std::size_t size) noexcept
  {
    if (holds_pattern(p, size))
      ++g_pattern_hits;
  }

#ifdef KAVREL_PROBE_FREE_HOOK
  // Under the sanitizer every block passes its free hook, whether freed by
  // operator delete, free or realloc.
  void free_hook(const volatile void* p)
  {
    const void* block = const_cast<const void*>(p);
    if (!block)
      return;
    if (g_pattern_size.load() != 0)
      look_for_pattern(block, __sanitizer_get_allocated_size(block));
    if (!KAVREL_PROBE_REPLACES_NEW)
      g_live -= static_cast<std::int64_t>(malloc_usable_size(const_cast<void*>(block)));
  }

  void malloc_hook(const volatile void* p, std::size_t)
  {
    if (!KAVREL_PROBE_REPLACES_NEW && p)
      note_allocation(const_cast<void*>(p));
  }

  bool install_hooks() { return __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook) != 0; }

  void install_free_hook()
  {
    static const bool installed = install_hooks();
    EXPECT_TRUE(installed);
  }

#if !KAVREL_PROBE_REPLACES_NEW
  // Counting starts with the program, as the replaced operator new does.
  const bool g_counting = install_hooks();
#endif
#else
  void install_free_hook() {}
#endif

  void release(void* p) noexcept
  {
    if (!p)
      return;
    const std::size_t size = malloc_usable_size(p);
#if !defined(KAVREL_PROBE_FREE_HOOK) && !KAVREL_PROBE_REPLACES_MALLOC
    look_for_pattern(p, size);
#endif
    g_live -= static_cast<std::int64_t>(size);
    std::free(p);
  }
}

#if KAVREL_PROBE_REPLACES_MALLOC
extern "C"
{
  void* __libc_malloc(std::size_t size);
  void* __libc_calloc(std::size_t count, std::size_t size);
  void* __libc_realloc(void* p, std::size_t size);
  void* __libc_memalign(std::size_t alignment, std::size_t size);
  void* __libc_valloc(std::size_t size);
  void* __libc_pvalloc(std::size_t size);
  void __libc_free(void* p);

  void* malloc(std::size_t size) noexcept { return fresh(__libc_malloc(size)); }

  // Zeroed: nothing stale to hide.
  void* calloc(std::size_t count, std::size_t size) noexcept { return __libc_calloc(count, size); }

  void* memalign(std::size_t alignment, std::size_t size) noexcept { return fresh(__libc_memalign(alignment, size)); }

  void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

  int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
  {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
      return EINVAL;
    void* p = memalign(alignment, size);
    if (!p)
      return ENOMEM;
    *out = p;
    return 0;
  }

  void* valloc(std::size_t size) noexcept { return fresh(__libc_valloc(size)); }

  void* pvalloc(std::size_t size) noexcept { return fresh(__libc_pvalloc(size)); }

  void free(void* p) noexcept
  {
    if (p)
      look_for_pattern(p, malloc_usable_size(p));
    __libc_free(p);
  }

  // A block that moves is freed whole; one cut in place frees its tail.
  // Both are looked at before the call, while they may still be read.
  void* realloc(void* p, std::size_t size) noexcept
  {
    if (!p)
      return malloc(size);
    const std::size_t old_size = malloc_usable_size(p);
    const bool whole = holds_pattern(p, old_size);
    const bool tail = size < old_size && holds_pattern(static_cast<unsigned char*>(p) + size, old_size - size);
    void* q = __libc_realloc(p, size);
    const bool given_back = size == 0 || (q && q != p);
    if ((given_back && whole) || (q == p && tail))
      ++g_pattern_hits;
    if (q)
      fill_fresh(q, old_size, malloc_usable_size(q));
    return q;
  }

  void* reallocarray(void* p, std::size_t count, std::size_t size) noexcept
  {
    if (size != 0 && count > SIZE_MAX / size)
    {
      errno = ENOMEM;
      return nullptr;
    }
    return realloc(p, count * size);
  }
}
#endif

#if KAVREL_PROBE_REPLACES_NEW
void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
  return allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
#endif

bool kavrel_test::allocation_probe::can_refuse() { return KAVREL_PROBE_REPLACES_NEW; }

namespace kavrel_test
{
  allocation_probe::allocation_probe(std::size_t ceiling)
  {
    EXPECT_FALSE(g_active.load()) << "one allocation probe at a time";
    g_base = g_live.load();
    g_peak = g_base.load();
    g_ceiling = static_cast<std::int64_t>(ceiling);
    g_refused = false;
    g_pattern_size = 0;
    g_pattern_hits = 0;
    g_active = true;
  }

  allocation_probe::~allocation_probe()
  {
    g_active = false;
    g_pattern_size = 0;
    g_ceiling = 0;
  }

  std::size_t allocation_probe::peak() const
  {
    const std::int64_t above = g_peak.load() - g_base.load();
    return above > 0 ? static_cast<std::size_t>(above) : 0;
  }

  std::size_t allocation_probe::held() const
  {
    const std::int64_t above = g_live.load() - g_base.load();
    return above > 0 ? static_cast<std::size_t>(above) : 0;
  }

  bool allocation_probe::refused() const { return g_refused.load(); }

  void allocation_probe::watch_freed(const std::string& pattern)
  {
    install_free_hook();
    ASSERT_FALSE(pattern.empty());
    ASSERT_LE(pattern.size(), sizeof(g_pattern));
    g_pattern_size = 0;
    std::memcpy(g_pattern, pattern.data(), pattern.size());
    g_pattern_hits = 0;
    g_pattern_size = pattern.size();
  }

  std::size_t allocation_probe::freed_with_pattern() const { return g_pattern_hits.load(); }

  void expect_no_step_frees(const std::vector<watched_secret>& secrets, const std::vector<probed_step>& steps)
  {
    for (const watched_secret& secret : secrets)
      for (const probed_step& step : steps)
      {
        SCOPED_TRACE(step.what + ": " + secret.name);
        allocation_probe probe;
        probe.watch_freed(secret.bytes);
        step.run();
        EXPECT_EQ(probe.freed_with_pattern(), 0u);
      }
  }
}
