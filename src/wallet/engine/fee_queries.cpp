/*
 * Answers fork, fee and fork-version questions from what a daemon reports. use_fork_rules compares
 * the proxy's chain height with a fork's height, and the fee functions take that question as a
 * callable to choose between fixed fees, the daemon's estimate and the light-wallet server's fee.
 * get_base_fee builds on get_unscaled_base_fee, which builds on get_dynamic_base_fee_estimate.
 * Daemon fees and masks pass check_fee_estimate before they are returned. get_current_hard_fork
 * goes past the proxy and calls the daemon itself, under the caller's mutex.
 */
#include "wallet/engine/fee_queries.h"

#include <chrono>
#include <string>
#include <vector>

#include "log.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/amount_text.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  namespace
  {
    // Three and a half minutes; applies to the direct hard_fork_info call, not to the proxy's
    // queries.
    constexpr std::chrono::milliseconds rpc_timeout{210000};

    // Both arguments must be in the same unit, per byte or per kB. A value equal to the ceiling
    // passes.
    void check_fee_estimate(std::uint64_t value, std::uint64_t reference_fee)
    {
      RAISE_WALLET_ERROR_IF(value > fee_estimate_ceiling(reference_fee), error::wallet_internal_error,
                            "daemon fee estimate is implausibly high");
    }
  }

  bool use_fork_rules(NodeRPCProxy& proxy, bool light_wallet, std::uint8_t version, std::int64_t early_blocks)
  {
    if (light_wallet)
      return true;

    std::uint64_t height = 0, earliest_height = 0;
    NodeRPCProxy::error result = proxy.get_height(height);
    // The proxy's error tests true on failure, so the heights may be compared only after both
    // checks.
    RAISE_WALLET_ERROR_IF(result, error::wallet_internal_error, "Failed to get height");
    result = proxy.get_earliest_height(version, earliest_height);
    RAISE_WALLET_ERROR_IF(result, error::wallet_internal_error, "Failed to get earliest fork height");

    const bool close_enough = fork_rules_in_force(height, earliest_height, early_blocks);
    if (close_enough)
      MDEBUG("Using v" << static_cast<unsigned>(version) << " rules");
    else
      MDEBUG("Not using v" << static_cast<unsigned>(version) << " rules");
    return close_enough;
  }

  // The parameter hides the function of the same name above: calls in this body go to the caller's
  // fork question, as they do in the functions below.
  std::uint64_t get_dynamic_base_fee_estimate(NodeRPCProxy& proxy, const fork_rules_fn& use_fork_rules)
  {
    std::uint64_t fee = 0;
    const bool answered = !proxy.get_dynamic_base_fee_estimate(fee_estimate_grace_blocks, fee);
    // Asked even when the daemon answered, because the fixed fee is both the fallback and the
    // reference for the ceiling.
    const std::uint64_t base_fee = use_fork_rules(8, 0) ? fixed_fee_per_byte : fixed_fee_per_kb;
    if (answered)
    {
      check_fee_estimate(fee, base_fee);
      return fee;
    }
    MINFO("Failed to query base fee, using " << quillstone::print_money(base_fee));
    return base_fee;
  }

  std::uint64_t get_unscaled_base_fee(NodeRPCProxy& proxy, bool light_wallet, std::uint64_t light_wallet_per_kb_fee,
                                      const fork_rules_fn& use_fork_rules)
  {
    if (light_wallet)
    {
      // From fork 8 fees are per byte, so the per-kB figure is divided by 1024: 2000000000 becomes
      // 1953125.
      if (use_fork_rules(8, 0))
        return light_wallet_per_kb_fee >> 10;
      return light_wallet_per_kb_fee;
    }
    if (use_fork_rules(4, -30))
      return get_dynamic_base_fee_estimate(proxy, use_fork_rules);
    return fixed_fee_per_kb;
  }

  std::uint64_t get_base_fee(NodeRPCProxy& proxy, std::uint32_t priority, std::uint32_t default_priority,
                             bool light_wallet, std::uint64_t light_wallet_per_kb_fee,
                             const fork_rules_fn& use_fork_rules)
  {
    if (use_fork_rules(15, -30))
    {
      std::vector<std::uint64_t> fees;
      const NodeRPCProxy::error result =
        proxy.get_dynamic_base_fee_estimate_2021_scaling(fee_estimate_grace_blocks, fees);
      // Every tier is checked, not just the one the priority selects, so a single excessive tier
      // fails the call.
      if (!result)
        for (const std::uint64_t fee : fees)
          check_fee_estimate(fee, fixed_fee_per_byte);
      // The null pointer marks a failed query, which differs from an answer holding an empty list.
      return tier_base_fee(priority, result ? nullptr : &fees);
    }
    const std::uint64_t base_fee = get_unscaled_base_fee(proxy, light_wallet, light_wallet_per_kb_fee, use_fork_rules);
    // Saturation matters here: a product that wrapped around would come out as a small fee.
    return saturating_mul(base_fee, get_fee_multiplier(priority, -1, default_priority, use_fork_rules));
  }

  std::uint64_t current_fee_quantization_mask(NodeRPCProxy& proxy, bool light_wallet,
                                              const fork_rules_fn& use_fork_rules)
  {
    if (light_wallet)
      return 1;
    if (!use_fork_rules(8, 0))
      return 1;
    std::uint64_t mask = 1;
    // Zero is treated like a failed query, since no fee can be rounded up to a multiple of zero.
    if (proxy.get_fee_quantization_mask(mask) || mask == 0)
      return 1;
    // Fees are rounded up to a multiple of the mask, so a huge mask would inflate even the
    // smallest fee.
    check_fee_estimate(mask, fixed_fee_per_byte);
    return mask;
  }

  std::uint8_t get_current_hard_fork(quex::net_utils::http::abstract_http_client& http_client,
                                     std::recursive_mutex& daemon_rpc_mutex, bool offline, bool trusted_daemon)
  {
    if (offline)
      return 0;

    quillstone::COMMAND_RPC_HARD_FORK_INFO::request req_t{};
    quillstone::COMMAND_RPC_HARD_FORK_INFO::response resp_t{};
    req_t.version = 0;
    bool r;
    {
      // The inner scope releases the mutex before the answer is examined, so no error below is
      // thrown while holding it.
      std::lock_guard<std::recursive_mutex> lock(daemon_rpc_mutex);
      r = quex::net_utils::invoke_http_json_rpc("/json_rpc", "hard_fork_info", req_t, resp_t, http_client,
                                                rpc_timeout, "POST", "0");
    }
    RAISE_WALLET_ERROR_IF(!r, tools::error::no_connection_to_daemon, "hard_fork_info");
    // The condition texts name the daemon's status constants, as the other
    // daemon calls of the engine do.
    if (resp_t.status == quillstone::rpc_status_busy)
    {
      MERROR("resp_t.status == CORE_RPC_STATUS_BUSY. THROW EXCEPTION: tools::error::daemon_busy");
      tools::error::throw_wallet_ex<tools::error::daemon_busy>(std::string(KAVREL_WALLET_ERROR_LOCATION),
                                                               "hard_fork_info");
    }
    // Busy has already left with its own error type; any other status but OK stops here, so the
    // version is taken only from an answer marked OK.
    if (resp_t.status != quillstone::rpc_status_ok)
    {
      MERROR("resp_t.status != CORE_RPC_STATUS_OK. THROW EXCEPTION: tools::error::wallet_generic_rpc_error");
      tools::error::throw_wallet_ex<tools::error::wallet_generic_rpc_error>(
        std::string(KAVREL_WALLET_ERROR_LOCATION), "hard_fork_info",
        trusted_daemon ? resp_t.status : std::string("daemon error"));
    }
    return resp_t.version;
  }
}
}
