/*
 * Pins the byte layouts of unsigned, signed and multisig transaction sets, output exports and
 * reserve proofs, and the rules their readers keep. The helpers build sample records as objects
 * and one of them as hex too, so that a test can compare a written body with its expected bytes,
 * or feed a hand-made body to a reader. Most bodies go through a write and a read and are then
 * compared by field or by writing them again. Others are damaged, cut, oversized or from older
 * versions, and must be refused or read in a stated way. One test also watches the memory freed
 * while older records with secrets are read, replaced and dropped.
 */
#include "wallet/files/tx_set_format.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "file_fixtures.h"
#include "record_fixtures.h"
#include "serialization/container_fields.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;
using kavrel_test::to_hex;

namespace
{
  // Spells the record in file order: version, output key, internal and global index, transaction
  // key, flags, amount, a count of one and that additional key, then the major and minor index.
  // The numbers are small enough to take one byte each. The version is a parameter so that a test
  // can also ask for records the reader must refuse.
  std::string exported_record_hex(std::uint8_t version, std::uint8_t key)
  {
    return kavrel_test::to_hex(std::string(1, static_cast<char>(version))) + hex_rep(32, key) + "01" "02" +
           hex_rep(32, key + 1) + "0d" "0a" "01" + hex_rep(32, key + 2) + "03" "04";
  }

  // Holds the same values as exported_record_hex does for the same key, so the two must change
  // together: the layout test compares them byte for byte.
  exported_transfer_details exported(std::uint8_t key)
  {
    exported_transfer_details e;
    e.m_pubkey = P(key);
    e.m_internal_output_index = 1;
    e.m_global_output_index = 2;
    e.m_tx_pubkey = P(key + 1);
    // Together these flags make 0x0d, the byte that stands before the amount in
    // exported_record_hex.
    e.m_flags = exported_transfer_details::flag_spent | exported_transfer_details::flag_rct |
                exported_transfer_details::flag_key_image_known;
    e.m_amount = 10;
    e.m_additional_tx_keys = {P(key + 2)};
    e.m_subaddr_index_major = 3;
    e.m_subaddr_index_minor = 4;
    return e;
  }

  // The key goes into the transaction key and the key image text, so that two samples in one set
  // can be told apart after reading.
  pending_tx sample_pending(std::uint8_t key)
  {
    pending_tx ptx;
    ptx.tx = v1_tx();
    ptx.fee = 1000;
    ptx.tx_key = S(key);
    ptx.key_images = "<" + hex_rep(32, key) + ">";
    // Kept out of ascending order, so that a reader or writer that sorted the indices would be
    // noticed.
    ptx.selected_transfers = {4, 2};
    ptx.construction_data.extra = {1, 2};
    ptx.construction_data.use_rct = true;
    return ptx;
  }

  // A pending transaction with every part present: a CLSAG transaction,
  // construction data with a source and destinations, one multisig
  // signature.
  pending_tx rich_pending(std::uint8_t key)
  {
    pending_tx ptx = sample_pending(key);
    ptx.tx = v2_tx();
    // The keys derived here are key + 1 and, for the entropy below, key + 2. With key = 1 the
    // three secrets are S(1), S(2) and S(3), so a swap of two fields would change the bytes.
    ptx.additional_tx_keys = {S(key + 1)};
    ptx.dests = {record_fixtures::destination("addr", 1000, 0x63, 0x64, true, false)};
    tx_construction_data& cd = ptx.construction_data;
    cd.sources = {record_fixtures::source()};
    cd.splitted_dsts = ptx.dests;
    cd.dests = ptx.dests;
    cd.selected_transfers = {3};
    cd.subaddr_indices = {0, 5};
    multisig_sig sig;
    sig.sigs.type = rct::rct_type_clsag;
    sig.ignore = {P(0x52)};
    sig.msout.c = {K(0x56)};
    sig.total_alpha_G = {{K(0x58)}};
    sig.c_0 = {K(0x5a)};
    ptx.multisig_sigs = {sig};
    ptx.multisig_tx_key_entropy = S(key + 2);
    return ptx;
  }

  // Turns a reader of an archive into a yes-or-no check of a byte range, the shape
  // expect_only_whole_accepted takes. The reader is captured by value because the returned
  // function outlives this call.
  template <class Read>
  std::function<bool(quex::span<const std::uint8_t>)> whole_body(Read read)
  {
    return [read](quex::span<const std::uint8_t> bytes) {
      return serialization::read_whole_blob(bytes, read);
    };
  }

  // Reads a body into the caller's set and tells whether it was accepted. Bytes left over count as
  // a refusal, which the trailing-byte case below relies on.
  bool parse_unsigned(const std::string& bytes, unsigned_tx_set& set)
  {
    return read_all(bytes, [&](binary_archive<false>& ar) { return parse_unsigned_tx_set(ar, set); });
  }
}

TEST(tx_set_format, unsigned_set_layouts_of_every_record_version)
{
  unsigned_tx_set empty;
  // Byte by byte: version 2, no transactions, the tuple marker 3, offset 0, total 0, no records.
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, empty); })),
            "020003000000");

  unsigned_tx_set set;
  ASSERT_TRUE(parse_unsigned(unhex("070003000000"), set)) << "a newer version reads as 2";

  // Version 1: a pair of offset and compact records.
  ASSERT_TRUE(parse_unsigned(unhex("01" "00" "02" "05" "03" + exported_record_hex(1, 0x10) + exported_record_hex(1, 0x20) +
                                   exported_record_hex(1, 0x30)),
                             set));
  // The version 1 pair stores only the offset and the records, so the reader has to work out the
  // total itself: 5 + 3 = 8.
  EXPECT_EQ(std::get<0>(set.new_transfers), 5u);
  EXPECT_EQ(std::get<1>(set.new_transfers), 8u);
  ASSERT_EQ(std::get<2>(set.new_transfers).size(), 3u);
  EXPECT_EQ(std::get<2>(set.new_transfers)[2].m_pubkey, P(0x30));
  EXPECT_EQ(std::get<2>(set.new_transfers)[2].m_amount, 10u);
  EXPECT_EQ(std::get<2>(set.new_transfers)[2].m_subaddr_index_minor, 4u);

  // Version 0: a pair of offset and full records, kept as `transfers`.
  std::vector<transfer_details> full(2);
  full[1].m_amount = 77;
  // The written vector begins with its own count, which is why the body below has nothing between
  // the offset 05 and these bytes.
  const std::string full_hex = to_hex(written([&](binary_archive<true>& ar) {
    return serialize_transfer_details_vector(ar, full);
  }));
  unsigned_tx_set v0;
  ASSERT_TRUE(parse_unsigned(unhex("00" "00" "02" "05" + full_hex), v0));
  EXPECT_EQ(std::get<0>(v0.transfers), 5u);
  // Here too the total is worked out and not stored: offset 5 and two records give 7.
  EXPECT_EQ(std::get<1>(v0.transfers), 7u);
  EXPECT_EQ(std::get<2>(v0.transfers)[1].m_amount, 77u);
  // A version 0 body fills only the full records; the compact ones must stay empty, so that a
  // caller can tell which kind it was given.
  EXPECT_TRUE(std::get<2>(v0.new_transfers).empty());

  // Construction data round trips inside a set.
  unsigned_tx_set full_set;
  // The second entry is left at its defaults, so a filled record and an unset one stand next to
  // each other and a slip in the first one's length would upset the second.
  full_set.txes = {sample_pending(1).construction_data, {}};
  std::get<2>(full_set.new_transfers) = {exported(0x40)};
  // Version 2 stores the total as a field of its own. Offset 0 with one record and a total of 12
  // is therefore accepted; the reader does not require the total to equal offset plus count.
  std::get<1>(full_set.new_transfers) = 12;
  const std::string bytes = written([&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, full_set); });
  unsigned_tx_set back;
  ASSERT_TRUE(parse_unsigned(bytes, back));
  ASSERT_EQ(back.txes.size(), 2u);
  EXPECT_TRUE(back.txes[0].use_rct);
  EXPECT_EQ(back.txes[0].extra, (std::vector<std::uint8_t>{1, 2}));
  // Writing the set again compares the fields that have no check of their own here.
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, back); })), to_hex(bytes));
}

TEST(tx_set_format, exported_output_record_layout)
{
  EXPECT_EQ(to_hex(written([&](binary_archive<true>& ar) { return exported(0x10).write(ar); })),
            exported_record_hex(1, 0x10));
  // Read from a body marked version 2, whose fields are otherwise those of version 1. Version 0,
  // tried at the end, has no such leniency and is refused.
  exported_transfer_details e;
  ASSERT_TRUE(read_all(unhex(exported_record_hex(2, 0x10)), [&](binary_archive<false>& ar) { return e.read(ar); }))
    << "a newer record version reads as 1";
  EXPECT_EQ(e.m_flags, 0x0d);
  EXPECT_FALSE(read_all(unhex(exported_record_hex(0, 0x10)), [&](binary_archive<false>& ar) { return e.read(ar); }));
}

TEST(tx_set_format, bodies_must_be_whole_and_well_formed)
{
  struct body_case
  {
    const char* what;
    std::string bytes;
  };
  // Each body breaks one rule of a body that would otherwise read. The count ffffffff0f is the
  // varint of 2^32 - 1 with only four bytes behind it, and the cut body lacks just the final
  // record count.
  const std::vector<body_case> refused = {
    {"a trailing byte", unhex("020003000000" "00")},
    {"a tuple marker of 2", unhex("020002000000")},
    {"a pair marker of 3", unhex("0100030500")},
    {"an exported record of version 0", unhex("02000300000001" + exported_record_hex(0, 0x10))},
    {"a transaction count beyond the bytes", unhex("02ffffffff0f03000000")},
    {"cut short", unhex("0200030000")},
  };
  for (const auto& c : refused)
  {
    // A new set for each case, so that nothing read from one body can affect the next.
    unsigned_tx_set set;
    EXPECT_FALSE(parse_unsigned(c.bytes, set)) << c.what;
  }

  // 1000 key images cannot fit in 999 bytes: refused before any is read.
  signed_tx_set signed_set;
  // The body is version 0, no transactions, then e807, the varint of 0x68 + 7 * 128 = 1000.
  EXPECT_FALSE(read_all(unhex("00" "00" "e807") + rep(999, 0x55),
                        [&](binary_archive<false>& ar) { return parse_signed_tx_set(ar, signed_set); }));
  // The 999 bytes do hold 31 whole key images of 32 bytes, so a reader that added them one by one
  // before running out would leave some here.
  EXPECT_TRUE(signed_set.key_images.empty());
}

TEST(tx_set_format, signed_and_multisig_sets_read_back)
{
  signed_tx_set set;
  set.ptx = {sample_pending(1), sample_pending(2)};
  set.key_images = {KI(0x11), KI(0x12)};
  set.tx_key_images = {{P(0x13), KI(0x14)}};
  const std::string bytes = written([&](binary_archive<true>& ar) { return serialize_signed_tx_set(ar, set); });
  // The record version 0, then the count of two pending transactions. Unlike the unsigned set,
  // this version does not select a layout.
  EXPECT_EQ(to_hex(bytes.substr(0, 2)), "0002");

  std::string newer = bytes;
  newer[0] = 9;  // any record version is read
  signed_tx_set back;
  ASSERT_TRUE(read_all(newer, [&](binary_archive<false>& ar) { return parse_signed_tx_set(ar, back); }));
  ASSERT_EQ(back.ptx.size(), 2u);
  EXPECT_EQ(back.ptx[1].tx_key, S(2));
  EXPECT_EQ(back.ptx[1].selected_transfers, (std::vector<std::uint64_t>{4, 2}));
  EXPECT_EQ(back.key_images, set.key_images);
  EXPECT_EQ(back.tx_key_images.at(P(0x13)), KI(0x14));

  // The multisig set: the pending transactions, then the signers.
  multisig_tx_set ms;
  ms.m_ptx = {sample_pending(3)};
  ms.m_signers = {P(0x21), P(0x22)};
  // This body has no version byte in front: it starts with the count of transactions. The reader
  // below must take the two parts in the same order.
  const std::string ms_bytes = written([&](binary_archive<true>& ar) {
    return serialize_pending_tx_vector(ar, ms.m_ptx) && serialization::write_public_key_unordered_set(ar, ms.m_signers);
  });
  multisig_tx_set ms_back;
  ASSERT_TRUE(read_all(ms_bytes, [&](binary_archive<false>& ar) {
    return parse_pending_tx_vector(ar, ms_back.m_ptx) &&
           serialization::read_public_key_unordered_set(ar, ms_back.m_signers);
  }));
  EXPECT_EQ(ms_back.m_signers, ms.m_signers);
  EXPECT_EQ(ms_back.m_ptx.at(0).fee, 1000u);
}

TEST(tx_set_format, sets_of_more_transactions_than_a_payment_makes_are_refused_unread)
{
  // Well-formed bodies of the bound and of one more; every reader of a set
  // stops at the count.
  for (const std::uint64_t count : {max_set_transactions, max_set_transactions + 1})
  {
    signed_tx_set set;
    set.ptx.assign(count, sample_pending(1));
    const std::string bytes = written([&](binary_archive<true>& ar) { return serialize_signed_tx_set(ar, set); });
    // The bound itself is still allowed; one more is not.
    const bool within = count <= max_set_transactions;
    signed_tx_set back;
    EXPECT_EQ(read_all(bytes, [&](binary_archive<false>& ar) { return parse_signed_tx_set(ar, back); }), within)
      << count;
    // The multisig set's reader: the same records after no version.
    std::vector<pending_tx> multisig;
    std::uint64_t key_images = 0, tx_key_images = 0;  // both empty here
    // Dropping the version byte leaves the transactions followed by the two empty containers of
    // the signed set. Their zero counts are read as well, so that no bytes are left over and only
    // the transaction count can cause a refusal.
    EXPECT_EQ(read_all(bytes.substr(1), [&](binary_archive<false>& ar) {
                return parse_pending_tx_vector(ar, multisig) && ar.varint(key_images) && ar.varint(tx_key_images);
              }),
              within)
      << count;

    unsigned_tx_set unsigned_set;
    unsigned_set.txes.assign(count, sample_pending(1).construction_data);
    const std::string unsigned_bytes =
      written([&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, unsigned_set); });
    unsigned_tx_set unsigned_back;
    EXPECT_EQ(parse_unsigned(unsigned_bytes, unsigned_back), within) << count;
  }
}

TEST(tx_set_format, reserve_proof_is_entries_then_signatures)
{
  reserve_proof_entry entry;
  entry.txid = H(0x01);
  // Above 127, so the varint takes two bytes: ac02 is 0x2c + 2 * 128 = 300.
  entry.index_in_tx = 300;
  entry.shared_secret = P(0x02);
  entry.key_image = KI(0x03);
  entry.shared_secret_sig = SIG(0x04);
  entry.key_image_sig = SIG(0x05);
  const reserve_proof_signatures sigs = {{P(0x06), SIG(0x07)}};
  const std::string bytes = written([&](binary_archive<true>& ar) {
    return serialize_reserve_proof_entries(ar, {entry}) && serialize_reserve_proof_signatures(ar, sigs);
  });
  // One entry: a count, a 00, the transaction id, the index, the shared secret, the key image and
  // the two 64-byte signatures. The signatures then follow as a count and, for each signer, a
  // marker 02, the key and the signature.
  EXPECT_EQ(to_hex(bytes), "01" "00" + hex_rep(32, 1) + "ac02" + hex_rep(32, 2) + hex_rep(32, 3) + hex_rep(64, 4) +
                             hex_rep(64, 5) + "01" "02" + hex_rep(32, 6) + hex_rep(64, 7));

  // A repeated signer keeps its first signature.
  const std::string repeated = unhex("00" "02" "02" + hex_rep(32, 6) + hex_rep(64, 7) + "02" + hex_rep(32, 6) +
                                     hex_rep(64, 8));
  std::vector<reserve_proof_entry> entries;
  reserve_proof_signatures back;
  ASSERT_TRUE(read_all(repeated, [&](binary_archive<false>& ar) {
    return parse_reserve_proof_entries(ar, entries) && parse_reserve_proof_signatures(ar, back);
  }));
  // The body declares two signatures for the same key. The repeat is no error: the read succeeds
  // and one entry is left.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.at(P(6)), SIG(7));
}

TEST(tx_set_format, output_export_body_is_tried_in_every_known_form)
{
  // Offset 2, total 9 and one record. The older body below has the same offset and total, so it is
  // the records that tell the two forms apart.
  exported_outputs outs{2, 9, {exported(0x10)}};
  const std::string current = written([&](binary_archive<true>& ar) { return serialize_exported_outputs(ar, outs); });
  const std::string legacy_binary = unhex("03" "02" "09") + written([&](binary_archive<true>& ar) {
    return serialize_transfer_details_vector(ar, std::vector<transfer_details>(1));
  });
  // The older portable archive: header, the tuple's class preamble, offset
  // 5, total 7, then an empty vector of transfer records.
  const std::string portable = unhex("0116" + to_hex(std::string("serialization::archive")) + "0111" "80" "0000" "0105" "0107"
                                     "0000" "00" "00");
  struct form_case
  {
    const char* what;
    std::string body;
    // Passed on as the permission to try the portable archive; the two binary forms are read
    // without it.
    bool deprecated;
    output_export_form form;
  };
  // The trailing-byte case allows the portable archive too, so that no form is left out and the
  // answer none means that each one refused the body.
  const std::vector<form_case> cases = {
    {"current tuple", current, false, output_export_form::current},
    {"older full records", legacy_binary, false, output_export_form::legacy_binary},
    {"portable archive, not allowed", portable, false, output_export_form::none},
    {"portable archive, allowed", portable, true, output_export_form::legacy_portable},
    {"current tuple with a trailing byte", current + "x", true, output_export_form::none},
  };
  for (const auto& c : cases)
  {
    exported_outputs got;
    legacy_exported_outputs legacy;
    // The form returned tells which of the two results holds the outputs: got for the current
    // form, legacy for the older ones. The checks below look only at the one that applies.
    EXPECT_EQ(parse_output_export_body(span_of(c.body), c.deprecated, got, legacy), c.form) << c.what;
    if (c.form == output_export_form::current)
    {
      EXPECT_EQ(std::get<1>(got), 9u) << c.what;
    }
    if (c.form == output_export_form::legacy_portable)
    {
      // In the portable body a number is a size byte and then that many bytes, so 0105 gives 5 and
      // 0107 gives 7.
      EXPECT_EQ(std::get<0>(legacy), 5u) << c.what;
      EXPECT_EQ(std::get<1>(legacy), 7u) << c.what;
    }
  }
}

TEST(tx_set_format, full_output_records_in_sets_and_exports_leave_no_mask_or_nonce_in_freed_memory)
{
  // Older unsigned sets and output exports carry the outputs' full records,
  // masks and nonces with them. Read whole or failing part-way, read over
  // records held before, assigned over or dropped, nothing gives back room
  // that still holds a mask or a nonce.
  const rct::key mask = K(0xdc), nonce = K(0xdd);
  // Three records, so that a cut in the last one leaves two already read, whose secrets the
  // failing reader has to clear.
  std::vector<transfer_details> full(3);
  for (transfer_details& td : full)
  {
    td.m_mask = mask;
    td.m_multisig_k = {nonce};
  }
  // The bodies contain the mask and the nonce themselves. They are built outside the steps and
  // outlive them, since a step that made and dropped one would free the very bytes being searched
  // for.
  const std::string records = written([&](binary_archive<true>& ar) { return serialize_transfer_details_vector(ar, full); });
  clear_wiped(full);
  const std::string v0_set = unhex("00" "00" "02" "05") + records;  // no transactions; offset 5
  // The marker 3, offset 5 and total 8, which is 5 plus the three records that follow.
  const std::string older_export = unhex("03" "05" "08") + records;
  // Cut in the third record's nonce (after its mask): two records read whole.
  const auto cut = [](const std::string& body) { return body.substr(0, body.size() - 20); };
  const std::string cut_v0_set = cut(v0_set), cut_export = cut(older_export);

  // The portable archive is not allowed here, so a whole body must come back as legacy_binary and
  // a cut one as none.
  const auto read_export = [](const std::string& body, legacy_exported_outputs& legacy) {
    exported_outputs got;
    return parse_output_export_body(span_of(body), false, got, legacy);
  };
  // Each step declares its containers inside its own lambda, so that their destruction is watched
  // as part of the step. The lambdas return nothing, as the ASSERT macros need; a failed one ends
  // only its own step.
  const std::vector<kavrel_test::probed_step> uses = {
    {"an older unsigned set read, then dropped",
     [&] {
       unsigned_tx_set set;
       ASSERT_TRUE(parse_unsigned(v0_set, set));
       EXPECT_EQ(std::get<2>(set.transfers).size(), 3u);
     }},
    {"an older unsigned set cut in its third record",
     [&] {
       unsigned_tx_set set;
       EXPECT_FALSE(parse_unsigned(cut_v0_set, set));
     }},
    {"an older unsigned set read over one holding records",
     [&] {
       unsigned_tx_set set;
       ASSERT_TRUE(parse_unsigned(v0_set, set));
       // The same header with a count of zero, so three records are replaced by none and the room
       // they took must be wiped before it is given back.
       ASSERT_TRUE(parse_unsigned(unhex("00" "00" "02" "05" "00"), set));
       EXPECT_TRUE(std::get<2>(set.transfers).empty());
     }},
    {"a set holding records assigned over, copied and moved",
     [&] {
       unsigned_tx_set set, other;
       ASSERT_TRUE(parse_unsigned(v0_set, set));
       ASSERT_TRUE(parse_unsigned(v0_set, other));
       // Three ways of losing held records: this assigns a temporary over them, the next line
       // fills the set again, and the copy into other then replaces the three records other was
       // holding.
       set = unsigned_tx_set();
       ASSERT_TRUE(parse_unsigned(v0_set, set));
       other = set;
       EXPECT_EQ(std::get<2>(other.transfers).size(), 3u);
     }},
    {"an older export cut in its third record",
     [&] {
       // No wiping guard here, unlike in the next step: the failing read must itself leave no
       // secret in the two records it had finished.
       legacy_exported_outputs legacy;
       EXPECT_EQ(read_export(cut_export, legacy), output_export_form::none);
     }},
    {"an older export read over records held before",
     [&] {
       legacy_exported_outputs legacy;
       // After a successful read the records belong to the caller, who has to wipe them. The guard
       // does so when the step ends, so any secret found was let go by the second read.
       const wiped_on_exit<std::vector<transfer_details>> wipe_legacy(std::get<2>(legacy));
       ASSERT_EQ(read_export(older_export, legacy), output_export_form::legacy_binary);
       ASSERT_EQ(read_export(older_export, legacy), output_export_form::legacy_binary);
       EXPECT_EQ(std::get<2>(legacy).size(), 3u);
     }},
  };
  // The patterns are the whole 32 bytes of each secret, labelled so that a failure names which of
  // them was found.
  kavrel_test::expect_no_step_frees({{"a mask", std::string(reinterpret_cast<const char*>(mask.bytes), 32)},
                                     {"a nonce", std::string(reinterpret_cast<const char*>(nonce.bytes), 32)}},
                                    uses);
}

TEST(tx_set_format, sets_and_exports_cut_at_any_length_are_refused)
{
  // The rich samples fill the nested lists and optional parts, so that cuts also fall inside
  // sources, destinations and multisig signatures. The sets are filled outside the checks, and
  // each check reads into a new set.
  unsigned_tx_set unsigned_set;
  unsigned_set.txes = {rich_pending(1).construction_data};
  unsigned_set.new_transfers = exported_outputs{1, 3, {exported(0x10), exported(0x20)}};
  const std::string unsigned_bytes =
    written([&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, unsigned_set); });
  expect_only_whole_accepted(unsigned_bytes, whole_body([](binary_archive<false>& ar) {
                               unsigned_tx_set set;
                               return parse_unsigned_tx_set(ar, set);
                             }),
                             "unsigned set");

  signed_tx_set signed_set;
  signed_set.ptx = {rich_pending(2)};
  signed_set.key_images = {KI(0x11)};
  signed_set.tx_key_images = {{P(0x13), KI(0x14)}};
  const std::string signed_bytes =
    written([&](binary_archive<true>& ar) { return serialize_signed_tx_set(ar, signed_set); });
  expect_only_whole_accepted(signed_bytes, whole_body([](binary_archive<false>& ar) {
                               signed_tx_set set;
                               return parse_signed_tx_set(ar, set);
                             }),
                             "signed set");

  const std::vector<pending_tx> ptx = {rich_pending(3)};
  const std::unordered_set<crypto::public_key> signers = {P(0x21)};
  const std::string multisig_bytes = written([&](binary_archive<true>& ar) {
    return serialize_pending_tx_vector(ar, ptx) && serialization::write_public_key_unordered_set(ar, signers);
  });
  expect_only_whole_accepted(multisig_bytes, whole_body([](binary_archive<false>& ar) {
                               multisig_tx_set set;
                               return parse_pending_tx_vector(ar, set.m_ptx) &&
                                      serialization::read_public_key_unordered_set(ar, set.m_signers);
                             }),
                             "multisig set");

  const exported_outputs outs{0, 2, {exported(0x30), exported(0x40)}};
  // Goes through the choice of form and not through one reader, so a cut body of the current form
  // must not pass as the older binary form either.
  expect_only_whole_accepted(
    written([&](binary_archive<true>& ar) { return serialize_exported_outputs(ar, outs); }),
    [](quex::span<const std::uint8_t> bytes) {
      exported_outputs got;
      legacy_exported_outputs legacy;
      return parse_output_export_body(bytes, false, got, legacy) != output_export_form::none;
    },
    "output export");

  // Calls the older form's reader directly. The header is the marker 3, offset 0 and total 1, and
  // the record has a transaction and one multisig entry to cut into.
  std::vector<transfer_details> full(1);
  full[0].m_tx = v2_tx();
  full[0].m_multisig_info.resize(1);
  const std::string legacy_export = unhex("03" "00" "01") + written([&](binary_archive<true>& ar) {
                                      return serialize_transfer_details_vector(ar, full);
                                    });
  expect_only_whole_accepted(legacy_export, whole_body([](binary_archive<false>& ar) {
                               legacy_exported_outputs got;
                               return parse_legacy_exported_outputs(ar, got);
                             }),
                             "older output export");

  // The index 300 takes two bytes, so one of the cuts splits a varint.
  reserve_proof_entry entry;
  entry.index_in_tx = 300;
  const reserve_proof_signatures sigs = {{P(0x06), SIG(0x07)}};
  const std::string proof_bytes = written([&](binary_archive<true>& ar) {
    return serialize_reserve_proof_entries(ar, {entry, entry}) && serialize_reserve_proof_signatures(ar, sigs);
  });
  expect_only_whole_accepted(proof_bytes, whole_body([](binary_archive<false>& ar) {
                               std::vector<reserve_proof_entry> entries;
                               reserve_proof_signatures back;
                               return parse_reserve_proof_entries(ar, entries) && parse_reserve_proof_signatures(ar, back);
                             }),
                             "reserve proof");

  // Between them the two entries fill both lists, and each also has a list left empty.
  std::vector<multisig_info> infos(2);
  infos[0].m_LR.resize(2);
  infos[1].m_partial_key_images = {KI(0x51)};
  expect_only_whole_accepted(
    written([&](binary_archive<true>& ar) { return serialize_multisig_info_vector(ar, infos); }),
    whole_body([](binary_archive<false>& ar) {
      std::vector<multisig_info> got;
      return parse_multisig_info_vector(ar, got);
    }),
    "multisig info export");
}

// The total of a version 1 body is offset plus count in 64 bits. If it wrapped, the total would
// fall below the offset, so the reader must refuse such a body.
TEST(tx_set_format, an_offset_that_would_wrap_the_total_is_refused)
{
  unsigned_tx_set set;
  // Version 1: offset 2^64 - 1 and one record would total 0.
  EXPECT_FALSE(parse_unsigned(unhex("01" "00" "02" "ffffffffffffffffff01" "01" + exported_record_hex(1, 0x10)), set));
  // The varint starting with fe is 2^64 - 2. Adding one record gives 2^64 - 1, the largest total
  // that fits, so this body is still accepted.
  EXPECT_TRUE(parse_unsigned(unhex("01" "00" "02" "feffffffffffffffff01" "01" + exported_record_hex(1, 0x10)), set));
  EXPECT_EQ(std::get<1>(set.new_transfers), ~std::uint64_t(0));
}
