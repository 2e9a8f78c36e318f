// The cost of building a transaction of two inputs (rings of 16) and two
// outputs with Bulletproof+ and CLSAG, and its parts on the same shape: the
// RingCT builder alone, the range proof of the two outputs, the two CLSAG
// ring signatures, and the check that verifies a built transaction before
// it is handed on. Their medians give the shares of the whole; what is left
// is key images, one-time keys, the extra field and the hashes. There is no
// independent transaction builder to compare with; libsodium's Ed25519
// signing stands beside them as a unit of curve work.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "device/device.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_construction.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/bulletproofs_plus.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/rct_build.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "rct_sigs/rct_verify.h"

namespace
{
  // Counts the real output too, so setup makes 15 decoys for each input.
  constexpr std::size_t ring_size = 16;
  // Shared by the whole construction and the RingCT builder alone, so that both make the same kind
  // of proof and their times can be set against each other.
  const rct::RCTConfig bp_plus{3, 4};

  hw::device& device() { return hw::get_device("default"); }

  // A sender with two owned outputs placed in rings of 16 decoys, and a
  // recipient.
  struct setup
  {
    quillstone::account_base sender, recipient;
    quillstone::subaddress_map subaddresses;
    std::vector<quillstone::tx_source_entry> sources;
    std::vector<quillstone::tx_destination_entry> destinations;

    setup()
    {
      if (sodium_init() < 0)
        std::abort();
      sender.generate();
      recipient.generate();
      const quillstone::account_keys& keys = sender.get_keys();
      // The sender's main address is the only entry, at index {0, 0}. The outputs made below pay
      // that address, and both the key image helper and the construction get this map to find it.
      subaddresses[keys.m_account_address.m_spend_public_key] = {0, 0};
      std::uint64_t global_index = 5000;
      for (const std::uint64_t amount : {600000000ull, 400000000ull})
      {
        // Plays the part of an earlier transaction paying the sender. The derivation comes from r
        // and the public view key; the owner gets the same one from R and the secret view key,
        // which is why R is kept in the source entry.
        crypto::public_key R;
        crypto::secret_key r;
        crypto::generate_keys(R, r);
        crypto::key_derivation derivation;
        crypto::generate_key_derivation(keys.m_account_address.m_view_public_key, r, derivation);
        crypto::public_key out_key;
        // Output index 0 enters both the one-time key and the amount key. The benchmarks below
        // pass the same 0 to generate_key_image_helper; another index there would give a secret
        // key that does not fit out_key.
        crypto::derive_public_key(derivation, 0, keys.m_account_address.m_spend_public_key, out_key);
        crypto::ec_scalar amount_key;
        crypto::derivation_to_scalar(derivation, 0, amount_key);

        quillstone::tx_source_entry src;
        src.real_output = 7;
        for (std::size_t i = 0; i < ring_size; ++i)
        {
          // Decoys are random points with no known secret keys, which is enough for signing, as
          // that needs secrets only for the real member. At position 7 the random pair is replaced
          // by the owned output.
          rct::ctkey member{rct::pointGen(), rct::pointGen()};
          if (i == src.real_output)
          {
            // The mask is derived from the amount key and kept in the entry, since signing must
            // open this very commitment.
            src.mask = rct::genCommitmentMask(quillstone::to_rct(amount_key));
            member = {quillstone::to_rct(out_key), rct::commit(amount, src.mask)};
          }
          src.outputs.emplace_back(global_index, member);
          // Indices stay distinct and ascending across both rings: 5000 to 5045 for the first,
          // 5048 to 5093 for the second.
          global_index += 3;
        }
        src.real_out_tx_key = R;
        src.amount = amount;
        src.rct = true;
        sources.push_back(src);
      }
      // The inputs sum to 1,000,000,000 and the two destinations to 990,000,000, which leaves a
      // fee of 10,000,000. The RingCT benchmark repeats these amounts and the fee as literals, so
      // change them together.
      destinations.emplace_back(700000000ull, recipient.get_keys().m_account_address, false);
      destinations.emplace_back(290000000ull, keys.m_account_address, false);
    }
  };

  // Made at first use and shared by the benchmarks that call it, each before its timing loop. The
  // keys are random, so they differ between runs but not between benchmarks of one run.
  const setup& world()
  {
    static const setup s;
    return s;
  }

  void construct_tx_2in_2out_bpplus_ring16(benchmark::State& state)
  {
    const setup& s = world();
    for (auto _ : state)
    {
      // The shared setup is const and the builder is handed vectors it may modify, so every
      // iteration starts from fresh copies. Copying is part of the measured time.
      std::vector<quillstone::tx_source_entry> sources = s.sources;
      std::vector<quillstone::tx_destination_entry> destinations = s.destinations;
      quillstone::transaction tx;
      crypto::secret_key tx_key;
      std::vector<crypto::secret_key> additional;
      const bool built = quillstone::construct_tx_and_get_tx_key(
        s.sender.get_keys(), s.subaddresses, sources, destinations, s.sender.get_keys().m_account_address, {}, tx,
        tx_key, additional, true, bp_plus, true);
      if (!built)
        state.SkipWithError("construction failed");
      benchmark::DoNotOptimize(tx);
    }
  }

  // The RingCT builder on the same shape, with the secrets prepared.
  void genRctSimple_2in_2out_bpplus_ring16(benchmark::State& state)
  {
    const setup& s = world();
    // Parallel arrays with one entry per source, in the same order: entry i of each describes
    // input i.
    rct::ctkeyV inSk;
    rct::ctkeyM rings;
    std::vector<unsigned int> index;
    std::vector<rct::kvr_amount> inamounts;
    for (const auto& src : s.sources)
    {
      quillstone::keypair eph;
      crypto::key_image ki;
      // Recovers the one-time secret key of the real output from the sender's keys and R. Only
      // eph.sec is used afterwards; the key image is dropped.
      quillstone::generate_key_image_helper(s.sender.get_keys(), s.subaddresses,
                                            quillstone::to_public_key(src.outputs[src.real_output].second.dest),
                                            src.real_out_tx_key, {}, 0, eph, ki, device());
      inSk.push_back({quillstone::to_rct(eph.sec), src.mask});
      rct::ctkeyV ring;
      for (const auto& m : src.outputs)
        ring.push_back(m.second);
      rings.push_back(ring);
      index.push_back(static_cast<unsigned int>(src.real_output));
      inamounts.push_back(src.amount);
    }
    const rct::keyV destinations = {rct::pointGen(), rct::pointGen()};
    const rct::keyV amount_keys = {rct::skGen(), rct::skGen()};
    const std::vector<rct::kvr_amount> outamounts = {700000000ull, 290000000ull};
    const rct::key message = rct::skGen();
    for (auto _ : state)
    {
      rct::ctkeyV outSk;
      // Inputs must equal outputs plus fee, or the commitments would not balance: 600,000,000 +
      // 400,000,000 = 700,000,000 + 290,000,000 + 10,000,000.
      benchmark::DoNotOptimize(rct::genRctSimple(message, inSk, destinations, inamounts, outamounts, 10000000ull,
                                                 rings, amount_keys, index, outSk, bp_plus, device()));
    }
  }

  // The range proof of the two output amounts alone.
  void bulletproof_plus_prove_2_outputs(benchmark::State& state)
  {
    const std::vector<std::uint64_t> amounts = {700000000ull, 290000000ull};
    const rct::keyV masks = {rct::skGen(), rct::skGen()};
    // One aggregated proof covers both amounts, with one mask for each, so the time is not that of
    // two single proofs.
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::bulletproof_plus_PROVE(amounts, masks));
  }

  // The two CLSAG ring signatures alone, each over a ring of 16 with its
  // pseudo-output.
  void clsag_prove_2_inputs_ring16(benchmark::State& state)
  {
    const setup& s = world();
    struct input
    {
      rct::ctkeyV ring;
      rct::ctkey secret;
      rct::key a, pseudo_out;
      std::uint32_t index;
    };
    std::vector<input> inputs;
    for (const auto& src : s.sources)
    {
      input in;
      quillstone::keypair eph;
      crypto::key_image ki;
      quillstone::generate_key_image_helper(s.sender.get_keys(), s.subaddresses,
                                            quillstone::to_public_key(src.outputs[src.real_output].second.dest),
                                            src.real_out_tx_key, {}, 0, eph, ki, device());
      for (const auto& m : src.outputs)
        in.ring.push_back(m.second);
      in.secret = {quillstone::to_rct(eph.sec), src.mask};
      in.a = rct::skGen();
      // Commits to the same amount as the real output under another mask. The amounts cancel in
      // the difference of the two commitments, which leaves a multiple of the base point that the
      // signature can prove knowledge of.
      in.pseudo_out = rct::commit(src.amount, in.a);
      in.index = static_cast<std::uint32_t>(src.real_output);
      inputs.push_back(in);
    }
    const rct::key message = rct::skGen();
    // An iteration signs both inputs, so the reported time is for two signatures.
    for (auto _ : state)
      for (const input& in : inputs)
        benchmark::DoNotOptimize(
          rct::proveRctCLSAGSimple(message, in.ring, in.secret, in.a, in.pseudo_out, in.index, device()));
  }

  // The check of a built transaction as the builder runs it: written, read
  // back, and its RingCT signature verified in both halves.
  void verify_built_tx_2in_2out_bpplus_ring16(benchmark::State& state)
  {
    const setup& s = world();
    std::vector<quillstone::tx_source_entry> sources = s.sources;
    std::vector<quillstone::tx_destination_entry> destinations = s.destinations;
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    if (!quillstone::construct_tx_and_get_tx_key(s.sender.get_keys(), s.subaddresses, sources, destinations,
                                                 s.sender.get_keys().m_account_address, {}, tx, tx_key, additional,
                                                 true, bp_plus, true))
    {
      state.SkipWithError("construction failed");
      return;
    }
    // Building and writing happen once, before the loop. What is timed is parsing, hashing the
    // prefix, refilling the signature and verifying it.
    const quillstone::blobdata blob = quillstone::tx_to_blob(tx);
    for (auto _ : state)
    {
      quillstone::transaction parsed;
      quillstone::parse_and_validate_tx_from_blob(blob, parsed);
      rct::rctSig& rv = parsed.rct_signatures;
      // The message, the rings and the key images are filled in again after parsing, because
      // verification reads them from rv. The hash covers only the prefix, so changing rv does not
      // affect it.
      rv.message = quillstone::to_rct(quillstone::get_transaction_prefix_hash(parsed));
      rv.mixRing.clear();
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        rv.mixRing.emplace_back();
        // The rings come from the vector the builder was given, not from the shared setup, because
        // sources[i] has to be the ring of vin[i].
        for (const auto& m : sources[i].outputs)
          rv.mixRing.back().push_back(m.second);
        rv.p.CLSAGs[i].I = quillstone::to_rct(std::get<quillstone::txin_to_key>(parsed.vin[i]).k_image);
      }
      // The first half checks the range proof and the balance of the commitments, the second the
      // ring signatures. If the first fails, the second does not run.
      if (!rct::verRctSemanticsSimple(rv) || !rct::verRctNonSemanticsSimple(rv))
        state.SkipWithError("verification failed");
    }
  }

  void libsodium_ed25519_sign(benchmark::State& state)
  {
    // A repeated call returns 1, as when setup has already started the library, so only a negative
    // result counts as failure.
    if (sodium_init() < 0)
      std::abort();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
    crypto_sign_keypair(pk, sk);
    const unsigned char message[32] = {1, 2, 3};
    for (auto _ : state)
    {
      crypto_sign_detached(sig, nullptr, message, sizeof(message), sk);
      benchmark::DoNotOptimize(sig);
    }
  }
}

BENCHMARK(construct_tx_2in_2out_bpplus_ring16)->Unit(benchmark::kMillisecond);
BENCHMARK(genRctSimple_2in_2out_bpplus_ring16)->Unit(benchmark::kMillisecond);
BENCHMARK(bulletproof_plus_prove_2_outputs)->Unit(benchmark::kMillisecond);
BENCHMARK(clsag_prove_2_inputs_ring16)->Unit(benchmark::kMillisecond);
BENCHMARK(verify_built_tx_2in_2out_bpplus_ring16)->Unit(benchmark::kMillisecond);
// Shown in microseconds, unlike the rows above, as one signature is far less work than they do.
BENCHMARK(libsodium_ed25519_sign)->Unit(benchmark::kMicrosecond);
