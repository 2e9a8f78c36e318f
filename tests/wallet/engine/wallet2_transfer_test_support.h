// What the tests of whole transfers and of committing share: one chain
// (built once per test process, on first use) on which an owner holds fifteen
// RingCT outputs deep enough to spend among a few hundred decoys, and a
// payee with a subaddress. Transfers committed in one test spend outputs for
// the rest of the process: owner_wallet() marks those spent, so each test
// spends outputs nobody spent before it. A case may put the loopback
// daemon's chain back as it was built (loopback_daemon::all_back_to_pristine),
// and the outputs its transfers spent with it.
//
// The chain is served by either back end (served_chain.h): the loopback
// daemon that built it, or a node core handed the same blocks, which
// verifies in full what the wallets send it and mines. Each back end keeps
// its own spends: the node's chain leaves the loopback daemon's at the
// recipe's last block.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "served_chain.h"
#include "wallet2_send_test_support.h"

namespace kavrel_test
{
  struct transfer_chain : paid_owner_chain
  {
    static constexpr std::size_t owned = 15;  // with change, the most one transfer pays
    static constexpr std::uint64_t paid = 500000000000;  // to each owned output
    static constexpr std::size_t mixin = 15;
    // Coinbase outputs stay locked for 60 blocks, yet the decoy picker
    // favours young outputs: on a short chain most of what it reaches is
    // locked, and now and then a ring of 16 cannot be filled from the 75
    // outputs asked for ("not enough outputs to use"). With 100 blocks on
    // top, a ring finds about 37 unlocked outputs among those (deviation 4),
    // where 30 blocks gave about 24 and one ring in two hundred failed.
    static constexpr std::size_t tail_blocks = 100;
    static constexpr std::uint32_t priority = 1;


    explicit transfer_chain(back_end on = back_end::memory);

    // The daemon the wallets talk to.
    served_chain& served() { return *m_served; }
    // The owner's wallet holding every owned output; those a committed
    // transfer of this process spent are marked spent.
    std::unique_ptr<tools::wallet2> owner_wallet();
    // The owner's wallet as a fresh scan of the daemon finds it now, with
    // nothing mined: every owned output, those the chain spends marked
    // spent, then the pool scanned (the spends there and their change).
    std::unique_ptr<tools::wallet2> fresh_owner_wallet();
    // The payee's wallet, holding nothing yet.
    std::unique_ptr<tools::wallet2> payee_wallet();
    // The served chain as it was built, with the outputs the transfers
    // since then spent: the loopback daemon's whole state, or the node's
    // blocks mined since and its pool gone.
    void back_to_pristine();
    // Mines the daemon's pool; returns the new block's height.
    std::uint64_t mine();
    // Hands the wallet the transaction as mined at `height`, as a refresh
    // would.
    void feed(tools::wallet2& w, const quillstone::transaction& tx, std::uint64_t height);

  private:
    // The owner's outputs, those the chain spends marked spent.
    std::unique_ptr<tools::wallet2> owner_as_mined();

    std::unique_ptr<served_chain> m_served;
  };
  // One chain per back end, made when first asked for.
  transfer_chain& transfer_fixture(back_end on = back_end::memory);

  // The fixture of the cases that run on both back ends: the parameter
  // picks the chain.
  class on_both_back_ends : public ::testing::TestWithParam<back_end>
  {
  protected:
    transfer_chain& fixture() { return transfer_fixture(GetParam()); }
  };

  // A wallet of wallet_for's making with a small subaddress window. The
  // first transaction a new wallet is handed derives the public keys of its
  // whole window, 50 accounts of 200 subaddresses by default: more work
  // than the transfer itself. These tests use no address past {0, 1}.
  std::unique_ptr<tools::wallet2> narrow_wallet_for(const loopback_daemon& daemon);
  std::unique_ptr<tools::wallet2> narrow_wallet_for(const served_chain& daemon);

  // Hands the wallet the transaction as the daemon mined it at `height`, as
  // a refresh would.
  void feed_mined(tools::wallet2& w, const loopback_daemon& daemon, const quillstone::transaction& tx,
                  std::uint64_t height);
  void feed_mined(tools::wallet2& w, const served_chain& daemon, const quillstone::transaction& tx,
                  std::uint64_t height);

  // The daemon's "/sendrawtransaction" refusal with these flags set.
  std::string refusal(const std::vector<std::string>& flags, const std::string& status = "Failed");
}
