// What paid daemon access costs the wallet: the engine's view of its credit
// account at the daemon, the accounting run after every successful paid
// call, and the price each call is expected to cost.
//
// The accounting only observes: it never refuses, retries or fails a call,
// and nothing acts on the discrepancy it keeps. Callers hold the wallet's
// daemon RPC mutex from reading the pre-call credits until the call is
// accounted; the functions here take no lock.
#pragma once

#include <cstdint>
#include <string>

namespace tools
{
  struct rpc_payment_state_t
  {
    std::uint64_t credits = 0;         // the balance the daemon last reported
    std::uint64_t expected_spent = 0;  // sum of the expected costs, modulo 2^64
    std::uint64_t discrepancy = 0;     // credits charged beyond them; saturates
    std::string top_hash;              // chain top reported with the last nonce submission
    bool stale = true;                 // the payment parameters must be fetched anew
  };

  // The expected cost as whole credits: truncated toward zero, a negative
  // value or NaN counting as 0 and anything at or above 2^64 as the largest
  // value; then at least 1, as every accounted call costs at least a credit.
  std::uint64_t expected_rpc_cost(double cost) noexcept;

  // Records the balance a paid answer reported and what the call cost.
  // `call` names the call in the log; `category` is the caller's log category
  // (the node proxy logs its calls under "serialization"). Never throws
  // beyond memory exhaustion while logging.
  void check_rpc_cost(rpc_payment_state_t& state, const char* call, std::uint64_t post_call_credits,
                      std::uint64_t pre_call_credits, double expected_cost, const char* category = "default");

  // The price of each paid call, in credits, as the callers pass it.
  namespace rpc_cost
  {
    constexpr double get_info = 1.0;
    constexpr double hard_fork_info = 1.0;
    constexpr double fee_estimate = 1.0;
    constexpr double block_header = 0.1;
    constexpr double per_tx = 0.5;             // "/gettransactions", per transaction
    constexpr double per_key_image = 0.01;     // "/is_key_image_spent"
    constexpr double per_output = 1.0;         // "/get_outs.bin"
    constexpr double output_distribution = 20.0;
    constexpr double send_raw_tx = 100.0;
    constexpr double block_headers_range = 1.0;
    constexpr double per_backlog_entry = 0.2;
    constexpr double histogram_per_amount = 25000.0;
    constexpr double histogram_whole = 5000000.0;
    constexpr double distribution_rct = 20.0;       // "get_output_distribution", amount 0
    constexpr double distribution_per_amount = 50000.0;  // any other amount
    constexpr double blocks_by_height = 0.05 * 3;  // 0.15000000000000002

    // "/getblocks.bin": a block fetch (with pool data), or the pool-only form.
    double get_blocks(std::uint64_t blocks, std::uint64_t added_pool_txs, std::uint64_t remaining_added_pool_ids,
                      std::uint64_t removed_pool_ids);
    double pool_only(std::uint64_t added_pool_txs, std::uint64_t remaining_added_pool_ids,
                     std::uint64_t removed_pool_ids);
    // "/get_transaction_pool_hashes.bin" and "/gethashes.bin" by hashes answered.
    double pool_hashes(std::uint64_t hashes);
    double block_hashes(std::uint64_t hashes);
  }
}
