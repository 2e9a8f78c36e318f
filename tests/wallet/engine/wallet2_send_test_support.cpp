/*
 * Prepares wallets and chains for the send tests without a wallet ever having to scan a chain.
 * Recipes describe who mines and who is paid, a seeded chain is made from them, and the chain
 * structures pick out its accounts, daemon and the owner's outputs. A wallet is first connected to
 * a daemon under throwaway keys; give_outputs then swaps in the owner's keys and writes the block
 * ids and transfer records straight into its cache. That order matters, because connecting
 * generates an account. Setup that goes wrong mostly throws, so a test does not run on a
 * half-built state.
 */
#include "wallet2_send_test_support.h"

#include <algorithm>
#include <stdexcept>

#include "device/device.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace kavrel_test
{
  namespace
  {
    // Either chain: the loopback daemon's or a served one.
    template <class t_chain>
    quillstone::transaction transaction_of(const t_chain& daemon, const chain_output& out)
    {
      // The coinbase transaction is compared first because the block carries it itself; the loop
      // below looks through the block's other transactions.
      quillstone::block b = daemon.block_at(out.height);
      if (quillstone::get_transaction_hash(b.miner_tx) == out.txid)
        return b.miner_tx;
      for (const quillstone::blobdata& blob : daemon.block_tx_blobs(out.height))
      {
        quillstone::transaction tx;
        crypto::hash id;
        // A blob that does not parse is passed over like one with another id; if none matches, the
        // throw below ends the search.
        if (quillstone::parse_and_validate_tx_from_blob(blob, tx, id) && id == out.txid)
          return tx;
      }
      throw std::runtime_error("an owned output's transaction is not in its block");
    }
  }

  // Builds a get_info answer for a daemon at the given height. Fields not set here keep the zero
  // or empty values of the braces, and both limit fields carry the same number.
  std::string info_answer(std::uint64_t height, std::uint64_t block_weight_limit)
  {
    quillstone::COMMAND_RPC_GET_INFO::response res{};
    res.height = height;
    res.target_height = 0;
    res.block_weight_limit = block_weight_limit;
    res.block_size_limit = block_weight_limit;
    // Time moves 120 seconds a block from a fixed start, so it depends on the height alone: height
    // 100 gives 1600012000.
    res.adjusted_time = 1600000000 + height * 120;
    res.status = "OK";
    return rpc_result(res);
  }

  namespace
  {
    std::unique_ptr<tools::wallet2> wallet_at(const std::string& url, quillstone::network_type net,
                                              tools::wallet2_services services)
    {
      auto w = std::make_unique<tools::wallet2>(net, 1, true, std::move(services));
      // These random keys only make the wallet usable on its own; give_outputs replaces them when
      // the wallet is to act as a chain's owner.
      peek::identity(*w).m_account.generate();
      if (!peek::init(*w, url, boost::none, "", 0, true,
                      quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}))
        throw std::runtime_error("the wallet did not take the daemon");
      // Loopback chains reach their fork versions at height 1, long before
      // the network's schedule: a refresh would refuse them otherwise.
      peek::daemon(*w).m_allow_mismatched_daemon_version = true;
      return w;
    }
  }

  std::unique_ptr<tools::wallet2> wallet_for(const loopback_daemon& daemon, quillstone::network_type net,
                                             tools::wallet2_services services)
  {
    return wallet_at(daemon.url(), net, std::move(services));
  }

  std::unique_ptr<tools::wallet2> wallet_for(const served_chain& daemon)
  {
    return wallet_at(daemon.url(), quillstone::MAINNET, tools::wallet2_services());
  }

  // Spends the miner's single largest output on `count` equal payments, with change back to the
  // miner. That one output must cover count * amount and the fee, since no second input is added.
  // The transaction is returned, not submitted here.
  quillstone::transaction pay(const loopback_daemon& daemon, const test_account& miner, const test_account& to,
                              std::size_t count, std::uint64_t amount)
  {
    const std::vector<chain_output> mined = daemon.find_outputs(miner.keys.get_keys(), miner.subaddresses);
    const auto largest = std::max_element(mined.begin(), mined.end(),
                                          [](const chain_output& a, const chain_output& b) { return a.amount < b.amount; });
    // max_element returns the end for an empty list, which must be caught before it is
    // dereferenced below.
    if (largest == mined.end())
      throw std::runtime_error("the miner has nothing to pay with");
    const std::vector<quillstone::tx_destination_entry> destinations(
      count, quillstone::tx_destination_entry(amount, to.address(), false));
    return daemon.build_transfer(miner.keys.get_keys(), miner.subaddresses, {*largest}, destinations,
                                 miner.address());
  }

  // Account 0 mines and pays, account 1 is the owner. The payee, account 2 with subaddress {0, 1},
  // exists only when asked for, and paid_owner_chain needs it because it reads account 2.
  chain_recipe paid_owner_recipe(std::string name, std::size_t head, std::size_t owned, std::uint64_t paid,
                                 std::size_t tail, bool payee)
  {
    chain_recipe r;
    r.name = std::move(name);
    r.accounts.resize(2);
    if (payee)
      r.accounts.push_back({std::nullopt, {{0, 1}}});
    // Account 0 mines `head` blocks, then one block in which its largest output pays account 1
    // `owned` times `paid`, then `tail` blocks on top. With head 10 and tail 5 that adds 10 + 1 +
    // 5 = 16 blocks.
    r.steps = {{0, head, {}}, {0, 1, {{0, chain_recipe::pick::largest, 0, 0, {{1, {0, 0}, paid, owned}}}}}, {0, tail, {}}};
    return r;
  }

  send_chain::send_chain()
    : base(seeded_chain_for([] {
        // The recipe is built inside the initializer so that the pristine flag is set before
        // seeded_chain_for reads it.
        chain_recipe r = paid_owner_recipe("send", head_blocks, owned, paid, tail_blocks, false);
        r.pristine = true;
        return r;
      }())),
      miner(base.account(0)),
      owner(base.account(1)),
      daemon(base.daemon),
      owned_outputs(base.outputs_of(1))
  {
    if (owned_outputs.size() != owned)
      throw std::runtime_error("the owner does not hold its outputs");
  }

  // Built on the first call and kept until the process ends. All callers get the same object, so
  // what one test does to its daemon is there for the next.
  send_chain& shared_chain()
  {
    static send_chain chain;
    return chain;
  }

  // The count passed here must equal the `owned` the recipe was made with, or the constructor
  // throws.
  paid_owner_chain::paid_owner_chain(const chain_recipe& recipe, std::size_t owned)
    : base(seeded_chain_for(recipe)),
      miner(base.account(0)),
      owner(base.account(1)),
      payee(base.account(2)),
      payee_subaddress(payee.subaddress({0, 1})),
      daemon(base.daemon),
      owned_outputs(base.outputs_of(1))
  {
    if (owned_outputs.size() != owned)
      throw std::runtime_error("the owner does not hold its outputs");
  }

  namespace
  {
    // The owner's blocks come first and account 0's tail buries them, which lets the coinbase
    // outputs unlock. The sweep test's 30 and 170 make 201 blocks with the genesis block.
    chain_recipe coinbase_recipe(std::size_t owner_blocks, std::size_t tail_blocks)
    {
      chain_recipe r;
      r.name = "coinbase";
      r.accounts.resize(3);
      r.steps = {{1, owner_blocks, {}}, {0, tail_blocks, {}}};
      return r;
    }
  }

  // The number of outputs is not checked, as one coinbase may hold several: the sweep test finds
  // 300 in 30 owner blocks.
  coinbase_chain::coinbase_chain(std::size_t owner_blocks, std::size_t tail_blocks)
    : base(seeded_chain_for(coinbase_recipe(owner_blocks, tail_blocks))),
      miner(base.account(0)),
      owner(base.account(1)),
      payee(base.account(2)),
      daemon(base.daemon),
      owned(base.outputs_of(1))
  {
  }

  namespace
  {
    // Keys, subaddresses and block ids are replaced, but transfers are appended. Giving the same
    // outputs twice would therefore hold them twice, with both index maps pointing at the later
    // records.
    template <class t_chain>
    void give_outputs_of(tools::wallet2& w, const t_chain& daemon, const test_account& owner,
                         const std::vector<chain_output>& outputs)
    {
      const quillstone::account_keys& keys = owner.keys.get_keys();
      peek::identity(w).m_account.create_from_keys(keys.m_account_address, keys.m_spend_secret_key,
                                                   keys.m_view_secret_key);
      auto& cache = peek::cache(w);
      cache.m_subaddresses = {owner.subaddresses.begin(), owner.subaddresses.end()};
      // Refilled from height 0 upwards so that an entry's position is its block height.
      cache.m_blockchain.clear();
      for (std::uint64_t h = 0; h < daemon.height(); ++h)
        cache.m_blockchain.push_back(daemon.block_id(h));

      hw::device& dev = hw::get_device("default");
      for (const chain_output& out : outputs)
      {
        tools::wallet2::transfer_details td;
        td.m_block_height = out.height;
        td.m_tx = transaction_of(daemon, out);
        td.m_txid = out.txid;
        td.m_internal_output_index = out.index_in_tx;
        td.m_global_output_index = out.global_index;
        td.m_mask = out.mask;
        td.m_amount = out.amount;
        // Outputs of version-2 transactions, coinbase ones included, are spent
        // as RingCT outputs.
        td.m_rct = out.index_amount == 0;
        td.m_subaddr_index = out.subaddress;
        quillstone::keypair ephemeral;
        // Derives the output's one-time key pair and from it the key image; only the image is
        // kept. A failure throws before this output reaches the cache.
        if (!quillstone::generate_key_image_helper(keys, owner.subaddresses, out.key, out.tx_pub_key,
                                                   out.additional_tx_keys, out.index_in_tx, ephemeral, td.m_key_image,
                                                   dev))
          throw std::runtime_error("no key image for an owned output");
        td.m_key_image_known = true;
        // Taken before the push_back, the size is the index the new record will get: 0 for the
        // first output in an empty wallet, 1 for the second. The image must also be read before
        // the record is moved away.
        cache.m_key_images[td.m_key_image] = cache.m_transfers.size();
        cache.m_pub_keys[out.key] = cache.m_transfers.size();
        cache.m_transfers.push_back(std::move(td));
      }
    }
  }

  void give_outputs(tools::wallet2& w, const loopback_daemon& daemon, const test_account& owner,
                    const std::vector<chain_output>& outputs)
  {
    give_outputs_of(w, daemon, owner, outputs);
  }

  void give_outputs(tools::wallet2& w, const served_chain& daemon, const test_account& owner,
                    const std::vector<chain_output>& outputs)
  {
    give_outputs_of(w, daemon, owner, outputs);
  }

  // Every call returns a new wallet with its own cache over the one shared chain, so marks such as
  // spent or frozen do not pass between wallets.
  std::unique_ptr<tools::wallet2> owner_wallet(tools::wallet2_services services)
  {
    send_chain& chain = shared_chain();
    auto w = wallet_for(*chain.daemon, quillstone::MAINNET, std::move(services));
    give_outputs(*w, *chain.daemon, chain.owner, chain.owned_outputs);
    return w;
  }
}
