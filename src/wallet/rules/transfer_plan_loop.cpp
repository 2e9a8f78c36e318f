/*
 * Plans how a wallet's outputs are spent, either to pay given destinations or to sweep them all,
 * over as many transactions as the weight target calls for. Both planners repeat one cycle: pick
 * an input little related to those already chosen, go on until the transaction is ready to try,
 * build a trial through a hook, settle its fee and accept it. The lists of indices into `outputs`
 * drive the loops, and a picked index leaves its list so that it is not spent twice. The group
 * helpers prepare those lists, and must run before plan_transfer, which needs a front group in
 * both.
 */
#include "wallet/rules/transfer_plan_loop.h"

#include <algorithm>
#include <string>
#include <utility>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/fee_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  namespace
  {
    std::string joined_transfer_indices(const std::vector<std::size_t>& v)
    {
      std::string text;
      for (std::size_t i = 0; i < v.size(); ++i)
        text += (i ? " " : "") + std::to_string(v[i]);
      return text;
    }

    // The sum stops at the top instead of wrapping, since a wrapped total would make a rich set of
    // inputs look too poor to pay its fee.
    std::uint64_t saturating_total(const std::vector<output_facts>& facts, const std::vector<std::size_t>& indices)
    {
      std::uint64_t total = 0;
      for (std::size_t i : indices)
        total = saturating_add(total, facts[i].amount);
      return total;
    }

    // A sweep's inputs are picked with no eye on their amounts, so the few
    // left for its last transaction may all be small pieces (a coinbase
    // splits its reward into amounts down to single digits) that together
    // cannot pay that transaction's fee. Before `taken` is built, when what
    // is left will make one more transaction that cannot pay for itself,
    // `taken` trades its largest inputs for the smallest left, one for one
    // so that its weight stays, as long as it can still pay its own fee.
    void leave_the_rest_able_to_pay(const std::vector<output_facts>& facts, std::vector<std::size_t>& taken,
                                    std::vector<std::size_t>& non_dust, std::vector<std::size_t>& dust,
                                    const sweep_plan_terms& terms, const sweep_plan_hooks& hooks)
    {
      const std::size_t rest = non_dust.size() + dust.size();
      // plan_sweep closes a transaction once its inputs, with two outputs, reach the target
      // weight. If all but one of the inputs left already reach it, the rest will fill at least
      // one transaction before its last input is taken, so this is not yet the last split and
      // nothing is traded.
      if (rest == 0 || taken.empty() || hooks.weight_estimate(rest - 1, 2) >= terms.tx_weight_target)
        return;
      // Each transaction pays its destinations at least one unit each, and
      // has two outputs at the least.
      const std::size_t paid_outputs = std::max<std::size_t>(terms.outputs, 2);
      const std::uint64_t rest_needs = saturating_add(hooks.fee_from_counts(rest, paid_outputs), terms.outputs);
      const std::uint64_t taken_needs =
        saturating_add(hooks.fee_from_counts(taken.size(), paid_outputs), terms.outputs);
      std::uint64_t rest_total = saturating_add(saturating_total(facts, non_dust), saturating_total(facts, dust));
      std::uint64_t taken_total = saturating_total(facts, taken);
      const auto by_amount = [&](std::size_t a, std::size_t b) { return facts[a].amount < facts[b].amount; };
      // Say `taken` holds 50 and 40 and needs 35, while the rest holds 1 and 2 and needs 30.
      // Trading 50 for 1 moves 49; 90 is not below 35 + 49, so it is done, and the totals become
      // 41 and 52, which ends the loop. Every trade moves a strictly larger amount out of `taken`,
      // so the loop cannot go on for ever.
      while (rest_total < rest_needs)
      {
        const auto largest = std::max_element(taken.begin(), taken.end(), by_amount);
        // The smallest left, in whichever list holds it.
        auto smallest = std::min_element(non_dust.begin(), non_dust.end(), by_amount);
        const auto smallest_dust = std::min_element(dust.begin(), dust.end(), by_amount);
        // One of the two lists may be empty, but not both: `rest` is not 0 and trades keep the
        // list sizes. So `smallest` points at a real entry after this choice, and may be
        // dereferenced below.
        if (smallest == non_dust.end() || (smallest_dust != dust.end() && by_amount(*smallest_dust, *smallest)))
          smallest = smallest_dust;
        if (!by_amount(*smallest, *largest))
          return;
        const std::uint64_t moved = facts[*largest].amount - facts[*smallest].amount;
        if (taken_total < saturating_add(taken_needs, moved))
          return;
        MDEBUG("Trading output " << *largest << " for output " << *smallest
                                 << " so that the outputs left can pay their fee");
        // Swaps the indices in place, so a large output can end up in the dust list. From then on
        // the list an index sits in says nothing sure about its amount.
        std::swap(*largest, *smallest);
        taken_total -= moved;
        rest_total = saturating_add(rest_total, moved);
      }
    }

    // Removes the first occurrence of `idx`, if any.
    void remove_transfer_index(std::vector<std::size_t>& list, std::size_t idx)
    {
      const auto it = std::find(list.begin(), list.end(), idx);
      if (it != list.end())
        pop_index(list, static_cast<std::size_t>(it - list.begin()));
    }

    std::string weight_text(std::uint64_t weight)
    {
      return std::to_string(weight) + " weight";
    }

    // The loop's working state over one call.
    class transfer_planner
    {
    public:
      // Terms, outputs, groups and hooks are held by reference and must outlive the planner. The
      // groups are the caller's own and are used up as inputs are picked, while the preferred
      // inputs and the destinations are taken over.
      transfer_planner(const transfer_plan_terms& terms, const std::vector<plan_input>& outputs, spend_groups& groups,
                       std::vector<std::size_t> preferred_inputs, std::vector<quillstone::tx_destination_entry> dsts,
                       const transfer_plan_hooks& hooks)
        : m_terms(terms), m_outputs(outputs), m_groups(groups), m_preferred(std::move(preferred_inputs)),
          m_unpaid(std::move(dsts)), m_hooks(hooks)
      {
        m_facts.reserve(outputs.size());
        for (const plan_input& o : outputs)
          m_facts.push_back(o.facts);
        // current() reads the last transaction, so the plan needs one before the loop starts.
        m_plan.txes.emplace_back();
      }

      // Each round adds one input, spends it at once on destinations or fee, and then asks whether
      // the transaction is ready to try. A try that falls short keeps the inputs chosen so far and
      // lets the loop fetch more. The plan is moved out at the end, so a planner serves for one
      // run.
      transfer_plan run()
      {
        while (wants_another_input())
        {
          log_iteration();
          std::size_t idx = 0;
          if (!pick_input(idx))
            break;
          add_input(idx);
          if (should_try(spend_input(idx)))
            try_tx();
          // The groups move on only while money is still needed. A second input that is merely
          // welcome thus comes from the groups already in front, and not from a fresh subaddress
          // opened just for it.
          if (m_unpaid.first_unpaid() || m_adding_fee)
            next_subaddress_when_drained();
        }
        return std::move(m_plan);
      }

    private:
      planned_transfer& current() { return m_plan.txes.back(); }
      std::vector<std::size_t>& unused_transfers() { return m_groups.non_dust.front().second; }
      std::vector<std::size_t>& unused_dust() { return m_groups.dust.front().second; }

      bool any_rct_left()
      {
        const auto is_rct = [&](std::size_t i) { return m_outputs[i].rct; };
        return std::any_of(unused_transfers().begin(), unused_transfers().end(), is_rct) ||
               std::any_of(unused_dust().begin(), unused_dust().end(), is_rct);
      }

      bool wants_another_input()
      {
        // The last reason applies when all is paid but an rct transaction has fewer than two
        // inputs. Since it also asks for an rct output in the front groups, pick_second_input,
        // reached only when the other three reasons are gone, has at least one candidate to choose
        // from.
        return m_unpaid.first_unpaid() || m_adding_fee || !m_preferred.empty() ||
               (m_terms.use_rct && current().selected_transfers.size() < 2 && any_rct_left());
      }

      void log_iteration()
      {
        MDEBUG("Start of loop with " << unused_transfers().size() << " " << unused_dust().size()
                                     << ", tx.dsts.size() " << current().outputs.dsts.size());
        MDEBUG("unused_transfers_indices: " << joined_transfer_indices(unused_transfers()));
        MDEBUG("unused_dust_indices: " << joined_transfer_indices(unused_dust()));
        MDEBUG("dsts size " << m_unpaid.dsts.size() << ", first "
                            << (m_unpaid.dsts.empty() ? "-" : quillstone::print_money(m_unpaid.dsts.front().amount)));
        MDEBUG("adding_fee " << m_adding_fee << ", use_rct " << m_terms.use_rct);
      }

      // The next input; false when a second input is not worth adding and
      // the loop ends.
      bool pick_input(std::size_t& idx)
      {
        if (unused_dust().empty() && unused_transfers().empty())
        {
          MDEBUG("No more outputs to choose from");
          // The fee reported is that of the transactions already kept plus what the current one
          // was last found to need.
          RAISE_WALLET_ERROR_IF(1, error::tx_not_possible, m_hooks.unlocked_balance(), m_terms.needed_money,
                                m_plan.accumulated_fee + m_needed_fee);
        }
        if (!m_preferred.empty())
        {
          // Preferred inputs are used from the back of the list. The index is also taken out of
          // both front lists, or a later pick could choose it again.
          idx = m_preferred.back();
          m_preferred.pop_back();
          remove_transfer_index(unused_transfers(), idx);
          remove_transfer_index(unused_dust(), idx);
          return true;
        }
        if (!m_unpaid.first_unpaid() && !m_adding_fee)
          return pick_second_input(idx);
        // Dust is touched only when the front non-dust group is empty.
        idx = pop_least_related_input(m_relatedness, unused_transfers().empty() ? unused_dust() : unused_transfers(),
                                      current().selected_transfers, false, m_hooks.random_bytes);
        return true;
      }

      // Everything is paid and the transaction has one input: a second is
      // taken only when it tells nothing about the first and outputs large
      // enough to pay alone are not running out.
      bool pick_second_input(std::size_t& idx)
      {
        std::vector<std::size_t> rct_indices;
        for (const std::vector<std::size_t>* list : {&unused_dust(), &unused_transfers()})
          for (std::size_t i : *list)
            if (m_outputs[i].rct)
              rct_indices.push_back(i);
        // Draws from a copy of the candidates, so a refusal below leaves the real lists as they
        // were; the index is removed from them only after both tests have passed.
        idx = pop_least_related_input(m_relatedness, rct_indices, current().selected_transfers, true,
                                      m_hooks.random_bytes);
        const second_input_minimum& minimum = m_terms.second_input;
        if (m_facts[idx].amount >= minimum.value)
        {
          // The candidate is still in the list and counts itself if it came from there. With a
          // minimum count of 5, four large outputs mean a refusal, while five let one go and leave
          // four. A candidate below the minimum value skips this test, as spending it uses up no
          // large output.
          const std::size_t large = static_cast<std::size_t>(
            std::count_if(unused_transfers().begin(), unused_transfers().end(),
                          [&](std::size_t i) { return m_facts[i].amount >= minimum.value; }));
          if (large < minimum.count)
          {
            MDEBUG("Second output was not strictly needed, and we're running out of outputs above "
                   << quillstone::print_money(minimum.value) << ", not adding");
            return false;
          }
        }
        const std::vector<std::size_t>& selected = current().selected_transfers;
        // At most one input is selected here, so comparing with the front one covers them all.
        // With none selected there is nothing to be related to, and 0 lets the candidate through.
        const float relatedness = selected.empty() ? 0.0f : output_relatedness(m_facts[idx], m_facts[selected.front()]);
        if (relatedness > 0.0f)
        {
          MDEBUG("Second output was not strictly needed, and relatedness " << relatedness << ", not adding");
          return false;
        }
        remove_transfer_index(unused_transfers(), idx);
        remove_transfer_index(unused_dust(), idx);
        return true;
      }

      void add_input(std::size_t idx)
      {
        MDEBUG("Picking output " << idx << ", amount " << quillstone::print_money(m_facts[idx].amount) << ", ki "
                                 << quex::hex_for_log(m_outputs[idx].key_image));
        current().selected_transfers.push_back(idx);
        m_new_inputs = true;
      }

      // Spends the input on the fee being gathered or on the destinations;
      // returns whether a payment found no free output slot.
      bool spend_input(std::size_t idx)
      {
        planned_transfer& tx = current();
        std::uint64_t available_amount = m_facts[idx].amount;
        bool out_slots_exhausted = false;
        if (m_adding_fee)
        {
          MDEBUG("We need more fee, adding it to fee");
          // If the sum overflows it wraps to a small number, and the max then keeps the old value:
          // adding 10 to a value 5 below the top would give 4. The same pattern guards the other
          // running totals here.
          m_available_for_fee = std::max(m_available_for_fee, m_available_for_fee + available_amount);
        }
        else
        {
          // The input was already added to the transaction, so this count includes it, and the
          // weight asked for inside pay_destinations varies only with the number of outputs.
          const std::size_t n_inputs = tx.selected_transfers.size();
          out_slots_exhausted = pay_destinations(
            tx.outputs, m_unpaid, available_amount, m_original_output_index, m_terms.subtract_fee_from_outputs,
            m_terms.merge_destinations,
            [&](std::size_t n_outputs) { return m_hooks.weight_estimate(n_inputs, n_outputs); },
            m_terms.tx_weight_target, m_terms.nettype);
        }
        MDEBUG("Considering whether to create a tx now, " << tx.selected_transfers.size() << " inputs, tx limit "
                                                          << m_terms.upper_transaction_weight_limit);
        return out_slots_exhausted;
      }

      // The order of the tests matters. A full transaction is tried even if preferred inputs
      // remain, since it can take no further payment; otherwise all preferred inputs go in first.
      // While fee is being gathered, a try waits for the last known need: with 30 needed and 20 at
      // hand another input is fetched, and one of 15 brings 35 and a try.
      bool should_try(bool out_slots_exhausted)
      {
        if (out_slots_exhausted)
        {
          MDEBUG("Transaction is full, will create it and start a new tx");
          return true;
        }
        if (!m_preferred.empty())
          return false;
        if (m_adding_fee)
          return m_available_for_fee >= m_needed_fee;
        const planned_transfer& tx = current();
        const std::uint64_t estimated_weight =
          m_hooks.weight_estimate(tx.selected_transfers.size(), tx.outputs.dsts.size() + 1);
        const bool try_tx = m_unpaid.dsts.empty() || estimated_weight >= m_terms.tx_weight_target;
        // A try must pay somebody. If the inputs alone reach the target weight before any
        // destination is on the transaction, adding more would only make it heavier, so planning
        // stops with an error.
        RAISE_WALLET_ERROR_IF(try_tx && tx.outputs.dsts.empty(), error::tx_too_big, estimated_weight,
                              m_terms.upper_transaction_weight_limit);
        return try_tx;
      }

      // The destinations are adjusted to the fee afresh for each trial and the stored ones stay as
      // they are, so repeated trials do not subtract one fee on top of another. The new-input flag
      // is handed to the hook once and then cleared, so later trials with the same inputs report
      // no change.
      trial_build build(std::uint64_t fee)
      {
        const planned_transfer& tx = current();
        const trial_build built =
          m_hooks.build(tx.selected_transfers, tx.outputs.get_adjusted_dsts(fee), fee, m_new_inputs);
        m_new_inputs = false;
        return built;
      }

      std::uint64_t carve(std::uint64_t available_for_fee, std::uint64_t& trial_fee)
      {
        return carve_fee_from_partial_payment(m_needed_fee, available_for_fee, m_unpaid, current().outputs,
                                              m_original_output_index, trial_fee, m_terms.nettype);
      }

      // Builds the transaction, settles its fee and keeps it; or switches to
      // gathering fee when it cannot pay for itself.
      void try_tx()
      {
        using quillstone::print_money;
        planned_transfer& tx = current();
        std::uint64_t in_total = 0;
        for (std::size_t i : tx.selected_transfers)
          in_total = std::max(in_total, in_total + m_facts[i].amount);
        // Kept as a function because it is needed twice: the carve between the two calls may
        // change the outputs.
        const auto paid_total = [&] {
          std::uint64_t total = 0;
          for (const auto& d : tx.outputs.dsts)
            total = std::max(total, total + d.amount);
          return total;
        };
        const std::size_t n_outputs = planned_output_count(tx.outputs.dsts.size(), in_total, paid_total());
        m_needed_fee = m_hooks.fee_from_counts(tx.selected_transfers.size(), n_outputs);
        // The fee a trial's pending record reports; a carve sets it.
        std::uint64_t trial_fee = 0;
        m_available_for_fee = carve(m_available_for_fee, trial_fee);
        // Checked after the carve, which may have moved the fee out of what
        // this transaction pays.
        const std::uint64_t out_total = paid_total();
        // With inputs of 100, payments of 98 and a fee of 3, the need is 101 and more inputs must
        // come. When the fee is subtracted from the outputs, the 98 already contains it and 100 is
        // enough.
        const std::uint64_t wanted = m_terms.subtract_fee_from_outputs.empty()
                                       ? std::max(out_total, out_total + m_needed_fee)
                                       : out_total;
        if (in_total < wanted)
        {
          MDEBUG("We don't have enough for the basic fee, switching to adding_fee");
          m_adding_fee = true;
          return;
        }

        MDEBUG("Trying to create a tx now, with " << tx.outputs.dsts.size() << " outputs and "
                                                  << tx.selected_transfers.size() << " inputs");
        trial_build built = build(m_needed_fee);
        // The first need was estimated from input and output counts. From here on the need
        // measured on a built transaction replaces it, and the second carve works with that.
        m_needed_fee = built.fee_needed;
        m_available_for_fee =
          available_for_fee_after_build(tx.outputs, built.fee, built.dust, built.dust_in_fee, built.change);
        MDEBUG("Made a " << weight_text(built.weight) << " tx, with " << print_money(m_available_for_fee)
                         << " available for fee (" << print_money(m_needed_fee) << " needed)");
        trial_fee = built.fee;
        m_available_for_fee = carve(m_available_for_fee, trial_fee);
        // The trial is dropped without being accepted, but its inputs and payments stay in the
        // current transaction. Inputs picked from now on go wholly to the fee until a later try
        // succeeds.
        if (m_needed_fee > m_available_for_fee)
        {
          MDEBUG("We could not make a tx, switching to fee accumulation");
          m_adding_fee = true;
          return;
        }

        MDEBUG("We made a tx, adjusting fee and saving it, we need " << print_money(m_needed_fee) << " and we have "
                                                                   << print_money(trial_fee));
        // Each attempt overwrites `built`, so after settling it holds the last transaction made.
        // The accept call and the totals below rely on that and must come after it.
        m_needed_fee = settle_fee(m_needed_fee, [&](std::uint64_t fee) {
                         built = build(fee);
                         MDEBUG("Made an attempt at a  final " << weight_text(built.weight) << " tx, with "
                                                               << print_money(built.fee) << " fee  and "
                                                               << print_money(built.change) << " change");
                         return fee_attempt{built.fee, built.fee_needed};
                       }).fee_needed;
        MDEBUG("Made a final " << weight_text(built.weight) << " tx, with " << print_money(built.fee)
                               << " fee  and " << print_money(built.change) << " change");
        m_hooks.accept(m_plan.txes.size() - 1);
        // Records the fee the final transaction carries, not the need, which can be lower.
        tx.needed_fee = built.fee;
        m_plan.accumulated_fee += built.fee;
        m_plan.accumulated_change += built.change;
        m_adding_fee = false;
        if (!m_unpaid.dsts.empty())
        {
          MDEBUG("We have more to pay, starting another tx");
          // Adding an element may move the others, so `tx` must not be used after this line. This
          // also comes after accept, which names the finished transaction by the last index.
          m_plan.txes.emplace_back();
          m_original_output_index = 0;
        }
      }

      // Once the current subaddress is drained, the next becomes current.
      void next_subaddress_when_drained()
      {
        // The two lists move on independently. The last group stays even when empty, so front()
        // remains valid and pick_input can see that nothing is left.
        for (std::vector<subaddress_outputs>* list : {&m_groups.non_dust, &m_groups.dust})
          if (list->front().second.empty() && list->size() > 1)
            list->erase(list->begin());
      }

      const transfer_plan_terms& m_terms;
      const std::vector<plan_input>& m_outputs;
      // Declared before the memo, because members are initialised in this order and the memo is
      // made from this vector. The constructor body fills it afterwards.
      std::vector<output_facts> m_facts;
      // Relatedness of the outputs to the inputs of the current transaction.
      relatedness_memo m_relatedness{m_facts};
      spend_groups& m_groups;
      std::vector<std::size_t> m_preferred;
      unpaid_destinations m_unpaid;
      const transfer_plan_hooks& m_hooks;
      transfer_plan m_plan;
      // Set when a try falls short and cleared when a transaction is kept. It survives from round
      // to round, so several inputs in a row can go to one fee.
      bool m_adding_fee = false;
      std::uint64_t m_needed_fee = 0;
      std::uint64_t m_available_for_fee = 0;
      unsigned m_original_output_index = 0;
      // An input was added since the last build: its rings are not fetched.
      bool m_new_inputs = false;
    };
  }

  void order_by_unlocked_balance(spend_groups& groups,
                                 const std::function<std::uint64_t(std::uint32_t minor)>& unlocked_of)
  {
    // The balance is asked for anew in each comparison, so `unlocked_of` must give steady answers
    // while the sort runs. Groups with equal balances may end up in any order.
    const auto richest_first = [&](const subaddress_outputs& a, const subaddress_outputs& b) {
      return unlocked_of(a.first) > unlocked_of(b.first);
    };
    std::sort(groups.non_dust.begin(), groups.non_dust.end(), richest_first);
    std::sort(groups.dust.begin(), groups.dust.end(), richest_first);
  }

  // An empty list gets a placeholder group for subaddress 0 with no outputs, because the planner
  // reads the front of both lists. If both are empty the answer is false and nothing is added.
  bool give_each_list_a_front_group(spend_groups& groups)
  {
    if (groups.non_dust.empty() && groups.dust.empty())
      return false;
    for (std::vector<subaddress_outputs>* list : {&groups.non_dust, &groups.dust})
      if (list->empty())
        list->push_back(subaddress_outputs{0, {}});
    return true;
  }

  void bring_subaddress_to_front(spend_groups& groups, std::uint32_t minor)
  {
    // Starts at 1, since a group already in front needs no move. The old front takes the vacated
    // place: 0, 3, 5 with minor 5 becomes 5, 3, 0. A list without that subaddress stays unchanged.
    // Sorting by balance afterwards could undo this, so it belongs after the sort.
    for (std::vector<subaddress_outputs>* list : {&groups.non_dust, &groups.dust})
      for (std::size_t g = 1; g < list->size(); ++g)
        if ((*list)[g].first == minor)
        {
          std::swap((*list)[0], (*list)[g]);
          break;
        }
  }

  transfer_plan plan_transfer(const transfer_plan_terms& terms, const std::vector<plan_input>& outputs,
                              spend_groups& groups, std::vector<std::size_t> preferred_inputs,
                              std::vector<quillstone::tx_destination_entry> dsts, const transfer_plan_hooks& hooks)
  {
    // Checked before the planner is made, as calling front() on an empty list is undefined
    // behaviour.
    RAISE_WALLET_ERROR_IF(groups.non_dust.empty() || groups.dust.empty(), error::wallet_internal_error,
                          "Both lists of spendable outputs need a front group");
    return transfer_planner(terms, outputs, groups, std::move(preferred_inputs), std::move(dsts), hooks).run();
  }

  sweep_plan plan_sweep(const sweep_plan_terms& terms, const std::vector<plan_input>& outputs,
                        std::vector<std::size_t> non_dust, std::vector<std::size_t> dust,
                        const sweep_plan_hooks& hooks)
  {
    using quillstone::print_money;
    std::vector<output_facts> facts;
    facts.reserve(outputs.size());
    for (const plan_input& o : outputs)
      facts.push_back(o.facts);
    relatedness_memo relatedness(facts);
    const auto destination = [&](std::uint64_t amount) {
      quillstone::tx_destination_entry de = terms.destination;
      de.amount = amount;
      return de;
    };

    sweep_plan plan;
    // With nothing to sweep, the plan comes back with no transaction at all, not with an empty
    // one.
    if (non_dust.empty() && dust.empty())
      return plan;
    plan.txes.emplace_back();
    // Runs over the whole sweep and is not restarted for a new transaction.
    std::uint64_t picked_total = 0;
    bool new_inputs = false;
    trial_build built;
    const auto build = [&](const std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t fee) {
      built = hooks.build(plan.txes.back().selected_transfers, dsts, fee, new_inputs);
      new_inputs = false;
    };
    while (!non_dust.empty() || !dust.empty())
    {
      planned_sweep& tx = plan.txes.back();
      const std::uint64_t dust_threshold =
        hooks.dust_threshold(tx.selected_transfers.size() + 1, tx.dsts.size() + 1);
      const bool from_dust =
        sweep_picks_dust(non_dust.empty(), dust.empty(), picked_total, dust_threshold, tx.selected_transfers.size());
      const std::size_t idx =
        pop_least_related_input(relatedness, from_dust ? dust : non_dust, tx.selected_transfers, false, hooks.random_bytes);
      MDEBUG("Picking output " << idx << ", amount " << print_money(facts[idx].amount));
      tx.selected_transfers.push_back(idx);
      picked_total = std::max(picked_total, picked_total + facts[idx].amount);
      new_inputs = true;

      MDEBUG("Considering whether to create a tx now, " << tx.selected_transfers.size() << " inputs, tx limit "
                                                        << terms.upper_transaction_weight_limit);
      const bool lists_empty = non_dust.empty() && dust.empty();
      // No destinations are on the transaction yet, so this weighs two outputs, the same measure
      // leave_the_rest_able_to_pay uses to foresee the next split. The last input skips the test,
      // as whatever is gathered by then must be sent.
      if (!lists_empty &&
          hooks.weight_estimate(tx.selected_transfers.size(), tx.dsts.size() + 2) < terms.tx_weight_target)
        continue;
      // Has to run before the totals below, since it can exchange inputs. `new_inputs` is still
      // set from the pick above, so the next build is told about the exchange too.
      if (!lists_empty)
        leave_the_rest_able_to_pay(facts, tx.selected_transfers, non_dust, dust, terms, hooks);

      std::uint64_t in_total = 0, dsts_total = 0;
      for (std::size_t i : tx.selected_transfers)
        in_total = std::max(in_total, in_total + facts[i].amount);
      for (const auto& d : tx.dsts)
        dsts_total = std::max(dsts_total, dsts_total + d.amount);
      std::uint64_t needed_fee = hooks.fee_from_counts(
        tx.selected_transfers.size(), planned_output_count(tx.dsts.size(), in_total, dsts_total));
      // The last output is added after the trial: the trial's change stands
      // in for it.
      for (std::size_t n = 0; n < (terms.outputs > 1 ? terms.outputs - 1 : terms.outputs); ++n)
        tx.dsts.push_back(destination(1));
      MDEBUG("Trying to create a tx now, with " << tx.dsts.size() << " destinations and "
                                                << tx.selected_transfers.size() << " outputs");
      build(tx.dsts, needed_fee);
      needed_fee = built.fee_needed;
      MDEBUG("Made a " << built.weight << " weight tx, with " << print_money(built.held)
                       << " available for fee (" << print_money(needed_fee) << " needed)");
      // With 3 outputs the trial had two destinations and the third joins here. With 1 output the
      // trial already had its only destination, and nothing is added.
      if (terms.outputs > 1)
        tx.dsts.push_back(destination(1));

      settle_sweep_fee(built.held, needed_fee, tx.dsts,
                       [&](const std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t fee) {
                         MDEBUG("We made a tx, adjusting fee and saving it, we need "
                                << print_money(fee) << " and we have " << print_money(built.fee));
                         build(dsts, fee);
                         MDEBUG("Made an attempt at a final " << built.weight << " weight tx, with "
                                                              << print_money(built.fee) << " fee  and "
                                                              << print_money(built.change) << " change");
                         return sweep_attempt{built.fee, built.fee_needed, built.held};
                       });
      MDEBUG("Made a final " << built.weight << " weight tx, with " << print_money(built.fee) << " fee  and "
                             << print_money(built.change) << " change");
      hooks.accept(plan.txes.size() - 1);
      tx.needed_fee = built.fee;
      plan.accumulated_fee += built.fee;
      plan.accumulated_change += built.change;
      if (!non_dust.empty() || !dust.empty())
      {
        MDEBUG("We have more to pay, starting another tx");
        // Opened only while inputs remain, so the plan does not end in an empty transaction. `tx`
        // may dangle after this and is taken again at the top of the loop.
        plan.txes.emplace_back();
      }
    }
    return plan;
  }
}
}
