// The wallet's scanning speed: the ownership test of one output (derivation
// through the key device, view tag, and for outputs that pass the tag the
// subaddress key and the table look-up), next to libsodium's variable-base
// scalar multiplication, the bulk of a derivation, on the same machine.
// libsodium's multiplication also checks subgroup membership, which costs it
// a second multiplication.
#include <array>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "device/device.h"
#include "quillstone_basic/account.h"
#include "quillstone_basic/output_ownership.h"

namespace
{
  using bytes32 = std::array<unsigned char, 32>;
  constexpr std::size_t outputs = 64;

  struct scan_fixture
  {
    quillstone::account_base acc;
    quillstone::subaddress_map table;
    std::vector<crypto::public_key> tx_keys, out_keys;
    std::vector<crypto::view_tag> tags;
    std::vector<bytes32> scalars, points;

    scan_fixture()
    {
      if (sodium_init() < 0)
        std::abort();
      acc.generate();
      hw::device& dev = acc.get_device();
      // A wallet's usual look-ahead: 50 accounts of 200 addresses.
      for (uint32_t major = 0; major < 50; ++major)
      {
        const auto keys = dev.get_subaddress_spend_public_keys(acc.get_keys(), major, 0, 200);
        for (uint32_t minor = 0; minor < keys.size(); ++minor)
          table[keys[minor]] = {major, minor};
      }
      for (std::size_t i = 0; i < outputs; ++i)
      {
        crypto::public_key R, P;
        crypto::secret_key r, p;
        crypto::generate_keys(R, r);
        crypto::generate_keys(P, p);
        tx_keys.push_back(R);
        out_keys.push_back(P);
        crypto::key_derivation D;
        crypto::generate_key_derivation(R, acc.get_keys().m_view_secret_key, D);
        crypto::view_tag tag;
        crypto::derive_view_tag(D, i, tag);
        tags.push_back(tag);

        bytes32 s, q;
        crypto_core_ed25519_scalar_random(s.data());
        crypto_core_ed25519_scalar_random(q.data());
        crypto_scalarmult_ed25519_base_noclamp(q.data(), q.data());
        scalars.push_back(s);
        points.push_back(q);
      }
    }
  };

  scan_fixture& fixture()
  {
    static scan_fixture f;
    return f;
  }

  // One output of another wallet: one derivation and one hash, rejected by
  // its view tag (wrong in 255 of 256 cases; here always).
  void BM_ownership_foreign_output(benchmark::State& state)
  {
    scan_fixture& f = fixture();
    hw::device& dev = f.acc.get_device();
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t n = i++ % outputs;
      crypto::key_derivation D;
      dev.generate_key_derivation(f.tx_keys[n], f.acc.get_keys().m_view_secret_key, D);
      const crypto::view_tag wrong{static_cast<uint8_t>(f.tags[n].data ^ 1)};
      auto found = quillstone::is_out_to_acc_precomp(f.table, f.out_keys[n], D, {}, n, dev, wrong);
      benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_ownership_foreign_output);

  // An output whose tag passes: the subaddress key is derived and looked up
  // in a table of 10000 addresses as well.
  void BM_ownership_tag_passes(benchmark::State& state)
  {
    scan_fixture& f = fixture();
    hw::device& dev = f.acc.get_device();
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t n = i++ % outputs;
      crypto::key_derivation D;
      dev.generate_key_derivation(f.tx_keys[n], f.acc.get_keys().m_view_secret_key, D);
      auto found = quillstone::is_out_to_acc_precomp(f.table, f.out_keys[n], D, {}, n, dev, f.tags[n]);
      benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_ownership_tag_passes);

  void BM_sodium_scalarmult(benchmark::State& state)
  {
    scan_fixture& f = fixture();
    std::size_t i = 0;
    bytes32 out;
    for (auto _ : state)
    {
      const std::size_t n = i++ % outputs;
      benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out.data(), f.scalars[n].data(), f.points[n].data()));
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_sodium_scalarmult);
}
