/*
 * Builds ringct signatures of the simple and full types and checks them through the verifiers, the
 * decoders and direct commitment arithmetic. Most tests take a consistent transaction from
 * make_tx, change at most a few fields, and pass it to build_simple with a config of range proof
 * type and bp_version. A device in create_dummy mode gives shape-only proofs, which keeps tests of
 * grouping, type choice and balance cheap. Failing and mode-changing devices check what happens
 * when a build breaks off or the mode shifts midway.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rct_tx_fixtures.h"
#include "ringct/rct_commitments.h"
#include "rct_sigs/rct_sigs.h"

using namespace rct_test;

namespace
{
  struct type_case
  {
    const char* name;
    rct::RCTConfig config;
    std::uint8_t type;
  };

  // The config holds the range proof type, then bp_version. Range proof type 0 gives Borromean
  // proofs; otherwise bp_version decides the signature type, and 0 stands for the newest one
  // listed here, the same as 4.
  const type_case simple_types[] = {
    {"Simple", {0, 0}, rct::rct_type_simple},
    {"Bulletproof", {1, 1}, rct::rct_type_bulletproof},
    {"Bulletproof2", {2, 2}, rct::rct_type_bulletproof2},
    {"CLSAG", {3, 3}, rct::rct_type_clsag},
    {"BulletproofPlus", {3, 4}, rct::rct_type_bulletproof_plus},
    {"BulletproofPlusByDefault", {1, 0}, rct::rct_type_bulletproof_plus},
  };

  class simple_round_trip : public ::testing::TestWithParam<type_case>
  {
  };

  rct::rctSig with_key_image_changed(rct::rctSig rv)
  {
    if (rct::is_rct_clsag(rv.type))
      rv.p.CLSAGs[0].I = random_point();
    else
      rv.p.MGs[0].II[0] = random_point();
    return rv;
  }
}

TEST_P(simple_round_trip, signs_verifies_and_decodes_for_every_ring_size)
{
  const type_case& c = GetParam();
  const bool clsag_type = rct::is_rct_clsag(c.type);
  for (const std::size_t ring_size : {1, 2, 11, 16})
  {
    // Inputs sum to 10000001 and outputs to 9999000, which leaves the fee of 1001 expected below.
    const tx_parts t = make_tx({6000000, 4000001}, {7000000, 2999000}, ring_size);
    rct::ctkeyV outSk;
    if (!clsag_type && ring_size == 1)
    {
      // MLSAG has no meaning for a ring of one.
      EXPECT_EQ(what_of([&] { build_simple(t, c.config, software_device(), &outSk); }),
                "Error! What is c if cols = 1!");
      continue;
    }
    const rct::rctSig rv = build_simple(t, c.config, software_device(), &outSk);
    ASSERT_EQ(rv.type, c.type);
    // Where each kind of data lives for the type.
    const bool borromean = c.type == rct::rct_type_simple;
    // Only the Borromean type keeps pseudo-outputs in the base; the rest keep them in the prunable
    // part. A list filled in the wrong place would be left out of the hash or hashed needlessly.
    EXPECT_EQ(rv.pseudoOuts.size(), borromean ? 2u : 0u);
    EXPECT_EQ(rv.p.pseudoOuts.size(), borromean ? 0u : 2u);
    // Borromean proofs come one per output, while the ring signatures counted below come one per
    // input. Both counts are 2 here.
    EXPECT_EQ(rv.p.rangeSigs.size(), borromean ? 2u : 0u);
    EXPECT_EQ(rv.p.bulletproofs.empty(), !rct::is_rct_bulletproof(c.type));
    EXPECT_EQ(rv.p.bulletproofs_plus.empty(), !rct::is_rct_bulletproof_plus(c.type));
    EXPECT_EQ(rv.p.CLSAGs.size(), clsag_type ? 2u : 0u);
    EXPECT_EQ(rv.p.MGs.size(), clsag_type ? 0u : 2u);
    EXPECT_TRUE(rct::verRctSemanticsSimple(rv)) << c.name << " ring " << ring_size;
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(rv)) << c.name << " ring " << ring_size;
    EXPECT_EQ(rv.txnFee, 1001u);

    for (unsigned i = 0; i < t.outamounts.size(); ++i)
    {
      rct::key mask;
      // Decoding must recover the amount and, through the output argument, the very mask the
      // builder handed back in outSk.
      EXPECT_EQ(rct::decodeRctSimple(rv, t.amount_keys[i], i, mask, software_device()), t.outamounts[i]);
      EXPECT_EQ(hex(mask), hex(outSk[i].mask));
    }

    // The ring half fails for another message or key image, and a ring whose
    // member was swapped for another output.
    rct::rctSig other = rv;
    // Every change starts again from the intact rv, so each failure has a single cause.
    other.message.bytes[0] ^= 1;
    EXPECT_FALSE(rct::verRctNonSemanticsSimple(other));
    EXPECT_FALSE(rct::verRctNonSemanticsSimple(with_key_image_changed(rv)));
    other = rv;
    // Replaces the real member of the second ring, at the index the signer used.
    other.mixRing[1][t.index[1]].dest = random_point();
    EXPECT_FALSE(rct::verRctNonSemanticsSimple(other));
  }
}

// The names become part of the test names, so they must be unique and made of characters
// GoogleTest accepts there, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(rct_build, simple_round_trip, ::testing::ValuesIn(simple_types),
                         [](const ::testing::TestParamInfo<type_case>& info) { return std::string(info.param.name); });

TEST(rct_build, unbalanced_amounts_build_a_signature_that_fails_the_sum_check)
{
  // Takes one type with pseudo-outputs in the base and one with them in the prunable part, since
  // the sum check has to read both places.
  for (const auto& c : {simple_types[0], simple_types[4]})
  {
    tx_parts t = make_tx({5000, 5000}, {6000, 3000}, 3);
    // Inputs are 10000 and outputs 9000, so the fee goes from 1000 to 1001. Building does not
    // check the balance; the verifier has to notice.
    t.fee += 1;  // claims 1 more than the inputs leave over
    const rct::rctSig rv = build_simple(t, c.config, software_device());
    log_capture logs("ringct:INFO");
    EXPECT_FALSE(rct::verRctSemanticsSimple(rv)) << c.name;
    EXPECT_TRUE(logs.has("Sum check failed")) << logs.all_text();
  }
}

TEST(rct_build, one_input_pseudo_output_carries_outputs_plus_fee)
{
  const tx_parts t = make_tx({10000}, {7000, 2500}, 4);
  const rct::rctSig rv = build_simple(t, {3, 4}, software_device());
  ASSERT_EQ(rv.p.pseudoOuts.size(), 1u);
  // With a single input no pseudo-output mask is left to choose: it must equal the sum of the
  // output masks. The point is therefore the output commitments plus 500*H, the fee being 10000 -
  // 9500.
  rct::key expected = rct::scalarmultH(rct::d2h(t.fee));
  for (const auto& out : rv.outPk)
    expected = rct::addKeys(expected, out.mask);
  EXPECT_EQ(hex(rv.p.pseudoOuts[0]), hex(expected));
}

TEST(rct_build, groups_outputs_into_proofs_by_range_proof_type)
{
  // The grouping is the same for real and shape-only proofs; shape-only ones
  // are cheap enough for 17 outputs.
  hw::core::device_default dummy;
  dummy.set_mode(hw::device::create_dummy);
  // Range proof type 1 makes one proof per output, type 2 splits the outputs into powers of two
  // with the largest first (7 = 4 + 2 + 1, 17 = 16 + 1), and type 3 puts all of them in one proof.
  // Type 4 gives one proof per output in the case shown.
  const struct
  {
    int range_proof_type, bp_version;
    std::size_t outputs;
    std::vector<std::size_t> proofs;
  } cases[] = {
    {2, 4, 7, {4, 2, 1}}, {2, 4, 17, {16, 1}}, {2, 2, 16, {16}}, {1, 4, 3, {1, 1, 1}},
    {3, 4, 7, {7}},       {3, 3, 5, {5}},      {4, 4, 2, {1, 1}},
  };
  for (const auto& c : cases)
  {
    const tx_parts t = make_tx({100000}, std::vector<rct::kvr_amount>(c.outputs, 1000), 2);
    const rct::rctSig rv = build_simple(t, {c.range_proof_type, c.bp_version}, dummy);
    std::vector<std::size_t> sizes;
    // A build fills only one of the two lists, so reading both in turn gives the sizes in proof
    // order whichever bp_version was used.
    for (const auto& p : rv.p.bulletproofs_plus)
      sizes.push_back(p.V.size());
    for (const auto& p : rv.p.bulletproofs)
      sizes.push_back(p.V.size());
    EXPECT_EQ(sizes, c.proofs) << c.range_proof_type << " with " << c.outputs;
  }

  // Real proofs of range_proof_type 2: 3 outputs make proofs of 2 and 1.
  const tx_parts t = make_tx({100000}, {1000, 2000, 3000}, 2);
  const rct::rctSig rv = build_simple(t, {2, 4}, software_device());
  ASSERT_EQ(rv.p.bulletproofs_plus.size(), 2u);
  // Three outputs are proved as 2 + 1 and not as one padded proof of 4.
  EXPECT_EQ(rct::n_bulletproof_plus_amounts(rv.p.bulletproofs_plus[0]), 2u);
  EXPECT_EQ(rct::n_bulletproof_plus_amounts(rv.p.bulletproofs_plus[1]), 1u);
  EXPECT_TRUE(rct::verRctSemanticsSimple(rv));
}

TEST(rct_build, shape_only_mode_makes_no_real_proofs_or_clsags)
{
  hw::core::device_default dummy;
  dummy.set_mode(hw::device::create_dummy);
  const tx_parts t = make_tx({900, 100}, {700, 250}, 11);

  rct::ctkeyV outSk;
  const rct::rctSig plus = build_simple(t, {3, 4}, dummy, &outSk);
  ASSERT_EQ(plus.p.bulletproofs_plus.size(), 1u);
  // 6 rounds for the 64 bits plus 1 for two amounts.
  EXPECT_EQ(plus.p.bulletproofs_plus[0].L.size(), 7u);  // as a real proof of 2 amounts
  for (std::size_t i = 0; i < outSk.size(); ++i)
  {
    // The identity point is encoded as a 1 followed by zeros, so read as a scalar it is the mask
    // 1. Each output commitment is then G + amount*H, as the next check spells out.
    EXPECT_EQ(hex(outSk[i].mask), hex(rct::identity));
    EXPECT_EQ(hex(plus.outPk[i].mask), hex(rct::addKeys(rct::G, rct::scalarmultH(rct::d2h(t.outamounts[i])))));
  }
  for (const auto& sig : plus.p.CLSAGs)
  {
    // One response per ring member, all of them the identity, so the signature has its real size
    // without any signing.
    EXPECT_EQ(sig.s, rct::keyV(11, rct::identity));
    EXPECT_EQ(hex(sig.c1) + hex(sig.I) + hex(sig.D), hex(rct::identity) + hex(rct::identity) + hex(rct::identity));
  }

  // Types without CLSAG still get real MLSAGs over shape-only proofs.
  const rct::rctSig old = build_simple(t, {2, 2}, dummy);
  EXPECT_EQ(old.p.bulletproofs[0].L, rct::keyV(7, rct::identity));
  // Only the ring half is checked, because the shape-only range proofs would not pass the semantic
  // half.
  EXPECT_TRUE(rct::verRctNonSemanticsSimple(old));
}

TEST(rct_build, bp_version_chooses_the_ringct_type)
{
  hw::core::device_default dummy;
  dummy.set_mode(hw::device::create_dummy);
  const tx_parts t = make_tx({1000}, {600, 300}, 2);
  const struct
  {
    int bp_version;
    // Expected signature type. Version 0 gives 6 like version 4, while 1, 2 and 3 give 3, 4 and 5.
    std::uint8_t type;
  } known[] = {{0, 6}, {1, 3}, {2, 4}, {3, 5}, {4, 6}};
  for (const auto& c : known)
    EXPECT_EQ(build_simple(t, {1, c.bp_version}, dummy).type, c.type) << c.bp_version;
  // The last value is the smallest int, written as a difference because 2147483648 does not fit an
  // int literal. Negative versions must be reported with their sign and not wrapped to a large
  // number.
  for (const int bad : {5, 6, 255, -1, -2147483647 - 1})
    EXPECT_EQ(what_of([&] { build_simple(t, {1, bad}, dummy); }),
              "Unsupported BP version: " + std::to_string(bad));
}

TEST(rct_build, balance_holds_exactly_when_the_amounts_do)
{
  // Pseudo-outputs sum to the output commitments plus fee*H. Shape-only
  // proofs keep this cheap; the masks balance all the same.
  hw::core::device_default dummy;
  dummy.set_mode(hw::device::create_dummy);
  const struct
  {
    const char* what;
    std::function<void(tx_parts&)> alter;
    bool balances;
  } cases[] = {
    {"as built", [](tx_parts&) {}, true},
    {"an output one more", [](tx_parts& t) { t.outamounts[1] += 1; }, false},
    {"an input one less", [](tx_parts& t) { t.inamounts[0] -= 1; }, false},
    {"the fee one more", [](tx_parts& t) { t.fee += 1; }, false},
    {"an output one less", [](tx_parts& t) { t.outamounts[0] -= 1; }, false},
  };
  // Versions 4 and 2 give a CLSAG type and an MLSAG type, so both signing paths are covered.
  for (const auto& c : cases)
    for (const int bp_version : {4, 2})
    {
      tx_parts t = make_tx({5000, 3000, 2000}, {6000, 2500}, 2);
      // Altered after make_tx has settled the fee at 10000 - 8500 = 1500, so nothing makes up for
      // the change. One more on an output, for example, needs 10001 from inputs of 10000.
      c.alter(t);
      const rct::rctSig rv = build_simple(t, {1, bp_version}, dummy);
      rct::key outputs = rct::scalarmultH(rct::d2h(rv.txnFee));
      for (const auto& out : rv.outPk)
        outputs = rct::addKeys(outputs, out.mask);
      // Equal points need both the amounts and the masks to balance. The masks do in every case,
      // so the result depends on the amounts alone.
      EXPECT_EQ(rct::addKeys(rv.p.pseudoOuts) == outputs, c.balances) << c.what << " " << bp_version;
    }
}

TEST(rct_build, real_signatures_carry_no_shape_only_parts)
{
  // The mode is read once per build: a device that answers create_real
  // first and create_dummy afterwards still gets a wholly real signature.
  class mode_flipping_device : public hw::core::device_default
  {
  public:
    // The count rises with each question, so a second look at the mode during a build would get
    // create_dummy and leave identities behind for the checks below to find.
    device_mode get_mode() const override { return m_asked++ == 0 ? create_real : create_dummy; }

  private:
    // Mutable because get_mode is const and still has to count.
    mutable int m_asked = 0;
  };
  const tx_parts t = make_tx({9000, 1000}, {6000, 3500}, 2);
  // Kind 0 leaves the mode unset, kind 1 sets create_real, kind 2 uses the flipping device. An
  // unset mode must count as real.
  for (int kind = 0; kind < 3; ++kind)
    for (const rct::RCTConfig config : {rct::RCTConfig{1, 4}, rct::RCTConfig{3, 3}})
    {
      hw::core::device_default unset, real;
      real.set_mode(hw::device::create_real);
      // Created anew for each build, since its counter has to start at 0 for the first answer to
      // be create_real.
      mode_flipping_device flipping;
      hw::device& dev = kind == 0 ? static_cast<hw::device&>(unset) : kind == 1 ? real : flipping;
      rct::ctkeyV outSk;
      const rct::rctSig rv = build_simple(t, config, dev, &outSk);
      for (std::size_t i = 0; i < outSk.size(); ++i)
      {
        EXPECT_NE(hex(outSk[i].mask), hex(rct::identity));
        EXPECT_EQ(hex(outSk[i].mask), hex(rct::genCommitmentMask(t.amount_keys[i])));
        // mask*G + amount*H, by libsodium.
        rct::key mG, vH, C;
        // The noclamp calls use the scalar as it stands; clamping would change its bits and give
        // another point. They report failure for a zero scalar, so the amounts used here must not
        // be 0.
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(mG.bytes, outSk[i].mask.bytes), 0);
        ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(vH.bytes, rct::d2h(t.outamounts[i]).bytes, rct::H.bytes), 0);
        ASSERT_EQ(crypto_core_ed25519_add(C.bytes, mG.bytes, vH.bytes), 0);
        EXPECT_EQ(hex(rv.outPk[i].mask), hex(C));
      }
      // Each config fills only one of the two proof lists, and the loop over the empty one does
      // nothing: {1, 4} makes proof+ entries and {3, 3} old ones.
      for (const auto& p : rv.p.bulletproofs_plus)
        for (const auto& k : {p.A, p.A1, p.B, p.r1, p.L[0], p.R[0]})
          EXPECT_NE(hex(k), hex(rct::identity));
      for (const auto& p : rv.p.bulletproofs)
        for (const auto& k : {p.A, p.S, p.T1, p.taux, p.L[0], p.t})
          EXPECT_NE(hex(k), hex(rct::identity));
      for (const auto& sig : rv.p.CLSAGs)
        for (const auto& k : {sig.c1, sig.I, sig.D, sig.s[0]})
          EXPECT_NE(hex(k), hex(rct::identity));
      EXPECT_TRUE(rct::verRctSemanticsSimple(rv));
      EXPECT_TRUE(rct::verRctNonSemanticsSimple(rv));
    }
}

TEST(rct_build, failed_build_hands_back_no_output_secrets)
{
  const tx_parts t = make_tx({500, 500}, {600, 300}, 3);
  // The config below makes a CLSAG type, so all three steps are reached. They lie at different
  // stages of the build, and the secrets must be gone whichever one fails.
  for (const auto step : {failing_device::step::clsag_sign, failing_device::step::mlsag_prehash,
                          failing_device::step::ecdh_encode})
  {
    failing_device broken(step);
    // Starts with an entry so that an empty list afterwards proves it was cleared, not merely left
    // unfilled.
    rct::ctkeyV outSk(1, rct::ctkey{random_scalar(), random_scalar()});
    EXPECT_NE(what_of([&] { build_simple(t, {1, 4}, broken, &outSk); }), "");
    EXPECT_TRUE(outSk.empty());
  }
  // Refused input leaves the caller's list alone.
  tx_parts bad = t;
  // A missing input key is caught by the size checks, before outSk is touched, so its one entry
  // survives.
  bad.inSk.pop_back();
  rct::ctkeyV outSk(1, rct::ctkey{rct::identity, rct::identity});
  EXPECT_NE(what_of([&] { build_simple(bad, {1, 4}, software_device(), &outSk); }), "");
  EXPECT_EQ(outSk.size(), 1u);
}

TEST(rct_build, shape_only_proofs_have_the_size_of_real_ones)
{
  for (const std::size_t n : {1, 2, 3, 5, 16})
  {
    const std::vector<rct::kvr_amount> amounts(n, 42);
    rct::keyV C, masks;
    const rct::BulletproofPlus plus = rct::dummy_bulletproof_plus(amounts, C, masks);
    // Reuses C and masks from the call before. The size check on C below shows that old contents
    // are replaced and not appended to.
    const rct::Bulletproof old = rct::dummy_bulletproof(amounts, C, masks);
    std::size_t log_padded = 0;
    // Finds the smallest power of two that holds n amounts. For n = 5 it passes 1, 2 and 4 and
    // stops at 8, so log_padded is 3, L has 9 entries and the proof has room for 8 amounts.
    while ((std::size_t(1) << log_padded) < n)
      ++log_padded;
    EXPECT_EQ(plus.L.size(), 6 + log_padded) << n;
    EXPECT_EQ(old.R.size(), 6 + log_padded) << n;
    EXPECT_EQ(rct::n_bulletproof_plus_max_amounts(plus), std::size_t(1) << log_padded);
    // Must stop the test on failure, because C[n - 1] is read next.
    ASSERT_EQ(C.size(), n);
    // 8 times each commitment is G + 42*H, the commitment with mask 1.
    EXPECT_EQ(hex(rct::scalarmult8(C[n - 1])), hex(rct::addKeys(rct::G, rct::scalarmultH(rct::d2h(42)))));
  }
}

TEST(rct_build, refuses_inconsistent_input)
{
  const tx_parts t = make_tx({500, 500}, {600, 300}, 3);
  const struct
  {
    const char* text;
    std::function<void(tx_parts&, rct::RCTConfig&)> alter;
  } cases[] = {
    {"Empty inamounts", [](tx_parts& p, rct::RCTConfig&) { p.inamounts.clear(); }},
    {"Different number of inamounts/inSk", [](tx_parts& p, rct::RCTConfig&) { p.inSk.pop_back(); }},
    {"Different number of amounts/destinations", [](tx_parts& p, rct::RCTConfig&) { p.outamounts.push_back(1); }},
    {"Different number of amount_keys/destinations", [](tx_parts& p, rct::RCTConfig&) { p.amount_keys.pop_back(); }},
    {"Different number of index/inSk", [](tx_parts& p, rct::RCTConfig&) { p.index.push_back(0); }},
    {"Different number of mixRing/inSk", [](tx_parts& p, rct::RCTConfig&) { p.rings.pop_back(); }},
    {"Bad index into mixRing", [](tx_parts& p, rct::RCTConfig&) { p.index[1] = 3; }},
    {"Unsupported BP version: 5", [](tx_parts&, rct::RCTConfig& c) { c.bp_version = 5; }},
    {"Unsupported BP version: -1", [](tx_parts&, rct::RCTConfig& c) { c.bp_version = -1; }},
    // The size checks come first.
    {"Bad index into mixRing",
     [](tx_parts& p, rct::RCTConfig& c) {
       // Both the index and the version are wrong here, and the index error must win.
       p.index[0] = 9;
       c.bp_version = 5;
     }},
  };
  for (const auto& c : cases)
  {
    // Each case starts from a fresh copy of the consistent input and a valid config, so the
    // altered part alone explains the error.
    tx_parts p = t;
    rct::RCTConfig config{1, 4};
    c.alter(p, config);
    log_capture logs("ringct:ERROR");
    EXPECT_EQ(what_of([&] { build_simple(p, config, software_device()); }), c.text);
    EXPECT_TRUE(logs.has(c.text)) << logs.all_text();
  }
  // With Borromean proofs the version is not looked at.
  EXPECT_EQ(build_simple(t, {0, 5}, software_device()).type, rct::rct_type_simple);

  // The input is fine here; a failure inside the device must still surface as an exception.
  failing_device broken(failing_device::step::ecdh_encode);
  EXPECT_NE(what_of([&] { build_simple(t, {3, 4}, broken); }), "");
}

TEST(rct_build, full_type_signs_one_input_with_the_fee_as_last_amount)
{
  for (const std::size_t ring_size : {2, 11, 16})
  {
    const owned_output real = make_output(10000);
    // Puts the real output last, the edge of the range that the index check allows.
    const std::size_t index = ring_size - 1;
    rct::ctkeyM columns(ring_size, rct::ctkeyV(1));
    // For the full type mixRing is a list of columns, one per ring member, each with one entry per
    // input. With one input every column has length 1, the transpose of the simple types' layout.
    for (std::size_t i = 0; i < ring_size; ++i)
      columns[i][0] = i == index ? real.pk : rct::ctkey{random_point(), random_point()};
    const rct::keyV destinations = {random_point(), random_point()};
    const rct::keyV amount_keys = {random_scalar(), random_scalar()};
    const rct::key message = random_message();
    rct::ctkeyV outSk;
    // Three amounts for two destinations: the extra last one, 1000, is the fee, and 6000 + 3000 +
    // 1000 uses up the input of 10000.
    const rct::rctSig rv = rct::genRct(message, {real.sk}, destinations, {6000, 3000, 1000}, columns, amount_keys,
                                       static_cast<unsigned>(index), outSk, {0, 0}, software_device());
    EXPECT_EQ(rv.type, rct::rct_type_full);
    EXPECT_EQ(rv.txnFee, 1000u);
    // With true the range proofs are checked, with false the ring signature; the altered copies
    // below each fail in the half that covers them.
    EXPECT_TRUE(rct::verRct(rv, true)) << ring_size;
    EXPECT_TRUE(rct::verRct(rv, false)) << ring_size;
    EXPECT_EQ(rct::decodeRct(rv, amount_keys[1], 1, software_device()), 3000u);

    rct::rctSig other = rv;
    // The fee is part of the signed message, so even a change of 1 breaks the ring half.
    other.txnFee = 999;
    EXPECT_FALSE(rct::verRct(other, false));
    other = rv;
    other.p.MGs[0].II[0] = random_point();
    EXPECT_FALSE(rct::verRct(other, false));
    other = rv;
    other.p.rangeSigs[0].asig.ee = random_scalar();
    EXPECT_FALSE(rct::verRct(other, true));
  }

  // Without a fee entry the fee is 0.
  const owned_output real = make_output(9000);
  rct::ctkeyV unused;
  // A single column means a ring of one, which MLSAG refuses. The build below adds a second column
  // and succeeds.
  EXPECT_EQ(what_of([&] {
              rct::genRct(random_message(), {real.sk}, {random_point()}, {9000}, {{real.pk}}, {random_scalar()}, 0,
                          unused, {0, 0}, software_device());
            }),
            "Error! What is c if cols = 1!");
  const rct::ctkeyM columns = {{real.pk}, {{random_point(), random_point()}}};
  rct::ctkeyV outSk;
  const rct::rctSig no_fee = rct::genRct(random_message(), {real.sk}, {random_point()}, {9000}, columns,
                                         {random_scalar()}, 0, outSk, {0, 0}, software_device());
  EXPECT_EQ(no_fee.txnFee, 0u);
  EXPECT_TRUE(rct::verRct(no_fee, false));
}

TEST(rct_build, full_type_refuses_inconsistent_input)
{
  const owned_output a = make_output(5), b = make_output(6);
  const rct::ctkeyM columns = {{a.pk}, {{random_point(), random_point()}}};
  // Two entries per column describe two inputs. With one secret key this is a size mismatch, and
  // with two keys the sizes agree but the full type still refuses more than one input.
  const rct::ctkeyM two_rows = {{a.pk, b.pk}, {{random_point(), random_point()}, {random_point(), random_point()}}};
  const rct::keyV dest = {random_point()}, keys = {random_scalar()};
  const rct::key m = random_message();
  rct::ctkeyV outSk;
  // The calls capture by reference and run in the loop below, while all the locals they use are
  // still alive.
  const struct
  {
    const char* text;
    std::function<void()> call;
  } cases[] = {
    {"Different number of amounts/destinations",
     [&] { rct::genRct(m, {a.sk}, dest, {1, 2, 2}, columns, keys, 0, outSk, {0, 0}, software_device()); }},
    {"Different number of amount_keys/destinations",
     [&] { rct::genRct(m, {a.sk}, dest, {5}, columns, {}, 0, outSk, {0, 0}, software_device()); }},
    {"Bad index into mixRing",
     [&] { rct::genRct(m, {a.sk}, dest, {5}, columns, keys, 2, outSk, {0, 0}, software_device()); }},
    {"Bad mixRing size",
     [&] { rct::genRct(m, {a.sk}, dest, {5}, two_rows, keys, 0, outSk, {0, 0}, software_device()); }},
    {"genRct is not suitable for 2+ rings",
     [&] { rct::genRct(m, {a.sk, b.sk}, dest, {11}, two_rows, keys, 0, outSk, {0, 0}, software_device()); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(what_of(c.call), c.text);
}

TEST(rct_build, random_ring_forms_build_verifiable_signatures)
{
  const owned_output a = make_output(700), b = make_output(300);
  const rct::keyV dest = {random_point(), random_point()}, keys = {random_scalar(), random_scalar()};
  // Mixin counts the decoys, so 0 gives rings of one. That works because config {3, 4} signs with
  // CLSAG.
  for (const int mixin : {0, 3})
  {
    // Inputs of 700 + 300 equal outputs of 600 + 350 plus the fee of 50.
    const rct::rctSig rv = rct::genRctSimple(random_message(), {a.sk, b.sk}, {a.pk, b.pk}, dest, {700, 300},
                                             {600, 350}, keys, 50, mixin, {3, 4}, software_device());
    ASSERT_EQ(rv.mixRing.size(), 2u);
    EXPECT_EQ(rv.mixRing[0].size(), std::size_t(mixin) + 1);
    EXPECT_TRUE(rct::verRctSemanticsSimple(rv)) << mixin;
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(rv)) << mixin;
  }
  const rct::rctSig full = rct::genRct(random_message(), {a.sk}, {a.pk}, dest, {600, 50, 50}, keys, 2, {0, 0},
                                       software_device());
  // In the full form the outer list counts columns, so a mixin of 2 appears as mixRing.size() ==
  // 3, whereas the simple form above shows it in the length of each ring.
  EXPECT_EQ(full.mixRing.size(), 3u);
  EXPECT_TRUE(rct::verRct(full, true));
  EXPECT_TRUE(rct::verRct(full, false));
}
