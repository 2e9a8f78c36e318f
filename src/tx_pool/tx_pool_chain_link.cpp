// The pool as the chain manager sees it. The chain gives back the
// transactions of a popped or refused block with relay method `block`;
// only this face takes that method (the pool's public add_tx refuses it),
// so nothing but the chain can skip the checks a block's transactions skip.
// The chain's take and its reads also reach the copies kept aside for
// stored alternative blocks: a block that lists one finds it, and so does
// a template on that block, which reads what its branch spends; a copy a
// refused block took stays a copy when the block gives it back. The chain
// sees every record, whatever fork version judged it (a branch's block
// counts what is kept for it), and judges at its own gate what a block
// takes.
#include "tx_pool/tx_pool.h"

#include <mutex>

#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  void tx_memory_pool::chain_side::lock() const { m_pool.lock(); }

  void tx_memory_pool::chain_side::unlock() const { m_pool.unlock(); }

  bool tx_memory_pool::chain_side::add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay,
                                          bool relayed, std::uint8_t version, std::uint8_t checked_version)
  {
    return m_pool.add_tx_returned_by_chain(tx, tvc, tx_relay, relayed, version, checked_version);
  }

  bool tx_memory_pool::chain_side::add_tx(const crypto::hash& id, pool_tx_details& td, tx_verification_context& tvc,
                                          relay_method tx_relay, std::uint8_t version, std::uint8_t checked_version)
  {
    if (m_pool.took_branch_copy(id))
      return true;
    if (!m_pool.admit(td.tx, id, td.tx_blob, std::size_t(td.weight), tvc, tx_relay, td.relayed, version,
                      checked_version))
      return false;
    // What the refused block's gate found of its rules comes back with it.
    if (td.rules_held_at != 0)
    {
      std::lock_guard<quex::critical_section> lock(m_pool.m_transactions_lock);
      m_pool.m_parsed_tx_cache.note_rules_verdict(id, td.rules_held_at, true);
    }
    return true;
  }

  bool tx_memory_pool::took_branch_copy(const crypto::hash& id) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    if (m_branch_copies.find(id) == nullptr)
      return false;
    try
    {
      chain_lock_scope chain(served_chain());
      txpool_tx_meta_t meta;
      return !table().get_meta(id, meta);
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to read the pool record of " << quex::hex_for_log(id) << ": " << e.what());
      return false;
    }
  }

  bool tx_memory_pool::chain_side::take_tx(const crypto::hash& id, pool_tx_details& td)
  {
    return m_pool.take_for_chain(id, td);
  }

  bool tx_memory_pool::chain_side::have_tx(const crypto::hash& id, relay_category tx_category) const
  {
    std::lock_guard<quex::critical_section> lock(m_pool.m_transactions_lock);
    chain_lock_scope chain(m_pool.served_chain());
    return m_pool.table().has(id, tx_category);
  }

  bool tx_memory_pool::chain_side::non_input_rules_hold(const transaction& tx, tx_verification_context& tvc,
                                                        std::uint8_t version)
  {
    std::lock_guard<quex::critical_section> lock(m_pool.m_transactions_lock);
    return m_pool.cached_ver_non_input_consensus(tx, tvc, version);
  }

  void tx_memory_pool::chain_side::validate(std::uint8_t version) { m_pool.validate(version); }

  void tx_memory_pool::chain_side::on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id)
  {
    m_pool.on_blockchain_inc(new_block_height, top_block_id);
  }

  void tx_memory_pool::chain_side::on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id)
  {
    m_pool.on_blockchain_dec(new_block_height, top_block_id);
  }

  bool tx_memory_pool::chain_side::fill_block_template(block& bl, std::size_t median_weight,
                                                       std::uint64_t already_generated_coins,
                                                       std::size_t& total_weight, std::uint64_t& fee,
                                                       std::uint64_t& expected_reward, std::uint8_t version,
                                                       const template_bounds* bounds)
  {
    return m_pool.fill_block_template(bl, median_weight, already_generated_coins, total_weight, fee, expected_reward,
                                      version, bounds);
  }

  void tx_memory_pool::chain_side::get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                                              bool include_sensitive) const
  {
    m_pool.get_block_template_backlog(backlog, include_sensitive);
  }

  void tx_memory_pool::chain_side::get_transactions(std::vector<transaction>& txs, bool include_sensitive) const
  {
    m_pool.get_transactions(txs, include_sensitive);
  }

  bool tx_memory_pool::chain_side::get_transaction_info(const crypto::hash& txid, pool_tx_details& td,
                                                        bool include_sensitive_data, bool include_blob) const
  {
    if (m_pool.get_transaction_info(txid, td, include_sensitive_data, include_blob))
      return true;
    std::lock_guard<quex::critical_section> lock(m_pool.m_transactions_lock);
    if (!m_pool.read_branch_copy(txid, td, include_sensitive_data))
      return false;
    if (!include_blob)
      td.tx_blob.clear();
    return true;
  }

  std::uint64_t tx_memory_pool::chain_side::cookie() const { return m_pool.cookie(); }

  bool tx_memory_pool::chain_side::rebuild_from_table()
  {
    std::lock_guard<quex::critical_section> lock(m_pool.m_transactions_lock);
    MINFO("Reloading the pool from its table after an aborted batch");
    const bool loaded = m_pool.load_from_table(false);
    ++m_pool.m_cookie;
    return loaded;
  }

  void tx_memory_pool::chain_side::forget_branch_copies()
  {
    // The stored copies left with the blocks, in the database's drop.
    std::lock_guard<quex::critical_section> lock(m_pool.m_transactions_lock);
    const std::size_t gone = m_pool.m_branch_copies.keep_only([](const crypto::hash&) { return false; });
    if (gone != 0)
      MDEBUG(gone << " transaction(s) kept aside left with the stored alternative blocks");
  }

  bool tx_memory_pool::chain_side::withdraw_branch_records(const std::vector<crypto::hash>& ids)
  {
    return m_pool.withdraw_branch_records(ids);
  }

  void tx_memory_pool::chain_side::serve(pool_chain_view& chain) { m_pool.m_chain = &chain; }
}
