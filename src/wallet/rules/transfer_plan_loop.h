// The planning loops of a transfer and of a sweep. A transfer: owned outputs are taken as inputs one at
// a time (inputs proposed in advance first, then the least related output of
// the current subaddress), each input pays as many destinations as the
// transaction's output slots and weight target allow, and after each input
// the loop decides whether to build the transaction now. A build that cannot
// pay its own fee switches the loop to gathering fee: further inputs only
// add to the fee. A build that can is rebuilt until it pays what its weight
// needs, kept, and a new transaction is started while destinations remain.
// With RingCT, a transaction of one input takes a second one when that tells
// nothing about the first and large outputs are not running out. A sweep
// spends every output it is given to one address, a transaction at a time
// up to the weight target, each paying all its inputs hold less its fee.
//
// The loop knows no keys, rings or daemon: the engine hands in what it needs
// to know of each owned output, the weight and fee estimates, and a build
// callback that builds the transaction being planned and reports its fee,
// change and dust. Rings are fetched for the first build after an input was
// added and reused by every later build of the same inputs; the build
// callback is told which.
//
// Failures are the engine's tools::error classes, logged at Error in
// "wallet.wallet2" with the failed condition: tx_not_possible when the
// outputs run out, tx_too_big when the weight target is reached before any
// destination is paid, the fee and slot errors of the transaction-planning
// rules, and whatever the callbacks throw. Records go to "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "wallet/rules/input_picking.h"
#include "wallet/rules/tx_planning.h"

namespace tools
{
namespace rules
{
  // What the loop reads of one owned output; the key image is only logged.
  struct plan_input
  {
    output_facts facts;
    bool rct = false;
    crypto::key_image key_image{};
  };

  // The outputs of one subaddress that a plan may spend: (minor index,
  // indices into the owned outputs).
  using subaddress_outputs = std::pair<std::uint32_t, std::vector<std::size_t>>;
  // Spendable outputs by subaddress, non-dust and dust apart; the front group
  // of each list is the one being spent.
  struct spend_groups
  {
    std::vector<subaddress_outputs> non_dust, dust;
  };

  // Orders both lists by the unlocked balance of each group's subaddress,
  // highest first. Groups of equal balance end up in no particular order.
  void order_by_unlocked_balance(spend_groups& groups,
                                 const std::function<std::uint64_t(std::uint32_t minor)>& unlocked_of);
  // Returns false when both lists are empty (there is nothing to spend);
  // otherwise gives an empty list one empty group of minor index 0, so that
  // both lists have a front group.
  bool give_each_list_a_front_group(spend_groups& groups);
  // Swaps the front group of each list with its first later group of
  // subaddress `minor`, if there is one.
  void bring_subaddress_to_front(spend_groups& groups, std::uint32_t minor);

  // The fixed terms of one plan.
  struct transfer_plan_terms
  {
    bool use_rct = true;
    // For tx_too_big and the log.
    std::uint64_t upper_transaction_weight_limit = 0;
    std::uint64_t tx_weight_target = 0;
    bool merge_destinations = false;
    second_input_minimum second_input{default_min_output_value, default_min_output_count};
    // Positions in the request of the destinations that pay the fee.
    unique_index_container subtract_fee_from_outputs;
    // The sum the request asks for, reported when the outputs run out.
    std::uint64_t needed_money = 0;
    quillstone::network_type nettype = quillstone::MAINNET;
  };

  // What a build of the planned transaction says of itself.
  struct trial_build
  {
    std::uint64_t fee = 0;         // the fee the built transaction pays
    std::uint64_t fee_needed = 0;  // the fee its own weight needs
    std::uint64_t dust = 0;
    bool dust_in_fee = false;
    std::uint64_t change = 0;
    // Fee, change and every output: what a sweep shares out.
    std::uint64_t held = 0;
    std::uint64_t weight = 0;  // for the log
  };
  using trial_build_fn =
    std::function<trial_build(const std::vector<std::size_t>& inputs,
                              const std::vector<quillstone::tx_destination_entry>& dsts, std::uint64_t fee,
                              bool new_inputs)>;

  struct transfer_plan_hooks
  {
    // Estimated weight of a transaction of these counts, and the fee the
    // estimate needs.
    std::function<std::uint64_t(std::size_t n_inputs, std::size_t n_outputs)> weight_estimate;
    std::function<std::uint64_t(std::size_t n_inputs, std::size_t n_outputs)> fee_from_counts;
    // Builds the transaction being planned from `inputs`, paying `dsts`
    // (the fee already taken out of those that pay it) and `fee`. With
    // `new_inputs` the inputs changed since the last build: rings are
    // fetched anew; otherwise the last build's rings are reused.
    trial_build_fn build;
    // Keeps the last build, with its rings, as the accepted build of planned
    // transaction `tx_number` (counted from 0).
    std::function<void(std::size_t tx_number)> accept;
    // The account's unlocked balance, asked only when the outputs run out.
    std::function<std::uint64_t()> unlocked_balance;
    random_bytes_fn random_bytes;
  };

  // One planned transaction: its inputs in the order picked, its outputs,
  // and the fee of its accepted build.
  struct planned_transfer
  {
    std::vector<std::size_t> selected_transfers;
    planned_outputs outputs;
    std::uint64_t needed_fee = 0;
  };

  struct transfer_plan
  {
    // In planning order.
    std::vector<planned_transfer> txes;
    std::uint64_t accumulated_fee = 0;
    std::uint64_t accumulated_change = 0;
  };

  // Plans `dsts` over the owned outputs `outputs` (indexed as the groups
  // index them). `groups` must have a front group in each list (see
  // give_each_list_a_front_group); drained groups are dropped as the loop
  // moves to the next subaddress. `preferred_inputs` are spent first, from
  // the back.
  transfer_plan plan_transfer(const transfer_plan_terms& terms, const std::vector<plan_input>& outputs,
                              spend_groups& groups, std::vector<std::size_t> preferred_inputs,
                              std::vector<quillstone::tx_destination_entry> dsts, const transfer_plan_hooks& hooks);

  // ------------------------------------------------------------ sweeps

  // The fixed terms of a sweep: every input is spent to `destination`
  // (whose amount is ignored), `outputs` equal outputs per transaction.
  struct sweep_plan_terms
  {
    std::uint64_t upper_transaction_weight_limit = 0;  // for the log
    std::uint64_t tx_weight_target = 0;
    std::size_t outputs = 1;
    quillstone::tx_destination_entry destination;
  };

  struct sweep_plan_hooks
  {
    std::function<std::uint64_t(std::size_t n_inputs, std::size_t n_outputs)> weight_estimate;
    std::function<std::uint64_t(std::size_t n_inputs, std::size_t n_outputs)> fee_from_counts;
    // Above this total of picked inputs the sweep alternates to dust; asked
    // before each pick with the counts the transaction would have.
    std::function<std::uint64_t(std::size_t n_inputs, std::size_t n_outputs)> dust_threshold;
    // As transfer_plan_hooks::build and ::accept.
    trial_build_fn build;
    std::function<void(std::size_t tx_number)> accept;
    random_bytes_fn random_bytes;
  };

  struct planned_sweep
  {
    std::vector<std::size_t> selected_transfers;
    std::vector<quillstone::tx_destination_entry> dsts;
    std::uint64_t needed_fee = 0;
  };

  struct sweep_plan
  {
    std::vector<planned_sweep> txes;
    std::uint64_t accumulated_fee = 0;
    std::uint64_t accumulated_change = 0;
  };

  // Spends every index of `non_dust` and `dust` (into `outputs`): inputs are
  // taken least related first, alternating to dust as sweep_picks_dust
  // says, until the estimated weight of one more reaches the target or the
  // lists are empty; then the transaction is built, its outputs share what
  // is left after the fee (settle_sweep_fee) and the next one starts.
  // Empty lists plan nothing.
  sweep_plan plan_sweep(const sweep_plan_terms& terms, const std::vector<plan_input>& outputs,
                        std::vector<std::size_t> non_dust, std::vector<std::size_t> dust,
                        const sweep_plan_hooks& hooks);
}
}
