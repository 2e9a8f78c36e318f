/*
 * Chooses which owned RingCT outputs a payment spends and scores how closely two outputs are tied
 * together. The picker makes two passes over the same list: the first returns as soon as one
 * usable output covers the need, and the second, reached only when none did, keeps the least
 * related pair seen so far. Results are indices into the caller's list, so they hold only while
 * that list stays unchanged.
 */
#include "wallet/rules/input_relatedness.h"

#include "log.h"
#include "quillstone_basic/amount_text.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  namespace
  {
    // Both bounds are inclusive. With ignore_below greater than ignore_above no amount passes, so
    // nothing is picked.
    bool outside_range(std::size_t i, std::uint64_t amount, std::uint64_t ignore_above, std::uint64_t ignore_below)
    {
      if (amount <= ignore_above && amount >= ignore_below)
        return false;
      MDEBUG("Ignoring output " << i << " of amount " << quillstone::print_money(amount)
                                << " which is outside prescribed range [" << quillstone::print_money(ignore_below)
                                << ", " << quillstone::print_money(ignore_above) << "]");
      return true;
    }

    bool in_account(const input_candidate& t, std::uint32_t account, const std::set<std::uint32_t>& minors)
    {
      return t.subaddr.major == account && minors.count(t.subaddr.minor) != 0;
    }
  }

  float relatedness_of(const crypto::hash& txid_a, std::uint64_t height_a, const crypto::hash& txid_b,
                       std::uint64_t height_b)
  {
    if (txid_a == txid_b)
      return 1.0f;
    // The heights are unsigned, so the smaller is taken from the larger. Heights 100 and 103 give
    // 3 in either order, which scores 0.2.
    const std::uint64_t d = height_a > height_b ? height_a - height_b : height_b - height_a;
    if (d == 0)
      return 0.9f;
    if (d == 1)
      return 0.8f;
    if (d < 10)
      return 0.2f;
    return 0.0f;
  }

  float get_output_relatedness(const input_candidate& a, const input_candidate& b)
  {
    return relatedness_of(a.txid, a.block_height, b.txid, b.block_height);
  }

  std::vector<std::size_t> pick_preferred_rct_inputs(const std::vector<input_candidate>& transfers,
                                                     std::uint64_t needed_money, std::uint32_t account,
                                                     const std::set<std::uint32_t>& subaddr_minors,
                                                     std::uint64_t ignore_above, std::uint64_t ignore_below,
                                                     const unlocked_query& is_unlocked)
  {
    MDEBUG("pick_preferred_rct_inputs: needed_money " << quillstone::print_money(needed_money));

    // One output that covers the need alone, the first in list order.
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const input_candidate& t = transfers[i];
      // The range test waits until these have passed, so an output is logged as ignored only when
      // it was otherwise usable.
      if (t.spent || t.frozen || !t.rct || t.amount < needed_money || !is_unlocked(i) ||
          !in_account(t, account, subaddr_minors))
        continue;
      if (outside_range(i, t.amount, ignore_above, ignore_below))
        continue;
      MDEBUG("We can use " << i << " alone: " << quillstone::print_money(t.amount));
      return {i};
    }

    // Else the least related pair of one subaddress that covers it.
    std::vector<std::size_t> picks;
    float best_relatedness = 1.0f;
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const input_candidate& ti = transfers[i];
      if (ti.spent || ti.frozen || ti.key_image_partial || !ti.rct || !is_unlocked(i) ||
          !in_account(ti, account, subaddr_minors))
        continue;
      if (outside_range(i, ti.amount, ignore_above, ignore_below))
        continue;
      MDEBUG("Considering input " << i << ", " << quillstone::print_money(ti.amount));
      // Starting past i visits each pair once and never pairs an output with itself.
      for (std::size_t j = i + 1; j < transfers.size(); ++j)
      {
        const input_candidate& tj = transfers[j];
        if (outside_range(j, tj.amount, ignore_above, ignore_below))
          continue;
        // Compared without the sum, which could wrap round past 2^64.
        const bool covers = tj.amount >= needed_money || ti.amount >= needed_money - tj.amount;
        // Equality with ti's subaddress also stands for the account test, which ti has already
        // passed. For a need of 10 and a tj of 4, ti must hold at least 6. The unlock query may be
        // asked about the same j once for each earlier i.
        if (tj.spent || tj.frozen || tj.key_image_partial || !tj.rct || !covers || !is_unlocked(j) ||
            !(ti.subaddr == tj.subaddr))
          continue;
        const float relatedness = get_output_relatedness(ti, tj);
        MDEBUG("  with input " << j << ", " << quillstone::print_money(tj.amount) << ", relatedness " << relatedness);
        // Successive scores of 0.8, 0.2 and 0.2 replace the pair twice and then leave it alone.
        if (relatedness < best_relatedness)
        {
          picks = {i, j};
          MWARNING("we could use " << i << " and " << j);
          // No score is below 0, so a further search could not improve on this pair.
          if (relatedness == 0.0f)
            return picks;
          best_relatedness = relatedness;
        }
      }
    }
    return picks;
  }

  bool should_pick_a_second_output(const std::vector<input_candidate>& transfers, bool use_rct,
                                   std::size_t n_inputs_chosen, const std::vector<std::size_t>& unused_indices,
                                   const std::vector<std::size_t>& unused_dust_indices)
  {
    if (!use_rct || n_inputs_chosen > 1)
      return false;
    // Indices past the end of the list are skipped. Spent, frozen and unlocked states are not
    // looked at here, so the answer relies on the caller's lists for that.
    for (const std::size_t i : unused_dust_indices)
      if (i < transfers.size() && transfers[i].rct)
        return true;
    for (const std::size_t i : unused_indices)
      if (i < transfers.size() && transfers[i].rct)
        return true;
    return false;
  }
}
}
