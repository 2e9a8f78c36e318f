// The send chain of the engine's tests (wallet2_send_test_support.h) on
// either back end, for the handler cases that send and mine: the loopback
// daemon that built it, or a node core holding the same blocks that checks
// in full what the wallets send it. One node per program, made on first
// use; like the loopback daemon, it goes back after every case to the chain
// it was made with (wallet_rpc_case_isolation.cpp), so each case finds the
// owner's four outputs unspent on both.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "served_chain.h"
#include "wallet/engine/wallet2.h"

namespace rpc_server_test
{
  using kavrel_test::back_end;

  kavrel_test::served_chain& send_chain_on(back_end on);
  // Puts the node back as it was made, if one was.
  void node_back_to_pristine();

  // A wallet of the send chain's owner holding its outputs, talking to the
  // daemon of `on`.
  std::unique_ptr<tools::wallet2> owner_wallet_on(back_end on);

  // The fixture of the cases that run on both back ends: the parameter
  // picks the daemon.
  class on_both_back_ends : public ::testing::TestWithParam<back_end>
  {
  protected:
    kavrel_test::served_chain& served() { return send_chain_on(GetParam()); }
  };
}
