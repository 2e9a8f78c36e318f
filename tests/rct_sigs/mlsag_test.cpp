/*
 * Signs key matrices with MLSAG and checks the results at three levels: the bare matrix form, the
 * full type with several inputs and a balance row, and the simple type with one input against its
 * pseudo-output. Helpers build matrices and rings with known secrets at one column and random
 * points elsewhere; tests then alter a copy and expect the verifier to refuse it. Generation
 * reports bad input by throwing, while verification returns false and logs, and the tests hold the
 * two apart. A Python model fed with text lines gives a second opinion on the hashed data. The
 * last test covers the random placing of the real member in a ring.
 */
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "rct_fixtures.h"
#include "rct_sigs/mlsag.h"

using namespace rct_test;

namespace
{
  // A cols x rows key matrix whose column `index` has known secrets.
  struct key_matrix
  {
    // Indexed as pk[column][row]: a column is one ring member, a row one key of that member.
    rct::keyM pk;
    // One secret per row, all belonging to the signer's column.
    rct::keyV xx;
  };

  key_matrix make_matrix(std::size_t cols, std::size_t rows, std::size_t index)
  {
    key_matrix m;
    m.pk.assign(cols, rct::keyV(rows));
    for (std::size_t j = 0; j < rows; ++j)
      m.xx.push_back(random_scalar());
    // With 2 columns and index 1, pk[1][j] is xx[j]*G, while pk[0][j] is a random point whose
    // secret is not kept.
    for (std::size_t i = 0; i < cols; ++i)
      for (std::size_t j = 0; j < rows; ++j)
        m.pk[i][j] = i == index ? base_mult(m.xx[j]) : random_point();
    return m;
  }

  // Encodes y = 2^255 - 1 with the sign bit clear. That is not below the field prime 2^255 - 19,
  // so it is no canonical point encoding.
  rct::key undecodable_point()
  {
    rct::key k;
    std::memset(k.bytes, 0xff, 32);
    k.bytes[31] = 0x7f;
    return k;
  }

  // The fee as a point without a mask, so it can stand beside the output commitments in the
  // balance row.
  rct::key fee_key(rct::kvr_amount fee) { return rct::scalarmultH(rct::d2h(fee)); }

  // The line the Python model reads for one MLSAG.
  std::string model_line(const rct::key& message, const rct::keyM& pk, const rct::mgSig& sig, std::size_t dsRows)
  {
    // The three sizes come early so that the reader can split the flat list. A 2 x 2 matrix with
    // one key image gives 5 leading fields, 1 image, 4 keys and 4 scalars, 14 in all. sig.II must
    // hold dsRows entries or the later fields shift.
    std::ostringstream line;
    line << hex(message) << ' ' << pk.size() << ' ' << pk[0].size() << ' ' << dsRows << ' ' << hex(sig.cc);
    for (const auto& k : sig.II)
      line << ' ' << hex(k);
    for (const auto& column : pk)
      for (const auto& k : column)
        line << ' ' << hex(k);
    for (const auto& column : sig.ss)
      for (const auto& k : column)
        line << ' ' << hex(k);
    return line.str() + "\n";
  }

  // Runs the model once for the whole batch and returns its answers without line ends. EXPECT lets
  // the function still return after a failed run; the caller's comparison then fails on the
  // missing answers.
  std::vector<std::string> model_answers(const std::string& input)
  {
    const auto r = kavrel_test::run_command(
      {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/ring_signature_model.py", "--mlsag"}, input);
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> answers;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      answers.push_back(line);
    return answers;
  }

  // The point of order 2, (0, -1).
  rct::key order_two_point()
  {
    // Doubling this point gives the identity, so a challenge times it vanishes when the challenge
    // is even.
    return key_from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  }

  // Signs with key images that carry a small-order component.
  class torsion_image_device : public hw::core::device_default
  {
  public:
    bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                       rct::key& II) override
    {
      // II is filled in by the base call, so the extra component can be added only afterwards. The
      // nonce and its points are left alone.
      if (!device_default::mlsag_prepare(H, xx, a, aG, aHP, II))
        return false;
      II = rct::addKeys(II, order_two_point());
      return true;
    }
  };

  // A full-type ring: `inputs` owned outputs at column `index` of `cols`.
  struct full_ring
  {
    // Indexed as pubs[column][input], with a destination and a commitment in each entry.
    rct::ctkeyM pubs;
    // inSk runs parallel to the inputs; outSk and outPk run parallel to the outputs.
    rct::ctkeyV inSk, outSk, outPk;
    rct::kvr_amount fee = 0;
  };

  // Inputs of 30 and 20 (or 50 alone) paying 35 and 10 with a fee of 5.
  full_ring make_full_ring(std::size_t cols, std::size_t inputs, std::size_t index)
  {
    full_ring r;
    // The amounts add up to 50 in both cases. `inputs` must be 1 or 2, as the list has no third
    // entry to read.
    const std::vector<rct::kvr_amount> in_amounts =
      inputs == 1 ? std::vector<rct::kvr_amount>{50} : std::vector<rct::kvr_amount>{30, 20};
    r.pubs.assign(cols, rct::ctkeyV(inputs));
    for (std::size_t j = 0; j < inputs; ++j)
    {
      const owned_output o = make_output(in_amounts[j]);
      r.inSk.push_back(o.sk);
      // Decoys are random in both parts, so their commitments open to nothing known and the
      // signer's column alone balances.
      for (std::size_t i = 0; i < cols; ++i)
        r.pubs[i][j] = i == index ? o.pk : rct::ctkey{random_point(), random_point()};
    }
    for (const rct::kvr_amount amount : {35, 10})
    {
      const owned_output o = make_output(amount);
      r.outSk.push_back(o.sk);
      r.outPk.push_back(o.pk);
    }
    // 50 in equals 35 + 10 out plus 5. Tests that need an imbalance change the fee or a commitment
    // afterwards.
    r.fee = 5;
    return r;
  }
}

TEST(mlsag, signs_and_verifies_every_row_layout_and_signer_column)
{
  // dsRows counts the leading rows that get a key image; the rows after them are signed without
  // one. It may be anything from 0 to the number of rows.
  const struct
  {
    std::size_t cols, rows, dsRows, index;
  } cases[] = {
    {2, 2, 1, 0},  {2, 2, 1, 1},  {11, 2, 1, 10}, {16, 2, 1, 0}, {16, 2, 1, 15},  // simple types
    {11, 3, 2, 4}, {16, 4, 3, 15},                                                // full type
    {5, 3, 3, 2},  {5, 3, 0, 0},                                                  // all or no key images
  };
  for (const auto& c : cases)
  {
    const key_matrix m = make_matrix(c.cols, c.rows, c.index);
    const rct::key message = random_message();
    const rct::mgSig sig = rct::MLSAG_Gen(message, m.pk, m.xx, c.index, c.dsRows, software_device());
    EXPECT_TRUE(rct::MLSAG_Ver(message, m.pk, sig, c.dsRows)) << c.cols << "x" << c.rows << " ds " << c.dsRows;
    // ASSERT and not EXPECT, because the loop below indexes the key images up to dsRows.
    ASSERT_EQ(sig.II.size(), c.dsRows);
    // Key images x*Hp(P), by libsodium.
    for (std::size_t j = 0; j < c.dsRows; ++j)
    {
      ge_p3 Hp;
      // The hash is taken of the signer's own key in this row, so column c.index is the one that
      // matters.
      rct::hash_to_p3(Hp, m.pk[c.index][j]);
      rct::key Hp_key, ki;
      ge_p3_tobytes(Hp_key.bytes, &Hp);
      ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ki.bytes, m.xx[j].bytes, Hp_key.bytes), 0);
      EXPECT_EQ(hex(sig.II[j]), hex(ki));
    }
    rct::key other = message;
    // One flipped bit in the message has to be enough to refuse the signature.
    other.bytes[5] ^= 4;
    EXPECT_FALSE(rct::MLSAG_Ver(other, m.pk, sig, c.dsRows));
  }
}

TEST(mlsag, independent_model_rebuilds_the_hashed_list_of_every_row_layout)
{
  // The model lays out each column's list as the message, (key, L, R) per
  // key-image row and (key, L) per other row; it accepts ours and nothing
  // else.
  const struct
  {
    std::size_t cols, rows, dsRows, index;
  } cases[] = {{2, 2, 1, 1}, {4, 3, 2, 0}, {3, 3, 3, 2}, {3, 2, 0, 1}};
  std::string input;
  std::vector<std::string> expected;
  for (const auto& c : cases)
  {
    const key_matrix m = make_matrix(c.cols, c.rows, c.index);
    const rct::key message = random_message();
    rct::mgSig sig = rct::MLSAG_Gen(message, m.pk, m.xx, c.index, c.dsRows, software_device());
    // Lines and expected answers must be added in step, as they are compared by position. The
    // three layouts with key images give 3 lines each and the one without gives 2, 11 in all.
    input += model_line(message, m.pk, sig, c.dsRows);
    expected.push_back("valid");
    // The same signature read with one key-image row fewer or more.
    if (c.dsRows > 0)
    {
      // The last image is dropped along with the lower row count, so the line stays well formed.
      // The model then leaves R out for that row, and the hash changes.
      rct::mgSig fewer = sig;
      fewer.II.pop_back();
      input += model_line(message, m.pk, fewer, c.dsRows - 1);
      expected.push_back("invalid");
    }
    // Replaces a scalar in the signer's column; a changed scalar there must break the ring just as
    // one in a decoy column does.
    sig.ss[c.index][0] = random_scalar();
    input += model_line(message, m.pk, sig, c.dsRows);
    expected.push_back("invalid");
  }
  EXPECT_EQ(model_answers(input), expected);
}

TEST(mlsag, refuses_a_key_image_outside_the_prime_order_subgroup)
{
  // Signer at column 0 of 2: column 0's R picks up cc times the order-2
  // component, so the signature verifies but for the subgroup test whenever
  // cc is even. The model, which has no such test, confirms it.
  torsion_image_device dev;
  struct signed_matrix
  {
    key_matrix m;
    rct::key message;
    rct::mgSig sig;
  };
  // Sorted by the parity of cc. Column 1 is computed from the same altered image when signing and
  // when verifying, so it agrees either way; at column 0 the extra cc*T vanishes for an even cc
  // and remains for an odd one.
  std::vector<signed_matrix> even, odd;
  for (int attempt = 0; attempt < 64 && (even.empty() || odd.empty()); ++attempt)
  {
    signed_matrix s{make_matrix(2, 2, 0), random_message(), {}};
    s.sig = rct::MLSAG_Gen(s.message, s.m.pk, s.m.xx, 0, 1, dev);
    ((s.sig.cc.bytes[0] & 1) == 0 ? even : odd).push_back(s);
  }
  // Both lists are indexed below. With about equal odds per attempt, 64 attempts leave one of them
  // empty with a probability of about 2^-63.
  ASSERT_FALSE(even.empty());
  ASSERT_FALSE(odd.empty());
  // The even case shows that the equations hold by themselves, so the refusal that follows comes
  // from the subgroup test.
  EXPECT_EQ(model_answers(model_line(even[0].message, even[0].m.pk, even[0].sig, 1) +
                          model_line(odd[0].message, odd[0].m.pk, odd[0].sig, 1)),
            (std::vector<std::string>{"valid", "invalid"}));

  log_capture logs("ringct:ERROR");
  EXPECT_FALSE(rct::MLSAG_Ver(even[0].message, even[0].m.pk, even[0].sig, 1));
  EXPECT_TRUE(logs.has("Bad key image")) << logs.all_text();
}

TEST(mlsag, verifiers_refuse_keys_that_are_not_points_without_throwing)
{
  const key_matrix m = make_matrix(3, 2, 1);
  const rct::key message = random_message();
  const rct::mgSig sig = rct::MLSAG_Gen(message, m.pk, m.xx, 1, 1, software_device());
  rct::keyM bad_key = m.pk, bad_plain_key = m.pk;
  // Row 0 carries a key image here and row 1 does not, so this key and the next one cover both
  // kinds of row.
  bad_key[0][0] = undecodable_point();
  bad_plain_key[2][1] = undecodable_point();
  rct::mgSig bad_image = sig;
  bad_image.II[0] = undecodable_point();
  const full_ring r = make_full_ring(3, 2, 1);
  const rct::mgSig full = rct::proveRctMG(message, r.pubs, r.inSk, r.outSk, r.outPk, 1, fee_key(r.fee), software_device());
  rct::ctkeyM bad_commitment = r.pubs;
  // Column 0 is a decoy, as the signer is at column 1. The verifier must decode commitments of all
  // columns to form the balance row.
  bad_commitment[0][1].mask = undecodable_point();
  rct::ctkeyV bad_out = r.outPk;
  bad_out[1].mask = undecodable_point();
  const struct
  {
    const char* what;
    std::function<bool()> verify;
  } cases[] = {
    {"ring key", [&] { return rct::MLSAG_Ver(message, bad_key, sig, 1); }},
    {"key of a row without image", [&] { return rct::MLSAG_Ver(message, bad_plain_key, sig, 1); }},
    {"key image", [&] { return rct::MLSAG_Ver(message, m.pk, bad_image, 1); }},
    {"full ring commitment", [&] { return rct::verRctMG(full, bad_commitment, r.outPk, fee_key(r.fee), message); }},
    {"output commitment", [&] { return rct::verRctMG(full, r.pubs, bad_out, fee_key(r.fee), message); }},
    {"fee key", [&] { return rct::verRctMG(full, r.pubs, r.outPk, undecodable_point(), message); }},
  };
  // The unaltered signature passes, so each refusal of the full type below is due to its one bad
  // key.
  EXPECT_TRUE(rct::verRctMG(full, r.pubs, r.outPk, fee_key(r.fee), message));
  for (const auto& c : cases)
  {
    log_capture logs("ringct:ERROR");
    // Starts as true so that a call that throws, and never assigns it, also fails the check on the
    // answer.
    bool answer = true;
    EXPECT_NO_THROW(answer = c.verify()) << c.what;
    EXPECT_FALSE(answer) << c.what;
    // Exactly one message, which shows that the verifier stops at the first key it cannot decode.
    EXPECT_EQ(logs.count("ringct", "ge_frombytes_vartime failed"), 1u) << c.what << "\n" << logs.all_text();
  }
}

TEST(mlsag, refuses_malformed_or_altered_signatures)
{
  // 4 columns of 3 rows with the signer at column 2. Rows 0 and 1 have key images and row 2 has
  // none.
  const key_matrix m = make_matrix(4, 3, 2);
  const rct::key message = random_message();
  const rct::mgSig base = rct::MLSAG_Gen(message, m.pk, m.xx, 2, 2, software_device());
  // dsRows is passed by reference as well, because one case changes the row count that the
  // verifier is told.
  const struct
  {
    const char* what;
    std::function<void(rct::keyM&, rct::mgSig&, std::size_t&)> alter;
    const char* logged;
  } cases[] = {
    {"one column", [](rct::keyM& pk, rct::mgSig& s, std::size_t&) { pk.resize(1); },
     "Signature must contain more than one public key"},
    {"no rows", [](rct::keyM& pk, rct::mgSig&, std::size_t&) { for (auto& c : pk) c.clear(); },
     "Bad total row number"},
    {"ragged keys", [](rct::keyM& pk, rct::mgSig&, std::size_t&) { pk[3].pop_back(); },
     "Bad public key matrix dimensions"},
    {"key image missing", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.II.pop_back(); },
     "Wrong number of key images present"},
    {"scalar column missing", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.ss.pop_back(); },
     "Bad scalar matrix dimensions"},
    {"ragged scalars", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.ss[1].pop_back(); },
     "Bad scalar matrix dimensions"},
    {"too many key-image rows",
     [](rct::keyM&, rct::mgSig& s, std::size_t& ds) {
       // One more than the 3 rows. The image list grows to match it; otherwise the check on the
       // number of key images could answer instead of the one meant here.
       ds = 4;
       s.II.resize(4, random_point());
     },
     "Non-double-spend rows cannot exceed total rows"},
    {"scalar not reduced", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.ss[0][1] = rct::group_order; },
     "Bad signature scalar"},
    {"challenge not reduced", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.cc = rct::group_order; },
     "Bad initial signature hash"},
    {"identity key image", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.II[1] = rct::identity; },
     "Bad key image"},
    {"other key image", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.II[0] = random_point(); }, ""},
    {"scalar changed", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.ss[3][2] = random_scalar(); }, ""},
    {"challenge changed", [](rct::keyM&, rct::mgSig& s, std::size_t&) { s.cc = random_scalar(); }, ""},
    {"key changed in a row without image",
     [](rct::keyM& pk, rct::mgSig&, std::size_t&) { pk[0][2] = random_point(); }, ""},
    {"columns swapped", [](rct::keyM& pk, rct::mgSig&, std::size_t&) { std::swap(pk[1], pk[2]); }, ""},
  };
  for (const auto& c : cases)
  {
    // Keys, signature and row count are all reset per case, so alterations do not add up.
    rct::keyM pk = m.pk;
    rct::mgSig sig = base;
    std::size_t dsRows = 2;
    c.alter(pk, sig, dsRows);
    log_capture logs("ringct:ERROR");
    EXPECT_FALSE(rct::MLSAG_Ver(message, pk, sig, dsRows)) << c.what;
    // Cases without a text must fail at the closing challenge comparison with nothing logged; the
    // others must name their reason.
    if (*c.logged)
      EXPECT_TRUE(logs.has(c.logged)) << c.what << "\n" << logs.all_text();
    else
      EXPECT_TRUE(logs.empty()) << c.what << "\n" << logs.all_text();
  }
}

TEST(mlsag, generation_refuses_inconsistent_input)
{
  const key_matrix m = make_matrix(3, 2, 1);
  const rct::key message = random_message();
  // One column copied from the signer, a matrix to be cut short in its last column, and three
  // columns without rows.
  rct::keyM single(1, m.pk[1]), ragged = m.pk, empty_rows(3);
  ragged[2].pop_back();
  // One secret for a matrix of two rows.
  const rct::keyV short_xx(1, m.xx[0]);
  // Limits are tried just past the edge: index 3 with columns 0 to 2, and 3 key-image rows where
  // there are 2 rows.
  const struct
  {
    const char* text;
    std::function<void()> call;
  } cases[] = {
    {"Error! What is c if cols = 1!", [&] { rct::MLSAG_Gen(message, single, m.xx, 0, 1, software_device()); }},
    {"Error! What is c if cols = 1!", [&] { rct::MLSAG_Gen(message, {}, m.xx, 0, 1, software_device()); }},
    {"Index out of range", [&] { rct::MLSAG_Gen(message, m.pk, m.xx, 3, 1, software_device()); }},
    {"Empty pk", [&] { rct::MLSAG_Gen(message, empty_rows, m.xx, 1, 1, software_device()); }},
    {"pk is not rectangular", [&] { rct::MLSAG_Gen(message, ragged, m.xx, 1, 1, software_device()); }},
    {"Bad xx size", [&] { rct::MLSAG_Gen(message, m.pk, short_xx, 1, 1, software_device()); }},
    {"Bad dsRows size", [&] { rct::MLSAG_Gen(message, m.pk, m.xx, 1, 3, software_device()); }},
    {"Empty pubs",
     [&] { rct::proveRctMGSimple(message, {}, {m.xx[0], m.xx[1]}, random_scalar(), random_point(), 0,
                                 software_device()); }},
  };
  for (const auto& c : cases)
  {
    log_capture logs("ringct:ERROR");
    // Generation has to throw exactly this text, and the same text must reach the log.
    EXPECT_EQ(what_of(c.call), c.text);
    EXPECT_TRUE(logs.has(c.text)) << logs.all_text();
  }
}

TEST(mlsag, full_type_balances_inputs_against_outputs_and_fee)
{
  for (const std::size_t inputs : {1, 2})
  {
    const full_ring r = make_full_ring(11, inputs, 6);
    const rct::key message = random_message();
    const rct::mgSig sig =
      rct::proveRctMG(message, r.pubs, r.inSk, r.outSk, r.outPk, 6, fee_key(r.fee), software_device());
    EXPECT_TRUE(rct::verRctMG(sig, r.pubs, r.outPk, fee_key(r.fee), message)) << inputs;
    // One key image per input. The balance row adds a row to the matrix but no image, as it stands
    // for no spent output.
    EXPECT_EQ(sig.II.size(), inputs);

    // Anything that breaks the balance row breaks the signature.
    rct::ctkeyV outPk = r.outPk;
    // Raises the second output from 10 to 11 while the mask stays the same.
    outPk[1].mask = rct::addKeys(outPk[1].mask, rct::scalarmultH(rct::d2h(1)));
    EXPECT_FALSE(rct::verRctMG(sig, r.pubs, outPk, fee_key(r.fee), message));
    // A fee of 6 in place of 5 shifts the balance by one unit of H.
    EXPECT_FALSE(rct::verRctMG(sig, r.pubs, r.outPk, fee_key(r.fee + 1), message));
    rct::ctkeyM pubs = r.pubs;
    // The identity point encodes as the number 1, so read as a scalar it yields G itself. This
    // moves the mask of the signer's first commitment by one and leaves its amount alone.
    pubs[6][0].mask = rct::addKeys(pubs[6][0].mask, base_mult(rct::identity));
    EXPECT_FALSE(rct::verRctMG(sig, pubs, r.outPk, fee_key(r.fee), message));
  }
}

TEST(mlsag, full_type_signature_over_unbalanced_amounts_does_not_verify)
{
  full_ring r = make_full_ring(4, 2, 0);
  // The commitments differ by 1*H, which the signer's masks cannot open. Signing does not notice
  // this and still returns a signature; the verifier is what refuses it.
  r.fee = 4;  // inputs 50, outputs 45 + 4
  const rct::key message = random_message();
  const rct::mgSig sig =
    rct::proveRctMG(message, r.pubs, r.inSk, r.outSk, r.outPk, 0, fee_key(r.fee), software_device());
  EXPECT_FALSE(rct::verRctMG(sig, r.pubs, r.outPk, fee_key(r.fee), message));
}

TEST(mlsag, full_type_refuses_malformed_rings)
{
  const full_ring r = make_full_ring(3, 2, 1);
  const rct::key message = random_message(), fee = fee_key(r.fee);
  // empty_column has three columns without a single input, unlike the wholly empty matrix; both
  // must be reported as empty.
  rct::ctkeyM ragged = r.pubs, empty_column(3);
  ragged[2].pop_back();
  // First entries only, so each list is one short of its partner.
  rct::ctkeyV short_outSk(r.outSk.begin(), r.outSk.begin() + 1), short_inSk(r.inSk.begin(), r.inSk.begin() + 1);
  const struct
  {
    const char* text;
    std::function<void()> call;
  } cases[] = {
    {"Empty pubs", [&] { rct::proveRctMG(message, {}, r.inSk, r.outSk, r.outPk, 0, fee, software_device()); }},
    {"Empty pubs",
     [&] { rct::proveRctMG(message, empty_column, r.inSk, r.outSk, r.outPk, 0, fee, software_device()); }},
    {"pubs is not rectangular",
     [&] { rct::proveRctMG(message, ragged, r.inSk, r.outSk, r.outPk, 1, fee, software_device()); }},
    {"Bad inSk size",
     [&] { rct::proveRctMG(message, r.pubs, short_inSk, r.outSk, r.outPk, 1, fee, software_device()); }},
    {"Bad outSk/outPk size",
     [&] { rct::proveRctMG(message, r.pubs, r.inSk, short_outSk, r.outPk, 1, fee, software_device()); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(what_of(c.call), c.text);

  const rct::mgSig sig = rct::proveRctMG(message, r.pubs, r.inSk, r.outSk, r.outPk, 1, fee, software_device());
  // The same shapes that make the prover throw must make the verifier return false. Something has
  // to be logged, but the wording is left open.
  for (const auto& pubs : {rct::ctkeyM{}, empty_column, ragged})
  {
    log_capture logs("ringct:ERROR");
    EXPECT_FALSE(rct::verRctMG(sig, pubs, r.outPk, fee, message));
    EXPECT_FALSE(logs.empty());
  }
}

TEST(mlsag, simple_type_verifies_one_input_against_its_pseudo_output)
{
  for (const std::size_t ring_size : {2, 11, 16})
  {
    const owned_output real = make_output(1234);
    // The signer takes the last position, so member 0 is always a decoy and can be altered below.
    const std::size_t index = ring_size - 1;
    const rct::ctkeyV ring = make_ring(real.pk, ring_size, index);
    const rct::key a = random_scalar(), message = random_message();
    // Same amount as the real output, so the difference from its commitment is a multiple of G
    // that the signer can open.
    const rct::key Cout = rct::addKeys(base_mult(a), rct::scalarmultH(rct::d2h(1234)));
    const rct::mgSig sig = rct::proveRctMGSimple(message, ring, real.sk, a, Cout, index, software_device());
    EXPECT_TRUE(rct::verRctMGSimple(message, sig, ring, Cout)) << ring_size;

    // A pseudo-output of another amount does not open to the ring member.
    const rct::key other = rct::addKeys(base_mult(a), rct::scalarmultH(rct::d2h(1235)));
    // The mask is unchanged and the amount is off by one, which leaves an H part in the
    // difference.
    EXPECT_FALSE(rct::verRctMGSimple(message, sig, ring, other));

    // This one capture spans the calls below, so the counts add up: 1 after the bad pseudo-output
    // and 2 after the bad ring commitment.
    log_capture logs("*:ERROR");
    EXPECT_FALSE(rct::verRctMGSimple(message, sig, ring, undecodable_point()));
    EXPECT_EQ(logs.count("verify", "point conv failed"), 1u) << logs.all_text();
    rct::ctkeyV bad_ring = ring;
    bad_ring[0].mask = undecodable_point();
    EXPECT_FALSE(rct::verRctMGSimple(message, sig, bad_ring, Cout));
    EXPECT_EQ(logs.count("verify", "point conv failed"), 2u) << logs.all_text();
    EXPECT_FALSE(rct::verRctMGSimple(message, sig, {}, Cout));
    EXPECT_TRUE(logs.has("Empty pubs"));
  }
}

TEST(mlsag, a_failing_device_step_is_an_error_not_a_signature)
{
  // The input itself is well formed, so an error can come only from the device step that was made
  // to fail.
  const key_matrix m = make_matrix(3, 2, 0);
  for (const auto step : {failing_device::step::mlsag_prepare, failing_device::step::mlsag_hash,
                          failing_device::step::mlsag_sign})
  {
    failing_device dev(step);
    EXPECT_NE(what_of([&] { rct::MLSAG_Gen(random_message(), m.pk, m.xx, 0, 1, dev); }), "");
  }
}

TEST(mlsag, random_rings_put_the_real_member_at_any_position)
{
  const owned_output real = make_output(3);
  std::set<rct::kvr_amount> seen;
  for (int draw = 0; draw < 64; ++draw)
  {
    // A mixin of 1 means one decoy, hence two columns with the real member in one of them.
    const auto ring = rct::randomMixRing({real.pk}, 1);
    const rct::ctkeyM& matrix = std::get<0>(ring);
    const rct::kvr_amount index = std::get<1>(ring);
    ASSERT_EQ(matrix.size(), 2u);
    ASSERT_LT(index, 2u);
    EXPECT_EQ(hex(matrix[index][0].dest), hex(real.pk.dest));
    // With two columns, 1 - index is the other one, which must not repeat the real key.
    EXPECT_NE(hex(matrix[1 - index][0].dest), hex(real.pk.dest));
    seen.insert(index);

    // One entry more than mixin + 1 needs, to show that the function fills 2 entries and not the
    // whole vector.
    rct::ctkeyV simple(3);
    const rct::kvr_amount simple_index = rct::randomMixRingSimple(simple, real.pk, 1);
    ASSERT_LT(simple_index, 2u);
    EXPECT_EQ(hex(simple[simple_index].mask), hex(real.pk.mask));
    EXPECT_EQ(hex(simple[2].dest), hex(rct::zero));  // beyond mixin + 1: untouched
  }
  // If both positions are equally likely, 64 draws miss one of them with a probability of about
  // 2^-63. The set records the indexes from randomMixRing, not those from the simple form.
  EXPECT_EQ(seen.size(), 2u) << "the last position is never drawn";

  // Without decoys the only position is the real one.
  EXPECT_EQ(std::get<1>(rct::randomMixRing({real.pk}, 0)), 0u);
  // A mixin of 3 needs room for 4 members, and a vector of 1 has to be refused rather than
  // enlarged.
  rct::ctkeyV too_short(1);
  EXPECT_EQ(what_of([&] { rct::randomMixRingSimple(too_short, real.pk, 3); }), "Bad ring size");
}
