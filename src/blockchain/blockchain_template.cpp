// Block templates for miners and the facts a miner needs: the header on the
// top (or on a chosen parent), the pool's transactions that fit, and a
// coinbase whose reward matches the block's final weight. The coinbase's
// own weight moves the reward it may claim, so it is rebuilt at the block's
// weight until the two agree, padding the extra field with zero bytes when
// the coinbase came out lighter than the room left for it.
#include "blockchain/blockchain.h"

#include <mutex>

#include "blockchain/blockchain_state_write_guard.h"
#include "crypto/rx_slow_hash.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/miner_tx.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Coinbase outputs a template may use: the reward split by digits
    // before the single-output fork, one output from it on.
    constexpr std::size_t split_coinbase_outputs = 11;
    constexpr std::uint8_t single_coinbase_output_version = 4;
    // Rounds of rebuilding the coinbase at the block's weight.
    constexpr unsigned coinbase_weight_rounds = 10;
    // From this version the proof of work is seeded by an earlier block.
    constexpr std::uint8_t seeded_pow_version = 12;

    // The seed height of a block at `height` and the id of the main-chain
    // block there.
    crypto::hash main_seed(const Blockchain& chain, std::uint64_t height, std::uint64_t& seed_height)
    {
      std::uint64_t next_seed_height;
      rx_seedheights(height, &seed_height, &next_seed_height);
      return chain.get_block_id_by_height(seed_height);
    }

    // The pool's lock for the whole of a call, released on every way out.
    struct pool_lock_scope
    {
      explicit pool_lock_scope(chain_pool_link& pool) : m_pool(pool) { m_pool.lock(); }
      ~pool_lock_scope() { m_pool.unlock(); }
      pool_lock_scope(const pool_lock_scope&) = delete;
      pool_lock_scope& operator=(const pool_lock_scope&) = delete;
      chain_pool_link& m_pool;
    };
  }

  bool Blockchain::create_block_template(block& b, const account_public_address& miner_address, difficulty_type& di,
                                         std::uint64_t& height, std::uint64_t& expected_reward,
                                         const blobdata& ex_nonce, std::uint64_t& seed_height,
                                         crypto::hash& seed_hash)
  {
    return create_block_template(b, nullptr, miner_address, di, height, expected_reward, ex_nonce, seed_height,
                                 seed_hash);
  }

  bool Blockchain::create_block_template(block& b, const crypto::hash* from_block,
                                         const account_public_address& miner_address, difficulty_type& di,
                                         std::uint64_t& height, std::uint64_t& expected_reward,
                                         const blobdata& ex_nonce, std::uint64_t& seed_height,
                                         crypto::hash& seed_hash)
  {
    MTRACE("Blockchain::create_block_template");
    seed_hash = crypto::hash{};

    pool_lock_scope pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);

    if (!from_block && m_cached_template_valid)
    {
      const bool address_matches = m_cached_template_address == miner_address;
      const bool nonce_matches = m_cached_template_extra_nonce == ex_nonce;
      const bool cookie_matches = m_cached_template_pool_cookie == m_tx_pool.cookie();
      const bool top_matches = m_cached_template.prev_id == get_tail_id();
      if (address_matches && nonce_matches && cookie_matches && top_matches)
      {
        MDEBUG("Using cached template");
        const std::uint64_t now = m_clock();
        if (m_cached_template.timestamp < now)
        {
          m_cached_template.timestamp = now;
          m_cached_template.invalidate_hashes();
        }
        b = m_cached_template;
        di = m_cached_template_difficulty;
        height = m_cached_template_height;
        expected_reward = m_cached_template_expected_reward;
        seed_height = m_cached_template_seed_height;
        seed_hash = m_cached_template_seed_hash;
        return true;
      }
      MDEBUG("Not using cached template: address " << address_matches << ", nonce " << nonce_matches << ", cookie "
                                                   << cookie_matches << ", from_block " << 0);
      invalidate_block_template_cache();
    }

    std::size_t median_weight = 0;
    std::uint64_t already_generated_coins = 0;
    template_bounds bounds;
    if (from_block)
    {
      const crypto::hash& parent = *from_block;
      alt_block_data_t parent_data{};
      const bool in_alt = m_db->get_alt_block(parent, &parent_data, nullptr);
      const bool in_main = m_db->block_exists(parent);
      if (!in_alt && !in_main)
      {
        MERROR("Unknown from block");
        return false;
      }
      alt_chain_list alt_chain;
      std::vector<std::uint64_t> timestamps;
      block_verification_context bvc{};
      if (!build_alt_chain(parent, alt_chain, timestamps, bvc))
        return false;

      if (in_main)
      {
        block prev_block;
        if (!get_block_by_hash(parent, prev_block))
        {
          MERROR("From block not found");
          return false;
        }
        height = get_block_height(prev_block) + 1;
        if (m_hard_fork->get_current_version() >= seeded_pow_version)
          seed_hash = main_seed(*this, height, seed_height);
      }
      else
      {
        if (alt_chain.empty())
        {
          MERROR("From block not found");
          return false;
        }
        height = alt_chain.back()->height + 1;
        // The seed block is on the main chain below the split, or is the
        // parent of the branch's block just above the seed height.
        const crypto::hash main_seed_id = main_seed(*this, height, seed_height);
        if (alt_chain.empty() || alt_chain.front()->height > seed_height)
        {
          seed_hash = main_seed_id;
        }
        else
        {
          for (const auto& entry : alt_chain)
            if (entry->height == seed_height + 1)
            {
              seed_hash = entry->bl.prev_id;
              break;
            }
        }
      }
      b.major_version = m_hard_fork->get_ideal_version(height);
      b.minor_version = m_hard_fork->get_ideal_version();
      b.prev_id = parent;

      if (in_main)
      {
        // As on the top: the median of the blocks below the template, so
        // that what fits there fits here.
        median_weight = effective_median_at(height, b.major_version);
        already_generated_coins = m_db->get_block_already_generated_coins(height - 1);
        bounds = template_bounds_below({}, height - 1);
      }
      else
      {
        // The parent's own weight, less 5%, stands in for the branch's
        // median.
        const std::uint64_t w = parent_data.cumulative_weight;
        median_weight = w - w / 20;
        already_generated_coins = alt_chain.back()->already_generated_coins;
        bounds = template_bounds_below(alt_chain, alt_chain.front()->height - 1);
      }

      block_extended_info bei;
      bei.bl = b;
      bei.height = (alt_chain.empty() ? m_db->get_block_height(parent) : parent_data.height) + 1;
      di = get_next_difficulty_for_alternative_chain(alt_chain, bei);
    }
    else
    {
      height = m_db->height();
      b.major_version = m_hard_fork->get_current_version();
      b.minor_version = m_hard_fork->get_ideal_version();
      b.prev_id = get_tail_id();
      median_weight = m_current_block_weight_limit.load(std::memory_order_acquire) / 2;
      di = get_difficulty_for_next_block();
      already_generated_coins = m_db->get_block_already_generated_coins(height - 1);
      if (m_hard_fork->get_current_version() >= seeded_pow_version)
        seed_hash = main_seed(*this, height, seed_height);
    }
    b.timestamp = m_clock();
    b.invalidate_hashes();

    std::uint64_t median_ts;
    if (!check_block_timestamp(b, median_ts))
      b.timestamp = median_ts;

    if (!di)
    {
      MERROR("difficulty overhead.");
      return false;
    }

    std::size_t txs_weight = 0;
    std::uint64_t fee = 0;
    if (!m_tx_pool.fill_block_template(b, median_weight, already_generated_coins, txs_weight, fee, expected_reward,
                                      b.major_version, from_block ? &bounds : nullptr))
      return false;
    const std::uint64_t pool_cookie = m_tx_pool.cookie();

    const std::size_t max_outs =
        b.major_version >= single_coinbase_output_version ? 1 : split_coinbase_outputs;
    if (!construct_miner_tx(height, median_weight, already_generated_coins, txs_weight, fee, miner_address,
                            b.miner_tx, ex_nonce, max_outs, b.major_version))
    {
      MERROR("Failed to construct miner tx, first chance");
      return false;
    }
    std::size_t cumulative_weight = txs_weight + get_transaction_weight(b.miner_tx);
    for (unsigned try_count = 0;;)
    {
      if (!construct_miner_tx(height, median_weight, already_generated_coins, cumulative_weight, fee, miner_address,
                              b.miner_tx, ex_nonce, max_outs, b.major_version))
      {
        MERROR("Failed to construct miner tx, second chance");
        return false;
      }
      const std::size_t coinbase_weight = get_transaction_weight(b.miner_tx);
      const std::size_t room = cumulative_weight - txs_weight;
      if (coinbase_weight > room)
      {
        cumulative_weight = txs_weight + coinbase_weight;
      }
      else if (coinbase_weight == room)
      {
        break;
      }
      else
      {
        // Filler bytes bring the coinbase up to its room; when the extra's
        // length prefix grows a byte with them, one filler byte goes again.
        const std::size_t delta = room - coinbase_weight;
        b.miner_tx.extra.insert(b.miner_tx.extra.end(), delta, 0);
        b.miner_tx.invalidate_hashes();
        std::size_t padded_weight = get_transaction_weight(b.miner_tx);
        if (txs_weight + padded_weight == cumulative_weight)
          break;
        if (txs_weight + padded_weight != cumulative_weight + 1)
        {
          MERROR("unexpected case: cumulative_weight=" << cumulative_weight
                                                      << " + 1 is not equal txs_cumulative_weight=" << txs_weight
                                                      << " + get_transaction_weight(b.miner_tx)=" << padded_weight);
          return false;
        }
        b.miner_tx.extra.pop_back();
        b.miner_tx.invalidate_hashes();
        padded_weight = get_transaction_weight(b.miner_tx);
        if (txs_weight + padded_weight == cumulative_weight)
        {
          MDEBUG("Setting extra for block: " << b.miner_tx.extra.size() << ", try_count=" << try_count);
          break;
        }
        MDEBUG("Miner tx creation has no luck with delta_extra size = " << delta << " and " << delta - 1);
        cumulative_weight += delta - 1;
      }
      if (++try_count == coinbase_weight_rounds)
      {
        MERROR("Failed to create_block_template with " << coinbase_weight_rounds << " tries");
        return false;
      }
    }

    const std::size_t coinbase_weight = get_transaction_weight(b.miner_tx);
    if (txs_weight + coinbase_weight != cumulative_weight)
    {
      MERROR("unexpected case: cumulative_weight=" << cumulative_weight << " is not equal txs_cumulative_weight="
                                                   << txs_weight << " + get_transaction_weight(b.miner_tx)="
                                                   << coinbase_weight);
      return false;
    }
    b.invalidate_hashes();
    if (!from_block)
      cache_block_template(b, miner_address, ex_nonce, di, height, expected_reward, seed_height, seed_hash,
                           pool_cookie);
    return true;
  }

  template_bounds Blockchain::template_bounds_below(const alt_chain_list& branch, std::uint64_t fork_height) const
  {
    template_bounds bounds;
    for (const auto& entry : branch)
    {
      for (const crypto::hash& txid : entry->bl.tx_hashes)
      {
        transaction tx;
        pool_tx_details details;
        blobdata blob;
        if (m_tx_pool.get_transaction_info(txid, details, true, false))
          tx = std::move(details.tx);
        else if (!m_db->get_pruned_tx_blob(txid, blob) || !parse_and_validate_tx_base_from_blob(blob, tx))
          continue;  // known nowhere: what it spends cannot be told
        for (const txin_v& in : tx.vin)
          if (const txin_to_key* key = std::get_if<txin_to_key>(&in))
            bounds.spent_below.insert(key->k_image);
      }
    }
    bounds.inputs_hold = [this, fork_height](const transaction& tx) { return inputs_settled_below(tx, fork_height); };
    return bounds;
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
    prev_id = m_db->top_block_hash(&height);
    ++height;
    major_version = m_hard_fork->get_ideal_version(height);
    seed_hash = crypto::hash{};
    if (m_hard_fork->get_current_version() >= seeded_pow_version)
    {
      std::uint64_t seed_height;
      seed_hash = main_seed(*this, height, seed_height);
    }
    difficulty = get_difficulty_for_next_block();
    median_weight = m_current_block_weight_median.load(std::memory_order_acquire);
    already_generated_coins = m_db->get_block_already_generated_coins(height - 1);
    m_tx_pool.get_block_template_backlog(tx_backlog, false);
    return true;
  }
}
