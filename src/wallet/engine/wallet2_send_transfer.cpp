// A payment request turned into transactions: the checks of the request
// against the balances, the spendable outputs grouped by subaddress, inputs
// picked one at a time while destinations fill the transactions' output
// slots, trial builds whose fee is raised until each transaction pays for
// its own weight, and the final builds checked against what was asked.
// The arithmetic lives in the transaction-planning rules; this file feeds
// them the wallet's outputs, the daemon's fees and the builder.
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
    // Outputs of one subaddress that a plan may spend.
    using index_group = std::pair<std::uint32_t, std::vector<std::size_t>>;

    std::string joined(const std::vector<std::size_t>& v)
    {
      std::string text;
      for (std::size_t i = 0; i < v.size(); ++i)
        text += (i ? " " : "") + std::to_string(v[i]);
      return text;
    }

    // Removes the first occurrence of `idx`, if any.
    void remove_if_present(std::vector<std::size_t>& list, std::size_t idx)
    {
      const auto it = std::find(list.begin(), list.end(), idx);
      if (it != list.end())
        rules::pop_index(list, static_cast<std::size_t>(it - list.begin()));
    }

    // One planned transaction: its inputs, outputs and accepted build.
    struct planned_tx
    {
      std::vector<std::size_t> selected_transfers;
      rules::planned_outputs outputs;
      quillstone::transaction tx;
      wallet2::pending_tx ptx;
      std::size_t weight = 0;
      std::uint64_t needed_fee = 0;
      std::vector<std::vector<wallet2::get_outs_entry>> outs;
    };
  }

  std::vector<wallet2::pending_tx> wallet2::create_transactions_2(
    std::vector<quillstone::tx_destination_entry> dsts, std::size_t fake_outputs_count, std::uint32_t priority,
    const std::vector<std::uint8_t>& extra, std::uint32_t subaddr_account, std::set<std::uint32_t> subaddr_indices,
    const unique_index_container& subtract_fee_from_outputs)
  {
    using quillstone::print_money;
    hw::device& hwdev = m_identity.m_account.get_device();
    const send_device_session device_session(hwdev);

    const std::vector<quillstone::tx_destination_entry> requested_dsts = dsts;
    if (m_light.m_light_wallet)
      light_wallet_get_unspent_outs();

    const send_context ctx = make_send_context(priority, true);
    const std::uint64_t upper_transaction_weight_limit = ctx.upper_transaction_weight_limit;
    const std::uint64_t tx_weight_target = rules::tx_weight_target(upper_transaction_weight_limit);
    const bool fee_per_weight = ctx.fee_per_weight;
    const bool use_rct = ctx.use_rct;
    const bool bulletproof = ctx.bulletproof;
    const bool bulletproof_plus = ctx.bulletproof_plus;
    const bool clsag = ctx.clsag;
    const bool use_view_tags = ctx.use_view_tags;
    const std::uint64_t base_fee = ctx.base_fee;
    const std::uint64_t fee_quantization_mask = ctx.fee_quantization_mask;

    const std::uint64_t needed_money =
      rules::check_transfer_request(dsts, subtract_fee_from_outputs, m_identity.m_nettype);
    const bool fee_from_destinations = !subtract_fee_from_outputs.empty();

    const auto unlocked_balance_per_subaddr = unlocked_balance_per_subaddress(subaddr_account, false);
    const auto balance_per_subaddr = balance_per_subaddress(subaddr_account, false);
    if (subaddr_indices.empty())
      for (const auto& entry : balance_per_subaddr)
        subaddr_indices.insert(entry.first);

    const int mixin = static_cast<int>(fake_outputs_count);
    const auto size_estimate = [&](std::size_t n_inputs, std::size_t n_outputs, std::size_t extra_size) {
      return static_cast<std::uint64_t>(rules::estimate_rct_tx_size(static_cast<int>(n_inputs), mixin,
                                                                    static_cast<int>(n_outputs), extra_size,
                                                                    bulletproof, clsag, bulletproof_plus,
                                                                    use_view_tags));
    };
    const auto weight_estimate = [&](std::size_t n_inputs, std::size_t n_outputs) {
      return ctx.weight_estimate(n_inputs, n_outputs, fake_outputs_count, extra.size());
    };
    const auto fee_from_counts = [&](std::size_t n_inputs, std::size_t n_outputs) {
      if (fee_per_weight)
        return rules::fee_for_weight(weight_estimate(n_inputs, n_outputs), base_fee, fee_quantization_mask);
      return rules::fee_for_size(size_estimate(n_inputs, n_outputs, extra.size()), base_fee);
    };
    const auto fee_of_built = [&](const quillstone::transaction& tx, std::size_t blob_size) {
      return ctx.fee_of_built(tx, blob_size);
    };

    std::uint64_t min_fee = base_fee * size_estimate(1, 2, extra.size());
    if (size_estimate(1, 2, extra.size()) != 0 && min_fee / size_estimate(1, 2, extra.size()) != base_fee)
      min_fee = UINT64_MAX;
    std::uint64_t balance_subtotal = 0, unlocked_balance_subtotal = 0;
    for (std::uint32_t index_minor : subaddr_indices)
    {
      const auto b = balance_per_subaddr.find(index_minor);
      if (b != balance_per_subaddr.end())
        balance_subtotal = std::max(balance_subtotal, balance_subtotal + b->second);
      const auto u = unlocked_balance_per_subaddr.find(index_minor);
      if (u != unlocked_balance_per_subaddr.end())
        unlocked_balance_subtotal = std::max(unlocked_balance_subtotal, unlocked_balance_subtotal + u->second.first);
    }
    rules::check_balance_covers(needed_money, min_fee, fee_from_destinations, balance_subtotal,
                                unlocked_balance_subtotal);
    for (std::uint32_t index_minor : subaddr_indices)
      MDEBUG("Candidate subaddress index for spending: " << index_minor);

    const std::uint64_t fractional_threshold = rules::fractional_threshold(
      size_estimate(1, 2, 0), size_estimate(2, 2, 0), base_fee, fee_per_weight);

    // The spendable outputs, grouped by subaddress.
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
    spendable_groups spendable;
    if (!subaddr_indices.empty())
      spendable = spendable_outputs(subaddr_account, subaddr_indices, fractional_threshold, use_rct, in_range);
    std::vector<index_group>& unused_transfers_groups = spendable.non_dust;
    std::vector<index_group>& unused_dust_groups = spendable.dust;
    std::size_t num_nondust_outputs = 0, num_dust_outputs = 0;
    for (const index_group& group : unused_transfers_groups)
      num_nondust_outputs += group.second.size();
    for (const index_group& group : unused_dust_groups)
      num_dust_outputs += group.second.size();
    const transfer_container& transfers = m_cache.m_transfers;
    const auto unlocked_of = [&](std::uint32_t minor) -> std::uint64_t {
      const auto it = unlocked_balance_per_subaddr.find(minor);
      return it == unlocked_balance_per_subaddr.end() ? 0 : it->second.first;
    };
    const auto richest_first = [&](const index_group& a, const index_group& b) {
      return unlocked_of(a.first) > unlocked_of(b.first);
    };
    std::sort(unused_transfers_groups.begin(), unused_transfers_groups.end(), richest_first);
    std::sort(unused_dust_groups.begin(), unused_dust_groups.end(), richest_first);
    MDEBUG("Starting with " << num_nondust_outputs << " non-dust outputs and " << num_dust_outputs << " dust outputs");
    if (unused_transfers_groups.empty() && unused_dust_groups.empty())
      return {};
    if (unused_transfers_groups.empty())
      unused_transfers_groups.push_back(index_group{0, {}});
    if (unused_dust_groups.empty())
      unused_dust_groups.push_back(index_group{0, {}});

    // Inputs that pay the whole request alone or as a pair, when there are.
    std::vector<std::size_t> preferred_inputs;
    MDEBUG("checking preferred");
    if (use_rct)
    {
      const std::uint64_t estimated_fee =
        fee_per_weight ? rules::fee_for_weight(size_estimate(2, 2, extra.size()), base_fee, fee_quantization_mask)
                       : rules::fee_for_size(size_estimate(2, 2, extra.size()), base_fee);
      const std::uint64_t wanted =
        fee_from_destinations ? needed_money : std::max(needed_money, needed_money + estimated_fee);
      preferred_inputs = pick_preferred_rct_inputs(wanted, subaddr_account, subaddr_indices);
      if (!preferred_inputs.empty())
      {
        std::string text = "Found preferred rct inputs for rct tx: ";
        for (std::size_t i : preferred_inputs)
          text += std::to_string(i) + " (" + print_money(transfers[i].amount()) + ") ";
        MINFO(text);
        const std::uint32_t minor = transfers[preferred_inputs.front()].m_subaddr_index.minor;
        for (std::vector<index_group>* groups : {&unused_transfers_groups, &unused_dust_groups})
          for (std::size_t g = 1; g < groups->size(); ++g)
            if ((*groups)[g].first == minor)
            {
              std::swap((*groups)[0], (*groups)[g]);
              break;
            }
      }
    }
    MDEBUG("done checking preferred");

    rules::unpaid_destinations unpaid(std::move(dsts));
    std::vector<planned_tx> planned_txes(1);
    std::uint64_t accumulated_fee = 0, accumulated_change = 0;
    bool adding_fee = false;
    std::uint64_t needed_fee = 0, available_for_fee = 0;
    unsigned original_output_index = 0;
    std::vector<std::vector<get_outs_entry>> outs;
    std::unordered_set<crypto::public_key> valid_public_keys_cache;
    const rules::second_input_minimum second_input =
      rules::second_input_minimums(m_settings.m_min_output_value, m_settings.m_min_output_count);

    const auto inputs_total = [&](const planned_tx& ptx_plan) {
      std::uint64_t total = 0;
      for (std::size_t i : ptx_plan.selected_transfers)
        total = std::max(total, total + transfers[i].amount());
      return total;
    };
    const auto dsts_total = [](const std::vector<quillstone::tx_destination_entry>& list) {
      std::uint64_t total = 0;
      for (const auto& d : list)
        total = std::max(total, total + d.amount);
      return total;
    };
    const auto is_rct_output = [&](std::size_t i) { return transfers[i].is_rct(); };
    const auto any_rct_left = [&]() {
      const auto& nondust = unused_transfers_groups.front().second;
      const auto& dust = unused_dust_groups.front().second;
      return std::any_of(nondust.begin(), nondust.end(), is_rct_output) ||
             std::any_of(dust.begin(), dust.end(), is_rct_output);
    };

    // One build of `plan` with `fee` into `test_tx` and `test_ptx`; returns
    // the blob size.
    const auto build = [&](const planned_tx& plan, std::uint64_t fee, std::vector<std::vector<get_outs_entry>>& rings,
                           quillstone::transaction& test_tx, pending_tx& test_ptx) {
      return build_planned_tx(ctx, plan.outputs.get_adjusted_dsts(fee), plan.selected_transfers, fake_outputs_count,
                              fee, extra, rings, valid_public_keys_cache, test_tx, test_ptx);
    };
    const auto weight_text = [](std::uint64_t weight) { return std::to_string(weight) + " weight"; };

    hwdev.set_mode(hw::device::create_dummy);
    while (unpaid.first_unpaid() || adding_fee || !preferred_inputs.empty() ||
           (use_rct && planned_txes.back().selected_transfers.size() < 2 && any_rct_left()))
    {
      planned_tx& tx = planned_txes.back();
      std::vector<std::size_t>& unused_transfers_indices = unused_transfers_groups.front().second;
      std::vector<std::size_t>& unused_dust_indices = unused_dust_groups.front().second;

      MDEBUG("Start of loop with " << unused_transfers_indices.size() << " " << unused_dust_indices.size()
                                   << ", tx.dsts.size() " << tx.outputs.dsts.size());
      MDEBUG("unused_transfers_indices: " << joined(unused_transfers_indices));
      MDEBUG("unused_dust_indices: " << joined(unused_dust_indices));
      MDEBUG("dsts size " << unpaid.dsts.size() << ", first "
                          << (unpaid.dsts.empty() ? "-" : print_money(unpaid.dsts.front().amount)));
      MDEBUG("adding_fee " << adding_fee << ", use_rct " << use_rct);

      if (unused_dust_indices.empty() && unused_transfers_indices.empty())
      {
        MDEBUG("No more outputs to choose from");
        RAISE_WALLET_ERROR_IF(1, error::tx_not_possible,
                              m_light.m_light_wallet ? m_light.m_light_wallet_unlocked_balance
                                                     : unlocked_balance(subaddr_account, false),
                              needed_money, accumulated_fee + needed_fee);
      }

      std::size_t idx;
      if (!preferred_inputs.empty())
      {
        idx = preferred_inputs.back();
        preferred_inputs.pop_back();
        remove_if_present(unused_transfers_indices, idx);
        remove_if_present(unused_dust_indices, idx);
      }
      else if (!unpaid.first_unpaid() && !adding_fee)
      {
        // A second input is taken only when it tells nothing about the first.
        std::vector<std::size_t> rct_indices;
        for (const std::vector<std::size_t>* list : {&unused_dust_indices, &unused_transfers_indices})
          for (std::size_t i : *list)
            if (transfers[i].is_rct())
              rct_indices.push_back(i);
        idx = pop_least_related_input(rct_indices, tx.selected_transfers, true);
        if (transfers[idx].amount() >= second_input.value)
        {
          const std::size_t large = static_cast<std::size_t>(
            std::count_if(unused_transfers_indices.begin(), unused_transfers_indices.end(),
                          [&](std::size_t i) { return transfers[i].amount() >= second_input.value; }));
          if (large < second_input.count)
          {
            MDEBUG("Second output was not strictly needed, and we're running out of outputs above "
                   << print_money(second_input.value) << ", not adding");
            break;
          }
        }
        const float relatedness =
          tx.selected_transfers.empty() ? 0.0f
                                        : output_relatedness(transfers[idx], transfers[tx.selected_transfers.front()]);
        if (relatedness > 0.0f)
        {
          MDEBUG("Second output was not strictly needed, and relatedness " << relatedness << ", not adding");
          break;
        }
        remove_if_present(unused_transfers_indices, idx);
        remove_if_present(unused_dust_indices, idx);
      }
      else
      {
        idx = pop_least_related_input(unused_transfers_indices.empty() ? unused_dust_indices
                                                                       : unused_transfers_indices,
                                      tx.selected_transfers, false);
      }

      const transfer_details& td = transfers[idx];
      MDEBUG("Picking output " << idx << ", amount " << print_money(td.amount()) << ", ki "
                               << quex::hex_for_log(td.m_key_image));
      tx.selected_transfers.push_back(idx);
      std::uint64_t available_amount = td.amount();
      outs.clear();

      bool out_slots_exhausted = false;
      if (adding_fee)
      {
        MDEBUG("We need more fee, adding it to fee");
        available_for_fee = std::max(available_for_fee, available_for_fee + available_amount);
      }
      else
      {
        out_slots_exhausted = rules::pay_destinations(
          tx.outputs, unpaid, available_amount, original_output_index, subtract_fee_from_outputs,
          m_settings.m_merge_destinations,
          [&](std::size_t n_outputs) { return weight_estimate(tx.selected_transfers.size(), n_outputs); },
          tx_weight_target, m_identity.m_nettype);
      }

      MDEBUG("Considering whether to create a tx now, " << tx.selected_transfers.size() << " inputs, tx limit "
                                                        << upper_transaction_weight_limit);

      // Whether to build the transaction now.
      bool try_tx = false;
      if (out_slots_exhausted)
      {
        MDEBUG("Transaction is full, will create it and start a new tx");
        try_tx = true;
      }
      else if (!preferred_inputs.empty())
      {
      }
      else if (adding_fee)
      {
        try_tx = available_for_fee >= needed_fee;
      }
      else
      {
        const std::uint64_t estimated_weight =
          weight_estimate(tx.selected_transfers.size(), tx.outputs.dsts.size() + 1);
        try_tx = unpaid.dsts.empty() || estimated_weight >= tx_weight_target;
        RAISE_WALLET_ERROR_IF(try_tx && tx.outputs.dsts.empty(), error::tx_too_big, estimated_weight,
                              upper_transaction_weight_limit);
      }

      if (try_tx)
      {
        quillstone::transaction test_tx;
        pending_tx test_ptx;
        const std::uint64_t in_total = inputs_total(tx);
        const std::uint64_t out_total = dsts_total(tx.outputs.dsts);
        const std::size_t num_outputs = rules::planned_output_count(tx.outputs.dsts.size(), in_total, out_total);
        needed_fee = fee_from_counts(tx.selected_transfers.size(), num_outputs);
        available_for_fee = rules::carve_fee_from_partial_payment(needed_fee, available_for_fee, unpaid, tx.outputs,
                                                                  original_output_index, test_ptx.fee,
                                                                  m_identity.m_nettype);
        const std::uint64_t wanted =
          fee_from_destinations ? out_total : std::max(out_total, out_total + needed_fee);
        if (in_total < wanted)
        {
          MDEBUG("We don't have enough for the basic fee, switching to adding_fee");
          adding_fee = true;
        }
        else
        {
          MDEBUG("Trying to create a tx now, with " << tx.outputs.dsts.size() << " outputs and "
                                                    << tx.selected_transfers.size() << " inputs");
          std::size_t blob_size = build(tx, needed_fee, outs, test_tx, test_ptx);
          needed_fee = fee_of_built(test_ptx.tx, blob_size);
          available_for_fee = rules::available_for_fee_after_build(
            tx.outputs, test_ptx.fee, test_ptx.dust, test_ptx.dust_added_to_fee, test_ptx.change_dts.amount);
          MDEBUG("Made a " << weight_text(quillstone::get_transaction_weight(test_ptx.tx, blob_size))
                           << " tx, with " << print_money(available_for_fee) << " available for fee ("
                           << print_money(needed_fee) << " needed)");
          available_for_fee = rules::carve_fee_from_partial_payment(needed_fee, available_for_fee, unpaid,
                                                                    tx.outputs, original_output_index, test_ptx.fee,
                                                                    m_identity.m_nettype);
          if (needed_fee > available_for_fee)
          {
            MDEBUG("We could not make a tx, switching to fee accumulation");
            adding_fee = true;
          }
          else
          {
            MDEBUG("We made a tx, adjusting fee and saving it, we need " << print_money(needed_fee)
                                                                       << " and we have "
                                                                       << print_money(test_ptx.fee));
            needed_fee = rules::settle_fee(needed_fee, [&](std::uint64_t fee) {
              blob_size = build(tx, fee, outs, test_tx, test_ptx);
              const std::uint64_t fee_needed = fee_of_built(test_ptx.tx, blob_size);
              MDEBUG("Made an attempt at a  final "
                     << weight_text(quillstone::get_transaction_weight(test_ptx.tx, blob_size)) << " tx, with "
                     << print_money(test_ptx.fee) << " fee  and " << print_money(test_ptx.change_dts.amount)
                     << " change");
              return rules::fee_attempt{test_ptx.fee, fee_needed};
            }).fee_needed;
            MDEBUG("Made a final " << weight_text(quillstone::get_transaction_weight(test_ptx.tx, blob_size))
                                   << " tx, with " << print_money(test_ptx.fee) << " fee  and "
                                   << print_money(test_ptx.change_dts.amount) << " change");
            tx.tx = test_tx;
            tx.ptx = test_ptx;
            tx.weight = quillstone::get_transaction_weight(test_tx, blob_size);
            tx.outs = outs;
            tx.needed_fee = test_ptx.fee;
            accumulated_fee += test_ptx.fee;
            accumulated_change += test_ptx.change_dts.amount;
            adding_fee = false;
            if (!unpaid.dsts.empty())
            {
              MDEBUG("We have more to pay, starting another tx");
              planned_txes.emplace_back();
              original_output_index = 0;
            }
          }
        }
      }

      // Once the current subaddress is drained, move on to the next.
      if (unpaid.first_unpaid() || adding_fee)
      {
        if (unused_transfers_groups.front().second.empty() && unused_transfers_groups.size() > 1)
          unused_transfers_groups.erase(unused_transfers_groups.begin());
        if (unused_dust_groups.front().second.empty() && unused_dust_groups.size() > 1)
          unused_dust_groups.erase(unused_dust_groups.begin());
      }
    }

    MINFO("Done creating " << planned_txes.size() << " transactions, " << print_money(accumulated_fee)
                           << " total fee, " << print_money(accumulated_change) << " total change");

    hwdev.set_mode(hw::device::create_real);
    for (planned_tx& tx : planned_txes)
    {
      quillstone::transaction test_tx;
      pending_tx test_ptx;
      const std::size_t blob_size = build(tx, tx.needed_fee, tx.outs, test_tx, test_ptx);
      tx.tx = test_tx;
      tx.ptx = test_ptx;
      tx.weight = quillstone::get_transaction_weight(test_tx, blob_size);
    }

    std::vector<pending_tx> ptx_vector;
    for (std::size_t n = 0; n < planned_txes.size(); ++n)
    {
      const planned_tx& tx = planned_txes[n];
      std::uint64_t amount_in = 0;
      for (std::size_t idx : tx.selected_transfers)
        amount_in += transfers[idx].amount();
      MINFO("  Transaction " << (n + 1) << "/" << planned_txes.size() << " "
                             << quex::hex_for_log(quillstone::get_transaction_hash(tx.ptx.tx)) << ": "
                             << weight_text(tx.weight) << ", sending " << print_money(amount_in) << " in "
                             << tx.selected_transfers.size() << " outputs to " << tx.outputs.dsts.size()
                             << " destination(s), including " << print_money(tx.ptx.fee) << " fee, "
                             << print_money(tx.ptx.change_dts.amount) << " change");
      ptx_vector.push_back(tx.ptx);
    }

    sanity_check(ptx_vector, requested_dsts, subtract_fee_from_outputs);
    return ptx_vector;
  }
}
