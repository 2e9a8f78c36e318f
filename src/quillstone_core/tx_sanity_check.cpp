/*
 * Judges from the spread of global output indices whether a transaction's rings look plausibly
 * chosen. The blob form parses the transaction, turns the relative offsets of its amount-0 inputs
 * into absolute indices and pools them into one set plus a raw count. The set form then holds that
 * pool, not single rings, against two thresholds: enough distinct members and a high enough
 * median.
 */
#include "quillstone_core/tx_sanity_check.h"

#include <optional>
#include <variant>
#include <vector>

#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "verify"

namespace quillstone
{
  // The input must already be in ascending order; this is not checked.
  std::uint64_t median_of_sorted(const std::vector<std::uint64_t>& sorted)
  {
    const std::size_t n = sorted.size();
    if (n == 0)
      return 0;
    if (n % 2 == 1)
      return sorted[n / 2];
    const std::uint64_t a = sorted[n / 2 - 1];
    const std::uint64_t b = sorted[n / 2];
    // Halving before adding avoids overflow, and the last term restores the unit lost when both
    // are odd: 3 and 5 give 1 + 2 + 1 = 4, while 2 and 5 give 1 + 2 + 0 = 3.
    return a / 2 + b / 2 + ((a % 2) + (b % 2)) / 2;
  }

  bool tx_sanity_check(const std::set<std::uint64_t>& indices, std::size_t n_indices,
                       std::uint64_t outputs_available)
  {
    if (n_indices <= 10)
    {
      MDEBUG("n_indices is only " << n_indices << ", not checking");
      return true;
    }

    if (outputs_available < 10000)
      return true;

    // Integer division rounds the limit down: of 11 members, 88 / 10 = 8 must be distinct.
    if (indices.size() < static_cast<std::uint64_t>(n_indices) * 8 / 10)
    {
      MERROR("amount of unique indices is too low (amount of rct indices is " << indices.size() << ", out of total "
                                                                              << n_indices << "indices.");
      return false;
    }

    // A std::set iterates in ascending order, so the copy is sorted as the median needs.
    const std::vector<std::uint64_t> offsets(indices.begin(), indices.end());
    const std::uint64_t offsets_median = median_of_sorted(offsets);
    if (offsets_median < outputs_available * 6 / 10)
    {
      MERROR("median offset index is too low (median is "
             << offsets_median << " out of total " << outputs_available
             << "offsets). Transactions should contain a higher fraction of recent outputs.");
      return false;
    }

    return true;
  }

  bool tx_sanity_check(const blobdata& blob, std::uint64_t outputs_available)
  {
    transaction tx;
    if (!parse_and_validate_tx_from_blob(blob, tx))
    {
      MERROR("Failed to parse transaction");
      return false;
    }

    if (is_coinbase(tx))
    {
      MERROR("Transaction is coinbase");
      return false;
    }

    std::set<std::uint64_t> rct_indices;
    std::size_t n_indices = 0;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* in_to_key = std::get_if<txin_to_key>(&in);
      // Skipped inputs add nothing to either figure; with no amount-0 input the count stays 0 and
      // the check passes.
      if (!in_to_key || in_to_key->amount != 0)
        continue;
      // A ring whose offsets wrap past the last index names outputs its
      // builder never meant, and no node takes it.
      const std::optional<std::vector<std::uint64_t>> members =
          unwrapped_output_offsets_to_absolute(in_to_key->key_offsets);
      if (!members)
      {
        MERROR("ring member offsets wrap past the last output index");
        return false;
      }
      rct_indices.insert(members->begin(), members->end());
      // The set drops repeats but this count keeps them: two rings of 16 sharing 4 members give 28
      // distinct out of 32.
      n_indices += in_to_key->key_offsets.size();
    }

    return tx_sanity_check(rct_indices, n_indices, outputs_available);
  }
}
