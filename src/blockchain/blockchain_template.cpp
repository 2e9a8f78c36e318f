// Block templates for miners and the facts a miner needs. A template is
// built in phases over one template_build: the cache (a template on the top
// is reused while the address, the extra nonce, the pool and the top are
// unchanged), the header and the figures the reward stands on (on the top
// here, on a named parent in blockchain_template_parent.cpp), the
// timestamp, the pool's transactions that fit, and a coinbase whose reward
// matches the block's final weight (blockchain_template_coinbase.cpp).
#include "blockchain/blockchain.h"

#include <mutex>

#include "blockchain/blockchain_template_state.h"
#include "crypto/rx_slow_hash.h"
#include "log.h"
#include "quillstone_core/block_pow.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Builds a block for a miner to work on, or hands out the raw figures for building one elsewhere.
// create_block_template runs the phases in a fixed order, because the pool fill needs the median
// and coins from the set-up, and the coinbase needs the weight and fees from the fill. The phases
// share a template_build whose references point at the caller's out-values, so a failed call may
// leave those partly written. Both public paths take the pool lock before the chain lock, and the
// cache fields are read and written under the two.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::create_block_template(block& b, const account_public_address& miner_address, difficulty_type& di,
                                         std::uint64_t& height, std::uint64_t& expected_reward,
                                         const blobdata& ex_nonce, std::uint64_t& seed_height,
                                         crypto::hash& seed_hash)
  {
    return create_block_template(b, nullptr, miner_address, di, height, expected_reward, ex_nonce, seed_height,
                                 seed_hash);
  }

  // A null from_block asks for a template on the top, the one kind that is looked up in the cache
  // or stored there; a template on a named parent is built afresh on each call.
  bool Blockchain::create_block_template(block& b, const crypto::hash* from_block,
                                         const account_public_address& miner_address, difficulty_type& di,
                                         std::uint64_t& height, std::uint64_t& expected_reward,
                                         const blobdata& ex_nonce, std::uint64_t& seed_height,
                                         crypto::hash& seed_hash)
  {
    MTRACE("Blockchain::create_block_template");
    // Cleared before anything else because the set-up on the top writes it only from
    // randomx_block_version on; otherwise a caller's old value would come back as the seed.
    seed_hash = crypto::hash{};
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);

    template_build t(b, from_block, miner_address, ex_nonce, di, height, expected_reward, seed_height, seed_hash);
    if (!from_block && use_cached_template(t))
      return true;
    if (!(from_block ? set_up_template_on_parent(t) : set_up_template_on_top(t)))
      return false;
    stamp_template(t);
    // A zero difficulty is refused here, before the costlier pool fill and coinbase work.
    if (!t.difficulty)
    {
      MERROR("difficulty overhead.");
      return false;
    }
    if (!fill_template(t) || !fit_template_coinbase(t))
      return false;
    // The transactions and coinbase went in after the last invalidation, so a hash remembered from
    // before would describe a different block. This also precedes the copy into the cache.
    b.invalidate_hashes();
    if (!from_block)
      cache_block_template(b, miner_address, ex_nonce, di, height, expected_reward, seed_height, seed_hash,
                           t.pool_cookie);
    return true;
  }

  // Serves the stored template if it still fits. Matching the top pins the height, difficulty and
  // seed, and matching the pool cookie pins the transactions and the fees behind the expected
  // reward. The caller must hold both locks, or the cookie and the top could move between the
  // comparison and the copy.
  bool Blockchain::use_cached_template(template_build& t)
  {
    if (!m_cached_template_valid)
      return false;
    const bool address_matches = m_cached_template_address == t.address;
    const bool nonce_matches = m_cached_template_extra_nonce == t.nonce;
    const bool cookie_matches = m_cached_template_pool_cookie == m_tx_pool.cookie();
    const bool top_matches = m_cached_template.prev_id == get_tail_id();
    if (!(address_matches && nonce_matches && cookie_matches && top_matches))
    {
      MDEBUG("Not using cached template: address " << address_matches << ", nonce " << nonce_matches << ", cookie "
                                                   << cookie_matches << ", from_block " << 0);
      // A mismatch discards the entry, and there is just one. Requests alternating between
      // addresses A and B therefore rebuild every time: B's call drops A's template and stores its
      // own, then A's call drops B's.
      invalidate_block_template_cache();
      return false;
    }
    MDEBUG("Using cached template");
    const std::uint64_t now = m_clock();
    // The time moves forward only. A stored 1000 becomes 1010 when the clock says 1010, but stays
    // 1000 when it says 990, since the stored time may be a median raised above the clock. The
    // refreshed time is kept in the cache too.
    if (m_cached_template.timestamp < now)
    {
      m_cached_template.timestamp = now;
      m_cached_template.invalidate_hashes();
    }
    t.b = m_cached_template;
    t.difficulty = m_cached_template_difficulty;
    t.height = m_cached_template_height;
    t.expected_reward = m_cached_template_expected_reward;
    t.seed_height = m_cached_template_seed_height;
    t.seed_hash = m_cached_template_seed_hash;
    return true;
  }

  bool Blockchain::set_up_template_on_top(template_build& t)
  {
    // The database height is the number of blocks, hence the height of the next one: with blocks 0
    // to 99 stored, the template is at 100 and the coins below are read at 99.
    t.height = m_db->height();
    t.b.major_version = m_hard_fork->get_current_version();
    t.b.minor_version = m_hard_fork->get_ideal_version();
    t.b.prev_id = get_tail_id();
    // The stored limit is halved to get the median: a limit of 600000 gives 300000.
    t.median_weight = m_current_block_weight_limit.load(std::memory_order_acquire) / 2;
    t.difficulty = get_difficulty_for_next_block();
    t.coins = m_db->get_block_already_generated_coins(t.height - 1);
    // Below the seeded versions the seed height stays as the caller gave
    // it and the seed hash null.
    if (m_hard_fork->get_current_version() >= randomx_block_version)
    {
      t.seed_height = rx_seedheight(t.height);
      t.seed_hash = get_block_id_by_height(t.seed_height);
    }
    return true;
  }

  void Blockchain::stamp_template(template_build& t)
  {
    t.b.timestamp = m_clock();
    t.b.invalidate_hashes();
    std::uint64_t median_ts;
    // If the clock's time is refused, the median reported by the check takes its place. median_ts
    // starts uninitialised and is read only in that case.
    if (!check_block_timestamp(t.b, median_ts))
      t.b.timestamp = median_ts;
  }

  bool Blockchain::fill_template(template_build& t)
  {
    // The bounds are passed only for a named parent; on the top, a null pointer leaves the pool's
    // choice without them.
    if (!m_tx_pool.fill_block_template(t.b, t.median_weight, t.coins, t.txs_weight, t.fee, t.expected_reward,
                                      t.b.major_version, t.parent ? &t.bounds : nullptr))
      return false;
    // Read under the same pool lock as the fill, so the cookie names exactly the pool state these
    // transactions came from.
    t.pool_cookie = m_tx_pool.cookie();
    return true;
  }

  void Blockchain::cache_block_template(const block& b, const account_public_address& address, const blobdata& nonce,
                                        const difficulty_type& diff, std::uint64_t height,
                                        std::uint64_t expected_reward, std::uint64_t seed_height,
                                        const crypto::hash& seed_hash, std::uint64_t pool_cookie)
  {
    MDEBUG("Setting block template cache");
    m_cached_template = b;
    m_cached_template_address = address;
    m_cached_template_extra_nonce = nonce;
    m_cached_template_difficulty = diff;
    m_cached_template_height = height;
    m_cached_template_expected_reward = expected_reward;
    m_cached_template_seed_height = seed_height;
    m_cached_template_seed_hash = seed_hash;
    m_cached_template_pool_cookie = pool_cookie;
    // Raised last, after the copies, so an exception in one of them does not mark half-replaced
    // fields as usable.
    m_cached_template_valid = true;
  }

  bool Blockchain::get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                                  crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                                  std::uint64_t& already_generated_coins,
                                  std::vector<tx_block_template_backlog_entry>& tx_backlog)
  {
    // A block added between two reads would mix two heights' figures.
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    // This yields the top block's own height, so the increment turns it into the height to be
    // mined: a top at 99 gives 100. The coins are then read at height - 1, the top again.
    prev_id = m_db->top_block_hash(&height);
    ++height;
    major_version = m_hard_fork->get_ideal_version(height);
    seed_hash = crypto::hash{};
    if (m_hard_fork->get_current_version() >= randomx_block_version)
      seed_hash = get_block_id_by_height(rx_seedheight(height));
    difficulty = get_difficulty_for_next_block();
    median_weight = m_current_block_weight_median.load(std::memory_order_acquire);
    already_generated_coins = m_db->get_block_already_generated_coins(height - 1);
    m_tx_pool.get_block_template_backlog(tx_backlog, false);
    return true;
  }
}
