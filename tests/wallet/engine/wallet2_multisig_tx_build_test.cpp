// Which co-signers a new multisig transaction prepares attempts for: those
// whose info the wallet holds, on its first output, in the order of the
// signer list, each attempt leaving out just enough of them.
#include <gtest/gtest.h>

#include <algorithm>

#include "wallet/errors/wallet_errors.h"
#include "wallet2_multisig_test_support.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using key_set = std::unordered_set<crypto::public_key>;

  TEST(wallet2_multisig_tx_build, attempts_leave_out_each_set_of_extra_co_signers)
  {
    struct shape
    {
      // Positions, among the co-signers in the wallet's signer list, of
      // those whose info is on the first output, and on a later one only.
      std::vector<std::size_t> on_first, on_second;
      // The expected ignore sets, as such positions.
      std::vector<std::vector<std::size_t>> ignore;
      bool import_needed;
    };
    kavrel_test::wallets two = kavrel_test::ready_group(2, 2), three = kavrel_test::ready_group(2, 3),
                         four = kavrel_test::ready_group(2, 4), four_of_3 = kavrel_test::ready_group(3, 4);
    const struct
    {
      const char* name;
      kavrel_test::wallets& group;
      shape s;
    } cases[] = {
      {"2-of-2, the other's info", two, {{0}, {}, {}, false}},
      {"2-of-3, both others", three, {{0, 1}, {}, {{0}, {1}}, false}},
      {"2-of-4, all three others", four, {{0, 1, 2}, {}, {{0, 1}, {0, 2}, {1, 2}}, false}},
      {"3-of-4, one other missing", four_of_3, {{0, 1}, {}, {}, false}},
      {"2-of-3, no info", three, {{}, {}, {}, true}},
      {"2-of-3, info only on the second output", three, {{}, {0, 1}, {}, true}},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      tools::wallet2* w = c.group[0].get();
      std::vector<crypto::public_key> signers = peek::identity(*w).m_multisig_signers;
      signers.erase(std::find(signers.begin(), signers.end(), w->get_multisig_signer_public_key()));
      auto& transfers = peek::cache(*w).m_transfers;
      transfers.assign(2, tools::wallet2::transfer_details{});
      for (std::size_t pos : c.s.on_first)
        transfers[0].m_multisig_info.push_back({signers[pos], {}, {}});
      for (std::size_t pos : c.s.on_second)
        transfers[1].m_multisig_info.push_back({signers[pos], {}, {}});
      if (c.s.import_needed)
      {
        EXPECT_THROW(peek::multisig_ignore_sets(*w), tools::error::multisig_import_needed);
        continue;
      }
      std::vector<key_set> expected;
      for (const auto& positions : c.s.ignore)
      {
        key_set set;
        for (std::size_t pos : positions)
          set.insert(signers[pos]);
        expected.push_back(set);
      }
      EXPECT_EQ(peek::multisig_ignore_sets(*w), expected);
    }
  }
}
