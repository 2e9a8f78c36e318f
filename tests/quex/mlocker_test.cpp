/*
 * Checks the wiping and page locking of secrets by building them at chosen offsets in page-aligned
 * memory and watching the registered pages, the registered objects and the locked memory that the
 * kernel reports. The registry is shared by the whole process, so the tests compare with counts
 * taken at their start and must leave them as they were. Objects built by placement new are ended
 * by explicit destructor calls, while their memory is still allocated, which also lets a test read
 * the bytes afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "log_capture.h"
#include "memwipe.h"
#include "mlocker.h"

namespace
{
  struct key32
  {
    std::uint8_t data[32];
  };
  using secret32 = quex::mlocked<tools::scrubbed<key32>>;

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

  // Page-aligned memory for placing secrets at chosen offsets.
  struct pages
  {
    // aligned_alloc wants a size that is a multiple of the alignment, which whole pages satisfy.
    // base + page is then a true page boundary.
    explicit pages(size_t count) : base(static_cast<std::uint8_t*>(std::aligned_alloc(page, page * count))) {}
    ~pages() { std::free(base); }
    std::uint8_t* base;
  };

  // The sanitizers turn mlock into a no-op that reports success, so the
  // kernel's count can only be checked in a plain build.
#ifdef KAVREL_SANITIZER_BUILD
  constexpr bool kernel_locks_pages = false;
#else
  constexpr bool kernel_locks_pages = true;
#endif

  // Locked memory of the process in kB, as the kernel reports it; 0 where
  // the kernel is never asked.
  long vm_lck_kb()
  {
    if (!kernel_locks_pages)
      return 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line holds the label, blanks, a number and the unit. strtol starts after the six
    // characters of the label, skips the blanks and stops at the unit. The -1 below keeps a
    // missing line apart from a real 0.
    while (std::getline(status, line))
      if (line.rfind("VmLck:", 0) == 0)
        return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
  }

  bool all_zero(const void* p, size_t n)
  {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
      if (b[i] != 0)
        return false;
    return true;
  }
}

TEST(memwipe, zeroes_exactly_the_range_and_returns_it)
{
  std::array<std::uint8_t, 8> buf;
  buf.fill(0xAA);
  // Wipes bytes 2 to 5 of 8. The two bytes left on either side would show a range that starts too
  // early or ends too late.
  EXPECT_EQ(memwipe(buf.data() + 2, 4), buf.data() + 2);
  EXPECT_EQ(buf, (std::array<std::uint8_t, 8>{0xAA, 0xAA, 0, 0, 0, 0, 0xAA, 0xAA}));

  // Length 0 touches nothing, whatever the pointer.
  EXPECT_EQ(memwipe(buf.data(), 0), buf.data());
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(memwipe(nullptr, 0), nullptr);
}

TEST(scrubbed, adds_no_data_and_wipes_on_destruction)
{
  static_assert(sizeof(tools::scrubbed<key32>) == sizeof(key32), "scrubbed adds no data");
  static_assert(sizeof(secret32) == sizeof(key32), "mlocked adds no data");

  // Raw storage outlives the object in it, so its bytes can be examined after the destructor has
  // run.
  alignas(key32) std::uint8_t storage[sizeof(key32)];
  auto* s = new (storage) tools::scrubbed<key32>();
  std::memset(s->data, 0x5C, sizeof(s->data));
  s->~scrubbed();
  EXPECT_TRUE(all_zero(storage, sizeof(storage)));
}

TEST(mlocker, keys_sharing_a_page_lock_it_once_until_the_last_goes)
{
  pages mem(1);
  const size_t pages_before = quex::mlocker::locked_page_count();
  const size_t objects_before = quex::mlocker::locked_object_count();
  const long lck_before = vm_lck_kb();
  // In kB, to match the kernel's figure: a page of 4096 bytes adds 4.
  const long one_page = kernel_locks_pages ? static_cast<long>(page / 1024) : 0;

  auto* a = new (mem.base) secret32();
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before + 1);
  EXPECT_EQ(vm_lck_kb(), lck_before + one_page);

  // Offset 64 is past the end of the first 32-byte key but in the same page, so the object count
  // rises and the page count doesn't.
  auto* b = new (mem.base + 64) secret32();
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before + 1);
  EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before + 2);
  EXPECT_EQ(vm_lck_kb(), lck_before + one_page);

  // Kernel locks don't nest: a single munlock would release the page for both keys. The page may
  // be unlocked only when its last key goes.
  a->~secret32();
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before + 1);
  EXPECT_EQ(vm_lck_kb(), lck_before + one_page) << "still held by the second key";

  b->~secret32();
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before);
  EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before);
  EXPECT_EQ(vm_lck_kb(), lck_before);
}

TEST(mlocker, key_across_a_page_boundary_holds_both_pages)
{
  pages mem(2);
  const size_t pages_before = quex::mlocker::locked_page_count();
  const long lck_before = vm_lck_kb();

  const long one_page = kernel_locks_pages ? static_cast<long>(page / 1024) : 0;
  // 16 of the 32 bytes lie before the boundary and 16 behind it, so both pages have to be
  // registered and released.
  auto* k = new (mem.base + page - 16) secret32();
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before + 2);
  EXPECT_EQ(vm_lck_kb(), lck_before + 2 * one_page);
  k->~secret32();
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before);
  EXPECT_EQ(vm_lck_kb(), lck_before);
}

TEST(mlocker, copies_register_their_own_range_and_assignment_copies_bytes_only)
{
  const size_t objects_before = quex::mlocker::locked_object_count();
  {
    secret32 a;
    EXPECT_TRUE(all_zero(a.data, sizeof(a.data))) << "default construction zeroes the key";
    a.data[0] = 7;
    secret32 b(a);
    EXPECT_EQ(b.data[0], 7);
    EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before + 2);
    secret32 c;
    // Both objects are registered by now, so assignment must leave the registry alone. The count
    // is 3 for the constructions of a, b and c.
    c = b;
    EXPECT_EQ(c.data[0], 7);
    EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before + 3);
  }
  EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before);
}

namespace
{
  // Records, when its own destructor runs (after mlocked's), whether its
  // bytes were already zero and whether its page had been released.
  struct probe
  {
    std::uint8_t data[32];
    ~probe()
    {
      zero_at_destruction = all_zero(data, sizeof(data));
      pages_at_destruction = quex::mlocker::locked_page_count();
    }
    // Static, because the test reads the results when the object is already gone.
    static bool zero_at_destruction;
    static size_t pages_at_destruction;
  };
  bool probe::zero_at_destruction = false;
  size_t probe::pages_at_destruction = 0;
}

TEST(mlocker, secret_is_wiped_by_the_time_its_page_is_released)
{
  pages mem(1);
  const size_t pages_before = quex::mlocker::locked_page_count();
  auto* p = new (mem.base) quex::mlocked<probe>();
  std::memset(p->data, 0xEE, sizeof(p->data));
  p->~mlocked();
  EXPECT_TRUE(probe::zero_at_destruction) << "mlocked must wipe the value itself, not leave it to a later destructor";
  // The page is released by the time the inner destructor runs, so wiping there would be too late:
  // the bytes would have been in an unlocked page.
  EXPECT_EQ(probe::pages_at_destruction, pages_before);
  EXPECT_TRUE(all_zero(mem.base, sizeof(probe)));
}

TEST(mlocker, unregistering_an_unknown_range_reports_each_page_and_still_counts)
{
  kavrel_test::log_capture logs("mlocker:ERROR");
  pages mem(2);
  const size_t pages_before = quex::mlocker::locked_page_count();
  const size_t objects_before = quex::mlocker::locked_object_count();
  // The range touches two pages that hold no secret, so two messages are expected. The page count
  // stays, but the object count drops by one all the same.
  quex::mlocker::unlock(mem.base + page - 16, 32);
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before);
  EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before - 1);
  EXPECT_EQ(logs.count("Attempt to unlock unlocked page at "), 2u);
  // An empty range counts as an object without touching a page: restore
  // the count for the other tests.
  quex::mlocker::lock(mem.base, 0);
  EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before);
}

namespace
{
  // Drops CAP_IPC_LOCK and the locked-memory allowance, so that mlock fails
  // as it does for an unprivileged process over its limit.
  bool forbid_mlock()
  {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // This version of the interface splits each capability set into two 32-bit words. The
    // capability number divided by 32 picks the word and the remainder the bit: CAP_IPC_LOCK is
    // 14, so bit 14 of word 0.
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
      return false;
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    data[CAP_IPC_LOCK / 32].permitted &= ~(1u << (CAP_IPC_LOCK % 32));
    if (syscall(SYS_capset, &header, data) != 0)
      return false;
    // The limit alone would not do, since a process with CAP_IPC_LOCK is exempt from it. Neither
    // change is undone here, so this may run only in a process that is about to end.
    rlimit limit{0, 0};
    return setrlimit(RLIMIT_MEMLOCK, &limit) == 0;
  }

  int failed_locks_report_once()
  {
    if (!forbid_mlock())
      return 10;
    kavrel_test::log_capture logs("mlocker:ERROR");
    pages mem(3);
    const size_t pages_before = quex::mlocker::locked_page_count();
    // One key per page makes three separate lock attempts. Keys in one page would share a single
    // attempt and could not show that later failures stay silent.
    secret32* keys[3];
    for (int i = 0; i < 3; ++i)
      keys[i] = new (mem.base + i * page) secret32();
    if (quex::mlocker::locked_page_count() != pages_before + 3)
      return 11;  // refused pages still count as registered
    for (secret32* k : keys)
      k->~secret32();
    if (quex::mlocker::locked_page_count() != pages_before)
      return 12;
    if (logs.count("Error locking page at ") != 1)
      return 13;
    if (logs.count(", subsequent mlock errors will be silenced") != 1)
      return 14;
    // munlock accepts mapped pages that were never locked, so releasing the refused ones must not
    // produce a message.
    if (logs.count("Error unlocking page at ") != 0)
      return 15;
    return 0;
  }
}

TEST(mlocker, only_the_first_refused_lock_is_reported)
{
  if (!kernel_locks_pages)
    GTEST_SKIP() << "mlock never fails under the sanitizers";
  // The silence flag never clears, so this runs in a child process.
  EXPECT_EXIT(std::exit(failed_locks_report_once()), ::testing::ExitedWithCode(0), "");
}

TEST(mlocker, threads_register_and_release_secrets_concurrently)
{
  const size_t pages_before = quex::mlocker::locked_page_count();
  const size_t objects_before = quex::mlocker::locked_object_count();
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  // Small heap objects often share pages, also between threads, so the workers compete for the
  // same page entries. In all 4 * 300 * 8 = 9600 secrets are registered and released.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&bad, t] {
      for (int i = 0; i < 300; ++i)
      {
        std::vector<std::unique_ptr<secret32>> keys;
        for (int j = 0; j < 8; ++j)
        {
          keys.emplace_back(new secret32());
          keys.back()->data[0] = static_cast<std::uint8_t>(t + j);
        }
        // A marker that changed would mean that the release of some other secret had wiped memory
        // still in use.
        for (int j = 0; j < 8; ++j)
          if (keys[j]->data[0] != static_cast<std::uint8_t>(t + j))
            bad = true;
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_FALSE(bad);
  // Read only after all threads are joined, when each secret has been destroyed and the counts can
  // no longer move.
  EXPECT_EQ(quex::mlocker::locked_page_count(), pages_before);
  EXPECT_EQ(quex::mlocker::locked_object_count(), objects_before);
}
