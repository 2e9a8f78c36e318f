// Output queries for clients and the ring-member checks: chosen outputs for
// rings, the unlock rule, the per-height distribution of an amount, the
// count of mature outputs and single-output look-ups; walks and counts of
// the stored outputs.
#include "blockchain/blockchain.h"

#include <mutex>
#include <utility>

#include "blockchain_db/hardfork.h"
#include "consensus/timestamp_rules.h"
#include "consensus/unlock_rules.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint8_t hf_version,
                                            bool* by_local_clock) const
  {
    MTRACE("Blockchain::is_tx_spendtime_unlocked");
    const std::uint64_t h = m_db->height();
    if (by_local_clock != nullptr)
      *by_local_clock = false;
    if (unlock_time <= consensus::max_block_number_unlock)
      return consensus::is_spendtime_unlocked(unlock_time, h, 0, 0);
    // The adjusted time is the local clock too while the chain is too
    // short for its median.
    const bool local = hf_version < 13 || h < consensus::timestamp_check_window;
    if (by_local_clock != nullptr)
      *by_local_clock = local;
    const std::uint64_t now = local ? m_clock() : get_adjusted_time(h);
    return consensus::is_spendtime_unlocked(unlock_time, h, now,
                                            consensus::unlock_time_leeway(m_hard_fork->get_current_version()));
  }

  bool Blockchain::get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request& req,
                            COMMAND_RPC_GET_OUTPUTS_BIN::response& res) const
  {
    MTRACE("Blockchain::get_outs");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    res.outs.clear();
    res.outs.reserve(req.outputs.size());
    try
    {
      std::vector<std::uint64_t> amounts, offsets;
      amounts.reserve(req.outputs.size());
      offsets.reserve(req.outputs.size());
      for (const auto& out : req.outputs)
      {
        amounts.push_back(out.amount);
        offsets.push_back(out.index);
      }
      std::vector<output_data_t> data;
      m_db->get_output_key(quex::span<const std::uint64_t>(amounts.data(), amounts.size()), offsets, data);
      if (data.size() != req.outputs.size())
      {
        MERROR("Unexpected output data size: expected " << req.outputs.size() << ", got " << data.size());
        return false;
      }
      const std::uint8_t version = m_hard_fork->get_current_version();
      for (const auto& d : data)
        res.outs.push_back({d.pubkey, d.commitment, is_tx_spendtime_unlocked(d.unlock_time, version), d.height,
                            crypto::hash{}});
      if (req.get_txid)
        for (std::size_t i = 0; i < req.outputs.size(); ++i)
          res.outs[i].txid = m_db->get_output_tx_and_index(req.outputs[i].amount, req.outputs[i].index).first;
    }
    catch (const std::exception&)
    {
      return false;
    }
    return true;
  }

  bool Blockchain::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                           std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                           std::uint64_t& base) const
  {
    start_height = 0;
    if (amount == 0 && m_nettype != FAKECHAIN)
      start_height = m_hard_fork->get_earliest_ideal_height_for_version(4);
    base = 0;
    if (to_height > 0 && to_height < from_height)
      return false;
    if (start_height < from_height)
      start_height = from_height;
    distribution.clear();
    const std::uint64_t db_height = m_db->height();
    if (db_height == 0 || db_height <= to_height || db_height <= start_height)
      return false;
    if (amount != 0)
      return m_db->get_output_distribution(amount, start_height, to_height, distribution, base);

    // The counts from the height below the start, so that the base is the
    // count just below it. A to height below the start (0 among them) would
    // leave no count past the base: refused rather than answer a base taken
    // from nothing.
    if (to_height < start_height)
      return false;
    const std::uint64_t first = start_height > 0 ? start_height - 1 : 0;
    std::vector<std::uint64_t> heights;
    heights.reserve(to_height - first + 1);
    for (std::uint64_t h = first; h <= to_height; ++h)
      heights.push_back(h);
    distribution = m_db->get_block_cumulative_rct_outputs(heights);
    if (start_height > 0)
    {
      base = distribution.front();
      distribution.erase(distribution.begin());
    }
    return true;
  }

  std::uint64_t Blockchain::count_mature_outputs(std::uint64_t amount) const
  {
    std::uint64_t n = m_db->get_num_outputs(amount);
    const std::uint64_t h = m_db->height();
    while (n > 0)
    {
      const tx_out_index toi = m_db->get_output_tx_and_index(amount, n - 1);
      if (m_db->get_tx_block_height(toi.first) + consensus::spendable_age <= h)
        break;
      --n;
    }
    return n;
  }

  crypto::public_key Blockchain::lookup_output_key(std::uint64_t amount, std::uint64_t index) const
  {
    return m_db->get_output_key(amount, index, true).pubkey;
  }

  void Blockchain::describe_output(std::uint64_t amount, std::uint64_t index, crypto::public_key& key, rct::key& mask,
                                   bool& unlocked) const
  {
    const output_data_t d = m_db->get_output_key(amount, index, true);
    key = d.pubkey;
    mask = d.commitment;
    const tx_out_index toi = m_db->get_output_tx_and_index(amount, index);
    unlocked = is_tx_spendtime_unlocked(m_db->get_tx_unlock_time(toi.first), m_hard_fork->get_current_version());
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
}
