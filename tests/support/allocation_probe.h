// What the program's heap does while a probe lives: the most bytes held at
// once, an optional ceiling above which operator new fails with
// std::bad_alloc (so that a test of a hostile input fails fast instead of
// taking gigabytes), and how many freed blocks still held a given byte
// pattern (a secret that should have been wiped before its memory went
// back). Under a ceiling a block is counted as held before it is asked
// for, so that threads allocating at once cannot pass the ceiling
// together. In the sanitizer builds and over glibc every freed block is seen
// (delete, free and realloc alike); elsewhere only those given back through
// operator delete. While a pattern is watched, blocks are handed out
// overwritten, so that only a copy written while the probe watches counts,
// not one that a reused block kept from before (the test's own fixtures,
// say); in the sanitizer builds blocks from malloc itself are left to the
// runtime's quarantine and fill.
//
// A program that uses a probe has its global operator new and delete
// replaced by counting forms over malloc and free (and, over glibc with no
// sanitizer, malloc and free by forwarders to glibc's own); linking this
// library is what replaces them, so only the tests that need it link it.
// One probe at a time; the counters are process-wide, so a probe measures
// every thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kavrel_test
{
  class allocation_probe
  {
  public:
    // `ceiling`: the most bytes that may be held above those held when the
    // probe starts; 0 for none.
    explicit allocation_probe(std::size_t ceiling = 0);

    // Whether a ceiling makes operator new fail in this build. Under
    // clang's ThreadSanitizer, which brings its own operator new, the probe
    // counts and watches freed blocks through the runtime's allocation
    // hooks (every allocation, malloc included) but cannot refuse one: a
    // test that needs a refusal starts with
    // KAVREL_NEEDS_ALLOCATION_CEILING() and runs in the other builds.
    static bool can_refuse();
    ~allocation_probe();
    allocation_probe(const allocation_probe&) = delete;
    allocation_probe& operator=(const allocation_probe&) = delete;

    // The most bytes held at once since the probe started, above those held
    // when it started.
    std::size_t peak() const;
    // The bytes held now above those held when the probe started.
    std::size_t held() const;
    // Whether an allocation was refused for the ceiling.
    bool refused() const;

    // From now on, counts each block freed while it holds `pattern` (at
    // most 64 bytes).
    void watch_freed(const std::string& pattern);
    std::size_t freed_with_pattern() const;
  };

  // Work that must give no secret back to the heap, named for
  // the failure's trace. It drops whatever it makes before it returns.
  struct probed_step
  {
    std::string what;
    std::function<void()> run;
  };

  // A secret to watch for: its name in the trace and its bytes.
  struct watched_secret
  {
    std::string name;
    std::string bytes;
  };

  // Runs every step once for each secret, under a probe of its own that
  // watches that secret, and expects no block freed meanwhile to hold it.
  void expect_no_step_frees(const std::vector<watched_secret>& secrets, const std::vector<probed_step>& steps);
}

// First statement of a test that needs a probe's ceiling to refuse.
#define KAVREL_NEEDS_ALLOCATION_CEILING()               \
  if (!kavrel_test::allocation_probe::can_refuse())     \
  GTEST_SKIP() << "this build's own operator new cannot be replaced"
