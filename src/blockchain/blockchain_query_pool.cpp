// The chain manager's thin layer over the database for the pool and the
// node core: pool records, walks over what the database holds, a few
// single-value queries and the fork tracker's state. None takes the chain
// lock; the pool calls them under its own lock and the chain's, which it
// takes through lock()/unlock() in that order. Database failures reach the
// caller as the database's exceptions.
#include "blockchain/blockchain.h"

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/hardfork.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  LockedTXN Blockchain::pool_batch() { return LockedTXN(*m_db); }

  void Blockchain::add_txpool_tx(const crypto::hash& txid, const blobdata& blob, const txpool_tx_meta_t& meta)
  {
    m_db->add_txpool_tx(txid, blobdata_ref(blob), meta);
  }

  void Blockchain::update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta)
  {
    m_db->update_txpool_tx(txid, meta);
  }

  void Blockchain::remove_txpool_tx(const crypto::hash& txid) { m_db->remove_txpool_tx(txid); }

  std::uint64_t Blockchain::get_txpool_tx_count(bool include_sensitive) const
  {
    return m_db->get_txpool_tx_count(include_sensitive ? relay_category::all : relay_category::broadcasted);
  }

  bool Blockchain::get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const
  {
    return m_db->get_txpool_tx_meta(txid, meta);
  }

  bool Blockchain::get_txpool_tx_blob(const crypto::hash& txid, blobdata& blob, relay_category category) const
  {
    return m_db->get_txpool_tx_blob(txid, blob, category);
  }

  blobdata Blockchain::get_txpool_tx_blob(const crypto::hash& txid, relay_category category) const
  {
    return m_db->get_txpool_tx_blob(txid, category);
  }

  bool Blockchain::for_all_txpool_txes(
      std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f, bool include_blob,
      relay_category category) const
  {
    return m_db->for_all_txpool_txes(std::move(f), include_blob, category);
  }

  bool Blockchain::txpool_has_tx(const crypto::hash& txid, relay_category category) const
  {
    return m_db->txpool_has_tx(txid, category);
  }

  bool Blockchain::txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category) const
  {
    return m_db->txpool_tx_matches_category(tx_hash, category);
  }

  bool Blockchain::for_all_key_images(std::function<bool(const crypto::key_image&)> f) const
  {
    return m_db->for_all_key_images(std::move(f));
  }

  bool Blockchain::for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                    std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const
  {
    return m_db->for_blocks_range(h1, h2, std::move(f));
  }

  bool Blockchain::for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                                        bool pruned) const
  {
    return m_db->for_all_transactions(std::move(f), pruned);
  }

  bool Blockchain::for_all_outputs(
      std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height, std::size_t tx_idx)> f)
      const
  {
    return m_db->for_all_outputs(std::move(f));
  }

  bool Blockchain::for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const
  {
    return m_db->for_all_outputs(amount, f);
  }

  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> Blockchain::get_output_histogram(
      const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
      std::uint64_t min_count) const
  {
    return m_db->get_output_histogram(amounts, unlocked, recent_cutoff, min_count);
  }

  std::uint64_t Blockchain::get_total_transactions() const
  {
    MTRACE("Blockchain::get_total_transactions");
    return m_db->get_tx_count();
  }

  difficulty_type Blockchain::block_difficulty(std::uint64_t height) const
  {
    MTRACE("Blockchain::block_difficulty");
    try
    {
      return m_db->get_block_difficulty(height);
    }
    catch (const BLOCK_DNE&)
    {
      MERROR("Attempted to get block difficulty for height above blockchain height");
    }
    return 0;
  }

  difficulty_type Blockchain::get_block_cumulative_difficulty(std::uint64_t height) const
  {
    return m_db->get_block_cumulative_difficulty(height);
  }

  std::uint32_t Blockchain::get_blockchain_pruning_seed() const { return m_db->get_blockchain_pruning_seed(); }

  HardFork::State Blockchain::get_hard_fork_state() const { return m_hard_fork->get_state(); }

  bool Blockchain::get_hard_fork_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                             std::uint32_t& threshold, std::uint64_t& earliest_height,
                                             std::uint8_t& voting) const
  {
    return m_hard_fork->get_voting_info(version, window, votes, threshold, earliest_height, voting);
  }
}
