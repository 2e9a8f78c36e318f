/*
 * Checks the binary form of transactions and block headers by writing objects to blobs, comparing
 * them with hand-built hex, and reading them back. Two routes lead in: the parse_and_validate
 * functions, and read_tx, which runs the bare transaction reader over a blob. Most round trips end
 * by writing the parsed object again and comparing bytes, which covers fields that are not
 * compared one by one. Writing also updates the size fields on the transaction, so tests read
 * prefix_size and unprunable_size after a call to tx_to_blob. The last tests bound the memory that
 * an input count can make the reader hold.
 */
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "format_fixtures.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_hashing.h"

using namespace quillstone;
using serialization::binary_archive;
using format_fixtures::blob_of_hex;

namespace
{
  std::string hex(const std::string& s) { return kavrel_test::to_hex(s); }

  crypto::public_key pub(unsigned char v)
  {
    crypto::public_key k;
    std::memset(k.data, v, 32);
    return k;
  }

  std::string rep(const char* byte_hex, std::size_t n)
  {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += byte_hex;
    return s;
  }

  // Runs read_transaction directly over the blob, without going through
  // parse_and_validate_tx_from_blob. The bytes are viewed in place, so the blob must outlive the
  // call.
  bool read_tx(const std::string& blob, transaction& tx)
  {
    return serialization::read_whole_blob({reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()},
                                          [&](binary_archive<false>& ar) { return serialization::read_transaction(ar, tx); });
  }

  // Builds one input with `members` ring offsets and one signature per member. Signature i is
  // filled with the byte 0x50 + i, so a test can tell from the bytes which signature landed where.
  transaction v1_with_ring(std::size_t members)
  {
    transaction tx;
    tx.version = 1;
    txin_to_key in;
    in.amount = 5;
    in.key_offsets.assign(members, 1);
    tx.vin.push_back(in);
    tx_out out;
    out.amount = 5;
    out.target = txout_to_key{pub(0x11)};
    tx.vout.push_back(out);
    tx.signatures.resize(1);
    for (std::size_t i = 0; i < members; ++i)
    {
      crypto::signature s;
      std::memset(&s, static_cast<int>(0x50 + i), sizeof(s));
      tx.signatures[0].push_back(s);
    }
    return tx;
  }
}

// The 80 bytes add up as version 1, unlock time 1, input count 1, input 2, output count 1, amount
// 7, output tag 1, key 32, extra length 1 and extra 33. The amount 2^44 - 1 needs 44 bits, hence
// seven varint bytes of seven bits each.
TEST(quillstone_serialization, genesis_transactions_parse_and_rewrite_byte_for_byte)
{
  for (const char* text : {format_fixtures::genesis_tx_a, format_fixtures::genesis_tx_b})
  {
    const std::string blob = blob_of_hex(text);
    ASSERT_EQ(blob.size(), 80u);
    transaction tx;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx));
    EXPECT_EQ(tx.version, 1u);
    EXPECT_EQ(tx.unlock_time, 60u);
    ASSERT_EQ(tx.vin.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<txin_gen>(tx.vin[0]));
    EXPECT_EQ(std::get<txin_gen>(tx.vin[0]).height, 0u);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0].amount, (std::uint64_t(1) << 44) - 1);
    EXPECT_TRUE(std::holds_alternative<txout_to_key>(tx.vout[0].target));
    ASSERT_EQ(tx.extra.size(), 33u);
    EXPECT_EQ(tx.extra[0], 0x01);
    EXPECT_EQ(tx_to_blob(tx), blob);
    // A version 1 miner transaction has nothing after its prefix, so the prefix and the unprunable
    // part both span the whole blob.
    EXPECT_EQ(tx.prefix_size, 80u);
    EXPECT_EQ(tx.unprunable_size, 80u);
  }
}

// The writer puts the version out before it refuses it, so the output holds exactly one byte after
// the failure.
TEST(quillstone_serialization, prefix_version_must_be_one_or_two)
{
  for (std::uint64_t version : {0, 3})
  {
    transaction_prefix p;
    p.version = version;
    std::string out;
    EXPECT_FALSE(serialization::write_to_blob(
      out, [&](binary_archive<true>& ar) { return serialization::write_transaction_prefix(ar, p); }));
    EXPECT_EQ(hex(out), version == 0 ? "00" : "03");
    // The four zeros stand for unlock time, input count, output count and extra length, which
    // leaves the version as the only reason to refuse. The explicit length is needed because a
    // literal starting with NUL would otherwise give an empty string.
    const std::string in = out + std::string("\x00\x00\x00\x00", 4);
    transaction_prefix back;
    EXPECT_FALSE(parse_and_validate_tx_prefix_from_blob(in, back));
  }
}

TEST(quillstone_serialization, version_one_signatures_follow_the_ring_sizes_without_counts)
{
  // A miner transaction carries no signature bytes and needs none.
  const transaction miner = format_fixtures::genesis_tx(format_fixtures::genesis_tx_a);
  // Parsing leaves one empty signature vector for the generation input, yet the writer accepts a
  // cleared list as well and produces the same bytes.
  EXPECT_TRUE(miner.signatures.size() == 1 && miner.signatures[0].empty());
  transaction no_sigs = miner;
  no_sigs.signatures.clear();
  EXPECT_EQ(tx_to_blob(no_sigs), tx_to_blob(miner));

  transaction tx = v1_with_ring(3);
  blobdata blob;
  ASSERT_TRUE(tx_to_blob(tx, blob));
  // Signatures follow the prefix with no count in front: a ring of three adds exactly 3 * 64 = 192
  // bytes. The reader has to take the number from the key offsets.
  EXPECT_EQ(blob.size(), tx.prefix_size + 3 * 64u);
  EXPECT_EQ(hex(blob.substr(tx.prefix_size, 64)), rep("50", 64));
  transaction back;
  ASSERT_TRUE(read_tx(blob, back));
  ASSERT_EQ(back.signatures.size(), 1u);
  EXPECT_EQ(back.signatures[0].size(), 3u);
  EXPECT_EQ(tx_to_blob(back), blob);

  // With no counts on the wire, a mismatch could not be noticed by a reader, so the writer must
  // refuse it: no vectors at all, two signatures for a ring of three, or two vectors for one
  // input.
  transaction missing = tx;
  missing.signatures.clear();
  EXPECT_FALSE(tx_to_blob(missing, blob));
  transaction short_ring = tx;
  short_ring.signatures[0].pop_back();
  EXPECT_FALSE(tx_to_blob(short_ring, blob));
  transaction extra_vector = tx;
  extra_vector.signatures.emplace_back();
  EXPECT_FALSE(tx_to_blob(extra_vector, blob));
}

// In the expected hex, 46 is unlock time 70, ff tags the generation input and ac02 is height 300
// (0x2c with the continuation bit, then 2 * 128). The output tag 03 is followed by key and view
// tag, and the final 00 is the null RingCT type, with nothing after it.
TEST(quillstone_serialization, version_two_miner_transaction_layout)
{
  transaction tx;
  tx.version = 2;
  tx.unlock_time = 70;
  tx.vin.push_back(txin_gen{300});
  tx_out out;
  out.amount = 600000000000ull;
  out.target = txout_to_tagged_key{pub(0xab), crypto::view_tag{0x5c}};
  tx.vout.push_back(out);
  tx.extra = {0x02, 0x01, 0x07};
  tx.rct_signatures.type = rct::rct_type_null;
  const blobdata blob = tx_to_blob(tx);
  EXPECT_EQ(hex(blob), "02" "46" "01" "ff" "ac02" "01" "80e0a596bb11" "03" + rep("ab", 32) + "5c" "03" "020107" "00");
  transaction back;
  ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, back));
  EXPECT_EQ(tx_to_blob(back), blob);
  EXPECT_EQ(back.unprunable_size, blob.size());
}

// The size fields are compared between the written and the parsed object, so reader and writer
// must agree on where the prefix and the base end. For two outputs the base is 1 + 4 + 16 + 64 =
// 85 bytes.
TEST(quillstone_serialization, typical_ringct_transactions_round_trip_with_their_part_sizes)
{
  for (const std::uint8_t type : {rct::rct_type_clsag, rct::rct_type_bulletproof_plus})
  {
    const transaction tx = format_fixtures::make_rct_tx(type, 2, 2, 16);
    const blobdata blob = tx_to_blob(tx);
    transaction back;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, back)) << int(type);
    EXPECT_EQ(tx_to_blob(back), blob);
    EXPECT_EQ(back.prefix_size, tx.prefix_size);
    EXPECT_EQ(back.unprunable_size, tx.unprunable_size);
    // The base of a compact type: type byte, fee, 8 bytes per amount, 32 per commitment.
    EXPECT_EQ(tx.unprunable_size - tx.prefix_size, 1 + 4 + 2 * 8 + 2 * 32u);
  }
}

TEST(quillstone_serialization, every_truncation_of_a_transaction_fails_cleanly)
{
  const blobdata blob = tx_to_blob(format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 2, 2, 4));
  kavrel_test::log_capture logs("qs:ERROR");
  // The cut runs from the empty blob to one byte short of the full one, so there are blob.size()
  // failures, and the count after the loop expects one error record for each.
  for (std::size_t cut = 0; cut < blob.size(); ++cut)
  {
    transaction tx;
    EXPECT_FALSE(parse_and_validate_tx_from_blob(blobdata_ref(blob.data(), cut), tx)) << cut;
  }
  EXPECT_EQ(logs.count("qs", "Failed to parse transaction from blob"), blob.size());
}

// The pruned flag makes the writer stop at unprunable_size, so the result is a plain cut of the
// full blob. The full parser refuses such a blob, while the base parser accepts it and sets the
// flag itself.
TEST(quillstone_serialization, pruned_transaction_writes_prefix_and_base_only)
{
  transaction tx = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 2, 11);
  const blobdata full = tx_to_blob(tx);
  tx.pruned = true;
  const blobdata pruned = tx_to_blob(tx);
  EXPECT_EQ(pruned, full.substr(0, tx.unprunable_size));
  transaction fresh;
  EXPECT_FALSE(parse_and_validate_tx_from_blob(pruned, fresh));
  transaction base;
  ASSERT_TRUE(parse_and_validate_tx_base_from_blob(pruned, base));
  EXPECT_TRUE(base.pruned);
  EXPECT_EQ(base.rct_signatures.outPk.size(), 2u);
}

// Covers the script and script-hash forms next to the generation input and tagged output. No
// signatures are set although the version is 1: none of these three inputs calls for any, or the
// write would fail.
TEST(quillstone_serialization, input_and_output_alternatives_round_trip)
{
  transaction tx;
  tx.version = 1;
  txin_to_script s;
  s.prev = crypto::hash{};
  s.prev.data[0] = 1;
  s.prevout = 9;
  s.sigset = {1, 2, 3};
  txin_to_scripthash sh;
  sh.prevout = 200;
  sh.script.keys = {pub(0x21), pub(0x22)};
  sh.script.script = {9, 8};
  sh.sigset = {7};
  tx.vin = {txin_gen{5}, s, sh};
  tx_out o1, o2, o3;
  o1.amount = 1;
  o1.target = txout_to_script{{pub(0x31)}, {0xaa}};
  o2.amount = 2;
  o2.target = txout_to_scripthash{crypto::hash{}};
  o3.amount = 3;
  o3.target = txout_to_tagged_key{pub(0x33), crypto::view_tag{7}};
  tx.vout = {o1, o2, o3};
  const blobdata blob = tx_to_blob(tx);
  transaction back;
  ASSERT_TRUE(read_tx(blob, back));
  ASSERT_EQ(back.vin.size(), 3u);
  EXPECT_EQ(std::get<txin_to_scripthash>(back.vin[2]).script.keys.size(), 2u);
  EXPECT_EQ(std::get<txout_to_tagged_key>(back.vout[2].target).view_tag.data, 7);
  EXPECT_EQ(tx_to_blob(back), blob);
}

TEST(quillstone_serialization, output_tags)
{
  transaction tx;
  tx.version = 1;
  tx.vin.push_back(txin_gen{1});
  tx_out out;
  out.amount = 1;
  out.target = txout_to_tagged_key{pub(0x44), crypto::view_tag{9}};
  tx.vout.push_back(out);
  const blobdata blob = tx_to_blob(tx);
  // version, unlock, 1 input of 2 bytes, 1 output: amount, tag 03, key, view tag, empty extra.
  EXPECT_EQ(hex(blob), "01" "00" "01" "ff01" "01" "01" "03" + rep("44", 32) + "09" "00");
  blobdata bad = blob;
  // Offset 7 is the output tag, after version, unlock time, input count, two input bytes, output
  // count and amount. The value 04 names no output kind, so reading must fail.
  bad[7] = 0x04;
  transaction back;
  EXPECT_FALSE(read_tx(bad, back));
}

TEST(quillstone_serialization, input_less_version_two_keeps_no_stale_state)
{
  transaction tx;
  tx.version = 2;
  tx_out out;
  out.target = txout_to_key{pub(0x55)};
  tx.vout.push_back(out);
  // The stale value shows that writing resets the size to 0 when a version 2 transaction has no
  // inputs, rather than leaving the old number in place.
  tx.unprunable_size = 999;
  const blobdata blob = tx_to_blob(tx);
  EXPECT_EQ(tx.unprunable_size, 0u);

  // A reused object that held a RingCT transaction before reads it just as
  // a fresh one does; neither has an id.
  transaction fresh;
  transaction reused = format_fixtures::make_rct_tx(rct::rct_type_clsag, 1, 1, 2);
  reused.unprunable_size = 999;
  for (transaction* t : {&fresh, &reused})
  {
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, *t));
    EXPECT_EQ(t->unprunable_size, 0u);
    EXPECT_EQ(t->rct_signatures.type, rct::rct_type_null);
    crypto::hash id;
    EXPECT_FALSE(get_transaction_hash(*t, id));
    EXPECT_EQ(tx_to_blob(*t), blob);
  }
}

// A version of 16 fits one varint byte, while 200 is above 127 and becomes c8 01 (72 with the
// continuation bit, then 1 * 128). The nonce is a fixed four bytes in little-endian order, so
// 0x01020304 appears as 04030201.
TEST(quillstone_serialization, block_headers_use_eight_bit_varint_versions)
{
  struct case_t
  {
    std::uint8_t major;
    const char* prefix;
  };
  for (const case_t& c : {case_t{16, "10"}, case_t{200, "c801"}})
  {
    block_header h;
    h.major_version = c.major;
    h.minor_version = 1;
    h.timestamp = 300;
    h.nonce = 0x01020304;
    std::string out;
    ASSERT_TRUE(serialization::write_to_blob(
      out, [&](binary_archive<true>& ar) { return serialization::write_block_header(ar, h); }));
    EXPECT_EQ(hex(out), std::string(c.prefix) + "01" "ac02" + rep("00", 32) + "04030201");
  }
}

namespace
{
  // Version 1, unlock time 0, a varint input count; then `body`.
  std::string blob_with_input_count(std::uint64_t count, const std::string& body)
  {
    // The count is written as given and the body appended raw, so the two may disagree, which is
    // what the forged-count test needs.
    std::ostringstream ss;
    binary_archive<true> ar(ss);
    ar.varint(std::uint64_t(1));
    ar.varint(std::uint64_t(0));
    ar.varint(count);
    return ss.str() + body;
  }

  // Uses capacity, not size, because reserved but unused slots cost memory too. The index inside
  // sizeof is not evaluated, so an empty signature list is fine.
  std::size_t input_memory(const transaction& tx)
  {
    return tx.vin.capacity() * sizeof(txin_v) + tx.signatures.capacity() * sizeof(tx.signatures[0]);
  }
}

TEST(quillstone_serialization, forged_input_counts_reserve_a_bounded_amount)
{
  // 16 MB claiming 8.4 million inputs (1 GB of them in memory) whose first
  // byte is no input tag: the reader holds at most its fixed reserve.
  const std::size_t total = 16 << 20;
  // The 6 bytes taken off are the version, the unlock time and a four-byte count. With two bytes
  // per input the count is 8388605, between 2^21 and 2^28, which a varint holds in four bytes.
  const std::string blob =
    blob_with_input_count((total - 6) / serialization::min_txin_size, std::string(total - 6, '\xab'));
  ASSERT_EQ(blob.size(), total);
  transaction tx;
  EXPECT_FALSE(parse_and_validate_tx_from_blob(blob, tx));
  EXPECT_LE(tx.vin.capacity() * sizeof(txin_v), serialization::max_reserve_bytes);

  // The same count in a block's miner transaction.
  std::string block_blob = blob_of_hex("10" "10" "00") + std::string(32, '\0') + std::string(4, '\0') + blob;
  // The header in front is versions 16 and 16, timestamp 0, 32 zero bytes and a four-byte nonce,
  // so the block parser reaches the same forged count.
  block b;
  EXPECT_FALSE(parse_and_validate_block_from_blob(block_blob, b));
  EXPECT_LE(b.miner_tx.vin.capacity() * sizeof(txin_v), serialization::max_reserve_bytes);
}

TEST(quillstone_serialization, genuine_inputs_cost_at_most_the_stated_memory_per_byte)
{
  // The cheapest input on the wire: a generation input of two bytes.
  for (const std::size_t count : {std::size_t(1), std::size_t(1000), std::size_t(50000)})
  {
    SCOPED_TRACE(count);
    // Then no outputs and an empty extra.
    const std::string blob = blob_with_input_count(count, blob_of_hex(rep("ff01", count) + "00" "00"));
    transaction tx;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx));
    ASSERT_EQ(tx.vin.size(), count);
    // Capacity must equal the count exactly, so spare room from vector growth would fail here. For
    // 1000 inputs the blob is 1 + 1 + 2 + 2000 + 1 + 1 = 2006 bytes, and the memory limit scales
    // with that.
    EXPECT_EQ(tx.vin.capacity(), count);
    EXPECT_LE(input_memory(tx), serialization::max_tx_memory_per_byte * blob.size());
  }
}
