/*
 * Builds one chain per back end for the transfer tests and hands out wallets whose spent marks
 * agree with it. A transfer_chain is laid down on the inherited loopback daemon from a recipe,
 * then served either straight from memory or through a node mirror; wallets, mining and feeding go
 * through that served object. Owner wallets get their outputs handed to them, and their spent
 * flags are then worked out from the key images in the served blocks. The chains sit in a map
 * under a mutex until teardown clears them.
 */
#include "wallet2_transfer_test_support.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <variant>

#include "device/device.h"
#include "node_mirror.h"
#include "quillstone_basic/tx_hashing.h"
#include "teardown.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace kavrel_test
{
  namespace
  {
    // The genesis block, the miner's head, the block paying the owner and
    // the tail: where a node's copy of the chain ends.
    constexpr std::uint64_t recipe_height = 1 + send_chain::head_blocks + 1 + transfer_chain::tail_blocks;

    std::unique_ptr<served_chain> served_on(back_end on, loopback_daemon& daemon)
    {
      if (on == back_end::memory)
        return std::make_unique<memory_served>(daemon);
      return std::make_unique<node_mirror>(daemon, recipe_height);
    }

    template <class t_chain>
    void feed_mined_on(tools::wallet2& w, const t_chain& daemon, const quillstone::transaction& tx,
                       std::uint64_t height)
    {
      const crypto::hash txid = quillstone::get_transaction_hash(tx);
      const quillstone::block b = daemon.block_at(height);
      peek::process_new_transaction(w, txid, tx, daemon.output_indices(txid), height, b.major_version, b.timestamp,
                                    false, false, false, {});
    }
  }

  namespace
  {
    chain_recipe transfer_recipe()
    {
      chain_recipe r = paid_owner_recipe("transfer", send_chain::head_blocks, transfer_chain::owned,
                                         transfer_chain::paid, transfer_chain::tail_blocks, true);
      r.pristine = true;
      return r;
    }
  }

  // The base class is constructed before m_served, so *daemon already holds the recipe's chain
  // when served_on() takes a reference to it. Destruction runs the other way round, so the daemon
  // outlives the object that refers to it.
  transfer_chain::transfer_chain(back_end on)
    : paid_owner_chain(transfer_recipe(), owned),
      m_served(served_on(on, *daemon))
  {
    // The cast gives null for the memory back end, so only a node mirror is told to keep its state
    // here; the loopback daemon is covered by the recipe's pristine flag.
    if (auto* node = dynamic_cast<node_mirror*>(m_served.get()))
      node->keep_pristine();
  }

  void transfer_chain::back_to_pristine()
  {
    if (auto* node = dynamic_cast<node_mirror*>(m_served.get()))
      node->back_to_pristine();
    else
      daemon->back_to_pristine();
  }

  std::unique_ptr<tools::wallet2> transfer_chain::owner_wallet()
  {
    // owner_as_mined() reads blocks alone. Spends still waiting in the pool would be missed and
    // their outputs offered as unspent, so the pool is mined into a block first.
    if (!m_served->pool_ids().empty())
      mine();
    return owner_as_mined();
  }

  std::unique_ptr<tools::wallet2> transfer_chain::fresh_owner_wallet()
  {
    // Unlike owner_wallet(), this leaves the pool unmined and lets the wallet learn of its
    // transactions through the pool scan.
    auto w = owner_as_mined();
    std::vector<tools::wallet2::pool_entry> txs;
    peek::update_pool_state(*w, txs, true, false);
    peek::process_pool_state(*w, txs);
    return w;
  }

  std::unique_ptr<tools::wallet2> transfer_chain::owner_as_mined()
  {
    auto w = narrow_wallet_for(*m_served);
    give_outputs(*w, *m_served, owner, owned_outputs);
    // The outputs earlier tests of this process spent: their key images sit
    // in the chain, which every wallet shares.
    auto& transfers = peek::cache(*w).m_transfers;
    std::unordered_set<crypto::key_image> spent;
    std::vector<quillstone::transaction> seen;
    // Genesis is at height 0 and the head blocks follow it, so head_blocks + 1 is the block that
    // pays the owner. No earlier block can spend an owned output.
    for (std::uint64_t h = send_chain::head_blocks + 1; h < m_served->height(); ++h)
      for (const quillstone::blobdata& blob : m_served->block_tx_blobs(h))
      {
        quillstone::transaction tx;
        crypto::hash id;
        if (quillstone::parse_and_validate_tx_from_blob(blob, tx, id))
          seen.push_back(tx);
      }
    // get_if returns null for the other input kinds, such as the one in a miner transaction, so
    // only inputs with a key image add to the set.
    for (const quillstone::transaction& tx : seen)
      for (const quillstone::txin_v& in : tx.vin)
        if (const auto* to_key = std::get_if<quillstone::txin_to_key>(&in))
          spent.insert(to_key->k_image);
    // The flag is assigned either way, not just raised, so an output whose spend was rolled back
    // by back_to_pristine() comes out unspent.
    for (auto& td : transfers)
      td.m_spent = spent.count(td.m_key_image) != 0;
    return w;
  }

  std::unique_ptr<tools::wallet2> transfer_chain::payee_wallet()
  {
    auto w = narrow_wallet_for(*m_served);
    give_outputs(*w, *m_served, payee, {});
    return w;
  }

  std::uint64_t transfer_chain::mine()
  {
    return m_served->mine_pool(miner.address());
  }

  void transfer_chain::feed(tools::wallet2& w, const quillstone::transaction& tx, std::uint64_t height)
  {
    feed_mined(w, *m_served, tx, height);
  }

  namespace
  {
    void narrow(tools::wallet2& w)
    {
      peek::settings(w).m_subaddress_lookahead_major = 2;
      peek::settings(w).m_subaddress_lookahead_minor = 3;
    }
  }

  std::unique_ptr<tools::wallet2> narrow_wallet_for(const loopback_daemon& daemon)
  {
    auto w = wallet_for(daemon);
    narrow(*w);
    return w;
  }

  std::unique_ptr<tools::wallet2> narrow_wallet_for(const served_chain& daemon)
  {
    auto w = wallet_for(daemon);
    narrow(*w);
    return w;
  }

  void feed_mined(tools::wallet2& w, const loopback_daemon& daemon, const quillstone::transaction& tx,
                  std::uint64_t height)
  {
    feed_mined_on(w, daemon, tx, height);
  }

  void feed_mined(tools::wallet2& w, const served_chain& daemon, const quillstone::transaction& tx,
                  std::uint64_t height)
  {
    feed_mined_on(w, daemon, tx, height);
  }

  namespace
  {
    std::mutex chains_lock;
    std::map<back_end, std::unique_ptr<transfer_chain>> chains;

    // The node stops, and the chains go, before the program's static
    // objects (the logger among them).
    [[maybe_unused]] ::testing::Environment* const transfer_chains_registered = kavrel_test::at_teardown([] {
      std::lock_guard<std::mutex> guard(chains_lock);
      chains.clear();
    });
  }

  transfer_chain& transfer_fixture(back_end on)
  {
    // The lock spans both the lookup and the construction, so two callers cannot build the same
    // chain twice. The returned reference is used after the lock is released and stays valid until
    // teardown clears the map.
    std::lock_guard<std::mutex> guard(chains_lock);
    // The node's copy is made from the recipe's blocks alone, whatever the
    // loopback daemon's cases mined since.
    std::unique_ptr<transfer_chain>& chain = chains[on];
    if (!chain)
      chain = std::make_unique<transfer_chain>(on);
    return *chain;
  }

  std::string refusal(const std::vector<std::string>& flags, const std::string& status)
  {
    // Flags and status are pasted in without escaping, so they must hold no quotes or backslashes.
    // With {"f"} and "Failed" the result is {"status": "Failed", "untrusted": false, "credits": 0,
    // "f": true}.
    std::string body = "{\"status\": \"" + status + "\", \"untrusted\": false, \"credits\": 0";
    for (const std::string& flag : flags)
      body += ", \"" + flag + "\": true";
    return body + "}";
  }
}
