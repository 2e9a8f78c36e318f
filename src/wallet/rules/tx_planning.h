// The arithmetic of the transaction builders that needs no keys, rings or
// daemon: the checks of a payment request against itself and the balances,
// the limits a plan works to, how destinations fill the output slots of the
// transactions, how the fee is taken out of the destinations that pay it or
// out of a partly paid one, the rebuild loop that settles a fee, the equal
// split of a sweep, the digit split and dust rules of pre-RingCT
// transactions, and the amounts the final sanity check requires.
//
// All amounts are unsigned 64-bit. Where a sum of amounts could pass 2^64 - 1
// it is checked and refused (tools::error::tx_sum_overflow), or saturates
// where a larger value can only make a check stricter; nothing wraps.
//
// Failures are the engine's: each check writes the failed condition at Error
// in "wallet.wallet2" and throws its tools::error class. Records go to
// "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "wallet/rules/fee_rules.h"

namespace tools
{
  // How the change of a pre-RingCT transaction treats pieces too small to be
  // worth an output: pieces at or below `dust_threshold` are added to the fee
  // (`dust_to_fee`) or paid to `dust_address`.
  struct tx_dust_policy
  {
    std::uint64_t dust_threshold = 0;
    bool dust_to_fee = true;
    quillstone::account_public_address dust_address{};

    tx_dust_policy() = default;
    tx_dust_policy(std::uint64_t threshold, bool to_fee, const quillstone::account_public_address& address)
      : dust_threshold(threshold), dust_to_fee(to_fee), dust_address(address)
    {
    }
  };

  namespace detail
  {
    // Cuts every destination amount into its decimal digit pieces d * 10^k,
    // lowest place first, into `splitted_dsts`; then the change the same way,
    // each piece above `dust_threshold` to `splitted_dsts` and each piece at
    // or below it to `dust_dsts`, both to the change address with the
    // subaddress flag clear. Zero pieces are dropped. Both lists are cleared
    // first.
    void digit_split_strategy(const std::vector<quillstone::tx_destination_entry>& dsts,
                              const quillstone::tx_destination_entry& change_dst, std::uint64_t dust_threshold,
                              std::vector<quillstone::tx_destination_entry>& splitted_dsts,
                              std::vector<quillstone::tx_destination_entry>& dust_dsts);
  }

namespace rules
{
  // Positions in a destination list.
  using unique_index_container = std::set<std::uint32_t>;

  // Destination entries one transaction takes: of the sixteen outputs one
  // aggregated range proof covers, one is kept for change.
  constexpr std::size_t max_tx_destinations = 15;
  // When both wallet settings are 0, a second input is not added while fewer
  // than this many outputs of at least this value remain.
  constexpr std::uint64_t default_min_output_value = 2000000000000;
  constexpr std::uint64_t default_min_output_count = 5;
  // Rebuilds one transaction may take to pay the fee its own weight needs.
  constexpr unsigned max_fee_rebuilds = 10;
  // The dust rule every pre-RingCT build uses.
  constexpr std::uint64_t pre_rct_dust_threshold = 2000000000;

  // ------------------------------------------------------------ limits

  // A transaction's weight must stay below this: the configured limit when
  // not 0; else the full-reward zone of the forks (300000 from fork 5, 60000
  // from fork 2, else 20000; halved from fork 8; each asked 10 blocks early)
  // less 600.
  std::uint64_t upper_transaction_weight_limit(std::uint64_t configured_limit, const fork_rules_fn& use_fork_rules);
  // Two thirds of the limit, rounded down, computed without overflow: a plan
  // starts a new transaction once its estimated weight reaches it.
  std::uint64_t tx_weight_target(std::uint64_t upper_limit);

  // The fee one more input costs: (two-input weight - one-input weight) *
  // base fee, divided by 1024 when fees are per kilobyte; outputs worth less
  // are "fractional". Throws wallet_internal_error when one input weighs
  // more than two. Saturates.
  std::uint64_t fractional_threshold(std::uint64_t tx_weight_one_ring, std::uint64_t tx_weight_two_rings,
                                     std::uint64_t base_fee, bool fee_per_weight);

  struct second_input_minimum
  {
    std::uint64_t value;
    std::uint64_t count;
  };
  // The settings, or the defaults above when both are 0.
  second_input_minimum second_input_minimums(std::uint64_t min_output_value, std::uint64_t min_output_count);

  // ------------------------------------------------------------ request

  // Checks a payment request and returns the sum of its amounts. Throws, in
  // this order: zero_destination (no destination); subtract_fee_from_bad_index
  // (a fee position past the list); wallet_internal_error when fee positions
  // are given for more destinations than one transaction holds; then per
  // destination zero_amount, or tx_sum_overflow (with the destinations, fee 0
  // and `nettype`) when the sum passes 2^64 - 1.
  std::uint64_t check_transfer_request(const std::vector<quillstone::tx_destination_entry>& dsts,
                                       const unique_index_container& subtract_fee_from_outputs,
                                       quillstone::network_type nettype);

  // Throws not_enough_money unless the balance covers the request plus the
  // smallest fee (the request alone when the destinations pay the fee) and
  // the smallest fee alone; then the same against the unlocked balance with
  // not_enough_unlocked_money. A request plus fee past 2^64 - 1 is covered by
  // no balance.
  void check_balance_covers(std::uint64_t needed_money, std::uint64_t min_fee, bool fee_from_destinations,
                            std::uint64_t balance_subtotal, std::uint64_t unlocked_balance_subtotal);

  // ------------------------------------------------------------ destinations

  // The destinations of a request still to be paid, with their positions in
  // the request (the order changes as destinations are paid).
  struct unpaid_destinations
  {
    std::vector<quillstone::tx_destination_entry> dsts;
    std::vector<std::size_t> request_position;

    explicit unpaid_destinations(std::vector<quillstone::tx_destination_entry> requested);
    // Whether the first destination still waits for money.
    bool first_unpaid() const { return !dsts.empty() && dsts.front().amount > 0; }
  };

  // The outputs a planned transaction pays, one entry per slot, and whether
  // each pays a share of the fee.
  struct planned_outputs
  {
    std::vector<quillstone::tx_destination_entry> dsts;
    std::vector<bool> fee_subtractable;

    // Adds `amount` for `de`: with `merge_destinations` to the first entry
    // of the same address, else to entry `original_output_index`, opening a
    // new entry (amount 0, flag `subtracting_fee`) when there is none.
    // Returns false when that needs a slot and `max_dsts` are taken. Throws
    // wallet_internal_error when `original_output_index` is past the next
    // slot or names an entry of another address.
    bool add(const quillstone::tx_destination_entry& de, std::uint64_t amount, unsigned original_output_index,
             bool merge_destinations, std::size_t max_dsts, bool subtracting_fee);

    // The entries with `needed_fee` taken out of the flagged ones: shares of
    // fee / count from each in turn, then 1 at a time from the first on,
    // each keeping at least 1. Throws tx_not_possible when the flagged
    // entries hold less than the fee, zero_amount when an entry would drop
    // to 0. Without flagged entries, the entries unchanged.
    std::vector<quillstone::tx_destination_entry> get_adjusted_dsts(std::uint64_t needed_fee) const;

  private:
    // Appends `de` with amount 0; false when `max_dsts` entries are taken.
    bool open_slot(const quillstone::tx_destination_entry& de, std::size_t max_dsts, bool subtracting_fee);
  };

  // Pays from `available_amount` into `tx`: whole destinations while they
  // fit (each paid one is removed by pop_index, so the last unpaid one moves
  // to the front), then part of the next; a payment is made only while
  // `estimate_weight(tx.dsts.size() + 1)` is below `tx_weight_target`.
  // Lowers `available_amount`, counts whole payments in
  // `original_output_index` and returns true when a payment found no free
  // slot (the transaction is full).
  bool pay_destinations(planned_outputs& tx, unpaid_destinations& unpaid, std::uint64_t& available_amount,
                        unsigned& original_output_index, const unique_index_container& subtract_fee_from_outputs,
                        bool merge_destinations,
                        const std::function<std::uint64_t(std::size_t n_outputs)>& estimate_weight,
                        std::uint64_t tx_weight_target, quillstone::network_type nettype);

  // Outputs a transaction of these destinations will have: the
  // destinations, one more for change when the inputs differ from them,
  // then one more if that is below 2.
  std::size_t planned_output_count(std::size_t n_dsts, std::uint64_t inputs_total, std::uint64_t dsts_total);

  // ------------------------------------------------------------ fees

  // What a built transaction can give to its fee: its fee, its dust unless
  // already in the fee, and the flagged destinations of `tx` when any are
  // flagged, else its change. Saturates.
  std::uint64_t available_for_fee_after_build(const planned_outputs& tx, std::uint64_t fee, std::uint64_t dust,
                                              bool dust_in_fee, std::uint64_t change);

  // When the fee needed is more than available and the first unpaid
  // destination is partly paid in `tx`, takes the fee out of that part and
  // gives it back to the unpaid rest, if the part is larger than the fee:
  // sets `ptx_fee` and returns `needed_fee`. Otherwise returns
  // `available_for_fee`. Throws wallet_internal_error when the partly paid
  // address is not among the outputs, and tx_sum_overflow when giving the
  // fee back would pass 2^64 - 1 (lists that do not come from one request).
  std::uint64_t carve_fee_from_partial_payment(std::uint64_t needed_fee, std::uint64_t available_for_fee,
                                               unpaid_destinations& unpaid, planned_outputs& tx,
                                               unsigned original_output_index, std::uint64_t& ptx_fee,
                                               quillstone::network_type nettype);

  // One build: the fee it pays and the fee its own weight needs.
  struct fee_attempt
  {
    std::uint64_t fee_paid;
    std::uint64_t fee_needed;
  };

  // Rebuilds with the fee last found needed until a build pays at least what
  // it needs; returns that build's attempt. The first rebuild always
  // happens; after max_fee_rebuilds builds that pay too little, throws
  // wallet_internal_error "Too many attempts to raise pending tx fee to
  // level of needed fee".
  fee_attempt settle_fee(std::uint64_t needed_fee, const std::function<fee_attempt(std::uint64_t fee)>& rebuild);

  // Shares `amount` out over `dsts`, the first (amount mod count) one unit
  // more. Throws wallet_internal_error for an empty list.
  void split_equally(std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t amount);

  // One build of a sweep: its fee attempt and what it holds for the fee and
  // the destinations (fee + change + destinations).
  struct sweep_attempt
  {
    std::uint64_t fee_paid;
    std::uint64_t fee_needed;
    std::uint64_t available_for_fee;
  };

  // The fee loop of a sweep transaction: throws wallet_internal_error
  // "Transaction cannot pay for itself" when `needed_fee` is above
  // `available_for_fee`; then, as settle_fee, rebuilds with `dsts` sharing
  // what is left after the fee, until a build pays what it needs. Each round
  // first refuses a fee above what the last build holds (not_enough_money),
  // so no share ever wraps, and the rounds are bounded as in settle_fee.
  fee_attempt settle_sweep_fee(
    std::uint64_t available_for_fee, std::uint64_t needed_fee, std::vector<quillstone::tx_destination_entry>& dsts,
    const std::function<sweep_attempt(const std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t fee)>&
      rebuild);

  // The sweep's dust threshold before per-byte fees: the fee of a
  // transaction at the weight limit, (base fee * (limit + 1023)) >> 10,
  // saturating.
  std::uint64_t sweep_dust_threshold_per_kb(std::uint64_t base_fee, std::uint64_t upper_limit);
  // Whether a sweep takes its next input from the dust list: when only it is
  // left, or, with both left, when the inputs picked in the whole call exceed
  // the dust threshold or the transaction has an odd number of inputs.
  bool sweep_picks_dust(bool non_dust_empty, bool dust_empty, std::uint64_t picked_total,
                        std::uint64_t dust_threshold, std::size_t plan_inputs);

  // ------------------------------------------------------------ pre-RingCT outputs

  // The outputs of a pre-RingCT transaction and what its pending record
  // says of fee, dust and change.
  struct pre_rct_outputs
  {
    std::vector<quillstone::tx_destination_entry> splitted_dsts;
    std::uint64_t fee = 0;
    std::uint64_t dust = 0;
    bool dust_in_fee = false;
    std::uint64_t change_amount = 0;
  };

  // Splits the destinations and the change with digit_split_strategy and
  // applies `policy` to the dust pieces: to the fee, or as outputs to the
  // dust address (whose dust leaves the change unless that address is the
  // change address). Throws wallet_internal_error "invalid dust value: ..."
  // for a dust piece above the threshold.
  pre_rct_outputs split_pre_rct_outputs(const std::vector<quillstone::tx_destination_entry>& dsts,
                                        const quillstone::tx_destination_entry& change_dts, std::uint64_t fee,
                                        const tools::tx_dust_policy& policy);

  // ------------------------------------------------------------ sanity check

  // What each address must receive from a list of built transactions.
  struct required_amount
  {
    quillstone::account_public_address addr;
    std::uint64_t amount;
    bool is_subaddress;
  };
  class sanity_requirements
  {
  public:
    // Adds to the address's requirement (saturating) and sets its flag.
    void add(const quillstone::account_public_address& addr, std::uint64_t amount, bool is_subaddress);
    // In the order the addresses were first added.
    const std::vector<required_amount>& entries() const { return m_entries; }

  private:
    std::vector<required_amount> m_entries;
  };

  // Each destination's allowance for the fee: (fee / number of fee-paying
  // destinations, or fee when none) + 1, saturating.
  std::uint64_t sanity_fee_share(std::uint64_t fee, std::size_t n_fee_paying);

  // The requirements of the requested destinations of `n_txes` transactions,
  // the first paying `first_fee`: each destination's amount less its
  // allowance (nothing below 0), summed per address. Throws
  // wallet_internal_error "No transactions" for none, and "feature
  // subtractfeefrom not supported for split transactions" for fee positions
  // over more than one.
  sanity_requirements sanity_required_amounts(std::size_t n_txes, std::uint64_t first_fee,
                                              const std::vector<quillstone::tx_destination_entry>& dsts,
                                              const unique_index_container& subtract_fee_from_outputs);
}
}
