// Fees, fork rules and ring sizes as the engine answers them from a daemon
// with a given fork schedule, height and fee estimate; the daemon's current
// fork; light-wallet mode; size and weight estimates of the RPC method.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::scoped_handler;

namespace
{
  // The earliest height given for a version missing from the schedule. As the largest 64-bit
  // value, it is a height no chain reaches.
  constexpr std::uint64_t unscheduled = std::numeric_limits<std::uint64_t>::max();

  // Forks 5 and on come late, so that each fee algorithm has a stretch.
  const std::map<std::uint8_t, std::uint64_t> schedule = {
    {2, 100}, {3, 200}, {4, 250}, {5, 1000}, {6, 1100}, {7, 1200}, {8, 1300}, {13, 1400}, {15, 1500},
  };

  // A daemon at `height` with the schedule above and a fee estimate of the
  // given tiers (none: the estimate fails).
  struct fee_daemon
  {
    // Declared first because the handlers below are set on it in their initialisers. Members are
    // destroyed in reverse order, so the handlers go before the daemon they are attached to.
    kavrel_test::loopback_daemon daemon;
    // Read by the handler at each request, so a test can move the chain by assigning to it. The
    // handlers capture this, so the object must stay where it was built.
    std::uint64_t height = 0;
    std::vector<std::uint64_t> fees{20000, 80000, 320000, 4000000};
    scoped_handler info{daemon, "json_rpc:get_info", [this](const std::string&, const std::function<std::string()>&) {
                          return kavrel_test::info_answer(height);
                        }};
    scoped_handler forks{daemon, "json_rpc:hard_fork_info",
                         [](const std::string& body, const std::function<std::string()>&) {
                           quex::json_rpc::request<quillstone::COMMAND_RPC_HARD_FORK_INFO::request> asked;
                           EXPECT_TRUE(quex::serialization::load_t_from_json(asked, body));
                           quillstone::COMMAND_RPC_HARD_FORK_INFO::response res{};
                           res.version = asked.params.version;
                           // Fork 5 gives height 1000; fork 9, which is not listed, gives the
                           // unscheduled height.
                           const auto it = schedule.find(asked.params.version);
                           res.earliest_height = it == schedule.end() ? unscheduled : it->second;
                           res.status = "OK";
                           return kavrel_test::rpc_result(res);
                         }};
    scoped_handler estimate{daemon, "json_rpc:get_fee_estimate",
                            [this](const std::string&, const std::function<std::string()>&) {
                              quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response res{};
                              // An empty list makes the estimate fail. Otherwise the first tier
                              // doubles as the single fee, and the whole list goes out for the
                              // scaled fees.
                              res.status = fees.empty() ? "Failed" : "OK";
                              res.fee = fees.empty() ? 0 : fees[0];
                              res.fees = fees;
                              res.quantization_mask = 10000;
                              return kavrel_test::rpc_result(res);
                            }};
  };
}

TEST(wallet2_fees, the_fee_and_ring_rules_follow_the_daemons_forks_and_fee_estimate)
{
  // One row for each height, with what the wallet must answer there. A maximum ring of 0 means no
  // upper limit, and a mixin is the ring size less one.
  struct case_t
  {
    std::uint64_t height;
    int fee_algorithm;
    std::uint64_t multipliers[5];  // priorities 0 to 4
    std::uint64_t base_fees[5];
    std::uint64_t mask;
    std::uint64_t min_ring, max_ring;
    std::uint64_t mixin_0, mixin_20;  // adjust_mixin of 0 and 20
  };
  const std::uint64_t kb = 2000000000;
  // Up to height 1500 a base fee is the unscaled fee times the multiplier: at 620, priority 3
  // gives 20000 * 166 = 3320000. Priority 0 counts as 1 in algorithms 0 and 1 and as 2 in
  // algorithms 2 and 3. Minimum ring sizes rise 10 blocks early, so fork 6 at 1100 already gives 5
  // at 1090. A mixin of 20 stays until a maximum applies, then drops to 10 or 15.
  const case_t cases[] = {
    {50, 0, {1, 1, 2, 3, 1}, {kb, kb, 2 * kb, 3 * kb, kb}, 1, 0, 0, 0, 20},
    {95, 0, {1, 1, 2, 3, 1}, {kb, kb, 2 * kb, 3 * kb, kb}, 1, 3, 0, 2, 20},
    // From 30 blocks after fork 4 the daemon's estimate; fee algorithm 1
    // only 420 blocks after fork 3.
    {619, 0, {1, 1, 2, 3, 1}, {20000, 20000, 40000, 60000, 20000}, 1, 3, 0, 2, 20},
    {620, 1, {1, 1, 20, 166, 1}, {20000, 20000, 400000, 3320000, 20000}, 1, 3, 0, 2, 20},
    {1000, 2, {4, 1, 4, 20, 166}, {80000, 20000, 80000, 400000, 3320000}, 1, 3, 0, 2, 20},
    {1090, 2, {4, 1, 4, 20, 166}, {80000, 20000, 80000, 400000, 3320000}, 1, 5, 0, 4, 20},
    {1190, 2, {4, 1, 4, 20, 166}, {80000, 20000, 80000, 400000, 3320000}, 1, 7, 0, 6, 20},
    // Ring size 11 from 10 blocks before fork 8, per-byte fees at it.
    {1290, 2, {4, 1, 4, 20, 166}, {80000, 20000, 80000, 400000, 3320000}, 1, 11, 11, 10, 10},
    {1300, 3, {5, 1, 5, 25, 1000}, {100000, 20000, 100000, 500000, 20000000}, 10000, 11, 11, 10, 10},
    {1500, 3, {5, 1, 5, 25, 1000}, {100000, 20000, 100000, 500000, 20000000}, 10000, 16, 16, 15, 15},
    // Scaled fees from 30 blocks after fork 15: the daemon's tier, no
    // multiplier.
    {1530, 3, {5, 1, 5, 25, 1000}, {20000, 20000, 80000, 320000, 4000000}, 10000, 16, 16, 15, 15},
  };
  fee_daemon d;
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.height);
    d.height = c.height;
    // A new wallet for each height, so that nothing learnt from the daemon at the height before
    // can carry over.
    auto w = kavrel_test::wallet_for(d.daemon);
    EXPECT_EQ(peek::fee_algorithm_for_fork(*w), c.fee_algorithm);
    for (std::uint32_t p = 0; p < 5; ++p)
    {
      EXPECT_EQ(peek::get_fee_multiplier(*w, p), c.multipliers[p]) << "priority " << p;
      EXPECT_EQ(peek::get_base_fee(*w, p), c.base_fees[p]) << "priority " << p;
    }
    EXPECT_EQ(peek::current_fee_quantization_mask(*w), c.mask);
    EXPECT_EQ(peek::min_ring_size_for_fork(*w), c.min_ring);
    EXPECT_EQ(peek::max_ring_size_for_fork(*w), c.max_ring);
    EXPECT_EQ(w->adjust_mixin(0), c.mixin_0);
    EXPECT_EQ(w->adjust_mixin(20), c.mixin_20);
    // A fork the daemon does not schedule is never in force.
    EXPECT_FALSE(peek::use_fork_rules(*w, 9, 1000000));
  }

  // The default priority stands in for 0; a priority past the algorithm's
  // row gives 1; an algorithm past the table is refused.
  d.height = 1300;
  auto w = kavrel_test::wallet_for(d.daemon);
  // At height 1300 algorithm 3 applies, so priority 0 now gives the 25 of priority 3 and no longer
  // the 5 seen in the table.
  peek::settings(*w).m_default_priority = 3;
  EXPECT_EQ(peek::get_fee_multiplier(*w, 0), 25u);
  EXPECT_EQ(peek::get_fee_multiplier(*w, 4, 1), 1u);
  EXPECT_EQ(peek::get_fee_multiplier(*w, 9, 3), 1u);
  EXPECT_EQ(kavrel_test::what_of<tools::error::invalid_priority>([&] { peek::get_fee_multiplier(*w, 1, 4); }),
            "invalid priority");
}

TEST(wallet2_fees, a_daemon_without_a_fee_estimate_gives_the_fixed_fees)
{
  fee_daemon d;
  d.fees.clear();
  struct case_t
  {
    std::uint64_t height;
    std::uint64_t base_fee_priority_1;
    const char* record;
  };
  // The fixed fee is 2000000000 before per-byte fees begin at fork 8 and 300000 from then on.
  // Priority 1 has the multiplier 1 at these heights, so the base fee shows the fixed fee itself.
  // At 1530 the scaled fees fail with a record of their own.
  const case_t cases[] = {
    {1000, 2000000000, "Failed to query base fee, using "},
    {1300, 300000, "Failed to query base fee, using "},
    {1530, 300000, "Failed to determine base fee, using default"},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.height);
    d.height = c.height;
    auto w = kavrel_test::wallet_for(d.daemon);
    log_capture logs("wallet.wallet2:INFO");
    EXPECT_EQ(peek::get_base_fee(*w, 1), c.base_fee_priority_1);
    // At least one, as the same record may be written more than once on the way to a fee.
    EXPECT_GE(logs.count(c.record), 1u) << logs.all_text();
    // With no estimate there is no mask from the daemon either; 1 leaves fees unrounded.
    EXPECT_EQ(peek::current_fee_quantization_mask(*w), 1u);
  }

  // Two tiers only: the third is missing, and named in the record.
  d.fees = {20000, 80000};
  d.height = 1530;
  auto w = kavrel_test::wallet_for(d.daemon);
  log_capture logs("wallet.wallet2:ERROR");
  // Priority 9 is cut to the highest tier, which the record names by its index from 0, hence 3.
  // Two tiers reach index 1, so the fixed 300000 is used. Priority 2 is index 1, which exists, and
  // adds no record.
  EXPECT_EQ(peek::get_base_fee(*w, 9), 300000u);
  EXPECT_EQ(peek::get_base_fee(*w, 2), 80000u);
  EXPECT_EQ(logs.count("Failed to determine base fee for priority 3, using default"), 1u) << logs.all_text();
}

TEST(wallet2_fees, light_wallet_mode_has_every_fork_and_the_servers_fee_without_asking_the_daemon)
{
  fee_daemon d;
  // Below the first scheduled fork at 100, so a wallet that asked this daemon would find no fork
  // in force.
  d.height = 50;
  auto w = kavrel_test::wallet_for(d.daemon);
  peek::light(*w).m_light_wallet = true;
  peek::light(*w).m_light_wallet_per_kb_fee = 2048000;
  // Taken after the wallet is made, so that requests from its setup do not count.
  const std::size_t calls = d.daemon.calls("/json_rpc");
  EXPECT_TRUE(peek::use_fork_rules(*w, 200, 0));
  // The server's fee is per kilobyte and the result per byte: 2048000 / 1024 = 2000.
  EXPECT_EQ(peek::get_unscaled_base_fee(*w), 2000u);
  EXPECT_EQ(peek::current_fee_quantization_mask(*w), 1u);
  EXPECT_EQ(peek::min_ring_size_for_fork(*w), 16u);
  EXPECT_EQ(d.daemon.calls("/json_rpc"), calls);
}

TEST(wallet2_fees, the_current_fork_is_the_daemons_and_its_refusals_are_wallet_errors)
{
  kavrel_test::loopback_daemon daemon;
  struct case_t
  {
    const char* status;  // null: the daemon's own answer
    bool trusted;
    std::string error;
  };
  // A trusted daemon's status text is quoted in the error, while that of an untrusted one is
  // replaced by a general phrase. Busy has an error type of its own, whatever the text.
  const case_t cases[] = {
    {nullptr, false, ""},
    {"BUSY", false, "daemon is busy"},
    {"Failed", true, "error in hard_fork_info RPC: Failed"},
    {"Failed", false, "error in hard_fork_info RPC: daemon error"},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.status ? c.status : "own");
    scoped_handler answer(daemon, "json_rpc:hard_fork_info",
                          [&](const std::string&, const std::function<std::string()>& builtin) {
                            if (!c.status)
                              return builtin();
                            quillstone::COMMAND_RPC_HARD_FORK_INFO::response res{};
                            res.status = c.status;
                            return kavrel_test::rpc_result(res);
                          });
    auto w = kavrel_test::wallet_for(daemon);
    peek::daemon(*w).m_trusted_daemon = c.trusted;
    if (c.error.empty())
      EXPECT_EQ(peek::get_current_hard_fork(*w), 16u);
    else if (std::string(c.status) == "BUSY")
      EXPECT_EQ(kavrel_test::what_of<tools::error::daemon_busy>([&] { peek::get_current_hard_fork(*w); }), c.error);
    else
      EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_generic_rpc_error>([&] { peek::get_current_hard_fork(*w); }),
                c.error);
  }

  auto w = kavrel_test::wallet_for(daemon);
  peek::set_offline(*w, true);
  // Offline the fork is answered as 0 without a request, which the unchanged number of calls
  // proves.
  const std::size_t calls = daemon.calls("json_rpc:hard_fork_info");
  EXPECT_EQ(peek::get_current_hard_fork(*w), 0u);
  EXPECT_EQ(daemon.calls("json_rpc:hard_fork_info"), calls);
}

TEST(wallet2_fees, size_and_weight_estimates_take_the_forks_proofs_and_refuse_counts_out_of_range)
{
  fee_daemon d;
  // Past all the forks in the schedule, so the estimate takes the newest proof types.
  d.height = 1530;
  auto w = kavrel_test::wallet_for(d.daemon);
  // One input in a ring of 16, two outputs, 44 bytes of extra, with
  // Bulletproofs+, CLSAG and view tags: 1536 bytes, weighing the same.
  const std::pair<std::size_t, std::uint64_t> expected{1536, 1536};
  EXPECT_EQ(w->estimate_tx_size_and_weight(true, 1, 16, 2, 44), expected);
  // A single output is estimated as two, giving the same 1536, and in the next line a ring size of
  // 0 stands for the fork's own 16.
  EXPECT_EQ(w->estimate_tx_size_and_weight(true, 1, 16, 1, 44), expected);
  EXPECT_EQ(w->estimate_tx_size_and_weight(true, 1, 0, 2, 44), expected);

  struct case_t
  {
    int n_inputs, ring_size, n_outputs;
    const char* error;
  };
  // The first row also has a bad ring size, but the inputs are checked first and named. A ring
  // size of 0 is allowed, as above, while 0 inputs are not. The limit 1 << 20 is 1048576, so the
  // last three rows use the smallest count refused.
  const case_t cases[] = {
    {0, -1, 2, "Invalid n_inputs"},
    {1, 16, -1, "Invalid n_outputs"},
    {1, -1, 2, "Invalid ring size"},
    // Counts an RPC client may send that no transaction can have.
    {(1 << 20) + 1, 16, 2, "Too many inputs: at most 1048576"},
    {1, (1 << 20) + 1, 2, "Ring size too large: at most 1048576"},
    {1, 16, (1 << 20) + 1, "Too many outputs: at most 1048576"},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
                [&] { w->estimate_tx_size_and_weight(true, c.n_inputs, c.ring_size, c.n_outputs, 44); }),
              c.error)
      << c.n_inputs << " " << c.ring_size << " " << c.n_outputs;
}
