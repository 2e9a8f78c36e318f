// Each operation of this code next to its nearest libsodium (or OpenSSL)
// counterpart, run on the same inputs in the same process so that the
// ratios hold on a busy machine. Where libsodium has no exact counterpart
// the pairing is named in the comment. libsodium's variable-base
// multiplication first checks that the point is in the prime-order subgroup
// (a multiplication by the group order), so it is paired with ours doing
// the same check; ours without it is listed alone, and the two checks are
// measured on their own so that either can be subtracted.
#include <array>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "crypto/crypto.h"
#include "crypto/crypto_ops.h"
#include "crypto/keccak.h"

namespace
{
  using bytes32 = std::array<unsigned char, 32>;
  constexpr std::size_t inputs = 16;

  struct fixture
  {
    std::vector<bytes32> scalars, scalars2, points;
    std::vector<bytes32> amounts;  // 8 random bytes, then zeros
    std::vector<crypto::public_key> pubs;
    std::vector<crypto::key_derivation> derivations;
    std::vector<crypto::hash> hashes;
    std::vector<crypto::signature> sigs;
    std::vector<std::array<unsigned char, 64>> sodium_sigs;
    std::vector<bytes32> sodium_pks;

    fixture()
    {
      if (sodium_init() < 0)
        std::abort();
      for (std::size_t i = 0; i < inputs; ++i)
      {
        bytes32 a, b, p;
        crypto_core_ed25519_scalar_random(a.data());
        crypto_core_ed25519_scalar_random(b.data());
        crypto_scalarmult_ed25519_base_noclamp(p.data(), b.data());
        scalars.push_back(a);
        scalars2.push_back(b);
        points.push_back(p);
        bytes32 amount{};
        randombytes_buf(amount.data(), 8);
        amounts.push_back(amount);

        crypto::public_key pub;
        crypto::secret_key sec;
        crypto::generate_keys(pub, sec);
        pubs.push_back(pub);
        crypto::key_derivation d;
        std::memcpy(d.data, p.data(), 32);
        derivations.push_back(d);
        crypto::hash h;
        randombytes_buf(h.data, 32);
        hashes.push_back(h);
        crypto::signature sig;
        crypto::generate_signature(h, pub, sec, sig);
        sigs.push_back(sig);

        bytes32 spk;
        unsigned char ssk[64];
        std::array<unsigned char, 64> ssig;
        crypto_sign_keypair(spk.data(), ssk);
        crypto_sign_detached(ssig.data(), nullptr, reinterpret_cast<const unsigned char*>(h.data), 32, ssk);
        sodium_pks.push_back(spk);
        sodium_sigs.push_back(ssig);
      }
    }
  };

  const fixture& f()
  {
    static const fixture fx;
    return fx;
  }

  // The order of the prime subgroup, little-endian.
  const unsigned char group_order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

  // The check libsodium makes before a variable-base multiplication, with
  // this code's primitives: order * P is the identity.
  bool in_prime_subgroup(const ge_p3& P)
  {
    ge_p3 r;
    ge_scalarmult_p3(&r, group_order, &P);
    return ge_p3_is_point_at_infinity_vartime(&r) != 0;
  }

  // ---- fixed-base multiplication: a*G, encoded ----
  void scalarmult_base_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      ge_p3 r;
      unsigned char out[32];
      ge_scalarmult_base(&r, f().scalars[i++ % inputs].data());
      ge_p3_tobytes(out, &r);
      benchmark::DoNotOptimize(out);
    }
  }
  void scalarmult_base_sodium(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      unsigned char out[32];
      benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(out, f().scalars[i++ % inputs].data()));
      benchmark::DoNotOptimize(out);
    }
  }

  // ---- a*H from H's fixed-base table beside the generic multiplication by
  // H, on the same scalars, both left in extended form: 64-bit amounts
  // (the table routine told their 8 bytes), and full scalars ----
  template <unsigned Len, bool Table>
  void scalarmult_H(benchmark::State& state)
  {
    const std::vector<bytes32>& s = Len == 8 ? f().amounts : f().scalars;
    std::size_t i = 0;
    for (auto _ : state)
    {
      ge_p3 r;
      if constexpr (Table)
        ge_scalarmult_H(&r, s[i++ % inputs].data(), Len);
      else
        ge_scalarmult_p3(&r, s[i++ % inputs].data(), &ge_p3_H);
      benchmark::DoNotOptimize(r);
    }
  }

  // ---- variable-base multiplication: decode P, a*P, encode ----
  void scalarmult_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      ge_p3 P;
      ge_p2 r;
      unsigned char out[32];
      ge_frombytes_vartime(&P, f().points[k].data());
      ge_scalarmult(&r, f().scalars[k].data(), &P);
      ge_tobytes(out, &r);
      benchmark::DoNotOptimize(out);
    }
  }
  // The pair of scalarmult_sodium: the same decoding, subgroup check,
  // multiplication and refusal of an identity result.
  void scalarmult_ours_subgroup_checked(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      ge_p3 P, r;
      unsigned char out[32];
      if (ge_frombytes_vartime(&P, f().points[k].data()) != 0 || !in_prime_subgroup(P))
        std::abort();
      ge_scalarmult_p3(&r, f().scalars[k].data(), &P);
      if (ge_p3_is_point_at_infinity_vartime(&r))
        std::abort();
      ge_p3_tobytes(out, &r);
      benchmark::DoNotOptimize(out);
    }
  }
  void scalarmult_sodium(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      unsigned char out[32];
      benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out, f().scalars[k].data(), f().points[k].data()));
      benchmark::DoNotOptimize(out);
    }
  }

  // ---- the subgroup check alone: decode P, order * P ----
  void subgroup_check_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      ge_p3 P;
      benchmark::DoNotOptimize(ge_frombytes_vartime(&P, f().points[i++ % inputs].data()) == 0 && in_prime_subgroup(P));
    }
  }
  void subgroup_check_sodium(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
      benchmark::DoNotOptimize(crypto_core_ed25519_is_valid_point(f().points[i++ % inputs].data()));
  }

  // ---- double multiplication a*P + b*G (variable time) ----
  // libsodium does not export it; its signature verification is one such
  // multiplication plus a decoding, a SHA-512 of 96 bytes and a comparison.
  void double_scalarmult_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      ge_p3 P;
      ge_p2 r;
      unsigned char out[32];
      ge_frombytes_vartime(&P, f().points[k].data());
      ge_double_scalarmult_base_vartime(&r, f().scalars[k].data(), &P, f().scalars2[k].data());
      ge_tobytes(out, &r);
      benchmark::DoNotOptimize(out);
    }
  }
  void double_scalarmult_sodium_verify(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      benchmark::DoNotOptimize(crypto_sign_verify_detached(f().sodium_sigs[k].data(),
                                                           reinterpret_cast<const unsigned char*>(f().hashes[k].data),
                                                           32, f().sodium_pks[k].data()));
    }
  }

  // ---- key derivation 8*a*P: libsodium's counterpart multiplies by 8a ----
  void generate_key_derivation_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    crypto::secret_key sec;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      std::memcpy(sec.data, f().scalars[k].data(), 32);
      crypto::key_derivation d;
      benchmark::DoNotOptimize(crypto::generate_key_derivation(f().pubs[k], sec, d));
      benchmark::DoNotOptimize(d);
    }
  }
  // The pair of generate_key_derivation_sodium, whose multiplication checks
  // the subgroup: the same check first. It decodes the key a second time,
  // which only counts against this side.
  void generate_key_derivation_ours_subgroup_checked(benchmark::State& state)
  {
    std::size_t i = 0;
    crypto::secret_key sec;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      ge_p3 P;
      if (ge_frombytes_vartime(&P, reinterpret_cast<const unsigned char*>(f().pubs[k].data)) != 0 ||
          !in_prime_subgroup(P))
        std::abort();
      std::memcpy(sec.data, f().scalars[k].data(), 32);
      crypto::key_derivation d;
      benchmark::DoNotOptimize(crypto::generate_key_derivation(f().pubs[k], sec, d));
      benchmark::DoNotOptimize(d);
    }
  }
  void generate_key_derivation_sodium(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      unsigned char a8[32], out[32];
      unsigned char eight[32] = {8};
      crypto_core_ed25519_scalar_mul(a8, f().scalars[k].data(), eight);
      benchmark::DoNotOptimize(
        crypto_scalarmult_ed25519_noclamp(out, a8, reinterpret_cast<const unsigned char*>(f().pubs[k].data)));
      benchmark::DoNotOptimize(out);
    }
  }

  // ---- one-time keys: Hs(D || i)*G +/- B. libsodium: SHA-512, reduce,
  // fixed-base multiplication, point addition (which decodes both) ----
  void derive_public_key_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      crypto::public_key out;
      benchmark::DoNotOptimize(crypto::derive_public_key(f().derivations[k], k, f().pubs[k], out));
      benchmark::DoNotOptimize(out);
    }
  }
  void derive_subaddress_public_key_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      crypto::public_key out;
      benchmark::DoNotOptimize(crypto::derive_subaddress_public_key(f().pubs[k], f().derivations[k], k, out));
      benchmark::DoNotOptimize(out);
    }
  }
  template <bool subtract>
  void derive_key_sodium(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      unsigned char buf[33], wide[64], s[32], sG[32], out[32];
      std::memcpy(buf, f().derivations[k].data, 32);
      buf[32] = static_cast<unsigned char>(k);
      crypto_hash_sha512(wide, buf, sizeof(buf));
      crypto_core_ed25519_scalar_reduce(s, wide);
      benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(sG, s));
      const auto* base = reinterpret_cast<const unsigned char*>(f().pubs[k].data);
      benchmark::DoNotOptimize(subtract ? crypto_core_ed25519_sub(out, base, sG) : crypto_core_ed25519_add(out, base, sG));
      benchmark::DoNotOptimize(out);
    }
  }

  // ---- hash to point: Keccak, map, times 8, encode. libsodium: the
  // Elligator 2 map of 32 bytes with its cofactor clearing and encoding ----
  void hash_to_point_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      ge_p3 p;
      unsigned char out[32];
      crypto::hash_to_ec(f().pubs[i++ % inputs], p);
      ge_p3_tobytes(out, &p);
      benchmark::DoNotOptimize(out);
    }
  }
  void hash_to_point_sodium(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      unsigned char out[32];
      benchmark::DoNotOptimize(
        crypto_core_ed25519_from_uniform(out, reinterpret_cast<const unsigned char*>(f().hashes[i++ % inputs].data)));
      benchmark::DoNotOptimize(out);
    }
  }

  // ---- signature check: libsodium's Ed25519 verification ----
  void check_signature_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      benchmark::DoNotOptimize(crypto::check_signature(f().hashes[k], f().pubs[k], f().sigs[k]));
    }
  }

  // ---- view tag: Keccak of 41 bytes; OpenSSL's SHA3-256 of the same size ----
  void derive_view_tag_ours(benchmark::State& state)
  {
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t k = i++ % inputs;
      crypto::view_tag tag;
      crypto::derive_view_tag(f().derivations[k], k, tag);
      benchmark::DoNotOptimize(tag);
    }
  }

  std::vector<unsigned char> message(std::size_t n)
  {
    std::vector<unsigned char> m(n);
    randombytes_buf(m.data(), n);
    return m;
  }

  void keccak_ours(benchmark::State& state)
  {
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
      char out[32];
      qs_fast_hash(m.data(), m.size(), out);
      benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  }
  void sha3_256_openssl(benchmark::State& state)
  {
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha3_256();
    for (auto _ : state)
    {
      unsigned char out[32];
      unsigned int len = 0;
      EVP_DigestInit_ex(ctx, md, nullptr);
      EVP_DigestUpdate(ctx, m.data(), m.size());
      EVP_DigestFinal_ex(ctx, out, &len);
      benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  }
}

BENCHMARK(scalarmult_base_ours);
BENCHMARK(scalarmult_base_sodium);
BENCHMARK_TEMPLATE(scalarmult_H, 8, true)->Name("scalarmult_H_table_amount");
BENCHMARK_TEMPLATE(scalarmult_H, 8, false)->Name("scalarmult_H_generic_amount");
BENCHMARK_TEMPLATE(scalarmult_H, 32, true)->Name("scalarmult_H_table_scalar");
BENCHMARK_TEMPLATE(scalarmult_H, 32, false)->Name("scalarmult_H_generic_scalar");
BENCHMARK(scalarmult_ours);
BENCHMARK(scalarmult_ours_subgroup_checked);
BENCHMARK(scalarmult_sodium);
BENCHMARK(subgroup_check_ours);
BENCHMARK(subgroup_check_sodium);
BENCHMARK(double_scalarmult_ours);
BENCHMARK(double_scalarmult_sodium_verify);
BENCHMARK(generate_key_derivation_ours);
BENCHMARK(generate_key_derivation_ours_subgroup_checked);
BENCHMARK(generate_key_derivation_sodium);
BENCHMARK(derive_public_key_ours);
BENCHMARK_TEMPLATE(derive_key_sodium, false)->Name("derive_public_key_sodium");
BENCHMARK(derive_subaddress_public_key_ours);
BENCHMARK_TEMPLATE(derive_key_sodium, true)->Name("derive_subaddress_public_key_sodium");
BENCHMARK(hash_to_point_ours);
BENCHMARK(hash_to_point_sodium);
BENCHMARK(check_signature_ours);
BENCHMARK(double_scalarmult_sodium_verify)->Name("check_signature_sodium_verify");
BENCHMARK(derive_view_tag_ours);
BENCHMARK(sha3_256_openssl)->Arg(41)->Name("derive_view_tag_openssl_sha3_41B");
BENCHMARK(keccak_ours)->Arg(32)->Arg(200)->Arg(1 << 20);
BENCHMARK(sha3_256_openssl)->Arg(32)->Arg(200)->Arg(1 << 20);
