/*
 * Covers the step that fills in what a parsed RingCT transaction does not get straight from its
 * blob: output keys and proof commitments. Some tests reach it through the blob parsers, others
 * call expand_transaction_1 directly on a fixture altered to break one condition. Refusals are
 * checked by the return value and, where the text matters, by captured log records. The base-only
 * flag recurs because that mode skips the proofs but still checks the outputs.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "format_fixtures.h"
#include "log_capture.h"
#include "quillstone_basic/tx_expansion.h"
#include "quillstone_basic/tx_hashing.h"

using namespace quillstone;

namespace
{
  std::string hex(const rct::key& k) { return kavrel_test::to_hex(k.bytes, 32); }

  // A point encoding that decodes to nothing.
  rct::key not_a_point()
  {
    // Tries y = 2, 3, 4 and so on until decompression fails. Roughly half of all y values lie on
    // the curve, so the search ends after a few steps.
    rct::key k{};
    for (unsigned y = 2;; ++y)
    {
      k.bytes[0] = static_cast<unsigned char>(y);
      ge_p3 p;
      if (ge_frombytes_vartime(&p, k.bytes) != 0)
        return k;
    }
  }
}

TEST(tx_expansion, restores_output_keys_and_proof_commitments)
{
  for (const std::uint8_t type : {rct::rct_type_clsag, rct::rct_type_bulletproof_plus})
  {
    const transaction built = format_fixtures::make_rct_tx(type, 1, 3, 4);
    transaction tx;
    // Parsing runs the expansion, so the checks below look at the parsed transaction and not at
    // the one that was built.
    ASSERT_TRUE(parse_and_validate_tx_from_blob(tx_to_blob(built), tx));
    const auto& rv = tx.rct_signatures;
    // The proof list in use depends on the type. One aggregated proof covers all three outputs,
    // hence three entries in a single V.
    const rct::keyV& V = type == rct::rct_type_clsag ? rv.p.bulletproofs[0].V : rv.p.bulletproofs_plus[0].V;
    ASSERT_EQ(V.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j)
    {
      const auto& key = std::get<txout_to_tagged_key>(tx.vout[j].target).key;
      EXPECT_EQ(kavrel_test::to_hex(key.data, 32), hex(rv.outPk[j].dest));
      // V holds the commitment times 1/8.
      EXPECT_EQ(hex(rct::scalarmult8(V[j])), hex(rv.outPk[j].mask));
    }
  }
}

TEST(tx_expansion, leaves_transactions_without_ringct_data_alone)
{
  transaction v1 = format_fixtures::genesis_tx(format_fixtures::genesis_tx_a);
  const blobdata before = tx_to_blob(v1);
  EXPECT_TRUE(expand_transaction_1(v1, false));
  EXPECT_EQ(tx_to_blob(v1), before);

  transaction coinbase = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 1, 1);
  coinbase.vin = {txin_gen{5}};
  // With no proofs left, an ordinary transaction would be refused when base_only is false. Success
  // here shows that a generation input ends the expansion before the proofs are looked at.
  coinbase.rct_signatures.p.bulletproofs_plus.clear();
  EXPECT_TRUE(expand_transaction_1(coinbase, false));

  transaction null_type = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 1, 1);
  null_type.rct_signatures.type = rct::rct_type_null;
  // The transaction still has an output, so an empty outPk would be a size mismatch for any RingCT
  // type; the null type is accepted before that comparison.
  null_type.rct_signatures.outPk.clear();
  EXPECT_TRUE(expand_transaction_1(null_type, false));
  EXPECT_TRUE(null_type.rct_signatures.outPk.empty());
}

TEST(tx_expansion, refuses_proof_lists_that_cannot_cover_the_outputs)
{
  struct case_t
  {
    const char* name;
    std::uint8_t type;
    std::size_t proofs, rounds, outputs;
    bool base_only;
    const char* refusal;  // null when the expansion succeeds
  };
  const char* const prefix = "Failed to parse transaction from blob, bad ";
  // Capacity doubles with each round: 7 rounds cover 2 outputs and 8 cover 4, so 3 outputs need 8.
  // Exactly one proof is accepted, and fewer than the six rounds for a single output are refused
  // by a separate message. Twelve rounds pass for a Bulletproof but not for a Bulletproof+.
  const case_t cases[] = {
    {"two proofs, base only", rct::rct_type_bulletproof_plus, 2, 7, 2, true, nullptr},
    {"two proofs", rct::rct_type_bulletproof_plus, 2, 7, 2, false, "bulletproofs_plus size in tx <"},
    {"no proof", rct::rct_type_clsag, 0, 7, 2, false, "bulletproofs size in tx <"},
    {"capacity 2 for 3 outputs", rct::rct_type_bulletproof_plus, 1, 7, 3, false,
     "bulletproofs_plus max outputs in tx <"},
    {"capacity 4 for 3 outputs", rct::rct_type_bulletproof_plus, 1, 8, 3, false, nullptr},
    {"capacity 2 for 3 outputs, Bulletproof", rct::rct_type_clsag, 1, 7, 3, false, "bulletproofs max outputs in tx <"},
    {"five rounds", rct::rct_type_clsag, 1, 5, 1, false, "bulletproofs L size in tx <"},
    {"Bulletproof of 12 rounds", rct::rct_type_clsag, 1, 12, 3, false, nullptr},
    {"Bulletproof of 80 rounds", rct::rct_type_clsag, 1, 80, 3, false, nullptr},
    {"Bulletproof+ of 12 rounds", rct::rct_type_bulletproof_plus, 1, 12, 3, false,
     "bulletproofs_plus max outputs in tx <"},
  };
  for (const auto& c : cases)
  {
    kavrel_test::log_capture logs("qs:INFO");
    transaction tx = format_fixtures::make_rct_tx(c.type, 1, c.outputs, 2);
    auto& p = tx.rct_signatures.p;
    if (c.type == rct::rct_type_bulletproof_plus)
    {
      // Extra proofs are copies of the first and a count of 0 empties the list. L and R are always
      // resized together, so the round count is the only thing that varies.
      p.bulletproofs_plus.resize(c.proofs, p.bulletproofs_plus[0]);
      for (auto& proof : p.bulletproofs_plus)
        proof.L.resize(c.rounds), proof.R.resize(c.rounds);
    }
    else
    {
      p.bulletproofs.resize(c.proofs, p.bulletproofs[0]);
      for (auto& proof : p.bulletproofs)
        proof.L.resize(c.rounds), proof.R.resize(c.rounds);
    }
    const bool ok = expand_transaction_1(tx, c.base_only);
    EXPECT_EQ(ok, c.refusal == nullptr) << c.name;
    if (c.refusal)
    {
      // The record names the transaction by its id.
      crypto::hash id;
      ASSERT_TRUE(calculate_transaction_hash(tx, id));
      // Each refusal text ends in an opening bracket, and the 64 hex digits of the id and the
      // closing bracket complete the record.
      const std::string expected = std::string(prefix) + c.refusal + kavrel_test::to_hex(id.data, 32) + ">";
      EXPECT_EQ(logs.count("qs", expected), 1u) << c.name << "\n" << logs.all_text();
    }
    if (ok && !c.base_only)
    {
      // Indexing the first proof is valid here because an expansion that is not base-only succeeds
      // only with one proof present. V must end up with one entry per output.
      const std::size_t v = c.type == rct::rct_type_bulletproof_plus ? p.bulletproofs_plus[0].V.size()
                                                                     : p.bulletproofs[0].V.size();
      EXPECT_EQ(v, c.outputs) << c.name;
    }
  }
}

TEST(tx_expansion, the_id_in_a_refusal_is_computed_only_when_the_record_is_written)
{
  for (const bool info : {false, true})
  {
    kavrel_test::log_capture logs(info ? "qs:INFO" : "qs:ERROR");
    transaction tx = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 2, 4);
    tx.rct_signatures.p.bulletproofs_plus.clear();
    EXPECT_FALSE(expand_transaction_1(tx, false));
    // The cache flag serves as the probe: hashing for the record sets it. At ERROR level the INFO
    // record is dropped, and the flag stays false because no id was worked out.
    EXPECT_EQ(tx.hash_valid.load(), info);
    EXPECT_EQ(logs.count("bad bulletproofs_plus size"), info ? 1u : 0u);
  }
}

TEST(tx_expansion, commitment_that_is_not_a_point_fails_the_parse_without_throwing)
{
  transaction tx = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 2, 4);
  tx.rct_signatures.outPk[1].mask = not_a_point();
  const blobdata blob = tx_to_blob(tx);
  transaction parsed;
  // Starts as true so that a parse that threw before assigning would also fail the check that
  // follows.
  bool ok = true;
  kavrel_test::log_capture logs("*:INFO");
  EXPECT_NO_THROW(ok = parse_and_validate_tx_from_blob(blob, parsed));
  EXPECT_FALSE(ok);
  // One failed parse leaves two matching records. They are counted before the next parse, which
  // logs into the same capture.
  EXPECT_EQ(logs.count("qs", "Failed to expand transaction data"), 2u) << logs.all_text();
  crypto::hash id;
  EXPECT_NO_THROW(ok = parse_and_validate_tx_from_blob(blob, parsed, id));
  EXPECT_FALSE(ok);
  // The base alone does not use the commitments.
  transaction base;
  EXPECT_TRUE(parse_and_validate_tx_base_from_blob(blob, base));
}

TEST(tx_expansion, outputs_without_a_one_time_key_are_refused)
{
  transaction tx = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 2, 4);
  // The direct call and both parsers must refuse this target, the base parser included, since
  // output keys are needed even without proofs.
  tx.vout[1].target = txout_to_scripthash{};
  EXPECT_FALSE(expand_transaction_1(tx, false));
  const blobdata blob = tx_to_blob(tx);
  transaction parsed, base;
  EXPECT_FALSE(parse_and_validate_tx_from_blob(blob, parsed));
  // A pruned transaction has no id to show in the log line; that must not
  // turn the refusal into an exception.
  bool ok = true;
  EXPECT_NO_THROW(ok = parse_and_validate_tx_base_from_blob(blob, base));
  EXPECT_FALSE(ok);

  transaction mismatch = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 2, 4);
  // Leaves one outPk entry for two outputs. The count is compared in base-only mode too.
  mismatch.rct_signatures.outPk.pop_back();
  EXPECT_FALSE(expand_transaction_1(mismatch, true));
}
