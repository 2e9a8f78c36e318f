// What a transfer and a sweep share: the forks and fees in force, asked of
// the daemon once; the key device held for the call; one build of a planned
// transaction, RingCT or not; the outputs they may spend, grouped by
// subaddress, and what the planning rules read of them; and the final builds
// of a finished plan.
#include "wallet/engine/wallet2.h"

#include <algorithm>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/tx_planning.h"
#include "wallet/rules/tx_weight_estimate.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Set after the last include, so that a category left behind by a header does not carry over to
// the log lines below.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  std::uint64_t wallet2::send_context::weight_estimate(std::size_t n_inputs, std::size_t n_outputs,
                                                       std::size_t fake_outputs_count, std::size_t extra_size) const
  {
    // An estimate made from counts alone, before anything is built. It takes the same fork flags
    // the real build uses, so a flag changed in one place only would make planned and built
    // weights drift apart.
    return rules::estimate_tx_weight(use_rct, static_cast<int>(n_inputs), static_cast<int>(fake_outputs_count),
                                     static_cast<int>(n_outputs), extra_size, bulletproof, clsag, bulletproof_plus,
                                     use_view_tags);
  }

  std::uint64_t wallet2::send_context::fee_of_built(const quillstone::transaction& tx, std::size_t blob_size) const
  {
    // Weight fees are rounded with the quantization mask. The older size fees never read it and
    // charge by blob size alone.
    if (fee_per_weight)
      return rules::fee_for_weight(quillstone::get_transaction_weight(tx, blob_size), base_fee, fee_quantization_mask);
    return rules::fee_for_size(blob_size, base_fee);
  }

  void wallet2::rethrow_send_failure(const char* request) const
  {
    try
    {
      // A bare throw re-raises the exception being handled, so this method may be called only from
      // inside a catch block. With no exception in flight the program would terminate.
      throw;
    }
    catch (const error::transfer_error&)
    {
      throw;
    }
    catch (...)
    {
      // Errors of the transfer family pass through unchanged above. For the rest, the HTTP client
      // first gets the chance to raise its own error for this request, and if it does not, the
      // original exception goes on to the caller.
      m_daemon.m_http_client->throw_if_silent(request);
      throw;
    }
  }

  wallet2::send_context wallet2::make_send_context(std::uint32_t priority, bool rct_allowed)
  {
    // The daemon is asked in this order, once each.
    send_context ctx;
    ctx.upper_transaction_weight_limit = get_upper_transaction_weight_limit();
    ctx.fee_per_weight = use_fork_rules(8, 0);
    // With rct_allowed false the short circuit skips the fork question, and build_planned_tx then
    // takes the older path whatever the chain supports.
    ctx.use_rct = rct_allowed && use_fork_rules(4, 0);
    ctx.bulletproof = use_fork_rules(8, 0);
    ctx.bulletproof_plus = use_fork_rules(15, 0);
    ctx.clsag = use_fork_rules(13, 0);
    ctx.use_view_tags = use_fork_rules(15, 0);
    // The second number follows the flag set just above, 4 once fork 15 is in force and 3 before
    // it, so bulletproof_plus has to be known by this point.
    ctx.rct_config = rct::RCTConfig{3, ctx.bulletproof_plus ? 4 : 3};
    ctx.base_fee = get_base_fee(priority);
    // Reads fee_per_weight, which must therefore be set earlier. A light wallet, or a chain
    // without weight fees, gets 1 without a request for the mask.
    ctx.fee_quantization_mask = (m_light.m_light_wallet || !ctx.fee_per_weight) ? 1 : current_fee_quantization_mask();
    return ctx;
  }

  std::size_t wallet2::build_planned_tx(const send_context& ctx,
                                        const std::vector<quillstone::tx_destination_entry>& dsts,
                                        const std::vector<std::size_t>& selected, std::size_t fake_outputs_count,
                                        std::uint64_t fee, const std::vector<std::uint8_t>& extra,
                                        std::vector<std::vector<get_outs_entry>>& rings,
                                        std::unordered_set<crypto::public_key>& valid_public_keys_cache,
                                        quillstone::transaction& tx, pending_tx& ptx)
  {
    // Both results are reset first, so a caller may pass objects from an earlier build and nothing
    // of that build survives in the new one.
    tx = quillstone::transaction();
    ptx = pending_tx();
    if (ctx.use_rct)
      transfer_selected_rct(dsts, selected, fake_outputs_count, rings, valid_public_keys_cache, fee, extra, tx, ptx,
                            ctx.rct_config, ctx.use_view_tags);
    else
      transfer_selected(dsts, selected, fake_outputs_count, rings, valid_public_keys_cache, fee, extra,
                        detail::digit_split_strategy,
                        tx_dust_policy(rules::pre_rct_dust_threshold, true, quillstone::account_public_address{}), tx,
                        ptx, ctx.use_view_tags);
    // The returned size is that of the serialized transaction in ptx, in bytes. Callers pass it on
    // to the weight and fee calculations.
    return quillstone::tx_to_blob(ptx.tx).size();
  }

  wallet2::spendable_groups wallet2::spendable_outputs(
    std::uint32_t subaddr_account, const std::set<std::uint32_t>& minors, std::uint64_t fractional_threshold,
    bool use_rct, const std::function<bool(std::size_t, const transfer_details&)>& wanted)
  {
    spendable_groups groups;
    // Finds the group of a minor index or appends a new one, so groups stand in order of first
    // appearance. Outputs 0, 1 and 2 with minors 2, 0 and 2 give the groups (2: 0, 2) and (0: 1).
    const auto add = [](std::vector<subaddress_outputs>& list, std::uint32_t minor, std::size_t i) {
      auto it = std::find_if(list.begin(), list.end(), [&](const subaddress_outputs& g) { return g.first == minor; });
      if (it == list.end())
        it = list.insert(list.end(), subaddress_outputs{minor, {}});
      it->second.push_back(i);
    };
    const transfer_container& transfers = m_cache.m_transfers;
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const transfer_details& td = transfers[i];
      // The comparison is strict: an output worth exactly the threshold is kept. The threshold has
      // no effect unless the setting is on.
      if (m_settings.m_ignore_fractional_outputs && td.amount() < fractional_threshold)
      {
        MDEBUG("Ignoring output " << i << " of amount " << quillstone::print_money(td.amount())
                                  << " which is below fractional threshold "
                                  << quillstone::print_money(fractional_threshold));
        continue;
      }
      // RingCT outputs are left out of a transaction that is not RingCT, while older outputs may
      // go into either kind. An empty set of minors means the whole account, not none of it.
      if (td.m_spent || td.m_frozen || td.m_key_image_partial || (td.is_rct() && !use_rct) ||
          !is_transfer_unlocked(td) || td.m_subaddr_index.major != subaddr_account ||
          (!minors.empty() && minors.count(td.m_subaddr_index.minor) == 0))
        continue;
      // The caller's own filter runs last, so it sees only outputs that passed every test above.
      if (!wanted(i, td))
        continue;
      // A RingCT output counts as non-dust whatever its amount. An older one does so only if its
      // amount passes the decomposition test.
      const bool non_dust = td.is_rct() || quillstone::is_valid_decomposed_amount(td.amount());
      add(non_dust ? groups.non_dust : groups.dust, td.m_subaddr_index.minor, i);
    }
    return groups;
  }

  std::vector<rules::plan_input> wallet2::plan_inputs() const
  {
    // One entry per transfer, spent and frozen ones included, in the same order. The planning
    // rules can then use a position in m_transfers directly as a position here, and leaving
    // entries out would shift every later index.
    std::vector<rules::plan_input> inputs;
    inputs.reserve(m_cache.m_transfers.size());
    for (const transfer_details& td : m_cache.m_transfers)
      inputs.push_back(rules::plan_input{{td.m_block_height, td.m_txid, td.amount()}, td.is_rct(), td.m_key_image});
    return inputs;
  }

  void wallet2::plan_builds::accept(std::size_t tx_number)
  {
    // Grows the list but never shrinks it, so plans may be accepted in any order: accepting number
    // 2 into an empty list makes three entries, the first two empty. Accepting a number again
    // replaces its rings.
    accepted_outs.resize(std::max(accepted_outs.size(), tx_number + 1));
    accepted_outs[tx_number] = outs;
  }

  rules::trial_build_fn wallet2::trial_builder(const send_context& ctx, plan_builds& builds,
                                               std::size_t fake_outputs_count, const std::vector<std::uint8_t>& extra)
  {
    // The context, the builds and the extra bytes are captured by reference and must outlive the
    // returned function. The rings in builds.outs carry over from one trial to the next.
    return [this, &ctx, &builds, fake_outputs_count, &extra](const std::vector<std::size_t>& inputs,
                                                             const std::vector<quillstone::tx_destination_entry>& dsts,
                                                             std::uint64_t fee, bool new_inputs) {
      // Rings belong to a particular set of inputs. They are dropped when the inputs change and
      // kept when only the fee or the destinations do.
      if (new_inputs)
        builds.outs.clear();
      quillstone::transaction tx;
      pending_tx ptx;
      const std::size_t blob_size = build_planned_tx(ctx, dsts, inputs, fake_outputs_count, fee, extra, builds.outs,
                                                     builds.valid_public_keys_cache, tx, ptx);
      rules::trial_build built;
      built.fee = ptx.fee;
      built.fee_needed = ctx.fee_of_built(ptx.tx, blob_size);
      built.dust = ptx.dust;
      built.dust_in_fee = ptx.dust_added_to_fee;
      built.change = ptx.change_dts.amount;
      // Adds up fee, change and destinations: fee 10, change 30 and payments of 100 and 50 give
      // 10, 40, 140, then 190. A sum that wraps round comes out smaller than the total before it,
      // and max then keeps that earlier total.
      built.held = std::max(ptx.fee, ptx.fee + ptx.change_dts.amount);
      for (const auto& d : ptx.dests)
        built.held = std::max(built.held, built.held + d.amount);
      built.weight = quillstone::get_transaction_weight(ptx.tx, blob_size);
      return built;
    };
  }

  rules::random_bytes_fn wallet2::shared_random_bytes()
  {
    return [this](std::size_t n, void* bytes) { m_services.random_bytes(n, bytes); };
  }

  std::vector<wallet2::pending_tx> wallet2::build_final_txes(const send_context& ctx,
                                                             const std::vector<final_plan>& plans,
                                                             plan_builds& builds, std::uint64_t accumulated_fee,
                                                             std::uint64_t accumulated_change,
                                                             std::size_t fake_outputs_count,
                                                             const std::vector<std::uint8_t>& extra)
  {
    using quillstone::print_money;
    MINFO("Done creating " << plans.size() << " transactions, " << print_money(accumulated_fee) << " total fee, "
                           << print_money(accumulated_change) << " total change");
    // The trial builder does not touch the device mode, so the switch has to come before the first
    // final build.
    m_identity.m_account.get_device().set_mode(hw::device::create_real);
    // Gives every plan an entry to index, even one for which accept was never called.
    builds.accepted_outs.resize(std::max(builds.accepted_outs.size(), plans.size()));
    std::vector<pending_tx> ptx_vector(plans.size());
    std::vector<std::uint64_t> weights;
    // Plan n is built with the rings stored by accept(n), so the numbers used while planning must
    // match positions in plans. The results come back in the same order.
    for (std::size_t n = 0; n < plans.size(); ++n)
    {
      const final_plan& plan = plans[n];
      quillstone::transaction tx;
      const std::size_t blob_size =
        build_planned_tx(ctx, plan.dsts, plan.selected_transfers, fake_outputs_count, plan.fee, extra,
                         builds.accepted_outs[n], builds.valid_public_keys_cache, tx, ptx_vector[n]);
      weights.push_back(quillstone::get_transaction_weight(tx, blob_size));
    }

    const transfer_container& transfers = m_cache.m_transfers;
    // Logging waits until every build has succeeded, since an exception in the loop above leaves
    // before any of these lines is written.
    for (std::size_t n = 0; n < plans.size(); ++n)
    {
      const pending_tx& ptx = ptx_vector[n];
      std::uint64_t amount_in = 0;
      for (std::size_t idx : plans[n].selected_transfers)
        amount_in = std::max(amount_in, amount_in + transfers[idx].amount());
      MINFO("  Transaction " << (n + 1) << "/" << plans.size() << " "
                             << quex::hex_for_log(quillstone::get_transaction_hash(ptx.tx)) << ": " << weights[n]
                             << " weight, sending " << print_money(amount_in) << " in "
                             << plans[n].selected_transfers.size() << " outputs to " << plans[n].dsts.size()
                             << " destination(s), including " << print_money(ptx.fee) << " fee, "
                             << print_money(ptx.change_dts.amount) << " change");
    }
    return ptx_vector;
  }
}
