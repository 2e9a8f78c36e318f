// The handler cases share the chains their program builds once (the send,
// proof and multisig chains) and each expects them as they were built: after
// every case, each shared daemon goes back to the state it kept then (the
// blocks a case mined, the outputs it spent, its pool, faults and handlers
// are gone), and so does the node that serves the send chain on the other
// back end.
#include <gtest/gtest.h>

#include "loopback_daemon.h"
#include "wallet_rpc_back_ends.h"

namespace
{
  class chains_back_to_pristine : public testing::EmptyTestEventListener
  {
    void OnTestEnd(const testing::TestInfo&) override
    {
      kavrel_test::loopback_daemon::all_back_to_pristine();
      rpc_server_test::node_back_to_pristine();
    }
  };

  const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new chains_back_to_pristine);
    return true;
  }();
}
