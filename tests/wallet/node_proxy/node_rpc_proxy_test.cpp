// The node proxy against the loopback daemon with paid access: which query
// asks the daemon and which answers from its cache, under a clock the test
// moves; the error texts; offline behaviour; invalidation; the fee and
// payment-info caches; the batched transaction fetch and the header fetch,
// with every paid call signed and accounted.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "log_capture.h"
#include "loopback_daemon.h"
#include "loopback_daemon_paid.h"
#include "net/http_client.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"
#include "wallet/node_proxy/node_rpc_proxy.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
using kavrel_test::daemon_fault;
using kavrel_test::log_capture;

namespace
{
  using error = tools::NodeRPCProxy::error;
  // Success is the empty optional, so it differs from error(""), which holds an empty text and is
  // what a daemon answer with an empty status gives.
  const error ok = std::nullopt;

  // Each test gets a daemon, a clock and a proxy of its own. The proxy works on the fixture's
  // client, state and mutex rather than on copies, so these must be declared before it and outlive
  // it. Tests read its bookkeeping straight from the state and steer it by writing there.
  struct node_rpc_proxy : ::testing::Test
  {
    kavrel_test::loopback_daemon daemon;
    kavrel_test::paid_access paid{daemon};
    kavrel_test::fake_clock clock;
    http::http_simple_client client;
    tools::rpc_payment_state_t state;
    std::recursive_mutex mutex;
    // The clock is handed in as a function, so a cache entry ages only when a test calls advance;
    // a slow run cannot make one expire.
    tools::NodeRPCProxy proxy{client, state, mutex, clock.fn()};
    crypto::public_key client_pub;

    // The server and the key are set after the proxy has been built, which works because it refers
    // to the same client object. The key is new for each test, and its public half is kept to
    // recognise the signer on the daemon's side.
    node_rpc_proxy()
    {
      EXPECT_TRUE(client.set_server(daemon.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
      crypto::secret_key key;
      crypto::generate_keys(client_pub, key);
      proxy.set_client_secret_key(key);
    }

    // Counts JSON-RPC methods by their bare name. Plain paths such as "/gettransactions" carry no
    // such prefix and are counted through the daemon directly.
    std::size_t calls(const std::string& method) const { return daemon.calls("json_rpc:" + method); }

    // The daemon's chain height as "get_info" tells it, from now on.
    void daemon_height(std::uint64_t h)
    {
      // An override replaces just the fields it names; the rest of the daemon's answer stays as it
      // was, so the status is still good and the proxy takes the new height.
      paid.override_result("get_info", R"({"height": )" + std::to_string(h) + "}");
    }

    // Passes on the outputs that tests look at and drops the other four, which need no starting
    // value because nothing reads them here. The argument order differs from the proxy's own, so
    // take care when adding one.
    error payment_info(bool mining, bool& required, quillstone::blobdata& blob, crypto::hash& seed,
                       crypto::hash& next_seed, std::uint64_t& diff, std::uint32_t& cookie)
    {
      std::uint64_t credits, per_hash, height, seed_height;
      return proxy.get_rpc_payment_info(mining, required, credits, diff, per_hash, blob, height, seed_height, seed,
                                        next_seed, cookie);
    }
    // For tests that care about the result, the call count or the stale flag but not about the
    // values.
    error payment_info(bool mining = false)
    {
      bool required;
      quillstone::blobdata blob;
      crypto::hash seed, next_seed;
      std::uint64_t diff;
      std::uint32_t cookie;
      return payment_info(mining, required, blob, seed, next_seed, diff, cookie);
    }
  };

  // Takes a length in bytes and returns twice as many digits: hex(43) is 86 characters. A digit
  // such as 'x' gives a text of the right length that cannot be decoded.
  std::string hex(std::size_t bytes, char digit = 'a') { return std::string(2 * bytes, digit); }
}

TEST_F(node_rpc_proxy, height_is_cached_for_thirty_seconds_and_each_fetch_is_signed_and_paid)
{
  paid.set_credits(100);
  paid.set_price("get_info", 1);
  std::uint64_t h = 0;
  EXPECT_EQ(proxy.get_height(h), ok);
  EXPECT_EQ(h, daemon.height());
  EXPECT_EQ(calls("get_info"), 1u);
  // The daemon charged 1 of its 100 credits, and the proxy took the remaining balance over from
  // the answer.
  EXPECT_EQ(state.credits, 99u);
  EXPECT_EQ(state.expected_spent, 1u);
  EXPECT_EQ(paid.signed_calls(), 1u);
  EXPECT_EQ(paid.last_client(), client_pub);

  // One second short of the limit. The target height comes from the same "get_info" answer, so it
  // costs no call either.
  clock.advance(29);
  EXPECT_EQ(proxy.get_height(h), ok);
  // Starts at a value the daemon does not give, so the 0 below proves that the output was written.
  std::uint64_t target = 7;
  EXPECT_EQ(proxy.get_target_height(target), ok);
  EXPECT_EQ(target, 0u);
  EXPECT_EQ(calls("get_info"), 1u);

  clock.advance(1);  // exactly 30 s after the fetch
  EXPECT_EQ(proxy.get_height(h), ok);
  EXPECT_EQ(calls("get_info"), 2u);
  // Two fetches at 1 credit each leave 98 of 100; the answers from the cache cost nothing.
  EXPECT_EQ(state.credits, 98u);
}

TEST_F(node_rpc_proxy, set_height_answers_without_a_call_even_offline)
{
  // Setting the height also stamps it with the current time, so it counts as fresh and is answered
  // before the offline flag matters.
  proxy.set_height(1234);
  proxy.set_offline(true);
  std::uint64_t h = 0;
  EXPECT_EQ(proxy.get_height(h), ok);
  EXPECT_EQ(h, 1234u);
  std::uint64_t limit = 0;
  // The weight limit has an age of its own, which set_height does not renew; it would need a call
  // and is therefore refused.
  EXPECT_EQ(proxy.get_block_weight_limit(limit), error("offline"));
  EXPECT_EQ(calls("get_info"), 0u);

  // Online, the weight limit still needs "get_info", whose answer is older
  // than 30 s (never fetched).
  proxy.set_offline(false);
  EXPECT_EQ(proxy.get_block_weight_limit(limit), ok);
  EXPECT_EQ(calls("get_info"), 1u);
  EXPECT_EQ(limit, 600000u);

  // Offline again: a height 10 s old still answers, a target height 40 s
  // old does not, nor a cached version.
  std::uint32_t version;
  tools::NodeRPCProxy::fork_list forks;
  std::uint64_t target;
  // Fills the version, fork and height caches while still online, so the refusals further down are
  // not due to empty caches.
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, target), ok);
  clock.advance(40);
  // Renews the height alone. When the queries below run, it is 10 s old, while the target height
  // dates from before both advances, 50 s back, and has passed its 30 s limit.
  proxy.set_height(99);
  clock.advance(10);
  proxy.set_offline(true);
  EXPECT_EQ(proxy.get_height(h), ok);
  EXPECT_EQ(h, 99u);
  EXPECT_EQ(proxy.get_target_height(target), error("offline"));
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, target), error("offline"));
  std::uint64_t earliest;
  // Version 16 was not asked for before, so there is nothing cached to fall back on either.
  EXPECT_EQ(proxy.get_earliest_height(16, earliest), error("offline"));
}

TEST_F(node_rpc_proxy, get_info_falls_back_to_the_block_size_limit)
{
  // A weight limit of 0 counts as not given, and the size limit is taken in its place.
  paid.override_result("get_info", R"({"block_weight_limit": 0, "block_size_limit": 300000, "adjusted_time": 1690000000})");
  std::uint64_t limit = 0, adjusted = 0;
  EXPECT_EQ(proxy.get_block_weight_limit(limit), ok);
  EXPECT_EQ(proxy.get_adjusted_time(adjusted), ok);
  EXPECT_EQ(limit, 300000u);
  EXPECT_EQ(adjusted, 1690000000u);
  // The adjusted time was stored from the answer that gave the limit, so one call serves both
  // queries.
  EXPECT_EQ(calls("get_info"), 1u);
}

TEST_F(node_rpc_proxy, version_and_forks_are_fetched_once_and_seed_the_height)
{
  std::uint32_t version = 0;
  tools::NodeRPCProxy::fork_list forks;
  std::uint64_t h = 0, target = 0;
  paid.override_result("get_version", R"({"current_height": 500, "target_height": 600})");
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, target), ok);
  // The number holds 3 in its upper 16 bits and 14 in the lower ones: 3 x 65536 + 14 = 196622.
  EXPECT_EQ(version, (3u << 16) | 14u);
  EXPECT_EQ(forks, (tools::NodeRPCProxy::fork_list{{1, 0}, {16, 1}}));
  EXPECT_EQ(h, 500u);
  EXPECT_EQ(target, 600u);
  // Both heights came with the "get_version" answer and were stored as fresh, so no "get_info" was
  // needed to fill the outputs.
  EXPECT_EQ(calls("get_info"), 0u);
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, target), ok);
  EXPECT_EQ(calls("get_version"), 1u);
  EXPECT_EQ(paid.unsigned_calls(), 1u);  // "get_version" is not signed
  EXPECT_EQ(paid.signed_calls(), 0u);
}

TEST_F(node_rpc_proxy, version_answer_without_heights_keeps_the_cached_ones_and_version_zero_asks_again)
{
  // A fresh height in the cache shows whether the zero in the answer below overwrites it.
  proxy.set_height(77);
  // Zero heights mean that the daemon gave none. The cached 77 stays, and the target, for which
  // nothing is cached, has to come from "get_info".
  paid.override_result("get_version", R"({"version": 0, "current_height": 0, "target_height": 0})");
  std::uint32_t version = 1;
  tools::NodeRPCProxy::fork_list forks;
  std::uint64_t h = 0, target = 0;
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, target), ok);  // target through "get_info"
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(h, 77u);
  EXPECT_EQ(calls("get_info"), 1u);
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, target), ok);
  // A cached version of 0 looks the same as one not fetched yet, so it does not stop the second
  // query from asking.
  EXPECT_EQ(calls("get_version"), 2u);
}

TEST_F(node_rpc_proxy, earliest_heights_are_cached_per_version_except_zero)
{
  std::uint64_t earliest = 9;
  EXPECT_EQ(proxy.get_earliest_height(16, earliest), ok);
  EXPECT_EQ(earliest, 1u);
  EXPECT_EQ(proxy.get_earliest_height(16, earliest), ok);
  // The second query for version 16 was answered from its slot in the cache.
  EXPECT_EQ(calls("hard_fork_info"), 1u);
  // Version 255, the last slot: a daemon answering 0 (it cannot tell) is
  // asked again.
  paid.override_result("hard_fork_info", R"({"earliest_height": 0})");
  EXPECT_EQ(proxy.get_earliest_height(255, earliest), ok);
  EXPECT_EQ(earliest, 0u);
  EXPECT_EQ(proxy.get_earliest_height(255, earliest), ok);
  // One call for version 16 and two for 255: a 0 in a slot reads as not known yet, so storing it
  // saves no call.
  EXPECT_EQ(calls("hard_fork_info"), 3u);
  EXPECT_NE(daemon.last_request("json_rpc:hard_fork_info").find(R"("version": 255)"), std::string::npos)
    << daemon.last_request("json_rpc:hard_fork_info");
}

TEST_F(node_rpc_proxy, daemon_failures_answer_their_text_and_leave_the_cache)
{
  // The height is stored and then aged to exactly 30 s, so each query below must go to the daemon.
  // Were a failure to renew the old value's time, the 5 would come back.
  proxy.set_height(5);
  clock.advance(30);
  // The error text is the daemon's status word for word, an empty one included. When the call
  // itself fails there is no status, and a fixed text stands in for it.
  const struct
  {
    const char* what;
    std::string override_json;  // empty: a JSON-RPC error object
    error expected;
    const char* logged;
  } cases[] = {
    {"busy", R"({"status": "BUSY"})", error("BUSY"), "Daemon busy"},
    {"no status", R"({"status": ""})", error(""), "No connection to daemon"},
    {"payment required", R"({"status": "PAYMENT REQUIRED"})", error("PAYMENT REQUIRED"), "Payment required"},
    {"other status", R"({"status": "Failed"})", error("Failed"), "Error calling get_info daemon RPC"},
    {"JSON-RPC error", "", error("Failed to connect to daemon"), "Failed to connect to daemon"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Both ways of failing are reset before each case, since an override or fault left from the
    // previous one would change the result.
    paid.clear_overrides("get_info");
    daemon.clear_faults();
    if (c.override_json.empty())
      daemon.fail("json_rpc:get_info", daemon_fault::rpc_error);
    else
      paid.override_result("get_info", c.override_json);
    // The capture lives for one pass of the loop, so the count of 1 below belongs to this case
    // alone.
    log_capture logs("*:WARNING,net.http:ERROR");
    std::uint64_t h = 42;
    EXPECT_EQ(proxy.get_height(h), c.expected);
    // On failure the output keeps the caller's value; neither the expired 5 nor a zero is written
    // into it.
    EXPECT_EQ(h, 42u);
    EXPECT_EQ(logs.count("net.http", c.logged), 1u) << logs.all_text();
  }
  // Nothing was cached: the next query asks again and gets the daemon's height.
  daemon.clear_faults();
  paid.clear_overrides("get_info");
  // Taken after the loop because the failed queries above were counted as calls too.
  const std::size_t before = calls("get_info");
  std::uint64_t h = 0;
  EXPECT_EQ(proxy.get_height(h), ok);
  EXPECT_EQ(h, daemon.height());
  EXPECT_EQ(calls("get_info"), before + 1);
}

TEST_F(node_rpc_proxy, invalidate_forgets_answers_but_keeps_offline_flag_and_key)
{
  std::uint64_t h, mask, earliest;
  std::uint32_t version;
  tools::NodeRPCProxy::fork_list forks;
  // The same variable takes height and target height, as only the call counts matter here.
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, h), ok);
  EXPECT_EQ(proxy.get_earliest_height(16, earliest), ok);
  paid.override_result("get_fee_estimate", R"({"quantization_mask": 10000})");
  EXPECT_EQ(proxy.get_fee_quantization_mask(mask), ok);
  EXPECT_EQ(mask, 10000u);

  proxy.invalidate();
  EXPECT_EQ(proxy.get_rpc_version(version, forks, h, h), ok);
  EXPECT_EQ(proxy.get_earliest_height(16, earliest), ok);
  EXPECT_EQ(calls("get_version"), 2u);
  EXPECT_EQ(calls("hard_fork_info"), 2u);
  // The latest signed call is "hard_fork_info", made after the invalidation, since "get_version"
  // goes out unsigned. A lost key would show here.
  EXPECT_EQ(paid.last_client(), client_pub);

  proxy.set_offline(true);
  // With the height forgotten, the query would have to ask the daemon, so the refusal proves that
  // the offline flag outlived the invalidation.
  proxy.invalidate();
  EXPECT_EQ(proxy.get_height(h), error("offline"));
}

TEST_F(node_rpc_proxy, fee_vector_is_keyed_by_height_and_grace_count)
{
  std::vector<std::uint64_t> fees;
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(10, fees), ok);
  EXPECT_EQ(fees, (std::vector<std::uint64_t>{20000, 80000, 320000, 4000000}));
  EXPECT_NE(daemon.last_request("json_rpc:get_fee_estimate").find(R"("grace_blocks": 10)"), std::string::npos);
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(5, fees), ok);
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(5, fees), ok);
  // One call for a grace count of 10 and one for 5; the repeated query with 5 finds a matching
  // height and count and is served from the cache.
  EXPECT_EQ(calls("get_fee_estimate"), 2u);

  // A new height asks again.
  clock.advance(30);
  // The clock had to move first: until the cached height is 30 s old, the proxy would not ask for
  // it and could not notice the new one.
  daemon_height(daemon.height() + 1);
  std::uint64_t fee = 0;
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate(5, fee), ok);
  // The single-fee query returns the first entry of the vector.
  EXPECT_EQ(fee, 20000u);
  EXPECT_EQ(calls("get_fee_estimate"), 3u);

  // Offline with a current cache: every fee query says so.
  proxy.set_offline(true);
  std::uint64_t mask;
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(5, fees), error("offline"));
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate(5, fee), error("offline"));
  EXPECT_EQ(proxy.get_fee_quantization_mask(mask), error("offline"));
}

TEST_F(node_rpc_proxy, empty_fee_list_gives_the_single_fee)
{
  // Without a list, the vector is built from the answer's single "fee" field, so it holds one
  // entry and the query for the first fee still has something to read.
  paid.remove_result_field("get_fee_estimate", "fees");
  std::vector<std::uint64_t> fees;
  std::uint64_t fee = 0;
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(10, fees), ok);
  EXPECT_EQ(fees, std::vector<std::uint64_t>{20000});
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate(10, fee), ok);
  EXPECT_EQ(fee, 20000u);
}

TEST_F(node_rpc_proxy, mask_first_sends_grace_zero_and_a_vector_query_with_ten_asks_again)
{
  std::uint64_t mask = 0, fee = 0;
  // This query takes no grace count and sends the one used last, which is 0 on a new proxy.
  EXPECT_EQ(proxy.get_fee_quantization_mask(mask), ok);
  EXPECT_NE(daemon.last_request("json_rpc:get_fee_estimate").find(R"("grace_blocks": 0)"), std::string::npos);
  // The mask's answer filled the vector for grace 0 too: a grace-0 query
  // answers a fee from it, never from an empty vector.
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate(0, fee), ok);
  EXPECT_EQ(fee, 20000u);
  EXPECT_EQ(calls("get_fee_estimate"), 1u);
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate(10, fee), ok);
  // The count changed from 0 to 10, so the vector in the cache no longer fits although the height
  // is the same.
  EXPECT_EQ(calls("get_fee_estimate"), 2u);
  EXPECT_EQ(proxy.get_fee_quantization_mask(mask), ok);
  // The mask depends on the height alone, so the change of grace count does not make it ask again.
  EXPECT_EQ(calls("get_fee_estimate"), 2u);
}

// The mask fetched at a new height replaces the fee vector from the same
// answer: a vector query that follows at that height never answers the
// vector of the earlier height.
TEST_F(node_rpc_proxy, mask_at_a_new_height_refreshes_the_fee_vector_too)
{
  std::vector<std::uint64_t> fees;
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(10, fees), ok);
  clock.advance(30);
  daemon_height(daemon.height() + 1);
  // These fees differ from the daemon's usual 20000 and up, so a vector left from the earlier
  // height would be noticed.
  paid.override_result("get_fee_estimate", R"({"fee": 30000, "fees": [30000, 90000, 400000, 5000000]})");
  std::uint64_t mask;
  EXPECT_EQ(proxy.get_fee_quantization_mask(mask), ok);
  // The mask query repeats the grace count of the earlier vector query. That is why the vector in
  // its answer also fits the query for 10 below.
  EXPECT_NE(daemon.last_request("json_rpc:get_fee_estimate").find(R"("grace_blocks": 10)"), std::string::npos);
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(10, fees), ok);
  EXPECT_EQ(fees, (std::vector<std::uint64_t>{30000, 90000, 400000, 5000000}));
  // The first vector and the mask took one call each; the last vector query took none.
  EXPECT_EQ(calls("get_fee_estimate"), 2u);
}

TEST_F(node_rpc_proxy, zero_mask_is_handed_out_as_one_with_a_record_each_time)
{
  paid.override_result("get_fee_estimate", R"({"quantization_mask": 0})");
  // The first pass fetches and the second answers from the cache. Both log the record, so the
  // change to 1 is made when the mask is handed out. A mask of 0 would be unusable for a caller
  // that divides by it.
  for (int i = 0; i < 2; ++i)
  {
    log_capture logs("*:WARNING,net.http:ERROR");
    std::uint64_t mask = 0;
    EXPECT_EQ(proxy.get_fee_quantization_mask(mask), ok);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(logs.count("Fee quantization mask is 0, forcing to 1"), 1u);
  }
  EXPECT_EQ(calls("get_fee_estimate"), 1u);
}

TEST_F(node_rpc_proxy, fee_failure_leaves_the_fee_cache)
{
  std::vector<std::uint64_t> fees;
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(10, fees), ok);
  // The failed answer carries a fee list as well, which must not reach the cache.
  paid.override_result("get_fee_estimate", R"({"status": "BUSY", "fees": [1]})");
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(5, fees), error("BUSY"));
  paid.clear_overrides("get_fee_estimate");
  // Emptied so that the four entries checked below can only come from the following query.
  fees.clear();
  EXPECT_EQ(proxy.get_dynamic_base_fee_estimate_2021_scaling(10, fees), ok);
  EXPECT_EQ(fees.size(), 4u);
  // The first query and the failed one. The failure for 5 left both the vector and its count of 10
  // in place, so the last query needed no call.
  EXPECT_EQ(calls("get_fee_estimate"), 2u);
}

TEST_F(node_rpc_proxy, payment_info_windows_and_the_stale_flag)
{
  EXPECT_TRUE(state.stale);
  EXPECT_EQ(payment_info(), ok);  // stale at construction: fetches
  EXPECT_FALSE(state.stale);
  EXPECT_EQ(calls("rpc_access_info"), 1u);
  EXPECT_EQ(paid.signed_calls(), 1u);

  // Mining queries reuse an answer for less than 10 s, others for less than 300 s. The last two
  // times are counted from the mining fetch at 10: at 309 the answer is 299 s old and kept, at 310
  // it is 300 s old and fetched anew.
  const struct
  {
    std::time_t at;  // seconds after the fetch
    bool mining;
    bool stale;
    bool fetches;
  } steps[] = {
    {1, false, true, true},  // stale: fetched at once (and the window restarts)
    {9, true, false, false},
    {10, true, false, true},
    {10 + 299, false, false, false},
    {10 + 300, false, false, true},
  };
  std::time_t start = clock.now();
  for (const auto& s : steps)
  {
    SCOPED_TRACE(s.at);
    // Moves the clock by the difference, so it lands exactly on the step's time whatever the
    // previous steps added.
    clock.advance(start + s.at - clock.now());
    // Set by hand at every step, so that a step without the flag depends on the time window alone.
    state.stale = s.stale;
    const std::size_t before = calls("rpc_access_info");
    EXPECT_EQ(payment_info(s.mining), ok);
    EXPECT_EQ(calls("rpc_access_info"), before + (s.fetches ? 1 : 0));
    // The first step fetched at second 1, so the times of the later steps are measured from there.
    if (s.at == 1)
      start += 1;
  }
}

TEST_F(node_rpc_proxy, payment_info_decodes_blob_and_seeds)
{
  bool required = false;
  quillstone::blobdata blob;
  crypto::hash seed, next_seed;
  std::uint64_t diff = 0;
  std::uint32_t cookie = 0;

  // A blob must have at least 43 bytes and a seed 64 digits, or none at all: 63 digits and 31
  // bytes (62 digits) are both refused. The first case also shows that an empty next seed is
  // accepted.
  const struct
  {
    const char* what;
    std::string override_json;
    error expected;
  } cases[] = {
    {"43-byte blob", R"({"hashing_blob": ")" + hex(43) + R"(", "next_seed_hash": ""})", ok},
    {"42-byte blob", R"({"hashing_blob": ")" + hex(42) + R"("})", error("Invalid hashing blob")},
    {"blob not hex", R"({"hashing_blob": ")" + hex(43, 'x') + R"("})", error("Invalid hashing blob")},
    {"63-digit seed", R"({"seed_hash": ")" + std::string(63, 'b') + R"("})", error("Invalid seed hash")},
    {"bad next seed", R"({"next_seed_hash": ")" + hex(31) + R"("})", error("Invalid next seed hash")},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    paid.clear_overrides("rpc_access_info");
    paid.override_result("rpc_access_info", c.override_json);
    // Forces a fetch; otherwise the second case would fall into the 300 s window and be answered
    // from the first.
    state.stale = true;
    EXPECT_EQ(payment_info(false, required, blob, seed, next_seed, diff, cookie), c.expected);
  }

  // diff 0: no payment, no blob decoded (a bad one included), empty seeds
  // are zero hashes.
  paid.clear_overrides("rpc_access_info");
  // With any other difficulty "zz" would be refused as a blob. The cookie is still passed on, so
  // the answer as a whole was taken.
  paid.override_result("rpc_access_info", R"({"diff": 0, "hashing_blob": "zz", "seed_hash": "", "cookie": 5})");
  state.stale = true;
  EXPECT_EQ(payment_info(false, required, blob, seed, next_seed, diff, cookie), ok);
  EXPECT_FALSE(required);
  EXPECT_TRUE(blob.empty());
  EXPECT_EQ(seed, crypto::hash{});
  EXPECT_EQ(cookie, 5u);
}

// A decoding failure keeps every earlier value and leaves the state stale,
// so the next query fetches again instead of answering a half-decoded cache.
TEST_F(node_rpc_proxy, payment_info_is_taken_whole_or_not_at_all)
{
  bool required = false;
  quillstone::blobdata good_blob, blob;
  crypto::hash good_seed, seed, next_seed;
  std::uint64_t diff = 0;
  std::uint32_t cookie = 0;
  ASSERT_EQ(payment_info(false, required, good_blob, good_seed, next_seed, diff, cookie), ok);
  ASSERT_TRUE(required);
  ASSERT_EQ(cookie, 77u);

  // The blob and the first seed are good and the fault sits in the last field, so a proxy that
  // stored values while decoding would already have replaced half of the cache.
  paid.override_result("rpc_access_info",
                       R"({"diff": 9, "cookie": 99, "hashing_blob": ")" + hex(50) + R"(", "seed_hash": ")" + hex(32, 'c') +
                         R"(", "next_seed_hash": "nothex"})");
  state.stale = true;
  EXPECT_EQ(payment_info(false, required, blob, seed, next_seed, diff, cookie), error("Invalid next seed hash"));
  EXPECT_TRUE(state.stale);

  // Within the 300 s window the query asks again rather than answering from
  // the cache; the daemon's good answer then replaces it.
  paid.clear_overrides("rpc_access_info");
  // The 5 and the 78 come back as difficulty and cookie. They differ from both the first answer
  // (cookie 77) and the refused one (9 and 99).
  paid.set_mining_terms({5, 100, 78, 0, good_seed, "top1"});
  // One second is far inside the window, so the fetch below can only be due to the stale flag.
  clock.advance(1);
  const std::size_t before = calls("rpc_access_info");
  EXPECT_EQ(payment_info(false, required, blob, seed, next_seed, diff, cookie), ok);
  EXPECT_EQ(calls("rpc_access_info"), before + 1);
  EXPECT_EQ(diff, 5u);
  EXPECT_EQ(cookie, 78u);
  EXPECT_EQ(blob, good_blob);
  EXPECT_EQ(seed, good_seed);
  EXPECT_FALSE(state.stale);
}

TEST_F(node_rpc_proxy, payment_info_failure_keeps_the_stale_flag_and_offline_still_asks)
{
  // Unlike the height and fee queries, this one does not look at the offline flag: the call
  // reaches the daemon and fails there.
  proxy.set_offline(true);
  daemon.fail("json_rpc:rpc_access_info", daemon_fault::rpc_error);
  EXPECT_EQ(payment_info(), error("Failed to connect to daemon"));
  EXPECT_TRUE(state.stale);
  EXPECT_EQ(calls("rpc_access_info"), 1u);
  daemon.clear_faults();
  EXPECT_EQ(payment_info(), ok);
}

TEST_F(node_rpc_proxy, transactions_are_fetched_in_batches_of_one_hundred)
{
  // 250 is no multiple of 100, so the last batch is a partial one. It is also below 256, so the
  // cast of the index to one byte gives each id its own pattern.
  std::vector<crypto::hash> ids(250);
  for (std::size_t i = 0; i < ids.size(); ++i)
    std::memcpy(&ids[i], kavrel_test::patterned_bytes(32, static_cast<std::uint8_t>(i)).data(), 32);
  std::vector<std::size_t> batch_sizes;
  std::vector<std::string> first_ids;
  // The callback runs once per batch with the request that was sent, which lets it check the order
  // and size of the batches.
  EXPECT_EQ(proxy.get_transactions(ids,
                                   [&](const quillstone::COMMAND_RPC_GET_TRANSACTIONS::request& req,
                                       const quillstone::COMMAND_RPC_GET_TRANSACTIONS::response& res, bool r) {
                                     EXPECT_TRUE(r);
                                     EXPECT_EQ(res.status, "OK");
                                     EXPECT_TRUE(req.prune);
                                     EXPECT_FALSE(req.decode_as_json);
                                     EXPECT_EQ(req.client.size(), 208u);
                                     batch_sizes.push_back(req.txs_hashes.size());
                                     first_ids.push_back(req.txs_hashes.front());
                                   }),
            ok);
  EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(first_ids, (std::vector<std::string>{kavrel_test::hex_of(ids[0]), kavrel_test::hex_of(ids[100]),
                                                 kavrel_test::hex_of(ids[200])}));
  EXPECT_EQ(daemon.calls("/gettransactions"), 3u);

  // No ids: no call, no callback.
  bool called = false;
  EXPECT_EQ(proxy.get_transactions({}, [&](const auto&, const auto&, bool) { called = true; }), ok);
  EXPECT_FALSE(called);
  EXPECT_EQ(daemon.calls("/gettransactions"), 3u);
}

TEST_F(node_rpc_proxy, transaction_batches_are_accounted_by_transactions_answered)
{
  quillstone::account_base miner;
  miner.generate();
  std::vector<crypto::hash> ids;
  // Each new block brings a miner transaction that the daemon can find, so all three ids are
  // answered; the charge goes by transactions returned.
  for (int i = 0; i < 3; ++i)
  {
    const std::uint64_t h = daemon.add_block(miner.get_keys().m_account_address);
    ids.push_back(quillstone::get_transaction_hash(daemon.block_at(h).miner_tx));
  }
  paid.set_credits(100);
  paid.set_price("/gettransactions", 1);  // per transaction
  // The proxy's balance must start equal to the daemon's, because the cost of a call is worked out
  // from the drop between the two.
  state.credits = 100;
  log_capture logs("*:WARNING,serialization:DEBUG");
  std::size_t txs = 0;
  EXPECT_EQ(proxy.get_transactions(ids, [&](const auto&, const auto& res, bool r) { txs = res.txs.size(); }), ok);
  EXPECT_EQ(txs, 3u);
  // 0.5 x 3 is expected to cost 1 credit; the daemon took 3.
  EXPECT_EQ(state.credits, 97u);
  EXPECT_EQ(state.expected_spent, 1u);
  // The drop from 100 to 97 is 3 credits; 0.5 x 3 = 1.5 is cut to 1, and 3 - 1 = 2 is left as the
  // difference.
  EXPECT_EQ(state.discrepancy, 2u);
  EXPECT_EQ(logs.count("serialization", "Call /gettransactions cost 3 credits, expected 1"), 1u) << logs.all_text();
}

TEST_F(node_rpc_proxy, every_transaction_batch_is_reported_whatever_the_last_one_did)
{
  // One more than a full batch, so there are two batches, of 100 and of 1.
  std::vector<crypto::hash> ids(101);
  // A busy daemon: r true, the status inside, nothing accounted.
  paid.override_result("/gettransactions", R"({"status": "BUSY"})");
  paid.set_price("/gettransactions", 1);
  std::vector<std::string> statuses;
  // The return value stays ok even though both batches fail; a caller learns of it only through
  // the callback's flag and status.
  EXPECT_EQ(proxy.get_transactions(ids, [&](const auto&, const auto& res, bool r) {
    EXPECT_TRUE(r);
    statuses.push_back(res.status);
  }), ok);
  EXPECT_EQ(statuses, (std::vector<std::string>{"BUSY", "BUSY"}));
  // A price is set, so a batch that was accounted despite its busy status would show up here.
  EXPECT_EQ(state.expected_spent, 0u);

  // A daemon that cannot be reached, also while offline: every batch tried.
  proxy.set_offline(true);
  daemon.fail("/gettransactions", daemon_fault::not_found);
  std::vector<bool> results;
  EXPECT_EQ(proxy.get_transactions(ids, [&](const auto&, const auto&, bool r) { results.push_back(r); }), ok);
  EXPECT_EQ(results, (std::vector<bool>{false, false}));
  // Two batches from the busy round and two from this one: the first failure did not stop the
  // second batch, nor did the offline flag.
  EXPECT_EQ(daemon.calls("/gettransactions"), 4u);
}

TEST_F(node_rpc_proxy, block_header_is_fetched_paid_and_refused_offline)
{
  paid.set_credits(10);
  state.credits = 10;
  paid.set_price("getblockheaderbyheight", 1);
  quillstone::block_header_response header{};
  log_capture logs("*:WARNING,serialization:DEBUG");
  EXPECT_EQ(proxy.get_block_header_by_height(0, header), ok);
  EXPECT_EQ(header.height, 0u);
  EXPECT_EQ(header.hash, kavrel_test::hex_of(daemon.block_id(0)));
  // The cost matched what was expected, so the record has no "expected" part, unlike the one for
  // transactions.
  EXPECT_EQ(logs.count("serialization", "Call getblockheaderbyheight cost 1 credits"), 1u) << logs.all_text();

  paid.override_result("getblockheaderbyheight", R"({"status": ""})");
  quillstone::block_header_response untouched{};
  // A marker value: a failed fetch must leave the caller's header as it was.
  untouched.height = 12345;
  EXPECT_EQ(proxy.get_block_header_by_height(0, untouched), error(""));
  EXPECT_EQ(untouched.height, 12345u);

  proxy.set_offline(true);
  const std::size_t before = calls("getblockheaderbyheight");
  // The override with the empty status is still active, so the "offline" text shows that the
  // refusal comes before any call.
  EXPECT_EQ(proxy.get_block_header_by_height(0, header), error("offline"));
  EXPECT_EQ(calls("getblockheaderbyheight"), before);
}
