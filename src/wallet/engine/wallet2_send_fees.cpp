// Fees, fork rules, ring sizes and size estimates: the engine's answers come
// from the fee and fork rules, fed with the daemon's view of the chain
// through the node proxy.
#include "wallet/engine/wallet2.h"

#include "wallet/engine/fee_queries.h"
#include "wallet/rules/tx_weight_estimate.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// The fork-dependent answers share one path: the rule is handed the closure from fork_question,
// and calling it leads back to use_fork_rules, which passes the question on with the node proxy
// and the light wallet flag. Priorities and the light wallet's fee go along unchanged for the rule
// to weigh. The current hard fork is the exception: it goes through the HTTP client, with the
// daemon's mutex and the offline and trusted settings passed along.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  rules::fork_rules_fn wallet2::fork_question()
  {
    // Captures the wallet by pointer, so the closure must not outlive it; the callers here hand it
    // over as a temporary.
    return [this](std::uint8_t version, std::int64_t early_blocks) { return use_fork_rules(version, early_blocks); };
  }

  bool wallet2::use_fork_rules(std::uint8_t version, std::int64_t early_blocks)
  {
    return rules::use_fork_rules(m_daemon.m_node_rpc_proxy, m_light.m_light_wallet, version, early_blocks);
  }

  int wallet2::fee_algorithm_for_fork()
  {
    return rules::fee_algorithm_for_fork(fork_question());
  }

  std::uint64_t wallet2::get_fee_multiplier(std::uint32_t priority, int fee_algorithm)
  {
    return rules::get_fee_multiplier(priority, fee_algorithm, m_settings.m_default_priority, fork_question());
  }

  std::uint64_t wallet2::get_dynamic_base_fee_estimate()
  {
    return rules::get_dynamic_base_fee_estimate(m_daemon.m_node_rpc_proxy, fork_question());
  }

  std::uint64_t wallet2::get_unscaled_base_fee()
  {
    return rules::get_unscaled_base_fee(m_daemon.m_node_rpc_proxy, m_light.m_light_wallet,
                                        m_light.m_light_wallet_per_kb_fee, fork_question());
  }

  std::uint64_t wallet2::get_base_fee(std::uint32_t priority)
  {
    return rules::get_base_fee(m_daemon.m_node_rpc_proxy, priority, m_settings.m_default_priority,
                               m_light.m_light_wallet, m_light.m_light_wallet_per_kb_fee, fork_question());
  }

  std::uint64_t wallet2::current_fee_quantization_mask()
  {
    return rules::current_fee_quantization_mask(m_daemon.m_node_rpc_proxy, m_light.m_light_wallet, fork_question());
  }

  std::uint64_t wallet2::min_ring_size_for_fork()
  {
    return rules::min_ring_size_for_fork(fork_question());
  }

  std::uint64_t wallet2::max_ring_size_for_fork()
  {
    return rules::max_ring_size_for_fork(fork_question());
  }

  std::uint64_t wallet2::adjust_mixin(std::uint64_t mixin)
  try
  {
    // The first question a transfer asks the daemon; the wallet is only read.
    const lent_daemon_waits lent(*this);
    // The lent object lives until the result is computed, so daemon questions raised through the
    // closure fall within its lifetime.
    return rules::adjust_mixin(mixin, fork_question());
  }
  catch (...)
  {
    // The handler has no return value of its own, so this call must leave by throwing.
    rethrow_send_failure("adjust_mixin");
  }

  std::uint8_t wallet2::get_current_hard_fork()
  {
    // Dereferences the client, so one has to be set up before this is called.
    return rules::get_current_hard_fork(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                        m_daemon.m_trusted_daemon);
  }

  std::pair<std::size_t, std::uint64_t> wallet2::estimate_tx_size_and_weight(bool use_rct, int n_inputs,
                                                                             int ring_size, int n_outputs,
                                                                             std::size_t extra_size)
  {
    // The estimate is given the fork question too, so it can lead to a daemon query and is not
    // plain arithmetic.
    return rules::estimate_tx_size_and_weight(use_rct, n_inputs, ring_size, n_outputs, extra_size, fork_question());
  }
}
