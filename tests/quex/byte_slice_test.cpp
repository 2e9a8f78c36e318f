/*
 * Checks how byte slices share one reference-counted block and how byte streams grow and give
 * their buffer to a slice. Most slice tests follow one block from its creation through splitting,
 * sharing and trimming, and watch the reference count or the owner's destructor. The stream tests
 * look at capacities, because growth and the cut on conversion are visible there. A block must
 * stay alive until its last slice lets go, and its bytes must be wiped before it is freed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "byte_slice.h"
#include "byte_stream.h"

namespace
{
  std::string text(const quex::byte_slice& s)
  {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  }

  // The slice must not be empty, since an empty one has no owner to look into. The count is
  // unchanged by the look: take_buffer moves the slice's reference out, the new slice adds one,
  // and the local owner drops its own on return.
  std::size_t owner_count(quex::byte_slice& s)
  {
    // Taking the owner out is the only way to look at it; put a new slice
    // of it back.
    const auto* data = s.data();
    const auto size = s.size();
    auto owner = s.take_buffer();
    const std::size_t count = owner->ref_count.load();
    s = quex::byte_slice{owner.get(), {data, size}};
    return count;
  }

  // An owner that counts its destructions.
  struct counting_owner final : quex::byte_slice_data
  {
    // The counter belongs to the test and has to outlive the owner, whose destructor writes to it.
    explicit counting_owner(int* destroyed) : destroyed(destroyed) {}
    ~counting_owner() noexcept override { ++*destroyed; }
    int* destroyed;
    std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  };
}

TEST(byte_slice, concatenates_ranges_into_one_block)
{
  const std::string a = "abc", b = "", c = "defg";
  quex::byte_slice s{quex::strspan(a), quex::strspan(b), quex::strspan(c)};
  EXPECT_EQ(text(s), "abcdefg");
  EXPECT_EQ(owner_count(s), 1u);

  quex::byte_slice empty{quex::strspan(b)};
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.take_buffer(), nullptr) << "nothing allocated";
}

TEST(byte_slice, adopts_containers_without_copying)
{
  // 100 characters are too many for the small buffer inside a std::string, so they are on the heap
  // and their address can survive the move. A short string would be copied with the object and the
  // pointer comparison would fail.
  std::string s(100, 'x');
  const char* bytes = s.data();
  quex::byte_slice from_string{std::move(s)};
  EXPECT_EQ(reinterpret_cast<const char*>(from_string.data()), bytes);
  EXPECT_EQ(from_string.size(), 100u);

  std::vector<std::uint8_t> v{9, 8, 7};
  const std::uint8_t* vbytes = v.data();
  quex::byte_slice from_vector{std::move(v)};
  EXPECT_EQ(from_vector.data(), vbytes);

  std::string none;
  quex::byte_slice empty{std::move(none)};
  EXPECT_TRUE(empty.empty());
}

TEST(byte_slice, take_slice_splits_and_hands_over_the_owner_last)
{
  const std::string ten = "0123456789";
  quex::byte_slice s{quex::strspan(ten)};
  quex::byte_slice head = s.take_slice(3);
  EXPECT_EQ(text(head), "012");
  EXPECT_EQ(text(s), "3456789");
  EXPECT_EQ(owner_count(s), 2u);

  // Asking for 20 of the 7 bytes left gives all 7. As nothing remains in s, its reference moves to
  // rest and isn't doubled, so the count stays 2 and doesn't become 3.
  quex::byte_slice rest = s.take_slice(20);
  EXPECT_EQ(text(rest), "3456789");
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.take_buffer(), nullptr) << "the owner moved to the new slice";
  EXPECT_EQ(owner_count(rest), 2u) << "shared with head only";

  EXPECT_TRUE(rest.take_slice(0).empty());
  EXPECT_EQ(text(rest), "3456789");
}

TEST(byte_slice, get_slice_shares_and_checks_its_range)
{
  const std::string ten = "0123456789";
  quex::byte_slice s{quex::strspan(ten)};
  // The end is exclusive: 2 to 5 gives the bytes at 2, 3 and 4.
  quex::byte_slice mid = s.get_slice(2, 5);
  EXPECT_EQ(text(mid), "234");
  EXPECT_EQ(owner_count(s), 2u);

  quex::byte_slice none = s.get_slice(4, 4);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.take_buffer(), nullptr);

  // One range is reversed, the other ends one past the 10 bytes. The last check of the test uses
  // the end 10, which is still allowed, and shows that the refused calls left s as it was.
  for (auto range : {std::make_pair(5, 4), std::make_pair(0, 11)})
  {
    try
    {
      s.get_slice(range.first, range.second);
      ADD_FAILURE() << range.first << "," << range.second;
    }
    catch (const std::out_of_range& e)
    {
      EXPECT_STREQ(e.what(), "bad slice range");
    }
  }
  EXPECT_EQ(text(s.get_slice(0, 10)), ten);
}

TEST(byte_slice, remove_prefix_releases_the_owner_when_nothing_is_left)
{
  const std::string ten = "0123456789";
  quex::byte_slice s{quex::strspan(ten)};
  EXPECT_EQ(s.remove_prefix(4), 4u);
  EXPECT_EQ(text(s), "456789");
  // The return value is the number of bytes really removed: 6 were left of the 100 asked for.
  EXPECT_EQ(s.remove_prefix(100), 6u);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.take_buffer(), nullptr);
}

TEST(byte_slice, last_slice_destroys_the_owner_exactly_once)
{
  int destroyed = 0;
  void* block = std::malloc(sizeof(counting_owner));
  auto* owner = new (block) counting_owner(&destroyed);
  {
    quex::byte_slice first{owner, {owner->bytes, 8}};
    // The owner starts with a reference for its creator and the slice added a second. Without this
    // step the count would never reach zero and the destructor wouldn't run.
    owner->ref_count.fetch_sub(1);  // the slice holds the only reference now
    quex::byte_slice second = first.get_slice(2, 6);
    // second covers the bytes 3, 4, 5, 6; third takes the 3 from its front. After first is cleared
    // and second is moved from, moved and third keep the block alive until the scope ends.
    quex::byte_slice third = second.take_slice(1);
    first = quex::byte_slice{};
    EXPECT_EQ(destroyed, 0);
    quex::byte_slice moved{std::move(second)};
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(third.data()[0], 3);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(byte_slice, gives_no_byte_of_its_room_back_unwiped)
{
  // Slices carry answers with keys and seeds in them: whatever made the
  // slice, its bytes, the room past them included, are wiped before the
  // block is freed, by whichever slice lets go of it last.
  const std::string secret = "seed-words-" + std::string(40, 'S') + "-end";
  const auto bytes = [&] { return quex::span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()}; };
  // The secret is 55 bytes long. A room of 100 leaves 45 bytes unused, and one of 8192 leaves
  // 8137, enough for the shrinking conversion to move the data to a smaller block; the old block
  // then has to be wiped too.
  const auto stream_of = [&](std::size_t room) {
    quex::byte_stream stream;
    stream.reserve(room);
    stream.write(secret.data(), secret.size());
    return stream;
  };
  kavrel_test::expect_no_step_frees(
    {{"the secret", secret}},
    {
      {"a string", [&] { quex::byte_slice{std::string(secret)}; }},
      {"a string holding the bytes past its end",
       [&] {
         std::string text(secret);
         // Shortening the string leaves most of the secret in its buffer beyond the new end, where
         // wiping by size alone wouldn't reach it.
         text.resize(3);
         quex::byte_slice{std::move(text)};
       }},
      {"a byte vector", [&] { quex::byte_slice{std::vector<std::uint8_t>(secret.begin(), secret.end())}; }},
      {"ranges copied into one block", [&] { quex::byte_slice{{bytes(), bytes()}}; }},
      {"a stream keeping its room", [&] { quex::byte_slice{stream_of(100), false}; }},
      {"a stream cut to its length", [&] { quex::byte_slice{stream_of(8192), true}; }},
      {"pieces let go of in turn",
       [&] {
         quex::byte_slice whole{std::string(secret)};
         quex::byte_slice front = whole.take_slice(10);
         quex::byte_slice middle = whole.get_slice(5, 20);
         whole = quex::byte_slice{};
         // front lets go here and whole did so above, which leaves middle to free the block at the
         // end of the step.
         front.remove_prefix(front.size());
       }},
    });
}

TEST(byte_stream, grows_geometrically_with_a_4096_byte_minimum)
{
  const std::vector<std::uint8_t> big(10000, 0x42);
  {
    quex::byte_stream s;
    s.put(1);
    EXPECT_EQ(s.capacity(), 4096u);
    // 1 + 4095 bytes fill the block exactly, which must not make it grow; the next single byte
    // does.
    s.write(big.data(), 4095);
    EXPECT_EQ(s.capacity(), 4096u);
    EXPECT_EQ(s.available(), 0u);
    s.put(2);
    EXPECT_EQ(s.capacity(), 8192u);
  }
  {
    quex::byte_stream s;
    s.put(1);
    s.write(big.data(), 5000);  // 4095 free: grows by 4096
    EXPECT_EQ(s.capacity(), 8192u);
    EXPECT_EQ(s.size(), 5001u);
    EXPECT_EQ(s.data()[0], 1);
    EXPECT_EQ(s.data()[5000], 0x42);
  }
  {
    quex::byte_stream s;
    s.write(big.data(), big.size());
    EXPECT_EQ(s.capacity(), 10000u);
    // reserve counts free room beyond the bytes already written, not total capacity. The stream is
    // full at 10000, so even 10 more bytes make it grow.
    s.reserve(10);
    EXPECT_EQ(s.capacity(), 20000u) << "at least doubles";
  }
}

TEST(byte_stream, becomes_a_slice_and_gives_back_large_free_space)
{
  // With 10 bytes written, a capacity of 4106 leaves exactly 4096 free, the smallest amount that
  // causes a cut. The third case leaves more but doesn't ask for shrinking.
  struct
  {
    std::size_t capacity;
    bool shrink;
    bool reallocated;
  } cases[] = {
    {4106, true, true},   // 4096 free
    {4105, true, false},  // 4095 free
    {8000, false, false},
  };
  for (const auto& c : cases)
  {
    quex::byte_stream stream;
    stream.reserve(c.capacity);
    ASSERT_EQ(stream.capacity(), c.capacity);
    stream.write("0123456789", 10);
    quex::byte_slice slice{std::move(stream), c.shrink};
    EXPECT_EQ(stream.capacity(), 0u) << "the stream gave its buffer away";
    EXPECT_EQ(text(slice), "0123456789");
    auto owner = slice.take_buffer();
    // The allocator reports at least the size that was requested, so a kept block can't appear
    // smaller than its capacity, while one cut down to 10 bytes stays well under 4096.
    const std::size_t block_size = malloc_usable_size(owner.get());
    if (c.reallocated)
      EXPECT_LT(block_size, 4096u) << c.capacity;
    else
      EXPECT_GE(block_size, c.capacity) << c.capacity;
  }

  quex::byte_stream empty;
  empty.reserve(100);
  quex::byte_slice none{std::move(empty)};
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(empty.capacity(), 4096u) << "an empty stream keeps its buffer";
}

TEST(byte_stream, refuses_impossible_sizes)
{
  quex::byte_stream s;
  s.put(1);
  EXPECT_THROW(s.reserve(std::numeric_limits<std::size_t>::max()), std::range_error);
  EXPECT_EQ(s.capacity(), 0u) << "a failed growth leaves the stream empty";

  quex::byte_buffer buffer;
  EXPECT_EQ(quex::byte_buffer_resize(std::move(buffer), std::numeric_limits<std::size_t>::max()), nullptr);

  quex::byte_stream t;
  t.put(7);
  quex::byte_buffer kept = t.take_buffer();
  // std::move only offers the buffer; it is taken over on success alone, so kept still owns its
  // block after the refusal.
  EXPECT_EQ(quex::byte_buffer_resize(std::move(kept), std::numeric_limits<std::size_t>::max() - 8), nullptr);
  ASSERT_NE(kept, nullptr) << "the caller keeps its buffer on failure";
  EXPECT_EQ(kept.get()[0], 7);
}

TEST(byte_stream, moves_leave_the_source_empty)
{
  quex::byte_stream a;
  a.write("abc", 3);
  quex::byte_stream b{std::move(a)};
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.size(), 3u);
  quex::byte_stream& self = b;
  // Moving a stream onto itself must keep its bytes; an assignment that first released its own
  // buffer would lose them.
  b = std::move(self);
  EXPECT_EQ(b.size(), 3u);
  // A moved-from stream can be used again as the target of an assignment.
  a = std::move(b);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()), a.size()), "abc");
}
