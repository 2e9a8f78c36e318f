// Transactions, RingCT records and the records of transactions being built,
// read from older Boost-archive bytes built here value by value, through
// both legacy archives.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_fixtures.h"
#include "legacy_archive_writer.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "wallet/files/legacy_binary_iarchive.h"
#include "wallet/files/legacy_tx_record_layouts.h"
#include "wallet/files/portable_binary_iarchive.h"

using namespace file_fixtures;
using boost::archive::archive_exception;
using tools::wallet2_records::pending_tx;
using tools::wallet2_records::span_streambuf;

namespace
{
  // Non-zero on purpose: the variables it is read back into start at 0, so a load that never
  // reaches the trailing integer cannot pass for one that did.
  constexpr std::uint32_t sentinel = 0x5a5a;

  template <class Archive, class T>
  void load(const std::string& bytes, T& value, std::uint32_t& after)
  {
    // The stream reads straight from the caller's bytes, so `bytes` has to outlive the archive;
    // both are gone when the function returns. `after` comes from the same archive as `value`,
    // which makes it start wherever the value's loader stopped. If that loader throws, `after` is
    // left untouched.
    span_streambuf buffer(span_of(bytes));
    std::istream stream(&buffer);
    Archive ar(stream);
    ar >> value;
    ar >> after;
  }

  // Writes the same values in both forms, loads each, hands the loaded
  // value and the form's name to `check`; the value must be followed by
  // the sentinel, so that nothing more or less was consumed.
  template <class T, class Write, class Check>
  void in_both_forms(Write&& write, Check&& check)
  {
    legacy_writer::portable p;
    write(p);
    p.u32(sentinel);
    legacy_writer::native n;
    write(n);
    n.u32(sentinel);
    // Each form loads into its own value-initialized object. Fields that an older class version
    // does not store therefore show their defaults, which many checks below rely on, and nothing
    // loaded from one form can hide a gap in the other.
    T from_portable{}, from_native{};
    std::uint32_t after_p = 0, after_n = 0;
    load<boost::archive::portable_binary_iarchive>(p.bytes, from_portable, after_p);
    load<boost::archive::legacy_binary_iarchive>(n.bytes, from_native, after_n);
    EXPECT_EQ(after_p, sentinel) << "portable";
    EXPECT_EQ(after_n, sentinel) << "native";
    // A fatal assertion inside `check` returns from that callable alone, so the native check still
    // runs after a portable one has given up, and the calling test goes on as well.
    check(from_portable, "portable");
    check(from_native, "native");
  }

  // The exception code each form fails with.
  template <class T, class Write>
  void fails_in_both_forms(Write&& write, archive_exception::exception_code code, const char* what)
  {
    // No sentinel is added here. Several writers stop right at the bad value, so a loader that let
    // it through would usually run out of bytes and throw anyway; this is why the exact exception
    // code is compared and not just the fact that something was thrown.
    legacy_writer::portable p;
    write(p);
    legacy_writer::native n;
    write(n);
    T value{};
    std::uint32_t after;
    // Form 0 is portable and form 1 native. The try block sits inside the loop so that a failure
    // in the first form does not skip the second.
    for (int form = 0; form < 2; ++form)
    {
      try
      {
        if (form == 0)
          load<boost::archive::portable_binary_iarchive>(p.bytes, value, after);
        else
          load<boost::archive::legacy_binary_iarchive>(n.bytes, value, after);
        ADD_FAILURE() << what << ": accepted, form " << form;
      }
      catch (const archive_exception& e)
      {
        EXPECT_EQ(e.code, code) << what << ", form " << form;
      }
    }
  }

  // Writes the transaction with the binary serializer instead of a Boost archive, giving one
  // string that covers the whole object. Two loads can then be compared without listing every
  // field.
  std::string tx_hex(const quillstone::transaction& tx)
  {
    return kavrel_test::to_hex(written([&](binary_archive<true>& ar) { return serialization::write_transaction(ar, tx); }));
  }

  rct::key identity()
  {
    // A 1 followed by 31 zero bytes, the encoding of the curve's neutral element. The legacy bytes
    // hold just the mask of each output key, and the loader is expected to fill `dest` with this
    // value; an all-zero `dest` would fail the checks.
    rct::key k{};
    k.bytes[0] = 1;
    return k;
  }
}

TEST(legacy_tx_layouts, version_1_transaction_reads_its_ring_signatures)
{
  // The number given to the writer is the first of a run of fill bytes: with 0x10 the key image is
  // made from 0x10, the output key from 0x11 and the signature from 0x12. Using a different byte
  // per field exposes values that land in the wrong member.
  in_both_forms<quillstone::transaction>([](legacy_writer::writer& w) { legacy_writer::v1_transaction(w, 0x10); },
                                          [](const quillstone::transaction& tx, const char* form) {
                                            EXPECT_EQ(tx.version, 1u) << form;
                                            ASSERT_EQ(tx.vin.size(), 1u) << form;
                                            const auto& in = std::get<quillstone::txin_to_key>(tx.vin[0]);
                                            EXPECT_EQ(in.key_offsets, std::vector<std::uint64_t>{9}) << form;
                                            EXPECT_EQ(in.k_image, KI(0x10)) << form;
                                            EXPECT_EQ(std::get<quillstone::txout_to_key>(tx.vout[0].target).key, P(0x11))
                                              << form;
                                            EXPECT_EQ(tx.extra, std::vector<std::uint8_t>{1}) << form;
                                            ASSERT_EQ(tx.signatures.size(), 1u) << form;
                                            EXPECT_EQ(tx.signatures[0].at(0), SIG(0x12)) << form;
                                            // A version 1 transaction carries ring signatures in
                                            // place of a RingCT part, so the type has to remain at
                                            // its default of 0.
                                            EXPECT_EQ(tx.rct_signatures.type, 0) << form;
                                          });
}

TEST(legacy_tx_layouts, version_2_transaction_reads_base_and_prunable_part)
{
  std::string hex[2];
  in_both_forms<quillstone::transaction>([](legacy_writer::writer& w) { legacy_writer::v2_transaction(w, 0x20); },
                                          [&](const quillstone::transaction& tx, const char* form) {
                                            const rct::rctSig& rct = tx.rct_signatures;
                                            EXPECT_EQ(rct.type, rct::rct_type_bulletproof_plus) << form;
                                            EXPECT_EQ(rct.txnFee, 30000u) << form;
                                            ASSERT_EQ(rct.ecdhInfo.size(), 2u) << form;
                                            EXPECT_EQ(rct.ecdhInfo[1].mask, K(0x24)) << form;
                                            EXPECT_EQ(rct.ecdhInfo[1].amount, K(0x25)) << form;  // all 32 bytes
                                            ASSERT_EQ(rct.outPk.size(), 2u) << form;
                                            EXPECT_EQ(rct.outPk[0].dest, identity()) << form;
                                            EXPECT_EQ(rct.outPk[1].mask, K(0x24)) << form;
                                            ASSERT_EQ(rct.p.bulletproofs_plus.size(), 1u) << form;
                                            EXPECT_EQ(rct.p.bulletproofs_plus[0].L, rct::keyV(7, K(0x25))) << form;
                                            ASSERT_EQ(rct.p.CLSAGs.size(), 1u) << form;
                                            EXPECT_EQ(rct.p.CLSAGs[0].D, K(0x25)) << form;
                                            EXPECT_EQ(rct.p.pseudoOuts, rct::keyV{K(0x25)}) << form;
                                            EXPECT_EQ(std::get<quillstone::txout_to_tagged_key>(tx.vout[1].target).view_tag.data,
                                                      0x34)
                                              << form;
                                            // Files the result by form: "native" starts with 'n'
                                            // and goes to slot 1, "portable" goes to slot 0.
                                            hex[form[0] == 'n'] = tx_hex(tx);
                                          });
  // Needed before the comparison: if a fatal assertion ended both checks early, both strings would
  // be empty and would compare equal.
  EXPECT_FALSE(hex[0].empty());
  EXPECT_EQ(hex[0], hex[1]) << "both archives yield the same transaction";
}

TEST(legacy_tx_layouts, prunable_part_is_gated_by_its_class_version_and_range_proofs)
{
  // `version` is the class version stored for the prunable part, and the two counts are what must
  // come out of it. Version 0 has neither list, version 1 adds the CLSAGs, and version 2 adds the
  // Bulletproofs+ as well; version 3 reads like 2.
  struct gate_case
  {
    std::uint32_t version;
    std::size_t clsags, bulletproofs_plus;
  };
  for (const gate_case& c : {gate_case{0, 0, 0}, gate_case{1, 1, 0}, gate_case{2, 1, 1}, gate_case{3, 1, 1}})
    in_both_forms<quillstone::transaction>(
      [&](legacy_writer::writer& w) { legacy_writer::v2_transaction(w, 0x30, c.version); },
      [&](const quillstone::transaction& tx, const char* form) {
        EXPECT_EQ(tx.rct_signatures.p.CLSAGs.size(), c.clsags) << form << c.version;
        EXPECT_EQ(tx.rct_signatures.p.bulletproofs_plus.size(), c.bulletproofs_plus) << form << c.version;
        // Expected at all four versions, so the pseudo-outputs must not be tied to the gates of
        // the two lists above.
        EXPECT_EQ(tx.rct_signatures.p.pseudoOuts.size(), 1u) << form << c.version;
      });

  // Type 2 with Borromean proofs: pseudo-outputs in the base, no
  // Bulletproofs and no prunable pseudo-outputs. An array of 64 keys that
  // says it holds fewer is refused: no writer stored one, and a few bytes
  // would stand for a 6 KB proof.
  const auto borromean = [](legacy_writer::writer& w, std::size_t keys) {
    // `keys` is the element count given to the range signature's arrays. The rest stays the same,
    // so the three uses with 64, 63 and 65 differ in that alone.
    w.object("transaction");
    legacy_writer::prefix_fields(
      w, 2, 0, 1, [&] { legacy_writer::key_input(w, 0, {1}, 0x40); }, 1, [&] { legacy_writer::key_output(w, 0, 0x41); },
      {});
    legacy_writer::rct_base(w, 2, {0x42}, 7);
    w.object("rctSigPrunable", 1);
    w.object("vector<rangeSig>");
    // One range signature makes the list non-empty, so the layout goes directly on to the MLSAG
    // list: neither Bulletproof list is written, and no pseudo-outputs follow at the end. A loader
    // that looked for them here would take the MLSAG bytes for something else.
    w.collection(1);
    legacy_writer::range_sig(w, 0x43, keys);
    w.object("vector<mgSig>");
    w.collection(1);
    w.object("mgSig");
    w.object("vector<vector<key>>");
    w.collection(1);
    w.key_vector("vector<key>", "key", {0x44, 0x45});
    w.key("key", 0x46);
    // The prunable part was written with class version 1, which already has a CLSAG list, so an
    // empty one must be present even beside Borromean proofs. Without it the loader would take the
    // sentinel for the list's count.
    w.object("vector<clsag>");
    w.collection(0);
  };
  in_both_forms<quillstone::transaction>(
    [&](legacy_writer::writer& w) { borromean(w, 64); },
    [](const quillstone::transaction& tx, const char* form) {
      const rct::rctSig& rct = tx.rct_signatures;
      // The base holds this pseudo-output because its type is 2; the prunable list is checked to
      // be empty below.
      EXPECT_EQ(rct.pseudoOuts, rct::keyV{K(0x61)}) << form;
      ASSERT_EQ(rct.p.rangeSigs.size(), 1u) << form;
      EXPECT_EQ(rct.p.rangeSigs[0].Ci[0], K(0x43)) << form;
      EXPECT_EQ(rct.p.rangeSigs[0].Ci[63], K(0x43)) << form;
      EXPECT_EQ(rct.p.rangeSigs[0].asig.s1[63], K(0x43)) << form;
      EXPECT_EQ(rct.p.rangeSigs[0].asig.ee, K(0x43)) << form;
      EXPECT_TRUE(rct.p.bulletproofs.empty() && rct.p.pseudoOuts.empty()) << form;
      ASSERT_EQ(rct.p.MGs.size(), 1u) << form;
      EXPECT_EQ(rct.p.MGs[0].ss, (rct::keyM{{K(0x44), K(0x45)}})) << form;
      EXPECT_EQ(rct.p.MGs[0].cc, K(0x46)) << form;
    });
  // The two wrong counts fail in different ways. Boost's own array loading rejects a count above
  // the array's size, so 65 gives array_size_too_short, but it accepts a smaller one. Refusing 63
  // takes a separate check, which reports other_exception.
  fails_in_both_forms<quillstone::transaction>([&](legacy_writer::writer& w) { borromean(w, 63); },
                                               archive_exception::other_exception, "63 keys for 64");
  fails_in_both_forms<quillstone::transaction>([&](legacy_writer::writer& w) { borromean(w, 65); },
                                               archive_exception::array_size_too_short, "65 keys for 64");

  // An empty rangeSigs opens the Bulletproof gates whatever the type says.
  in_both_forms<quillstone::transaction>(
    [](legacy_writer::writer& w) {
      w.object("transaction");
      legacy_writer::prefix_fields(w, 2, 0, 0, [] {}, 1, [&] { legacy_writer::key_output(w, 0, 0x50); }, {});
      // Type 1 is combined with a prunable part of class version 2 and no range signatures. One
      // Bulletproof+ and the pseudo-output 0x52 must still be read, so a gate that also asked for
      // a Bulletproof type would lose them and misplace all that follows.
      legacy_writer::rct_base(w, 1, {0x51}, 7);
      legacy_writer::clsag_prunable(w, 2, 0x52);
    },
    [](const quillstone::transaction& tx, const char* form) {
      EXPECT_EQ(tx.rct_signatures.p.bulletproofs_plus.size(), 1u) << form;
      EXPECT_EQ(tx.rct_signatures.p.pseudoOuts, rct::keyV{K(0x52)}) << form;
    });
}

TEST(legacy_tx_layouts, other_versions_and_ringct_type_0_read_the_ringct_base_only)
{
  // One version below and one above the two that have signatures of their own. Nothing is written
  // after the RingCT base, so the sentinel comes next: a loader that tried to read ring signatures
  // or a prunable part would consume it and fail the comparison.
  for (const std::uint64_t version : {0u, 3u})
    in_both_forms<quillstone::transaction>(
      [&](legacy_writer::writer& w) {
        w.object("transaction");
        legacy_writer::prefix_fields(w, version, 9, 0, [] {}, 0, [] {}, {});
        legacy_writer::rct_base(w, 0, {}, 0);
      },
      [&](const quillstone::transaction& tx, const char* form) {
        EXPECT_EQ(tx.version, version) << form;
        EXPECT_EQ(tx.unlock_time, 9u) << form;
        EXPECT_TRUE(tx.vin.empty() && tx.vout.empty() && tx.extra.empty() && tx.signatures.empty()) << form;
      });
}

TEST(legacy_tx_layouts, malformed_values_fail_with_their_archive_error)
{
  fails_in_both_forms<quillstone::transaction>(
    [](legacy_writer::writer& w) {
      w.object("transaction");
      legacy_writer::prefix_fields(w, 2, 0, 0, [] {}, 0, [] {}, {});
      // The bytes end at this base. A type that was accepted would lead on to a missing prunable
      // part and an end-of-input error, whereas the expected other_exception shows that the type
      // itself was refused.
      legacy_writer::rct_base(w, 7, {}, 0);
    },
    archive_exception::other_exception, "RingCT type 7");
  fails_in_both_forms<quillstone::transaction>(
    [](legacy_writer::writer& w) {
      w.object("transaction");
      legacy_writer::prefix_fields(
        w, 1, 0, 1,
        [&] {
          w.object("txin_v", 0, true);
          // This integer selects the variant's alternative. It must be checked before it is used,
          // as the type of the bytes that follow depends on it.
          w.i32(4);
        },
        0, [] {}, {});
    },
    archive_exception::unsupported_version, "input variant 4");
  fails_in_both_forms<quillstone::transaction>(
    [](legacy_writer::writer& w) {
      w.object("transaction");
      legacy_writer::prefix_fields(
        w, 1, 0, 1,
        [&] {
          w.object("txin_v", 0, true);
          // A negative index needs its own case: a signed comparison against the number of
          // alternatives alone would let -1 through.
          w.i32(-1);
        },
        0, [] {}, {});
    },
    archive_exception::unsupported_version, "input variant -1");
  fails_in_both_forms<quillstone::transaction>(
    [](legacy_writer::writer& w) {
      w.object("transaction");
      legacy_writer::prefix_fields(
        w, 1, 0, 0, [] {}, 1,
        [&] {
          w.object("tx_out");
          w.u64(0);
          w.object("txout_target_v", 0, true);
          w.i32(4);
        },
        {});
    },
    archive_exception::unsupported_version, "output variant 4");
  // A count of 33 would write one byte past the 32-byte array, so it has to be refused before the
  // copy.
  fails_in_both_forms<crypto::hash>([](legacy_writer::writer& w) { w.key("hash", 1, 33); },
                                    archive_exception::array_size_too_short, "33 bytes for 32");

  // Unlike the 64-key arrays, a short byte array is accepted. The 31 bytes fill positions 0 to 30,
  // and position 31 keeps the zero it had from value initialization.
  in_both_forms<crypto::hash>([](legacy_writer::writer& w) { w.key("hash", 0xaa, 31); },
                              [](const crypto::hash& h, const char* form) {
                                EXPECT_EQ(static_cast<std::uint8_t>(h.data[30]), 0xaa) << form;
                                EXPECT_EQ(h.data[31], 0) << form;
                              });
}

namespace
{
  // `key` also seeds the other values: 0x10 gives an amount of 1016, a first key of 0x10 and a
  // second, the view key, of 0x11. Version 1 adds the subaddress flag, and version 2 the address
  // text and the integrated flag.
  void destination(legacy_writer::writer& w, std::uint32_t version, std::uint8_t key)
  {
    w.object("tx_destination_entry", version);
    w.u64(1000 + key);
    w.object("account_public_address");
    w.key("public_key", key);
    w.key("public_key", key + 1);
    if (version >= 1)
      w.boolean(true);
    if (version >= 2)
    {
      w.string("address text");
      w.boolean(true);
    }
  }

  // A source with a ring of `ring` members (global indices 77, 78, ...).
  void source(legacy_writer::writer& w, std::uint32_t version, std::size_t ring = 1, std::uint64_t real_output = 0)
  {
    // `real_output` is written as given, with no check against `ring`, so that tests can produce
    // an index the loader must refuse. A ring of 3 has the global indices 77, 78 and 79.
    w.object("tx_source_entry", version);
    w.object("vector<pair<u64,ctkey>>");
    w.collection(ring);
    for (std::size_t i = 0; i < ring; ++i)
    {
      w.object("pair<u64,ctkey>");
      w.u64(77 + i);
      w.object("ctkey");
      w.key("key", 0x01);
      w.key("key", 0x02);
    }
    w.u64(real_output);
    w.key("public_key", 0x03);  // its transaction key
    w.u64(1);
    w.u64(500);
    w.boolean(true);
    w.key("key", 0x04);
    // Version 0 ends here. The multisig keys and the additional transaction keys belong to version
    // 1 and later.
    if (version < 1)
      return;
    w.object("multisig_kLRki");
    // Four keys in a row with no count before them; the last, 0x08, is the one that must end up in
    // `ki`.
    for (std::uint8_t b : {0x05, 0x06, 0x07, 0x08})
      w.key("key", b);
    w.key_vector("vector<public_key>", "public_key", {0x09});
  }

  void construction_data(legacy_writer::writer& w, std::uint32_t version, bool bulletproof = false)
  {
    // `version` governs this record alone: the source inside is always written at version 1 and
    // the destinations at version 2. The selected transfers change both form and place, from a
    // list before the extra bytes (below version 2) to a vector after the subaddress indices.
    w.object("tx_construction_data", version);
    w.object("vector<tx_source_entry>");
    w.collection(1);
    source(w, 1);
    destination(w, 2, 0x10);
    w.object("vector<tx_destination_entry>");
    w.collection(0);
    if (version < 2)
    {
      w.collection(2);  // a list of spent outputs
      w.u64(4);
      w.u64(2);
    }
    w.byte_vector({2, 1});
    w.u64(60);
    w.boolean(true);
    w.object("vector<tx_destination_entry>");
    w.collection(1);
    destination(w, 2, 0x12);
    if (version < 1)
      return;
    w.u32(3);
    w.collection(2);  // subaddress indices
    w.u32(1);
    w.u32(5);
    if (version < 2)
      return;
    w.u64_vector({8, 9});
    // The lone flag exists at version 3 exactly. From version 4 the config object takes its place,
    // so writing or reading both would shift the rest. At other versions the `bulletproof`
    // argument has no effect.
    if (version == 3)
      w.boolean(bulletproof);
    if (version >= 4)
    {
      w.object("RCTConfig");
      w.i32(6);
      w.i32(-1);
    }
  }

  void pending(legacy_writer::writer& w, std::uint32_t version)
  {
    // The selected transfers move here too: below version 2 they are a list right after the change
    // destination, from version 2 a vector after the additional keys. The two places hold
    // different numbers, {6, 7} and {10, 11}, so the result shows which one was read.
    w.object("pending_tx", version);
    legacy_writer::v1_transaction(w, 0x20);
    w.u64(3);
    w.u64(2000);
    w.boolean(true);
    destination(w, 2, 0x24);
    if (version < 2)
    {
      w.collection(2);
      w.u64(6);
      w.u64(7);
    }
    w.string("<images>");
    w.key("secret_key", 0x25);
    w.object("vector<tx_destination_entry>");
    w.collection(0);
    // Always version 4, whatever the outer version, so the checks can expect range proof type 6
    // and Bulletproof version -1 in every case.
    construction_data(w, 4);
    if (version >= 1)
      w.key_vector("vector<secret_key>", "secret_key", {0x26, 0x27});
    if (version >= 2)
      w.u64_vector({10, 11});
    if (version >= 3)
    {
      w.object("vector<multisig_sig>");
      w.collection(0);
    }
  }
}

TEST(legacy_tx_layouts, pending_transaction_versions)
{
  struct pending_case
  {
    std::uint32_t version;
    std::vector<std::uint64_t> selected;
    std::size_t additional_keys;
  };
  // Version 0 has no additional keys, version 1 adds two, version 2 switches to the later list of
  // transfers and version 3 appends the multisig signatures. The writer adds nothing beyond that,
  // so version 5 must load just as 3 does.
  for (const pending_case& c : {pending_case{0, {6, 7}, 0}, pending_case{1, {6, 7}, 2}, pending_case{2, {10, 11}, 2},
                                pending_case{3, {10, 11}, 2}, pending_case{5, {10, 11}, 2}})
    in_both_forms<pending_tx>([&](legacy_writer::writer& w) { pending(w, c.version); },
                              [&](const pending_tx& ptx, const char* form) {
                                EXPECT_EQ(ptx.selected_transfers, c.selected) << form << c.version;
                                EXPECT_EQ(ptx.additional_tx_keys.size(), c.additional_keys) << form << c.version;
                                EXPECT_EQ(ptx.fee, 2000u) << form;
                                EXPECT_EQ(ptx.key_images, "<images>") << form;
                                EXPECT_EQ(ptx.tx_key, S(0x25)) << form;
                                EXPECT_EQ(ptx.change_dts.original, "address text") << form;
                                // The embedded transaction was seeded with 0x20, and its signature
                                // is the third value of that run, 0x22.
                                EXPECT_EQ(ptx.tx.signatures.at(0).at(0), SIG(0x22)) << form;
                                const auto& source = ptx.construction_data.sources.at(0);
                                EXPECT_EQ(source.outputs.at(0).first, 77u) << form;
                                EXPECT_EQ(source.outputs.at(0).second.mask, K(0x02)) << form;
                                EXPECT_EQ(source.multisig_kLRki.ki, K(0x08)) << form;
                                EXPECT_EQ(source.real_out_additional_tx_keys, std::vector<crypto::public_key>{P(0x09)})
                                  << form;
                                EXPECT_EQ(ptx.construction_data.rct_config.range_proof_type, 6) << form;
                                EXPECT_EQ(ptx.construction_data.rct_config.bp_version, -1) << form;
                              });
}

TEST(legacy_tx_layouts, a_source_whose_real_output_is_outside_its_ring_is_refused)
{
  for (const std::uint32_t version : {0u, 1u})
  {
    // Index 2 is the last valid one in a ring of 3, so it must load and point at global index 79.
    // Both class versions are tried because version 0 ends early, and the range rule has to hold
    // on that path too.
    in_both_forms<quillstone::tx_source_entry>([&](legacy_writer::writer& w) { source(w, version, 3, 2); },
                                               [&](const quillstone::tx_source_entry& s, const char* form) {
                                                 EXPECT_EQ(s.real_output, 2u) << form << version;
                                                 EXPECT_EQ(s.outputs.at(2).first, 79u) << form << version;
                                               });
    // 3 is the first index past the ring. 1 << 40 has zero in its low 32 bits, so cutting it to 32
    // bits would turn it into a valid 0. ~0 would wrap to 0 if the check added one before
    // comparing.
    for (const std::uint64_t real_output : {3ull, 1ull << 40, ~0ull})
      fails_in_both_forms<quillstone::tx_source_entry>(
        [&](legacy_writer::writer& w) { source(w, version, 3, real_output); }, archive_exception::other_exception,
        "real output past a ring of 3");
    // With no members even index 0 is out of range.
    fails_in_both_forms<quillstone::tx_source_entry>([&](legacy_writer::writer& w) { source(w, version, 0, 0); },
                                                     archive_exception::other_exception, "an empty ring");
  }
}

TEST(legacy_tx_layouts, construction_data_versions)
{
  struct cd_case
  {
    std::uint32_t version;
    bool bulletproof;
    std::int32_t range_proof_type;
    std::uint32_t account;
    std::vector<std::uint64_t> selected;
  };
  // A flag of true at version 2 is never written, so the proof type stays 0. At version 3 the flag
  // decides: false gives 0, true gives 3. Version 4 takes 6 from the stored config. The account is
  // 0 at version 0, which does not store it, and 3 afterwards.
  for (const cd_case& c : {cd_case{0, false, 0, 0, {4, 2}}, cd_case{1, false, 0, 3, {4, 2}}, cd_case{2, true, 0, 3, {8, 9}},
                           cd_case{3, false, 0, 3, {8, 9}}, cd_case{3, true, 3, 3, {8, 9}}, cd_case{4, false, 6, 3, {8, 9}}})
  {
    in_both_forms<tools::wallet2_records::tx_construction_data>(
      [&](legacy_writer::writer& w) { construction_data(w, c.version, c.bulletproof); },
      [&](const tools::wallet2_records::tx_construction_data& d, const char* form) {
        EXPECT_EQ(d.rct_config.range_proof_type, c.range_proof_type) << form << c.version;
        EXPECT_EQ(d.subaddr_account, c.account) << form << c.version;
        EXPECT_EQ(d.selected_transfers, c.selected) << form << c.version;
        EXPECT_EQ(d.extra, (std::vector<std::uint8_t>{2, 1})) << form;
        // The destination was seeded with 0x12, which is 18, hence 1000 + 18.
        EXPECT_EQ(d.dests.at(0).amount, 1018u) << form;
        EXPECT_TRUE(d.use_rct) << form;
      });
  }

  // A destination of version 1 has no address text and is not integrated.
  in_both_forms<quillstone::tx_destination_entry>([](legacy_writer::writer& w) { destination(w, 1, 0x30); },
                                                  [](const quillstone::tx_destination_entry& d, const char* form) {
                                                    EXPECT_TRUE(d.is_subaddress) << form;
                                                    EXPECT_FALSE(d.is_integrated) << form;
                                                    EXPECT_TRUE(d.original.empty()) << form;
                                                    EXPECT_EQ(d.addr.m_view_public_key, P(0x31)) << form;
                                                  });
}

namespace
{
  void multisig_signature(legacy_writer::writer& w, std::uint8_t type, std::uint32_t rct_version, bool range_sigs)
  {
    // Writes a standalone RingCT record, where base and prunable fields form one sequence under
    // one class version, followed by the fields of the multisig signature. For type 0 the record
    // is the type byte alone.
    w.object("multisig_sig", 1);
    w.object("rctSig", rct_version);
    w.byte(type);
    if (type != 0)
    {
      // For type 2 the pseudo-outputs stand here, ahead of the amounts. In the layouts without
      // range signatures they come last instead, after the CLSAG list.
      if (type == 2)
        w.key_vector("vector<key>", "key", {0x61});
      legacy_writer::ecdh_tuples(w, {0x62});
      w.key_vector("vector<key>", "key", {0x63});
      w.u64(5);
      w.object("vector<rangeSig>");
      w.collection(range_sigs ? 1 : 0);
      if (range_sigs)
        legacy_writer::range_sig(w, 0x64);
      else
      {
        w.object("vector<Bulletproof>");
        w.collection(0);
        // The two lists open at different class versions: CLSAGs from 1, Bulletproofs+ from 2. The
        // case of type 5 at version 1 therefore has a CLSAG list but no Bulletproof+ list.
        if (rct_version >= 2)
        {
          w.object("vector<BulletproofPlus>");
          w.collection(0);
        }
      }
      w.object("vector<mgSig>");
      w.collection(0);
      if (rct_version >= 1)
      {
        w.object("vector<clsag>");
        w.collection(0);
      }
      if (!range_sigs)
        w.key_vector("vector<key>", "key", {0x65});
    }
    // ignore: a repeated key
    w.object("unordered_set<public_key>");
    // The count covers the stored entries, not the distinct ones. The loader must consume both
    // copies of 0x66 and keep one; stopping by the size of the set would read into the next field.
    w.u64(2);
    w.key("public_key", 0x66);
    w.key("public_key", 0x66);
    w.object("unordered_set<key>");
    w.u64(1);
    w.key("key", 0x67);
    w.object("unordered_set<public_key>");
    w.u64(0);
    w.object("multisig_out", 1);
    w.key_vector("vector<key>", "key", {0x68});
    w.key_vector("vector<key>", "key", {0x69});
    w.object("vector<vector<key>>");
    w.collection(0);
    w.object("vector<vector<key>>");
    // One row holding 0x6a. The empty vector after it must still be consumed, or 0x6b would not
    // reach `s`.
    w.collection(1);
    w.key_vector("vector<key>", "key", {0x6a});
    w.key_vector("vector<key>", "key", {});
    w.key_vector("vector<key>", "key", {0x6b});
  }
}

TEST(legacy_tx_layouts, multisig_signatures_and_their_standalone_ringct_records)
{
  using tools::wallet2_records::multisig_sig;
  struct sig_case
  {
    std::uint8_t type;
    std::uint32_t rct_version;
    bool range_sigs;
  };
  // The cases cover a bare type 0, a Borromean record at the newest layout, and Bulletproof
  // layouts at versions 1 and 2.
  for (const sig_case& c : {sig_case{0, 2, false}, sig_case{2, 2, true}, sig_case{5, 1, false}, sig_case{6, 2, false}})
    in_both_forms<multisig_sig>([&](legacy_writer::writer& w) { multisig_signature(w, c.type, c.rct_version, c.range_sigs); },
                                [&](const multisig_sig& sig, const char* form) {
                                  EXPECT_EQ(sig.sigs.type, c.type) << form;
                                  EXPECT_EQ(sig.ignore.size(), 1u) << form;
                                  EXPECT_EQ(sig.used_L.count(K(0x67)), 1u) << form;
                                  EXPECT_EQ(sig.msout.mu, rct::keyV{K(0x69)}) << form;
                                  EXPECT_EQ(sig.total_alpha_H, (rct::keyM{{K(0x6a)}})) << form;
                                  EXPECT_EQ(sig.s, rct::keyV{K(0x6b)}) << form;
                                  if (c.type != 0)
                                  {
                                    EXPECT_EQ(sig.sigs.outPk.at(0).dest, identity()) << form;
                                    // With range signatures the pseudo-output 0x61 was stored in
                                    // the base part, so the prunable list has to stay empty;
                                    // otherwise it holds 0x65.
                                    EXPECT_EQ(sig.sigs.p.pseudoOuts.size(), c.range_sigs ? 0u : 1u) << form;
                                  }
                                });

  fails_in_both_forms<multisig_sig>(
    [](legacy_writer::writer& w) {
      w.object("multisig_sig", 1);
      w.object("rctSig", 2);
      // The record ends at the type byte. Reading any further would fail for lack of input, so
      // other_exception proves the standalone loader checks the type as soon as it has it.
      w.byte(7);
    },
    archive_exception::other_exception, "standalone RingCT type 7");
}
