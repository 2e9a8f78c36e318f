#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/genesis_block.h"
#include "test_support.h"

// The genesis blocks rebuilt from the network constants must hash to the
// networks' recorded genesis ids: those of testnet and stagenet are their
// height-0 checkpoints; mainnet has no checkpoint at height 0, and its id is
// the one its chain has carried from the start (checked below against an
// independent Keccak of the block's hashing blob as well).

using kavrel_test::log_capture;
using kavrel_test::to_hex;
using kavrel_test::hex_of;

TEST(genesis_block, rebuilds_each_network_from_its_constants)
{
  struct genesis_case
  {
    quillstone::network_type net;
    const char* id;
  };
  const std::vector<genesis_case> cases = {
    {quillstone::MAINNET, "418015bb9ae982a1975da7d79277c2705727a56894ba0fb246adaabb1f4632e3"},
    {quillstone::TESTNET, "48ca7cd3c8de5b6a4d53d2861fbdaedca141553559f9be9520068053cda8430b"},
    {quillstone::STAGENET, "76ee3cc98646292206cd3e86f74d88b4dcc1d937088645e9b0cbca84b7ce74eb"},
  };
  std::vector<std::string> ids;
  std::ostringstream blobs;
  for (const genesis_case& gc : cases)
  {
    const quillstone::config_t& config = quillstone::get_config(gc.net);
    quillstone::block b;
    b.timestamp = 99;
    b.tx_hashes.resize(3);
    ASSERT_TRUE(quillstone::generate_genesis_block(b, config.genesis_tx, config.genesis_nonce));
    EXPECT_EQ(1, b.major_version);
    EXPECT_EQ(0, b.minor_version);
    EXPECT_EQ(0u, b.timestamp);
    EXPECT_EQ(std::string(64, '0'), hex_of(b.prev_id));
    EXPECT_TRUE(b.tx_hashes.empty());
    EXPECT_EQ(config.genesis_nonce, b.nonce);
    EXPECT_FALSE(b.hash_valid);
    EXPECT_EQ(config.genesis_tx, to_hex(quillstone::tx_to_blob(b.miner_tx)));
    crypto::hash id;
    ASSERT_TRUE(quillstone::get_block_hash(b, id));
    EXPECT_EQ(gc.id, hex_of(id)) << int(gc.net);
    ids.push_back(hex_of(id));

    // Assembled without the search's proof-of-work hash, the block is the
    // same.
    quillstone::block assembled;
    assembled.timestamp = 99;
    ASSERT_TRUE(quillstone::assemble_genesis_block(assembled, config.genesis_tx, config.genesis_nonce));
    EXPECT_EQ(to_hex(quillstone::block_to_blob(assembled)), to_hex(quillstone::block_to_blob(b)));
    EXPECT_FALSE(assembled.hash_valid);

    blobs << to_hex(quillstone::block_to_blob(b)) << ' ' << to_hex(quillstone::tx_to_blob(b.miner_tx)) << '\n';
  }
  // The id is Keccak-256 of the hashing blob (header, the Merkle root of the
  // one coinbase id, the count 1) behind its length as a varint; the
  // coinbase id of a version-1 transaction is Keccak-256 of its blob.
  const auto result = kavrel_test::run_python(
    "import sys\n"
    "from Cryptodome.Hash import keccak\n"
    "k = lambda b: keccak.new(digest_bits=256, data=b).digest()\n"
    "for line in sys.stdin:\n"
    "    block, tx = [bytes.fromhex(x) for x in line.split()]\n"
    "    hb = block[:len(block) - len(tx) - 1] + k(tx) + bytes([1])\n"
    "    print(k(bytes([len(hb)]) + hb).hex())\n",
    blobs.str());
  ASSERT_EQ(0, result.exit_code);
  EXPECT_EQ(ids[0] + "\n" + ids[1] + "\n" + ids[2] + "\n", result.out);
  // Mainnet and testnet share the transaction and differ by the nonce.
  EXPECT_NE(ids[0], ids[1]);
}

TEST(genesis_block, refuses_text_that_is_no_transaction)
{
  const std::string good = quillstone::get_config(quillstone::TESTNET).genesis_tx;
  const std::vector<std::string> bad = {
    good.substr(1),                        // odd number of digits
    good.substr(0, 10) + "zz" + good.substr(12),  // not hex
    "deadbeef",                            // hex, but no transaction
    good + "00",                           // a transaction and a byte more
  };
  for (const std::string& text : bad)
  {
    log_capture logs("serialization:ERROR");
    quillstone::block b;
    EXPECT_FALSE(quillstone::generate_genesis_block(b, text, 10001)) << text;
    EXPECT_EQ(std::vector<std::string>{"failed to parse coinbase tx from hard coded blob"}, logs.messages()) << text;
  }
}
