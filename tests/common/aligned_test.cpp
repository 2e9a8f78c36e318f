/*
 * Checks the aligned allocator by reading the 32-byte header that lies just below the pointer it
 * hands out. The header's four words are a state mark, the address of the underlying block, the
 * recorded size and the alignment. The plain tests allocate, resize and release blocks and read
 * the header in between. The death tests release a hand-built or real block wrongly and expect
 * exit code 1 with a message on stderr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/aligned.h"

namespace
{
  // Both marks must equal what the allocator writes into the first header word; they differ only
  // in the lowest byte.
  constexpr uint64_t magic_live = 0xAA0817161500FF81ull;
  constexpr uint64_t magic_released = 0xAA0817161500FF82ull;

  // Steps back four 8-byte words, so p needs 32 readable bytes below it and must not be null.
  const uint64_t* header(const void* p)
  {
    return static_cast<const uint64_t*>(p) - 4;
  }

  TEST(aligned_alloc, honours_power_of_two_alignments_and_refuses_others)
  {
    struct
    {
      // 24 is a multiple of 8 but not a power of two, so it is refused like 0 and 3.
      size_t alignment;
      bool valid;
    } cases[] = {{0, false}, {3, false}, {24, false}, {1, true}, {2, true}, {16, true}, {4096, true}, {65536, true}};
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.alignment);
      void* p = aligned_malloc(100, c.alignment);
      if (!c.valid)
      {
        EXPECT_EQ(p, nullptr);
        continue;
      }
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
      const uint64_t* h = header(p);
      EXPECT_EQ(h[0], magic_live);
      // The underlying block starts at least a header's length before, and
      // less than header plus alignment.
      const uint64_t offset = reinterpret_cast<uintptr_t>(p) - h[1];
      EXPECT_GE(offset, 32u);
      EXPECT_LT(offset, 32u + c.alignment);
      EXPECT_EQ(h[2], 100u);
      EXPECT_EQ(h[3], c.alignment);
      std::memset(p, 0xAB, 100);  // the whole size is usable
      aligned_free(p);
    }
  }

  TEST(aligned_alloc, refuses_sizes_whose_block_would_overflow)
  {
    // Size, header and alignment add up to SIZE_MAX + 1 here, which wraps to 0: the smallest size
    // that overflows with alignment 16.
    EXPECT_EQ(aligned_malloc(SIZE_MAX - 32 - 16 + 1, 16), nullptr);
    EXPECT_EQ(aligned_malloc(SIZE_MAX, 1), nullptr);
    void* p = aligned_malloc(16, 16);
    ASSERT_NE(p, nullptr);
    // SIZE_MAX - 40 plus 48 wraps to 7, so an unchecked sum would ask for a tiny block.
    EXPECT_EQ(aligned_realloc(p, SIZE_MAX - 40, 16), nullptr);
    EXPECT_EQ(header(p)[0], magic_live);  // the caller's block is untouched
    aligned_free(p);
  }

  TEST(aligned_alloc, realloc_keeps_a_big_enough_block_and_moves_a_small_one)
  {
    unsigned char* p = static_cast<unsigned char*>(aligned_malloc(100, 64));
    ASSERT_NE(p, nullptr);
    // 7 is odd, so the 100 bytes all differ (byte 37 is 259 - 256 = 3) and a shifted or partial
    // copy shows up below.
    for (int i = 0; i < 100; ++i)
      p[i] = static_cast<unsigned char>(i * 7);

    EXPECT_EQ(aligned_realloc(p, 50, 64), p);
    EXPECT_EQ(header(p)[2], 100u);  // the recorded size is never lowered

    unsigned char* q = static_cast<unsigned char*>(aligned_realloc(p, 200, 64));
    ASSERT_NE(q, nullptr);
    // Both blocks must exist while the bytes are copied, so the addresses cannot match. From here
    // on only q is released.
    ASSERT_NE(q, p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    EXPECT_EQ(header(q)[0], magic_live);
    EXPECT_EQ(header(q)[2], 200u);
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7));
    std::memset(q + 100, 0, 100);
    aligned_free(q);
  }

  TEST(aligned_alloc, realloc_refuses_a_new_alignment_and_keeps_the_block)
  {
    void* p = aligned_malloc(32, 32);
    ASSERT_NE(p, nullptr);
    // 64 is a valid alignment but not the block's own 32; 0 and 48 are not valid at all. The
    // caller still owns p after each refusal.
    EXPECT_EQ(aligned_realloc(p, 64, 64), nullptr);
    EXPECT_EQ(aligned_realloc(p, 64, 0), nullptr);
    EXPECT_EQ(aligned_realloc(p, 64, 48), nullptr);
    EXPECT_EQ(header(p)[0], magic_live);
    EXPECT_EQ(header(p)[2], 32u);
    aligned_free(p);
  }

  TEST(aligned_alloc, null_and_zero_size_edges)
  {
    aligned_free(nullptr);
    void* p = aligned_realloc(nullptr, 0, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header(p)[0], magic_live);
    EXPECT_EQ(header(p)[2], 0u);
    // Null means success here, not failure as elsewhere, so no aligned_free follows.
    EXPECT_EQ(aligned_realloc(p, 0, 8), nullptr);  // releases it
  }

  // A block laid out by hand whose underlying allocation is a real malloc
  // block, so that releasing it twice reads memory the test owns.
  struct fake_block
  {
    // Four header words plus 16 user bytes. The user part starts at offset 32, so it keeps the
    // 16-byte alignment recorded in words[3].
    alignas(16) uint64_t words[4 + 2];
    void* user() { return &words[4]; }
  };

  TEST(aligned_alloc_death, releasing_twice_stops_the_process)
  {
    fake_block b{};
    b.words[0] = magic_live;
    b.words[1] = reinterpret_cast<uintptr_t>(std::malloc(8));
    b.words[2] = 8;
    b.words[3] = 16;
    aligned_free(b.user());
    EXPECT_EQ(b.words[0], magic_released);
    // Each EXPECT_EXIT runs its statement in a child process, so the header stays as it is for the
    // next check.
    EXPECT_EXIT(aligned_free(b.user()), ::testing::ExitedWithCode(1), "^Double free detected\n$");
    EXPECT_EXIT(aligned_realloc(b.user(), 0, 16), ::testing::ExitedWithCode(1), "^Double free detected\n$");
    EXPECT_EXIT(aligned_realloc(b.user(), 64, 16), ::testing::ExitedWithCode(1), "^Double free detected\n$");
  }

  TEST(aligned_alloc_death, releasing_foreign_memory_stops_the_process)
  {
    fake_block b{};
    // Neither of the two marks, so the block counts as foreign and not as released twice.
    b.words[0] = 0x1234;
    EXPECT_EXIT(aligned_free(b.user()), ::testing::ExitedWithCode(1), "^Freeing unallocated memory\n$");
    EXPECT_EXIT(aligned_realloc(b.user(), 64, 16), ::testing::ExitedWithCode(1), "^Freeing unallocated memory\n$");
  }

  TEST(aligned_alloc_death, a_real_double_free_stops_the_process)
  {
    // The allocator's own bookkeeping may overwrite a released header, so
    // either message may come; the process stops in both cases.
    EXPECT_EXIT(
      {
        void* p = aligned_malloc(64, 64);
        aligned_free(p);
        aligned_free(p);
      },
      ::testing::ExitedWithCode(1), "^(Double free detected|Freeing unallocated memory)\n$");
  }
}
