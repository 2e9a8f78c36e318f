/*
 * Checks the wire form of the RingCT record types: config, multisig output, key matrices and the
 * full signature record. Each test builds the expected hex by hand from key_hex pieces and count
 * bytes, compares it with what the writer gives, and feeds bytes to the matching reader. Where the
 * writer refuses a value, the hand-built bytes are still given to the reader, so both directions
 * are held to the same rule. Keys are filled from small distinct numbers, which makes a swapped or
 * missing field visible in the hex.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillstone_basic/rct_record_serialization.h"
#include "record_fixtures.h"

using namespace record_fixtures;
using kavrel_test::to_hex;

// The leading 00 is a version that the struct has no field for. Both integers go out as varints of
// their unsigned 32-bit pattern, so -1 becomes 0xffffffff and takes five bytes, ffffffff0f,
// instead of being sign-extended to 64 bits.
TEST(rct_record_serialization, rct_config_is_a_dropped_version_then_two_32_bit_patterns)
{
  struct case_t
  {
    std::int32_t range_proof_type, bp_version;
    std::string hex;
  };
  const std::vector<case_t> cases = {
    {0, 0, "000000"},
    {4, -1, "0004ffffffff0f"},
    {1, 4, "000104"},
    {-1, 300, "00ffffffff0fac02"},
  };
  for (const auto& c : cases)
  {
    const std::string wire = write_bytes(rct::RCTConfig{c.range_proof_type, c.bp_version}, serialization::write_rct_config);
    EXPECT_EQ(to_hex(wire), c.hex);
    // Starting from 7, a value in none of the cases, shows that the reader sets both fields.
    rct::RCTConfig back{7, 7};
    ASSERT_TRUE(read_all(wire, back, serialization::read_rct_config));
    EXPECT_EQ(back.range_proof_type, c.range_proof_type);
    EXPECT_EQ(back.bp_version, c.bp_version);
  }

  // A version of 5 is read and ignored; the two values after it are taken as usual.
  rct::RCTConfig any_version{};
  ASSERT_TRUE(read_all(bytes_of("050104"), any_version, serialization::read_rct_config));
  EXPECT_EQ(any_version.range_proof_type, 1);
  EXPECT_EQ(any_version.bp_version, 4);
}

// Two lengths of mu are valid: zero, or the length of c. With c of 3, a mu of 2 is refused, and
// with c empty a mu of 1 is refused too.
TEST(rct_record_serialization, multisig_out_mu_is_empty_or_as_long_as_c)
{
  struct case_t
  {
    std::size_t c, mu;
    bool ok;
  };
  const std::vector<case_t> cases = {{3, 0, true}, {3, 3, true}, {3, 2, false}, {0, 1, false}, {0, 0, true}};
  for (const auto& c : cases)
  {
    rct::multisig_out out;
    out.c.assign(c.c, K(1));
    out.mu.assign(c.mu, K(2));
    bool written = false;
    write_bytes(out, serialization::write_multisig_out, &written);
    EXPECT_EQ(written, c.ok) << c.c << " " << c.mu;

    // Putting "0" before the decimal count gives a correct one-byte varint only for counts below
    // 10, which holds for these cases.
    std::string hex = "0" + std::to_string(c.c);
    for (std::size_t i = 0; i < c.c; ++i)
      hex += key_hex(1);
    hex += "0" + std::to_string(c.mu);
    for (std::size_t i = 0; i < c.mu; ++i)
      hex += key_hex(2);
    const std::string wire = bytes_of(hex);
    rct::multisig_out back;
    EXPECT_EQ(read_all(wire, back, serialization::read_multisig_out), c.ok) << c.c << " " << c.mu;
  }
}

// Each row carries its own count, so rows of 1, 0 and 2 keys survive as they are. A ctkey row
// counts pairs, not keys: one pair is 01 followed by two keys, the second being the mask.
TEST(rct_record_serialization, key_matrices_keep_ragged_rows)
{
  const rct::keyM m{{K(1)}, {}, {K(2), K(3)}};
  const std::string wire = write_bytes(m, serialization::write_keyM);
  EXPECT_EQ(to_hex(wire), "03" "01" + key_hex(1) + "00" "02" + key_hex(2) + key_hex(3));
  // The old row must be gone after reading, so the reader replaces the content and does not append
  // to it.
  rct::keyM back{{K(9)}};
  ASSERT_TRUE(read_all(wire, back, serialization::read_keyM));
  EXPECT_EQ(back, m);

  const rct::ctkeyM cm{{{K(4), K(5)}}, {}};
  const std::string cwire = write_bytes(cm, serialization::write_ctkeyM);
  EXPECT_EQ(to_hex(cwire), "02" "01" + key_hex(4) + key_hex(5) + "00");
  rct::ctkeyM cback;
  ASSERT_TRUE(read_all(cwire, cback, serialization::read_ctkeyM));
  ASSERT_EQ(cback.size(), 2u);
  ASSERT_EQ(cback[0].size(), 1u);
  EXPECT_EQ(cback[0][0].mask, K(5));

  // A row count the input cannot hold, and a row cut short.
  EXPECT_FALSE(read_all(bytes_of("05" "0000"), back, serialization::read_keyM));
  EXPECT_FALSE(read_all(bytes_of("01" "01" + key_hex(1).substr(2)), back, serialization::read_keyM));
}

// The record writes every list with its count, even the empty ones, whatever the type is. That
// differs from the transaction form, where the type decides which parts appear.
TEST(rct_record_serialization, signature_record_holds_every_field_with_its_own_count)
{
  rct::rctSig sig;
  sig.type = rct::rct_type_bulletproof_plus;
  sig.message = K(1);
  sig.mixRing = {{{K(2), K(3)}}};
  sig.pseudoOuts = {K(4)};
  sig.ecdhInfo = {{K(5), K(6)}};
  sig.outPk = {{K(7), K(8)}};
  sig.txnFee = 300;
  rct::BulletproofPlus bpp;
  bpp.V = {K(0x77)};
  bpp.A = K(15), bpp.A1 = K(16), bpp.B = K(17), bpp.r1 = K(18), bpp.s1 = K(19), bpp.d1 = K(20);
  bpp.L = {K(9)};
  bpp.R = {K(10)};
  sig.p.bulletproofs_plus = {bpp};
  rct::clsag cl;
  cl.s = {K(11)};
  cl.c1 = K(12);
  cl.D = K(13);
  cl.I = K(0x66);
  sig.p.CLSAGs = {cl};
  sig.p.pseudoOuts = {K(14)};

  // After the fee, ac02 for 300, come empty range signature and Bulletproof lists, then one
  // Bulletproof+ with its six single keys ahead of L and R. An empty MLSAG list, one CLSAG and the
  // prunable pseudoOuts close the record.
  const std::string expected = "06" + key_hex(1) + "01" "01" + key_hex(2) + key_hex(3) + "01" + key_hex(4) + "01" +
                               key_hex(5) + key_hex(6) + "01" + key_hex(7) + key_hex(8) + "ac02" + "00" "00" "01" +
                               key_hex(15) + key_hex(16) + key_hex(17) + key_hex(18) + key_hex(19) + key_hex(20) +
                               "01" + key_hex(9) + "01" + key_hex(10) + "00" "01" "01" + key_hex(11) + key_hex(12) +
                               key_hex(13) + "01" + key_hex(14);
  const std::string wire = write_bytes(sig, serialization::write_rctSig_record);
  EXPECT_EQ(to_hex(wire), expected);

  rct::rctSig back;
  ASSERT_TRUE(read_all(wire, back, serialization::read_rctSig_record));
  EXPECT_EQ(back.type, sig.type);
  EXPECT_EQ(back.mixRing[0][0].mask, K(3));
  EXPECT_EQ(back.ecdhInfo[0].amount, K(6));
  EXPECT_EQ(back.txnFee, 300u);
  ASSERT_EQ(back.p.CLSAGs.size(), 1u);
  // Key images and proof commitments are not stored.
  EXPECT_EQ(back.p.CLSAGs[0].I, rct::key{});
  EXPECT_EQ(back.p.CLSAGs[0].D, K(13));
  EXPECT_TRUE(back.p.bulletproofs_plus[0].V.empty());
  EXPECT_EQ(to_hex(write_bytes(back, serialization::write_rctSig_record)), expected);

  // An MLSAG keeps its matrix and loses its key images.
  rct::rctSig mg;
  mg.p.MGs.resize(1);
  mg.p.MGs[0].ss = {{K(1), K(2)}};
  mg.p.MGs[0].cc = K(3);
  mg.p.MGs[0].II = {K(4)};
  rct::rctSig mg_back;
  ASSERT_TRUE(read_all(write_bytes(mg, serialization::write_rctSig_record), mg_back, serialization::read_rctSig_record));
  EXPECT_EQ(mg_back.p.MGs[0].ss, mg.p.MGs[0].ss);
  EXPECT_TRUE(mg_back.p.MGs[0].II.empty());
}

// Equal lengths are not enough, since 0 and 0 is refused as well. The type byte in the head is 0,
// yet the proofs are still read, so these checks do not hang on the type.
TEST(rct_record_serialization, proofs_with_empty_or_unequal_L_and_R_are_refused_both_ways)
{
  struct case_t
  {
    std::size_t L, R;
    bool ok;
  };
  const std::vector<case_t> cases = {{1, 1, true}, {0, 0, false}, {2, 1, false}, {1, 2, false}};
  // After type and message, the six zeros are mixRing, pseudoOuts, ecdhInfo, outPk, the fee and
  // the range signature count. The tail holds the counts for MGs, CLSAGs and the prunable
  // pseudoOuts.
  const std::string head = "00" + key_hex(0) + "00" "00" "00" "00" "00" "00";
  const std::string tail = "00" "00" "00";
  for (const auto& c : cases)
  {
    std::string lr = "0" + std::to_string(c.L);
    for (std::size_t i = 0; i < c.L; ++i)
      lr += key_hex(1);
    lr += "0" + std::to_string(c.R);
    for (std::size_t i = 0; i < c.R; ++i)
      lr += key_hex(2);

    rct::rctSig bp;
    bp.p.bulletproofs.resize(1);
    bp.p.bulletproofs[0].L.assign(c.L, K(1));
    bp.p.bulletproofs[0].R.assign(c.R, K(2));
    bool written = false;
    write_bytes(bp, serialization::write_rctSig_record, &written);
    EXPECT_EQ(written, c.ok) << c.L << c.R;
    // A Bulletproof has six 32-byte fields before L and R and three after, written here as 64 zero
    // digits each. The 00 that follows is the empty Bulletproof+ list.
    const std::string bp_wire = head + "01" + std::string(6 * 64, '0') + lr + std::string(3 * 64, '0') + "00" + tail;
    rct::rctSig back;
    EXPECT_EQ(read_all(bytes_of(bp_wire), back, serialization::read_rctSig_record), c.ok) << c.L << c.R;

    rct::rctSig bpp;
    bpp.p.bulletproofs_plus.resize(1);
    bpp.p.bulletproofs_plus[0].L.assign(c.L, K(1));
    bpp.p.bulletproofs_plus[0].R.assign(c.R, K(2));
    write_bytes(bpp, serialization::write_rctSig_record, &written);
    EXPECT_EQ(written, c.ok) << c.L << c.R;
    // A Bulletproof+ has its six fields ahead of L and R and none behind, so the tail follows
    // directly. The 00 before its count is the empty Bulletproof list.
    const std::string bpp_wire = head + "00" "01" + std::string(6 * 64, '0') + lr + tail;
    EXPECT_EQ(read_all(bytes_of(bpp_wire), back, serialization::read_rctSig_record), c.ok) << c.L << c.R;
  }
}
