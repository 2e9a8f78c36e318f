#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto_ops.h"
#include "kex_fixtures.h"

// The largest group the signer limit allows, 8 of 16: 9 main rounds with
// up to C(15, 7) = 6435 keys in one message, and an aggregation over
// C(16, 9) = 11440 keys whose coefficients each hash the whole key list.
// The key being weighted comes first in that hash, so no two of the 11440
// hashes share any work: every signer hashes 4.2 GB, about 12 s in an
// optimised build and 21 s with the sanitizers, on top of the 22818
// scalar multiplications by its secret key that make its round keys. All
// 16 signers take about five minutes in an optimised build and over ten
// with the sanitizers, so the group runs in the optimised build only; the
// sanitizer builds skip it and keep the smaller groups of multisig_test.

using namespace kex_test;

TEST(multisig_large_group, eight_of_sixteen_signers_agree)
{
#ifndef NDEBUG
  GTEST_SKIP() << "8-of-16 runs in the optimised build only (minutes of hashing and curve arithmetic)";
#endif
  group g(16);
  g.run(8);
  const auto& first = g.accounts[0];
  std::map<std::string, crypto::secret_key> distinct;
  for (const auto& a : g.accounts)
  {
    EXPECT_TRUE(a.multisig_is_ready());
    EXPECT_EQ(a.get_kex_rounds_complete(), 10u);
    EXPECT_EQ(a.get_signers(), first.get_signers());
    EXPECT_EQ(a.get_multisig_pubkey(), first.get_multisig_pubkey());
    EXPECT_EQ(a.get_common_pubkey(), first.get_common_pubkey());
    EXPECT_TRUE(a.get_common_privkey() == first.get_common_privkey());
    EXPECT_EQ(a.get_multisig_privkeys().size(), 6435u);  // C(15, 8): one per group of 9 it belongs to
    for (const auto& k : a.get_multisig_privkeys())
      distinct.emplace(hex(k.data), k);
  }
  EXPECT_EQ(g.most_keys_in_a_message, 6435u);

  // The group spend key is the sum of the distinct weighted keys, any 8
  // signers hold them all and 7 do not.
  EXPECT_EQ(distinct.size(), 11440u);  // C(16, 9)
  crypto::secret_key sum;
  for (const auto& entry : distinct)
    sc_add(reinterpret_cast<unsigned char*>(sum.data), reinterpret_cast<const unsigned char*>(sum.data),
           reinterpret_cast<const unsigned char*>(entry.second.data));
  EXPECT_EQ(pub_of(sum), first.get_multisig_pubkey());
  EXPECT_EQ(pub_of(first.get_common_privkey()), first.get_common_pubkey());
  const auto held_by = [&](std::size_t from, std::size_t count) {
    std::map<std::string, int> held;
    for (std::size_t i = from; i < from + count; ++i)
      for (const auto& k : g.accounts[i].get_multisig_privkeys())
        held[hex(k.data)] = 1;
    return held.size();
  };
  EXPECT_EQ(held_by(0, 8), 11440u);
  EXPECT_EQ(held_by(8, 8), 11440u);
  EXPECT_LT(held_by(3, 7), 11440u);
}
