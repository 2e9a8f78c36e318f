/*
 * Selects transaction inputs so that those chosen together are as weakly related as possible. Each
 * pick brings the memo up to date with the selected list, scores the remaining candidates, gathers
 * those tied for the lowest score and removes one of them. pick_least_related_inputs repeats this
 * until the amount is reached, sharing one memo so that earlier comparisons are reused. The memo
 * relies on the selected list only growing within a transaction.
 */
#include "wallet/rules/input_picking.h"
#include "wallet/rules/input_relatedness.h"

#include <algorithm>
#include <limits>

#include "log.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/fee_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  float output_relatedness(const output_facts& a, const output_facts& b)
  {
    return relatedness_of(a.txid, a.block_height, b.txid, b.block_height);
  }

  template <class T>
  T pop_index(std::vector<T>& list, std::size_t position)
  {
    if (list.empty())
    {
      MERROR("Vector must be non-empty");
      return T{};
    }
    if (position >= list.size())
    {
      MERROR("idx out of bounds");
      return T{};
    }
    T taken = list[position];
    // The last entry needs no move, only the pop, which also avoids assigning an element to
    // itself.
    if (position + 1 != list.size())
      list[position] = list.back();
    list.pop_back();
    return taken;
  }

  // The template's body is only in this source file, so each element type used elsewhere needs an
  // instantiation here.
  template std::size_t pop_index<std::size_t>(std::vector<std::size_t>&, std::size_t);
  template quillstone::tx_destination_entry pop_index<quillstone::tx_destination_entry>(
    std::vector<quillstone::tx_destination_entry>&, std::size_t);

  std::size_t uniform_index(std::size_t k, const random_bytes_fn& random_bytes)
  {
    RAISE_WALLET_ERROR_IF(k == 0, error::wallet_internal_error, "No candidate to choose from");
    if (k == 1)
      return 0;
    const std::uint64_t top = static_cast<std::uint64_t>(k - 1);
    unsigned bits = 0;
    // The bound on bits is tested first because shifting a 64-bit value by 64 is undefined. For k
    // = 5, top is 4, bits ends at 3 and the mask is 7.
    while (bits < 64 && (top >> bits) != 0)
      ++bits;
    const std::uint64_t mask = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t(1) << bits) - 1;
    // Masking to the bits of k - 1 keeps every draw below 2k, so a draw is
    // rejected less than half of the time and the result is unbiased.
    while (true)
    {
      unsigned char bytes[8];
      random_bytes(sizeof(bytes), bytes);
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i)
        v = (v << 8) | bytes[i];
      v &= mask;
      if (v <= top)
        return static_cast<std::size_t>(v);
    }
  }

  relatedness_memo::relatedness_memo(const std::vector<output_facts>& transfers) : m_transfers(transfers) {}

  // Existing scores stay usable only if the old list is a prefix of the new one; a changed or
  // shortened list starts a new round, which invalidates every score without touching them.
  void relatedness_memo::follow(const std::vector<std::size_t>& selected)
  {
    const bool grown = selected.size() >= m_selected.size() &&
                       std::equal(m_selected.begin(), m_selected.end(), selected.begin());
    if (grown)
    {
      m_selected.insert(m_selected.end(), selected.begin() + static_cast<std::ptrdiff_t>(m_selected.size()),
                        selected.end());
    }
    else
    {
      // Another transaction: every score is stale.
      ++m_round;
      // Round 0 marks an entry never scored, so when the counter wraps all entries are cleared and
      // counting restarts at 1; otherwise very old scores could pass as current.
      if (m_round == 0)
      {
        m_scores.assign(m_scores.size(), score{});
        m_round = 1;
      }
      m_selected = selected;
    }
    if (m_scores.size() < m_transfers.size())
      m_scores.resize(m_transfers.size());
  }

  float relatedness_memo::of(std::size_t index)
  {
    const output_facts& candidate = m_transfers.at(index);
    // Covers transfers added since the last follow. New entries carry round 0 and so are scored
    // from scratch.
    if (index >= m_scores.size())
      m_scores.resize(m_transfers.size());
    score& s = m_scores[index];
    if (s.round != m_round)
      s = score{0.0f, m_round, 0};
    // 1.0 is the strongest relation there is: nothing can raise it.
    for (; s.seen < m_selected.size() && s.strongest < 1.0f; ++s.seen)
      s.strongest = std::max(s.strongest, output_relatedness(candidate, m_transfers.at(m_selected[s.seen])));
    return s.strongest;
  }

  std::size_t pop_least_related_input(const std::vector<output_facts>& transfers,
                                      std::vector<std::size_t>& candidates,
                                      const std::vector<std::size_t>& selected, bool smallest,
                                      const random_bytes_fn& random_bytes)
  {
    relatedness_memo memo(transfers);
    return pop_least_related_input(memo, candidates, selected, smallest, random_bytes);
  }

  std::size_t pop_least_related_input(relatedness_memo& memo, std::vector<std::size_t>& candidates,
                                      const std::vector<std::size_t>& selected, bool smallest,
                                      const random_bytes_fn& random_bytes)
  {
    RAISE_WALLET_ERROR_IF(candidates.empty(), error::wallet_internal_error, "No candidate to choose from");

    memo.follow(selected);
    std::vector<std::size_t> best_positions;
    // Starting at the highest possible score guarantees that best_positions is not empty, even
    // when every candidate scores 1.0. Scores 0.9, 0.2, 0.2 leave positions 1 and 2.
    float best_relatedness = 1.0f;
    for (std::size_t n = 0; n < candidates.size(); ++n)
    {
      const float relatedness = memo.of(candidates[n]);
      if (relatedness < best_relatedness)
      {
        best_positions.clear();
        best_relatedness = relatedness;
      }
      if (relatedness == best_relatedness)
        best_positions.push_back(n);
    }

    std::size_t chosen;
    if (smallest)
    {
      chosen = best_positions.front();
      for (std::size_t n : best_positions)
        if (memo.facts(candidates[n]).amount < memo.facts(candidates[chosen]).amount)
          chosen = n;
    }
    else
    {
      chosen = best_positions[uniform_index(best_positions.size(), random_bytes)];
    }
    // The removal reorders candidates, so the gathered positions are valid for this one pick only.
    return pop_index(candidates, chosen);
  }

  // Inputs already in `selected` influence the scores but do not count towards the returned
  // amount.
  std::uint64_t pick_least_related_inputs(const std::vector<output_facts>& transfers, std::uint64_t needed,
                                          std::vector<std::size_t> candidates, std::vector<std::size_t>& selected,
                                          const random_bytes_fn& random_bytes)
  {
    selected.reserve(selected.size() + candidates.size());
    if (needed == 0)
      return 0;
    std::uint64_t picked = 0;
    relatedness_memo memo(transfers);
    while (!candidates.empty())
    {
      const std::size_t index = pop_least_related_input(memo, candidates, selected, false, random_bytes);
      selected.push_back(index);
      // A sum that wrapped would look small and make the loop take more inputs than needed. With
      // 10 needed, picks of 4 and then 7 stop the loop and return 11.
      picked = saturating_add(picked, transfers.at(index).amount);
      if (picked >= needed)
        break;
    }
    return picked;
  }
}
}
