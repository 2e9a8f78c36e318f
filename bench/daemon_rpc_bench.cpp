// A "/getblocks.bin" answer of 1,000 blocks with 10 pruned RingCT
// transactions each (and their outputs' global indices), read the way the
// binary call helper reads it: the binary key-value parse alone, and the
// parse followed by the load into the wallet's records. Both sides parse
// under the reply limits and release what they built in the timed loop.
//
// The blocks and transactions are well formed (they parse as blocks and as
// pruned transactions) but synthetic: random keys, rings and amounts.
//
// The same answer is also fetched whole: served by the loopback daemon (the
// project's HTTP server) and read over a kept loopback connection with the
// binary call helper into the records, timed by the wall clock and by the
// process's CPU clock (the daemon's threads and the client's together).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "loopback_daemon.h"
#include "net/http_abstract_invoke.h"
#include "net/http_client.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "span.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace
{
  using namespace quillstone;

  constexpr std::size_t block_count = 1000;
  constexpr std::size_t txs_per_block = 10;
  constexpr std::size_t ring_size = 16;

  // The binary call helper's reply limits.
  constexpr quex::serialization::portable_storage::limits_t reply_limits{0x30000, 0x30000, 0x30000};

  std::uint64_t g_state = 0x9e3779b97f4a7c15ull;
  std::uint64_t next()
  {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
  }

  template <class t_pod>
  t_pod random_pod()
  {
    t_pod v;
    unsigned char* p = reinterpret_cast<unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof(v); ++i)
      p[i] = static_cast<unsigned char>(next());
    return v;
  }

  std::vector<std::uint8_t> tx_pub_key_extra()
  {
    std::vector<std::uint8_t> extra{0x01};
    const auto key = random_pod<crypto::public_key>();
    extra.insert(extra.end(), key.data, key.data + 32);
    return extra;
  }

  // Two inputs in rings of 16, two outputs with view tags, Bulletproofs+
  // RingCT without its prunable part.
  transaction pruned_transfer()
  {
    transaction tx;
    tx.version = 2;
    for (int i = 0; i < 2; ++i)
    {
      txin_to_key in;
      in.key_offsets.push_back(next() % 90000000);
      for (std::size_t m = 1; m < ring_size; ++m)
        in.key_offsets.push_back(1 + next() % 200000);
      in.k_image = random_pod<crypto::key_image>();
      tx.vin.push_back(in);
    }
    for (int i = 0; i < 2; ++i)
    {
      txout_to_tagged_key out;
      out.key = random_pod<crypto::public_key>();
      out.view_tag = random_pod<crypto::view_tag>();
      tx.vout.push_back(tx_out{0, out});
    }
    tx.extra = tx_pub_key_extra();
    tx.rct_signatures.type = rct::rct_type_bulletproof_plus;
    tx.rct_signatures.txnFee = 30000000 + next() % 1000000;
    for (int i = 0; i < 2; ++i)
    {
      rct::ecdhTuple ecdh{};
      ecdh.amount = random_pod<rct::key>();
      std::memset(ecdh.amount.bytes + 8, 0, 24);  // Bulletproofs+ keeps 8 bytes
      tx.rct_signatures.ecdhInfo.push_back(ecdh);
      tx.rct_signatures.outPk.push_back(rct::ctkey{rct::key{}, random_pod<rct::key>()});
    }
    tx.pruned = true;
    return tx;
  }

  transaction coinbase(std::uint64_t height)
  {
    transaction tx;
    tx.version = 2;
    tx.unlock_time = height + 60;
    tx.vin.push_back(txin_gen{height});
    txout_to_tagged_key out;
    out.key = random_pod<crypto::public_key>();
    out.view_tag = random_pod<crypto::view_tag>();
    tx.vout.push_back(tx_out{600000000000ull, out});
    tx.extra = tx_pub_key_extra();
    tx.rct_signatures.type = rct::rct_type_null;
    return tx;
  }

  // The answer, built once: the bytes a daemon sends.
  const std::string& answer()
  {
    static const std::string bytes = [] {
      COMMAND_RPC_GET_BLOCKS_FAST::response res;
      res.status = "OK";
      res.start_height = 3000000;
      res.current_height = res.start_height + block_count;
      res.daemon_time = 1700000000;
      std::uint64_t next_index = 90000000;
      crypto::hash prev = random_pod<crypto::hash>();
      for (std::size_t h = 0; h < block_count; ++h)
      {
        block b;
        b.major_version = b.minor_version = 16;
        b.timestamp = 1700000000 + 120 * h;
        b.prev_id = prev;
        b.nonce = static_cast<std::uint32_t>(next());
        b.miner_tx = coinbase(res.start_height + h);

        block_complete_entry entry;
        entry.pruned = true;
        COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices indices;
        indices.indices.push_back({{next_index++}});
        for (std::size_t t = 0; t < txs_per_block; ++t)
        {
          const transaction tx = pruned_transfer();
          tx_blob_entry tx_entry{tx_to_blob(tx), random_pod<crypto::hash>()};
          transaction check;
          if (!parse_and_validate_tx_base_from_blob(tx_entry.blob, check))
            throw std::runtime_error("a synthetic transaction does not parse");
          b.tx_hashes.push_back(get_pruned_transaction_hash(check, tx_entry.prunable_hash));
          entry.txs.push_back(std::move(tx_entry));
          indices.indices.push_back({{next_index, next_index + 1}});
          next_index += 2;
        }
        entry.block = block_to_blob(b);
        entry.block_weight = 4000 * txs_per_block;
        block parsed;
        if (!parse_and_validate_block_from_blob(entry.block, parsed, prev))
          throw std::runtime_error("a synthetic block does not parse");
        res.blocks.push_back(std::move(entry));
        res.output_indices.push_back(std::move(indices));
      }
      quex::byte_slice out;
      if (!quex::serialization::store_t_to_binary(res, out))
        throw std::runtime_error("the answer does not store");
      return std::string(reinterpret_cast<const char*>(out.data()), out.size());
    }();
    return bytes;
  }

  void BM_getblocks_parse_only(benchmark::State& state)
  {
    const std::string& body = answer();
    const quex::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
    for (auto _ : state)
    {
      quex::serialization::portable_storage stg;
      if (!stg.load_from_binary(bytes, &reply_limits))
        state.SkipWithError("the answer does not parse");
      benchmark::DoNotOptimize(stg.root_section());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  }
  BENCHMARK(BM_getblocks_parse_only)->Unit(benchmark::kMillisecond);

  void BM_getblocks_parse_and_records(benchmark::State& state)
  {
    const std::string& body = answer();
    for (auto _ : state)
    {
      COMMAND_RPC_GET_BLOCKS_FAST::response res;
      if (!quex::net_utils::load_http_bin_reply(body, res) || res.blocks.size() != block_count)
        state.SkipWithError("the answer does not load");
      benchmark::DoNotOptimize(res.blocks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  }
  BENCHMARK(BM_getblocks_parse_and_records)->Unit(benchmark::kMillisecond);

  double process_cpu_seconds()
  {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }

  // Counters: blocks per second of wall time and of process CPU time over the
  // timed loop, and wall time over CPU time (near 1: no call waits idle on
  // the network). The request names 30 block ids, as a wallet's short chain
  // history does; the daemon answers every call with the 1,000 blocks.
  void BM_getblocks_over_loopback_http(benchmark::State& state)
  {
    kavrel_test::loopback_daemon daemon;
    const std::string& body = answer();
    daemon.set_handler("/getblocks.bin", [&body](const std::string&, const std::function<std::string()>&) {
      return body;
    });
    quex::net_utils::http::http_simple_client client;
    client.set_server(daemon.host(), daemon.port(), boost::none, quex::net_utils::ssl_options_t{});

    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    for (int i = 0; i < 30; ++i)
      req.block_ids.push_back(random_pod<crypto::hash>());
    req.start_height = 3000000;
    req.prune = true;
    const auto fetch = [&] {
      COMMAND_RPC_GET_BLOCKS_FAST::response res;
      return quex::net_utils::invoke_http_bin("/getblocks.bin", req, res, client, std::chrono::seconds(60)) &&
             res.blocks.size() == block_count;
    };
    if (!fetch())  // connects
      state.SkipWithError("the loopback daemon's answer does not load");

    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state)
      if (!fetch())
        state.SkipWithError("the loopback daemon's answer does not load");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = process_cpu_seconds() - cpu_start;
    const double blocks = static_cast<double>(state.iterations() * block_count);
    state.counters["wall_blocks_per_s"] = blocks / wall;
    state.counters["cpu_blocks_per_s"] = blocks / cpu;
    state.counters["wall_over_cpu"] = wall / cpu;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  }
  BENCHMARK(BM_getblocks_over_loopback_http)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}
