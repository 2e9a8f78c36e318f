/*
 * Tests the wrappers that prove ranges with masks derived from amount keys, and those that verify
 * one proof or a batch. Proving goes through a device, which supplies a mask per amount key, and
 * returns the commitments and masks through output arguments. Verifying must answer with a bool
 * even for points that cannot be decoded.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rct_fixtures.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "ringct/rct_commitments.h"

using namespace rct_test;

namespace
{
  // Counts the masks it is asked for.
  class counting_device : public hw::core::device_default
  {
  public:
    int masks = 0;
    rct::key genCommitmentMask(const rct::key& amount_key) override
    {
      // Counted before forwarding, so even a request that then failed would show.
      ++masks;
      return device_default::genCommitmentMask(amount_key);
    }
  };

  rct::key undecodable_point()
  {
    rct::key k;
    // With the top byte below, this encodes y = 2^255 - 1 with the sign bit clear. That exceeds
    // the field prime 2^255 - 19, so the encoding is not canonical.
    std::memset(k.bytes, 0xff, 32);
    k.bytes[31] = 0x7f;
    return k;
  }
}

TEST(range_proof_wrappers, masks_come_from_the_amount_keys_and_commit_to_the_amounts)
{
  const std::vector<rct::kvr_amount> amounts = {0, 987654321};
  const rct::keyV sk = {random_scalar(), random_scalar()};
  for (const bool plus : {false, true})
  {
    rct::keyV C, masks;
    bool verified;
    if (plus)
      verified = rct::verBulletproofPlus(rct::proveRangeBulletproofPlus(C, masks, amounts, quex::to_span(sk), software_device()));
    else
      verified = rct::verBulletproof(rct::proveRangeBulletproof(C, masks, amounts, quex::to_span(sk), software_device()));
    // Asserting the sizes next guards the indexing in the loop.
    EXPECT_TRUE(verified) << plus;
    ASSERT_EQ(C.size(), 2u);
    ASSERT_EQ(masks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
      EXPECT_EQ(hex(masks[i]), hex(rct::genCommitmentMask(sk[i])));
      // The proof holds each commitment times 1/8.
      EXPECT_EQ(hex(rct::scalarmult8(C[i])), hex(rct::commit(amounts[i], masks[i])));
    }
  }
}

TEST(range_proof_wrappers, refuses_mismatched_keys_before_asking_the_device)
{
  counting_device dev;
  const std::vector<rct::kvr_amount> amounts = {1, 2, 3};
  const rct::keyV sk = {random_scalar(), random_scalar()};
  rct::keyV C, masks;
  log_capture logs("ringct:ERROR");
  EXPECT_EQ(what_of([&] { rct::proveRangeBulletproof(C, masks, amounts, quex::to_span(sk), dev); }),
            "Invalid amounts/sk sizes");
  EXPECT_EQ(what_of([&] { rct::proveRangeBulletproofPlus(C, masks, amounts, quex::to_span(sk), dev); }),
            "Invalid amounts/sk sizes");
  // Three amounts against two keys must be refused before a single mask is derived.
  EXPECT_EQ(dev.masks, 0);
  EXPECT_EQ(logs.count("Invalid amounts/sk sizes"), 2u);
}

TEST(range_proof_wrappers, verify_wrappers_answer_false_where_the_verifier_throws)
{
  const std::vector<rct::kvr_amount> amounts = {5};
  const rct::keyV sk = {random_scalar()};
  rct::keyV C, masks;
  const rct::Bulletproof old = rct::proveRangeBulletproof(C, masks, amounts, quex::to_span(sk), software_device());
  const rct::BulletproofPlus plus = rct::proveRangeBulletproofPlus(C, masks, amounts, quex::to_span(sk), software_device());
  // The same proof may appear twice in a batch.
  EXPECT_TRUE(rct::verBulletproof(std::vector<const rct::Bulletproof*>{&old, &old}));
  EXPECT_TRUE(rct::verBulletproofPlus(std::vector<const rct::BulletproofPlus*>{&plus}));

  rct::Bulletproof bad_old = old;
  bad_old.A = undecodable_point();
  rct::BulletproofPlus bad_plus = plus;
  bad_plus.V[0] = undecodable_point();
  EXPECT_FALSE(rct::verBulletproof(bad_old));
  // One bad proof fails the whole batch, wherever it stands: last here, first in the proof+ batch
  // below.
  EXPECT_FALSE(rct::verBulletproof(std::vector<const rct::Bulletproof*>{&old, &bad_old}));
  EXPECT_FALSE(rct::verBulletproofPlus(bad_plus));
  EXPECT_FALSE(rct::verBulletproofPlus(std::vector<const rct::BulletproofPlus*>{&bad_plus, &plus}));

  // A proof of another commitment does not verify.
  rct::BulletproofPlus other = plus;
  // This point decodes, so the refusal comes from the proof equation and not from decoding.
  other.V[0] = random_point();
  EXPECT_FALSE(rct::verBulletproofPlus(other));
}
