// Which co-signers a new multisig transaction prepares attempts for: those
// whose info the wallet holds, on its first output, in the order of the
// signer list, each attempt leaving out just enough of them; and the single
// use of the nonces those attempts are signed with.
#include <gtest/gtest.h>

#include <algorithm>

#include "ringct/rct_ops.h"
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
      signers.erase(std::find(signers.begin(), signers.end(), peek::get_multisig_signer_public_key(*w)));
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

namespace
{
  TEST(wallet2_multisig_tx_build, a_taken_nonce_is_wiped_from_the_import_s_rescan_copy_too)
  {
    // Offline, an import leaves its pending data (nonce copies included)
    // for the scan that adds outputs again; a nonce taken for signing must
    // not come back through it.
    kavrel_test::wallets group = kavrel_test::ready_group(2, 3);
    kavrel_test::give_group_output(group, 1);
    std::vector<std::string> blobs;
    for (auto& w : group)
      blobs.push_back(w->export_multisig());
    tools::wallet2& w = *group[0];
    ASSERT_EQ(w.import_multisig({blobs[1], blobs[2]}), 1u);
    const std::vector<rct::key> nonces = peek::cache(w).m_transfers[0].m_multisig_k;
    ASSERT_EQ(nonces.size(), 4u);  // 2 * C(2, 1)
    ASSERT_EQ(peek::sync(w).m_multisig_rescan_k.at(0), nonces);

    const std::unordered_set<rct::key, tools::wallet2_records::rct_key_hash> used_L{rct::scalarmultBase(nonces[2])};
    rct::key k;
    peek::get_multisig_k(w, 0, used_L, k);
    EXPECT_EQ(k, nonces[2]);
    std::vector<rct::key> expected = nonces;
    expected[2] = rct::zero;
    EXPECT_EQ(peek::cache(w).m_transfers[0].m_multisig_k, expected);
    EXPECT_EQ(peek::sync(w).m_multisig_rescan_k[0], expected);
    EXPECT_THROW(peek::get_multisig_k(w, 0, used_L, k), tools::error::multisig_export_needed);

    // Saving a set that spends the output drops the rest, in both places.
    tools::wallet2::pending_tx ptx;
    ptx.construction_data.selected_transfers = {0};
    w.save_multisig_tx(std::vector<tools::wallet2::pending_tx>{ptx});
    EXPECT_TRUE(peek::cache(w).m_transfers[0].m_multisig_k.empty());
    EXPECT_TRUE(peek::sync(w).m_multisig_rescan_k[0].empty());
  }
}
