// A payment request turned into transactions: the checks of the request
// against the balances, the spendable outputs grouped by subaddress, inputs
// picked one at a time while destinations fill the transactions' output
// slots, trial builds whose fee is raised until each transaction pays for
// its own weight, and the final builds checked against what was asked.
// The arithmetic and the planning loop live in the transaction-planning
// rules; this file feeds them the wallet's outputs, the daemon's fees and the
// builder.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/input_picking.h"
#include "wallet/rules/tx_weight_estimate.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // The size, weight and fee estimates of one transfer's transactions,
    // over the engine's send context.
    template <class send_context>
    struct transfer_estimates
    {
      // Held by reference, so the estimates must not outlive the send context they were made from.
      const send_context& ctx;
      std::size_t fake_outputs_count;
      std::size_t extra_size;

      // Bytes, not weight. The ring size comes in through fake_outputs_count, and the proof and
      // signature flags come from the context, so an estimate matches the kind of transaction this
      // send will build.
      std::uint64_t size(std::size_t n_inputs, std::size_t n_outputs, std::size_t extra) const
      {
        return rules::estimate_rct_tx_size(static_cast<int>(n_inputs), static_cast<int>(fake_outputs_count),
                                           static_cast<int>(n_outputs), extra, ctx.bulletproof, ctx.clsag,
                                           ctx.bulletproof_plus, ctx.use_view_tags);
      }
      std::uint64_t weight(std::size_t n_inputs, std::size_t n_outputs) const
      {
        return ctx.weight_estimate(n_inputs, n_outputs, fake_outputs_count, extra_size);
      }
      // Prices a transaction from its input and output counts alone, before anything is built. The
      // context decides the basis: by weight with the quantization mask, or by plain size without
      // it. The planner gets this through a hook as its first guess of the fee.
      std::uint64_t fee_from_counts(std::size_t n_inputs, std::size_t n_outputs) const
      {
        if (ctx.fee_per_weight)
          return rules::fee_for_weight(weight(n_inputs, n_outputs), ctx.base_fee, ctx.fee_quantization_mask);
        return rules::fee_for_size(size(n_inputs, n_outputs, extra_size), ctx.base_fee);
      }
      // The fee of a transaction of one input and two outputs, saturating.
      std::uint64_t min_fee() const
      {
        // The product is tested by dividing it back. With a base fee of 2^63 and a size of 2 it
        // wraps to 0, and 0 / 2 is not 2^63, so UINT64_MAX is returned and the balance check sees
        // an unpayable fee instead of a tiny one. The test of s against 0 guards the division.
        const std::uint64_t s = size(1, 2, extra_size);
        const std::uint64_t fee = ctx.base_fee * s;
        return s != 0 && fee / s != ctx.base_fee ? UINT64_MAX : fee;
      }
      // The fee of two inputs and two outputs, estimated by size.
      std::uint64_t two_input_fee() const
      {
        // This only sets how much a preferred input or pair should cover. The fee that a
        // transaction pays is settled later by the plan.
        const std::uint64_t s = size(2, 2, extra_size);
        return ctx.fee_per_weight ? rules::fee_for_weight(s, ctx.base_fee, ctx.fee_quantization_mask)
                                  : rules::fee_for_size(s, ctx.base_fee);
      }
      // Hands the rule two sizes that differ by a single input, both with an empty extra, so that
      // the length of the caller's extra has no part in the threshold.
      std::uint64_t fractional_threshold() const
      {
        return rules::fractional_threshold(size(1, 2, 0), size(2, 2, 0), ctx.base_fee, ctx.fee_per_weight);
      }
    };
  }

  // Settles which subaddresses may pay and refuses the request early if their balances fall short.
  // The returned record keeps the settled set together with the unlocked balances, so that
  // transfer_spend_groups ranks by the same figures that were checked here.
  wallet2::transfer_sources wallet2::check_transfer_sources(std::uint32_t subaddr_account,
                                                            std::set<std::uint32_t> subaddr_indices,
                                                            std::uint64_t needed_money, std::uint64_t min_fee,
                                                            bool fee_from_destinations)
  {
    transfer_sources sources;
    sources.unlocked = unlocked_balance_per_subaddress(subaddr_account, false);
    const auto balance_per_subaddr = balance_per_subaddress(subaddr_account, false);
    // An empty request means every subaddress of the account that has a balance entry. The set is
    // filled before the sums, so the totals and the later choice of outputs cover the same
    // subaddresses.
    if (subaddr_indices.empty())
      for (const auto& entry : balance_per_subaddr)
        subaddr_indices.insert(entry.first);
    std::uint64_t balance_subtotal = 0, unlocked_balance_subtotal = 0;
    for (std::uint32_t index_minor : subaddr_indices)
    {
      // The max keeps a wrapped sum from looking like a small balance: a subtotal of 2^64 - 10
      // plus 20 wraps to 10, and the earlier subtotal is kept. A requested index without an entry
      // adds nothing.
      const auto b = balance_per_subaddr.find(index_minor);
      if (b != balance_per_subaddr.end())
        balance_subtotal = std::max(balance_subtotal, balance_subtotal + b->second);
      const auto u = sources.unlocked.find(index_minor);
      // The map's value is a record whose first part is the unlocked amount; the rest plays no
      // role in the sum.
      if (u != sources.unlocked.end())
        unlocked_balance_subtotal = std::max(unlocked_balance_subtotal, unlocked_balance_subtotal + u->second.first);
    }
    rules::check_balance_covers(needed_money, min_fee, fee_from_destinations, balance_subtotal,
                                unlocked_balance_subtotal);
    for (std::uint32_t index_minor : subaddr_indices)
      MDEBUG("Candidate subaddress index for spending: " << index_minor);
    // Moved last, because the loops above still read the set.
    sources.subaddr_indices = std::move(subaddr_indices);
    return sources;
  }

  wallet2::spendable_groups wallet2::transfer_spend_groups(std::uint32_t subaddr_account,
                                                           const transfer_sources& sources,
                                                           std::uint64_t fractional_threshold, bool use_rct)
  {
    using quillstone::print_money;
    // Both limits are inclusive: with a range of 5 to 10, outputs of 5 and 10 are kept while 4 and
    // 11 are dropped. Amounts are in atomic units, and print_money is for the log text alone.
    const auto in_range = [&](std::size_t i, const transfer_details& td) {
      if (td.amount() <= m_settings.m_ignore_outputs_above && td.amount() >= m_settings.m_ignore_outputs_below)
        return true;
      MDEBUG("Ignoring output " << i << " of amount " << print_money(td.amount())
                                << " which is outside prescribed range ["
                                << print_money(m_settings.m_ignore_outputs_below) << ", "
                                << print_money(m_settings.m_ignore_outputs_above) << "]");
      return false;
    };
    // No subaddress with a balance: nothing to spend.
    spendable_groups groups;
    if (!sources.subaddr_indices.empty())
      groups = spendable_outputs(subaddr_account, sources.subaddr_indices, fractional_threshold, use_rct, in_range);
    // The counts are taken for the log line below and steer nothing.
    std::size_t num_nondust_outputs = 0, num_dust_outputs = 0;
    for (const subaddress_outputs& group : groups.non_dust)
      num_nondust_outputs += group.second.size();
    for (const subaddress_outputs& group : groups.dust)
      num_dust_outputs += group.second.size();
    // Groups are ranked with the balances read in check_transfer_sources, without asking for them
    // again. A subaddress missing from that map ranks as 0.
    rules::order_by_unlocked_balance(groups, [&](std::uint32_t minor) -> std::uint64_t {
      const auto it = sources.unlocked.find(minor);
      return it == sources.unlocked.end() ? 0 : it->second.first;
    });
    MDEBUG("Starting with " << num_nondust_outputs << " non-dust outputs and " << num_dust_outputs << " dust outputs");
    return groups;
  }

  rules::transfer_plan_terms wallet2::transfer_terms(const send_context& ctx, std::uint64_t needed_money,
                                                     const unique_index_container& subtract_fee_from_outputs) const
  {
    rules::transfer_plan_terms terms;
    terms.use_rct = ctx.use_rct;
    terms.upper_transaction_weight_limit = ctx.upper_transaction_weight_limit;
    // Derived from the same upper limit as the line above, so the target and the hard limit cannot
    // come from different contexts.
    terms.tx_weight_target = rules::tx_weight_target(ctx.upper_transaction_weight_limit);
    terms.merge_destinations = m_settings.m_merge_destinations;
    terms.second_input = rules::second_input_minimums(m_settings.m_min_output_value, m_settings.m_min_output_count);
    terms.subtract_fee_from_outputs = subtract_fee_from_outputs;
    terms.needed_money = needed_money;
    terms.nettype = m_identity.m_nettype;
    return terms;
  }

  // Returns indices into m_transfers and, as a side effect, reorders groups in place: the
  // subaddress of the first preferred input comes to the front before the planner gets the groups.
  // When nothing is found the order stays as it was ranked.
  std::vector<std::size_t> wallet2::preferred_transfer_inputs(std::uint64_t wanted, std::uint32_t subaddr_account,
                                                              const std::set<std::uint32_t>& subaddr_indices,
                                                              spendable_groups& groups)
  {
    const std::vector<std::size_t> preferred = pick_preferred_rct_inputs(wanted, subaddr_account, subaddr_indices);
    if (preferred.empty())
      return preferred;
    const transfer_container& transfers = m_cache.m_transfers;
    std::string text = "Found preferred rct inputs for rct tx: ";
    for (std::size_t i : preferred)
      text += std::to_string(i) + " (" + quillstone::print_money(transfers[i].amount()) + ") ";
    MINFO(text);
    rules::bring_subaddress_to_front(groups, transfers[preferred.front()].m_subaddr_index.minor);
    return preferred;
  }

  // The handler belongs to the whole body, so by the time it runs the locals, among them the
  // device session and the lent waits, are already destroyed. It has to leave by an exception,
  // since it has no value to return.
  std::vector<wallet2::pending_tx> wallet2::create_transactions_2(
    std::vector<quillstone::tx_destination_entry> dsts, std::size_t fake_outputs_count, std::uint32_t priority,
    const std::vector<std::uint8_t>& extra, std::uint32_t subaddr_account, std::set<std::uint32_t> subaddr_indices,
    const unique_index_container& subtract_fee_from_outputs)
  try
  {
    // Declared first and therefore released last: daemon waits stay lent for the whole send,
    // including the final builds and the closing check.
    const lent_daemon_waits lent(*this);
    hw::device& hwdev = m_identity.m_account.get_device();
    const send_device_session device_session(hwdev);
    // A copy taken before dsts goes through the request check and is moved into the planner. The
    // closing sanity check needs the request as the caller made it.
    const std::vector<quillstone::tx_destination_entry> requested_dsts = dsts;
    if (m_light.m_light_wallet)
      light_wallet_get_unspent_outs();

    // The request, the balances and the outputs it may spend.
    const send_context ctx = make_send_context(priority, true);
    const transfer_estimates<send_context> estimates{ctx, fake_outputs_count, extra.size()};
    // Naming at least one output to bear the fee switches the whole send: the balance then has to
    // cover the destinations alone.
    const bool fee_from_destinations = !subtract_fee_from_outputs.empty();
    const std::uint64_t needed_money =
      rules::check_transfer_request(dsts, subtract_fee_from_outputs, m_identity.m_nettype);
    const transfer_sources sources = check_transfer_sources(subaddr_account, std::move(subaddr_indices), needed_money,
                                                            estimates.min_fee(), fee_from_destinations);
    spendable_groups groups =
      transfer_spend_groups(subaddr_account, sources, estimates.fractional_threshold(), ctx.use_rct);
    // Without a group to spend from, the caller gets an empty vector and no exception.
    if (!rules::give_each_list_a_front_group(groups))
      return {};

    // Inputs that pay the whole request alone or as a pair, when there are.
    std::vector<std::size_t> preferred_inputs;
    MDEBUG("checking preferred");
    // When the destinations bear the fee, the amount already includes it. Otherwise room for a
    // two-input fee is added: a request of 100 with a fee of 3 looks for 103. If the sum wraps,
    // max falls back to the bare amount.
    if (ctx.use_rct)
      preferred_inputs = preferred_transfer_inputs(
        fee_from_destinations ? needed_money : std::max(needed_money, needed_money + estimates.two_input_fee()),
        subaddr_account, sources.subaddr_indices, groups);
    MDEBUG("done checking preferred");

    // The plan, its trial builds keeping the rings of each accepted one.
    plan_builds builds;
    // The hooks capture locals by reference, so they are valid only while this call runs; the
    // planner must use them before it returns.
    rules::transfer_plan_hooks hooks;
    hooks.weight_estimate = [&](std::size_t n_inputs, std::size_t n_outputs) {
      return estimates.weight(n_inputs, n_outputs);
    };
    hooks.fee_from_counts = [&](std::size_t n_inputs, std::size_t n_outputs) {
      return estimates.fee_from_counts(n_inputs, n_outputs);
    };
    hooks.build = trial_builder(ctx, builds, fake_outputs_count, extra);
    // Building and accepting are separate steps because a trial may be repeated with a higher fee;
    // what is kept under tx_number belongs to the trial the planner settled on.
    hooks.accept = [&](std::size_t tx_number) { builds.accept(tx_number); };
    // A light wallet answers with the figure it already stores, a full one computes the balance of
    // the paying account.
    hooks.unlocked_balance = [&] {
      return m_light.m_light_wallet ? m_light.m_light_wallet_unlocked_balance : unlocked_balance(subaddr_account, false);
    };
    hooks.random_bytes = shared_random_bytes();
    // Set before planning starts, since the planner runs the trial builds from inside the next
    // call.
    hwdev.set_mode(hw::device::create_dummy);
    const rules::transfer_plan plan =
      rules::plan_transfer(transfer_terms(ctx, needed_money, subtract_fee_from_outputs), plan_inputs(), groups,
                           std::move(preferred_inputs), std::move(dsts), hooks);

    // The final builds, checked against the request.
    std::vector<final_plan> finals;
    // The destinations are taken with the settled fee applied, which matters when some of them
    // bear it. The finals keep the plan's order, because the builds are kept by transaction
    // number.
    for (const rules::planned_transfer& tx : plan.txes)
      finals.push_back(final_plan{tx.selected_transfers, tx.outputs.get_adjusted_dsts(tx.needed_fee), tx.needed_fee});
    std::vector<pending_tx> ptx_vector = build_final_txes(ctx, finals, builds, plan.accumulated_fee,
                                                          plan.accumulated_change, fake_outputs_count, extra);
    // Runs on the finished transactions before the caller receives any of them, so a mismatch with
    // the request ends the send here.
    sanity_check(ptx_vector, requested_dsts, subtract_fee_from_outputs);
    return ptx_vector;
  }
  catch (...)
  {
    // Called inside the handler, where the exception in flight can still be examined and thrown
    // on.
    rethrow_send_failure("create_transactions_2");
  }
}
