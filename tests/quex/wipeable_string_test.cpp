/*
 * Checks that quex::wipeable_string keeps its buffers at exact sizes and zeroes the bytes it gives
 * up. The binary's own operator new and delete go through allocate and release, which share the
 * global watch: a test arms fail_next or names a buffer with watch_buffer, runs one operation,
 * then reads the flags release left. Bytes past size() are inspected through data(), as long as
 * they lie within the kept capacity. The rest are tables of inputs and expected results for
 * trimming, splitting and hex parsing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "wipeable_string.h"

// This test binary replaces the global allocation functions, so that it can
// fail an allocation on purpose and look at a buffer at the moment it is
// given back.
namespace
{
  // State shared by the allocation functions of this binary. It is neither locked nor atomic, so
  // the tests must allocate from one thread at a time. Only one buffer can be watched at once.
  struct allocation_watch
  {
    bool fail_next = false;
    size_t allocations = 0;
    const void* watched = nullptr;
    size_t watched_size = 0;
    bool watched_freed = false;
    bool watched_zero_when_freed = false;
  };
  allocation_watch watch;

  void* allocate(size_t n)
  {
    if (watch.fail_next)
    {
      // Disarmed before the throw, so exactly one allocation fails and whatever runs next, the
      // test framework included, can allocate again.
      watch.fail_next = false;
      throw std::bad_alloc();
    }
    ++watch.allocations;
    // malloc(0) may return null, while operator new must return a non-null pointer even for a size
    // of zero.
    void* p = std::malloc(n ? n : 1);
    if (!p)
      throw std::bad_alloc();
    return p;
  }

  void release(void* p) noexcept
  {
    if (p && p == watch.watched)
    {
      watch.watched_freed = true;
      const auto* b = static_cast<const unsigned char*>(p);
      watch.watched_zero_when_freed = true;
      for (size_t i = 0; i < watch.watched_size; ++i)
        if (b[i] != 0)
          watch.watched_zero_when_freed = false;
      // The watch ends with the first release: the allocator may hand the same address out again,
      // and freeing that later block must not overwrite the result.
      watch.watched = nullptr;
    }
    std::free(p);
  }

  // Call it once the buffer exists and right before the operation under test. Both flags start
  // false, so a buffer that is never freed fails either expectation.
  void watch_buffer(const void* p, size_t n)
  {
    watch.watched = p;
    watch.watched_size = n;
    watch.watched_freed = false;
    watch.watched_zero_when_freed = false;
  }

  std::string str(const quex::wipeable_string& w)
  {
    return std::string(w.data(), w.size());
  }

  bool zero_range(const char* p, size_t n)
  {
    for (size_t i = 0; i < n; ++i)
      if (p[i] != 0)
        return false;
    return true;
  }
}

// The plain, array and sized forms are replaced together, since memory from malloc must come back
// through std::free whichever form the compiler picks.
void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

TEST(wipeable_string, grows_to_exactly_the_new_length_and_wipes_the_old_buffer)
{
  quex::wipeable_string s("abc");
  ASSERT_EQ(s.capacity(), 3u);
  watch_buffer(s.data(), 3);
  s.append("de", 2);
  EXPECT_EQ(str(s), "abcde");
  EXPECT_EQ(s.capacity(), 5u);
  EXPECT_TRUE(watch.watched_freed);
  EXPECT_TRUE(watch.watched_zero_when_freed);

  s.push_back('f');
  EXPECT_EQ(s.capacity(), 6u) << "no doubling";
}

TEST(wipeable_string, destruction_wipes_before_freeing)
{
  auto s = std::make_unique<quex::wipeable_string>("correct horse battery staple");
  watch_buffer(s->data(), s->size());
  s.reset();
  EXPECT_TRUE(watch.watched_freed);
  EXPECT_TRUE(watch.watched_zero_when_freed);
}

TEST(wipeable_string, shrinking_keeps_the_buffer_and_zeroes_the_cut_bytes)
{
  quex::wipeable_string s("0123456789");
  // Kept to compare addresses and to read past size(): after resize(4) the 6 bytes from buffer + 4
  // still lie within the capacity of 10.
  const char* buffer = s.data();
  s.resize(4);
  EXPECT_EQ(str(s), "0123");
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_EQ(s.data(), buffer);
  EXPECT_TRUE(zero_range(buffer + 4, 6));

  s.resize(7);
  EXPECT_EQ(std::string(s.data(), 7), std::string("0123\0\0\0", 7)) << "grown bytes are zero";

  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_TRUE(zero_range(buffer, 10));
  const size_t allocations = watch.allocations;
  s.append("abcdefghij", 10);
  EXPECT_EQ(watch.allocations, allocations) << "appending within the kept capacity allocates nothing";
  EXPECT_EQ(s.data(), buffer);
}

TEST(wipeable_string, failed_growth_keeps_the_contents)
{
  quex::wipeable_string s("secret");
  watch.fail_next = true;
  EXPECT_THROW(s.append("more secret", 11), std::bad_alloc);
  EXPECT_EQ(str(s), "secret");

  watch.fail_next = true;
  EXPECT_THROW(s.reserve(100), std::bad_alloc);
  EXPECT_EQ(str(s), "secret");

  // Built before fail_next is set: its own constructor allocates and would take the failure meant
  // for the assignment.
  quex::wipeable_string longer("a much longer secret");
  watch.fail_next = true;
  EXPECT_THROW(s = longer, std::bad_alloc);
  EXPECT_EQ(str(s), "secret");
}

TEST(wipeable_string, refuses_appends_beyond_the_size_range)
{
  quex::wipeable_string s("ab");
  try
  {
    // 2 + (max - 1) wraps round to 0, so a check of the plain sum would see a tiny length. The
    // refusal has to come before the source is read, as it holds only one character.
    s.append("x", std::numeric_limits<size_t>::max() - 1);
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Appended data too large");
  }
  EXPECT_EQ(str(s), "ab");
}

TEST(wipeable_string, pop_back_returns_the_last_byte_and_refuses_an_empty_string)
{
  quex::wipeable_string s("xy");
  EXPECT_EQ(s.pop_back(), 'y');
  EXPECT_EQ(str(s), "x");
  EXPECT_EQ(s.data()[1], 0) << "the popped byte is wiped";
  s.pop_back();
  try
  {
    s.pop_back();
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Popping from an empty string");
  }
}

TEST(wipeable_string, trims_spaces_only_and_wipes_what_it_moved)
{
  struct
  {
    std::string in, out;
  } cases[] = {
    {"  ab c  ", "ab c"},
    {"\tab ", "\tab"},
    {"    ", ""},
    {"", ""},
    {"x", "x"},
  };
  for (const auto& c : cases)
  {
    quex::wipeable_string s(c.in);
    s.trim();
    EXPECT_EQ(str(s), c.out) << '"' << c.in << '"';
    if (!c.in.empty())
    {
      // For "  ab c  " 4 of 8 bytes remain, so the last 4 must be zero, including those the move
      // to the front left behind.
      EXPECT_TRUE(zero_range(s.data() + s.size(), c.in.size() - s.size())) << '"' << c.in << '"';
    }
  }
}

TEST(wipeable_string, splits_on_any_white_space)
{
  struct
  {
    std::string in;
    std::vector<std::string> fields;
  } cases[] = {
    {" a\tb  c\n", {"a", "b", "c"}},
    {"   ", {}},
    {"", {}},
    {"one", {"one"}},
    {"\x0b" "x\x0c" "y\r", {"x", "y"}},
    {"a\xa0" "b", {"a\xa0" "b"}},  // not white space in any locale here
  };
  for (const auto& c : cases)
  {
    // The stale entry shows that split replaces the vector's contents: the all-blank and empty
    // inputs expect no fields at all.
    std::vector<quex::wipeable_string> fields{quex::wipeable_string("stale")};
    quex::wipeable_string(c.in).split(fields);
    std::vector<std::string> got;
    for (const auto& f : fields)
      got.push_back(str(f));
    EXPECT_EQ(got, c.fields) << '"' << c.in << '"';
  }
}

TEST(wipeable_string, splits_each_field_with_one_allocation_of_its_length)
{
  // A client's seed text may be one long field: grown a byte at a time it
  // took seconds to split.
  const std::string run(1 << 16, 'x');
  const quex::wipeable_string text(" " + run + "\tab\n");
  std::vector<quex::wipeable_string> fields;
  // Room for both fields up front, so that the vector's own growth does not enter the count and
  // the 2 allocations are one per field.
  fields.reserve(2);
  const size_t before = watch.allocations;
  text.split(fields);
  EXPECT_EQ(watch.allocations - before, 2u);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(str(fields[0]), run);
  EXPECT_EQ(fields[0].capacity(), run.size());
  EXPECT_EQ(str(fields[1]), "ab");
  EXPECT_EQ(fields[1].capacity(), 2u);
}

TEST(wipeable_string, parses_hex_text)
{
  struct
  {
    std::string in;
    bool ok;
    std::string bytes;
  } cases[] = {
    {"0A1b", true, "\x0a\x1b"},
    {"", true, ""},
    {"0A1", false, ""},
    {"0z", false, ""},
    {"zz00", false, ""},
    {"ffFF", true, "\xff\xff"},
  };
  for (const auto& c : cases)
  {
    const auto parsed = quex::wipeable_string(c.in).parse_hexstr();
    ASSERT_EQ(bool(parsed), c.ok) << c.in;
    if (parsed)
    {
      EXPECT_EQ(str(*parsed), c.bytes) << c.in;
    }
  }
}

TEST(wipeable_string, hex_to_pod_needs_exactly_the_value_size)
{
  struct key
  {
    unsigned char data[32];
  };
  const std::string good(64, 'a');
  struct
  {
    std::string in;
    bool ok;
  } cases[] = {
    {good, true},
    {good.substr(0, 62), false},
    {good + "aa", false},
    {good.substr(0, 63) + "g", false},
  };
  for (const auto& c : cases)
  {
    key k;
    // Zeroed first, so a last byte of 0xaa can only come from the 64 hex digits, two for each of
    // the 32 bytes.
    std::memset(k.data, 0, sizeof(k.data));
    EXPECT_EQ(quex::hex_to_pod(quex::wipeable_string(c.in), k), c.ok) << c.in.size();
    if (c.ok)
    {
      EXPECT_EQ(k.data[31], 0xaa);
    }
  }
}

TEST(wipeable_string, taking_a_std_string_rvalue_wipes_and_empties_the_source)
{
  // 100 characters are more than the usual inline buffer of std::string holds, so the data is on
  // the heap and its release passes through the watch.
  std::string source(100, 'k');
  watch_buffer(source.data(), source.size());
  quex::wipeable_string s(std::move(source));
  EXPECT_EQ(str(s), std::string(100, 'k'));
  EXPECT_TRUE(source.empty());
  EXPECT_TRUE(watch.watched_freed) << "the source's storage is released";
  EXPECT_TRUE(watch.watched_zero_when_freed);
}

TEST(wipeable_string, copies_and_moves)
{
  quex::wipeable_string a("alpha");
  quex::wipeable_string b(a);
  EXPECT_EQ(a, b);

  quex::wipeable_string c(std::move(a));
  EXPECT_EQ(str(c), "alpha");
  EXPECT_TRUE(a.empty());

  quex::wipeable_string& self = c;
  c = std::move(self);
  EXPECT_EQ(str(c), "alpha") << "moving into itself changes nothing";

  // Assigning a shorter string keeps the buffer and wipes the old tail.
  quex::wipeable_string e("0123456789");
  const char* buffer = e.data();
  const quex::wipeable_string xy("xy");
  e = xy;
  EXPECT_EQ(e.data(), buffer);
  EXPECT_TRUE(zero_range(buffer + 2, 8));

  // Assigning a longer one replaces the buffer after wiping it.
  quex::wipeable_string f("ab");
  watch_buffer(f.data(), 2);
  const quex::wipeable_string digits("0123456789");
  f = digits;
  EXPECT_EQ(str(f), "0123456789");
  EXPECT_TRUE(watch.watched_zero_when_freed);

  // Source and target are the same buffer. Growing from 10 to 20 bytes must copy out of it before
  // it is wiped and freed.
  f += f;
  EXPECT_EQ(str(f), "01234567890123456789");
  f += 'x';
  f += "yz";
  f += std::string("!");
  EXPECT_EQ(str(f), "01234567890123456789xyz!");
  EXPECT_NE(f, quex::wipeable_string("0123"));
}
