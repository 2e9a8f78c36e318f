// Reading a key-exchange message is mostly one signature check: it runs
// next to libsodium's Ed25519 verification of a message of the same size,
// the nearest independent counterpart. Whole exchanges have no outside
// counterpart; they show how the cost grows with the group (the number of
// keys per round grows as a binomial coefficient), up to one signer's side
// of an 8-of-16 exchange, the largest the signer limit allows.
#include <algorithm>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "crypto/crypto.h"
#include "mlog.h"
#include "multisig/multisig_account.h"
#include "multisig/multisig_kex_msg.h"

namespace
{
  crypto::secret_key random_secret()
  {
    crypto::secret_key k;
    crypto_core_ed25519_scalar_random(reinterpret_cast<unsigned char*>(k.data));
    return k;
  }

  crypto::public_key random_pub()
  {
    crypto::public_key p;
    crypto::secret_key_to_public_key(random_secret(), p);
    return p;
  }

  void read_round1(benchmark::State& state)
  {
    const std::string text = multisig::multisig_kex_msg(1, random_secret(), {}, random_secret()).get_msg();
    for (auto _ : state)
      benchmark::DoNotOptimize(multisig::multisig_kex_msg(text).get_round());
  }
  BENCHMARK(read_round1);

  // A round-n message with `range` keys: every key is checked for the
  // prime-order subgroup as well.
  void read_round_n(benchmark::State& state)
  {
    std::vector<crypto::public_key> keys;
    for (int i = 0; i < state.range(0); ++i)
      keys.push_back(random_pub());
    const std::string text = multisig::multisig_kex_msg(2, random_secret(), keys, {}).get_msg();
    for (auto _ : state)
      benchmark::DoNotOptimize(multisig::multisig_kex_msg(text).get_round());
  }
  BENCHMARK(read_round_n)->Arg(2)->Arg(20);

  void sodium_verify_same_size(benchmark::State& state)
  {
    if (sodium_init() < 0)
      state.SkipWithError("sodium_init");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
    crypto_sign_keypair(pk, sk);
    const std::string message(189, 'm');
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    for (auto _ : state)
      benchmark::DoNotOptimize(crypto_sign_verify_detached(
        sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk));
  }
  BENCHMARK(sodium_verify_same_size);

  // Every signer of an M-of-N group, all rounds.
  void whole_exchange(benchmark::State& state)
  {
    mlog_set_categories("*:FATAL");
    const auto threshold = static_cast<std::uint32_t>(state.range(0));
    const auto signers = static_cast<std::uint32_t>(state.range(1));
    for (auto _ : state)
    {
      std::vector<multisig::multisig_account> accounts;
      std::vector<crypto::public_key> pubs;
      for (std::uint32_t i = 0; i < signers; ++i)
      {
        accounts.emplace_back(random_secret(), random_secret());
        pubs.push_back(accounts.back().get_base_pubkey());
      }
      const auto messages = [&] {
        std::vector<multisig::multisig_kex_msg> msgs;
        for (const auto& a : accounts)
          msgs.emplace_back(a.get_next_round_kex_message());
        return msgs;
      };
      const auto first = messages();
      for (auto& a : accounts)
        a.initialize_kex(threshold, pubs, first);
      while (!accounts[0].multisig_is_ready())
      {
        const auto msgs = messages();
        for (auto& a : accounts)
          a.kex_update(msgs);
      }
    }
  }
  BENCHMARK(whole_exchange)->Args({2, 3})->Args({3, 5})->Args({4, 8})->Args({6, 10})->Unit(benchmark::kMillisecond);

  // One signer's side of an M-of-N exchange: reading the other signers'
  // messages of every round and running its rounds, from its round-1
  // message to a ready account. The group's texts are made once; every
  // iteration replays them to a fresh account with the same base keys,
  // which derives the same keys each time.
  // A whole exchange's texts, round by round, with signer 0's base keys
  // and the group key it reached.
  struct recorded_exchange
  {
    crypto::secret_key base, common;
    std::vector<crypto::public_key> pubs;
    std::vector<std::vector<std::string>> texts;
    crypto::public_key group_key;
    std::size_t most_keys = 0;
  };

  const recorded_exchange& record(std::uint32_t threshold, std::uint32_t signers)
  {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, recorded_exchange> cache;
    const auto found = cache.find({threshold, signers});
    if (found != cache.end())
      return found->second;

    recorded_exchange& rec = cache[{threshold, signers}];
    rec.base = random_secret();
    rec.common = random_secret();
    std::vector<multisig::multisig_account> accounts;
    accounts.emplace_back(rec.base, rec.common);
    rec.pubs.push_back(accounts.back().get_base_pubkey());
    for (std::uint32_t i = 1; i < signers; ++i)
    {
      accounts.emplace_back(random_secret(), random_secret());
      rec.pubs.push_back(accounts.back().get_base_pubkey());
    }
    const auto next = [&] {
      rec.texts.emplace_back();
      for (const auto& a : accounts)
        rec.texts.back().push_back(a.get_next_round_kex_message());
      auto msgs = multisig::multisig_kex_msg::read_all(rec.texts.back());
      for (const auto& m : msgs)
        rec.most_keys = std::max(rec.most_keys, m.get_msg_pubkeys().size());
      return msgs;
    };
    const auto first = next();
    for (auto& a : accounts)
      a.initialize_kex(threshold, rec.pubs, first);
    while (!accounts[0].multisig_is_ready())
    {
      const auto msgs = next();
      for (auto& a : accounts)
        a.kex_update(msgs);
    }
    rec.group_key = accounts[0].get_multisig_pubkey();
    return rec;
  }

  // One signer's side of an M-of-N exchange: reading the other signers'
  // messages of every round and running its rounds, from its round-1
  // message to a ready account. The group's texts are recorded once; every
  // iteration replays them to a fresh account with the same base keys,
  // which derives the same keys each time. The third argument reads each
  // round's texts one by one (0) or together (1), as a wallet reads them.
  void one_signer(benchmark::State& state)
  {
    mlog_set_categories("*:FATAL");
    const auto threshold = static_cast<std::uint32_t>(state.range(0));
    const auto signers = static_cast<std::uint32_t>(state.range(1));
    const bool together = state.range(2) != 0;
    const recorded_exchange& rec = record(threshold, signers);
    state.counters["most_keys_in_a_message"] = static_cast<double>(rec.most_keys);

    for (auto _ : state)
    {
      multisig::multisig_account account(rec.base, rec.common);
      for (std::size_t r = 0; r < rec.texts.size(); ++r)
      {
        const std::vector<std::string> others(rec.texts[r].begin() + 1, rec.texts[r].end());
        std::vector<multisig::multisig_kex_msg> msgs;
        if (together)
          msgs = multisig::multisig_kex_msg::read_all(others);
        else
          for (const std::string& text : others)
            msgs.emplace_back(text);
        if (r == 0)
          account.initialize_kex(threshold, rec.pubs, msgs);
        else
          account.kex_update(msgs);
      }
      if (!account.multisig_is_ready() || account.get_multisig_pubkey() != rec.group_key)
        state.SkipWithError("the replayed signer did not reach the group key");
    }
  }
  BENCHMARK(one_signer)
    ->Args({2, 3, 0})
    ->Args({2, 3, 1})
    ->Args({3, 5, 0})
    ->Args({3, 5, 1})
    ->Args({8, 16, 0})
    ->Args({8, 16, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
}
