// The fee and fork rules of fee_rules.h fed from the daemon: the fork
// question answered from the node proxy's height and fork heights, base fees
// and the fee quantization mask from its fee estimate (with fixed fallbacks
// when the daemon gives none), and the daemon's current fork version.
//
// These hold no state: the engine passes its node proxy, its light-wallet
// setting and the fork question (normally its own use_fork_rules, which
// calls the function of the same name here), so each engine member is one
// call. In light-wallet mode every fork is in force, the base fee is the
// light-wallet server's and the mask is 1.
//
// Failures are wallet errors: use_fork_rules throws wallet_internal_error when
// the proxy cannot say the height or a fork height; get_current_hard_fork
// throws no_connection_to_daemon, daemon_busy or wallet_generic_rpc_error. A
// failed fee query is not an error: it falls back to the fixed fees. A fee or
// mask the daemon answers above fee_estimate_ceiling of the fork's fixed fee
// throws wallet_internal_error "daemon fee estimate is implausibly high".
// Records go to "wallet.wallet2".
#pragma once

#include <cstdint>
#include <mutex>

#include "net/abstract_http_client.h"
#include "wallet/node_proxy/node_rpc_proxy.h"
#include "wallet/rules/fee_rules.h"

namespace tools
{
namespace rules
{
  // F(version, early_blocks) from the proxy (Debug record "Using v8 rules" or
  // "Not using v8 rules"); always true in light-wallet mode, without a query.
  bool use_fork_rules(NodeRPCProxy& proxy, bool light_wallet, std::uint8_t version, std::int64_t early_blocks);

  // The daemon's first fee tier for 10 grace blocks, or the fixed fee of the
  // fork (Info record "Failed to query base fee, using ...").
  std::uint64_t get_dynamic_base_fee_estimate(NodeRPCProxy& proxy, const fork_rules_fn& use_fork_rules);

  // The base fee before any priority multiplier: in light-wallet mode the
  // server's fee per kB (per byte, divided by 1024, from fork 8); from 30
  // blocks after fork 4 the daemon's estimate; before, the fixed fee per kB.
  std::uint64_t get_unscaled_base_fee(NodeRPCProxy& proxy, bool light_wallet, std::uint64_t light_wallet_per_kb_fee,
                                      const fork_rules_fn& use_fork_rules);

  // The base fee of a priority: from 30 blocks after fork 15 the daemon's fee
  // of the priority's tier (tier_base_fee); before, the unscaled base fee
  // times the priority's multiplier (saturating).
  std::uint64_t get_base_fee(NodeRPCProxy& proxy, std::uint32_t priority, std::uint32_t default_priority,
                             bool light_wallet, std::uint64_t light_wallet_per_kb_fee,
                             const fork_rules_fn& use_fork_rules);

  // Fees from fork 8 are raised to a multiple of this; never 0. 1 before fork
  // 8, in light-wallet mode and when the daemon cannot say.
  std::uint64_t current_fee_quantization_mask(NodeRPCProxy& proxy, bool light_wallet,
                                              const fork_rules_fn& use_fork_rules);

  // The daemon's current fork version ("hard_fork_info" for version 0, no
  // client signature), 0 when offline. `daemon_rpc_mutex` is held for the
  // exchange only. The daemon's status text reaches the error only when the
  // daemon is trusted.
  std::uint8_t get_current_hard_fork(quex::net_utils::http::abstract_http_client& http_client,
                                     std::recursive_mutex& daemon_rpc_mutex, bool offline, bool trusted_daemon);
}
}
