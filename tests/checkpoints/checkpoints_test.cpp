// The checkpoint list: what it stores and refuses, the block and fork
// checks, and the points compiled in for each network.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "checkpoints/checkpoints.h"
#include "log_capture.h"
#include "test_support.h"

using kavrel_test::log_capture;

namespace
{
  const std::string id_a(64, 'a');
  const std::string id_b(64, 'b');

  crypto::hash hash_of(const std::string& hex)
  {
    const auto bytes = kavrel_test::from_hex(hex);
    crypto::hash h;
    std::memcpy(h.data, bytes.data(), sizeof(h.data));
    return h;
  }
}

TEST(checkpoints, ids_and_difficulties_are_stored_once_and_never_changed)
{
  quillstone::checkpoints cp;
  EXPECT_EQ(cp.get_max_height(), 0u);
  EXPECT_FALSE(cp.is_in_checkpoint_zone(0));

  log_capture logs("checkpoints:ERROR");
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"})
    EXPECT_FALSE(cp.add_checkpoint(5, bad));
  EXPECT_EQ(logs.count("Failed to parse checkpoint hash string into binary representation!"), 3u);
  EXPECT_TRUE(cp.get_points().empty());

  EXPECT_TRUE(cp.add_checkpoint(10, id_a, "0x1d73ba"));
  EXPECT_TRUE(cp.add_checkpoint(10, id_a, "1930170"));  // the same number in decimal
  EXPECT_FALSE(cp.add_checkpoint(10, id_b));
  EXPECT_EQ(logs.count("Checkpoint at given height already exists, and hash for new checkpoint was different!"), 1u);
  EXPECT_EQ(cp.get_points().at(10), hash_of(id_a));
  EXPECT_FALSE(cp.add_checkpoint(10, id_a, "0x2"));
  EXPECT_EQ(cp.get_difficulty_points().at(10), quillstone::difficulty_type(0x1d73ba));

  // A difficulty that is no number fails, keeping the id.
  EXPECT_FALSE(cp.add_checkpoint(20, id_b, "12a"));
  EXPECT_EQ(logs.count("Failed to parse difficulty checkpoint: 12a"), 1u);
  EXPECT_EQ(cp.get_points().at(20), hash_of(id_b));
  EXPECT_EQ(cp.get_difficulty_points().count(20), 0u);
  EXPECT_EQ(cp.get_max_height(), 20u);
  EXPECT_TRUE(cp.is_in_checkpoint_zone(20));
  EXPECT_FALSE(cp.is_in_checkpoint_zone(21));
}

TEST(checkpoints, blocks_and_alternative_chains_are_judged_by_the_points)
{
  quillstone::checkpoints cp;
  ASSERT_TRUE(cp.add_checkpoint(100, id_a));
  ASSERT_TRUE(cp.add_checkpoint(200, id_b));

  bool is_checkpoint = true;
  EXPECT_TRUE(cp.check_block(150, hash_of(id_b), is_checkpoint));
  EXPECT_FALSE(is_checkpoint);
  EXPECT_TRUE(cp.check_block(100, hash_of(id_a), is_checkpoint));
  EXPECT_TRUE(is_checkpoint);
  {
    log_capture logs("checkpoints:WARNING");
    EXPECT_FALSE(cp.check_block(100, hash_of(id_b)));
    EXPECT_EQ(logs.count("CHECKPOINT FAILED FOR HEIGHT 100. EXPECTED HASH: <" + id_a + ">, FETCHED HASH: <" + id_b +
                         ">"),
              1u)
      << logs.all_text();
  }

  const struct
  {
    std::uint64_t chain_height, block_height;
    bool allowed;
  } cases[] = {{150, 101, true}, {150, 100, false}, {50, 1, true}, {50, 0, false}, {250, 200, false}, {250, 201, true}};
  for (const auto& c : cases)
    EXPECT_EQ(cp.is_alternative_block_allowed(c.chain_height, c.block_height), c.allowed)
      << c.chain_height << " " << c.block_height;

  quillstone::checkpoints other;
  ASSERT_TRUE(other.add_checkpoint(100, id_a));
  ASSERT_TRUE(other.add_checkpoint(300, id_a));
  EXPECT_TRUE(cp.check_for_conflicts(other));
  ASSERT_TRUE(other.add_checkpoint(200, id_a));
  EXPECT_FALSE(cp.check_for_conflicts(other));
}

TEST(checkpoints, each_network_has_its_compiled_points)
{
  const struct
  {
    quillstone::network_type network;
    std::size_t count;
    std::uint64_t height;
    const char* hash;
    const char* difficulty;
  } cases[] = {
    {quillstone::MAINNET, 4, 3541000, "74c457bed9ceef40f31f43bb8fab804077519d45c910dcad2acf4dd8556195c7",
     "0x76ff158c682d218"},
    {quillstone::MAINNET, 4, 1, "771fbcd656ec1464d3a02ead5e18644030007a0fc664c0a964d30922821a8148", "0x2"},
    {quillstone::FAKECHAIN, 4, 1000000, "a886ef5149902d8342475fee9bb296341b891ac67c4842f47a833f23c00ed721",
     "0x2edd71370f0e5"},
    {quillstone::TESTNET, 4, 1450000, "87562ca6786f41556b8d5b48067303a57dc5ca77155b35199aedaeca1550f5a0",
     "0xa639e2930e"},
    {quillstone::STAGENET, 3, 10000, "1f8b0ce313f8b9ba9a46108bfd285c45ad7c2176871fd41c3a690d4830ce2fd5", "0x1d73ba"},
  };
  for (const auto& c : cases)
  {
    quillstone::checkpoints cp;
    ASSERT_TRUE(cp.add_compiled_checkpoints(c.network));
    EXPECT_EQ(cp.get_points().size(), c.count);
    EXPECT_EQ(cp.get_points().at(c.height), hash_of(c.hash));
    EXPECT_EQ(cp.get_difficulty_points().at(c.height), quillstone::difficulty_type(c.difficulty));
  }
  quillstone::checkpoints mainnet;
  mainnet.add_compiled_checkpoints(quillstone::MAINNET);
  EXPECT_EQ(mainnet.get_max_height(), 3541000u);
  quillstone::checkpoints stagenet;
  stagenet.add_compiled_checkpoints(quillstone::STAGENET);
  EXPECT_EQ(stagenet.get_max_height(), 550000u);
}
