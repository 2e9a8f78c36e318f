/*
 * Pins the constants of the three public networks to literal values, so an accidental change to a
 * prefix, port, identifier or genesis text shows up as a failure. Each lookup goes through
 * get_config, which returns a reference to a lasting object, and some checks compare addresses to
 * prove that repeated lookups, and the fake chain, share it. The last test covers values outside
 * the known networks, which must throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "quillstone_basic/network_config.h"
#include "test_support.h"

TEST(network_config, per_network_constants)
{
  // One row of expected values per network. The network identifier is kept as hex text so that a
  // mismatch prints readably.
  struct network_case
  {
    quillstone::network_type type;
    uint64_t address, integrated, subaddress;
    uint16_t first_port, rpc_port, third_port;
    const char* network_id;
    uint32_t nonce;
  };
  const std::vector<network_case> cases = {
    {quillstone::MAINNET, 18, 19, 42, 18080, 18081, 18082, "1230f171610441611731008216a1a110", 10000},
    {quillstone::TESTNET, 53, 54, 63, 28080, 28081, 28082, "1230f171610441611731008216a1a111", 10001},
    {quillstone::STAGENET, 24, 25, 36, 38080, 38081, 38082, "1230f171610441611731008216a1a112", 10002},
  };
  for (const network_case& c : cases)
  {
    // Names the network type in every failure of this round, as the checks themselves do not say
    // which row they belong to.
    SCOPED_TRACE(int(c.type));
    const quillstone::config_t& config = quillstone::get_config(c.type);
    EXPECT_EQ(config.address_prefix, c.address);
    EXPECT_EQ(config.integrated_address_prefix, c.integrated);
    EXPECT_EQ(config.subaddress_prefix, c.subaddress);
    EXPECT_EQ(config.first_port, c.first_port);
    EXPECT_EQ(config.rpc_port, c.rpc_port);
    EXPECT_EQ(config.third_port, c.third_port);
    EXPECT_EQ(kavrel_test::to_hex(config.network_id.data(), config.network_id.size()), c.network_id);
    EXPECT_EQ(config.genesis_nonce, c.nonce);
    // One varint byte each in the address text.
    EXPECT_LT(config.address_prefix, 128u);
    EXPECT_LT(config.integrated_address_prefix, 128u);
    EXPECT_LT(config.subaddress_prefix, 128u);
    // 160 hex digits, so the genesis transaction is 80 bytes on each network.
    EXPECT_EQ(config.genesis_tx.size(), 160u);
    // Compares addresses, not contents: a second lookup must yield the same object, so callers may
    // keep the reference.
    EXPECT_EQ(&quillstone::get_config(c.type), &config);
  }
}

TEST(network_config, genesis_texts)
{
  const quillstone::config_t& main = quillstone::get_config(quillstone::MAINNET);
  const quillstone::config_t& test = quillstone::get_config(quillstone::TESTNET);
  const quillstone::config_t& stage = quillstone::get_config(quillstone::STAGENET);
  EXPECT_EQ(main.genesis_tx,
            "013c01ff0001ffffffffffff03029b2e4c0281c0b02e7c53291a94d1d0cbff8883f8024f5142ee494ffbbd08807121017767aa"
            "fcde9be00dcfd098715ebcf7f410daebc582fda69d24a28e9d0bc890d1");
  // The main and test networks share one genesis transaction, so what tells them apart here is the
  // nonce, the identifier, the prefixes and the ports.
  EXPECT_EQ(test.genesis_tx, main.genesis_tx);
  EXPECT_EQ(stage.genesis_tx,
            "013c01ff0001ffffffffffff0302df5d56da0c7d643ddd1ce61901c7bdc5fb1738bfe39fbe69c28a3a7032729c0f2101168d0c"
            "4ca86fb55a4cf6a36d31431be1c53a3bd7411bb24e8832410289fa6f3b");
  // The same texts are also exported as constants. This keeps them equal to what get_config hands
  // out.
  EXPECT_EQ(std::string(quillstone::genesis_tx_main_and_test), main.genesis_tx);
  EXPECT_EQ(std::string(quillstone::genesis_tx_stage), stage.genesis_tx);
}

TEST(network_config, fakechain_is_mainnet_and_other_values_are_refused)
{
  // The same object, not just equal values, so a change to the mainnet settings reaches the fake
  // chain by itself.
  EXPECT_EQ(&quillstone::get_config(quillstone::FAKECHAIN), &quillstone::get_config(quillstone::MAINNET));
  for (const int bad : {4, 5, 255})
  {
    SCOPED_TRACE(bad);
    try
    {
      quillstone::get_config(static_cast<quillstone::network_type>(bad));
      // Reached only if nothing was thrown. An exception of a type not derived from
      // std::runtime_error passes the handler below and fails the test as well.
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "Invalid network type");
    }
  }
}
