/*
 * Compares keys, sorts signature types into families and works out how many amounts range proofs
 * cover. The exact counts need V as well as L and R; the maximum counts use L and R alone, which
 * suits the serializer, where V is not in the bytes. Both reject bad sizes through the same check,
 * and a result of 0 means refused, or an empty list.
 */
#include "ringct/rct_types.h"

#include <sodium.h>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  // libsodium's crypto_verify_32 returns 0 for equal input and takes the same time wherever the
  // bytes differ, so secret keys can be compared.
  bool operator==(const key& a, const key& b) { return crypto_verify_32(a.bytes, b.bytes) == 0; }

  // The range tests rely on the numeric order of the type constants. This one holds for types 2 to
  // 6, the next for 3 to 5 without Bulletproof+.
  bool is_rct_simple(int type) { return type >= rct_type_simple && type <= rct_type_bulletproof_plus; }
  bool is_rct_bulletproof(int type) { return type >= rct_type_bulletproof && type <= rct_type_clsag; }
  bool is_rct_bulletproof_plus(int type) { return type == rct_type_bulletproof_plus; }
  bool is_rct_borromean(int type) { return type == rct_type_full || type == rct_type_simple; }
  bool is_rct_clsag(int type) { return type == rct_type_clsag || type == rct_type_bulletproof_plus; }

  namespace
  {
    // The size checks shared by both rules, each refusal with its record.
    bool valid_lr_sizes(std::size_t L_size, std::size_t R_size)
    {
      // Six entries stand for one 64-bit amount (2^6 = 64) and ten for 16. The lower limit also
      // keeps L_size - 6 from wrapping in the callers' shifts.
      if (L_size < 6)
      {
        MERROR("Invalid bulletproof L size");
        return false;
      }
      if (L_size != R_size)
      {
        MERROR("Mismatched bulletproof L/R size");
        return false;
      }
      if (L_size > 10)
      {
        MERROR("Invalid bulletproof L size");
        return false;
      }
      return true;
    }

    // The running total stays below 2^32 - 1 so that it fits every count
    // field that carries it.
    template <class Proofs, class Count>
    std::size_t sum_over(const Proofs& proofs, Count count)
    {
      std::size_t n = 0;
      for (const auto& proof : proofs)
      {
        const std::size_t c = count(proof);
        // Comparing with the remaining room instead of adding first means the sum cannot overflow.
        if (c >= 4294967295u - n)
        {
          MERROR("Invalid number of bulletproofs");
          return 0;
        }
        // One refused proof makes the whole total 0, so it is not silently left out of the sum.
        if (c == 0)
          return 0;
        n += c;
      }
      return n;
    }
  }

  std::size_t n_bulletproof_amounts_base(std::size_t L_size, std::size_t R_size, std::size_t V_size)
  {
    if (!valid_lr_sizes(L_size, R_size))
      return 0;
    // An L of 8 entries gives 4 slots: 3 or 4 values in V pass, 2 fail because 2 * 2 <= 4, and 5
    // do not fit. An empty V is refused too.
    const std::size_t padded = std::size_t(1) << (L_size - 6);
    // A proof must not be padded to more than twice what it proves.
    if (padded < V_size || 2 * V_size <= padded)
    {
      MERROR("Invalid bulletproof V/L");
      return 0;
    }
    return V_size;
  }

  std::size_t n_bulletproof_amounts(const Bulletproof& proof)
  {
    return n_bulletproof_amounts_base(proof.L.size(), proof.R.size(), proof.V.size());
  }

  std::size_t n_bulletproof_plus_amounts(const BulletproofPlus& proof)
  {
    return n_bulletproof_amounts_base(proof.L.size(), proof.R.size(), proof.V.size());
  }

  std::size_t n_bulletproof_amounts(const std::vector<Bulletproof>& proofs)
  {
    return sum_over(proofs, [](const Bulletproof& p) { return n_bulletproof_amounts(p); });
  }

  std::size_t n_bulletproof_plus_amounts(const std::vector<BulletproofPlus>& proofs)
  {
    return sum_over(proofs, [](const BulletproofPlus& p) { return n_bulletproof_plus_amounts(p); });
  }

  std::size_t n_bulletproof_max_amounts_base(std::size_t L_size, std::size_t R_size)
  {
    if (!valid_lr_sizes(L_size, R_size))
      return 0;
    // This is an upper bound: a proof of 3 amounts with 8 entries in L counts as 4.
    return std::size_t(1) << (L_size - 6);
  }

  std::size_t n_bulletproof_max_amounts(const Bulletproof& proof)
  {
    return n_bulletproof_max_amounts_base(proof.L.size(), proof.R.size());
  }

  std::size_t n_bulletproof_plus_max_amounts(const BulletproofPlus& proof)
  {
    return n_bulletproof_max_amounts_base(proof.L.size(), proof.R.size());
  }

  std::size_t n_bulletproof_max_amounts(const std::vector<Bulletproof>& proofs)
  {
    return sum_over(proofs, [](const Bulletproof& p) { return n_bulletproof_max_amounts(p); });
  }

  std::size_t n_bulletproof_plus_max_amounts(const std::vector<BulletproofPlus>& proofs)
  {
    return sum_over(proofs, [](const BulletproofPlus& p) { return n_bulletproof_plus_max_amounts(p); });
  }
}
