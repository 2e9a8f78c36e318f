/*
 * Builds one chain for the whole program, pays groups from the miner's outputs on it, and makes
 * wallets that scan it from a chosen height. A payment mines its own block and then ten more, and
 * the height it returns can serve as a wallet's starting height. The set of spent keys lives as
 * long as the chain, so later payments pass over outputs that earlier ones took.
 */
#include "wallet2_multisig_chain.h"

#include <stdexcept>
#include <vector>

#include "wallet2_test_access.h"

namespace kavrel_test
{
  using peek = tools::wallet2_test_access;

  namespace
  {
    chain_recipe multisig_recipe()
    {
      chain_recipe r;
      r.name = "multisig";
      r.accounts.resize(1);
      r.steps = {{0, multisig_chain::head_blocks, {}}};
      r.pristine = true;
      return r;
    }
  }

  multisig_chain::multisig_chain()
    : base(seeded_chain_for(multisig_recipe())), miner(base.account(0)), daemon(base.daemon)
  {
  }

  std::uint64_t multisig_chain::pay(const quillstone::account_public_address& address, std::size_t count)
  {
    // Looked up anew on each call, since earlier payments mined further blocks to the miner.
    const std::vector<chain_output> mined = daemon->find_outputs(miner.keys.get_keys(), miner.subaddresses);
    const chain_output* largest = nullptr;
    for (const chain_output& o : mined)
      if (m_spent.count(o.key) == 0 && (!largest || o.amount > largest->amount))
        largest = &o;
    if (!largest)
      throw std::runtime_error("the miner has nothing left to pay with");
    // Marked before the transfer is built, so an output whose payment throws is not tried again.
    m_spent.insert(largest->key);
    const std::vector<quillstone::tx_destination_entry> dsts(count, {paid, address, false});
    const std::uint64_t height = daemon->add_block(
      miner.address(),
      {daemon->build_transfer(miner.keys.get_keys(), miner.subaddresses, {*largest}, dsts, miner.address())});
    mine(10);
    return height;
  }

  void multisig_chain::mine(std::size_t blocks)
  {
    for (std::size_t i = 0; i < blocks; ++i)
      daemon->add_block_from_pool(miner.address());
  }

  multisig_chain& shared_multisig_chain()
  {
    // Built on the first call, so programs that never ask for the chain do not pay for it.
    static multisig_chain chain;
    return chain;
  }

  std::unique_ptr<tools::wallet2> multisig_chain_wallet(std::uint64_t from_height)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    if (!peek::init(*w, shared_multisig_chain().daemon->url(), boost::none, "", 0, true,
                    quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}))
      throw std::runtime_error("the wallet did not take the daemon");
    // Loopback chains reach their fork versions at height 1.
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    w->set_subaddress_lookahead(1, 1);
    w->set_refresh_from_block_height(from_height);
    return w;
  }

  void scan_old_blocks(tools::wallet2& w)
  {
    peek::identity(w).m_account.set_createtime(0);
  }
}
