// kavrel-test-daemon as a script runs it: it serves a test-network chain,
// tells its port, answers the daemon calls and mines to an address on the
// "test_mine" call, refusing what it cannot mine to.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "background_process.h"
#include "loopback_daemon.h"
#include "net/http_abstract_invoke.h"
#include "net/http_client.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/block_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "test_support.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
using namespace quillstone;
using namespace std::chrono_literals;

namespace
{
  // A file that does not exist yet reads as empty text, so the readiness checks below can poll it
  // before the program has written anything.
  std::string read_file(const std::string& path)
  {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<http::http_simple_client> client_at(const std::string& port)
  {
    auto client = std::make_unique<http::http_simple_client>();
    client->set_server("127.0.0.1", port, boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled});
    return client;
  }

  // Every height query also checks that the program serves the test network. The height is the
  // number of blocks, so a chain with just the genesis block gives 1.
  std::uint64_t height_of(http::http_simple_client& client)
  {
    COMMAND_RPC_GET_INFO::request req;
    COMMAND_RPC_GET_INFO::response res;
    EXPECT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_info", req, res, client, 10000ms));
    EXPECT_TRUE(res.testnet);
    EXPECT_EQ("testnet", res.nettype);
    return res.height;
  }
}

TEST(test_daemon_program, serves_a_testnet_chain_and_mines_to_an_address_on_request)
{
  kavrel_test::temp_dir dir;
  // The port is chosen here and handed to the program, so the test can compare the file with a
  // number it knows.
  const std::uint16_t port = kavrel_test::free_loopback_port();
  const std::string port_file = dir.file("port");
  // The file appears whole once the program answers.
  kavrel_test::background_process program{
    {KAVREL_TEST_DAEMON, "--port", std::to_string(port), "--port-file", port_file}, dir.file("log"),
    [&port_file] { return !read_file(port_file).empty(); }};
  EXPECT_EQ(std::to_string(port) + "\n", read_file(port_file));
  auto client = client_at(std::to_string(port));
  EXPECT_EQ(1u, height_of(*client));

  account_base miner;
  miner.generate();
  // The `false` asks for a plain address, not a subaddress; test_mine refuses the latter, as a
  // case below shows.
  const std::string address = get_account_address_as_str(TESTNET, false, miner.get_keys().m_account_address);
  kavrel_test::COMMAND_TEST_MINE::request req;
  req.address = address;
  req.blocks = 3;
  kavrel_test::COMMAND_TEST_MINE::response res;
  ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "test_mine", req, res, *client, 10000ms));
  EXPECT_EQ("OK", res.status);
  // The genesis block and three new ones.
  EXPECT_EQ(4u, res.height);
  EXPECT_EQ(4u, height_of(*client));

  // Each new block's coinbase pays the address.
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request breq;
  breq.heights = {1, 2, 3};
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response bres;
  ASSERT_TRUE(nu::invoke_http_bin("/getblocks_by_height.bin", breq, bres, *client, 10000ms));
  ASSERT_EQ(3u, bres.blocks.size());
  for (const block_complete_entry& entry : bres.blocks)
  {
    block b;
    ASSERT_TRUE(parse_and_validate_block_from_blob(entry.block, b));
    std::vector<std::size_t> outs;
    std::uint64_t amount = 0;
    // The lookup uses the miner's keys to collect the indices of the outputs that belong to the
    // account. Comparing their number with all outputs makes sure that the whole coinbase pays the
    // miner, not just a part of it.
    ASSERT_TRUE(lookup_acc_outs(miner.get_keys(), b.miner_tx, outs, amount));
    EXPECT_EQ(b.miner_tx.vout.size(), outs.size());
  }

  account_base other;
  other.generate();
  const account_public_address other_address = other.get_keys().m_account_address;
  struct refusal_case
  {
    const char* name;
    std::string address;
    std::uint64_t blocks;
    std::int64_t code;
  };
  // Each case has a single fault: the bad addresses come with a valid count of 1, and the bad
  // counts with the address that worked above. So code -2 can only be about the address and -3
  // about the count.
  const std::vector<refusal_case> refusals = {
    {"a main-network address", get_account_address_as_str(MAINNET, false, other_address), 1, -2},
    {"a subaddress", get_account_address_as_str(TESTNET, true, other_address), 1, -2},
    {"no address", "", 1, -2},
    {"no blocks", address, 0, -3},
    {"more blocks than one call mines", address, 1001, -3},
  };
  for (const refusal_case& c : refusals)
  {
    SCOPED_TRACE(c.name);
    req.address = c.address;
    req.blocks = c.blocks;
    // Made anew and zeroed for each case, so a code left by the case before cannot satisfy the
    // check.
    quex::json_rpc::error error{};
    EXPECT_FALSE(nu::invoke_http_json_rpc("/json_rpc", "test_mine", req, res, error, *client, 10000ms));
    EXPECT_EQ(c.code, error.code);
  }
  // Still the height from before the refusals: none of them added a block.
  EXPECT_EQ(4u, height_of(*client));
}

TEST(test_daemon_program, prints_the_free_port_it_took)
{
  kavrel_test::temp_dir dir;
  // Without --port and --port-file the program picks a port itself and tells it only on its
  // output, which is captured in this file.
  const std::string log = dir.file("log");
  // The port is the first line of its output: ready when the line is whole.
  kavrel_test::background_process program{
    {KAVREL_TEST_DAEMON}, log, [&log] { return read_file(log).find('\n') != std::string::npos; }};
  const std::string text = read_file(log);
  // The readiness check has already seen a line end, so find() succeeds and the port cannot be cut
  // off halfway.
  const std::string port = text.substr(0, text.find('\n'));
  ASSERT_FALSE(port.empty());
  // Digits alone show that nothing else was printed ahead of the port on that line.
  EXPECT_EQ(std::string::npos, port.find_first_not_of("0123456789")) << text;
  // The temporary client lives until the end of the full expression, so the reference passed to
  // height_of stays valid during the call.
  EXPECT_EQ(1u, height_of(*client_at(port)));
}
