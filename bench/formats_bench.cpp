// A block as the daemon sends it during refresh: the block blob and the blobs
// of its 100 transactions, each a typical RingCT transaction (Bulletproof+,
// CLSAG, 2 inputs with rings of 16, 2 tagged outputs). One iteration parses
// and validates all of them and computes every id, so items per second are
// blocks per second. Beside it: the parse without the expansion step (which
// costs two scalar multiplications a transaction), and the bare Keccak of
// the same bytes by this code and by OpenSSL.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_ops.h"

namespace
{
  constexpr std::size_t txs_per_block = 100;

  // A random secret scalar times the base point, so the result is a valid curve encoding. Plain
  // random bytes would not do: about half of all 32-byte strings do not decode to a point.
  rct::key point() { return rct::scalarmultBase(rct::skGen()); }

  // The same kind of random point as a crypto::public_key. The two key types are distinct, so the
  // 32 bytes are copied across.
  crypto::public_key pub()
  {
    const rct::key k = point();
    crypto::public_key p;
    std::memcpy(p.data, k.bytes, 32);
    return p;
  }

  // Builds a transaction with the shape and size of a real one, but its proof and signatures are
  // random values that would not verify. Rings, CLSAGs and pseudo outputs grow with the number of
  // inputs; the two outputs and the single range proof stay fixed.
  quillstone::transaction typical_tx(int inputs = 2)
  {
    quillstone::transaction tx;
    tx.version = 2;
    for (int i = 0; i < inputs; ++i)
    {
      quillstone::txin_to_key in;
      // The first offset is an absolute output index, and each later one is the distance from the
      // member before. For input 0 the 15 steps add 15 * 1000 + 37 * 120 = 19440, so its last ring
      // member is 80019440.
      in.key_offsets.push_back(80000000 + 1000 * i);
      for (int m = 1; m < 16; ++m)
        in.key_offsets.push_back(1000 + 37 * m);
      const rct::key ki = point();
      std::memcpy(in.k_image.data, ki.bytes, 32);
      tx.vin.push_back(in);
    }
    for (int o = 0; o < 2; ++o)
    {
      quillstone::tx_out out;
      out.target = quillstone::txout_to_tagged_key{pub(), crypto::view_tag{static_cast<std::uint8_t>(o)}};
      tx.vout.push_back(out);
    }
    const crypto::public_key R = pub();
    // The tag byte and the 32 key bytes after it make an extra field of 33 bytes.
    tx.extra.push_back(0x01);
    tx.extra.insert(tx.extra.end(), R.data, R.data + 32);
    auto& rv = tx.rct_signatures;
    rv.type = rct::rct_type_bulletproof_plus;
    rv.txnFee = 30720000;
    for (int o = 0; o < 2; ++o)
    {
      // The amount fills the low 8 bytes of its key and the rest stay zero, which suits the
      // compact form, where just those 8 bytes are kept.
      rv.ecdhInfo.push_back({rct::key{}, rct::d2h(0x0102030405060708ull)});
      rv.outPk.push_back({rct::key{}, point()});
    }
    rct::keyV L, R2;
    // Seven rounds: the proof covers two 64-bit amounts, 128 bits in all, and each round halves
    // that, 2^7 = 128. Another number of outputs may need another count here.
    for (int r = 0; r < 7; ++r)
    {
      L.push_back(point());
      R2.push_back(point());
    }
    // The first argument, the list of commitments, is left empty because outPk already carries
    // them.
    rv.p.bulletproofs_plus.emplace_back(rct::keyV{}, point(), point(), point(), rct::skGen(), rct::skGen(),
                                        rct::skGen(), L, R2);
    // One CLSAG and one pseudo output for each entry of vin; the three lists must keep the same
    // length.
    for (int i = 0; i < inputs; ++i)
    {
      rct::clsag c;
      // One response per ring member, so this 16 must match the 1 + 15 offsets pushed for each
      // input.
      c.s = rct::skvGen(16);
      c.c1 = rct::skGen();
      c.D = point();
      rv.p.CLSAGs.push_back(c);
      rv.p.pseudoOuts.push_back(point());
    }
    return tx;
  }

  // The serialized block and its transactions, with tx_blobs in the order of the block's
  // tx_hashes. The bytes field sums the sizes of all these blobs and serves as the numerator of
  // the throughput figures.
  struct block_fixture
  {
    std::string block_blob;
    std::vector<std::string> tx_blobs;
    std::size_t bytes = 0;

    block_fixture()
    {
      quillstone::block b;
      b.major_version = 16;
      b.minor_version = 16;
      b.timestamp = 1700000000;
      b.miner_tx.version = 2;
      b.miner_tx.vin.push_back(quillstone::txin_gen{3000000});
      quillstone::tx_out reward;
      reward.amount = 600000000000ull;
      reward.target = quillstone::txout_to_tagged_key{pub(), crypto::view_tag{1}};
      b.miner_tx.vout.push_back(reward);
      for (std::size_t i = 0; i < txs_per_block; ++i)
      {
        const quillstone::transaction tx = typical_tx();
        tx_blobs.push_back(quillstone::tx_to_blob(tx));
        b.tx_hashes.push_back(quillstone::get_transaction_hash(tx));
        bytes += tx_blobs.back().size();
      }
      block_blob = quillstone::block_to_blob(b);
      bytes += block_blob.size();
    }
  };

  // Built on the first call and then shared, read-only, by the benchmarks. Each asks for it before
  // its timed loop, so the costly key generation is never measured.
  const block_fixture& fixture()
  {
    static const block_fixture f;
    return f;
  }

  void BM_parse_and_hash_block(benchmark::State& state)
  {
    const auto& f = fixture();
    for (auto _ : state)
    {
      // Fresh objects in every iteration, so their allocation and release are timed too, and no
      // state carries over from the previous parse.
      quillstone::block b;
      crypto::hash id;
      if (!quillstone::parse_and_validate_block_from_blob(f.block_blob, b, id))
        std::abort();
      for (const auto& blob : f.tx_blobs)
      {
        quillstone::transaction tx;
        crypto::hash tx_id;
        if (!quillstone::parse_and_validate_tx_from_blob(blob, tx, tx_id))
          std::abort();
        benchmark::DoNotOptimize(tx_id);
      }
      benchmark::DoNotOptimize(id);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
  }
  BENCHMARK(BM_parse_and_hash_block)->Unit(benchmark::kMillisecond);

  // The archive alone: every transaction read without expansion or hashing.
  void BM_read_block_transactions(benchmark::State& state)
  {
    const auto& f = fixture();
    for (auto _ : state)
    {
      for (const auto& blob : f.tx_blobs)
      {
        quillstone::transaction tx;
        serialization::binary_archive<false> ar(blob.data(), blob.size());
        if (!serialization::read_transaction(ar, tx))
          std::abort();
        benchmark::DoNotOptimize(tx.vin.data());
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
  }
  BENCHMARK(BM_read_block_transactions)->Unit(benchmark::kMillisecond);

  // Writing them again, as the id computation does once a transaction.
  void BM_write_block_transactions(benchmark::State& state)
  {
    const auto& f = fixture();
    // Parsed before the timed loop, so that only the writing is measured.
    std::vector<quillstone::transaction> txs(f.tx_blobs.size());
    for (std::size_t i = 0; i < txs.size(); ++i)
      if (!quillstone::parse_and_validate_tx_from_blob(f.tx_blobs[i], txs[i]))
        std::abort();
    for (auto _ : state)
      for (const auto& tx : txs)
        benchmark::DoNotOptimize(quillstone::tx_to_blob(tx));
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_write_block_transactions)->Unit(benchmark::kMillisecond);

  // One transaction of 1, 10 or 100 inputs (rings of 16) written to a blob:
  // the time per byte should not depend on the size.
  void BM_tx_to_blob(benchmark::State& state)
  {
    const quillstone::transaction tx = typical_tx(static_cast<int>(state.range(0)));
    // The size is taken once outside the loop; the same transaction is written each time, so it
    // holds for every iteration.
    const std::size_t size = quillstone::tx_to_blob(tx).size();
    for (auto _ : state)
    {
      quillstone::blobdata blob = quillstone::tx_to_blob(tx);
      benchmark::DoNotOptimize(blob.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  }
  BENCHMARK(BM_tx_to_blob)->Arg(1)->Arg(10)->Arg(100);

  void BM_keccak_of_block_bytes(benchmark::State& state)
  {
    const auto& f = fixture();
    for (auto _ : state)
    {
      for (const auto& blob : f.tx_blobs)
        benchmark::DoNotOptimize(crypto::qs_fast_hash(blob.data(), blob.size()));
      benchmark::DoNotOptimize(crypto::qs_fast_hash(f.block_blob.data(), f.block_blob.size()));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
  }
  BENCHMARK(BM_keccak_of_block_bytes)->Unit(benchmark::kMillisecond);

  void BM_openssl_sha3_of_block_bytes(benchmark::State& state)
  {
    const auto& f = fixture();
    // Fetched once before the loop, since looking up an algorithm by name for each digest would
    // add its own cost. SHA3-256 pads its input differently from the original Keccak, so the
    // digests differ, but both run the same permutation over 136-byte blocks: 1500 bytes take 12
    // permutations either way.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    if (!md)
      std::abort();
    unsigned char out[32];
    unsigned int len = 0;
    for (auto _ : state)
    {
      for (const auto& blob : f.tx_blobs)
        EVP_Digest(blob.data(), blob.size(), out, &len, md, nullptr);
      EVP_Digest(f.block_blob.data(), f.block_blob.size(), out, &len, md, nullptr);
      benchmark::DoNotOptimize(out);
    }
    // A fetched digest is owned by the caller and is released once the last EVP_Digest call is
    // done.
    EVP_MD_free(md);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
  }
  BENCHMARK(BM_openssl_sha3_of_block_bytes)->Unit(benchmark::kMillisecond);
}
