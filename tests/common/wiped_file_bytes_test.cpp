/*
 * Checks reading a whole file into a wiped_bytes buffer piece by piece, with a callback after each
 * piece. Good reads are compared with the file by pieces and as a whole; refused ones must give
 * the right result code and leave the buffer empty. The callback is also the tests' way into a
 * running read: from inside it they cut or grow the file, or throw.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/wiped_file_bytes.h"
#include "test_support.h"

namespace
{
  // Seeded with the size, so a failing size gives the same bytes on every run. The bytes are
  // arbitrary, zeros and line ends included.
  std::string noise_of_size(std::size_t size)
  {
    std::mt19937 gen(static_cast<unsigned>(size));
    std::string s(size, '\0');
    for (char& c : s)
      c = static_cast<char>(gen());
    return s;
  }

  // Rewrites the file in place, so a reader that already has it open sees the new length and
  // contents.
  void put_file(const std::string& path, const std::string& data)
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  TEST(wiped_file_bytes, reads_whole_files_piece_by_piece_in_order)
  {
    kavrel_test::temp_dir dir;
    const std::size_t piece = 100;
    // The sizes sit on both sides of a piece's end; 307 bytes, for example, come as three pieces
    // of 100 and one of 7.
    for (const std::size_t size : {std::size_t(0), std::size_t(1), piece - 1, piece, piece + 1, 3 * piece + 7})
    {
      SCOPED_TRACE(size);
      const std::string contents = noise_of_size(size);
      put_file(dir.file("f"), contents);
      tools::wiped_bytes bytes;
      std::vector<std::pair<std::size_t, std::size_t>> pieces;
      std::string seen;
      const auto landed = [&](tools::wiped_bytes& b, std::size_t from, std::size_t to) {
        // The buffer has its full size from the first call on, but only the bytes before `to` have
        // been read by then.
        EXPECT_EQ(b.size(), size);
        pieces.emplace_back(from, to);
        seen.append(b.data() + from, to - from);
      };
      // The limit passed is the exact size of the file, so a file that just fits must be read.
      ASSERT_EQ(tools::read_whole_file(dir.file("f"), size, bytes, landed, piece), tools::whole_file_read::read);
      ASSERT_EQ(bytes.size(), size);
      EXPECT_EQ(std::string(bytes.data(), bytes.size()), contents);
      EXPECT_EQ(seen, contents);
      // Each piece starts where the one before ended, none over the size.
      std::size_t at = 0;
      for (const auto& p : pieces)
      {
        EXPECT_EQ(p.first, at);
        // No piece may be empty, so an empty file makes no callback at all.
        EXPECT_GT(p.second, p.first);
        EXPECT_LE(p.second - p.first, piece);
        at = p.second;
      }
      EXPECT_EQ(at, size);
    }
  }

  TEST(wiped_file_bytes, refuses_what_it_cannot_read_whole_and_leaves_nothing)
  {
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("f");
    const std::string contents = noise_of_size(1000);
    // A file of a terabyte (sparse) one byte over the limit: refused as too
    // large, not as a failed allocation of its size.
    {
      const int fd = ::open(dir.file("huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
      ::close(fd);
    }
    // Opening a FIFO for reading normally waits for a writer, so a plain blocking open would hang
    // the test here.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    struct row
    {
      const char* what;
      std::string path;
      std::size_t max;
      // Done to the file after the first piece has landed.
      std::function<void()> meanwhile;
      tools::whole_file_read result;
    };
    // The last two rows change the file after 100 of its 1000 bytes: once cut to 500, once
    // rewritten with 1001. Both stay below the limit, so the answer must be "changed" and not "too
    // large".
    const std::vector<row> rows = {
      {"missing", dir.file("missing"), 10000, {}, tools::whole_file_read::cannot_open},
      {"a directory", dir.path(), 10000, {}, tools::whole_file_read::cannot_open},
      {"a FIFO (would block)", dir.file("fifo"), 10000, {}, tools::whole_file_read::cannot_open},
      {"one byte over the limit", path, 999, {}, tools::whole_file_read::too_large},
      {"a terabyte over the limit", dir.file("huge"), (std::size_t(1) << 40) - 1, {},
       tools::whole_file_read::too_large},
      {"cut short while read", path, 10000, [&] { ASSERT_EQ(::truncate(path.c_str(), 500), 0); },
       tools::whole_file_read::changed},
      {"grown while read", path, 10000, [&] { put_file(path, contents + "x"); }, tools::whole_file_read::changed},
    };
    for (const row& r : rows)
    {
      SCOPED_TRACE(r.what);
      // Each row starts from the full file, because the rows that change it leave it altered.
      put_file(path, contents);
      // Seven bytes are in the buffer beforehand, to show that a refused read drops old contents
      // too.
      tools::wiped_bytes bytes(7);
      bool first = true;
      const auto landed = [&](tools::wiped_bytes&, std::size_t, std::size_t) {
        // The change is made once, and rows without one hold an empty function, which would throw
        // if called.
        if (first && r.meanwhile)
          r.meanwhile();
        first = false;
      };
      EXPECT_EQ(tools::read_whole_file(r.path, r.max, bytes, landed, 100), r.result);
      EXPECT_TRUE(bytes.empty());
      EXPECT_EQ(bytes.data(), nullptr);
    }
    // The limit itself reads.
    put_file(path, contents);
    tools::wiped_bytes bytes;
    EXPECT_EQ(tools::read_whole_file(path, 1000, bytes), tools::whole_file_read::read);
    EXPECT_EQ(bytes.size(), 1000u);
  }

  TEST(wiped_file_bytes, an_exception_from_the_caller_ends_the_read_and_passes_on)
  {
    kavrel_test::temp_dir dir;
    put_file(dir.file("f"), noise_of_size(1000));
    tools::wiped_bytes bytes;
    int calls = 0;
    // Ten pieces would be due; a single call shows that the read stops at the first exception.
    EXPECT_THROW(tools::read_whole_file(dir.file("f"), 1000, bytes,
                                        [&](tools::wiped_bytes&, std::size_t, std::size_t) {
                                          ++calls;
                                          throw std::runtime_error("refused");
                                        },
                                        100),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(bytes.empty());

    // Moved, the bytes have one owner.
    tools::wiped_bytes a(16);
    // The same address in b shows that the move hands the memory over without leaving a second
    // copy of the bytes behind.
    const char* at = a.data();
    tools::wiped_bytes b(std::move(a));
    EXPECT_EQ(b.data(), at);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
  }
}
