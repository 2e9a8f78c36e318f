// The probe's look for secrets in freed memory: each road a block takes back
// to the heap, and blocks handed out again that held the secret before the
// probe watched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "allocation_probe.h"

namespace
{
  const std::string secret(32, '\x5c');

  // Keeps the optimiser from dropping a block that is written and freed
  // unread.
  void keep(void* p) { asm volatile("" : : "g"(p) : "memory"); }

  void put_secret(void* block, std::size_t at)
  {
    std::memcpy(static_cast<char*>(block) + at, secret.data(), secret.size());
    keep(block);
  }
}

TEST(allocation_probe, counts_each_way_a_block_goes_back_holding_the_secret)
{
  struct row
  {
    const char* name;
    // Does the work while the probe watches; returns the blocks that should
    // have been counted.
    std::function<std::size_t()> run;
  };
  const std::vector<row> rows = {
    {"operator delete",
     [] {
       char* p = new char[256];
       put_secret(p, 100);
       delete[] p;
       return std::size_t{1};
     }},
    {"free",
     [] {
       void* p = std::malloc(256);
       put_secret(p, 100);
       std::free(p);
       return std::size_t{1};
     }},
    {"realloc that grows",
     [] {
       void* p = std::malloc(256);
       put_secret(p, 100);
       void* blocker = std::malloc(256);  // so that the block cannot grow where it is
       keep(blocker);
       void* q = std::realloc(p, 1 << 20);
       const bool moved = q != p;
       std::memset(q, 0, 256);
       keep(q);
       std::free(q);
       std::free(blocker);
       return std::size_t{moved ? 1u : 0u};
     }},
    {"realloc that cuts the secret off",
     [] {
       void* p = std::malloc(4096);
       std::memset(p, 0, 4096);
       put_secret(p, 3000);
       void* q = std::realloc(p, 64);  // moved or cut in place, the secret goes back
       keep(q);
       std::free(q);
       return std::size_t{1};
     }},
    {"wiped first",
     [] {
       void* p = std::malloc(256);
       put_secret(p, 100);
       std::memset(p, 0, 256);
       keep(p);
       std::free(p);
       return std::size_t{0};
     }},
  };
  for (const row& r : rows)
  {
    kavrel_test::allocation_probe probe;
    probe.watch_freed(secret);
    const std::size_t expected = r.run();
    EXPECT_EQ(probe.freed_with_pattern(), expected) << r.name;
  }
}

// The test's own data holding the secret, freed unwiped before the probe
// starts, must not count against the code that gets the block next.
TEST(allocation_probe, a_reused_block_counts_only_a_secret_written_anew)
{
  struct row
  {
    const char* name;
    void* (*get)(std::size_t);
    void (*give_back)(void*);
  };
  const std::vector<row> rows = {
    {"operator new", [](std::size_t n) { return static_cast<void*>(new char[n]); },
     [](void* p) { delete[] static_cast<char*>(p); }},
    {"malloc", [](std::size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); }},
  };
  for (const row& r : rows)
  {
    // Freed while nothing watches: the allocator hands the same block out
    // again for the same size.
    for (const std::size_t size : {std::size_t{200}, std::size_t{8192}})
    {
      void* before = r.get(size);
      put_secret(before, size - 64);
      r.give_back(before);

      kavrel_test::allocation_probe probe;
      probe.watch_freed(secret);
      void* again = r.get(size);
      keep(again);
      r.give_back(again);
      EXPECT_EQ(probe.freed_with_pattern(), 0u) << r.name << ' ' << size;
    }
  }
}
