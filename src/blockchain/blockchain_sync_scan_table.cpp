// The scan table of a batch of incoming blocks: every ring member of every
// input of the batch's transactions read ahead, one bulk read per amount
// (in parallel when the database allows it), filed by transaction prefix
// hash and key image for the main-chain addition.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <exception>
#include <map>
#include <unordered_set>

#include "common/threadpool.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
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
    // A peer chose the transactions' bytes, and nothing has judged them
    // yet: an input of another kind than a key input (a coinbase's, say)
    // refuses the batch.
    const char* const unexpected_input = "Unexpected input type in a tx from incoming blocks.";
    const auto fail = [this](const char* message) {
      MCERROR("verify", message);
      m_output_key_table.clear();
      return false;
    };

    struct scanned_tx
    {
      transaction tx;
      crypto::hash prefix_hash{};
    };
    std::vector<scanned_tx> txs(total_txs);
    std::vector<std::uint64_t> amounts;
    std::map<std::uint64_t, std::vector<std::uint64_t>> offset_map;
    std::map<std::uint64_t, std::vector<output_data_t>> tx_map;
    // Key images over the whole batch: a second spend of one is refused
    // here rather than left to the block that carries it.
    std::unordered_set<crypto::key_image> batch_key_images;

    std::size_t tx_index = 0;
    for (const block_complete_entry& entry : blocks_entry)
    {
      if (m_cancel)
        return false;
      for (const tx_blob_entry& blob : entry.txs)
      {
        if (tx_index >= txs.size())
          return fail("tx_index is out of sync");
        scanned_tx& slot = txs[tx_index];
        if (!parse_and_validate_tx_base_from_blob(blob.blob, slot.tx))
          return fail("Could not parse tx from incoming blocks.");
        get_transaction_prefix_hash(slot.tx, slot.prefix_hash);
        if (!m_output_key_table.emplace(slot.prefix_hash, decltype(m_output_key_table)::mapped_type{}).second)
          return fail("Duplicate tx found from incoming blocks.");

        for (const txin_v& in : slot.tx.vin)
        {
          const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
          if (in_to_key == nullptr)
            return fail(unexpected_input);
          if (!batch_key_images.insert(in_to_key->k_image).second)
            return fail("Duplicate key_image found from incoming blocks.");
          amounts.push_back(in_to_key->amount);
        }
        std::sort(amounts.begin(), amounts.end());
        amounts.erase(std::unique(amounts.begin(), amounts.end()), amounts.end());
        for (const std::uint64_t amount : amounts)
        {
          offset_map[amount];
          tx_map[amount];
        }
        for (const txin_v& in : slot.tx.vin)
        {
          const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
          if (in_to_key == nullptr)
            return fail(unexpected_input);
          const std::vector<std::uint64_t> absolute = relative_output_offsets_to_absolute(in_to_key->key_offsets);
          auto& offsets = offset_map[in_to_key->amount];
          offsets.insert(offsets.end(), absolute.begin(), absolute.end());
        }
        ++tx_index;
      }
    }

    for (auto& [amount, offsets] : offset_map)
    {
      std::sort(offsets.begin(), offsets.end());
      offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    }

    tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
    if (tpool.get_max_concurrency() > 1 && m_db->can_thread_bulk_indices() && amounts.size() >= 2)
    {
      tools::threadpool::waiter waiter(tpool);
      for (const std::uint64_t amount : amounts)
      {
        const std::vector<std::uint64_t>* offsets = &offset_map[amount];
        std::vector<output_data_t>* outputs = &tx_map[amount];
        tpool.submit(&waiter, [this, amount, offsets, outputs] { output_scan_worker(amount, *offsets, *outputs); },
                     true);
      }
      if (!waiter.wait())
        return false;
    }
    else
    {
      for (const std::uint64_t amount : amounts)
        output_scan_worker(amount, offset_map[amount], tx_map[amount]);
    }

    tx_index = 0;
    for (const block_complete_entry& entry : blocks_entry)
    {
      if (m_cancel)
        return false;
      for (std::size_t i = 0; i < entry.txs.size(); ++i)
      {
        if (tx_index >= txs.size())
          return fail("tx_index is out of sync");
        const scanned_tx& slot = txs[tx_index];
        const auto found = m_output_key_table.find(slot.prefix_hash);
        if (found == m_output_key_table.end())
          return fail("Tx not found on scan table from incoming blocks.");
        for (const txin_v& in : slot.tx.vin)
        {
          const txin_to_key* key = std::get_if<txin_to_key>(&in);
          if (key == nullptr)
            return fail(unexpected_input);
          const txin_to_key& in_to_key = *key;
          const std::vector<std::uint64_t>& offsets = offset_map[in_to_key.amount];
          const std::vector<output_data_t>& read = tx_map[in_to_key.amount];
          std::vector<output_data_t> ring;
          for (const std::uint64_t index : relative_output_offsets_to_absolute(in_to_key.key_offsets))
          {
            // The bulk read answers in the order of the sorted offsets, and
            // may have stopped early.
            const auto at = std::lower_bound(offsets.begin(), offsets.end(), index);
            if (at == offsets.end() || *at != index)
              break;
            const std::size_t position = static_cast<std::size_t>(at - offsets.begin());
            if (position >= read.size())
              break;
            ring.push_back(read[position]);
          }
          found->second.emplace(in_to_key.k_image, std::move(ring));
        }
        ++tx_index;
      }
    }

    if (total_txs > 0)
    {
      const std::uint64_t elapsed = clock_ms() - start;
      m_scan_table_time_per_tx = elapsed / total_txs;
      if (m_show_time_stats)
        MDEBUG("Prepare scantable took: " << elapsed << " ms");
    }
    return true;
  }
}
