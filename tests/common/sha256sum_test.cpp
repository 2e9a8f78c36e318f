/*
 * Checks the SHA-256 helpers of common/sha256sum.h for memory buffers and for files. The expected
 * digests come from published test vectors, from Python's Cryptodome and from the openssl tool, so
 * the code is not compared with itself. Digests are compared as lower-case hex through hex_of, and
 * the last test covers paths that must fail without touching the output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sha256sum.h"
#include "test_support.h"

namespace
{
  using kavrel_test::hex_of;

  // The digest as the system's openssl tool computes it.
  std::string openssl_sha256_of_file(const std::string& path)
  {
    // With -r the digest comes first on the line, before the file name, so the first 64 characters
    // are the whole digest.
    const auto r = kavrel_test::run_command({"openssl", "dgst", "-sha256", "-r", path});
    EXPECT_EQ(r.exit_code, 0);
    return r.out.substr(0, 64);
  }

  TEST(sha256sum, buffers_match_the_standard_digests)
  {
    struct
    {
      std::string data;
      const char* expected;
    } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    // The 56-byte message is the interesting one: its padding no longer fits into the same 64-byte
    // block, so a second block is hashed.
    for (const auto& c : cases)
    {
      crypto::hash h;
      ASSERT_TRUE(tools::sha256sum(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), h));
      EXPECT_EQ(hex_of(h), c.expected) << c.data;
    }
  }

  TEST(sha256sum, buffers_agree_with_pycryptodome)
  {
    std::string data;
    // The shifted term changes every 128 bytes, so the data does not simply repeat with a period
    // of 256 and a block hashed twice or skipped would show.
    for (int i = 0; i < 100003; ++i)
      data += static_cast<char>((i * 131) ^ (i >> 7));
    // The lengths sit around the block edges. 55 bytes plus the marker byte and the 8-byte length
    // fill exactly 64, while 56 spill into another block.
    const std::vector<size_t> lengths = {1, 55, 56, 63, 64, 65, 4097, data.size()};
    std::string script = "import sys\nfrom Cryptodome.Hash import SHA256\nd = sys.stdin.buffer.read()\n";
    for (size_t len : lengths)
      script += "print(SHA256.new(d[:" + std::to_string(len) + "]).hexdigest())\n";
    const auto r = kavrel_test::run_python(script, data);
    ASSERT_EQ(r.exit_code, 0);
    // Each printed line is 64 hex digits and a newline, so digest i starts at i * 65.
    ASSERT_EQ(r.out.size(), lengths.size() * 65);
    for (size_t i = 0; i < lengths.size(); ++i)
    {
      crypto::hash h;
      ASSERT_TRUE(tools::sha256sum(reinterpret_cast<const uint8_t*>(data.data()), lengths[i], h));
      EXPECT_EQ(hex_of(h), r.out.substr(i * 65, 64)) << lengths[i];
    }
  }

  TEST(sha256sum, files_of_every_chunking_agree_with_openssl)
  {
    kavrel_test::temp_dir dir;
    // The sizes lie on both sides of 4096, plus an empty file and one of 12305 bytes that ends in
    // a partial chunk.
    for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(3 * 4096 + 17)})
    {
      const std::string path = dir.file("f" + std::to_string(size));
      {
        // The inner block closes the stream, so the bytes are in the file before it is hashed.
        const std::vector<std::uint8_t> bytes = kavrel_test::patterned_bytes(size);
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      }
      crypto::hash h;
      ASSERT_TRUE(tools::sha256sum_file(path, h)) << size;
      EXPECT_EQ(hex_of(h), openssl_sha256_of_file(path)) << size;
    }
  }

  TEST(sha256sum, unreadable_files_give_false_and_leave_the_output_alone)
  {
    kavrel_test::temp_dir dir;
    crypto::hash h;
    // A recognisable fill makes any write to the output visible. The same h goes through all the
    // failing calls, so the single comparison at the end covers them together.
    std::memset(&h, 0x5A, sizeof(h));
    const std::string untouched = hex_of(h);
    EXPECT_FALSE(tools::sha256sum_file(dir.file("missing"), h));
    EXPECT_FALSE(tools::sha256sum_file(dir.path(), h));
    EXPECT_FALSE(tools::sha256sum_file(dir.file("missing/below"), h));
    // A pipe no one writes would hold the open for good.
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(tools::sha256sum_file(pipe, h));
    // This device never reaches an end of file, so the call can return only if it refuses the path
    // without reading to the end.
    EXPECT_FALSE(tools::sha256sum_file("/dev/zero", h));
    if (::geteuid() != 0)  // root reads whatever the mode says
    {
      const std::string locked = dir.file("locked");
      // The temporary stream closes at the end of this statement, so the content is written before
      // the mode is taken away.
      std::ofstream(locked) << "secret";
      ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
      EXPECT_FALSE(tools::sha256sum_file(locked, h));
    }
    EXPECT_EQ(hex_of(h), untouched);
  }
}
