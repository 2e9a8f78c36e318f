/*
 * Builds valid signatures, changes them in chosen places, and checks the verifier's answer
 * together with its log text. Verification comes in two halves that are tested apart: the semantic
 * half covers list sizes, range proofs and the balance of amounts, and the ring half covers the
 * ring signatures against mixRing. verRctSemanticsSimple takes one signature or a batch and
 * verRctNonSemanticsSimple takes one; verRct does either half for type 1, chosen by its flag.
 * run_logged returns the answer with the log text, so where the whole text is compared an
 * unexpected extra record fails a test just as a missing one does.
 */
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rct_tx_fixtures.h"
#include "rct_sigs/rct_sigs.h"

using namespace rct_test;

namespace
{
  rct::rctSig signed_tx(const rct::RCTConfig& config, std::size_t inputs, std::size_t outputs,
                        std::size_t ring_size = 3)
  {
    // Inputs are worth 10000 and outputs 1000, and make_tx turns the rest into the fee: 2 inputs
    // and 2 outputs leave 20000 - 2000 = 18000. The sum is unsigned, so more than ten outputs per
    // input would wrap the fee.
    std::vector<rct::kvr_amount> in(inputs, 10000), out(outputs, 1000);
    return build_simple(make_tx(in, out, ring_size), config, software_device());
  }

  // Each config yields another signature type: borromean has MLSAGs and one range signature per
  // output, bulletproof2 has MLSAGs with aggregate proofs, and clsag_bp and bp_plus have CLSAGs,
  // the latter with its proofs in bulletproofs_plus.
  const rct::RCTConfig borromean{0, 0}, bulletproof2{2, 2}, clsag_bp{3, 3}, bp_plus{3, 4};

  // A type 1 signature over one input.
  rct::rctSig full_tx(std::size_t outputs)
  {
    const owned_output real = make_output(1000 * outputs + 10);
    // Here the outer index is the ring position and the inner one the input. The real key sits in
    // column 0, the position passed to genRct below, and column 1 is a decoy.
    const rct::ctkeyM columns = {{real.pk}, {{random_point(), random_point()}}};
    rct::keyV dest, keys;
    std::vector<rct::kvr_amount> amounts;
    for (std::size_t i = 0; i < outputs; ++i)
    {
      dest.push_back(random_point());
      keys.push_back(random_scalar());
      amounts.push_back(1000);
    }
    // The fee goes in as one more amount after the outputs, which makes `amounts` one entry longer
    // than `dest`. For two outputs the input of 2010 covers 1000 + 1000 + 10.
    amounts.push_back(10);
    rct::ctkeyV outSk;
    return rct::genRct(random_message(), {real.sk}, dest, amounts, columns, keys, 0, outSk, {0, 0},
                       software_device());
  }

  rct::key undecodable_point()
  {
    rct::key k;
    // Read as a little-endian number this is 2^255 - 1 with the sign bit clear. That lies above
    // the field prime 2^255 - 19, so it is not a canonical coordinate and point decoding refuses
    // it.
    std::memset(k.bytes, 0xff, 32);
    k.bytes[31] = 0x7f;
    return k;
  }

  struct logged_answer
  {
    bool result;
    std::string text;
  };

  // The answer of `check` and every "ringct" record it wrote.
  logged_answer run_logged(const std::function<bool()>& check)
  {
    log_capture logs("ringct:INFO");
    const bool result = check();
    std::string text;
    // Records of other categories are left out, and each kept one ends in a newline, so tests can
    // compare the whole text and the order of records.
    for (const auto& r : logs.records())
      if (r.category == "ringct")
        text += r.message + "\n";
    return {result, text};
  }
}

TEST(rct_verify_semantics, empty_batch_passes_without_a_word)
{
  // The vector type is spelled out because a bare {} could also stand for a default rctSig, which
  // the single-signature overload takes.
  const logged_answer a = run_logged([] { return rct::verRctSemanticsSimple(std::vector<const rct::rctSig*>{}); });
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.text, "");
}

TEST(rct_verify_semantics, refuses_malformed_signatures_before_any_point_work)
{
  const rct::rctSig plus = signed_tx(bp_plus, 2, 2);
  const rct::rctSig simple = signed_tx(borromean, 2, 2);
  const rct::rctSig old = signed_tx(bulletproof2, 1, 2);
  const rct::rctSig clsag = signed_tx(clsag_bp, 1, 2);
  const struct
  {
    const char* what;
    const rct::rctSig& base;
    std::function<void(rct::rctSig&)> alter;
    const char* text;
  } cases[] = {
    {"type 0", plus, [](rct::rctSig& rv) { rv.type = 0; }, "verRctSemanticsSimple called on non simple rctSig"},
    {"type 1", plus, [](rct::rctSig& rv) { rv.type = 1; }, "verRctSemanticsSimple called on non simple rctSig"},
    {"type 7", plus, [](rct::rctSig& rv) { rv.type = 7; }, "verRctSemanticsSimple called on non simple rctSig"},
    {"output without proof", plus, [](rct::rctSig& rv) { rv.outPk.push_back(rv.outPk[0]); },
     "Mismatched sizes of outPk and bulletproofs_plus"},
    {"MLSAG on CLSAG type", clsag, [](rct::rctSig& rv) { rv.p.MGs.resize(1); }, "MGs are not empty for CLSAG"},
    {"CLSAG missing", plus, [](rct::rctSig& rv) { rv.p.CLSAGs.pop_back(); },
     "Mismatched sizes of rv.p.pseudoOuts and rv.p.CLSAGs"},
    {"base pseudo-outputs on a new type", plus, [](rct::rctSig& rv) { rv.pseudoOuts = rv.p.pseudoOuts; },
     "rv.pseudoOuts is not empty"},
    {"hidden amount missing", plus, [](rct::rctSig& rv) { rv.ecdhInfo.pop_back(); },
     "Mismatched sizes of outPk and rv.ecdhInfo"},
    {"proofs of the wrong kind", old, [](rct::rctSig& rv) { rv.p.bulletproofs.clear(); },
     "Mismatched sizes of outPk and bulletproofs"},
    {"malformed only proof", old, [](rct::rctSig& rv) { rv.p.bulletproofs[0].L.pop_back(); },
     "Mismatched bulletproof L/R size\nMismatched sizes of outPk and bulletproofs"},
    {"CLSAG on MLSAG type", old, [](rct::rctSig& rv) { rv.p.CLSAGs.resize(1); }, "CLSAGs are not empty for MLSAG"},
    {"MLSAG missing", old, [](rct::rctSig& rv) { rv.p.MGs.clear(); },
     "Mismatched sizes of rv.p.pseudoOuts and rv.p.MGs"},
    {"proof padded beyond its amounts", plus,
     [](rct::rctSig& rv) {
       // L and R grow together so that the L/R size check does not fire first. A proof over two
       // 64-bit amounts has log2(128) = 7 rounds; one round more makes room for four amounts,
       // twice what is needed.
       rv.p.bulletproofs_plus[0].L.push_back(rv.p.bulletproofs_plus[0].L[0]);
       rv.p.bulletproofs_plus[0].R.push_back(rv.p.bulletproofs_plus[0].R[0]);
     },
     "Invalid bulletproof V/L\nMismatched sizes of outPk and bulletproofs_plus"},
    {"proof of more amounts than it has room for", plus,
     [](rct::rctSig& rv) { rv.p.bulletproofs_plus[0].V.push_back(rv.p.bulletproofs_plus[0].V[0]); },
     "Invalid bulletproof V/L\nMismatched sizes of outPk and bulletproofs_plus"},
    {"proof of too many rounds", old,
     [](rct::rctSig& rv) {
       // Eleven rounds would span 2^11 = 2048 bits, or 32 amounts of 64 bits. The length alone is
       // refused, so the added points can be plain identities.
       rv.p.bulletproofs[0].L.resize(11, rct::identity);
       rv.p.bulletproofs[0].R.resize(11, rct::identity);
     },
     "Invalid bulletproof L size\nMismatched sizes of outPk and bulletproofs"},
    {"Borromean proof missing", simple, [](rct::rctSig& rv) { rv.p.rangeSigs.pop_back(); },
     "Mismatched sizes of outPk and rv.p.rangeSigs"},
    {"type 2 MLSAG missing", simple, [](rct::rctSig& rv) { rv.p.MGs.pop_back(); },
     "Mismatched sizes of rv.pseudoOuts and rv.p.MGs"},
    {"prunable pseudo-outputs on type 2", simple, [](rct::rctSig& rv) { rv.p.pseudoOuts = rv.pseudoOuts; },
     "rv.p.pseudoOuts is not empty"},
  };
  for (const auto& c : cases)
  {
    rct::rctSig rv = c.base;
    c.alter(rv);
    // A second, unbalanced signature behind it: the structural pass of the
    // whole batch comes before any sum.
    rct::rctSig unbalanced = c.base;
    // The raised fee breaks only the balance. This signature goes first in the batch, so a
    // verifier that finished one signature before starting the next would fail on its sum and not
    // give the expected text.
    unbalanced.txnFee += 1;
    const logged_answer a = run_logged([&] { return rct::verRctSemanticsSimple({&unbalanced, &rv}); });
    EXPECT_FALSE(a.result) << c.what;
    EXPECT_EQ(a.text, std::string(c.text) + "\n") << c.what;
  }
  // A null entry is refused with false and a record, even behind a valid signature; it does not
  // throw.
  const logged_answer null = run_logged([&] { return rct::verRctSemanticsSimple({&plus, nullptr}); });
  EXPECT_FALSE(null.result);
  EXPECT_EQ(null.text, "rctSig pointer is NULL\n");
}

TEST(rct_verify_semantics, looks_only_at_the_lists_its_type_uses)
{
  rct::rctSig simple = signed_tx(borromean, 1, 2);
  // Type 2 passes with entries in these lists, unlike the bulletproof2 signature above, which is
  // refused for a stray CLSAG.
  simple.p.CLSAGs.resize(3);
  simple.p.bulletproofs_plus.resize(1);
  EXPECT_TRUE(rct::verRctSemanticsSimple(simple));

  // No outputs and no proofs: the pseudo-outputs must carry the fee alone.
  rct::rctSig empty;
  empty.type = rct::rct_type_bulletproof_plus;
  empty.txnFee = 77;
  // The pseudo-outputs must equal the outputs plus fee*H. With no outputs and a zero mask, 77*H
  // matches a fee of 77 exactly, and a fee of 78 misses by one H.
  empty.p.pseudoOuts = {rct::scalarmultH(rct::d2h(77))};
  // The semantic half compares only the number of CLSAGs with the pseudo-outputs, so a default one
  // will do.
  empty.p.CLSAGs.resize(1);
  EXPECT_TRUE(rct::verRctSemanticsSimple(empty));
  empty.txnFee = 78;
  EXPECT_FALSE(rct::verRctSemanticsSimple(empty));
}

TEST(rct_verify_semantics, names_the_first_failing_borromean_proof_across_the_batch)
{
  const rct::rctSig first = signed_tx(borromean, 1, 2);
  rct::rctSig second = signed_tx(borromean, 1, 3);
  EXPECT_TRUE(rct::verRctSemanticsSimple({&first, &second}));

  // Proofs are counted across the batch: the first signature holds proofs 0 and 1, the second 2 to
  // 4. The two broken here are 4 and 2, and the lowest is the one reported.
  second.p.rangeSigs[2].asig.ee = random_scalar();
  second.p.rangeSigs[0].asig.s0[4] = random_scalar();
  const logged_answer a = run_logged([&] { return rct::verRctSemanticsSimple({&first, &second}); });
  EXPECT_FALSE(a.result);
  EXPECT_EQ(a.text, "Range proof verified failed for proof 2\n");
}

TEST(rct_verify_semantics, a_failing_aggregate_batch_is_reported_once)
{
  rct::rctSig plus = signed_tx(bp_plus, 1, 2);
  const rct::rctSig old = signed_tx(bulletproof2, 1, 2);
  EXPECT_TRUE(rct::verRctSemanticsSimple({&plus, &old}));

  // A random scalar keeps the proof's shape valid, so the failure comes from the joint check of
  // the batch, whose record does not say which proof is at fault.
  plus.p.bulletproofs_plus[0].r1 = random_scalar();
  const logged_answer a = run_logged([&] { return rct::verRctSemanticsSimple({&plus, &old}); });
  EXPECT_FALSE(a.result);
  EXPECT_EQ(a.text, "Aggregate range proof verified failed\n");

  rct::rctSig bad_old = old;
  bad_old.p.bulletproofs[0].t = random_scalar();
  EXPECT_FALSE(rct::verRctSemanticsSimple(bad_old));
}

TEST(rct_verify_semantics, undecodable_commitment_is_a_refusal_not_an_exception)
{
  const rct::rctSig base = signed_tx(bp_plus, 1, 2);
  for (const bool pseudo : {false, true})
  {
    rct::rctSig rv = base;
    (pseudo ? rv.p.pseudoOuts[0] : rv.outPk[1].mask) = undecodable_point();
    const logged_answer a = run_logged([&] { return rct::verRctSemanticsSimple(rv); });
    EXPECT_FALSE(a.result);
    EXPECT_NE(a.text.find("Error in verRctSemanticsSimple: ge_frombytes_vartime failed"), std::string::npos)
      << a.text;
  }
}

TEST(rct_verify_rings, refuses_types_and_shapes_it_does_not_handle)
{
  // make_tx puts the real member of input 0 at (0*5 + 3 - 1) % 3 = 2, so the row that alters
  // mixRing[0][2] hits the real key and not a decoy.
  const rct::rctSig plus = signed_tx(bp_plus, 2, 2);
  const rct::rctSig simple = signed_tx(borromean, 2, 2);
  const struct
  {
    const char* what;
    const rct::rctSig& base;
    std::function<void(rct::rctSig&)> alter;
    const char* text;
  } cases[] = {
    {"type 1", plus, [](rct::rctSig& rv) { rv.type = 1; }, "verRctNonSemanticsSimple called on non simple rctSig"},
    {"type 7", plus, [](rct::rctSig& rv) { rv.type = 7; }, "verRctNonSemanticsSimple called on non simple rctSig"},
    {"type 2 pseudo-output missing", simple, [](rct::rctSig& rv) { rv.pseudoOuts.pop_back(); },
     "Mismatched sizes of rv.pseudoOuts and mixRing"},
    {"pseudo-output missing", plus, [](rct::rctSig& rv) { rv.p.pseudoOuts.pop_back(); },
     "Mismatched sizes of rv.p.pseudoOuts and mixRing"},
    {"empty ring", plus,
     [](rct::rctSig& rv) {
       // All three lists are emptied so that their sizes still agree and the empty ring itself is
       // what gets refused. The text is logged once where the check fails and again where the
       // exception is caught.
       rv.mixRing.clear();
       rv.p.pseudoOuts.clear();
       rv.p.CLSAGs.clear();
     },
     "Empty mixRing\nError in verRctNonSemanticsSimple: Empty mixRing"},
    // The semantic check would have refused these; the ring half must not
    // read past the end of the signature list either.
    {"CLSAG missing", plus, [](rct::rctSig& rv) { rv.p.CLSAGs.pop_back(); },
     "Mismatched sizes of rv.p.CLSAGs and mixRing"},
    {"MLSAG missing", simple, [](rct::rctSig& rv) { rv.p.MGs.clear(); }, "Mismatched sizes of rv.p.MGs and mixRing"},
    // Malformed parts of one input: that input fails, nothing throws.
    {"response missing", plus, [](rct::rctSig& rv) { rv.p.CLSAGs[1].s.pop_back(); },
     "Signature scalar vector is the wrong size!\nverRctMGSimple/verRctCLSAGSimple failed for input 1"},
    {"empty ring row", plus, [](rct::rctSig& rv) { rv.mixRing[1].clear(); },
     "Empty pubs\nverRctMGSimple/verRctCLSAGSimple failed for input 1"},
    {"pseudo-output not a point", plus, [](rct::rctSig& rv) { rv.p.pseudoOuts[1] = undecodable_point(); },
     "point conv failed\nverRctMGSimple/verRctCLSAGSimple failed for input 1"},
    {"ring member not a point", plus, [](rct::rctSig& rv) { rv.mixRing[0][2].dest = undecodable_point(); },
     "ge_frombytes_vartime failed at 490\nverRctMGSimple/verRctCLSAGSimple failed for input 0"},
    {"key image not a point", plus, [](rct::rctSig& rv) { rv.p.CLSAGs[0].I = undecodable_point(); },
     "ge_frombytes_vartime failed at 490\nverRctMGSimple/verRctCLSAGSimple failed for input 0"},
    {"MLSAG scalar column missing", simple, [](rct::rctSig& rv) { rv.p.MGs[1].ss.pop_back(); },
     "Bad scalar matrix dimensions\nverRctMGSimple/verRctCLSAGSimple failed for input 1"},
    {"MLSAG key image missing", simple, [](rct::rctSig& rv) { rv.p.MGs[0].II.clear(); },
     "Wrong number of key images present\nverRctMGSimple/verRctCLSAGSimple failed for input 0"},
    {"MLSAG key image not a point", simple, [](rct::rctSig& rv) { rv.p.MGs[0].II[0] = undecodable_point(); },
     "ge_frombytes_vartime failed at 490\nMLSAG_Ver failed: ge_frombytes_vartime failed at 490\n"
     "verRctMGSimple/verRctCLSAGSimple failed for input 0"},
  };
  for (const auto& c : cases)
  {
    rct::rctSig rv = c.base;
    c.alter(rv);
    const logged_answer a = run_logged([&] { return rct::verRctNonSemanticsSimple(rv); });
    EXPECT_FALSE(a.result) << c.what;
    EXPECT_EQ(a.text, std::string(c.text) + "\n") << c.what;
  }
  // The flag makes no difference to the type check: both halves refuse a type 2 signature.
  for (const bool semantics : {true, false})
  {
    const logged_answer a = run_logged([&] { return rct::verRct(simple, semantics); });
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.text, "verRct called on non-full rctSig\n");
  }
}

TEST(rct_verify_rings, names_the_first_input_whose_ring_signature_fails)
{
  for (const auto& config : {clsag_bp, bulletproof2})
  {
    // Only the middle one of three inputs gets broken, so an answer that named the first or the
    // last input would not pass.
    rct::rctSig rv = signed_tx(config, 3, 2);
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(rv));
    if (rct::is_rct_clsag(rv.type))
      rv.p.CLSAGs[1].s[0] = random_scalar();
    else
      rv.p.MGs[1].cc = random_scalar();
    const logged_answer a = run_logged([&] { return rct::verRctNonSemanticsSimple(rv); });
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.text, "verRctMGSimple/verRctCLSAGSimple failed for input 1\n");
  }
}

TEST(rct_verify_full, checks_the_shape_before_the_range_proofs)
{
  rct::rctSig rv = full_tx(2);
  EXPECT_TRUE(rct::verRct(rv, true));
  // With both a second MG and a broken range proof, the single record shows that the shape check
  // comes first and ends the verification.
  rv.p.MGs.push_back(rv.p.MGs[0]);
  rv.p.rangeSigs[0].asig.ee = random_scalar();
  logged_answer a = run_logged([&] { return rct::verRct(rv, true); });
  EXPECT_FALSE(a.result);
  EXPECT_EQ(a.text, "full rctSig has not one MG\n");

  rv.p.MGs.clear();
  a = run_logged([&] { return rct::verRct(rv, false); });
  EXPECT_FALSE(a.result);
  EXPECT_EQ(a.text, "full rctSig has not one MG\n");

  rct::rctSig no_outputs;
  no_outputs.type = rct::rct_type_full;
  // The semantic half counts the MGs but does not verify them, so an empty one passes here.
  no_outputs.p.MGs.resize(1);
  EXPECT_TRUE(rct::verRct(no_outputs, true));

  const struct
  {
    std::function<void(rct::rctSig&)> alter;
    const char* text;
  } cases[] = {
    {[](rct::rctSig& s) { s.p.rangeSigs.pop_back(); }, "Mismatched sizes of outPk and rv.p.rangeSigs\n"},
    {[](rct::rctSig& s) { s.ecdhInfo.pop_back(); }, "Mismatched sizes of outPk and rv.ecdhInfo\n"},
    {[](rct::rctSig& s) { s.p.rangeSigs[1].Ci[0] = random_point(); }, "Range proof verified failed for proof 1\n"},
  };
  const rct::rctSig base = full_tx(3);
  for (const auto& c : cases)
  {
    rct::rctSig s = base;
    c.alter(s);
    a = run_logged([&] { return rct::verRct(s, true); });
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.text, c.text);
  }
  rct::rctSig bad_ring = base;
  // Column 1 holds the decoy. Each ring member enters the signature's challenges, so altering a
  // decoy's commitment fails as surely as altering the real one.
  bad_ring.mixRing[1][0].mask = random_point();
  a = run_logged([&] { return rct::verRct(bad_ring, false); });
  EXPECT_FALSE(a.result);
  EXPECT_EQ(a.text, "MG signature verification failed\n");
}

TEST(rct_verify_threads, concurrent_callers_share_the_pool)
{
  const std::vector<rct::rctSig> sigs = {signed_tx(borromean, 2, 2), signed_tx(bp_plus, 2, 2),
                                         signed_tx(clsag_bp, 2, 2), signed_tx(bulletproof2, 2, 2)};
  std::vector<rct::rctSig> bad = sigs;
  for (auto& rv : bad)
    rv.txnFee += 1;
  // Bytes rather than bool, because std::vector<bool> packs its elements and writes by different
  // threads to neighbours would race. Thread t writes only entries 2t and 2t + 1, e.g. 2 and 3 for
  // t = 1, and the result is read after the joins.
  std::vector<std::uint8_t> ok(sigs.size() * 2, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < sigs.size(); ++t)
    threads.emplace_back([&, t] {
      ok[2 * t] = rct::verRctSemanticsSimple(sigs[t]) && rct::verRctNonSemanticsSimple(sigs[t]);
      ok[2 * t + 1] = !rct::verRctSemanticsSimple(bad[t]);
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(ok, std::vector<std::uint8_t>(ok.size(), 1));
}
