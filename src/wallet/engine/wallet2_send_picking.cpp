// Which candidate output a transaction spends next: the one least related to
// the inputs it already has, over the pickers of the input rules, fed with
// the wallet's transfers and its random source.
#include "wallet/engine/wallet2.h"

#include "wallet/rules/input_picking.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// The wallet's transfers are reduced to height, transaction id and amount, in list order, so the
// index lists passed in and out keep their meaning for the pickers. The pop methods work on the
// caller's candidate list, while pick_least_related_inputs takes a copy of it and reports through
// selected and its return value.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    rules::output_facts facts_of(const wallet2::transfer_details& td)
    {
      // Filled by position, so the order here has to match the members of output_facts.
      return {td.m_block_height, td.m_txid, td.amount()};
    }

    std::vector<rules::output_facts> facts_of(const wallet2::transfer_container& transfers)
    {
      std::vector<rules::output_facts> facts;
      facts.reserve(transfers.size());
      for (const wallet2::transfer_details& td : transfers)
        facts.push_back(facts_of(td));
      return facts;
    }
  }

  float wallet2::output_relatedness(const transfer_details& td0, const transfer_details& td1)
  {
    return rules::output_relatedness(facts_of(td0), facts_of(td1));
  }

  std::size_t wallet2::pop_least_related_input(const transfer_container& transfers,
                                               std::vector<std::size_t>& candidates,
                                               const std::vector<std::size_t>& selected, bool smallest) const
  {
    // The facts are built anew for the whole list on each call, so a loop of pops repeats that
    // copy every time.
    return rules::pop_least_related_input(facts_of(transfers), candidates, selected, smallest, m_services.random_bytes);
  }

  std::size_t wallet2::pop_least_related_input(std::vector<std::size_t>& candidates,
                                               const std::vector<std::size_t>& selected, bool smallest) const
  {
    return pop_least_related_input(m_cache.m_transfers, candidates, selected, smallest);
  }

  std::uint64_t wallet2::pick_least_related_inputs(std::uint64_t needed, std::vector<std::size_t> candidates,
                                                   std::vector<std::size_t>& selected) const
  {
    // Only the local copy of the candidates is moved from; the caller's own list stays intact.
    return rules::pick_least_related_inputs(facts_of(m_cache.m_transfers), needed, std::move(candidates), selected,
                                            m_services.random_bytes);
  }
}
