// Sweeps: every chosen output spent to one address, in as many transactions
// as the weight limit needs, each paying all its inputs hold less its fee,
// shared equally over the requested number of outputs. The entry points
// choose the outputs (an account's or subaddresses', one by key image, the
// unmixable ones); the driver picks them into transactions, settles each
// fee and checks the result against the total swept.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <iterator>
#include <map>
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
    struct tx_plan
    {
      std::vector<std::size_t> selected_transfers;
      std::vector<quillstone::tx_destination_entry> dsts;
      quillstone::transaction tx;
      wallet2::pending_tx ptx;
      std::size_t weight = 0;
      std::uint64_t needed_fee = 0;
      std::vector<std::vector<wallet2::get_outs_entry>> outs;
    };

    bool non_dust(const wallet2::transfer_details& td)
    {
      return td.is_rct() || quillstone::is_valid_decomposed_amount(td.amount());
    }
  }

  std::vector<wallet2::pending_tx> wallet2::create_transactions_from(
    const quillstone::account_public_address& address, bool is_subaddress, std::size_t outputs,
    std::vector<std::size_t> unused_transfers_indices, std::vector<std::size_t> unused_dust_indices,
    std::size_t fake_outs_count, std::uint32_t priority, const std::vector<std::uint8_t>& extra)
  {
    using quillstone::print_money;
    hw::device& hwdev = m_identity.m_account.get_device();
    const send_device_session device_session(hwdev);
    const transfer_container& transfers = m_cache.m_transfers;

    const send_context ctx = make_send_context(priority, fake_outs_count > 0);
    const std::uint64_t upper_transaction_weight_limit = ctx.upper_transaction_weight_limit;
    const bool fee_per_weight = ctx.fee_per_weight;
    const bool use_rct = ctx.use_rct;
    const std::uint64_t base_fee = ctx.base_fee;
    const std::uint64_t fee_quantization_mask = ctx.fee_quantization_mask;

    MDEBUG("Starting with " << unused_transfers_indices.size() << " non-dust outputs and "
                            << unused_dust_indices.size() << " dust outputs");
    if (unused_transfers_indices.empty() && unused_dust_indices.empty())
      return {};
    RAISE_WALLET_ERROR_IF(outputs == 0, error::wallet_internal_error, "A sweep needs at least one output");

    const int mixin = static_cast<int>(fake_outs_count);
    const auto weight_estimate = [&](std::size_t n_inputs, std::size_t n_outputs) {
      return ctx.weight_estimate(n_inputs, n_outputs, fake_outs_count, extra.size());
    };
    const auto estimated_fee = [&](std::size_t n_inputs, std::size_t n_outputs) {
      if (fee_per_weight)
        return rules::fee_for_weight(weight_estimate(n_inputs, n_outputs), base_fee, fee_quantization_mask);
      return rules::fee_for_size(rules::estimate_tx_byte_size(use_rct, static_cast<int>(n_inputs), mixin,
                                                              static_cast<int>(n_outputs), extra.size(),
                                                              ctx.bulletproof, ctx.clsag, ctx.bulletproof_plus,
                                                              ctx.use_view_tags),
                                 base_fee);
    };
    const auto fee_of_built = [&](const quillstone::transaction& tx, std::size_t blob_size) {
      return ctx.fee_of_built(tx, blob_size);
    };

    std::vector<std::vector<get_outs_entry>> outs;
    std::unordered_set<crypto::public_key> valid_public_keys_cache;
    const auto build = [&](const std::vector<quillstone::tx_destination_entry>& dsts,
                           const std::vector<std::size_t>& selected, std::uint64_t fee,
                           std::vector<std::vector<get_outs_entry>>& rings, quillstone::transaction& test_tx,
                           pending_tx& test_ptx) {
      return build_planned_tx(ctx, dsts, selected, fake_outs_count, fee, extra, rings, valid_public_keys_cache,
                              test_tx, test_ptx);
    };
    const auto destination = [&](std::uint64_t amount) {
      quillstone::tx_destination_entry de{};
      de.amount = amount;
      de.addr = address;
      de.is_subaddress = is_subaddress;
      de.is_integrated = false;
      return de;
    };
    const auto inputs_total = [&](const std::vector<std::size_t>& selected) {
      std::uint64_t total = 0;
      for (std::size_t i : selected)
        total = std::max(total, total + transfers[i].amount());
      return total;
    };

    std::vector<tx_plan> txes(1);
    hwdev.set_mode(hw::device::create_dummy);
    const std::uint64_t tx_weight_target = rules::tx_weight_target(upper_transaction_weight_limit);
    const std::uint64_t dust_threshold_per_kb =
      rules::sweep_dust_threshold_per_kb(base_fee, upper_transaction_weight_limit);
    std::uint64_t picked_total = 0, accumulated_fee = 0, accumulated_change = 0;

    while (!unused_transfers_indices.empty() || !unused_dust_indices.empty())
    {
      tx_plan& tx = txes.back();
      const std::uint64_t dust_threshold =
        use_fork_rules(8, 0)
          ? rules::fee_for_weight(weight_estimate(tx.selected_transfers.size() + 1, tx.dsts.size() + 1), base_fee,
                                  fee_quantization_mask)
          : dust_threshold_per_kb;
      const bool from_dust =
        rules::sweep_picks_dust(unused_transfers_indices.empty(), unused_dust_indices.empty(), picked_total,
                                dust_threshold, tx.selected_transfers.size());
      const std::size_t idx = pop_least_related_input(transfers, from_dust ? unused_dust_indices
                                                                           : unused_transfers_indices,
                                                      tx.selected_transfers, false);
      MDEBUG("Picking output " << idx << ", amount " << print_money(transfers[idx].amount()));
      tx.selected_transfers.push_back(idx);
      picked_total = std::max(picked_total, picked_total + transfers[idx].amount());
      outs.clear();

      MDEBUG("Considering whether to create a tx now, " << tx.selected_transfers.size() << " inputs, tx limit "
                                                        << upper_transaction_weight_limit);
      const bool lists_empty = unused_transfers_indices.empty() && unused_dust_indices.empty();
      if (!lists_empty && weight_estimate(tx.selected_transfers.size(), tx.dsts.size() + 2) < tx_weight_target)
        continue;

      quillstone::transaction test_tx;
      pending_tx test_ptx;
      const std::uint64_t in_total = inputs_total(tx.selected_transfers);
      std::uint64_t dsts_total = 0;
      for (const auto& d : tx.dsts)
        dsts_total += d.amount;
      std::uint64_t needed_fee = estimated_fee(
        tx.selected_transfers.size(), rules::planned_output_count(tx.dsts.size(), in_total, dsts_total));
      for (std::size_t n = 0; n < (outputs > 1 ? outputs - 1 : outputs); ++n)
        tx.dsts.push_back(destination(1));
      MDEBUG("Trying to create a tx now, with " << tx.dsts.size() << " destinations and "
                                                << tx.selected_transfers.size() << " outputs");
      std::size_t blob_size = build(tx.dsts, tx.selected_transfers, needed_fee, outs, test_tx, test_ptx);
      needed_fee = fee_of_built(test_ptx.tx, blob_size);
      const auto held_for_fee = [&](const pending_tx& built) {
        std::uint64_t held = built.fee;
        held = std::max(held, held + built.change_dts.amount);
        for (const auto& d : built.dests)
          held = std::max(held, held + d.amount);
        return held;
      };
      const std::uint64_t available_for_fee = held_for_fee(test_ptx);
      MDEBUG("Made a " << quillstone::get_transaction_weight(test_ptx.tx, blob_size) << " weight tx, with "
                       << print_money(available_for_fee) << " available for fee (" << print_money(needed_fee)
                       << " needed)");
      if (outputs > 1)
        tx.dsts.push_back(destination(1));

      const rules::fee_attempt settled = rules::settle_sweep_fee(
        available_for_fee, needed_fee, tx.dsts,
        [&](const std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t fee) {
          MDEBUG("We made a tx, adjusting fee and saving it, we need " << print_money(fee) << " and we have "
                                                                       << print_money(test_ptx.fee));
          blob_size = build(dsts, tx.selected_transfers, fee, outs, test_tx, test_ptx);
          const std::uint64_t fee_needed = fee_of_built(test_ptx.tx, blob_size);
          MDEBUG("Made an attempt at a final " << quillstone::get_transaction_weight(test_ptx.tx, blob_size)
                                               << " weight tx, with " << print_money(test_ptx.fee) << " fee  and "
                                               << print_money(test_ptx.change_dts.amount) << " change");
          return rules::sweep_attempt{test_ptx.fee, fee_needed, held_for_fee(test_ptx)};
        });
      (void)settled;
      MDEBUG("Made a final " << quillstone::get_transaction_weight(test_ptx.tx, blob_size) << " weight tx, with "
                             << print_money(test_ptx.fee) << " fee  and " << print_money(test_ptx.change_dts.amount)
                             << " change");
      tx.tx = test_tx;
      tx.ptx = test_ptx;
      tx.weight = quillstone::get_transaction_weight(test_tx, blob_size);
      tx.outs = outs;
      tx.needed_fee = test_ptx.fee;
      accumulated_fee += test_ptx.fee;
      accumulated_change += test_ptx.change_dts.amount;
      if (!unused_transfers_indices.empty() || !unused_dust_indices.empty())
      {
        MDEBUG("We have more to pay, starting another tx");
        txes.emplace_back();
      }
    }

    MINFO("Done creating " << txes.size() << " transactions, " << print_money(accumulated_fee) << " total fee, "
                           << print_money(accumulated_change) << " total change");
    hwdev.set_mode(hw::device::create_real);
    for (tx_plan& tx : txes)
    {
      quillstone::transaction test_tx;
      pending_tx test_ptx;
      const std::size_t blob_size = build(tx.dsts, tx.selected_transfers, tx.needed_fee, tx.outs, test_tx, test_ptx);
      tx.tx = test_tx;
      tx.ptx = test_ptx;
      tx.weight = quillstone::get_transaction_weight(test_tx, blob_size);
    }

    std::vector<pending_tx> ptx_vector;
    std::uint64_t swept = 0;
    for (std::size_t n = 0; n < txes.size(); ++n)
    {
      const tx_plan& tx = txes[n];
      const std::uint64_t amount_in = inputs_total(tx.selected_transfers);
      MINFO("  Transaction " << (n + 1) << "/" << txes.size() << " "
                             << quex::hex_for_log(quillstone::get_transaction_hash(tx.ptx.tx)) << ": " << tx.weight
                             << " weight, sending " << print_money(amount_in) << " in "
                             << tx.selected_transfers.size() << " outputs to " << tx.dsts.size()
                             << " destination(s), including " << print_money(tx.ptx.fee) << " fee, "
                             << print_money(tx.ptx.change_dts.amount) << " change");
      swept += amount_in - tx.ptx.fee;
      ptx_vector.push_back(tx.ptx);
    }
    sanity_check(ptx_vector, {destination(swept)}, {});
    return ptx_vector;
  }

  std::vector<wallet2::pending_tx> wallet2::create_transactions_all(
    std::uint64_t below, const quillstone::account_public_address& address, bool is_subaddress, std::size_t outputs,
    std::size_t fake_outs_count, std::uint32_t priority, const std::vector<std::uint8_t>& extra,
    std::uint32_t subaddr_account, std::set<std::uint32_t> subaddr_indices)
  {
    const bool use_rct = use_fork_rules(4, 0);
    const bool fee_per_weight = use_fork_rules(8, 0);
    const bool bulletproof = use_fork_rules(8, 0);
    const bool bulletproof_plus = use_fork_rules(15, 0);
    const bool clsag = use_fork_rules(13, 0);
    const bool use_view_tags = use_fork_rules(15, 0);
    const std::uint64_t base_fee = get_base_fee(priority);

    const auto size_of = [&](int n_inputs) {
      return static_cast<std::uint64_t>(rules::estimate_tx_byte_size(use_rct, n_inputs,
                                                                     static_cast<int>(fake_outs_count), 2, 0,
                                                                     bulletproof, clsag, bulletproof_plus,
                                                                     use_view_tags));
    };
    const std::uint64_t fractional_threshold =
      rules::fractional_threshold(size_of(1), size_of(2), base_fee, fee_per_weight);

    const std::uint64_t account_unlocked =
      m_light.m_light_wallet ? m_light.m_light_wallet_unlocked_balance : unlocked_balance(subaddr_account, false);
    RAISE_WALLET_ERROR_IF(account_unlocked == 0, error::wallet_internal_error,
                          "No unlocked balance in the specified account");

    bool fund_found = false;
    const spendable_groups spendable =
      spendable_outputs(subaddr_account, subaddr_indices, fractional_threshold, use_rct,
                        [&](std::size_t, const transfer_details& td) {
                          fund_found = true;
                          return below == 0 || td.amount() < below;
                        });
    std::map<std::uint32_t, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>>
      unused_transfer_dust_indices_per_subaddr;
    for (const subaddress_outputs& group : spendable.non_dust)
      unused_transfer_dust_indices_per_subaddr[group.first].first = group.second;
    for (const subaddress_outputs& group : spendable.dust)
      unused_transfer_dust_indices_per_subaddr[group.first].second = group.second;
    RAISE_WALLET_ERROR_IF(!fund_found, error::wallet_internal_error,
                          "No unlocked balance in the specified subaddress(es)");
    RAISE_WALLET_ERROR_IF(unused_transfer_dust_indices_per_subaddr.empty(), error::wallet_internal_error,
                          "The smallest amount found is not below the specified threshold");

    std::vector<std::size_t> unused_transfers_indices, unused_dust_indices;
    if (!subaddr_indices.empty())
    {
      for (const auto& entry : unused_transfer_dust_indices_per_subaddr)
      {
        unused_transfers_indices.insert(unused_transfers_indices.end(), entry.second.first.begin(),
                                        entry.second.first.end());
        unused_dust_indices.insert(unused_dust_indices.end(), entry.second.second.begin(),
                                   entry.second.second.end());
        MDEBUG("Spending from subaddress index " << entry.first);
      }
    }
    else
    {
      // The main address is swept only when it is the only source.
      if (unused_transfer_dust_indices_per_subaddr.count(0) && unused_transfer_dust_indices_per_subaddr.size() >= 2)
        unused_transfer_dust_indices_per_subaddr.erase(0);
      auto it = unused_transfer_dust_indices_per_subaddr.begin();
      std::advance(it, rules::uniform_index(unused_transfer_dust_indices_per_subaddr.size(), m_services.random_bytes));
      unused_transfers_indices = it->second.first;
      unused_dust_indices = it->second.second;
      MDEBUG("Spending from subaddress index " << it->first);
    }
    return create_transactions_from(address, is_subaddress, outputs, unused_transfers_indices, unused_dust_indices,
                                    fake_outs_count, priority, extra);
  }

  std::vector<wallet2::pending_tx> wallet2::create_transactions_single(
    const crypto::key_image& ki, const quillstone::account_public_address& address, bool is_subaddress,
    std::size_t outputs, std::size_t fake_outs_count, std::uint32_t priority, const std::vector<std::uint8_t>& extra)
  {
    const bool use_rct = use_fork_rules(4, 0);
    std::vector<std::size_t> unused_transfers_indices, unused_dust_indices;
    const transfer_container& transfers = m_cache.m_transfers;
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const transfer_details& td = transfers[i];
      if (!td.m_key_image_known || td.m_key_image != ki || td.m_spent || td.m_frozen ||
          (td.is_rct() && !use_rct) || !is_transfer_unlocked(td))
        continue;
      (non_dust(td) ? unused_transfers_indices : unused_dust_indices).push_back(i);
      break;
    }
    return create_transactions_from(address, is_subaddress, outputs, unused_transfers_indices, unused_dust_indices,
                                    fake_outs_count, priority, extra);
  }

  std::vector<wallet2::pending_tx> wallet2::create_unmixable_sweep_transactions()
  {
    const std::uint64_t base_fee = get_base_fee(1);
    const std::vector<std::size_t> unmixable = select_available_unmixable_outputs();
    if (unmixable.empty())
      return {};
    std::vector<std::size_t> unused_transfers_indices, unused_dust_indices;
    for (std::size_t i : unmixable)
      (m_cache.m_transfers[i].amount() < base_fee ? unused_dust_indices : unused_transfers_indices).push_back(i);
    return create_transactions_from(m_identity.m_account.get_keys().m_account_address, false, 1,
                                    unused_transfers_indices, unused_dust_indices, 0, 1, {});
  }
}
