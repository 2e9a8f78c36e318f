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
    // The weight and fee estimates of one sweep's transactions, over the
    // engine's send context.
    template <class send_context>
    struct sweep_estimates
    {
      const send_context& ctx;
      std::size_t fake_outs_count;
      std::size_t extra_size;

      std::uint64_t weight(std::size_t n_inputs, std::size_t n_outputs) const
      {
        return ctx.weight_estimate(n_inputs, n_outputs, fake_outs_count, extra_size);
      }
      std::uint64_t fee_from_counts(std::size_t n_inputs, std::size_t n_outputs) const
      {
        if (ctx.fee_per_weight)
          return rules::fee_for_weight(weight(n_inputs, n_outputs), ctx.base_fee, ctx.fee_quantization_mask);
        return rules::fee_for_size(rules::estimate_tx_byte_size(ctx.use_rct, static_cast<int>(n_inputs),
                                                                static_cast<int>(fake_outs_count),
                                                                static_cast<int>(n_outputs), extra_size,
                                                                ctx.bulletproof, ctx.clsag, ctx.bulletproof_plus,
                                                                ctx.use_view_tags),
                                   ctx.base_fee);
      }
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
    hw::device& hwdev = m_identity.m_account.get_device();
    const send_device_session device_session(hwdev);
    const send_context ctx = make_send_context(priority, fake_outs_count > 0);
    MDEBUG("Starting with " << unused_transfers_indices.size() << " non-dust outputs and "
                            << unused_dust_indices.size() << " dust outputs");
    if (unused_transfers_indices.empty() && unused_dust_indices.empty())
      return {};
    RAISE_WALLET_ERROR_IF(outputs == 0, error::wallet_internal_error, "A sweep needs at least one output");

    // The plan, its trial builds keeping the rings of each accepted one.
    rules::sweep_plan_terms terms;
    terms.upper_transaction_weight_limit = ctx.upper_transaction_weight_limit;
    terms.tx_weight_target = rules::tx_weight_target(ctx.upper_transaction_weight_limit);
    terms.outputs = outputs;
    terms.destination.addr = address;
    terms.destination.is_subaddress = is_subaddress;
    terms.destination.is_integrated = false;
    const sweep_estimates<send_context> estimates{ctx, fake_outs_count, extra.size()};
    const std::uint64_t dust_threshold_per_kb =
      rules::sweep_dust_threshold_per_kb(ctx.base_fee, ctx.upper_transaction_weight_limit);
    plan_builds builds;
    rules::sweep_plan_hooks hooks;
    hooks.weight_estimate = [&](std::size_t n_inputs, std::size_t n_outputs) {
      return estimates.weight(n_inputs, n_outputs);
    };
    hooks.fee_from_counts = [&](std::size_t n_inputs, std::size_t n_outputs) {
      return estimates.fee_from_counts(n_inputs, n_outputs);
    };
    hooks.dust_threshold = [&](std::size_t n_inputs, std::size_t n_outputs) {
      return use_fork_rules(8, 0) ? rules::fee_for_weight(estimates.weight(n_inputs, n_outputs), ctx.base_fee,
                                                          ctx.fee_quantization_mask)
                                  : dust_threshold_per_kb;
    };
    hooks.build = trial_builder(ctx, builds, fake_outs_count, extra);
    hooks.accept = [&](std::size_t tx_number) { builds.accept(tx_number); };
    hooks.random_bytes = shared_random_bytes();
    hwdev.set_mode(hw::device::create_dummy);
    const rules::sweep_plan plan = rules::plan_sweep(terms, plan_inputs(), std::move(unused_transfers_indices),
                                                     std::move(unused_dust_indices), hooks);

    // The final builds, checked against the total swept.
    std::vector<final_plan> finals;
    for (const rules::planned_sweep& tx : plan.txes)
      finals.push_back(final_plan{tx.selected_transfers, tx.dsts, tx.needed_fee});
    std::vector<pending_tx> ptx_vector = build_final_txes(ctx, finals, builds, plan.accumulated_fee,
                                                          plan.accumulated_change, fake_outs_count, extra);
    std::uint64_t swept = 0;
    for (std::size_t n = 0; n < finals.size(); ++n)
    {
      std::uint64_t amount_in = 0;
      for (std::size_t i : finals[n].selected_transfers)
        amount_in = std::max(amount_in, amount_in + m_cache.m_transfers[i].amount());
      swept += amount_in - ptx_vector[n].fee;
    }
    quillstone::tx_destination_entry swept_dst = terms.destination;
    swept_dst.amount = swept;
    sanity_check(ptx_vector, {swept_dst}, {});
    return ptx_vector;
  }

  std::vector<wallet2::pending_tx> wallet2::create_transactions_all(
    std::uint64_t below, const quillstone::account_public_address& address, bool is_subaddress, std::size_t outputs,
    std::size_t fake_outs_count, std::uint32_t priority, const std::vector<std::uint8_t>& extra,
    std::uint32_t subaddr_account, std::set<std::uint32_t> subaddr_indices)
  try
  {
    const lent_daemon_waits lent(*this);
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
  catch (...)
  {
    rethrow_send_failure("create_transactions_all");
  }

  std::vector<wallet2::pending_tx> wallet2::create_transactions_single(
    const crypto::key_image& ki, const quillstone::account_public_address& address, bool is_subaddress,
    std::size_t outputs, std::size_t fake_outs_count, std::uint32_t priority, const std::vector<std::uint8_t>& extra)
  try
  {
    const lent_daemon_waits lent(*this);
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
  catch (...)
  {
    rethrow_send_failure("create_transactions_single");
  }

  std::vector<wallet2::pending_tx> wallet2::create_unmixable_sweep_transactions()
  try
  {
    const lent_daemon_waits lent(*this);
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
  catch (...)
  {
    rethrow_send_failure("create_unmixable_sweep_transactions");
  }
}
