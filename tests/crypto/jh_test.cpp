/*
 * Checks jh_digest at four digest sizes against stored answers, and checks that other sizes are
 * refused. The answers are grouped by size in bits, and each group goes to the shared
 * expect_known_answers() helper together with a function that hashes one message. Messages are
 * built by patterned_bytes() from a length, so just lengths and digests are stored here.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <map>
#include <string>
#include <vector>

#include "crypto/jh.h"
#include "test_support.h"

using kavrel_test::patterned_bytes;
using kavrel_test::to_hex;

// JH-512 digests from an independent JavaScript implementation
// (@dashevo/x11-hash-js); the 224, 256 and 384-bit digests from the
// published empty-message values and a plain nibble-by-nibble model of the
// JH round function.
TEST(jh, digests_match_independent_values_for_every_size)
{
  const std::map<int, std::vector<kavrel_test::known_answer>> answers = {
    {224,
     {
       {patterned_bytes(0), "2c99df889b019309051c60fecc2bd285a774940e43175b76b2626630"},
       {patterned_bytes(200), "c1777c8117e2a239dcfeabc2368cc2adf8c0880f6fe3ac7d905d900d"},
     }},
    {256,
     {
       {patterned_bytes(0), "46e64619c18bb0a92a5e87185a47eef83ca747b8fcc8e1412921357e326df434"},
       {patterned_bytes(1), "76ffbabc3b7390fcf129fba681c6d855d9bfd4f1c73ac1018fc0e07d5e344439"},
       {patterned_bytes(64), "0f33649f9e1ba5def7c4d07ce20edaf11b46a744e5c0cddbf8a0e75bdd298a90"},
       {patterned_bytes(200), "f7b2428f4579cc3eca83d0b357dd9d277e5b334103722540ee28c3742a33e61e"},
     }},
    {384,
     {
       {patterned_bytes(0), "2fe5f71b1b3290d3c017fb3c1a4d02a5cbeb03a0476481e25082434a881994b0ff99e078d2c16b105ad069b569315328"},
       {patterned_bytes(64), "b73d95c2bcbb92b72b3b1d0c15d8fadf8cf6012ce9c46ca307ad14d21c9c5ce16009177ec074674dcb289699cbaf9f8b"},
     }},
    {512,
     {
       {patterned_bytes(0), "90ecf2f76f9d2c8017d979ad5ab96b87d58fc8fc4b83060f3f900774faa2c8fabe69c5f4ff1ec2b61d6b316941cedee117fb04b1f4c5bc1b919ae841c50eec4f"},
       {patterned_bytes(1), "bdc708f8682514ba9d243e0e107db7766e7cab269aa7c3bfdd143d77b35649149e557d45c89f0e6fe48bfb962762e44fe8375624b4d889fde685f2a286c0a336"},
       {patterned_bytes(64), "4b332b13be5b62bae3b83aa185c3796a45bae055ccd6c8e8726d448ea29937121158f12cded03e26bbb29cfe248e2caa36cb21fe5179a5cc0bc5702188cfcba1"},
       {patterned_bytes(200), "61887fa65300f566f90c3a3e5efb74fbdea8b2aaba7640606b1cd242ea009c0ff12524b9864e75ef68bae4239028ac5128a6feab2c801da4f02d9c742cabb602"},
       {patterned_bytes(1000), "19e3403b1e92112e3bc8d5f76ef1eeb01a037cadde6cc2e924fa1bd9055703aceae3d02d022062ded18d469b8bcc888cc98c7f819d24c42c1b95eb45765d6221"},
     }},
  };
  for (const auto& [bits, by_size] : answers)
  {
    SCOPED_TRACE(bits);
    // bits is a structured binding, which a C++17 lambda cannot capture by name; the init-capture
    // copies it into n instead.
    kavrel_test::expect_known_answers(by_size, [n = bits](const std::vector<uint8_t>& msg) {
      // Digest size and message length are both passed in bits: n = 224 needs 28 output bytes, and
      // a 200-byte message is announced as 1600.
      std::vector<uint8_t> out(size_t(n / 8));
      EXPECT_EQ(jh_digest(n, msg.data(), 8 * msg.size(), out.data()), JH_SUCCESS);
      return out;
    });
  }
}

TEST(jh, refuses_other_sizes_without_writing)
{
  for (int bits : {0, 255, 1024, -256})
  {
    // 128 bytes hold even a 1024-bit digest, so a call that wrongly wrote one would stay inside
    // the array and show up as a changed 0x5A byte.
    uint8_t out[128];
    memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(jh_digest(bits, nullptr, 0, out), JH_BAD_HASHLEN) << bits;
    for (uint8_t b : out)
      ASSERT_EQ(b, 0x5A);
  }
}
