/*
 * Builds records of wallet transactions with every field set, writes them with the serialization
 * functions, and checks what the matching readers make of the bytes. The fixtures stack up:
 * signature() and clsag_tx() feed full_pending_tx(), and the expect_same overloads compare two
 * records, falling back on written bytes where a part is compared as a whole. Several tests then
 * alter the written form at a known place (the leading version byte, a flag byte, the last 32
 * bytes or the count) and state whether the reader takes it. The last test looks at raw memory
 * after a pending_tx is destroyed.
 */
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "quillstone_basic/quillstone_serialization.h"
#include "record_fixtures.h"
#include "wallet/files/wallet_tx_records.h"

using namespace record_fixtures;
using kavrel_test::to_hex;
using tools::wallet2_records::multisig_sig;
using tools::wallet2_records::pending_tx;
using tools::wallet2_records::tx_construction_data;

namespace
{
  using record_fixtures::expect_same;

  // A CLSAG transaction with Bulletproof+ range proofs: one input with a
  // ring of two, two tagged outputs.
  quillstone::transaction clsag_tx()
  {
    // The list sizes depend on each other: two outputs call for two ecdhInfo and two outPk
    // entries, the ring of two for two values in sig.s, and the one input for one CLSAG and one
    // pseudoOut. When you change the number of inputs, outputs or ring members, change these with
    // it.
    quillstone::transaction tx;
    tx.version = 2;
    tx.vin.push_back(quillstone::txin_to_key{0, {5, 3}, {}});
    tx.vout.push_back({0, quillstone::txout_to_tagged_key{P(0x41), {0x12}}});
    tx.vout.push_back({0, quillstone::txout_to_tagged_key{P(0x42), {0x34}}});
    tx.extra = {1, 2, 3};
    rct::rctSig& rct = tx.rct_signatures;
    rct.type = rct::rct_type_bulletproof_plus;
    rct.txnFee = 30000;
    rct.ecdhInfo.resize(2);
    rct.ecdhInfo[1].amount.bytes[0] = 0x55;
    rct.outPk = {{K(0), K(0x43)}, {K(0), K(0x44)}};
    rct::BulletproofPlus proof;
    // A range proof over two 64-bit amounts halves 2 * 64 = 128 positions down to one, which takes
    // log2(128) = 7 rounds, hence seven L and seven R.
    proof.L.assign(7, K(0x45));
    proof.R.assign(7, K(0x46));
    rct.p.bulletproofs_plus = {proof};
    rct::clsag sig;
    sig.s = {K(0x47), K(0x48)};
    rct.p.CLSAGs = {sig};
    rct.p.pseudoOuts = {K(0x49)};
    return tx;
  }

  multisig_sig signature()
  {
    multisig_sig sig;
    sig.sigs.type = rct::rct_type_clsag;
    sig.sigs.message = K(0x51);
    sig.ignore = {P(0x52)};
    sig.used_L = {K(0x54)};
    sig.signing_keys = {P(0x55)};
    // mu stays empty beside a c of two keys, which the writer accepts. Three keys in mu make it
    // fail, as the version test shows at its end.
    sig.msout.c = {K(0x56), K(0x57)};
    sig.total_alpha_G = {{K(0x58)}};
    // The empty inner list checks that a nested list without elements keeps its place.
    sig.total_alpha_H = {{K(0x59)}, {}};
    sig.c_0 = {K(0x5a)};
    sig.s = {K(0x5b)};
    return sig;
  }

  pending_tx full_pending_tx()
  {
    pending_tx ptx;
    ptx.tx = clsag_tx();
    ptx.dust = 5;
    ptx.fee = 30000;
    ptx.dust_added_to_fee = true;
    ptx.change_dts = destination("", 70, 0x61, 0x62, false, false);
    ptx.selected_transfers = {3, 300};
    ptx.key_images = "<aa> <bb>";
    ptx.tx_key = S(0x31);
    ptx.additional_tx_keys = {S(0x32), S(0x33)};
    ptx.dests = {destination("addr", 1000, 0x63, 0x64, true, true)};
    tx_construction_data& cd = ptx.construction_data;
    cd.sources = {source()};
    cd.change_dts = ptx.change_dts;
    // The same destination goes in twice, so that this list has another length than dests and the
    // two can't be mistaken for each other.
    cd.splitted_dsts = {ptx.dests[0], ptx.dests[0]};
    cd.selected_transfers = {3};
    cd.extra = {2, 0};
    cd.unlock_time = 10;
    cd.use_rct = true;
    cd.use_view_tags = true;
    cd.rct_config = {4, -1};
    cd.dests = ptx.dests;
    cd.subaddr_account = 1;
    cd.subaddr_indices = {0, 5};
    ptx.multisig_sigs = {signature()};
    // This key is written last of all, so the version 0 test can cut it off as the final 32 bytes.
    ptx.multisig_tx_key_entropy = S(0x34);
    return ptx;
  }

  // Gives expect_same one value to compare for a whole transaction; a difference in any written
  // field shows up in the hex.
  std::string tx_bytes(const quillstone::transaction& tx)
  {
    return write_bytes(tx, serialization::write_transaction);
  }

  void expect_same(const multisig_sig& a, const multisig_sig& b)
  {
    EXPECT_EQ(a.sigs.type, b.sigs.type);
    EXPECT_EQ(a.sigs.message, b.sigs.message);
    EXPECT_EQ(a.ignore, b.ignore);
    EXPECT_EQ(a.used_L, b.used_L);
    EXPECT_EQ(a.signing_keys, b.signing_keys);
    EXPECT_EQ(a.msout.c, b.msout.c);
    EXPECT_EQ(a.msout.mu, b.msout.mu);
    EXPECT_EQ(a.total_alpha_G, b.total_alpha_G);
    EXPECT_EQ(a.total_alpha_H, b.total_alpha_H);
    EXPECT_EQ(a.c_0, b.c_0);
    EXPECT_EQ(a.s, b.s);
  }

  // Destinations go to the overload named by the using-declaration at the top of this namespace.
  // Without it, the overloads declared here would hide that one from plain lookup.
  void expect_same(const pending_tx& a, const pending_tx& b)
  {
    EXPECT_EQ(to_hex(tx_bytes(a.tx)), to_hex(tx_bytes(b.tx)));
    EXPECT_EQ(a.dust, b.dust);
    EXPECT_EQ(a.fee, b.fee);
    EXPECT_EQ(a.dust_added_to_fee, b.dust_added_to_fee);
    expect_same(a.change_dts, b.change_dts);
    EXPECT_EQ(a.selected_transfers, b.selected_transfers);
    EXPECT_EQ(a.key_images, b.key_images);
    EXPECT_TRUE(a.tx_key == b.tx_key);
    EXPECT_EQ(a.additional_tx_keys, b.additional_tx_keys);
    // A failed ASSERT leaves only this helper, not the test that called it. It stands before the
    // loop because the loop indexes both lists by the size of the first.
    ASSERT_EQ(a.dests.size(), b.dests.size());
    for (std::size_t i = 0; i < a.dests.size(); ++i)
      expect_same(a.dests[i], b.dests[i]);
    const tx_construction_data &x = a.construction_data, &y = b.construction_data;
    ASSERT_EQ(x.sources.size(), y.sources.size());
    for (std::size_t i = 0; i < x.sources.size(); ++i)
      EXPECT_EQ(write_bytes(x.sources[i], serialization::write_tx_source_entry),
                write_bytes(y.sources[i], serialization::write_tx_source_entry));
    expect_same(x.change_dts, y.change_dts);
    // Only the lengths of splitted_dsts and dests are compared here. Their content is covered by
    // the round-trip test, which writes the record it read and compares the bytes.
    EXPECT_EQ(x.splitted_dsts.size(), y.splitted_dsts.size());
    EXPECT_EQ(x.selected_transfers, y.selected_transfers);
    EXPECT_EQ(x.extra, y.extra);
    EXPECT_EQ(x.unlock_time, y.unlock_time);
    // construction_flags is not compared: a read stores the byte found on the wire there, while a
    // write ignores it and works the byte out from use_rct and use_view_tags.
    EXPECT_EQ(x.use_rct, y.use_rct);
    EXPECT_EQ(x.use_view_tags, y.use_view_tags);
    EXPECT_EQ(x.rct_config.range_proof_type, y.rct_config.range_proof_type);
    EXPECT_EQ(x.rct_config.bp_version, y.rct_config.bp_version);
    EXPECT_EQ(x.dests.size(), y.dests.size());
    EXPECT_EQ(x.subaddr_account, y.subaddr_account);
    EXPECT_EQ(x.subaddr_indices, y.subaddr_indices);
    ASSERT_EQ(a.multisig_sigs.size(), b.multisig_sigs.size());
    for (std::size_t i = 0; i < a.multisig_sigs.size(); ++i)
      expect_same(a.multisig_sigs[i], b.multisig_sigs[i]);
    EXPECT_TRUE(a.multisig_tx_key_entropy == b.multisig_tx_key_entropy);
  }

  // Byte offsets in the form of a default-constructed pending_tx: version,
  // a 5-byte transaction, dust and fee, then the flag.
  constexpr std::size_t dust_added_to_fee_offset = 1 + 5 + 8 + 8;
  // In a default tx_construction_data: the empty sources, the change
  // destination, three empty containers and the unlock time.
  constexpr std::size_t construction_flags_offset = 1 + 68 + 1 + 1 + 1 + 8;
}

TEST(wallet_tx_records, pending_tx_reads_back_field_by_field)
{
  struct case_t
  {
    const char* what;
    pending_tx ptx;
  };
  std::vector<case_t> cases;
  cases.push_back({"every field set", full_pending_tx()});
  cases.push_back({"empty containers and texts", pending_tx{}});
  pending_tx coinbase;
  coinbase.tx.version = 2;
  coinbase.tx.vin.push_back(quillstone::txin_gen{5});
  coinbase.tx.vout.push_back({600, quillstone::txout_to_tagged_key{P(0x71), {0xab}}});
  coinbase.tx_key = S(0x72);
  cases.push_back({"a miner transaction", coinbase});

  for (const auto& c : cases)
  {
    const std::string wire = write_bytes(c.ptx, serialization::write_pending_tx);
    pending_tx back;
    // These old values matter for the cases whose own text and list are empty: a reader that
    // skipped an empty field, or appended to it, would leave them in place.
    back.key_images = "stale";
    back.additional_tx_keys = {S(0x99)};
    ASSERT_TRUE(read_all(wire, back, serialization::read_pending_tx)) << c.what;
    expect_same(back, c.ptx);
    // Writing the record again catches what expect_same passes over, such as the content of
    // splitted_dsts.
    EXPECT_EQ(write_bytes(back, serialization::write_pending_tx), wire) << c.what;
  }
}

TEST(wallet_tx_records, pending_tx_of_version_0_ends_after_multisig_sigs_with_zero_entropy)
{
  std::string wire = write_bytes(full_pending_tx(), serialization::write_pending_tx);
  ASSERT_EQ(wire[0], '\x01');
  // Confirms that the tail about to be cut is the entropy and nothing else.
  ASSERT_EQ(to_hex(wire.substr(wire.size() - 32)), key_hex(0x34));
  wire.resize(wire.size() - 32);

  wire[0] = '\x00';
  pending_tx v0;
  // Set to a key other than zero so that the check below proves the reader clears it when the form
  // carries no entropy.
  v0.multisig_tx_key_entropy = S(0x77);
  ASSERT_TRUE(read_all(wire, v0, serialization::read_pending_tx));
  EXPECT_TRUE(v0.multisig_tx_key_entropy == crypto::null_skey);
  EXPECT_EQ(v0.fee, 30000u);

  // The same shortened bytes, now labelled version 1, promise 32 more bytes that aren't there, so
  // the read must fail.
  wire[0] = '\x01';
  pending_tx v1;
  EXPECT_FALSE(read_all(wire, v1, serialization::read_pending_tx));
}

TEST(wallet_tx_records, flag_bytes_read_as_booleans_and_construction_flags_keep_their_byte)
{
  struct case_t
  {
    bool use_rct, use_view_tags;
    std::uint8_t byte;
  };
  // use_rct is bit 0 and use_view_tags bit 1, so both together give 1 + 2 = 3.
  for (const case_t& c : std::vector<case_t>{{false, false, 0x00}, {true, false, 0x01}, {false, true, 0x02},
                                             {true, true, 0x03}})
  {
    tx_construction_data cd;
    cd.use_rct = c.use_rct;
    cd.use_view_tags = c.use_view_tags;
    // A value no row expects; it would turn up in the written byte if the writer took this field
    // over.
    cd.construction_flags = 0xee;
    const std::string wire = write_bytes(cd, serialization::write_tx_construction_data);
    // The offset comes to 1 + 68 + 1 + 1 + 1 + 8 = 80.
    EXPECT_EQ(static_cast<std::uint8_t>(wire[construction_flags_offset]), c.byte);
  }

  struct read_case_t
  {
    std::uint8_t byte;
    bool use_rct, use_view_tags;
    std::uint8_t rewritten;
  };
  // Only the two low bits count. 0x82 is 1000 0010 in binary: bit 1 is set and bit 0 is not, so
  // just use_view_tags is true, and the high bit is gone when the record is written as 0x02.
  for (const read_case_t& c : std::vector<read_case_t>{{0xff, true, true, 0x03}, {0x04, false, false, 0x00},
                                                       {0x82, false, true, 0x02}})
  {
    std::string wire = write_bytes(tx_construction_data{}, serialization::write_tx_construction_data);
    wire[construction_flags_offset] = static_cast<char>(c.byte);
    tx_construction_data cd;
    ASSERT_TRUE(read_all(wire, cd, serialization::read_tx_construction_data));
    EXPECT_EQ(cd.construction_flags, c.byte);
    EXPECT_EQ(cd.use_rct, c.use_rct);
    EXPECT_EQ(cd.use_view_tags, c.use_view_tags);
    const std::string rewritten = write_bytes(cd, serialization::write_tx_construction_data);
    EXPECT_EQ(static_cast<std::uint8_t>(rewritten[construction_flags_offset]), c.rewritten);
  }

  // A flag byte above 1 is a true flag, and is written back as 1.
  std::string wire = write_bytes(pending_tx{}, serialization::write_pending_tx);
  // The offset is 1 + 5 + 8 + 8 = 22. A default record has the flag off, so a byte other than zero
  // here would mean that the layout has moved.
  ASSERT_EQ(wire[dust_added_to_fee_offset], '\x00');
  wire[dust_added_to_fee_offset] = '\x09';
  pending_tx ptx;
  ASSERT_TRUE(read_all(wire, ptx, serialization::read_pending_tx));
  EXPECT_TRUE(ptx.dust_added_to_fee);
  EXPECT_EQ(write_bytes(ptx, serialization::write_pending_tx)[dust_added_to_fee_offset], '\x01');
}

TEST(wallet_tx_records, multisig_sig_refuses_version_0_and_accepts_later_versions)
{
  const std::string wire = write_bytes(signature(), serialization::write_multisig_sig);
  ASSERT_EQ(wire[0], '\x01');
  for (const char version : {'\x00', '\x01', '\x07'})
  {
    std::string w = wire;
    w[0] = version;
    multisig_sig back;
    // Version 7 is read with the layout of version 1, so only the first byte differs between the
    // three inputs.
    EXPECT_EQ(read_all(w, back, serialization::read_multisig_sig), version != 0) << int(version);
    if (version != 0)
      expect_same(back, signature());
  }

  multisig_sig bad = signature();
  // Three keys in mu against the two in c; the writer has to report the mismatch through ok.
  bad.msout.mu = {K(1), K(2), K(3)};
  bool ok = true;
  write_bytes(bad, serialization::write_multisig_sig, &ok);
  EXPECT_FALSE(ok);
}

TEST(wallet_tx_records, empty_records_take_exactly_their_smallest_sizes)
{
  // The count bounds must never refuse a record that can exist.
  EXPECT_EQ(write_bytes(multisig_sig{}, serialization::write_multisig_sig).size(), serialization::multisig_sig_min_size);
  EXPECT_EQ(write_bytes(tx_construction_data{}, serialization::write_tx_construction_data).size(),
            serialization::tx_construction_data_min_size);
  // The smallest pending_tx is a version 0 one, which lacks the 32 bytes of entropy that the
  // writer adds under version 1.
  std::string v0 = write_bytes(pending_tx{}, serialization::write_pending_tx);
  v0.resize(v0.size() - 32);
  v0[0] = '\x00';
  EXPECT_EQ(v0.size(), serialization::pending_tx_min_size);
  pending_tx back;
  EXPECT_TRUE(read_all(v0, back, serialization::read_pending_tx));
}

TEST(wallet_tx_records, multisig_sig_sequence_refuses_a_count_its_bytes_could_not_fill)
{
  const std::size_t min = serialization::multisig_sig_min_size;
  std::vector<multisig_sig> sigs(1);
  // The count says two, but the bytes that follow are one short of two smallest records.
  const std::string forged = bytes_of("02") + std::string(2 * min - 1, '\x01');
  binary_archive<false> ar(forged.data(), forged.size());
  EXPECT_FALSE(serialization::read_multisig_sig(ar, sigs));
  // The list held one element before the call, so a refusal must also empty it. Position 1 below
  // shows that only the count was consumed: the refusal came before any element was read.
  EXPECT_TRUE(sigs.empty());
  EXPECT_EQ(ar.position(), 1);

  // Two empty records fill 2 * min bytes exactly, the least for which a count of two must be
  // accepted.
  const std::vector<multisig_sig> two{multisig_sig{}, multisig_sig{}};
  const std::string wire = write_bytes(two, [](binary_archive<true>& a, const std::vector<multisig_sig>& v) {
    return serialization::write_multisig_sig(a, v);
  });
  ASSERT_EQ(wire.size(), 1 + 2 * min);
  EXPECT_TRUE(read_all(wire, sigs, [](binary_archive<false>& a, std::vector<multisig_sig>& v) {
    return serialization::read_multisig_sig(a, v);
  }));
  EXPECT_EQ(sigs.size(), 2u);
}

TEST(wallet_tx_records, a_pending_tx_wipes_its_secret_keys_when_it_dies)
{
  // The object is built in storage that belongs to the test, so the bytes remain there to be
  // looked at once the destructor has run.
  std::aligned_storage_t<sizeof(pending_tx), alignof(pending_tx)> storage;
  auto* ptx = new (&storage) pending_tx(full_pending_tx());
  const auto* base = reinterpret_cast<const unsigned char*>(&storage);
  // Both offsets are taken while the object is alive; afterwards only the storage is addressed
  // through them.
  const std::size_t tx_key = reinterpret_cast<const unsigned char*>(ptx->tx_key.data) - base;
  const std::size_t entropy = reinterpret_cast<const unsigned char*>(ptx->multisig_tx_key_entropy.data) - base;
  // Shows that the offset really points at the key; otherwise the zeros found below would prove
  // nothing.
  ASSERT_EQ(to_hex(base + tx_key, 32), key_hex(0x31));
  ptx->~pending_tx();
  EXPECT_EQ(to_hex(base + tx_key, 32), std::string(64, '0'));
  EXPECT_EQ(to_hex(base + entropy, 32), std::string(64, '0'));
}
