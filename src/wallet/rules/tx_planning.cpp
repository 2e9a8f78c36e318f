/*
 * Rules that decide how a transfer or sweep is cut into transactions and who pays the fees. A
 * request is checked first for its sum and against the balance. The planning loop then moves
 * amounts from an unpaid_destinations list into the planned_outputs of the current transaction as
 * inputs bring in money, and fee carving can move part of an amount back. Fee settling calls a
 * rebuild callback until a build pays what it needs, and a sweep shares out again what is left
 * before each rebuild. Separate helpers split pre-RingCT amounts into decimal digits and work out
 * the least amount each address must receive. Broken rules are reported by raising wallet errors.
 */
#include "wallet/rules/tx_planning.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "log.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/input_picking.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace detail
{
  namespace
  {
    // Appends the nonzero digit pieces of `amount`, lowest place first.
    template <class Append>
    void for_each_digit_piece(std::uint64_t amount, Append append)
    {
      // Peels decimal digits from the low end: 1205 gives 5, then 200, then 1000, and the zero
      // digit gives nothing. An amount of 0 appends no piece at all.
      std::uint64_t order = 1;
      while (amount != 0)
      {
        const std::uint64_t piece = (amount % 10) * order;
        amount /= 10;
        if (piece != 0)
          append(piece);
        // 10^19 is the last place a 64-bit amount has: the step past it is
        // never used.
        if (amount != 0)
          order *= 10;
      }
    }
  }

  // Destination pieces go to splitted_dsts whatever their size, since the receiver is owed the
  // exact sum; only change pieces are tested against the threshold. Both output lists are cleared
  // first, so a caller cannot accumulate over several calls.
  void digit_split_strategy(const std::vector<quillstone::tx_destination_entry>& dsts,
                            const quillstone::tx_destination_entry& change_dst, std::uint64_t dust_threshold,
                            std::vector<quillstone::tx_destination_entry>& splitted_dsts,
                            std::vector<quillstone::tx_destination_entry>& dust_dsts)
  {
    splitted_dsts.clear();
    dust_dsts.clear();
    for (const auto& de : dsts)
      for_each_digit_piece(de.amount, [&](std::uint64_t piece) {
        splitted_dsts.emplace_back(piece, de.addr, de.is_subaddress);
      });
    for_each_digit_piece(change_dst.amount, [&](std::uint64_t piece) {
      // A piece equal to the threshold counts as dust. With a threshold of 50, change of 1234
      // leaves 4 and 30 as dust and 200 and 1000 as ordinary outputs.
      if (piece > dust_threshold)
        splitted_dsts.emplace_back(piece, change_dst.addr, false);
      else
        dust_dsts.emplace_back(piece, change_dst.addr, false);
    });
  }
}

namespace rules
{
  namespace
  {
    // Named as the failed check's record shows it.
    constexpr std::size_t BULLETPROOF_MAX_OUTPUTS = max_tx_destinations + 1;

    std::string address_text(quillstone::network_type nettype, const quillstone::tx_destination_entry& de)
    {
      return quillstone::get_account_address_as_str(nettype, de.is_subaddress, de.addr);
    }
  }

  // ------------------------------------------------------------ limits

  std::uint64_t upper_transaction_weight_limit(std::uint64_t configured_limit, const fork_rules_fn& use_fork_rules)
  {
    // Zero means no limit was configured; another value is returned as it is, with neither the
    // fork rules nor the 600 deduction applied.
    if (configured_limit != 0)
      return configured_limit;
    std::uint64_t full_reward_zone = 20000;
    // The higher version has to be asked first: where both answers are true, asking for 2 first
    // would settle on 60000 instead of 300000.
    if (use_fork_rules(5, 10))
      full_reward_zone = 300000;
    else if (use_fork_rules(2, 10))
      full_reward_zone = 60000;
    // Halves whichever zone was chosen above, so this is a separate test and not one more branch.
    // With the checks for 5 and 8 both true the result is 300000 / 2 - 600 = 149400.
    if (use_fork_rules(8, 10))
      full_reward_zone >>= 1;
    return full_reward_zone - 600;
  }

  // The two terms together equal the rounded-down two thirds: a limit of 11 gives 3 * 2 + 2 * 2 /
  // 3 = 6 + 1 = 7, the same as 22 / 3.
  std::uint64_t tx_weight_target(std::uint64_t upper_limit)
  {
    // 2 * limit / 3 without forming 2 * limit, which wraps for a configured
    // limit above 2^63.
    return upper_limit / 3 * 2 + upper_limit % 3 * 2 / 3;
  }

  // The fee added by one more input, taken as the weight difference between a two-input and a
  // one-input transaction. With weights 1500 and 2200 and a base fee of 20, the result is 14000
  // when the fee is per unit of weight, and 14000 >> 10 = 13 when it is per 1024 units.
  std::uint64_t fractional_threshold(std::uint64_t tx_weight_one_ring, std::uint64_t tx_weight_two_rings,
                                     std::uint64_t base_fee, bool fee_per_weight)
  {
    // The subtraction below is unsigned, so estimates in the wrong order would wrap to a huge
    // weight.
    RAISE_WALLET_ERROR_IF(tx_weight_one_ring > tx_weight_two_rings, error::wallet_internal_error,
                          "Estimated tx weight with 1 input is larger than with 2 inputs!");
    const std::uint64_t fee = saturating_mul(tx_weight_two_rings - tx_weight_one_ring, base_fee);
    return fee_per_weight ? fee : fee >> 10;
  }

  second_input_minimum second_input_minimums(std::uint64_t min_output_value, std::uint64_t min_output_count)
  {
    // The defaults apply only when both values are zero. If just one is zero it is kept, as a
    // minimum of zero for that term.
    if (min_output_value == 0 && min_output_count == 0)
      return {default_min_output_value, default_min_output_count};
    return {min_output_value, min_output_count};
  }

  // ------------------------------------------------------------ request

  std::uint64_t check_transfer_request(const std::vector<quillstone::tx_destination_entry>& dsts,
                                       const unique_index_container& subtract_fee_from_outputs,
                                       quillstone::network_type nettype)
  {
    RAISE_WALLET_ERROR_IF(dsts.empty(), error::zero_destination);
    // The last index of the ordered set is the largest, so testing it alone covers the whole set.
    // With 3 destinations, index 2 passes and index 3 is refused.
    RAISE_WALLET_ERROR_IF(subtract_fee_from_outputs.size() && *subtract_fee_from_outputs.crbegin() >= dsts.size(),
                          error::subtract_fee_from_bad_index, *subtract_fee_from_outputs.crbegin());
    // A request whose destinations pay the fee must fit in one transaction; the 1 taken off the
    // output maximum leaves a slot for change.
    RAISE_WALLET_ERROR_IF(subtract_fee_from_outputs.size() && dsts.size() > BULLETPROOF_MAX_OUTPUTS - 1,
                          error::wallet_internal_error,
                          "subtractfeefrom transfers cannot be split over multiple transactions yet");

    std::uint64_t needed_money = 0;
    for (const auto& dt : dsts)
    {
      RAISE_WALLET_ERROR_IF(0 == dt.amount, error::zero_amount);
      needed_money += dt.amount;
      MDEBUG("transfer: adding " << quillstone::print_money(dt.amount) << ", for a total of "
                                 << quillstone::print_money(needed_money));
      // An unsigned sum that wrapped is smaller than the amount just added, so this has to be
      // tested after every addition: a later one could lift a wrapped sum back to a plausible
      // value.
      RAISE_WALLET_ERROR_IF(needed_money < dt.amount, error::tx_sum_overflow, dsts, 0, nettype);
    }
    return needed_money;
  }

  // When the destinations pay the fee, the request alone is the total, because the fee comes out
  // of it; otherwise the fee is added on top. The minimum fee is also compared with the balance by
  // itself in both cases.
  void check_balance_covers(std::uint64_t needed_money, std::uint64_t min_fee, bool fee_from_destinations,
                            std::uint64_t balance_subtotal, std::uint64_t unlocked_balance_subtotal)
  {
    // A request so large that the fee would wrap it round to a small number
    // is one that no balance covers.
    std::uint64_t total_needed_money = needed_money;
    const bool total_overflows =
      !fee_from_destinations && __builtin_add_overflow(needed_money, min_fee, &total_needed_money);
    // The full balance is tested before the unlocked one, so that funds which exist but are still
    // locked give not_enough_unlocked_money and not not_enough_money.
    RAISE_WALLET_ERROR_IF(total_overflows || total_needed_money > balance_subtotal || min_fee > balance_subtotal,
                          error::not_enough_money, balance_subtotal, needed_money, 0);
    RAISE_WALLET_ERROR_IF(total_needed_money > unlocked_balance_subtotal || min_fee > unlocked_balance_subtotal,
                          error::not_enough_unlocked_money, unlocked_balance_subtotal, needed_money, 0);
  }

  // ------------------------------------------------------------ destinations

  unpaid_destinations::unpaid_destinations(std::vector<quillstone::tx_destination_entry> requested)
    : dsts(std::move(requested))
  {
    // request_position runs parallel to dsts and records where each entry stood in the request.
    // Entries are removed as they are paid, but the set of fee-paying destinations goes on
    // referring to the original positions, so both lists must be changed together.
    request_position.reserve(dsts.size());
    for (std::size_t i = 0; i < dsts.size(); ++i)
      request_position.push_back(i);
  }

  // Opens an output with amount 0, which add() then fills. dsts and fee_subtractable grow together
  // here, so that the same index describes the same output in both. On a full transaction it
  // returns false and changes nothing.
  bool planned_outputs::open_slot(const quillstone::tx_destination_entry& de, std::size_t max_dsts,
                                  bool subtracting_fee)
  {
    if (dsts.size() >= max_dsts)
      return false;
    dsts.push_back(de);
    dsts.back().amount = 0;
    fee_subtractable.push_back(subtracting_fee);
    return true;
  }

  // Returns false only when a new output is needed and no slot is left. When merging, the output
  // is found by address and the index is ignored; otherwise the index picks the output.
  bool planned_outputs::add(const quillstone::tx_destination_entry& de, std::uint64_t amount,
                            unsigned original_output_index, bool merge_destinations, std::size_t max_dsts,
                            bool subtracting_fee)
  {
    // The entries hold parts of a request whose sum was checked, less what
    // was carved back out of them, so adding to one cannot wrap.
    if (merge_destinations)
    {
      auto i = std::find_if(dsts.begin(), dsts.end(), [&](const quillstone::tx_destination_entry& d) {
        return !std::memcmp(&d.addr, &de.addr, sizeof(d.addr));
      });
      if (i == dsts.end())
      {
        // The slot limit matters only for an address not yet in this transaction; a full
        // transaction can still take more for one it already pays.
        if (!open_slot(de, max_dsts, subtracting_fee))
          return false;
        i = dsts.end() - 1;
      }
      i->amount += amount;
      return true;
    }

    // An index equal to the size opens the next output and a smaller one tops up an existing
    // output, as when a second input continues a partial payment. A larger index would leave a
    // gap, so it is refused.
    RAISE_WALLET_ERROR_IF(original_output_index > dsts.size(), error::wallet_internal_error,
                          "original_output_index too large: " + std::to_string(original_output_index) + " > " +
                            std::to_string(dsts.size()));
    if (original_output_index == dsts.size() && !open_slot(de, max_dsts, subtracting_fee))
      return false;
    // Catches an index that has fallen out of step with the destination list, before money is
    // added to somebody else's output.
    RAISE_WALLET_ERROR_IF(memcmp(&dsts[original_output_index].addr, &de.addr, sizeof(de.addr)),
                          error::wallet_internal_error, "Mismatched destination address");
    dsts[original_output_index].amount += amount;
    return true;
  }

  // Takes the fee out of the flagged outputs of a copy. The stored amounts stay whole, so a later
  // call with a higher fee starts from the full payments and does not subtract twice.
  std::vector<quillstone::tx_destination_entry> planned_outputs::get_adjusted_dsts(std::uint64_t needed_fee) const
  {
    // Saturating sums: a total past 2^64 - 1 covers any fee, which is the
    // right answer to the comparison below.
    std::uint64_t dest_total = 0;
    std::uint64_t subtractable_dest_total = 0;
    std::vector<std::size_t> subtractable_indices;
    for (std::size_t i = 0; i < dsts.size(); ++i)
    {
      dest_total = saturating_add(dest_total, dsts[i].amount);
      if (i < fee_subtractable.size() && fee_subtractable[i])
      {
        subtractable_dest_total = saturating_add(subtractable_dest_total, dsts[i].amount);
        subtractable_indices.push_back(i);
      }
    }
    // With no flagged output the amounts are returned unchanged, and the fee has to come from what
    // the inputs hold beyond them.
    if (subtractable_indices.empty())
      return dsts;

    RAISE_WALLET_ERROR_IF(subtractable_dest_total < needed_fee, error::tx_not_possible, subtractable_dest_total,
                          dest_total, needed_fee);

    std::vector<quillstone::tx_destination_entry> adjusted = dsts;
    const std::uint64_t n = subtractable_indices.size();
    std::uint64_t fee_left = needed_fee;
    std::uint64_t amount_to_subtract = 0;
    std::size_t k = 0;
    while (fee_left > 0)
    {
      // The share is fixed at the start of each round over the flagged outputs, so a round never
      // takes more than fee_left. A fee of 100 over three outputs takes 33 from each, then a
      // second round takes the last 1 from the first: 34, 33, 33.
      if (k == 0)
        amount_to_subtract = fee_left >= n ? fee_left / n : 1;
      quillstone::tx_destination_entry& d = adjusted[subtractable_indices[k]];
      // An output may not drop to zero. The earlier check covers only the total, so amounts of 10
      // and 1000 with a fee of 40 pass it but fail here, where the share is 20.
      RAISE_WALLET_ERROR_IF(d.amount <= amount_to_subtract, error::zero_amount);
      d.amount -= amount_to_subtract;
      fee_left -= amount_to_subtract;
      k = (k + 1) % subtractable_indices.size();
    }
    return adjusted;
  }

  // Spends available_amount on the front destination, in full while it can, then in part. With 100
  // available and destinations of 30 and 90, it pays 30, then 70 of the 90, and leaves 20 owed.
  // True means the output slots ran out; false does not mean that everything is paid, since the
  // money or the weight target may have ended the loop.
  bool pay_destinations(planned_outputs& tx, unpaid_destinations& unpaid, std::uint64_t& available_amount,
                        unsigned& original_output_index, const unique_index_container& subtract_fee_from_outputs,
                        bool merge_destinations,
                        const std::function<std::uint64_t(std::size_t n_outputs)>& estimate_weight,
                        std::uint64_t tx_weight_target, quillstone::network_type nettype)
  {
    std::vector<quillstone::tx_destination_entry>& dsts = unpaid.dsts;
    // The estimate counts one more output even when a payment would go into an existing one, and
    // the weight must stay strictly below the target.
    const auto room_for_another = [&] { return estimate_weight(tx.dsts.size() + 1) < tx_weight_target; };
    // Looks up the front entry by its place in the request, so it must be called before that entry
    // is popped.
    const auto pays_fee = [&] {
      return subtract_fee_from_outputs.count(static_cast<std::uint32_t>(unpaid.request_position.front())) != 0;
    };

    while (!dsts.empty() && dsts[0].amount <= available_amount && room_for_another())
    {
      MDEBUG("We can fully pay " << address_text(nettype, dsts[0]) << " for "
                                 << quillstone::print_money(dsts[0].amount));
      if (!tx.add(dsts[0], dsts[0].amount, original_output_index, merge_destinations, max_tx_destinations,
                  pays_fee()))
      {
        MDEBUG("Didn't pay: ran out of output slots");
        return true;
      }
      // The amount must be taken off before the pop, after which dsts[0] is another destination or
      // nothing. Both lists are popped at the same index to keep them paired.
      available_amount -= dsts[0].amount;
      dsts[0].amount = 0;
      pop_index(dsts, 0);
      pop_index(unpaid.request_position, 0);
      // Moves on only after a full payment. A partial payment leaves the index where it is, so the
      // next input adds to the same output.
      ++original_output_index;
    }

    if (available_amount > 0 && !dsts.empty() && room_for_another())
    {
      MDEBUG("We can partially pay " << address_text(nettype, dsts[0]) << " for "
                                     << quillstone::print_money(available_amount) << "/"
                                     << quillstone::print_money(dsts[0].amount));
      if (!tx.add(dsts[0], available_amount, original_output_index, merge_destinations, max_tx_destinations,
                  pays_fee()))
      {
        MDEBUG("Didn't pay: ran out of output slots");
        return true;
      }
      // The destination stays at the front with what is still owed, and
      // carve_fee_from_partial_payment relies on finding it there.
      dsts[0].amount -= available_amount;
      available_amount = 0;
    }
    return false;
  }

  // Adds an output for change when the totals differ, then one more if there are still fewer than
  // two. One destination gives 2 whether or not there is change; two destinations give 2 when the
  // totals match and 3 when they do not.
  std::size_t planned_output_count(std::size_t n_dsts, std::uint64_t inputs_total, std::uint64_t dsts_total)
  {
    std::size_t outputs = n_dsts;
    if (inputs_total != dsts_total)
      ++outputs;
    if (outputs < 2)
      ++outputs;
    return outputs;
  }

  // ------------------------------------------------------------ fees

  std::uint64_t available_for_fee_after_build(const planned_outputs& tx, std::uint64_t fee, std::uint64_t dust,
                                              bool dust_in_fee, std::uint64_t change)
  {
    std::uint64_t available = fee;
    // Dust already counted in the fee must not be added a second time.
    if (!dust_in_fee)
      available = saturating_add(available, dust);
    bool any_flagged = false;
    std::uint64_t flagged_total = 0;
    for (std::size_t i = 0; i < tx.dsts.size() && i < tx.fee_subtractable.size(); ++i)
      if (tx.fee_subtractable[i])
      {
        any_flagged = true;
        flagged_total = saturating_add(flagged_total, tx.dsts[i].amount);
      }
    // Once any output is flagged, the flagged amounts replace the change as the source of the fee.
    // A fee of 10 with change of 500 and flagged outputs of 200 gives 210, not 510.
    return saturating_add(available, any_flagged ? flagged_total : change);
  }

  // Lowers what this transaction pays the front destination by the fee and adds the same sum to
  // what is still owed, so the request total is kept. With 70 paid, 20 owed and a fee of 30, the
  // output becomes 40 and the debt 50. It returns needed_fee on success and otherwise the old
  // available amount, by which the caller can tell that the fee is still not covered.
  std::uint64_t carve_fee_from_partial_payment(std::uint64_t needed_fee, std::uint64_t available_for_fee,
                                               unpaid_destinations& unpaid, planned_outputs& tx,
                                               unsigned original_output_index, std::uint64_t& ptx_fee,
                                               quillstone::network_type nettype)
  {
    std::vector<quillstone::tx_destination_entry>& dsts = unpaid.dsts;
    // Acts only when the fee is short, the front destination is still owed something, and the
    // transaction already has an output at its index.
    if (!(needed_fee > available_for_fee && !dsts.empty() && dsts[0].amount > 0 &&
          tx.dsts.size() > original_output_index))
      return available_for_fee;

    MDEBUG("Attempting to carve tx fee " << quillstone::print_money(needed_fee)
                                         << " from partial payment (first pass)");
    auto i = std::find_if(tx.dsts.begin(), tx.dsts.end(),
                          [&](const quillstone::tx_destination_entry& d) { return d.addr == dsts[0].addr; });
    RAISE_WALLET_ERROR_IF(i == tx.dsts.end(), error::wallet_internal_error, "paid address not found in outputs");
    // Strictly greater, so that the carved output keeps a nonzero amount. Otherwise nothing is
    // changed.
    if (i->amount > needed_fee)
    {
      const std::uint64_t new_paid_amount = i->amount - needed_fee;
      MDEBUG("Adjusting amount paid to " << address_text(nettype, *i) << " from "
                                         << quillstone::print_money(i->amount) << " to "
                                         << quillstone::print_money(new_paid_amount) << " to accommodate "
                                         << quillstone::print_money(needed_fee) << " fee");
      // The part paid and the rest still owed are pieces of one checked
      // request; a sum past 2^64 - 1 means the caller's lists disagree.
      RAISE_WALLET_ERROR_IF(dsts[0].amount + needed_fee < needed_fee, error::tx_sum_overflow, dsts, needed_fee,
                            nettype);
      dsts[0].amount += needed_fee;
      i->amount = new_paid_amount;
      ptx_fee = needed_fee;
      return needed_fee;
    }
    return available_for_fee;
  }

  // Raising the fee can change the built transaction and so the fee it needs, hence the loop.
  // Starting from 100, a build that pays 100 but needs 105 is followed by one paying 105, which is
  // returned if it still needs no more. At least one build is made, and the tenth that falls short
  // raises an error.
  fee_attempt settle_fee(std::uint64_t needed_fee, const std::function<fee_attempt(std::uint64_t fee)>& rebuild)
  {
    static_assert(max_fee_rebuilds == 10, "the failed check below names the bound");
    fee_attempt attempt{0, needed_fee};
    for (unsigned fee_tries = 0;;)
    {
      attempt = rebuild(attempt.fee_needed);
      if (attempt.fee_paid >= attempt.fee_needed)
        return attempt;
      ++fee_tries;
      RAISE_WALLET_ERROR_IF(fee_tries == 10, error::wallet_internal_error,
                            "Too many attempts to raise pending tx fee to level of needed fee");
    }
  }

  // Overwrites the old amounts, so it can be called again for each new fee. The remainder goes one
  // unit at a time to the first entries: 10 over three gives 4, 3, 3. An amount smaller than the
  // number of entries leaves the later ones at zero.
  void split_equally(std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t amount)
  {
    RAISE_WALLET_ERROR_IF(dsts.empty(), error::wallet_internal_error, "No destination to share the amount");
    const std::uint64_t n = dsts.size();
    const std::uint64_t each = amount / n;
    std::uint64_t residue = amount % n;
    for (auto& d : dsts)
    {
      if (residue > 0)
      {
        d.amount = each + 1;
        --residue;
      }
      else
      {
        d.amount = each;
      }
    }
  }

  // Gives the destinations whatever the fee leaves: with 1000 available, a fee of 100 and two
  // outputs, each gets 450. dsts is changed in place and on return holds the shares of the
  // accepted build.
  fee_attempt settle_sweep_fee(
    std::uint64_t available_for_fee, std::uint64_t needed_fee, std::vector<quillstone::tx_destination_entry>& dsts,
    const std::function<sweep_attempt(const std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t fee)>&
      rebuild)
  {
    // Refuses before anything is built; the similar check inside the loop covers fees raised by a
    // rebuild.
    RAISE_WALLET_ERROR_IF(needed_fee > available_for_fee, error::wallet_internal_error,
                          "Transaction cannot pay for itself");
    return settle_fee(needed_fee, [&](std::uint64_t fee) {
      // A rebuild can need more than the inputs hold; the shares of what is
      // left after the fee must not be taken from below zero.
      RAISE_WALLET_ERROR_IF(fee > available_for_fee, error::not_enough_money, available_for_fee, fee, fee);
      split_equally(dsts, available_for_fee - fee);
      const sweep_attempt built = rebuild(dsts, fee);
      // The next round shares out what this build reports it holds, not the figure the caller
      // first passed.
      available_for_fee = built.available_for_fee;
      return fee_attempt{built.fee_paid, built.fee_needed};
    });
  }

  std::uint64_t sweep_dust_threshold_per_kb(std::uint64_t base_fee, std::uint64_t upper_limit)
  {
    // In 128 bits, split so that no partial product passes 2^128.
    using u128 = unsigned __int128;
    const u128 weight = static_cast<u128>(upper_limit) + 1023;
    const u128 fee = base_fee;
    // Equals fee * weight / 1024 rounded down, with whole and remaining units multiplied apart. A
    // base fee of 10 and a limit of 2048 give a weight of 3071, so 10 * 2 + (10 * 1023 >> 10) = 20
    // + 9 = 29. A result too large for 64 bits is capped at the maximum.
    const u128 threshold = fee * (weight >> 10) + ((fee * (weight & 1023)) >> 10);
    return threshold > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                 : static_cast<std::uint64_t>(threshold);
  }

  bool sweep_picks_dust(bool non_dust_empty, bool dust_empty, std::uint64_t picked_total,
                        std::uint64_t dust_threshold, std::size_t plan_inputs)
  {
    // Also returns true when both lists are empty, so the caller must make sure that something is
    // left before picking.
    if (non_dust_empty)
      return true;
    if (dust_empty)
      return false;
    // Up to the threshold the picks alternate by input count: none yet means non-dust, one means
    // dust, two means non-dust again. Above it, dust is picked every time while both lists last.
    return picked_total > dust_threshold || plan_inputs % 2 == 1;
  }

  // ------------------------------------------------------------ pre-RingCT outputs

  pre_rct_outputs split_pre_rct_outputs(const std::vector<quillstone::tx_destination_entry>& dsts,
                                        const quillstone::tx_destination_entry& change_dts, std::uint64_t fee,
                                        const tools::tx_dust_policy& policy)
  {
    // The dust can go three ways. For change of 1234 with dust pieces 4 and 30: added to the fee,
    // change is 1200 and the fee grows by 34; sent to another address, change is 1200 and dust 34,
    // with the pieces as outputs; sent to the change address, the pieces are outputs too, but
    // change stays 1234 and dust is 0.
    pre_rct_outputs out;
    std::vector<quillstone::tx_destination_entry> dust_dsts;
    tools::detail::digit_split_strategy(dsts, change_dts, policy.dust_threshold, out.splitted_dsts, dust_dsts);

    for (const auto& d : dust_dsts)
      RAISE_WALLET_ERROR_IF(policy.dust_threshold < d.amount, error::wallet_internal_error,
                            "invalid dust value: dust = " + std::to_string(d.amount) +
                              ", dust_threshold = " + std::to_string(policy.dust_threshold));

    // The dust pieces are pieces of the change, so neither their sum nor
    // the fee plus that sum can pass what the inputs hold.
    std::uint64_t dust = 0;
    for (const auto& d : dust_dsts)
    {
      dust += d.amount;
      if (!policy.dust_to_fee)
        out.splitted_dsts.emplace_back(d.amount, policy.dust_address, d.is_subaddress);
    }

    const bool dust_sent_elsewhere = policy.dust_address != change_dts.addr;
    out.change_amount = change_dts.amount;
    // Dust paid back to the change address still belongs to the change, so it is subtracted only
    // when it leaves.
    if (policy.dust_to_fee || dust_sent_elsewhere)
      out.change_amount -= dust;
    out.fee = policy.dust_to_fee ? fee + dust : fee;
    out.dust = policy.dust_to_fee || dust_sent_elsewhere ? dust : 0;
    out.dust_in_fee = policy.dust_to_fee;
    return out;
  }

  // ------------------------------------------------------------ sanity check

  void sanity_requirements::add(const quillstone::account_public_address& addr, std::uint64_t amount,
                                bool is_subaddress)
  {
    // Keeps one entry per address, because a request may name an address more than once and the
    // amounts are then required as one sum. The subaddress flag of the latest call is kept.
    auto i = std::find_if(m_entries.begin(), m_entries.end(), [&](const required_amount& r) { return r.addr == addr; });
    if (i == m_entries.end())
    {
      m_entries.push_back({addr, amount, is_subaddress});
      return;
    }
    // Saturating: a requirement too large to write can only fail the check.
    i->amount = saturating_add(i->amount, amount);
    i->is_subaddress = is_subaddress;
  }

  std::uint64_t sanity_fee_share(std::uint64_t fee, std::size_t n_fee_paying)
  {
    // Rounds up past an even share, to match the extra unit get_adjusted_dsts may take from some
    // outputs: a fee of 100 over three gives 34, the most any of them loses. A count of zero is
    // treated as one to avoid dividing by zero.
    return saturating_add(fee / (n_fee_paying ? n_fee_paying : 1), 1);
  }

  sanity_requirements sanity_required_amounts(std::size_t n_txes, std::uint64_t first_fee,
                                              const std::vector<quillstone::tx_destination_entry>& dsts,
                                              const unique_index_container& subtract_fee_from_outputs)
  {
    MDEBUG("sanity_check: " << n_txes << " txes, " << dsts.size() << " destinations, subtract_fee_from_outputs "
                            << (subtract_fee_from_outputs.empty() ? "disabled" : "enabled"));
    RAISE_WALLET_ERROR_IF(n_txes == 0, error::wallet_internal_error, "No transactions");
    // The allowance is worked out from the first transaction's fee alone, so it holds only if
    // there is just one.
    RAISE_WALLET_ERROR_IF(!subtract_fee_from_outputs.empty() && n_txes != 1, error::wallet_internal_error,
                          "feature subtractfeefrom not supported for split transactions");

    const std::uint64_t share = sanity_fee_share(first_fee, subtract_fee_from_outputs.size());
    sanity_requirements required;
    for (std::size_t i = 0; i < dsts.size(); ++i)
    {
      const std::uint64_t allowance = subtract_fee_from_outputs.count(static_cast<std::uint32_t>(i)) ? share : 0;
      // The min stops the unsigned subtraction at zero. With amounts of 1000 and 500 and a fee of
      // 100 paid by the first, the share is 101 and the requirements are 899 and 500.
      required.add(dsts[i].addr, dsts[i].amount - std::min(dsts[i].amount, allowance), dsts[i].is_subaddress);
    }
    return required;
  }
}
}
