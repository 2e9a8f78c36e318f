// Decoy index planning: for each output a transaction spends, which global
// output indices of the same amount the wallet asks the daemon for, before it
// builds that output's ring from the answer.
//
// One spent output gets one section of the request: exactly
// requested_outputs_count entries, more than a ring needs, so that locked or
// unusable answers can be passed over. The section holds the real output (or
// the members of the ring already used for this output, which are taken
// again so that a key image is never seen with two different rings), then
// random picks: for a RingCT output by the gamma age picker, otherwise by a
// triangular draw favouring newer outputs, with quotas of recent outputs and,
// after a segregation fork, of outputs before and after it. Blackballed
// outputs are avoided while enough others exist. The daemon sees each
// section sorted by index; the order of choice, which decides which answers
// become ring members, is kept apart in the secret picking order and never
// leaves the wallet.
//
// Random draws are bounded: a kind of pick whose range is empty fails at
// once, and max_draws_per_entry draws in a row that land outside the range or
// on an index already taken fail the plan, instead of spinning forever.
//
// Failures throw tools::error::wallet_internal_error. Records go to
// "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet/rules/gamma_picker.h"

namespace tools
{
namespace rules
{
  using output_histogram_entry = quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::histogram_entry;
  // Amount (0 for RingCT) -> (outputs up to the segregation fork, of those
  // the ones in the last recent_output_blocks blocks before it).
  using segregation_count_map = std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>;
  // Whether the output (amount, global index) is blackballed; answers false
  // when the ring database is absent or fails.
  using blackball_query = std::function<bool(std::uint64_t amount, std::uint64_t index)>;

  // Consecutive draws of one entry that may land outside their range or on a
  // taken index before the plan gives up. A draw succeeds with a chance of
  // at least a few in a thousand on any real chain, so a failure after this
  // many draws means the range cannot be filled, and costs tens of
  // milliseconds rather than a hung server.
  constexpr std::size_t max_draws_per_entry = 100000;

  // Decoy shares of the request after a segregation fork with key-reuse
  // mitigation: of a pre-fork output's request, 0.167 before and 0.167 after
  // the fork; of a later output's, 0.339 after it.
  constexpr float pre_fork_share = 0.167f;
  constexpr float post_fork_share = 0.339f;
  // RingCT requests ask for this many more outputs than the base count.
  constexpr std::size_t rct_extra_requested_outputs = 50;

  // What every ring of one transaction is planned from.
  struct decoy_plan_context
  {
    std::size_t fake_outputs_count = 0;
    std::size_t base_requested_outputs_count = 0;
    std::vector<output_histogram_entry> histogram;
    segregation_count_map segregation_counts;
    bool after_fork = false;
    bool shortly_after_fork = false;
    std::uint64_t segregation_fork_height = 0;
    bool segregate_pre_fork_outputs = false;
    bool key_reuse_mitigation2 = false;
    // Present when some spent output is RingCT.
    gamma_picker* gamma = nullptr;
    blackball_query is_blackballed;
    random_words rng;
  };

  // What planning reads of the output being spent.
  struct decoy_spent_output
  {
    std::uint64_t amount = 0;
    bool rct = false;
    std::uint64_t global_index = 0;
    std::uint64_t block_height = 0;
  };

  enum class known_ring_use
  {
    // No ring was known for the output.
    none,
    // The known ring's members are in the section, the real output among them.
    reused,
    // The known ring does not hold the real output (the chain was
    // reorganised under it): it was left out and a new ring planned, which
    // the caller stores in its place. Ring completion must not look for its
    // members.
    dropped,
  };

  // ((fake_outputs_count + 1) * 1.5 + 1), truncated: 25 for rings of 16.
  std::size_t base_requested_outputs_count(std::size_t fake_outputs_count);

  // The amount outputs are counted and requested under: 0 for RingCT.
  std::uint64_t decoy_amount(const decoy_spent_output& out);
  // The exact length of the output's section.
  std::size_t requested_outputs_count(const decoy_plan_context& ctx, const decoy_spent_output& out);
  // num_outs: the output's candidates are the indices below this. For RingCT
  // the picker's count (0 without a picker); otherwise the pre-fork count of
  // a segregated pre-fork output, else the histogram's unlocked count (0 when
  // the amount is missing).
  std::uint64_t candidate_output_count(const decoy_plan_context& ctx, const decoy_spent_output& out);

  // How one output's section is made up: its length, the candidates (the
  // indices below num_outs, the last num_recent_outs of them recent, the
  // first fork_count up to the segregation fork) and how many random picks
  // go to each quota. What is left of the section after the real output and
  // the quotas is drawn from the whole chain.
  struct decoy_quotas
  {
    std::size_t requested = 0;
    std::uint64_t num_outs = 0;
    std::uint64_t num_recent_outs = 0;
    std::uint64_t fork_count = 0;
    std::size_t recent = 0;
    std::size_t pre_fork = 0;
    std::size_t post_fork = 0;
  };
  // Recent picks are half of what the fork quotas leave, at least one, at
  // most the recent outputs, one fewer when the real output is recent; a
  // RingCT section has no recent quota (the gamma picker favours new
  // outputs). Refuses an amount without candidates, and a RingCT output
  // without a picker.
  decoy_quotas plan_decoy_quotas(const decoy_plan_context& ctx, const decoy_spent_output& out);

  // The range a random pick is drawn from, lo to hi - 1, and its name in the
  // records.
  struct decoy_pick_range
  {
    const char* text;
    std::uint64_t lo;
    std::uint64_t hi;
  };
  // The range of the next pick when `picked` entries (at least the real
  // output) are in the section: the quotas are filled in turn (recent, then
  // before the fork, then after it), then the whole chain.
  decoy_pick_range decoy_pick_range_for(const decoy_quotas& q, bool rct, std::uint64_t picked);

  // Appends the output's section to `request` (sorted by index) and the same
  // entries in the order chosen to `secret_picking_order`. `known_ring` is
  // the ring already stored for the output's key image, or null when there is
  // none or its key image is not (fully) known.
  known_ring_use pick_decoy_indices(const decoy_plan_context& ctx, const decoy_spent_output& out,
                                    const std::vector<std::uint64_t>* known_ring,
                                    std::vector<quillstone::get_outputs_out>& request,
                                    std::vector<quillstone::get_outputs_out>& secret_picking_order);

  // At most this many outputs go in one "/get_outs.bin" request, so the
  // request of a large transaction is split.
  constexpr std::size_t max_outputs_per_request = 1000;
  // (offset, count) of each request for `total` planned entries, in order.
  std::vector<std::pair<std::size_t, std::size_t>> get_outs_chunks(std::size_t total);
  // Refuses an answer that does not hold one output per requested entry.
  void check_get_outs_answer_size(std::size_t answered, std::size_t requested);

  // The fraction of the triangular draw: sqrt of a uniform of 53 bits, so
  // that newer (higher) indices are the more likely, density 2f on [0, 1).
  double triangular_fraction(const random_words& rng);
}
}
