/*
 * Checks the byte layout of the wallet's cache records and how they are read back. Expected bytes
 * are built as hex strings from small helpers, then compared with what the writers put through a
 * binary archive, and the readers get the same bytes or hand-made older ones. A shared round-trip
 * helper covers records whose full layout is not spelled out. Further tests cover what a reader
 * leaves in freed memory, how neighbouring transfers come to share one transaction prefix, and how
 * input cut short is handled. The tests keep no state between them.
 */
#include "wallet/files/wallet_cache_records.h"

#include <string>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "file_fixtures.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_entry_serialization.h"
#include "ringct/rct_serialization.h"
#include "wallet/errors/wallet_errors.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;
using kavrel_test::to_hex;

namespace
{
  // "01 00 00 00 00": a version-1 prefix with nothing in it.
  const std::string empty_prefix_hex = "0100000000";

  // Gives the prefix as hex, two digits per byte, so a byte length taken from this string has to
  // be halved.
  std::string prefix_hex(const quillstone::transaction_prefix& p)
  {
    return to_hex(written([&](binary_archive<true>& ar) { return serialization::write_transaction_prefix(ar, p); }));
  }

  // Builds the fixed eight-byte form with the lowest byte first, whatever the byte order of the
  // host: 0x0102 gives "0201000000000000". Fields written as varints must not go through this
  // helper.
  std::string u64_hex(std::uint64_t v)
  {
    std::string s;
    for (int i = 0; i < 8; ++i)
      s += static_cast<char>((v >> (8 * i)) & 0xff);
    return to_hex(s);
  }

  // Uses a different value for nearly every field, so that two fields swapped in the layout show
  // up in the bytes. The transaction prefix, nonces, multisig data and uses stay empty, and the
  // tests add those they need.
  transfer_details sample_transfer()
  {
    transfer_details td;
    td.m_block_height = 0x0102;
    td.m_txid = H(0xaa);
    td.m_internal_output_index = 1;
    td.m_global_output_index = 0x10;
    td.m_spent = true;
    td.m_spent_height = 5;
    td.m_key_image = KI(0xbb);
    td.m_mask = K(0xcc);
    td.m_amount = 1000;
    td.m_rct = true;
    td.m_key_image_known = true;
    td.m_tx_pub_key_index = 2;
    td.m_subaddr_index = {3, 4};
    return td;
  }

  // Writes the value, reads it into a fresh object, writes that again and compares the two
  // outputs, so T needs no equality operator. It can only notice fields that the writer puts out,
  // which is why exact layouts are pinned in separate tests. A failed read returns from this
  // helper alone; the calling test goes on, and the label tells which record failed.
  template <class T, class Write, class Read>
  void expect_round_trip(const T& value, Write write, Read read, const char* what)
  {
    const std::string once = written([&](binary_archive<true>& ar) { return write(ar, value); });
    T back{};
    ASSERT_TRUE(read_all(once, [&](binary_archive<false>& ar) { return read(ar, back); })) << what;
    EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return write(ar, back); })), to_hex(once)) << what;
  }
}

// Pins the transfer record byte by byte. Numbers such as the heights and the amount take eight
// bytes each here, while the two subaddress parts take four each, so 3 appears as "03000000" and
// not as a one-byte varint.
TEST(wallet_cache_records, transfer_record_has_its_fixed_layout)
{
  const transfer_details td = sample_transfer();
  const std::string expected = u64_hex(0x0102) + empty_prefix_hex + hex_rep(32, 0xaa) + u64_hex(1) + u64_hex(0x10) +
                               "01" "00" + u64_hex(5) + hex_rep(32, 0xbb) + hex_rep(32, 0xcc) + u64_hex(1000) +
                               "01" "01" "00" + u64_hex(2) + "03000000" "04000000" "00" +
                               // no multisig nonces, no multisig data, no recorded uses
                               "000000";
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return serialize_transfer_details(ar, td); })), expected);

  transfer_details with_uses = td;
  with_uses.m_uses = {{7, H(0xdd)}};
  const std::string uses_hex = to_hex(written([&](binary_archive<true>& ar) {
    return serialize_transfer_details(ar, with_uses);
  }));
  // One recorded use ends the record with 35 bytes: the count 01, the pair marker 02, the number
  // 07 and the 32-byte hash. The string is hex, so the tail is 70 characters long.
  EXPECT_EQ(uses_hex.substr(uses_hex.size() - 2 * 35), "010207" + hex_rep(32, 0xdd));

  transfer_details back;
  ASSERT_TRUE(read_all(unhex(uses_hex), [&](binary_archive<false>& ar) { return parse_transfer_details(ar, back); }));
  EXPECT_EQ(back.m_uses, with_uses.m_uses);
  EXPECT_EQ(back.m_subaddr_index, td.m_subaddr_index);
  EXPECT_EQ(back.m_amount, 1000u);
  EXPECT_TRUE(back.m_spent && back.m_rct && !back.m_frozen);

  // A use whose pair marker is 3 spoils the whole record.
  std::string bad = unhex(uses_hex);
  // Counted from the end, the count byte sits at 35 and the pair marker right after it at 34, so
  // this changes the marker and leaves the count and the hash as they were.
  bad[bad.size() - 34] = 3;
  EXPECT_FALSE(read_some(bad, [&](binary_archive<false>& ar) { return parse_transfer_details(ar, back); }));
}

// Feeds hand-built bytes of older versions to the current readers. These strings stand for caches
// already on disk, so a change to a reader must keep them parsing to the same fields.
TEST(wallet_cache_records, versioned_records_read_older_layouts)
{
  // Unconfirmed transfer, version 0: no state between the payment id and
  // the timestamp.
  const std::string unconfirmed_v0 = unhex("00" + empty_prefix_hex + "0a" "09" "01" "63" "00" + hex_rep(32, 0x11) +
                                           "64" "02" "00" "00");
  unconfirmed_transfer_details utd;
  ASSERT_TRUE(read_all(unconfirmed_v0, [&](binary_archive<false>& ar) {
    return parse_unconfirmed_transfer_details(ar, utd);
  }));
  // Version 0 holds no state byte, so the record has to come out as pending. The checks after it
  // show that the fields behind the gap did not shift: 0x64 is still the timestamp and 2 the
  // account.
  EXPECT_EQ(utd.m_state, unconfirmed_transfer_details::pending);
  EXPECT_EQ(utd.m_amount_in, 10u);
  EXPECT_EQ(utd.m_sent_time, 0x63u);
  EXPECT_EQ(utd.m_timestamp, 0x64u);
  EXPECT_EQ(utd.m_subaddr_account, 2u);

  // The writer writes version 1, with the state.
  utd.m_state = unconfirmed_transfer_details::failed;
  // The failed state is the byte 02 between the payment id and the timestamp 0x64. Apart from that
  // and the version byte, the output equals the version 0 input above.
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return serialize_unconfirmed_transfer_details(ar, utd); })),
            "01" + empty_prefix_hex + "0a" "09" "01" "63" "00" + hex_rep(32, 0x11) + "02" "64" "02" "00" "00");

  // Confirmed transfer, version 0: the amounts follow the version, no
  // prefix.
  const std::string confirmed_v0 = unhex("00" "05" "04" "01" "07" "00" + hex_rep(32, 0x12) + "08" "09" "03" "00" "00");
  confirmed_transfer_details ctd;
  ASSERT_TRUE(read_all(confirmed_v0, [&](binary_archive<false>& ar) { return parse_confirmed_transfer_details(ar, ctd); }));
  EXPECT_EQ(ctd.m_amount_in, 5u);
  EXPECT_EQ(ctd.m_block_height, 7u);
  EXPECT_EQ(ctd.m_unlock_time, 9u);
  // With no prefix in the bytes, the transaction keeps the values of an empty one, whose version
  // is 1.
  EXPECT_TRUE(ctd.m_tx.vin.empty() && ctd.m_tx.vout.empty() && ctd.m_tx.version == 1);

  // Payment records of any version read the same fields.
  const std::string payment_body = hex_rep(32, 0x13) + "05" "0105" "01" "02" "03" "04" "01" "0100000002000000";
  payment_details v0, v5;
  ASSERT_TRUE(read_all(unhex("00" + payment_body), [&](binary_archive<false>& ar) { return parse_payment_details(ar, v0); }));
  ASSERT_TRUE(read_all(unhex("05" + payment_body), [&](binary_archive<false>& ar) { return parse_payment_details(ar, v5); }));
  EXPECT_EQ(v0.m_amounts, v5.m_amounts);
  EXPECT_EQ(v5.m_timestamp, 4u);
  EXPECT_TRUE(v5.m_coinbase);
  // The subaddress index closes the record as two four-byte numbers, lowest byte first, while the
  // fields ahead of it, such as the timestamp 04, are single-byte values here.
  EXPECT_EQ(v5.m_subaddr_index, (quillstone::subaddress_index{1, 2}));
}

// The payment id takes eight bytes, and its flag comes last in the row, after the description. The
// layout is pinned with an empty description; the round trip then covers a row that has one.
TEST(wallet_cache_records, address_book_row_has_its_fixed_layout)
{
  address_book_row row;
  row.m_address = {P(0x01), P(0x02)};
  row.m_payment_id.data[0] = 0x7f;
  row.m_has_payment_id = true;
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return serialize_address_book_row(ar, row); })),
            "00" + hex_rep(32, 0x01) + hex_rep(32, 0x02) + "7f00000000000000" "00" "00" "01");
  row.m_description = "shop";
  expect_round_trip(row, serialize_address_book_row, parse_address_book_row, "address book row");
}

// Shows that what follows the prefix depends on both version and inputs, and that signatures do
// not survive the trip. Each case gives the bytes expected between the prefix and the output
// indices.
TEST(wallet_cache_records, background_transactions_are_kept_pruned)
{
  struct tx_case
  {
    const char* what;
    quillstone::transaction tx;
    std::string after_prefix_hex;  // what follows the prefix
  };
  // Only the inputs are removed, so the RingCT data is still present in memory. This makes the
  // writer decide by the inputs and not by the version alone.
  quillstone::transaction v2_without_inputs = v2_tx();
  v2_without_inputs.vin.clear();
  // The base needs the numbers of inputs and outputs passed in, so they are taken from the same
  // transaction that supplies the signatures.
  const std::string v2_base = to_hex(written([&](binary_archive<true>& ar) {
    const quillstone::transaction t = v2_tx();
    return serialization::write_rctSigBase(t.rct_signatures, ar, t.vin.size(), t.vout.size());
  }));
  const std::vector<tx_case> cases = {
    {"version 1: the prefix alone", v1_tx(), ""},
    {"version 2 without inputs: the prefix alone", v2_without_inputs, ""},
    {"miner transaction: the prefix and the type byte", miner_tx(), "00"},
    {"version 2: the prefix and the RingCT base", v2_tx(), v2_base},
  };
  for (const auto& c : cases)
  {
    background_synced_tx_t btx;
    btx.index_in_background_sync_data = 3;
    btx.tx = c.tx;
    btx.output_indices = {100, 200};
    btx.height = 0x81;
    btx.block_timestamp = 5;
    btx.double_spend_seen = true;
    const std::string bytes = written([&](binary_archive<true>& ar) { return serialize_background_synced_tx(ar, btx); });
    // The indices, height and timestamp are varints with seven bits to a byte: 100 fits in "64",
    // 200 becomes "c801" and the height 0x81 becomes "8101". The values were chosen to cover both
    // one-byte and two-byte forms.
    EXPECT_EQ(to_hex(bytes), "00" "03" + prefix_hex(c.tx) + c.after_prefix_hex + "02" "64" "c801" "8101" "05" "01")
      << c.what;

    background_synced_tx_t back;
    ASSERT_TRUE(read_all(bytes, [&](binary_archive<false>& ar) { return parse_background_synced_tx(ar, back); }))
      << c.what;
    EXPECT_TRUE(back.tx.pruned) << c.what;
    EXPECT_TRUE(back.tx.signatures.empty() && back.tx.rct_signatures.p.CLSAGs.empty()) << c.what;
    // The fee belongs to the RingCT base, so it comes back when the base was written. Where the
    // prefix stands alone there is nothing to read and the fee must be 0.
    EXPECT_EQ(back.tx.rct_signatures.txnFee, c.tx.version == 2 && !c.tx.vin.empty() ? c.tx.rct_signatures.txnFee : 0)
      << c.what;
    EXPECT_EQ(back.output_indices, btx.output_indices) << c.what;
  }
}

TEST(wallet_cache_records, a_transfer_list_read_over_one_that_held_outputs_leaves_none_of_their_secrets_in_freed_memory)
{
  // The reader empties the list it is given and makes room for the count
  // it reads (more than the list had room for here): the masks and nonces
  // it held must not reach the heap as they were.
  const rct::key mask = K(0xe5);
  const rct::key nonce = K(0xe6);
  const auto bytes_of = [](const rct::key& k) { return std::string(reinterpret_cast<const char*>(k.bytes), 32); };
  const std::vector<transfer_details> two(2, sample_transfer());
  const std::string bytes =
    written([&](binary_archive<true>& ar) { return serialize_transfer_details_vector(ar, two); });
  for (const std::string& secret : {bytes_of(mask), bytes_of(nonce)})
  {
    SCOPED_TRACE(secret == bytes_of(mask) ? "a mask" : "a nonce");
    kavrel_test::allocation_probe probe;
    probe.watch_freed(secret);
    {
      // The list lives in an inner scope so that its own destruction, and not just the growth from
      // one element to two, happens before the probe is asked for its count.
      std::vector<transfer_details> list(1);
      list[0].m_mask = mask;
      list[0].m_multisig_k = {nonce};
      ASSERT_TRUE(read_all(bytes, [&](binary_archive<false>& ar) { return parse_transfer_details_vector(ar, list); }));
      ASSERT_EQ(list.size(), 2u);
      EXPECT_EQ(list[1].m_mask, K(0xcc));
    }
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }
}

// Fills the nested lists that the layout tests leave empty and sends each record through its
// writer and reader. A few entries hold empty lists on purpose, next to filled ones.
TEST(wallet_cache_records, every_record_reads_back_what_it_wrote)
{
  transfer_details td = sample_transfer();
  td.m_tx = v2_tx();
  td.m_multisig_k = {K(0x01), K(0x02)};
  multisig_info info;
  info.m_signer = P(0x03);
  info.m_LR = {{K(0x04), K(0x05)}};
  info.m_partial_key_images = {KI(0x06), KI(0x07)};
  td.m_multisig_info = {info, {}};
  td.m_uses = {{1, H(0x08)}, {2, H(0x09)}};
  expect_round_trip(td, serialize_transfer_details, parse_transfer_details, "transfer");
  expect_round_trip(std::vector<multisig_info>{info, info}, serialize_multisig_info_vector, parse_multisig_info_vector,
                    "multisig info export");

  tools::hashchain chain;
  chain.m_offset = 300;
  chain.m_genesis = H(0x0a);
  chain.m_hashes = {H(0x0b), H(0x0c)};
  // The offset 300 is a varint: its low seven bits 0x2c with the continuation bit give "ac", and
  // the remaining 2 gives "02". The genesis hash comes before the count of hashes.
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return serialize_hashchain(ar, chain); })),
            "00" "ac02" + hex_rep(32, 0x0a) + "02" + hex_rep(32, 0x0b) + hex_rep(32, 0x0c));
  expect_round_trip(chain, serialize_hashchain, parse_hashchain, "hash chain");

  pool_payment_details pool;
  pool.m_pd.m_tx_hash = H(0x0d);
  pool.m_pd.m_amounts = {1, 2, 3};
  pool.m_pd.m_amount = 6;
  pool.m_double_spend_seen = true;
  expect_round_trip(pool, serialize_pool_payment_details, parse_pool_payment_details, "pool payment");

  quillstone::tx_destination_entry dest;
  dest.original = "addr";
  dest.amount = 42;
  dest.addr = {P(0x0e), P(0x0f)};
  unconfirmed_transfer_details utd;
  utd.m_tx = v1_tx();
  utd.m_dests = {dest};
  utd.m_subaddr_indices = {0, 5, 9};
  utd.m_rings = {{KI(0x10), {1, 2, 3}}};
  utd.m_state = unconfirmed_transfer_details::failed;
  expect_round_trip(utd, serialize_unconfirmed_transfer_details, parse_unconfirmed_transfer_details, "unconfirmed");

  confirmed_transfer_details ctd;
  ctd.m_tx = miner_tx();
  ctd.m_dests = {dest, dest};
  ctd.m_rings = {{KI(0x11), {}}, {KI(0x12), {7}}};
  ctd.m_subaddr_account = 70000;
  expect_round_trip(ctd, serialize_confirmed_transfer_details, parse_confirmed_transfer_details, "confirmed");

  background_sync_data_t data;
  data.first_refresh_done = true;
  data.start_height = 1u << 20;
  data.txs[H(0x13)].tx = v2_tx();
  data.txs[H(0x14)].tx = v1_tx();
  data.wallet_refresh_type = 1;
  data.subaddress_lookahead_major = 50;
  data.subaddress_lookahead_minor = 200;
  const std::string bytes = written([&](binary_archive<true>& ar) { return serialize_background_sync_data(ar, data); });
  background_sync_data_t back;
  ASSERT_TRUE(read_all(bytes, [&](binary_archive<false>& ar) { return parse_background_sync_data(ar, back); }));
  // Checked before the lookup below, because indexing the map with a missing hash would insert an
  // empty entry. Comparing fields instead of bytes keeps this check independent of the order in
  // which the transactions are written.
  EXPECT_EQ(back.txs.size(), 2u);
  EXPECT_EQ(back.txs[H(0x13)].tx.rct_signatures.txnFee, 30000u);
  EXPECT_EQ(back.subaddress_lookahead_minor, 200u);
}

// Covers the key lookup and its two refusals: an index past the last output, and an output that
// carries no key.
TEST(wallet_cache_records, output_key_comes_from_the_named_output)
{
  transfer_details td;
  td.m_tx = v2_tx();
  td.m_internal_output_index = 1;
  EXPECT_EQ(td.get_public_key(), P(0x33));
  td.m_internal_output_index = 2;
  EXPECT_THROW(td.get_public_key(), tools::error::wallet_internal_error);
  // The added output makes index 2 valid, so the second throw comes from its script-hash type and
  // no longer from the range.
  td.m_tx.edit().vout.push_back({0, quillstone::txout_to_scripthash{H(1)}});
  EXPECT_THROW(td.get_public_key(), tools::error::wallet_internal_error);
}

// Sharing exists in memory only: the reader lets a record use the prefix of the record just before
// it when both are equal, and the written bytes show no trace of it.
TEST(wallet_cache_records, the_records_of_one_transaction_read_back_with_one_prefix_and_write_the_same_bytes)
{
  // Each record holds a prefix of its own, as a scan of an older build left
  // them: two outputs of one transaction, another transaction, the first
  // one's prefix again apart from its records, a prefix differing from it
  // in its last byte only, and a last record cut inside its prefix.
  const quillstone::transaction_prefix a = v2_tx();
  quillstone::transaction_prefix last_byte = a;
  // The extra field closes the serialized prefix, so flipping one bit here makes a prefix that
  // matches the earlier one up to its final byte. A comparison that stops early would wrongly
  // share it.
  last_byte.extra.back() ^= 1;
  const std::vector<std::pair<quillstone::transaction_prefix, crypto::hash>> rows = {
    {a, H(0xa0)}, {a, H(0xa0)}, {v1_tx(), H(0xa1)}, {a, H(0xa0)}, {a, H(0xa0)}, {last_byte, H(0xa2)}};
  std::vector<transfer_details> records;
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    transfer_details td = sample_transfer();
    td.m_tx = rows[i].first;
    td.m_txid = rows[i].second;
    td.m_internal_output_index = i % 2;
    records.push_back(td);
  }
  const std::string bytes =
    written([&](binary_archive<true>& ar) { return serialize_transfer_details_vector(ar, records); });

  std::vector<transfer_details> back;
  ASSERT_TRUE(read_all(bytes, [&](binary_archive<false>& ar) { return parse_transfer_details_vector(ar, back); }));
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(prefix_hex(back[i].m_tx), prefix_hex(rows[i].first)) << i;
  const std::vector<std::pair<std::size_t, std::size_t>> shared = {{0, 1}, {3, 4}};
  // Records 1 and 3 hold equal prefixes but stay apart, because record 2 with another transaction
  // stands between them. Records 4 and 5 differ in one byte.
  const std::vector<std::pair<std::size_t, std::size_t>> apart = {{1, 2}, {2, 3}, {1, 3}, {4, 5}};
  for (const auto& p : shared)
    EXPECT_TRUE(back[p.first].m_tx.shares_with(back[p.second].m_tx)) << p.first << " " << p.second;
  for (const auto& p : apart)
    EXPECT_FALSE(back[p.first].m_tx.shares_with(back[p.second].m_tx)) << p.first << " " << p.second;
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return serialize_transfer_details_vector(ar, back); })),
            to_hex(bytes));

  // A change of one record's prefix is that record's alone.
  back[1].m_tx.edit().unlock_time = 9;
  EXPECT_FALSE(back[0].m_tx.shares_with(back[1].m_tx));
  EXPECT_EQ(back[0].m_tx->unlock_time, 0u);
  EXPECT_EQ(back[1].m_tx->unlock_time, 9u);
  const quillstone::transaction_prefix* own = &back[1].m_tx.get();
  back[1].m_tx.edit().unlock_time = 10;
  EXPECT_EQ(&back[1].m_tx.get(), own) << "a prefix held once is changed in place";

  // A record cut short inside a prefix equal to the one before is refused,
  // as any cut record is, and the whole records before it stay.
  const std::string two =
    written([&](binary_archive<true>& ar) { return serialize_transfer_details_vector(ar, {records[0], records[1]}); });
  const std::string first_alone =
    written([&](binary_archive<true>& ar) { return serialize_transfer_details(ar, records[0]); });
  // Adds up the one-byte record count, the whole first record, the eight-byte block height of the
  // second and its prefix less one byte. The cut thus falls just before the last byte that would
  // complete the match.
  const std::size_t cut = 1 + first_alone.size() + 8 + prefix_hex(a).size() / 2 - 1;
  std::vector<transfer_details> partial;
  EXPECT_FALSE(read_all(two.substr(0, cut),
                        [&](binary_archive<false>& ar) { return parse_transfer_details_vector(ar, partial); }));
  // The list keeps the complete first record and nothing of the second, although the read as a
  // whole reports failure.
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(prefix_hex(partial[0].m_tx), prefix_hex(a));
}
