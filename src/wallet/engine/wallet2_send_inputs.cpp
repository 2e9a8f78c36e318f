// Which owned outputs a transaction may spend: the preferred RingCT inputs
// (one output, or the least related pair), the test for a second input, and
// the split of the wallet's outputs into those the daemon has enough outputs
// of the same amount to hide in a ring (mixable) and those it has not.
#include "wallet/engine/wallet2.h"

#include <algorithm>

#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/input_relatedness.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Outputs are named by their position in the wallet's transfer list, both in the arguments and in
// the results, so indices hold only while that list keeps its order. Preferred inputs and
// relatedness are decided by the input rules on flat copies of the transfers. The mixable and
// unmixable lists come from a walk over the transfers themselves, filtered by a histogram from the
// daemon, and discarding unmixable outputs freezes what that walk returns. Showing an address on
// the device stands apart from all this.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Copies what the input rules look at, so that they need not know the wallet's transfer type.
    // Whether the output is unlocked is not among the fields; picking preferred inputs supplies
    // that through a callback.
    rules::input_candidate candidate_of(const wallet2::transfer_details& td)
    {
      rules::input_candidate c;
      c.txid = td.m_txid;
      c.block_height = td.m_block_height;
      c.amount = td.amount();
      c.spent = td.m_spent;
      c.frozen = td.m_frozen;
      c.rct = td.is_rct();
      c.key_image_partial = td.m_key_image_partial;
      c.subaddr = td.m_subaddr_index;
      return c;
    }

    // Keeps the order and leaves nothing out, spent and frozen outputs included, so index i means
    // the same output in the copy and in the wallet's list.
    std::vector<rules::input_candidate> candidates_of(const wallet2::transfer_container& transfers)
    {
      std::vector<rules::input_candidate> candidates;
      candidates.reserve(transfers.size());
      for (const wallet2::transfer_details& td : transfers)
        candidates.push_back(candidate_of(td));
      return candidates;
    }
  }

  std::vector<std::size_t> wallet2::pick_preferred_rct_inputs(std::uint64_t needed_money,
                                                              std::uint32_t subaddr_account,
                                                              const std::set<std::uint32_t>& subaddr_indices)
  {
    const transfer_container& transfers = m_cache.m_transfers;
    // The callback gets an index into the candidates and uses it on the transfers, which works
    // because both lists run in parallel.
    return rules::pick_preferred_rct_inputs(candidates_of(transfers), needed_money, subaddr_account, subaddr_indices,
                                            m_settings.m_ignore_outputs_above, m_settings.m_ignore_outputs_below,
                                            [&](std::size_t i) { return is_transfer_unlocked(transfers[i]); });
  }

  float wallet2::get_output_relatedness(const transfer_details& td0, const transfer_details& td1) const
  {
    return rules::get_output_relatedness(candidate_of(td0), candidate_of(td1));
  }

  bool wallet2::should_pick_a_second_output(bool use_rct, std::size_t n_transfers,
                                            const std::vector<std::size_t>& unused_transfers_indices,
                                            const std::vector<std::size_t>& unused_dust_indices) const
  {
    return rules::should_pick_a_second_output(candidates_of(m_cache.m_transfers), use_rct, n_transfers,
                                              unused_transfers_indices, unused_dust_indices);
  }

  // Returns the indices in ascending order. The caller's test runs last and sees only outputs that
  // are unspent, not frozen, unlocked and have a complete key image, so it need not check these
  // again.
  std::vector<std::size_t> wallet2::select_available_outputs(const std::function<bool(const transfer_details&)>& f)
  {
    std::vector<std::size_t> outputs;
    const transfer_container& transfers = m_cache.m_transfers;
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const transfer_details& td = transfers[i];
      if (td.m_spent || td.m_frozen || td.m_key_image_partial || !is_transfer_unlocked(td))
        continue;
      if (f(td))
        outputs.push_back(i);
    }
    return outputs;
  }

  std::vector<std::uint64_t> wallet2::get_unspent_amounts_vector(bool strict) const
  {
    // The set drops duplicates and sorts. RingCT outputs all go in as 0, the amount the daemon
    // files them under: two RingCT outputs and two older ones of 100 give 0, 100.
    std::set<std::uint64_t> set;
    for (const transfer_details& td : m_cache.m_transfers)
    {
      // In strict mode a spent mark counts only with a nonzero spent height. An output marked
      // spent at height 0 is therefore still listed when strict, and left out otherwise.
      const bool spent = strict ? td.m_spent && td.m_spent_height != 0 : td.m_spent;
      if (!td.m_frozen && !spent)
        set.insert(td.is_rct() ? 0 : td.amount());
    }
    return std::vector<std::uint64_t>(set.begin(), set.end());
  }

  // With atleast true this returns the outputs whose amount the histogram lists, with false those
  // whose amount it does not list.
  std::vector<std::size_t> wallet2::select_available_outputs_from_histogram(std::uint64_t count, bool atleast,
                                                                            bool unlocked, bool allow_rct)
  {
    quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request req_t{};
    quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response resp_t{};
    // An untrusted daemon is asked for every amount, so that it does not
    // learn the wallet's.
    if (is_trusted_daemon())
      req_t.amounts = get_unspent_amounts_vector(false);
    // The daemon applies this minimum, so an amount's mere presence in the reply means it has
    // enough outputs; the counts themselves are not read below.
    req_t.min_count = count;
    req_t.max_count = 0;
    req_t.unlocked = unlocked;
    req_t.recent_cutoff = 0;
    const std::size_t n_amounts = req_t.amounts.size();
    daemon_call::json_rpc(
      make_daemon_link(), "get_output_histogram", req_t, resp_t,
      [this](const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response& resp_t) {
        RAISE_WALLET_ERROR_IF(resp_t.status != CORE_RPC_STATUS_OK, error::get_histogram_error,
                              get_rpc_status(resp_t.status));
      },
      [n_amounts](const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response&) {
        // An empty amounts list can bring back the whole histogram, hence the large flat figure;
        // three named amounts give 75000.
        return n_amounts == 0 ? 5000000.0 : 25000.0 * static_cast<double>(n_amounts);
      });

    std::set<std::uint64_t> mixable;
    for (const auto& entry : resp_t.histogram)
      mixable.insert(entry.amount);

    return select_available_outputs([&](const transfer_details& td) {
      if (!allow_rct && td.is_rct())
        return false;
      const std::uint64_t amount = td.is_rct() ? 0 : td.amount();
      // Equal when both are true or both false: an unlisted amount passes only if atleast is
      // false.
      return atleast == (mixable.count(amount) != 0);
    });
  }

  std::vector<std::size_t> wallet2::select_available_unmixable_outputs()
  {
    // RingCT outputs are excluded, so a reply without amount 0 cannot make them look unmixable and
    // get them frozen by discard_unmixable_outputs.
    return select_available_outputs_from_histogram(min_ring_size_for_fork(), false, true, false);
  }

  std::vector<std::size_t> wallet2::select_available_mixable_outputs()
  {
    // Not the exact complement of the unmixable list: if the reply lacks amount 0, RingCT outputs
    // appear in neither.
    return select_available_outputs_from_histogram(min_ring_size_for_fork(), true, true, true);
  }

  void wallet2::discard_unmixable_outputs()
  {
    // The indices come from this wallet's own list a moment ago: in range.
    for (const std::size_t i : select_available_unmixable_outputs())
      freeze(i);
  }

  void wallet2::device_show_address(std::uint32_t account_index, std::uint32_t address_index,
                                    const std::optional<crypto::hash8>& payment_id)
  {
    // A software wallet has no screen of its own to show the address on, so the call quietly does
    // nothing.
    if (m_device.m_key_device_type == hw::device::software)
      return;
    hw::device& hwdev = m_identity.m_account.get_keys().get_device();
    hwdev.display_address(quillstone::subaddress_index{account_index, address_index}, payment_id);
  }
}
