// The scan table of a batch of incoming blocks, the last stage of its
// preparation, in three phases over one scan_table_build: every ring
// member of every input of the batch's transactions collected (each
// transaction parsed without its prunable part; an input that is not a key
// input refuses the batch), read ahead in one bulk read per amount (in
// parallel when the database allows it), and filed by transaction prefix
// hash and key image for the main-chain addition. A transaction or a key
// image met twice refuses nothing here: the block that carries the second
// is judged for it when it is added, and the blocks before it stand. One
// prefix met twice names the same inputs, whose rings are filed once. A
// refusal logs and empties the table; a cancel or a failed read job leave
// it as it is. Either way the open batch and the parsed blocks are the
// cleanup's.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "blockchain/blockchain_sync_state.h"
#include "common/threadpool.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    const char* const unexpected_input = "Unexpected input type in a tx from incoming blocks.";

    // An input's ring members in ring order. The bulk read of its amount
    // answers in the order of the sorted `offsets` and may have stopped
    // early: the ring then ends before the first member it lacks.
    std::vector<output_data_t> ring_of(const txin_to_key& in, const std::vector<std::uint64_t>& offsets,
                                       const std::vector<output_data_t>& read)
    {
      std::vector<output_data_t> ring;
      for (const std::uint64_t index : relative_output_offsets_to_absolute(in.key_offsets))
      {
        const auto at = std::lower_bound(offsets.begin(), offsets.end(), index);
        if (at == offsets.end() || *at != index)
          break;
        const std::size_t position = static_cast<std::size_t>(at - offsets.begin());
        if (position >= read.size())
          break;
        ring.push_back(read[position]);
      }
      return ring;
    }
  }

  void Blockchain::output_scan_worker(std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                                      std::vector<output_data_t>& outputs) const
  {
    try
    {
      m_db->get_output_key(quex::span<const std::uint64_t>(&amount, 1), offsets, outputs, true);
    }
    catch (const std::exception& e)
    {
      MCERROR("verify", "EXCEPTION: " << e.what());
    }
    catch (...)
    {
    }
  }

  bool Blockchain::prepare_scan_table(const std::vector<block_complete_entry>& blocks_entry, std::size_t total_txs)
  {
    const std::uint64_t start = clock_ms();
    m_scan_table_time_per_tx = 0;
    m_output_key_table.clear();
    scan_table_build s;
    s.txs.resize(total_txs);
    if (!collect_batch_rings(blocks_entry, s) || !bulk_read_batch_rings(s) || !fill_scan_table(blocks_entry, s))
      return false;

    if (total_txs > 0)
    {
      const std::uint64_t elapsed = clock_ms() - start;
      m_scan_table_time_per_tx = elapsed / total_txs;
      if (m_show_time_stats)
        MDEBUG("Prepare scantable took: " << elapsed << " ms");
    }
    return true;
  }

  bool Blockchain::refuse_scan_table(const char* message)
  {
    MCERROR("verify", message);
    m_output_key_table.clear();
    return false;
  }

  bool Blockchain::collect_batch_rings(const std::vector<block_complete_entry>& blocks_entry, scan_table_build& s)
  {
    std::size_t tx_index = 0;
    for (const block_complete_entry& entry : blocks_entry)
    {
      if (m_cancel)
        return false;
      for (const tx_blob_entry& blob : entry.txs)
      {
        if (tx_index >= s.txs.size())
          return refuse_scan_table("tx_index is out of sync");
        scan_table_build::scanned_tx& slot = s.txs[tx_index];
        if (!parse_and_validate_tx_base_from_blob(blob.blob, slot.tx))
          return refuse_scan_table("Could not parse tx from incoming blocks.");
        get_transaction_prefix_hash(slot.tx, slot.prefix_hash);
        m_output_key_table.emplace(slot.prefix_hash, decltype(m_output_key_table)::mapped_type{});

        for (const txin_v& in : slot.tx.vin)
        {
          // A peer chose these bytes and nothing has judged them yet: an
          // input of another kind than a key input (a coinbase's, say)
          // refuses the batch.
          const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
          if (in_to_key == nullptr)
            return refuse_scan_table(unexpected_input);
          s.amounts.push_back(in_to_key->amount);
          // Made now, so that the map is not changed while read jobs
          // write into its lists.
          s.tx_map[in_to_key->amount];
          const std::vector<std::uint64_t> absolute = relative_output_offsets_to_absolute(in_to_key->key_offsets);
          auto& offsets = s.offset_map[in_to_key->amount];
          offsets.insert(offsets.end(), absolute.begin(), absolute.end());
        }
        ++tx_index;
      }
    }

    // A member shared by several rings is read once.
    std::sort(s.amounts.begin(), s.amounts.end());
    s.amounts.erase(std::unique(s.amounts.begin(), s.amounts.end()), s.amounts.end());
    for (auto& [amount, offsets] : s.offset_map)
    {
      std::sort(offsets.begin(), offsets.end());
      offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    }
    return true;
  }

  bool Blockchain::bulk_read_batch_rings(scan_table_build& s)
  {
    tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
    if (tpool.get_max_concurrency() > 1 && m_db->can_thread_bulk_indices() && s.amounts.size() >= 2)
    {
      // Each job writes only its own amount's list.
      tools::threadpool::waiter waiter(tpool);
      for (const std::uint64_t amount : s.amounts)
      {
        const std::vector<std::uint64_t>* offsets = &s.offset_map[amount];
        std::vector<output_data_t>* outputs = &s.tx_map[amount];
        tpool.submit(&waiter, [this, amount, offsets, outputs] { output_scan_worker(amount, *offsets, *outputs); },
                     true);
      }
      return waiter.wait();
    }
    for (const std::uint64_t amount : s.amounts)
      output_scan_worker(amount, s.offset_map[amount], s.tx_map[amount]);
    return true;
  }

  bool Blockchain::fill_scan_table(const std::vector<block_complete_entry>& blocks_entry, scan_table_build& s)
  {
    std::size_t tx_index = 0;
    for (const block_complete_entry& entry : blocks_entry)
    {
      if (m_cancel)
        return false;
      for (std::size_t i = 0; i < entry.txs.size(); ++i)
      {
        if (tx_index >= s.txs.size())
          return refuse_scan_table("tx_index is out of sync");
        const scan_table_build::scanned_tx& slot = s.txs[tx_index];
        const auto found = m_output_key_table.find(slot.prefix_hash);
        if (found == m_output_key_table.end())
          return refuse_scan_table("Tx not found on scan table from incoming blocks.");
        for (const txin_v& in : slot.tx.vin)
        {
          const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
          if (in_to_key == nullptr)
            return refuse_scan_table(unexpected_input);
          found->second.emplace(in_to_key->k_image,
                                ring_of(*in_to_key, s.offset_map[in_to_key->amount], s.tx_map[in_to_key->amount]));
        }
        ++tx_index;
      }
    }
    return true;
  }
}
