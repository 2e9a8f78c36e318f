/*
 * Sets up a chain on which a wallet builds two transfers and submits them to a loopback daemon,
 * then hands out fresh wallets over that chain. The constructor uses the same build and submit
 * helpers that are open to the tests, and throws if the daemon refuses either transfer. The chain
 * is shared state, while each wallet is made anew for its caller.
 */
#include "wallet2_build_test_support.h"

#include <stdexcept>

#include "loopback_daemon_fixtures.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace kavrel_test
{
  // Decoys need a few hundred unlocked outputs around the owned ones.
  build_chain::build_chain()
    : paid_owner_chain(
        paid_owner_recipe("build", send_chain::head_blocks, owned, paid, send_chain::tail_blocks, true), owned)
  {
    auto w = wallet_for(*daemon);
    give_outputs(*w, *daemon, owner, owned_outputs);
    // Two inputs of 1000000000000 less 500000000000 paid and the 1000000000 fee leave
    // 1499000000000 as change.
    mined = build(*w, {0, 1},
                  {quillstone::tx_destination_entry(to_main, payee.address(), false),
                   quillstone::tx_destination_entry(to_sub, payee_subaddress, true)});
    if (submit(*daemon, mined.tx) != "OK")
      throw std::runtime_error("the daemon refused the mined transfer");
    mined_height = daemon->add_block_from_pool(miner.address());
    // Input 2 is used because 0 and 1 are already spent by the mined transfer. No block is added
    // after this one, so it stays in the pool.
    pooled = build(*w, {2}, {quillstone::tx_destination_entry(to_sub_alone, payee_subaddress, true)});
    if (submit(*daemon, pooled.tx) != "OK")
      throw std::runtime_error("the daemon refused the pooled transfer");
  }

  build_chain& build_fixture()
  {
    // If the constructor throws, the static stays uninitialised and the next call builds the chain
    // again.
    static build_chain chain;
    return chain;
  }

  rct::RCTConfig current_rct_config()
  {
    // Padded Bulletproof grouping (3), Bulletproof+ (4).
    return {3, 4};
  }

  std::unique_ptr<tools::wallet2> owner_wallet_of(const build_chain& chain, tools::wallet2_services services)
  {
    auto w = wallet_for(*chain.daemon, quillstone::MAINNET, std::move(services));
    give_outputs(*w, *chain.daemon, chain.owner, chain.owned_outputs);
    // These indices must match the selections in the constructor: 0 and 1 mined, 2 pooled. That
    // leaves 3, 4 and 5 to spend.
    for (std::size_t spent : {0, 1, 2})
      peek::cache(*w).m_transfers[spent].m_spent = true;
    return w;
  }

  std::unique_ptr<tools::wallet2> payee_wallet_of(const build_chain& chain)
  {
    auto w = wallet_for(*chain.daemon);
    give_outputs(*w, *chain.daemon, chain.payee,
                 chain.daemon->find_outputs(chain.payee.keys.get_keys(), chain.payee.subaddresses));
    return w;
  }

  tools::wallet2::pending_tx build(tools::wallet2& w, const std::vector<std::size_t>& selected,
                                   const std::vector<quillstone::tx_destination_entry>& dsts,
                                   std::vector<std::vector<tools::wallet2::get_outs_entry>>& outs, std::uint64_t fee)
  {
    std::unordered_set<crypto::public_key> valid_keys;
    quillstone::transaction tx;
    tools::wallet2::pending_tx ptx;
    // The count passed is of decoys: 15, which with the real output make a ring of 16.
    peek::transfer_selected_rct(w, dsts, selected, build_chain::ring_size - 1, outs, valid_keys, fee, {}, tx, ptx,
                                current_rct_config(), true);
    return ptx;
  }

  tools::wallet2::pending_tx build(tools::wallet2& w, const std::vector<std::size_t>& selected,
                                   const std::vector<quillstone::tx_destination_entry>& dsts)
  {
    std::vector<std::vector<tools::wallet2::get_outs_entry>> outs;
    return build(w, selected, dsts, outs);
  }

  std::string submit(const loopback_daemon& daemon, const quillstone::transaction& tx)
  {
    auto client = client_for(daemon);
    quillstone::COMMAND_RPC_SEND_RAW_TX::request req{};
    req.tx_as_hex = to_hex(quillstone::tx_to_blob(tx));
    quillstone::COMMAND_RPC_SEND_RAW_TX::response res{};
    if (!quex::net_utils::invoke_http_json("/sendrawtransaction", req, res, *client, std::chrono::seconds(60)))
      return "no answer";
    // Callers compare with exactly "OK", so a refusal with status "Failed" and reason "x" comes
    // back as "Failed: x".
    return res.status == "OK" ? res.status : res.status + ": " + res.reason;
  }
}
