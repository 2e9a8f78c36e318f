// Hashes per second of the slow hash for each variant on the software and
// the hardware AES path, one password key derivation at the default KDF
// round count, and ChaCha20. libsodium gives the yardsticks: Argon2id over
// the same 2 MiB of memory for the slow hash, its own ChaCha20 for ours.
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <string.h>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/slow_hash.h"

namespace
{
  void slow_hash(benchmark::State& state)
  {
    const int variant = int(state.range(0));
    const bool hardware = state.range(1) != 0;
    if (hardware && !crypto::slow_hash_detail::hardware_aes_available())
    {
      state.SkipWithError("no AES instructions on this processor");
      return;
    }
    char data[76];
    for (size_t i = 0; i < sizeof(data); ++i)
      data[i] = char(i * 7 + 3);
    char out[32];
    for (auto _ : state)
    {
      crypto::slow_hash_detail::hash_with(hardware, data, sizeof(data), out, variant, 0, 1806260);
      benchmark::DoNotOptimize(out);
      data[0] = out[0];
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(slow_hash)
      ->ArgNames({"variant", "hw_aes"})
      ->ArgsProduct({{0, 1, 2, 4}, {0, 1}})
      ->Unit(benchmark::kMillisecond);

  // The wallet's default: one slow hash per key.
  void generate_chacha_key_default_rounds(benchmark::State& state)
  {
    const char password[] = "correct horse battery staple";
    crypto::chacha_key key;
    for (auto _ : state)
    {
      crypto::generate_chacha_key(password, sizeof(password) - 1, key, 1);
      benchmark::DoNotOptimize(key.data);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(generate_chacha_key_default_rounds)->Unit(benchmark::kMillisecond);

  void reference_argon2id_2mib(benchmark::State& state)
  {
    if (sodium_init() < 0)
    {
      state.SkipWithError("libsodium failed to start");
      return;
    }
    const char password[] = "correct horse battery staple";
    unsigned char salt[crypto_pwhash_SALTBYTES] = {};
    unsigned char out[32];
    for (auto _ : state)
    {
      if (crypto_pwhash(out, sizeof(out), password, sizeof(password) - 1, salt, 1, size_t(1) << 21,
                        crypto_pwhash_ALG_ARGON2ID13) != 0)
        state.SkipWithError("crypto_pwhash failed");
      benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(reference_argon2id_2mib)->Unit(benchmark::kMillisecond);

  // ChaCha20 in place on each path (0 scalar, 1 128-bit vectors, 2 AVX2);
  // the same work as libsodium's crypto_stream_chacha20_xor below.
  void chacha20(benchmark::State& state)
  {
    const auto path = crypto::chacha_detail::chacha_path(state.range(1));
    if (!crypto::chacha_detail::path_available(path))
    {
      state.SkipWithError("path not available on this processor");
      return;
    }
    std::vector<uint8_t> buf(size_t(state.range(0)), 0x5A);
    uint8_t key[32] = {1}, iv[8] = {2};
    for (auto _ : state)
    {
      crypto::chacha_detail::chacha_with(path, 20, buf.data(), buf.size(), key, iv, 0,
                                         reinterpret_cast<char*>(buf.data()));
      benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  }
  BENCHMARK(chacha20)->ArgNames({"bytes", "path"})->ArgsProduct({{64, 4096, 1 << 20}, {0, 1, 2}});

  void reference_sodium_chacha20(benchmark::State& state)
  {
    if (sodium_init() < 0)
    {
      state.SkipWithError("libsodium failed to start");
      return;
    }
    std::vector<uint8_t> buf(size_t(state.range(0)), 0x5A);
    uint8_t key[32] = {1}, iv[8] = {2};
    for (auto _ : state)
    {
      crypto_stream_chacha20_xor(buf.data(), buf.data(), buf.size(), iv, key);
      benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  }
  BENCHMARK(reference_sodium_chacha20)->ArgName("bytes")->Arg(64)->Arg(4096)->Arg(1 << 20);
}
