// An alternative chain as its next block is judged against it: the stored
// alternative blocks from a parent back to the main chain, checked to attach
// there (to any main-chain block, the top included), with the timestamp
// window of the next block; and the difficulty that block must meet, from
// at most 735 blocks ending with its parent.
//
// Judging the blocks of one branch one after another would parse the whole
// branch again for every block. The chain assembled or extended last is
// remembered with its tip and the store's block count; the next block on
// that tip reuses its parsed entries, so a branch of L blocks costs L parses
// in all. The memory is dropped whenever the chain removes stored blocks.
#include "blockchain/blockchain.h"

#include <mutex>

#include "blockchain_db/hardfork.h"
#include "consensus/timestamp_rules.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/difficulty.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // The difficulty rule's 720 blocks plus its lag of 15.
    constexpr std::size_t alt_difficulty_window = 735;

    std::size_t alt_difficulty_target(std::uint8_t version) { return version < 2 ? 60 : 120; }
  }

  void Blockchain::remember_alt_chain(const crypto::hash& tip, const alt_chain_list& chain) const
  {
    m_last_alt_chain.tip = tip;
    m_last_alt_chain.alt_count = m_db->get_alt_block_count();
    m_last_alt_chain.chain = chain;
  }

  void Blockchain::forget_alt_chain() const
  {
    m_last_alt_chain.tip = crypto::hash{};
    m_last_alt_chain.alt_count = 0;
    m_last_alt_chain.chain.clear();
  }

  bool Blockchain::build_alt_chain(const crypto::hash& prev_id, alt_chain_list& alt_chain,
                                   std::vector<std::uint64_t>& timestamps, block_verification_context&) const
  {
    timestamps.clear();
    const bool remembered = !m_last_alt_chain.chain.empty() && m_last_alt_chain.tip == prev_id &&
                            m_last_alt_chain.alt_count == m_db->get_alt_block_count();
    if (remembered)
    {
      alt_chain = m_last_alt_chain.chain;
    }
    else
    {
      // Newest first while walking; the list is turned round at the end.
      alt_chain_list walked;
      alt_block_data_t data{};
      blobdata blob;
      bool found = m_db->get_alt_block(prev_id, &data, &blob);
      bool parsed = true;
      while (found)
      {
        auto bei = std::make_shared<block_extended_info>();
        if (!parse_and_validate_block_from_blob(blob, bei->bl))
        {
          MERROR("Failed to parse alt block");
          parsed = false;
          break;
        }
        bei->height = data.height;
        bei->block_cumulative_weight = data.cumulative_weight;
        bei->cumulative_difficulty = cumulative_difficulty_of(data);
        bei->already_generated_coins = data.already_generated_coins;
        const crypto::hash parent = bei->bl.prev_id;
        walked.push_back(std::move(bei));
        found = m_db->get_alt_block(parent, &data, &blob);
      }
      alt_chain.assign(walked.rbegin(), walked.rend());
      if (!parsed)
      {
        for (const auto& e : walked)
          timestamps.push_back(e->bl.timestamp);
        return false;
      }
    }
    timestamps.reserve(alt_chain.size() + consensus::timestamp_check_window);
    for (auto it = alt_chain.rbegin(); it != alt_chain.rend(); ++it)
      timestamps.push_back((*it)->bl.timestamp);

    if (!alt_chain.empty())
    {
      const block_extended_info& front = *alt_chain.front();
      // A branch may stand on the top itself: its blocks were stored
      // beside blocks the main chain has since given up (a switch, a pop,
      // a checkpoint's rollback), and it joins as blocks on the top would.
      if (m_db->height() < front.height)
      {
        MERROR("main blockchain wrong height");
        return false;
      }
      std::uint64_t parent_height = 0;
      if (!m_db->block_exists(front.bl.prev_id, &parent_height))
      {
        MERROR("alternate chain does not appear to connect to main chain...");
        return false;
      }
      if (front.height == 0 || m_db->get_block_hash_from_height(front.height - 1) != front.bl.prev_id)
      {
        MERROR("alternative chain has wrong connection to main chain");
        return false;
      }
      complete_timestamps_vector(parent_height, timestamps);
      if (!remembered)
        remember_alt_chain(prev_id, alt_chain);
      return true;
    }

    std::uint64_t parent_height = 0;
    if (!m_db->block_exists(prev_id, &parent_height))
    {
      MERROR("internal error: broken imperative condition: parent_in_main");
      return false;
    }
    complete_timestamps_vector(parent_height, timestamps);
    return true;
  }

  difficulty_type Blockchain::get_next_difficulty_for_alternative_chain(const alt_chain_list& alt_chain,
                                                                        const block_extended_info& bei) const
  {
    if (m_fixed_difficulty)
      return m_db->height() ? m_fixed_difficulty : difficulty_type(1);

    MTRACE("Blockchain::get_next_difficulty_for_alternative_chain");
    std::vector<std::uint64_t> timestamps;
    std::vector<difficulty_type> cumulative_difficulties;
    if (alt_chain.size() >= alt_difficulty_window)
    {
      timestamps.resize(alt_difficulty_window);
      cumulative_difficulties.resize(alt_difficulty_window);
      auto it = alt_chain.rbegin();
      for (std::size_t i = alt_difficulty_window; i-- > 0; ++it)
      {
        timestamps[i] = (*it)->bl.timestamp;
        cumulative_difficulties[i] = (*it)->cumulative_difficulty;
      }
    }
    else
    {
      std::lock_guard<quex::critical_section> lock(m_chain_lock);
      const std::uint64_t stop = alt_chain.empty() ? bei.height : alt_chain.front()->height;
      std::uint64_t count = alt_difficulty_window - alt_chain.size();
      if (count > stop)
        count = stop;
      std::uint64_t start = stop - count;
      if (start == 0)
        start = 1;
      timestamps.reserve(alt_difficulty_window);
      cumulative_difficulties.reserve(alt_difficulty_window);
      for (std::uint64_t h = start; h < stop; ++h)
      {
        timestamps.push_back(m_db->get_block_timestamp(h));
        cumulative_difficulties.push_back(m_db->get_block_cumulative_difficulty(h));
      }
      if (alt_chain.size() + timestamps.size() > alt_difficulty_window)
      {
        MERROR("Internal error, alt_chain.size()[" << alt_chain.size() << "] + vtimestampsec.size()["
                                                   << timestamps.size() << "] NOT <= DIFFICULTY_WINDOW[]"
                                                   << alt_difficulty_window);
        return 0;
      }
      for (const auto& e : alt_chain)
      {
        timestamps.push_back(e->bl.timestamp);
        cumulative_difficulties.push_back(e->cumulative_difficulty);
      }
    }
    const std::size_t target = alt_difficulty_target(m_hard_fork->get_ideal_version(bei.height));
    return next_difficulty(std::move(timestamps), std::move(cumulative_difficulties), target);
  }
}
