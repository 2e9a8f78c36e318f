// Allocation failures inside the document's operations, and what hostile
// binary input can make the reader allocate. Replaces the global allocation
// functions, so it is a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

#include "log_capture.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::hsection;
using quex::serialization::portable_storage;
using kavrel_test::log_capture;

namespace
{
  // Counts down the allocations; the one that finds it at zero fails.
  std::atomic<long> g_allocations_left{-1};
  // The largest single allocation asked for while measuring.
  std::atomic<bool> g_measuring{false};
  std::atomic<std::size_t> g_largest{0};
  std::atomic<std::size_t> g_count{0};

  void* allocate(std::size_t n)
  {
    if (g_allocations_left.load() >= 0 && g_allocations_left.fetch_sub(1) == 0)
      throw std::bad_alloc();
    if (g_measuring.load())
    {
      ++g_count;
      if (n > g_largest.load())
        g_largest = n;
    }
    if (void* p = std::malloc(n ? n : 1))
      return p;
    throw std::bad_alloc();
  }

  // The next `n` allocations succeed, the one after fails.
  void fail_after(long n) { g_allocations_left = n; }
  void stop_failing() { g_allocations_left = -1; }
}

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
  try
  {
    return allocate(n);
  }
  catch (...)
  {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(storage_allocation_failure, set_value_reports_false_in_the_category_of_its_kind)
{
  struct kind_case
  {
    const char* category;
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
    fail_after(c.category == std::string("net.http") ? 1 : 0);  // the string's own buffer comes first
    const bool stored = c.set(ps);
    stop_failing();
    EXPECT_FALSE(stored);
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
      return true;
    }
  };
}

TEST(storage_allocation_failure, store_t_to_json_passes_the_dump_failure_on)
{
  log_capture logs("*:ERROR");
  std::string out = "kept";
  const bool written = quex::serialization::store_t_to_json(failing_dump(), out);
  stop_failing();
  EXPECT_FALSE(written);
  EXPECT_EQ(out, "kept");
}

namespace
{
  // A document whose root holds one array under "a": the type byte, a count
  // in a 4-byte varint, then `payload` bytes of `fill`.
  std::vector<std::uint8_t> one_array(std::uint8_t type, std::uint32_t count, std::size_t payload, std::uint8_t fill)
  {
    std::vector<std::uint8_t> doc = {0x01, 0x11, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x04, 0x01, 'a', type};
    const std::uint32_t word = (count << 2) | 2;
    for (int i = 0; i < 4; ++i)
      doc.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    doc.insert(doc.end(), payload, fill);
    return doc;
  }
}

TEST(storage_allocation_bounds, a_forged_array_count_reserves_a_fixed_amount)
{
  // Counts the size check lets through (one byte per element is there), over
  // elements that fail at once: each could reserve gigabytes in memory.
  constexpr std::uint32_t count = 16700000;
  struct hostile_case
  {
    const char* what;
    std::uint8_t type;
    std::uint8_t fill;
  };
  const hostile_case cases[] = {
    {"array of arrays", 0x8D, 0x00},
    {"array of sections", 0x8C, 0xFF},   // each section count runs past the end
    {"array of strings", 0x8A, 0xFF},    // each length is far too big
  };
  for (const auto& c : cases)
  {
    const std::vector<std::uint8_t> doc = one_array(c.type, count, count, c.fill);
    log_capture logs("*:ERROR");
    portable_storage ps;
    g_largest = 0;
    g_measuring = true;
    const bool loaded = ps.load_from_binary(quex::span<const std::uint8_t>(doc.data(), doc.size()));
    g_measuring = false;
    EXPECT_FALSE(loaded) << c.what;
    EXPECT_LE(g_largest.load(), 65536u) << c.what;
  }
}

TEST(storage_allocation_bounds, an_array_past_the_reservation_grows_as_elements_arrive)
{
  // 100,000 empty strings: more than the first reservation holds.
  constexpr std::uint32_t count = 100000;
  const std::vector<std::uint8_t> doc = one_array(0x8A, count, count, 0x00);
  portable_storage ps;
  ASSERT_TRUE(ps.load_from_binary(quex::span<const std::uint8_t>(doc.data(), doc.size())));
  const auto& strings = boost::get<array_entry_t<std::string>>(
    boost::get<array_entry>(*ps.find_storage_entry("a", ps.root_section())));
  EXPECT_EQ(strings.m_array.size(), count);
}

TEST(storage_allocation_bounds, a_document_rewritten_again_and_again_reuses_its_memory)
{
  portable_storage ps;
  const auto rewrite = [&ps](int round) {
    hsection s = ps.open_section("s", nullptr, true);
    for (int i = 0; i < 10; ++i)
      ps.set_value("k" + std::to_string(i), std::uint64_t(round), s);
    ps.set_value("s", std::uint64_t(round), nullptr);  // drops the section and its entries
  };
  rewrite(0);
  g_count = 0;
  g_measuring = true;
  for (int round = 1; round < 1000; ++round)
    rewrite(round);
  g_measuring = false;
  EXPECT_EQ(g_count.load(), 0u);
  std::uint64_t last = 0;
  EXPECT_TRUE(ps.get_value("s", last, nullptr));
  EXPECT_EQ(last, 999u);
}
