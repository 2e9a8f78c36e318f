// The sanity check of built transactions against the payments asked of
// them, over the shared chain's transfers: what each address must receive,
// the fee shares of destinations that pay the fee, the change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_build_test_support.h"

using kavrel_test::build_chain;
using kavrel_test::build_fixture;
using quillstone::tx_destination_entry;

// Every case runs the check on ready-made transactions of the shared chain, so a case varies the
// request or the pending record, never the transaction itself.
TEST(wallet2_sanity, built_transactions_must_pay_every_address_what_was_asked)
{
  build_chain& chain = build_fixture();
  auto w = kavrel_test::owner_wallet_of(chain);
  const quillstone::account_public_address& main = chain.payee.address();
  const quillstone::account_public_address& sub = chain.payee_subaddress;
  const std::uint64_t fee = build_chain::fee;
  // Halving drops the remainder of an odd fee, and the added unit covers it: a fee of 101 gives 50
  // + 1 = 51. The cases below take this as the most a destination may fall short.
  const std::uint64_t share = fee / 2 + 1;  // two destinations pay it
  const std::string main_text = quillstone::get_account_address_as_str(quillstone::MAINNET, false, main);

  // Just the record's change address is altered in this copy; the transaction inside still pays
  // the wallet.
  tools::wallet2::pending_tx foreign_change = chain.mined;
  foreign_change.change_dts.addr = main;
  // The record now claims one unit more change than the transaction pays, so the total received at
  // the change address falls short.
  tools::wallet2::pending_tx larger_change = chain.mined;
  larger_change.change_dts.amount += 1;

  struct case_t
  {
    const char* name;
    std::vector<tools::wallet2::pending_tx> ptxs;
    std::vector<tx_destination_entry> dsts;
    // Positions in dsts of the destinations that bear the fee: {0, 1} names both, {0} the first
    // alone.
    tools::wallet2::unique_index_container subtract_fee_from;
    // The start of the expected message, not always the whole of it.
    std::string what;  // "" when it passes
  };
  const std::vector<tx_destination_entry> asked = {tx_destination_entry(build_chain::to_main, main, false),
                                                   tx_destination_entry(build_chain::to_sub, sub, true)};
  // Amounts are compared per address over all the transactions of a case: the subaddress asked
  // twice must receive to_sub + to_sub_alone from the two together. In the short case to_main is
  // 0.3 coins, so asking one unit more makes the expected total 0.300000000001.
  const case_t cases[] = {
    {"as asked", {chain.mined}, asked, {}, ""},
    {"both transfers, the subaddress asked twice",
     {chain.mined, chain.pooled},
     {asked[0], asked[1], tx_destination_entry(build_chain::to_sub_alone, sub, true)},
     {},
     ""},
    {"one atomic unit short to one destination",
     {chain.mined},
     {tx_destination_entry(build_chain::to_main + 1, main, false), asked[1]},
     {},
     "Total received by " + main_text + ": 0.300000000000, expected 0.300000000001"},
    {"change sent elsewhere", {foreign_change}, asked, {}, "Change address is not ours"},
    {"change short", {larger_change}, asked, {}, "Total received by "},
    {"destinations paying the fee: each may be short by its share",
     {chain.mined},
     {tx_destination_entry(build_chain::to_main + share, main, false),
      tx_destination_entry(build_chain::to_sub + share, sub, true)},
     {0, 1},
     ""},
    {"and not by one unit more",
     {chain.mined},
     {tx_destination_entry(build_chain::to_main + share + 1, main, false), asked[1]},
     {0, 1},
     "Total received by " + main_text},
    {"no transactions", {}, {}, {}, "No transactions"},
    {"fee shares over two transactions", {chain.mined, chain.pooled}, asked, {0},
     "feature subtractfeefrom not supported for split transactions"},
  };
  for (const case_t& c : cases)
  {
    // The result is the message of the error thrown, or empty when the check passes; in that case
    // the inner expectation also requires it to return true.
    const std::string what = kavrel_test::what_of<tools::error::wallet_internal_error>(
      [&] { EXPECT_TRUE(tools::wallet2_test_access::sanity_check(*w, c.ptxs, c.dsts, c.subtract_fee_from)); });
    // Compares only as many characters as the case gives. For a case that should pass this
    // compares two empty strings and holds whatever was thrown, so the next line is what catches
    // an unexpected error.
    EXPECT_EQ(c.what, what.substr(0, c.what.size())) << c.name << ": " << what;
    EXPECT_EQ(c.what.empty(), what.empty()) << c.name;
  }
}
