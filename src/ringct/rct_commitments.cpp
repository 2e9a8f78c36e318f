#include "ringct/rct_commitments.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/crypto_ops.h"
#include "memwipe.h"
#include "ringct/rct_ops.h"

namespace rct
{
  namespace detail
  {
    const zero_commitment zero_commitments[173] = {
#include "ringct/zero_commit_table.inc"
    };

    // amount*H from H's own table, then G (the first entry of G's table)
    // added in place: one encoding, no decoding.
    key compute_zero_commit(kvr_amount amount)
    {
      const key a = d2h(amount);
      ge_p3 aH;
      ge_scalarmult_H(&aH, a.bytes, sizeof(kvr_amount));
      ge_p1p1 sum;
      ge_madd(&sum, &aH, &ge_base[0][0]);
      ge_p2 c;
      ge_p1p1_to_p2(&c, &sum);
      key out;
      ge_tobytes(out.bytes, &c);
      return out;
    }
  }

  namespace
  {
    // Keccak of a domain text (no terminator) followed by the 32 key bytes.
    template <std::size_t N>
    void domain_hash(key& out, const char (&domain)[N], const key& k, bool to_scalar)
    {
      tools::scrubbed<std::array<unsigned char, N - 1 + sizeof(key)>> data;
      std::memcpy(data.data(), domain, N - 1);
      std::memcpy(data.data() + N - 1, k.bytes, sizeof(key));
      if (to_scalar)
        hash_to_scalar(out, data.data(), data.size());
      else
        qs_fast_hash(out, data.data(), data.size());
    }

    void xor_amount(key& amount, const key& amount_key)
    {
      tools::scrubbed<key> pad;
      domain_hash(pad, "amount", amount_key, false);
      for (int i = 0; i < 8; ++i)
        amount.bytes[i] ^= pad.bytes[i];
    }
  }

  // Both products from their fixed-base tables: the mask and the amount of
  // one's own output are secrets, which a variable-time sum would time. A
  // mask read back from a wallet file may be any 32 bytes, beyond what the
  // table takes; a*G is (a mod l)*G.
  void genC(key& C, const key& a, kvr_amount amount)
  {
    tools::scrubbed<key> mask;
    sc_reduce32_to(mask.bytes, a.bytes);
    const tools::scrubbed<key> v{d2h(amount)};
    ge_p3 aG, vH;
    ge_scalarmult_base(&aG, mask.bytes);
    ge_scalarmult_H(&vH, v.bytes, sizeof(kvr_amount));
    ge_cached vH_cached;
    ge_p3_to_cached(&vH_cached, &vH);
    ge_p1p1 sum;
    ge_add(&sum, &aG, &vH_cached);
    ge_p2 c;
    ge_p1p1_to_p2(&c, &sum);
    ge_tobytes(C.bytes, &c);
    // Either product alone gives the amount away to a search of the
    // likely ones.
    memwipe(&aG, sizeof(aG));
    memwipe(&vH, sizeof(vH));
    memwipe(&vH_cached, sizeof(vH_cached));
    memwipe(&sum, sizeof(sum));
    memwipe(&c, sizeof(c));
  }

  key commit(kvr_amount amount, const key& mask)
  {
    key c;
    genC(c, mask, amount);
    return c;
  }

  key zeroCommit(kvr_amount amount)
  {
    const auto* begin = std::begin(detail::zero_commitments);
    const auto* end = std::end(detail::zero_commitments);
    const auto* it = std::lower_bound(begin, end, amount, [](const detail::zero_commitment& e, kvr_amount a) {
      return e.amount < a;
    });
    if (it != end && it->amount == amount)
      return it->commitment;
    return detail::compute_zero_commit(amount);
  }

  key genCommitmentMask(const key& amount_key)
  {
    key mask;
    domain_hash(mask, "commitment_mask", amount_key, true);
    return mask;
  }

  void ecdhEncode(ecdhTuple& unmasked, const key& amount_key, bool short_amount)
  {
    if (short_amount)
    {
      std::memset(unmasked.mask.bytes, 0, sizeof(unmasked.mask));
      xor_amount(unmasked.amount, amount_key);
      return;
    }
    tools::scrubbed<key> s1, s2;
    hash_to_scalar(s1, amount_key);
    hash_to_scalar(s2, s1);
    sc_add(unmasked.mask.bytes, unmasked.mask.bytes, s1.bytes);
    sc_add(unmasked.amount.bytes, unmasked.amount.bytes, s2.bytes);
  }

  void ecdhDecode(ecdhTuple& masked, const key& amount_key, bool short_amount)
  {
    if (short_amount)
    {
      masked.mask = genCommitmentMask(amount_key);
      xor_amount(masked.amount, amount_key);
      return;
    }
    tools::scrubbed<key> s1, s2;
    hash_to_scalar(s1, amount_key);
    hash_to_scalar(s2, s1);
    sc_sub(masked.mask.bytes, masked.mask.bytes, s1.bytes);
    sc_sub(masked.amount.bytes, masked.amount.bytes, s2.bytes);
  }
}
