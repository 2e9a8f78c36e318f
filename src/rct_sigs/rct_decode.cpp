/*
 * Decodes a copy of one output's hidden mask and amount, commits to them again and returns the
 * amount only if the result equals the commitment in outPk. The public functions differ in the
 * signature types they admit and in the amount form they ask the device for, while open_output
 * holds the shared checks. The overloads without a mask argument keep the mask in a scrubbed
 * local.
 */
#include "rct_sigs/rct_decode.h"

#include <stdexcept>

#include "device/device.h"
#include "log.h"
#include "ringct/rct_ops.h"
#include "memwipe.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    // The checks after the type check, shared by both decoders.
    kvr_amount open_output(const rctSig& rv, const key& amount_key, unsigned int i, key& mask,
                           hw::device& hwdev, bool short_amount)
    {
      // i is checked against ecdhInfo and then the two lengths against each other, so the later
      // read of outPk[i] is in range too.
      CHECK_AND_ASSERT_THROW_MES(i < rv.ecdhInfo.size(), "Bad index");
      CHECK_AND_ASSERT_THROW_MES(rv.outPk.size() == rv.ecdhInfo.size(),
                                 "Mismatched sizes of rv.outPk and rv.ecdhInfo");

      tools::scrubbed<ecdhTuple> opened{rv.ecdhInfo[i]};
      // A device that cannot open the tuple leaves it as it was, which the
      // commitment check below refuses.
      hwdev.ecdhDecode(opened, amount_key, short_amount);
      mask = opened.mask;
      const key& amount = opened.amount;
      // Adding the group order to a scalar leaves its commitment unchanged, so the comparison
      // below could not tell such values apart. Only the reduced form is accepted.
      CHECK_AND_ASSERT_THROW_MES(sc_check(mask.bytes) == 0, "warning, bad ECDH mask");
      CHECK_AND_ASSERT_THROW_MES(sc_check(amount.bytes) == 0, "warning, bad ECDH amount");
      key C;
      // Rebuilds C = mask*G + amount*H.
      addKeys2(C, mask, amount, H);
      CHECK_AND_ASSERT_THROW_MES(equalKeys(C, rv.outPk[i].mask),
                                 "warning, amount decoded incorrectly, will be unable to spend");
      return h2d(amount);
    }
  }

  kvr_amount decodeRct(const rctSig& rv, const key& amount_key, unsigned int i, key& mask, hw::device& hwdev)
  {
    CHECK_AND_ASSERT_THROW_MES(rv.type == rct_type_full, "decodeRct called on non-full rctSig");
    return open_output(rv, amount_key, i, mask, hwdev, false);
  }

  kvr_amount decodeRct(const rctSig& rv, const key& amount_key, unsigned int i, hw::device& hwdev)
  {
    tools::scrubbed<key> mask;
    return decodeRct(rv, amount_key, i, mask, hwdev);
  }

  kvr_amount decodeRctSimple(const rctSig& rv, const key& amount_key, unsigned int i, key& mask,
                             hw::device& hwdev)
  {
    CHECK_AND_ASSERT_THROW_MES(is_rct_simple(rv.type), "decodeRct called on non simple rctSig");
    const bool short_amount = rv.type == rct_type_bulletproof2 || is_rct_clsag(rv.type);
    return open_output(rv, amount_key, i, mask, hwdev, short_amount);
  }

  kvr_amount decodeRctSimple(const rctSig& rv, const key& amount_key, unsigned int i, hw::device& hwdev)
  {
    tools::scrubbed<key> mask;
    return decodeRctSimple(rv, amount_key, i, mask, hwdev);
  }
}
