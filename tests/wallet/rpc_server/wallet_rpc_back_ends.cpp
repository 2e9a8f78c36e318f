/*
 * Picks the chain server a back end stands for and builds wallets of the chain's owner on it. Both
 * servers are made on first use from the one shared chain: the memory one is a function static,
 * while the node sits behind a mutex that creation, reset and teardown take in turn. A wallet gets
 * its outputs from the same server it talks to.
 */
#include "wallet_rpc_back_ends.h"

#include <mutex>

#include "node_mirror.h"
#include "teardown.h"
#include "wallet2_send_test_support.h"

namespace rpc_server_test
{
  namespace
  {
    std::mutex node_lock;
    std::unique_ptr<kavrel_test::node_mirror> node;

    // The node stops before the program's static objects (the logger
    // among them) go.
    [[maybe_unused]] ::testing::Environment* const node_registered = kavrel_test::at_teardown([] {
      std::lock_guard<std::mutex> guard(node_lock);
      node.reset();
    });
  }

  kavrel_test::served_chain& send_chain_on(back_end on)
  {
    kavrel_test::send_chain& chain = kavrel_test::shared_chain();
    if (on == back_end::memory)
    {
      static kavrel_test::memory_served memory(*chain.daemon);
      return memory;
    }
    std::lock_guard<std::mutex> guard(node_lock);
    if (!node)
    {
      // Every case starts on the loopback daemon's chain as it was built.
      node = std::make_unique<kavrel_test::node_mirror>(*chain.daemon);
      // Called before the node is handed out, so no case can have mined or spent on it yet.
      node->keep_pristine();
    }
    return *node;
  }

  void node_back_to_pristine()
  {
    std::lock_guard<std::mutex> guard(node_lock);
    if (node)
      node->back_to_pristine();
  }

  std::unique_ptr<tools::wallet2> owner_wallet_on(back_end on)
  {
    kavrel_test::send_chain& chain = kavrel_test::shared_chain();
    kavrel_test::served_chain& served = send_chain_on(on);
    auto w = kavrel_test::wallet_for(served);
    kavrel_test::give_outputs(*w, served, chain.owner, chain.owned_outputs);
    return w;
  }
}
