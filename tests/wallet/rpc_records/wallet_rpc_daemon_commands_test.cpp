// Records of the daemon connection, refresh, mining, logging, version and
// background synchronisation.
#include <gtest/gtest.h>

#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

// Two keys have a default other than zero: ssl_support and enable. Absent values are JSON text, so
// the string default carries its own quotes inside the raw literal; without them it would not be a
// JSON string. The boolean is the bare word true.
std::vector<rpc_table::command> rpc_table::daemon_commands()
{
  // Commands with two empty lists are still worth an entry: their records must load from {} and
  // from a call without params, and write back no keys. The level of set_log_level is the table's
  // one signed field, which is why it has the i8 kind.
  return {
    rpc_table::make<COMMAND_RPC_SET_DAEMON>("set_daemon",
      {{"address", kind::str}, {"username", kind::str}, {"password", kind::str}, {"trusted", kind::boolean},
       {"ssl_support", kind::str, R"("autodetect")"}, {"ssl_private_key_path", kind::str},
       {"ssl_certificate_path", kind::str}, {"ssl_ca_file", kind::str}, {"ssl_allowed_fingerprints", kind::strs},
       {"ssl_allow_any_cert", kind::boolean}, {"proxy", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_REFRESH>("refresh",
      {{"start_height", kind::u64}},
      {{"blocks_fetched", kind::u64}, {"received_money", kind::boolean}}),
    rpc_table::make<COMMAND_RPC_AUTO_REFRESH>("auto_refresh",
      {{"enable", kind::boolean, "true"}, {"period", kind::u32}},
      {}),
    rpc_table::make<COMMAND_RPC_RESCAN_BLOCKCHAIN>("rescan_blockchain", {{"hard", kind::boolean}}, {}),
    rpc_table::make<COMMAND_RPC_RESCAN_SPENT>("rescan_spent", {}, {}),
    rpc_table::make<COMMAND_RPC_SCAN_TX>("scan_tx", {{"txids", kind::strs}}, {}),
    rpc_table::make<COMMAND_RPC_START_MINING>("start_mining",
      {{"threads_count", kind::u64}, {"do_background_mining", kind::boolean}, {"ignore_battery", kind::boolean}},
      {}),
    rpc_table::make<COMMAND_RPC_STOP_MINING>("stop_mining", {}, {}),
    rpc_table::make<COMMAND_RPC_SET_LOG_LEVEL>("set_log_level", {{"level", kind::i8}}, {}),
    rpc_table::make<COMMAND_RPC_SET_LOG_CATEGORIES>("set_log_categories",
      {{"categories", kind::str}},
      {{"categories", kind::str}}),
    rpc_table::make<COMMAND_RPC_GET_VERSION>("get_version", {}, {{"version", kind::u32}, {"release", kind::boolean}}),
    rpc_table::make<COMMAND_RPC_SETUP_BACKGROUND_SYNC>("setup_background_sync",
      {{"background_sync_type", kind::str}, {"wallet_password", kind::str},
       {"background_cache_password", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_START_BACKGROUND_SYNC>("start_background_sync", {}, {}),
    rpc_table::make<COMMAND_RPC_STOP_BACKGROUND_SYNC>("stop_background_sync",
      {{"wallet_password", kind::str}, {"seed", kind::str}, {"seed_offset", kind::str}},
      {}),
  };
}

// Covers each entry of daemon_commands(); the tests below add ranges and exact values the table
// cannot express.
TEST(wallet_rpc_daemon_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::daemon_commands());
}

// The address is the one key sent, so the other fields must come from the record's defaults.
// ssl_support is the one to watch: it becomes "autodetect" rather than an empty string.
TEST(wallet_rpc_daemon_commands, set_daemon_with_only_an_address)
{
  const auto r = rpc_test::read_request<COMMAND_RPC_SET_DAEMON>(R"({"address": "node.example:18081"})");
  ASSERT_TRUE(r.loaded);
  const auto& p = r.params;
  EXPECT_EQ(p.address, "node.example:18081");
  EXPECT_FALSE(p.trusted);
  EXPECT_EQ(p.ssl_support, "autodetect");
  // Three strings in one check: a failure tells that one of them was filled, but not which.
  EXPECT_TRUE(p.username.empty() && p.password.empty() && p.proxy.empty());
  EXPECT_FALSE(p.ssl_allow_any_cert);
  EXPECT_TRUE(p.ssl_allowed_fingerprints.empty());
}

// A missing enable means true, so turning the refresh off takes an explicit false. The last row
// sends only a period, the largest u32, and shows that one key being present does not disturb the
// default of the other.
TEST(wallet_rpc_daemon_commands, auto_refresh_and_refresh_defaults)
{
  struct
  {
    const char* params;
    bool enable;
    std::uint32_t period;
  } cases[] = {
    {"{}", true, 0},
    {nullptr, true, 0},
    {R"({"enable": false, "period": 5})", false, 5},
    {R"({"period": 4294967295})", true, 4294967295u},
  };
  for (const auto& c : cases)
  {
    // The row with a null pointer needs a printable name in failure messages.
    const char* label = c.params ? c.params : "(absent)";
    const auto r = rpc_test::read_request<COMMAND_RPC_AUTO_REFRESH>(c.params);
    ASSERT_TRUE(r.loaded) << label;
    EXPECT_EQ(r.params.enable, c.enable) << label;
    EXPECT_EQ(r.params.period, c.period) << label;
  }
  // Read without params, to show that the defaults do not depend on the caller sending an object.
  const auto refresh = rpc_test::read_request<COMMAND_RPC_REFRESH>(nullptr);
  ASSERT_TRUE(refresh.loaded);
  EXPECT_EQ(refresh.params.start_height, 0u);
  // Only the password is sent; seed and seed_offset stay empty, so whoever uses the record can
  // tell that no seed was given.
  const auto stop = rpc_test::read_request<COMMAND_RPC_STOP_BACKGROUND_SYNC>(R"({"wallet_password": "pw"})");
  ASSERT_TRUE(stop.loaded);
  EXPECT_TRUE(stop.params.seed.empty() && stop.params.seed_offset.empty());
}

// 127 and -128 are the ends of the signed 8-bit range; 128 and -129 lie one step outside and must
// fail the load rather than wrap, as 128 would to -128. The last three rows have a usable value of
// the wrong kind: a string, a number with a fraction part and a boolean are all refused, with no
// conversion.
TEST(wallet_rpc_daemon_commands, log_level_reads_only_signed_8_bit_values)
{
  struct
  {
    const char* params;
    bool loaded;
    // Filler on the rows that must not load; it is compared only after a successful read.
    int level;
  } cases[] = {
    {R"({"level": 0})", true, 0},       {R"({"level": 4})", true, 4},     {R"({"level": 127})", true, 127},
    {R"({"level": -128})", true, -128}, {R"({"level": 128})", false, 0},  {R"({"level": -129})", false, 0},
    {R"({"level": "2"})", false, 0},    {R"({"level": 2.0})", false, 0},  {R"({"level": true})", false, 0},
  };
  for (const auto& c : cases)
  {
    const auto r = rpc_test::read_request<COMMAND_RPC_SET_LOG_LEVEL>(c.params);
    // ASSERT stops the test on a wrong load result, since the level of such a record would say
    // nothing.
    ASSERT_EQ(r.loaded, c.loaded) << c.params;
    if (c.loaded)
    {
      EXPECT_EQ(r.params.level, c.level) << c.params;
    }
  }
}

TEST(wallet_rpc_daemon_commands, version_is_1_29)
{
  // Worked out: 1 * 65536 + 29 = 65565. Raising the minor version by one adds 1, raising the major
  // adds 65536; this figure and the text below then have to change together.
  static_assert(wallet_rpc_version == 65565, "major 1 in the upper 16 bits, minor 29 in the lower");
  COMMAND_RPC_GET_VERSION::response v;
  v.version = wallet_rpc_version;
  v.release = true;
  // The version goes out as one packed number, not as "1.29", so a client has to split it itself.
  EXPECT_EQ(rpc_test::write_result(v), R"({"release":true,"version":65565})");
}
