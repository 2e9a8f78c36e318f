// What the tests of the engine's send members share: answers a loopback
// daemon gives in place of its own, wallets pointed at a daemon, and one
// chain with a few hundred RingCT outputs of which a wallet owns some,
// handed to the wallet as a scan would (built once per test process, on
// first use).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_daemon.h"
#include "loopback_daemon_fixtures.h"
#include "net/ssl_options.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"
#include "seeded_chain.h"
#include "served_chain.h"
#include "storages/portable_storage_template_helper.h"
#include "wallet/engine/wallet2.h"

namespace kavrel_test
{
  // The body of a JSON-RPC answer whose result is `record`.
  template <class t_record>
  std::string rpc_result(const t_record& record)
  {
    std::string json;
    quex::serialization::store_t_to_json(record, json);
    return "{\"jsonrpc\": \"2.0\", \"id\": \"0\", \"result\": " + json + "}";
  }

  // A handler of the daemon for the life of the object.
  class scoped_handler
  {
  public:
    scoped_handler(loopback_daemon& daemon, const std::string& target, loopback_daemon::handler h)
      : m_set([&daemon, target](loopback_daemon::handler x) { daemon.set_handler(target, std::move(x)); })
    {
      m_set(std::move(h));
    }
    scoped_handler(served_chain& daemon, const std::string& target, daemon_front::handler h)
      : m_set([&daemon, target](daemon_front::handler x) { daemon.set_handler(target, std::move(x)); })
    {
      m_set(std::move(h));
    }
    ~scoped_handler() { m_set({}); }
    scoped_handler(const scoped_handler&) = delete;
    scoped_handler& operator=(const scoped_handler&) = delete;

  private:
    std::function<void(daemon_front::handler)> m_set;
  };

  // The daemon answers "get_info" with this height, the rest as its own.
  std::string info_answer(std::uint64_t height, std::uint64_t block_weight_limit = 600000);

  // A wallet with new keys (mainnet unless told), initialised against the
  // daemon's URL (trusted) over plain HTTP.
  std::unique_ptr<tools::wallet2> wallet_for(const loopback_daemon& daemon,
                                             quillstone::network_type net = quillstone::MAINNET,
                                             tools::wallet2_services services = tools::wallet2_services());
  std::unique_ptr<tools::wallet2> wallet_for(const served_chain& daemon);

  using test_account = daemon_account;

  // Pays `amount` to each of `count` outputs of `to` from the miner's largest
  // coinbase output, in a transfer built by the daemon.
  quillstone::transaction pay(const loopback_daemon& daemon, const test_account& miner, const test_account& to,
                              std::size_t count, std::uint64_t amount);

  // The chain: `head_blocks` blocks mined to a miner (ten outputs each), one
  // block with a transfer paying the wallet's account `owned` RingCT
  // outputs, then `tail_blocks` more. Coinbase outputs unlock 60 blocks
  // after their own, so about two in three of the outputs are spendable.
  struct send_chain
  {
    static constexpr std::size_t head_blocks = 70;
    static constexpr std::size_t owned = 4;
    static constexpr std::size_t tail_blocks = 130;
    static constexpr std::uint64_t paid = 1000000000000;  // to each owned output

    seeded_chain& base;
    test_account& miner;
    test_account& owner;
    std::unique_ptr<loopback_daemon>& daemon;
    std::vector<chain_output> owned_outputs;  // the owner's, in chain order

    send_chain();
  };
  send_chain& shared_chain();

  // The recipe of such a chain: accounts miner (0), owner (1) and, when
  // asked for, a payee (2) watching its subaddress {0, 1}; `head` blocks
  // mined, a block paying the owner `owned` outputs of `paid` from the
  // miner's largest output, `tail` more blocks.
  chain_recipe paid_owner_recipe(std::string name, std::size_t head, std::size_t owned, std::uint64_t paid,
                                 std::size_t tail, bool payee);

  // A chain of paid_owner_recipe's making with a payee, by the names its
  // tests use.
  struct paid_owner_chain
  {
    seeded_chain& base;
    test_account& miner;
    test_account& owner;
    test_account& payee;
    quillstone::account_public_address payee_subaddress{};  // {0, 1}
    std::unique_ptr<loopback_daemon>& daemon;
    std::vector<chain_output> owned_outputs;  // the owner's, in chain order

    // Throws unless the owner holds `owned` outputs.
    paid_owner_chain(const chain_recipe& recipe, std::size_t owned);
  };

  // A chain whose first `owner_blocks` blocks pay their coinbase (ten RingCT
  // outputs each) to the owner, followed by `tail_blocks` mined to a miner.
  // Coinbase outputs unlock 60 blocks on, and the decoy picker favours
  // young outputs: a tail well past 60 blocks lets every ring of 16 find its
  // unlocked decoys.
  struct coinbase_chain
  {
    seeded_chain& base;
    test_account& miner;
    test_account& owner;
    test_account& payee;
    std::unique_ptr<loopback_daemon>& daemon;
    std::vector<chain_output> owned;  // the owner's, in chain order

    coinbase_chain(std::size_t owner_blocks, std::size_t tail_blocks);
  };

  // Makes `w` the owner's wallet: its keys, its outputs as transfers (key
  // images computed with the keys), the chain's block ids.
  void give_outputs(tools::wallet2& w, const loopback_daemon& daemon, const test_account& owner,
                    const std::vector<chain_output>& outputs);
  void give_outputs(tools::wallet2& w, const served_chain& daemon, const test_account& owner,
                    const std::vector<chain_output>& outputs);

  // A wallet of the shared chain's owner, holding its outputs.
  std::unique_ptr<tools::wallet2> owner_wallet(tools::wallet2_services services = tools::wallet2_services());
}
