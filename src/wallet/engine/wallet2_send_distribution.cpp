// The output counts decoy selection starts from: the daemon's RingCT output
// distribution, the segregation fork and the number of RingCT outputs.
// Nothing is cached: each call asks the daemon again.
#include "wallet/engine/wallet2.h"

#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/output_distribution.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Both daemon queries ask about amount 0, the amount RingCT outputs are counted under, and both
// insist on a single entry for it before using its numbers. They fail differently: a distribution
// that cannot be had is reported as false, so the caller decides how to go on, while an output
// count that cannot be had throws. The segregation height makes no request here; it is worked out
// from the network type and the wallet's setting.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  bool wallet2::get_rct_distribution(std::uint64_t& start_height, std::vector<std::uint64_t>& distribution)
  {
    MDEBUG("Requesting rct distribution");

    quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request req{};
    quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response res{};
    req.amounts.push_back(0);
    req.from_height = 0;
    req.to_height = 0;
    // Per-block counts are requested here and turned into running totals once the reply is in. The
    // two steps belong together: counts that arrived already cumulative would be summed a second
    // time.
    req.cumulative = false;
    req.binary = true;
    req.compress = true;
    try
    {
      // A bad status throws inside this call's check, so it lands in the same handler as any other
      // standard exception from the call, and both come back as false.
      daemon_call::bin(
        make_daemon_link(), "/get_output_distribution.bin", "/get_output_distribution.bin", req, res,
        [](const quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response& res) {
          RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, tools::error::wallet_generic_rpc_error,
                                "/get_output_distribution.bin", res.status);
        },
        [](const quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response&) { return 20.0; },
        "/get_output_distribution.bin");
    }
    catch (const std::exception&)
    {
      // The decoy selection decides what a missing distribution means.
      return false;
    }

    if (res.distributions.size() != 1)
    {
      MWARNING("Failed to request output distribution: not the expected single result");
      return false;
    }
    if (res.distributions[0].amount != 0)
    {
      MWARNING("Failed to request output distribution: results are not for amount 0");
      return false;
    }
    std::vector<std::uint64_t>& counts = res.distributions[0].distribution;
    // Works in place on the reply: per-block counts 3, 0, 2 become 3, 3, 5.
    rules::make_cumulative(counts);
    // The caller's two variables are written only from here on, past the checks, so a false return
    // leaves them as they were.
    start_height = res.distributions[0].start_height;
    distribution = std::move(counts);
    return true;
  }

  std::uint64_t wallet2::get_segregation_fork_height() const
  {
    return rules::segregation_fork_height(m_identity.m_nettype, m_settings.m_segregation_height);
  }

  std::uint64_t wallet2::get_num_rct_outputs()
  {
    quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request req_t{};
    quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response resp_t{};
    req_t.amounts.push_back(0);
    req_t.min_count = 0;
    req_t.max_count = 0;
    req_t.unlocked = true;
    req_t.recent_cutoff = 0;
    daemon_call::json_rpc(
      make_daemon_link(), "get_output_histogram", req_t, resp_t,
      [](const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response& resp_t) {
        RAISE_WALLET_ERROR_IF(resp_t.status != CORE_RPC_STATUS_OK, error::get_histogram_error, resp_t.status);
        RAISE_WALLET_ERROR_IF(resp_t.histogram.size() != 1, error::get_histogram_error,
                              "Expected exactly one response");
        RAISE_WALLET_ERROR_IF(resp_t.histogram[0].amount != 0, error::get_histogram_error, "Expected 0 amount");
      },
      [](const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response&) { return 25000.0; });
    return resp_t.histogram[0].total_instances;
  }
}
