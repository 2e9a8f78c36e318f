/*
 * Tests the transaction and block checks on small hand-built objects: amount sums, output kinds
 * per hard fork version, block height, cached ids, hashes and equality. Helpers build outputs,
 * inputs and blocks; a test then calls a check and compares its return value, and often its log
 * text, with what is expected. Where a log line names a transaction, the expected text is rebuilt
 * from the same object, which must therefore stay unchanged between the check and the comparison.
 * A log_capture sees only what is written while it exists, so where it is declared decides which
 * calls it covers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device_default.h"
#include "key_fixtures.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"

using namespace device_test;

namespace
{
  // Two of these add up to 2^64, one more than uint64_t can hold, so their sum wraps to exactly 0.
  const uint64_t half = uint64_t(1) << 63;

  // The default key is a real curve point, so an output is well formed unless a test passes a bad
  // key on purpose; tagged picks between the two key output types.
  quillstone::tx_out out_of(uint64_t amount, bool tagged, const bytes32& key = base_mult(small_scalar(5)))
  {
    quillstone::tx_out out;
    quillstone::set_tx_out(amount, pk_of(key), tagged, crypto::view_tag{1}, out);
    return out;
  }

  quillstone::txin_to_key key_in(uint64_t amount)
  {
    quillstone::txin_to_key in;
    in.amount = amount;
    return in;
  }

  std::string id_text(const quillstone::transaction& tx)
  {
    const crypto::hash h = quillstone::get_transaction_hash(tx);
    return "<" + kavrel_test::to_hex(h.data, 32) + ">";
  }

  // Each input carries height 77, so a returned 77 can only come from the input, and any count
  // other than 1 gives a malformed miner transaction.
  quillstone::block block_with_inputs(std::size_t inputs)
  {
    quillstone::block b;
    b.major_version = 1;
    b.miner_tx.version = 1;
    for (std::size_t i = 0; i < inputs; ++i)
      b.miner_tx.vin.push_back(quillstone::txin_gen{77});
    b.miner_tx.vout.push_back(out_of(10, false));
    return b;
  }
}

TEST(tx_checks, amount_sums_and_overflow)
{
  // The expected sums are modulo 2^64, while the flags say whether that side stayed in range; the
  // two sides are judged separately.
  struct sum_case
  {
    const char* name;
    std::vector<uint64_t> ins, outs;
    uint64_t in_sum, out_sum;
    bool ins_ok, outs_ok;
  };
  // The last row is the boundary: (UINT64_MAX - 1) + 1 equals UINT64_MAX and still fits, so it
  // must not count as overflow.
  const std::vector<sum_case> cases = {
    {"small", {1, 2}, {3, 4}, 3, 7, true, true},
    {"empty", {}, {}, 0, 0, true, true},
    {"outputs of 2^63 twice", {1}, {half, half}, 1, 0, true, false},
    {"inputs of 2^63 twice", {half, half}, {1}, 0, 1, false, true},
    {"up to the maximum", {UINT64_MAX - 1, 1}, {UINT64_MAX}, UINT64_MAX, UINT64_MAX, true, true},
  };
  for (const sum_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    quillstone::transaction tx;
    for (uint64_t a : c.ins)
      tx.vin.push_back(key_in(a));
    for (uint64_t a : c.outs)
      tx.vout.push_back(out_of(a, true));
    // Starts at a value no row expects, so the empty row shows that the sum is really set to 0 and
    // not left untouched.
    uint64_t sum = 99;
    // Succeeds even for the row whose inputs wrap to 0: the return value reports wrong input
    // types, and overflow has to be asked for separately.
    ASSERT_TRUE(quillstone::get_inputs_money_amount(tx, sum));
    EXPECT_EQ(sum, c.in_sum);
    EXPECT_EQ(quillstone::get_outs_money_amount(tx), c.out_sum);
    log_capture capture;
    EXPECT_EQ(quillstone::check_inputs_overflow(tx), c.ins_ok);
    EXPECT_EQ(quillstone::check_outs_overflow(tx), c.outs_ok);
    EXPECT_EQ(quillstone::check_money_overflow(tx), c.ins_ok && c.outs_ok);
    // Overflow is reported through the return value alone, without a log line.
    EXPECT_TRUE(capture.records().empty());
  }

  // The key input comes first, so its 5 is already added when the second input is refused. The sum
  // is left partial on failure and means nothing to a caller then.
  quillstone::transaction gen;
  gen.vin = {key_in(5), quillstone::txin_gen{}};
  log_capture capture;
  uint64_t sum = 0;
  EXPECT_FALSE(quillstone::get_inputs_money_amount(gen, sum));
  EXPECT_EQ(sum, 5u);
  EXPECT_FALSE(quillstone::check_money_overflow(gen));
  // One line comes from the summing call and one from the overflow check, as both meet the same
  // wrong input.
  EXPECT_EQ(capture.count("wrong variant type: quillstone::txin_gen, expected quillstone::txin_to_key"), 2u);
}

TEST(tx_checks, decomposed_amounts)
{
  // A valid amount is one nonzero digit followed only by zeros. 10^19 is the largest that fits,
  // since 2 * 10^19 is above the uint64_t maximum.
  for (const uint64_t good : {1ull, 9ull, 10ull, 90ull, 300ull, 9000000000000000000ull, 10000000000000000000ull})
    EXPECT_TRUE(quillstone::is_valid_decomposed_amount(good)) << good;
  // Zero has no leading nonzero digit, and the others have a second nonzero digit somewhere, as in
  // 101.
  for (const uint64_t bad : {0ull, 11ull, 19ull, 101ull, 9100000000000000000ull, 18446744073709551615ull})
    EXPECT_FALSE(quillstone::is_valid_decomposed_amount(bad)) << bad;
}

TEST(tx_checks, output_kinds_by_hard_fork_version)
{
  struct kind_case
  {
    uint8_t version;
    std::vector<bool> tagged;
    bool ok;
    // Start of the expected line, up to the transaction id; null means the log is not looked at
    // for that row.
    const char* log;
  };
  // Version 14 takes untagged outputs only, 15 takes either kind as long as all outputs match, and
  // 16 takes tagged ones only. No outputs at all passes.
  const std::vector<kind_case> cases = {
    {14, {false, false}, true, nullptr},
    {14, {false, true}, false, "wrong variant type: quillstone::txout_to_tagged_key, expected txout_to_key in transaction id="},
    {15, {false, false}, true, nullptr},
    {15, {true, true}, true, nullptr},
    {15, {true, false}, false,
     "non-matching variant types: quillstone::txout_to_key and quillstone::txout_to_tagged_key, expected matching "
     "variant types in transaction id="},
    {16, {true, true}, true, nullptr},
    {16, {true, false}, false, "wrong variant type: quillstone::txout_to_key, expected txout_to_tagged_key in transaction id="},
    {16, {}, true, nullptr},
  };
  for (const kind_case& c : cases)
  {
    // Cast to int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(int(c.version));
    quillstone::transaction tx;
    for (const bool t : c.tagged)
      tx.vout.push_back(out_of(1, t));
    log_capture capture;
    EXPECT_EQ(quillstone::check_output_types(tx, c.version), c.ok);
    if (c.log)
    {
      EXPECT_TRUE(capture.has(c.log + id_text(tx)));
    }
  }

  quillstone::transaction script;
  script.vout.push_back(quillstone::tx_out{1, quillstone::txout_to_scripthash{}});
  log_capture capture;
  EXPECT_FALSE(quillstone::check_output_types(script, 15));
  EXPECT_TRUE(capture.has("wrong variant type: quillstone::txout_to_scripthash, expected txout_to_key or "
                          "txout_to_tagged_key in transaction id=" + id_text(script)));
}

TEST(tx_checks, output_and_input_validity)
{
  quillstone::transaction v2;
  v2.version = 2;
  v2.vout = {out_of(0, true)};
  EXPECT_TRUE(quillstone::check_outs_valid(v2));

  // Same zero amount output, different version: version 2 accepts it and version 1 does not.
  quillstone::transaction v1 = v2;
  v1.version = 1;
  {
    log_capture capture;
    EXPECT_FALSE(quillstone::check_outs_valid(v1));
    EXPECT_TRUE(capture.has("zero amount output in transaction id=" + id_text(v1)));
  }

  quillstone::transaction bad_key;
  bad_key.version = 2;
  // The good output comes first, so the check has to go on to the second one to fail.
  bad_key.vout = {out_of(1, true), out_of(1, false, not_a_point())};
  {
    log_capture capture;
    EXPECT_FALSE(quillstone::check_outs_valid(bad_key));
    EXPECT_TRUE(capture.records().empty());
  }

  quillstone::transaction script;
  script.vout.push_back(quillstone::tx_out{1, quillstone::txout_to_script{}});
  {
    log_capture capture;
    EXPECT_FALSE(quillstone::check_outs_valid(script));
    EXPECT_TRUE(capture.has("Failed to get output public key (output type: quillstone::txout_to_script), in "
                            "transaction id=" + id_text(script)));
  }

  quillstone::transaction inputs;
  inputs.vin = {key_in(1), key_in(2)};
  EXPECT_TRUE(quillstone::check_inputs_types_supported(inputs));
  inputs.vin.push_back(quillstone::txin_to_scripthash{});
  log_capture capture;
  EXPECT_FALSE(quillstone::check_inputs_types_supported(inputs));
  EXPECT_TRUE(capture.has("wrong variant type: quillstone::txin_to_scripthash, expected quillstone::txin_to_key, in "
                          "transaction id=" + id_text(inputs)));
}

TEST(tx_checks, block_height_and_cached_id)
{
  const quillstone::block good = block_with_inputs(1);
  EXPECT_EQ(quillstone::get_block_height(good), 77u);

  // The test compares differences between two readings, so hashing done earlier in the process
  // does not matter. No other hashing may be put between the readings.
  uint64_t tx_miss0, tx_hit0, block_miss0, block_hit0;
  quillstone::get_hash_cache_counters(tx_miss0, tx_hit0, block_miss0, block_hit0);
  const crypto::hash id = quillstone::get_block_hash(good);
  EXPECT_EQ(quillstone::get_block_hash(good), id);
  uint64_t tx_miss, tx_hit, block_miss, block_hit;
  quillstone::get_hash_cache_counters(tx_miss, tx_hit, block_miss, block_hit);
  EXPECT_EQ(block_miss - block_miss0, 1u);
  EXPECT_EQ(block_hit - block_hit0, 1u);
  // Hashing the block also needs the id of its miner transaction, which was not cached yet.
  EXPECT_GE(tx_miss - tx_miss0, 1u);

  crypto::hash direct;
  ASSERT_TRUE(quillstone::calculate_block_hash(good, direct));
  EXPECT_EQ(direct, id);

  // Two inputs: height 0; the id the error line names is cached by it, and
  // only when the line is written.
  {
    const quillstone::block two = block_with_inputs(2);
    log_capture quiet("*:FATAL");
    EXPECT_EQ(quillstone::get_block_height(two), 0u);
    EXPECT_FALSE(two.hash_valid);
  }
  // A fresh block is needed so that hash_valid can only have been set by the call below; the id is
  // stored even though the block is const.
  const quillstone::block two = block_with_inputs(2);
  log_capture capture;
  EXPECT_EQ(quillstone::get_block_height(two), 0u);
  EXPECT_TRUE(two.hash_valid);
  EXPECT_TRUE(capture.has("wrong miner tx in block: <" + kavrel_test::to_hex(two.hash.data, 32) +
                          ">, b.miner_tx.vin.size() != 1"));

  // One input passes the count test but has the wrong type. The result is again 0, so the return
  // value alone does not tell a failure from height 0.
  quillstone::block not_gen = block_with_inputs(1);
  not_gen.miner_tx.vin[0] = key_in(1);
  EXPECT_EQ(quillstone::get_block_height(not_gen), 0u);
  EXPECT_TRUE(capture.has("wrong variant type: quillstone::txin_to_key, expected quillstone::txin_gen"));
}

TEST(tx_checks, hashes_of_blobs_and_short_forms)
{
  // Keccak-256 of nothing and of "abc" (original padding, not SHA-3).
  const std::string empty, abc = "abc";
  EXPECT_EQ(kavrel_test::to_hex(quillstone::get_blob_hash(empty).data, 32),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  crypto::hash h;
  quillstone::get_blob_hash(quillstone::blobdata_ref(abc), h);
  EXPECT_EQ(kavrel_test::to_hex(h.data, 32), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(quillstone::get_blob_hash(quillstone::blobdata_ref(abc)), quillstone::get_blob_hash(abc));

  crypto::hash pattern;
  const std::vector<unsigned char> bytes =
    kavrel_test::from_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  std::memcpy(pattern.data, bytes.data(), 32);
  // The short form keeps the first four and last four bytes, eight hex digits each.
  EXPECT_EQ(quillstone::short_hash_str(pattern), "01234567....89abcdef");
}

TEST(tx_checks, prefix_hash_through_the_device)
{
  quillstone::transaction tx;
  tx.version = 2;
  tx.unlock_time = 60;
  tx.vin = {quillstone::txin_gen{3}};
  tx.vout = {out_of(5, true)};
  tx.extra = {1, 2, 3};
  const crypto::hash expected = quillstone::get_transaction_prefix_hash(tx);
  EXPECT_EQ(quillstone::get_transaction_prefix_hash(tx, hw::get_device("default")), expected);
  crypto::hash out{};
  hw::get_device("default").get_transaction_prefix_hash(tx, out);
  EXPECT_EQ(out, expected);

  // Another device computes it its own way.
  class fixed_device : public hw::core::device_default
  {
  public:
    void get_transaction_prefix_hash(const quillstone::transaction_prefix&, crypto::hash& h) override
    {
      std::memset(h.data, 0xab, sizeof(h.data));
    }
  } fixed;
  crypto::hash via_fixed;
  quillstone::get_transaction_prefix_hash(tx, via_fixed, fixed);
  std::string expected_hex;
  for (int i = 0; i < 32; ++i)
    expected_hex += "ab";
  EXPECT_EQ(kavrel_test::to_hex(via_fixed.data, 32), expected_hex);
}

TEST(tx_checks, equality_by_id)
{
  quillstone::transaction a;
  a.version = 1;
  a.vin = {quillstone::txin_gen{1}};
  a.vout = {out_of(5, false)};
  quillstone::transaction b = a;
  // Drops any id copied along with the transaction, so that equality rests on an id worked out
  // from b itself.
  b.invalidate_hashes();
  EXPECT_TRUE(a == b);
  b.unlock_time = 1;
  // Needed after changing a field directly: a cached id does not follow the change, and the
  // comparison would use the old one.
  b.invalidate_hashes();
  EXPECT_FALSE(a == b);

  const quillstone::block x = block_with_inputs(1);
  quillstone::block y = block_with_inputs(1);
  EXPECT_TRUE(x == y);
  y.timestamp = 5;
  y.invalidate_hashes();
  EXPECT_FALSE(x == y);
}
