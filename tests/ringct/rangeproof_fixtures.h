// Shared helpers of the range-proof tests: libsodium as the independent
// reference for curve sums and commitments, and the Python model of the
// generators (tools/rangeproof_model.py).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "log_capture.h"
#include "ringct/rct_ops.h"
#include "ringct/rct_types.h"
#include "test_support.h"

namespace rangeproof_test
{
  inline const int sodium_ready = sodium_init();

  inline std::string hex(const rct::key& k) { return kavrel_test::to_hex(k.bytes, 32); }

  inline rct::key key_from_hex(const std::string& h)
  {
    const auto v = kavrel_test::from_hex(h);
    rct::key k{};
    std::memcpy(k.bytes, v.data(), 32);
    return k;
  }

  inline rct::key random_scalar()
  {
    rct::key k;
    crypto_core_ed25519_scalar_random(k.bytes);
    return k;
  }

  // A point of the prime-order subgroup.
  inline rct::key random_point()
  {
    rct::key k;
    crypto_core_ed25519_random(k.bytes);
    return k;
  }

  // Bytes that are no point encoding: y = 2^255 - 1 is above p.
  inline rct::key undecodable_point()
  {
    rct::key k;
    std::memset(k.bytes, 0xff, 32);
    k.bytes[31] = 0x7f;
    return k;
  }

  // sum of s_i * P_i, each scalar reduced mod l first (the points are of
  // prime order, so that changes nothing), computed by libsodium alone.
  inline rct::key sodium_sum(const std::vector<std::pair<rct::key, rct::key>>& terms)
  {
    rct::key acc = rct::identity;
    for (const auto& term : terms)
    {
      unsigned char wide[64] = {0};
      std::memcpy(wide, term.first.bytes, 32);
      unsigned char reduced[32];
      crypto_core_ed25519_scalar_reduce(reduced, wide);
      if (sodium_is_zero(reduced, 32))
        continue;
      rct::key q;
      if (crypto_scalarmult_ed25519_noclamp(q.bytes, reduced, term.second.bytes) != 0)
        continue;  // the identity
      EXPECT_EQ(crypto_core_ed25519_add(acc.bytes, acc.bytes, q.bytes), 0);
    }
    return acc;
  }

  // gamma * G + amount * H by libsodium: the commitment 8 * V must equal.
  inline rct::key sodium_commitment(const rct::key& gamma, std::uint64_t amount)
  {
    return sodium_sum({{gamma, rct::G}, {rct::d2h(amount), rct::H}});
  }

  // 8^-1 * P by libsodium.
  inline rct::key sodium_div8(const rct::key& P) { return sodium_sum({{rct::inv_eight, P}}); }

  // Lines of hex from the Python generator model, one per request.
  inline std::vector<std::string> model_lines(const std::string& body)
  {
    const std::string script = "import sys\nsys.path.insert(0, " + std::string("'") + kavrel_test::source_dir() +
                               "/tools')\nimport rangeproof_model as m\n" + body;
    const auto r = kavrel_test::run_python(script);
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  constexpr std::uint64_t max_amount = std::numeric_limits<std::uint64_t>::max();

  inline rct::keyV random_masks(std::size_t n)
  {
    rct::keyV masks(n);
    for (auto& m : masks)
      m = random_scalar();
    return masks;
  }

  // The amounts the shared proofs of n amounts prove: both ends of the
  // range are in every proof of two or more.
  inline std::vector<std::uint64_t> amounts_for(std::size_t n)
  {
    std::vector<std::uint64_t> amounts = {max_amount, 0, 1ull << 63, 12345678901234ull};
    amounts.resize(n, 0);
    for (std::size_t i = 4; i < n; ++i)
      amounts[i] = i == n - 1 ? max_amount - 1 : i;
    return amounts;
  }

  // L and R size of a proof of m amounts.
  inline std::size_t rounds_for(std::size_t m)
  {
    std::size_t logM = 0;
    while ((std::size_t(1) << logM) < m)
      ++logM;
    return logM + 6;
  }

  template <typename Proof>
  struct proven
  {
    std::vector<std::uint64_t> amounts;
    rct::keyV masks;
    Proof proof;
  };

  // Proofs are slow to make under the sanitizers: each count is proven once
  // per process, on first use, and shared by every test that needs it.
  template <typename Proof, typename Prove>
  const proven<Proof>& shared_proof(std::size_t n, Prove prove)
  {
    static std::mutex lock;
    static std::map<std::size_t, proven<Proof>> made;
    std::lock_guard<std::mutex> guard(lock);
    auto it = made.find(n);
    if (it == made.end())
    {
      proven<Proof> p;
      p.amounts = amounts_for(n);
      p.masks = random_masks(n);
      p.proof = prove(p.amounts, p.masks);
      it = made.emplace(n, std::move(p)).first;
    }
    return it->second;
  }

  using kavrel_test::what_of;

  // Forged proofs whose L and R are longer than any real proof (11 or 12
  // entries; 17 to 64 commitments), alone and behind a valid proof: refused
  // with the size message before anything is read from the 1024-entry
  // generator tables, and before any point is decoded (a forged proof whose
  // last commitment does not decode still answers false).
  template <typename Proof, typename Verify>
  void expect_forged_sizes_refused(const Proof& valid, Verify verify, const std::string& category)
  {
    struct shape
    {
      std::size_t commitments, rounds;
    };
    const shape shapes[] = {{17, 11}, {32, 11}, {1, 11}, {16, 11}, {33, 12}, {64, 12}, {16, 12}, {1, 12}};
    for (const shape& s : shapes)
    for (const bool undecodable : {false, true})
    {
      Proof forged = valid;
      forged.V.assign(s.commitments, valid.V[0]);
      if (undecodable)
        forged.V.back() = undecodable_point();
      forged.L.assign(s.rounds, valid.L[0]);
      forged.R.assign(s.rounds, valid.R[0]);
      for (const bool behind_valid : {false, true})
      {
        std::vector<const Proof*> batch;
        if (behind_valid)
          batch.push_back(&valid);
        batch.push_back(&forged);
        kavrel_test::log_capture logs((category + ":ERROR").c_str());
        bool answer = true;
        EXPECT_EQ(what_of<std::runtime_error>([&] { answer = verify(batch); }), "");
        EXPECT_FALSE(answer) << s.commitments << "/" << s.rounds;
        EXPECT_TRUE(logs.has("Proof is not the expected size")) << s.commitments << "/" << s.rounds << ": "
                                                                 << logs.all_text();
      }
    }
  }
}
