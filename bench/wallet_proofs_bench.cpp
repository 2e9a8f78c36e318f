// Checking a reserve proof of 100 outputs, beside the cryptography the
// check does per output measured alone on the same proof: one transaction
// proof check, one one-member ring signature check and one commitment check
// (decode the amount, rebuild its mask, commit, compare). The engine side
// also makes two loopback HTTP calls to the project's loopback daemon
// ("/gettransactions" for the 100 transactions, pruned, and
// "/is_key_image_spent"), rebuilds each transaction, derives each output's
// spend key and checks the proof's one spend-key signature. Each iteration
// counts 100 outputs.
//
// Run in the release build, pairs interleaved:
//   wallet_proofs_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                       --benchmark_report_aggregates_only=true
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/base58.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "serialization/binary_archive.h"
#include "wallet/files/tx_set_format.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

namespace
{
  constexpr std::size_t proven = 100;

  struct reserve_fixture
  {
    kavrel_test::test_account miner, owner;
    std::unique_ptr<kavrel_test::loopback_daemon> daemon = std::make_unique<kavrel_test::loopback_daemon>();
    std::unique_ptr<tools::wallet2> wallet;
    std::string proof;
    // What the check computes from, per output.
    struct output
    {
      tools::wallet2_records::reserve_proof_entry entry;
      crypto::public_key tx_pub_key, out_key;
      rct::ecdhTuple ecdh;
      rct::key commitment;
    };
    std::vector<output> outputs;
    crypto::hash prefix_hash;

    reserve_fixture()
    {
      for (int i = 0; i < 3; ++i)
        daemon->add_block(miner.address());
      std::vector<kavrel_test::chain_output> mined = daemon->find_outputs(miner.keys.get_keys(), miner.subaddresses);
      std::sort(mined.begin(), mined.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
      std::vector<quillstone::transaction> txs;
      for (std::size_t t = 0; t * 15 < proven; ++t)
        txs.push_back(daemon->build_transfer(
          miner.keys.get_keys(), miner.subaddresses, {mined.at(t)},
          std::vector<quillstone::tx_destination_entry>(15, {100000000, owner.address(), false}), miner.address()));
      daemon->add_block(miner.address(), txs);
      std::vector<kavrel_test::chain_output> owned = daemon->find_outputs(owner.keys.get_keys(), owner.subaddresses);
      owned.resize(proven);
      wallet = kavrel_test::wallet_for(*daemon);
      kavrel_test::give_outputs(*wallet, *daemon, owner, owned);
      // The balances count by account, as a wallet that scanned its outputs
      // has them; without the accounts' rows the wallet would hold nothing
      // to prove.
      auto& cache = tools::wallet2_test_access::cache(*wallet);
      for (const auto& td : cache.m_transfers)
        if (cache.m_subaddress_labels.size() <= td.m_subaddr_index.major)
          cache.m_subaddress_labels.resize(td.m_subaddr_index.major + 1, {""});
      proof = wallet->get_reserve_proof(boost::none, "bench");

      std::string payload;
      tools::base58::decode(proof.substr(14), payload);
      serialization::binary_archive<false> ar(payload.data(), payload.size());
      std::vector<tools::wallet2_records::reserve_proof_entry> entries;
      tools::wallet2_records::parse_reserve_proof_entries(ar, entries);
      std::string data = "bench";
      data.append(reinterpret_cast<const char*>(&owner.address()), 64);
      for (std::size_t i = 0; i < entries.size(); ++i)
      {
        data.append(reinterpret_cast<const char*>(&entries[i].key_image), 32);
        const quillstone::transaction& tx = txs.at(i / 15);
        output o{entries[i], quillstone::get_tx_pub_key_from_extra(tx), owned[i].key,
                 tx.rct_signatures.ecdhInfo.at(entries[i].index_in_tx),
                 tx.rct_signatures.outPk.at(entries[i].index_in_tx).mask};
        outputs.push_back(o);
      }
      prefix_hash = crypto::qs_fast_hash(data.data(), data.size());
    }
  };

  reserve_fixture& fixture()
  {
    static reserve_fixture f;
    return f;
  }

  void BM_check_reserve_proof_100_outputs(benchmark::State& state)
  {
    reserve_fixture& f = fixture();
    for (auto _ : state)
    {
      std::uint64_t total = 0, spent = 0;
      if (!f.wallet->check_reserve_proof(f.owner.address(), "bench", f.proof, total, spent) ||
          total != proven * 100000000)
        state.SkipWithError("the proof does not check");
    }
    state.SetItemsProcessed(state.iterations() * proven);
  }
  BENCHMARK(BM_check_reserve_proof_100_outputs)->Unit(benchmark::kMillisecond);

  void BM_per_output_cryptography_alone_100_outputs(benchmark::State& state)
  {
    reserve_fixture& f = fixture();
    const crypto::public_key& view_key = f.owner.address().m_view_public_key;
    crypto::secret_key one;
    std::memcpy(one.data, rct::identity.bytes, 32);
    for (auto _ : state)
    {
      bool good = true;
      for (const auto& o : f.outputs)
      {
        good &= crypto::check_tx_proof(f.prefix_hash, view_key, o.tx_pub_key, std::nullopt, o.entry.shared_secret,
                                       o.entry.shared_secret_sig, 2);
        const crypto::public_key* ring = &o.out_key;
        good &= crypto::check_ring_signature(f.prefix_hash, o.entry.key_image, &ring, 1, &o.entry.key_image_sig);
        crypto::key_derivation derivation;
        good &= crypto::generate_key_derivation(o.entry.shared_secret, one, derivation);
        crypto::ec_scalar amount_key;
        crypto::derivation_to_scalar(derivation, o.entry.index_in_tx, amount_key);
        const rct::key key = quillstone::to_rct(amount_key);
        rct::ecdhTuple ecdh = o.ecdh;
        rct::ecdhDecode(ecdh, key, true);
        good &= rct::equalKeys(rct::commit(rct::h2d(ecdh.amount), rct::genCommitmentMask(key)), o.commitment);
      }
      if (!good)
        state.SkipWithError("the cryptography does not check");
    }
    state.SetItemsProcessed(state.iterations() * proven);
  }
  BENCHMARK(BM_per_output_cryptography_alone_100_outputs)->Unit(benchmark::kMillisecond);
}
