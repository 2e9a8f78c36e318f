// Allocation failures inside the document's operations. Replaces the global
// allocation functions, so it is a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <boost/variant/get.hpp>

#include "log_capture.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::portable_storage;
using kavrel_test::log_capture;

namespace
{
  // Counts down the allocations; the one that finds it at zero fails.
  std::atomic<long> g_allocations_left{-1};

  // Fails once, then switches itself off. With the counter at 1, the first call takes it to 0 and
  // succeeds; the second finds 0, leaves -1 and throws. Later calls see a negative counter and
  // succeed, so the code that catches the exception can still allocate for its log record.
  void* allocate(std::size_t n)
  {
    if (g_allocations_left.load() >= 0 && g_allocations_left.fetch_sub(1) == 0)
      throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure, while operator new must return a
    // usable pointer for size 0.
    if (void* p = std::malloc(n ? n : 1))
      return p;
    throw std::bad_alloc();
  }

  // The next `n` allocations succeed, the one after fails.
  void fail_after(long n) { g_allocations_left = n; }
  // Needed even after a failure was expected: if the count was not used up, the next allocation of
  // the test framework would throw.
  void stop_failing() { g_allocations_left = -1; }
}

// The new and delete forms are replaced together, since memory from malloc must go back through
// free.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(storage_allocation_failure, set_value_reports_false_in_the_category_of_its_kind)
{
  struct kind_case
  {
    const char* category;
    // A plain function pointer, so calling it allocates nothing that would use up the countdown.
    bool (*set)(portable_storage&);
  };
  const kind_case cases[] = {
    {"net.http", [](portable_storage& ps) { return ps.set_value("k", std::string(100, 'x'), nullptr); }},
    {"serialization", [](portable_storage& ps) { return ps.set_value("k", std::uint16_t(1), nullptr); }},
    {"default", [](portable_storage& ps) { return ps.set_value("k", 1.5, nullptr); }},
  };
  for (const auto& c : cases)
  {
    log_capture logs("*:ERROR");
    portable_storage ps;
    // The 100 characters do not fit inside the string object, so building the argument takes one
    // allocation and the count of 1 lets it pass. The numbers need none, so 0 hits the first
    // allocation in set_value.
    fail_after(c.category == std::string("net.http") ? 1 : 0);  // the string's own buffer comes first
    const bool stored = c.set(ps);
    stop_failing();
    EXPECT_FALSE(stored);
    // The failed insert must leave no half-made entry under the key.
    EXPECT_TRUE(ps.root_section()->m_entries.empty());
    EXPECT_EQ(logs.count(c.category, "Exception at [portable_storage::insert_new_entry_get_storage_entry], what=std::bad_alloc"),
              1u)
      << logs.all_text();
  }
}

TEST(storage_allocation_failure, insert_first_value_leaves_an_empty_array)
{
  log_capture logs("*:ERROR");
  portable_storage ps;
  fail_after(1);  // the entry, then its first element
  EXPECT_EQ(ps.insert_first_value("a", std::uint64_t(1), nullptr), nullptr);
  stop_failing();
  // The entry itself stays, although the call returned null. This form of boost::get throws on a
  // type mismatch, so getting past it also shows that the array was created for uint64 elements.
  const auto& arr = boost::get<array_entry_t<std::uint64_t>>(
    boost::get<array_entry>(*ps.find_storage_entry("a", ps.root_section())));
  EXPECT_TRUE(arr.m_array.empty());
  EXPECT_EQ(logs.count("net.http", "Exception at [portable_storage::insert_first_value], what=std::bad_alloc"), 1u)
    << logs.all_text();
}

TEST(storage_allocation_failure, dump_as_json_keeps_the_target)
{
  log_capture logs("*:ERROR");
  portable_storage ps;
  // Stored before the countdown is set, so that only the dump can fail.
  ps.set_value("a", std::string(100, 'x'), nullptr);
  std::string out = "kept";
  fail_after(0);
  EXPECT_FALSE(ps.dump_as_json(out, 0, true));
  stop_failing();
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(logs.count("serialization", "Exception at [portable_storage::dump_as_json], what=std::bad_alloc"), 1u);
}

namespace
{
  // Stores one field, then lets the next allocation (the dump's) fail.
  struct failing_dump
  {
    bool store(portable_storage& ps, quex::serialization::hsection = nullptr) const
    {
      ps.set_value("a", std::string(100, 'x'), nullptr);
      fail_after(0);
      // Reports success, so a false result from store_t_to_json must come from the dump that
      // follows.
      return true;
    }
  };
}

TEST(storage_allocation_failure, store_t_to_json_passes_the_dump_failure_on)
{
  log_capture logs("*:ERROR");
  std::string out = "kept";
  const bool written = quex::serialization::store_t_to_json(failing_dump(), out);
  // The countdown was started inside store, so it has to be ended here, before the checks.
  stop_failing();
  EXPECT_FALSE(written);
  EXPECT_EQ(out, "kept");
}
