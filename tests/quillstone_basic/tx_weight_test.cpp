/*
 * Checks transaction weight, clawback and fee figures against numbers worked out by hand. Weight
 * is the blob size plus a clawback, which charges large aggregated range proofs for part of the
 * space they save, so rct_tx sizes the proof lists to the capacity a case needs and leaves the
 * contents blank. Failures show up as an exception, as the largest 64-bit value or as false,
 * together with a log line. A log_capture therefore has to exist before the call it observes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "ringct/rct_ops.h"
#include "test_support.h"

using kavrel_test::log_capture;

namespace
{
  // The weight functions return this value to refuse a transaction, yet a real weight can reach it
  // too, as the case at the limit shows.
  const uint64_t max64 = std::numeric_limits<uint64_t>::max();

  quillstone::tx_out tagged_out(uint64_t amount)
  {
    quillstone::tx_out out;
    quillstone::set_tx_out(amount, crypto::public_key{}, true, crypto::view_tag{1}, out);
    return out;
  }

  quillstone::txin_to_key key_in(uint64_t amount, std::size_t ring_size)
  {
    quillstone::txin_to_key in;
    in.amount = amount;
    for (std::size_t i = 0; i < ring_size; ++i)
      in.key_offsets.push_back(i + 1);
    return in;
  }

  // A version-2 transaction of the given RingCT type whose proof list pads
  // to `capacity` outputs (a power of two from 1 to 16).
  quillstone::transaction rct_tx(uint8_t type, std::size_t outputs, std::size_t capacity)
  {
    quillstone::transaction tx;
    tx.version = 2;
    tx.vin.push_back(key_in(0, 16));
    for (std::size_t i = 0; i < outputs; ++i)
      tx.vout.push_back(tagged_out(0));
    tx.rct_signatures.type = type;
    // L and R have six entries for one output and one more for each doubling, so a capacity of 2
    // gives 7 and 16 gives 10.
    std::size_t lr = 6;
    while ((std::size_t(1) << (lr - 6)) < capacity)
      ++lr;
    if (type == rct::rct_type_bulletproof_plus)
    {
      rct::BulletproofPlus proof;
      proof.L.resize(lr);
      proof.R.resize(lr);
      tx.rct_signatures.p.bulletproofs_plus.push_back(proof);
    }
    else
    {
      // Every type other than BP+ lands here, rct_type_simple included.
      rct::Bulletproof proof;
      proof.L.resize(lr);
      proof.R.resize(lr);
      tx.rct_signatures.p.bulletproofs.push_back(proof);
    }
    return tx;
  }

  using kavrel_test::what_of;
}

// The clawback is four fifths of the gap between the padded outputs at half a two-output proof
// each and the real proof size, rounded down. For BP+ with 4: 320 * 4 = 1280, the proof is 32 * (6
// + 2 * 8) = 704, the gap 576 and the result 460. The older proofs use 9 for 6 and 368 for 320, so
// CLSAG with 4 has a gap of 1472 - 800 = 672 and gives 537.
TEST(tx_weight, clawback_figures)
{
  struct clawback_case
  {
    uint8_t type;
    std::size_t padded;
    uint64_t clawback;
  };
  const std::vector<clawback_case> cases = {
    {rct::rct_type_bulletproof_plus, 0, 0},  {rct::rct_type_bulletproof_plus, 2, 0},
    {rct::rct_type_bulletproof_plus, 3, 204}, {rct::rct_type_bulletproof_plus, 4, 460},
    {rct::rct_type_bulletproof_plus, 16, 3430}, {rct::rct_type_clsag, 4, 537},
    {rct::rct_type_bulletproof, 8, 1664},    {rct::rct_type_bulletproof2, 16, 3968},
  };
  for (const clawback_case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.padded));
    // The transaction has two outputs in every case; the padded count passed in decides the
    // figure.
    EXPECT_EQ(quillstone::get_transaction_weight_clawback(rct_tx(c.type, 2, 2), c.padded), c.clawback);
  }
}

// The 17 entries in vout trip the limit, though the proof has a capacity of 16 and the argument is
// only 3.
TEST(tx_weight, more_than_sixteen_outputs)
{
  const quillstone::transaction tx = rct_tx(rct::rct_type_bulletproof_plus, 17, 16);
  log_capture capture;
  EXPECT_EQ(what_of<std::runtime_error>([&] { quillstone::get_transaction_weight_clawback(tx, 3); }),
            "maximum number of outputs is 16 per transaction");
  EXPECT_TRUE(capture.has("maximum number of outputs is 16 per transaction"));
  // A capacity of two or less needs no clawback and so no check.
  EXPECT_EQ(quillstone::get_transaction_weight_clawback(tx, 2), 0u);
}

// The padded capacity sets the clawback, not the bare output count: 9 outputs pad to 16 and weigh
// 1500 + 3430 = 4930. Version 1 and RingCT type 2 add nothing to the blob size.
TEST(tx_weight, weight_of_a_known_blob_size)
{
  struct weight_case
  {
    const char* name;
    quillstone::transaction tx;
    uint64_t blob_size, weight;
  };
  quillstone::transaction v1;
  v1.version = 1;
  quillstone::transaction simple = rct_tx(rct::rct_type_simple, 2, 4);
  std::vector<weight_case> cases;
  cases.push_back({"version 1", v1, 500, 500});
  cases.push_back({"RingCT type 2", simple, 500, 500});
  cases.push_back({"BP+ capacity 2", rct_tx(rct::rct_type_bulletproof_plus, 2, 2), 1500, 1500});
  cases.push_back({"BP+ capacity 4", rct_tx(rct::rct_type_bulletproof_plus, 3, 4), 1500, 1960});
  cases.push_back({"CLSAG capacity 4", rct_tx(rct::rct_type_clsag, 4, 4), 1500, 2037});
  cases.push_back({"BP+ capacity 16", rct_tx(rct::rct_type_bulletproof_plus, 9, 16), 1500, 4930});
  cases.push_back({"BP+ at the limit", rct_tx(rct::rct_type_bulletproof_plus, 3, 4), max64 - 460, max64});
  for (const weight_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quillstone::get_transaction_weight(c.tx, c.blob_size), c.weight);
  }

  log_capture capture;
  const quillstone::transaction four = rct_tx(rct::rct_type_bulletproof_plus, 3, 4);
  // One byte above the limit case: max64 - 459 + 460 does not fit in 64 bits, and the sum throws
  // instead of wrapping.
  EXPECT_EQ(what_of<std::runtime_error>([&] { quillstone::get_transaction_weight(four, max64 - 459); }),
            "Weight overflow");
  EXPECT_TRUE(capture.has("Weight overflow"));

  // Pruned transactions are refused through the return value, not by an exception.
  quillstone::transaction pruned = four;
  pruned.pruned = true;
  EXPECT_EQ(quillstone::get_transaction_weight(pruned, 100), max64);
  EXPECT_TRUE(capture.has("get_transaction_weight does not support pruned txes"));
}

TEST(tx_weight, blob_size_is_measured_and_cached)
{
  quillstone::transaction tx;
  tx.version = 1;
  tx.vin.push_back(key_in(10, 0));
  tx.vout.push_back(tagged_out(7));
  const quillstone::blobdata blob = quillstone::tx_to_blob(tx);
  ASSERT_FALSE(blob.empty());

  // Measured without filling the cache.
  EXPECT_EQ(quillstone::get_transaction_weight(tx), blob.size());
  EXPECT_FALSE(tx.blob_size_valid);
  EXPECT_EQ(quillstone::get_transaction_blob_size(tx), blob.size());
  EXPECT_TRUE(tx.blob_size_valid);
  // Once cached, the cache is what counts.
  tx.blob_size = 500;
  // blob_size_valid is still set, so both calls take the number written by hand and do not
  // serialise again.
  EXPECT_EQ(quillstone::get_transaction_blob_size(tx), 500u);
  EXPECT_EQ(quillstone::get_transaction_weight(tx), 500u);
}

// A pruned blob lacks the proof, ring signatures and pseudo-outputs, and tx holds none of them, so
// their size must follow from the type, the counts and the ring size. The CLSAG row adds 1 + 738 +
// 1152 + 64 = 1955: the 14 stands for L and R with 7 entries each, and the 18 is the ring size
// plus 2.
TEST(tx_weight, pruned_weight_adds_the_missing_parts)
{
  struct pruned_case
  {
    uint8_t type;
    uint64_t added;
  };
  // 2 inputs of ring size 16, 2 outputs: 1 + proof + ring signatures + 2
  // pseudo-outputs.
  const std::vector<pruned_case> cases = {
    {rct::rct_type_clsag, 1 + (32 * (9 + 14) + 2) + 2 * 18 * 32 + 64},               // 1955
    {rct::rct_type_bulletproof_plus, 1 + (32 * (6 + 14) + 2) + 2 * 18 * 32 + 64},    // 1859
    {rct::rct_type_bulletproof2, 1 + (32 * (9 + 14) + 2) + 2 * (16 * 64 + 32) + 64},  // 2915
  };
  for (const pruned_case& c : cases)
  {
    SCOPED_TRACE(int(c.type));
    quillstone::transaction tx;
    tx.version = 2;
    tx.vin = {key_in(0, 16), key_in(0, 16)};
    tx.vout = {tagged_out(0), tagged_out(0)};
    tx.rct_signatures.type = c.type;
    tx.rct_signatures.txnFee = 1234;
    tx.rct_signatures.ecdhInfo.resize(2);
    tx.rct_signatures.outPk.resize(2);
    tx.pruned = true;
    quillstone::blobdata pruned_blob;
    ASSERT_TRUE(quillstone::tx_to_blob(tx, pruned_blob));
    EXPECT_EQ(quillstone::get_pruned_transaction_weight(tx), pruned_blob.size() + c.added);
  }
  EXPECT_EQ(cases[0].added, 1955u);

  // Five outputs pad to 8: a clawback is due.
  quillstone::transaction wide;
  wide.version = 2;
  wide.vin = {key_in(0, 16)};
  for (int i = 0; i < 5; ++i)
    wide.vout.push_back(tagged_out(0));
  wide.rct_signatures.type = rct::rct_type_bulletproof_plus;
  wide.rct_signatures.ecdhInfo.resize(5);
  wide.rct_signatures.outPk.resize(5);
  wide.pruned = true;
  quillstone::blobdata wide_blob;
  ASSERT_TRUE(quillstone::tx_to_blob(wide, wide_blob));
  // With 8 padded outputs L and R have 9 entries each: 2560 - 768 = 1792, of which four fifths,
  // rounded down, is 1433. It comes on top of 1379 bytes for the absent parts.
  const uint64_t clawback = (320 * 8 - 32 * (6 + 2 * (3 + 6))) * 4 / 5;
  EXPECT_EQ(quillstone::get_pruned_transaction_weight(wide),
            wide_blob.size() + 1 + (32 * (6 + 18) + 2) + 18 * 32 + 32 + clawback);
}

TEST(tx_weight, pruned_weight_refusals)
{
  quillstone::transaction base;
  base.version = 2;
  base.vin = {key_in(0, 16)};
  base.vout = {tagged_out(0)};
  base.rct_signatures.type = rct::rct_type_clsag;
  base.pruned = true;

  struct refusal_case
  {
    const char* log;
    void (*change)(quillstone::transaction&);
  };
  // Each change spoils one property of a fresh copy of base. The plain bulletproof type is refused
  // here, while bulletproof2 is accepted in the test above.
  const std::vector<refusal_case> cases = {
    {"get_pruned_transaction_weight does not support non pruned txes", [](quillstone::transaction& t) { t.pruned = false; }},
    {"get_pruned_transaction_weight does not support v1 txes", [](quillstone::transaction& t) { t.version = 1; }},
    {"Unsupported rct_signatures type in get_pruned_transaction_weight",
     [](quillstone::transaction& t) { t.rct_signatures.type = rct::rct_type_bulletproof; }},
    {"empty vin", [](quillstone::transaction& t) { t.vin.clear(); }},
    {"first input is not txin_to_key", [](quillstone::transaction& t) { t.vin = {quillstone::txin_gen{}}; }},
  };
  for (const refusal_case& c : cases)
  {
    SCOPED_TRACE(c.log);
    quillstone::transaction tx = base;
    c.change(tx);
    // A new capture per case keeps an earlier case's message from matching.
    log_capture capture;
    EXPECT_EQ(quillstone::get_pruned_transaction_weight(tx), max64);
    EXPECT_TRUE(capture.has(c.log));
  }
}

// Version 2 states its fee in txnFee, so v2 needs no inputs or outputs. For version 1 the fee is
// the sum of the inputs minus the sum of the outputs, and both sums are checked for overflow.
TEST(tx_weight, fees)
{
  quillstone::transaction v2;
  v2.version = 2;
  v2.rct_signatures.txnFee = 4242;
  uint64_t fee = 1;
  ASSERT_TRUE(quillstone::get_tx_fee(v2, fee));
  EXPECT_EQ(fee, 4242u);

  struct fee_case
  {
    const char* name;
    std::vector<uint64_t> ins, outs;
    bool gen_input;
    bool ok;
    uint64_t fee;
    const char* log;
  };
  // Two of these add up to 2^64, which wraps to 0. In the outputs case the wrapped sum would be 1
  // and the fee 9.
  const uint64_t half = uint64_t(1) << 63;
  const std::vector<fee_case> cases = {
    {"pays a fee", {10, 5}, {12}, false, true, 3, nullptr},
    {"pays nothing", {7}, {7}, false, true, 0, nullptr},
    {"spends more than it has", {10, 5}, {20}, false, false, 0, "transaction spend (15) more than it has (20)"},
    {"generation input", {}, {1}, true, false, 0, "unexpected type id in transaction"},
    // Wrapped, the inputs would sum to 5 and the fee to 2.
    {"inputs overflow", {half, half, 5}, {3}, false, false, 0, "transaction inputs overflow"},
    {"outputs overflow", {10}, {half, half, 1}, false, false, 0, "transaction outputs overflow"},
  };
  for (const fee_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    quillstone::transaction tx;
    tx.version = 1;
    if (c.gen_input)
      tx.vin.push_back(quillstone::txin_gen{});
    for (uint64_t a : c.ins)
      tx.vin.push_back(key_in(a, 1));
    for (uint64_t a : c.outs)
      tx.vout.push_back(tagged_out(a));
    log_capture capture;
    // The 99 shows that a failed call leaves the caller's variable alone.
    uint64_t f = 99;
    EXPECT_EQ(quillstone::get_tx_fee(tx, f), c.ok);
    EXPECT_EQ(f, c.ok ? c.fee : 99u);
    // This overload returns 0 on failure, just as for a transaction that pays nothing; only the
    // other one tells the two apart.
    EXPECT_EQ(quillstone::get_tx_fee(tx), c.ok ? c.fee : 0u);
    if (c.log)
    {
      EXPECT_TRUE(capture.has(c.log));
    }
  }
}
