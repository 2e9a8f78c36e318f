// The RingCT value type and the records of a RingCT signature: keys (a scalar
// or a compressed point in 32 bytes), ring-signature and range-proof records,
// hidden amounts, multisig nonces, the RingCT types with their predicates and
// the capacity rules of range proofs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "memwipe.h"

namespace rct
{
  // A little-endian scalar modulo l, or a point encoding.
  struct key
  {
    unsigned char bytes[32];

    unsigned char& operator[](int i) { return bytes[i]; }
    const unsigned char& operator[](int i) const { return bytes[i]; }
  };
  static_assert(sizeof(key) == 32, "a key is 32 plain bytes");

  // Constant time over all 32 bytes.
  bool operator==(const key& a, const key& b);
  inline bool operator!=(const key& a, const key& b) { return !(a == b); }

  using keyV = std::vector<key>;
  // Indexed [column][row].
  using keyM = std::vector<keyV>;
  using keyArray64 = std::array<key, 64>;
  // One entry 0 or 1 per bit of an amount, least significant first.
  using bits64 = std::array<std::int32_t, 64>;
  using kvr_amount = std::uint64_t;

  // In an output list: the output key and its commitment; in a list of input
  // secrets: the secret key and the commitment mask.
  struct ctkey
  {
    key dest;
    key mask;
  };
  using ctkeyV = std::vector<ctkey>;
  using ctkeyM = std::vector<ctkeyV>;

  // The hidden mask and amount of one output; the compact types keep only
  // the first 8 bytes of `amount`.
  struct ecdhTuple
  {
    key mask;
    key amount;
  };

  // A Borromean signature over 64 two-member rings.
  struct boroSig
  {
    keyArray64 s0;
    keyArray64 s1;
    key ee;
  };

  struct rangeSig
  {
    boroSig asig;
    keyArray64 Ci;
  };
  static_assert(sizeof(rangeSig) == 6176, "a Borromean range proof is 6176 bytes on the wire");

  struct mgSig
  {
    keyM ss;
    key cc{};
    keyV II;  // key images: in memory only
  };

  struct clsag
  {
    keyV s;
    key c1{};
    key I{};  // key image: in memory only
    key D{};  // commitment key image times 1/8
  };

  struct Bulletproof
  {
    keyV V;  // commitments times 1/8; restored from the outputs, never stored
    key A{}, S{}, T1{}, T2{};
    key taux{}, mu{};
    keyV L, R;
    key a{}, b{}, t{};

    Bulletproof() = default;
    Bulletproof(const keyV& V, const key& A, const key& S, const key& T1, const key& T2, const key& taux,
                const key& mu, const keyV& L, const keyV& R, const key& a, const key& b, const key& t)
      : V(V), A(A), S(S), T1(T1), T2(T2), taux(taux), mu(mu), L(L), R(R), a(a), b(b), t(t)
    {
    }
  };

  struct BulletproofPlus
  {
    keyV V;  // as in Bulletproof
    key A{}, A1{}, B{};
    key r1{}, s1{}, d1{};
    keyV L, R;

    BulletproofPlus() = default;
    BulletproofPlus(const keyV& V, const key& A, const key& A1, const key& B, const key& r1, const key& s1,
                    const key& d1, const keyV& L, const keyV& R)
      : V(V), A(A), A1(A1), B(B), r1(r1), s1(s1), d1(d1), L(L), R(R)
    {
    }
  };

  // One signer's multisig nonce record; the secret nonce k is wiped with it.
  struct multisig_kLRki
  {
    key k{};
    key L{};
    key R{};
    key ki{};

    multisig_kLRki() = default;
    multisig_kLRki(const multisig_kLRki&) = default;
    multisig_kLRki& operator=(const multisig_kLRki&) = default;
    ~multisig_kLRki() { memwipe(&k, sizeof(k)); }
  };

  struct multisig_out
  {
    keyV c;
    keyV mu;  // records from version 1 on
  };

  // range_proof_type 0 or less: Borromean; otherwise the Bulletproof family,
  // with bp_version choosing the RingCT type.
  struct RCTConfig
  {
    std::int32_t range_proof_type;
    std::int32_t bp_version;
  };

  enum RCTType : std::uint8_t
  {
    rct_type_null = 0,
    rct_type_full = 1,
    rct_type_simple = 2,
    rct_type_bulletproof = 3,
    rct_type_bulletproof2 = 4,
    rct_type_clsag = 5,
    rct_type_bulletproof_plus = 6,
  };

  struct rctSigBase
  {
    std::uint8_t type = rct_type_null;
    key message{};      // in memory only
    ctkeyM mixRing;     // in memory only
    keyV pseudoOuts;    // type 2 only
    std::vector<ecdhTuple> ecdhInfo;
    ctkeyV outPk;       // only the masks are stored; dest comes from the outputs
    kvr_amount txnFee = 0;
  };

  // What a pruning node may drop.
  struct rctSigPrunable
  {
    std::vector<rangeSig> rangeSigs;
    std::vector<Bulletproof> bulletproofs;
    std::vector<BulletproofPlus> bulletproofs_plus;
    std::vector<mgSig> MGs;
    std::vector<clsag> CLSAGs;
    keyV pseudoOuts;  // types 3 to 6
  };

  struct rctSig : public rctSigBase
  {
    rctSigPrunable p;
  };

  bool is_rct_simple(int type);
  bool is_rct_bulletproof(int type);
  bool is_rct_bulletproof_plus(int type);
  bool is_rct_borromean(int type);
  bool is_rct_clsag(int type);

  // Amounts proven by one proof with these vector sizes; 0 (after an error
  // record) when the sizes do not describe a minimal proof.
  std::size_t n_bulletproof_amounts_base(std::size_t L_size, std::size_t R_size, std::size_t V_size);
  std::size_t n_bulletproof_amounts(const Bulletproof& proof);
  std::size_t n_bulletproof_plus_amounts(const BulletproofPlus& proof);
  std::size_t n_bulletproof_amounts(const std::vector<Bulletproof>& proofs);
  std::size_t n_bulletproof_plus_amounts(const std::vector<BulletproofPlus>& proofs);

  // Padded capacity 2^(L size - 6); 0 (after an error record) for sizes no
  // proof can have.
  std::size_t n_bulletproof_max_amounts_base(std::size_t L_size, std::size_t R_size);
  std::size_t n_bulletproof_max_amounts(const Bulletproof& proof);
  std::size_t n_bulletproof_plus_max_amounts(const BulletproofPlus& proof);
  std::size_t n_bulletproof_max_amounts(const std::vector<Bulletproof>& proofs);
  std::size_t n_bulletproof_plus_max_amounts(const std::vector<BulletproofPlus>& proofs);
}

namespace std
{
  // Keys are points or scalars spread evenly over their bytes: the first
  // eight make the key of an unordered container (equality stays the
  // constant-time comparison).
  template <>
  struct hash<rct::key>
  {
    size_t operator()(const rct::key& k) const noexcept
    {
      size_t v;
      std::memcpy(&v, k.bytes, sizeof(v));
      return v;
    }
  };
}
