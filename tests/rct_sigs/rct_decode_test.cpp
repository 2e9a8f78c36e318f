/*
 * Hides amounts in signatures as a sender would, opens them again with the amount key, and checks
 * both the recovered values and the refusals. make_sig fills in just the type, ecdhInfo and outPk,
 * so these signatures hold no range proofs and no ring signatures. It hands the secrets back in
 * `sent`, where entry i belongs to ecdhInfo[i] and outPk[i]. Refusals arrive as exceptions, whose
 * text what_of returns for comparison.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rct_fixtures.h"
#include "ringct/rct_commitments.h"
#include "rct_sigs/rct_decode.h"

using namespace rct_test;

namespace
{
  struct sent_output
  {
    rct::key amount_key, mask;
    rct::kvr_amount amount;
  };

  // A signature of `type` whose outputs hide the given amounts as a sender
  // would: for types 4 to 6 the short form, whose mask the receiver rebuilds
  // from the amount key.
  rct::rctSig make_sig(std::uint8_t type, const std::vector<rct::kvr_amount>& amounts,
                       std::vector<sent_output>& sent)
  {
    const bool short_form = type >= rct::rct_type_bulletproof2;
    rct::rctSig rv;
    rv.type = type;
    sent.clear();
    for (const auto amount : amounts)
    {
      sent_output s{random_scalar(), random_scalar(), amount};
      // The short form does not carry the mask, so it must be the one derived from the amount key.
      // With the random mask the commitment below would not open to what the receiver rebuilds,
      // and decoding would fail.
      if (short_form)
        s.mask = rct::genCommitmentMask(s.amount_key);
      rct::ecdhTuple t{s.mask, rct::d2h(amount)};
      // Encodes t in place; s keeps the plain mask, which the commitment below and the comparisons
      // in the tests need.
      rct::ecdhEncode(t, s.amount_key, short_form);
      rv.ecdhInfo.push_back(t);
      rct::key C;
      rct::genC(C, s.mask, amount);
      rv.outPk.push_back({random_point(), C});
      sent.push_back(s);
    }
    return rv;
  }

  // Type 1 goes to decodeRct and the rest to decodeRctSimple, since each decoder throws on the
  // other's types.
  rct::kvr_amount decode(const rct::rctSig& rv, const rct::key& k, unsigned i, rct::key& mask,
                         hw::device& dev = software_device())
  {
    return rv.type == rct::rct_type_full ? rct::decodeRct(rv, k, i, mask, dev)
                                         : rct::decodeRctSimple(rv, k, i, mask, dev);
  }

  // Opens every tuple to the given mask and amount fields.
  class fixed_opening_device : public hw::core::device_default
  {
  public:
    fixed_opening_device(const rct::key& mask, const rct::key& amount) : m_mask(mask), m_amount(amount) {}
    bool ecdhDecode(rct::ecdhTuple& masked, const rct::key&, bool) override
    {
      masked.mask = m_mask;
      masked.amount = m_amount;
      return true;
    }

  private:
    rct::key m_mask, m_amount;
  };
}

TEST(rct_decode, opens_short_and_long_hidden_amounts_of_every_type)
{
  // Both ends of the 64-bit range, the smallest nonzero amount, and 2^52 = 4503599627370496 with a
  // single high bit set.
  const std::vector<rct::kvr_amount> amounts = {0, 1, 4503599627370496ull, ~rct::kvr_amount(0)};
  for (const std::uint8_t type : {1, 2, 3, 4, 5, 6})
  {
    std::vector<sent_output> sent;
    const rct::rctSig rv = make_sig(type, amounts, sent);
    for (unsigned i = 0; i < amounts.size(); ++i)
    {
      rct::key mask;
      EXPECT_EQ(decode(rv, sent[i].amount_key, i, mask), amounts[i]) << int(type) << "/" << i;
      EXPECT_EQ(hex(mask), hex(sent[i].mask));
      // Decoding leaves the signature alone: a second time gives the same.
      EXPECT_EQ(decode(rv, sent[i].amount_key, i, mask), amounts[i]);
    }
  }

  // The forms without a mask argument.
  std::vector<sent_output> sent;
  const rct::rctSig full = make_sig(1, {77}, sent);
  EXPECT_EQ(rct::decodeRct(full, sent[0].amount_key, 0, software_device()), 77u);
  const rct::rctSig simple = make_sig(6, {78}, sent);
  EXPECT_EQ(rct::decodeRctSimple(simple, sent[0].amount_key, 0, software_device()), 78u);
}

TEST(rct_decode, refuses_what_it_cannot_open)
{
  std::vector<sent_output> sent;
  const rct::rctSig full = make_sig(1, {5, 6}, sent);
  // The next make_sig call clears `sent`, so the keys of the full signature are saved first.
  const std::vector<sent_output> full_sent = sent;
  const rct::rctSig clsag = make_sig(6, {5, 6}, sent);
  rct::rctSig null_sig = clsag;
  null_sig.type = rct::rct_type_null;
  // One outPk entry against two ecdhInfo entries: index 0 exists in both lists, so it gets as far
  // as the length comparison, while index 2 is outside both.
  rct::rctSig short_outpk = clsag;
  short_outpk.outPk.pop_back();
  const rct::key k = sent[0].amount_key;
  const struct
  {
    const char* text;
    std::function<void(rct::key&)> call;
  } cases[] = {
    {"decodeRct called on non simple rctSig",
     [&](rct::key& m) { rct::decodeRctSimple(full, full_sent[0].amount_key, 0, m, software_device()); }},
    {"decodeRct called on non-full rctSig", [&](rct::key& m) { rct::decodeRct(clsag, k, 0, m, software_device()); }},
    {"decodeRct called on non-full rctSig", [&](rct::key& m) { rct::decodeRct(null_sig, k, 0, m, software_device()); }},
    {"decodeRct called on non simple rctSig",
     [&](rct::key& m) { rct::decodeRctSimple(null_sig, k, 0, m, software_device()); }},
    {"Bad index", [&](rct::key& m) { rct::decodeRctSimple(clsag, k, 2, m, software_device()); }},
    // The index is checked before the list lengths.
    {"Bad index", [&](rct::key& m) { rct::decodeRctSimple(short_outpk, k, 2, m, software_device()); }},
    {"Mismatched sizes of rv.outPk and rv.ecdhInfo",
     [&](rct::key& m) { rct::decodeRctSimple(short_outpk, k, 0, m, software_device()); }},
    {"warning, amount decoded incorrectly, will be unable to spend",
     [&](rct::key& m) { rct::decodeRctSimple(clsag, sent[1].amount_key, 0, m, software_device()); }},
    {"warning, amount decoded incorrectly, will be unable to spend",
     [&](rct::key& m) { rct::decodeRct(full, random_scalar(), 1, m, software_device()); }},
  };
  for (const auto& c : cases)
  {
    // A new capture for each case, so a record left by an earlier case with the same text cannot
    // satisfy the check.
    log_capture logs("ringct:ERROR");
    rct::key mask;
    EXPECT_EQ(what_of([&] { c.call(mask); }), c.text);
    EXPECT_TRUE(logs.has(c.text)) << logs.all_text();
  }
}

TEST(rct_decode, wrong_key_still_hands_back_the_opened_mask)
{
  std::vector<sent_output> sent;
  const rct::rctSig rv = make_sig(6, {1000}, sent);
  const rct::key wrong = random_scalar();
  rct::key mask = rct::zero;
  EXPECT_NE(what_of([&] { rct::decodeRctSimple(rv, wrong, 0, mask, software_device()); }), "");
  // In the short form the mask is computed from whatever key is given, and the mismatch shows only
  // when the commitment is compared. The caller's mask is therefore already overwritten when the
  // exception arrives.
  EXPECT_EQ(hex(mask), hex(rct::genCommitmentMask(wrong)));
}

TEST(rct_decode, refuses_opened_values_that_are_not_scalars)
{
  std::vector<sent_output> sent;
  const rct::rctSig rv = make_sig(2, {9}, sent);
  // The group order is the smallest number that is not a reduced scalar. Each row pairs it with a
  // valid other field, 9 or zero, so only the check named in the text can be the one that fires.
  const struct
  {
    rct::key mask, amount;
    const char* text;
  } cases[] = {
    {rct::group_order, rct::d2h(9), "warning, bad ECDH mask"},
    {rct::zero, rct::group_order, "warning, bad ECDH amount"},
  };
  for (const auto& c : cases)
  {
    fixed_opening_device dev(c.mask, c.amount);
    rct::key mask;
    EXPECT_EQ(what_of([&] { rct::decodeRctSimple(rv, sent[0].amount_key, 0, mask, dev); }), c.text);
  }
}

TEST(rct_decode, every_type_refuses_a_wrong_key_and_a_tampered_commitment)
{
  const char* const mismatch = "warning, amount decoded incorrectly, will be unable to spend";
  for (const std::uint8_t type : {1, 2, 3, 4, 5, 6})
  {
    std::vector<sent_output> sent;
    const rct::rctSig rv = make_sig(type, {0, 123456789}, sent);
    for (unsigned i = 0; i < 2; ++i)
    {
      rct::key mask;
      EXPECT_EQ(what_of([&] { decode(rv, random_scalar(), i, mask); }), mismatch) << int(type) << "/" << i;
      // With two outputs, 1 - i is the other one: for i = 0 this tries the key of output 1 on
      // output 0.
      EXPECT_EQ(what_of([&] { decode(rv, sent[1 - i].amount_key, i, mask); }), mismatch);

      // The commitment of one atomic unit more, or of another mask.
      rct::rctSig tampered = rv;
      // As C = mask*G + amount*H, adding H gives mask*G + (amount + 1)*H; adding G below raises
      // the mask by one instead.
      tampered.outPk[i].mask = rct::addKeys(rv.outPk[i].mask, rct::H);
      EXPECT_EQ(what_of([&] { decode(tampered, sent[i].amount_key, i, mask); }), mismatch);
      tampered.outPk[i].mask = rct::addKeys(rv.outPk[i].mask, rct::G);
      EXPECT_EQ(what_of([&] { decode(tampered, sent[i].amount_key, i, mask); }), mismatch);
      // The other output's commitment is not looked at.
      tampered = rv;
      tampered.outPk[1 - i].mask = random_point();
      EXPECT_EQ(decode(tampered, sent[i].amount_key, i, mask), sent[i].amount);
    }
  }
}
