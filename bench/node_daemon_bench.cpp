// A wallet's refresh from the node daemon (the project's node core over
// LMDB behind the daemon front) beside the same refresh from the loopback
// daemon serving the same blocks from memory, in the same process.
//
// The chain: 115 blocks paying a funder, 61 paying a stranger (the
// funder's coinbases unlock), then 500 blocks each holding five real
// transfers of the funder (CLSAG, Bulletproofs+, rings of 16, change back),
// four paying strangers and the fifth the wallet's main address; every
// transaction went through the node's pool and every block through its full
// validation. It is built once (about 2.5 minutes of signing and checking)
// and the node's data folder kept under the fixture cache, keyed by the
// sources that make it; each run opens a copy of it, and the loopback
// daemon takes the node's blocks as they are (memory_chain::add_block_as_is).
//
// - refresh_node / refresh_memory: a whole refresh of the 500 blocks by a
//   wallet (its own 10,000 default subaddresses) whose chain starts at the
//   first of them: the block ids below fetched, then the blocks pulled over
//   HTTP, parsed and scanned, the 500 owned outputs recorded. The wallet is
//   cut back to the genesis block between iterations, outside the timing.
//   An item is one block of the 500.
// - getblocks_node / getblocks_memory: one "/getblocks.bin" call over HTTP
//   as a wallet's first pull makes it (pruned, blocks and pool), from the
//   first of the 500 blocks: the daemon's answer of all 500 blocks with
//   their transactions and output indices, and the client's reading of it.
// Goal: refresh_node within 1.3x of refresh_memory.
//
// Measured (release, two cores of the shared 8-core machine, 7 interleaved
// runs of at least 1 s each, wall time, medians with ranges):
// refresh_node 272 ms (258-283) against refresh_memory 267 ms (234-275),
// ratio pair by pair 1.03 (0.97-1.16): within the goal in every pair. Each
// refresh made one "/getblocks.bin" call (the 500 blocks fit one answer).
// The node's answer: getblocks_node 21.0 ms (18.5-24.0) per answer of 500
// blocks (about 42 us a block), against 9.95 ms (8.88-10.3) from memory,
// ratio 2.1 (1.8-2.7): the node reads the blocks, transactions and output
// indices from LMDB where the loopback daemon copies them from memory. The
// rest of a refresh (the wallet's parsing and scanning of 2,500
// transactions, the same on both sides) is about 250 ms.
//
// Run in the release build (./scripts/build release node_daemon_bench),
// pairs interleaved by running each side in turn (the first run builds the
// chain, about 2.5 minutes):
//   for i in 1 2 3 4 5 6 7; do
//     for b in refresh_node refresh_memory getblocks_node getblocks_memory; do
//       taskset -c 2,3 build/release/bench/node_daemon_bench --benchmark_filter="^BM_$b/" --benchmark_min_time=1
//     done
//   done
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "blockchain_db/blockchain_db.h"
#include "crypto/hash.h"
#include "fixture_cache.h"
#include "hex.h"
#include "lmdb_dir.h"
#include "loopback_daemon.h"
#include "mlog.h"
#include "net/http_abstract_invoke.h"
#include "net/http_client.h"
#include "net/net_ssl.h"
#include "node_chain.h"
#include "node_core/core.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // The engine's records are open to its tests and benchmarks.
  struct wallet2_test_access
  {
    static quillstone::account_base& account(wallet2& w) { return w.m_identity.m_account; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& daemon(wallet2& w) { return w.m_daemon; }
    static decltype(auto) detach_blockchain(wallet2& w, std::uint64_t height)
    {
      return w.detach_blockchain(height, nullptr);
    }
  };
}

namespace
{
  namespace fs = std::filesystem;
  namespace nu = quex::net_utils;
  using peek = tools::wallet2_test_access;
  using namespace quillstone;

  constexpr std::uint64_t funder_blocks = 115;
  // A coinbase unlocks 60 blocks on.
  constexpr std::uint64_t unlocking_blocks = 61;
  constexpr std::uint64_t first_paying = 1 + funder_blocks + unlocking_blocks;
  constexpr std::size_t blocks = 500;
  constexpr std::size_t strangers_per_block = 4;
  constexpr std::size_t txs_per_block = strangers_per_block + 1;
  // A round's blocks spend outputs at least a round old, so every input is
  // more than the ten blocks deep a ring asks.
  constexpr std::size_t round_blocks = 11;
  constexpr std::uint64_t to_stranger = 100000000;
  constexpr std::uint64_t to_wallet = 300000000;

  // Accounts the cached chain pays, the same in every run: keys from their
  // names.
  crypto::secret_key named_key(const std::string& name)
  {
    const crypto::hash h = crypto::qs_fast_hash(name.data(), name.size());
    crypto::secret_key recovery;
    std::memcpy(recovery.data, h.data, sizeof(recovery.data));
    return recovery;
  }

  account_base named_account(const std::string& name)
  {
    account_base a;
    a.generate(named_key(name), true);
    return a;
  }

  // A block of the node's store, with its transactions other than the
  // coinbase.
  std::pair<blobdata, std::vector<blobdata>> stored_block(kavrel_test::node_chain& node, std::uint64_t height)
  {
    BlockchainDB& db = node.core().get_blockchain_storage().get_db();
    std::pair<blobdata, std::vector<blobdata>> out{db.get_block_blob_from_height(height), {}};
    for (const crypto::hash& id : db.get_block_from_height(height).tx_hashes)
      if (!db.get_tx_blob(id, out.second.emplace_back()))
        throw std::runtime_error("the node lost a transaction of block " + std::to_string(height));
    return out;
  }

  void follow(kavrel_test::memory_chain& mirror, kavrel_test::node_chain& node)
  {
    for (std::uint64_t h = mirror.height(); h < node.height(); ++h)
    {
      const auto [blob, txs] = stored_block(node, h);
      mirror.add_block_as_is(blob, txs);
    }
  }

  // Fills `folder` with the node's data: the chain above, every transfer
  // signed against a mirror of the node's chain and handed to the node as a
  // wallet would hand it.
  void build_chain(const fs::path& folder)
  {
    kavrel_test::node_chain_options options;
    options.data_dir = folder.string();
    // Relays are reported by idle_now below, before each block.
    options.idle_interval = std::chrono::hours(1);
    kavrel_test::node_chain node(options);
    const account_base funder = named_account("funder");
    const account_base wallet = named_account("wallet");
    const account_public_address& funder_address = funder.get_keys().m_account_address;
    subaddress_map funder_subaddresses{{funder_address.m_spend_public_key, {0, 0}}};
    std::vector<account_public_address> strangers;
    for (std::size_t i = 0; i < strangers_per_block; ++i)
      strangers.push_back(named_account("stranger " + std::to_string(i)).get_keys().m_account_address);

    node.mine(funder_address, funder_blocks);
    node.mine(strangers[0], unlocking_blocks);
    kavrel_test::memory_chain mirror(MAINNET, node.core().get_blockchain_storage().get_db().get_block_from_height(1).major_version);
    follow(mirror, node);
    COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request fee_req{};
    COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response fee_res{};
    node.fee_estimate(fee_req, fee_res);
    mirror.set_fee_per_byte(std::max<std::uint64_t>(fee_res.fee, 1));

    // Outputs spent so far, by transaction id and place.
    std::set<std::pair<std::string, std::size_t>> spent;
    const auto place = [](const kavrel_test::chain_output& o) {
      return std::make_pair(std::string(reinterpret_cast<const char*>(&o.txid), sizeof(o.txid)), o.index_in_tx);
    };
    for (std::size_t round = 0; round * round_blocks < blocks; ++round)
    {
      // The funder's outputs deep enough for the whole round, unspent.
      std::vector<kavrel_test::chain_output> usable;
      for (const kavrel_test::chain_output& o : mirror.find_outputs(funder.get_keys(), funder_subaddresses))
        if (o.height + round_blocks <= node.height() && !spent.count(place(o)) &&
            o.amount > to_wallet + 100000000)
          usable.push_back(o);
      const std::size_t round_size = std::min(round_blocks, blocks - round * round_blocks);
      if (usable.size() < round_size * txs_per_block)
        throw std::runtime_error("the funder has too few outputs for round " + std::to_string(round));
      for (std::size_t b = 0; b < round_size; ++b)
      {
        for (std::size_t t = 0; t < txs_per_block; ++t)
        {
          const kavrel_test::chain_output& in = usable[b * txs_per_block + t];
          spent.insert(place(in));
          const bool pays_wallet = t == strangers_per_block;
          const tx_destination_entry to(pays_wallet ? to_wallet : to_stranger,
                                        pays_wallet ? wallet.get_keys().m_account_address : strangers[t], false);
          const transaction tx =
              mirror.build_transfer(funder.get_keys(), funder_subaddresses, {in}, {to}, funder_address, 16);
          COMMAND_RPC_SEND_RAW_TX::request req{};
          req.tx_as_hex = quex::to_hex::string(quex::strspan(tx_to_blob(tx)));
          COMMAND_RPC_SEND_RAW_TX::response res{};
          node.send_raw_tx(req, res);
          if (res.status != "OK")
            throw std::runtime_error("the node refused a transfer: " + res.reason);
        }
        node.idle_now();
        node.mine(strangers[b % strangers.size()], 1);
        follow(mirror, node);
        if (mirror.block_at(mirror.height() - 1).tx_hashes.size() != txs_per_block)
          throw std::runtime_error("a block did not take the pool's transfers");
      }
    }
    if (node.height() != first_paying + blocks)
      throw std::runtime_error("the chain has another height than planned");
  }

  fs::path cached_chain()
  {
    std::vector<std::string> sources = kavrel_test::chain_fixture_sources();
    sources.push_back("bench/node_daemon_bench.cpp");
    const std::string key = kavrel_test::fixture_key(sources, "node daemon bench chain");
    return kavrel_test::cached_fixture("node-daemon-bench", key, build_chain);
  }

  // The chain's database is a 1 GiB map of which a few megabytes are
  // written: copied hole by hole, so that the copy stays as small.
  void copy_sparse(const fs::path& from, const fs::path& to)
  {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat st{};
    bool ok = in >= 0 && out >= 0 && ::fstat(in, &st) == 0 && ::ftruncate(out, st.st_size) == 0;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; ok && at < st.st_size;)
    {
      const off_t data = ::lseek(in, at, SEEK_DATA);
      if (data < 0)
        break;  // only a hole is left
      const off_t hole = ::lseek(in, data, SEEK_HOLE);
      ok = hole > data;
      for (at = data; ok && at < hole;)
      {
        const ssize_t n = ::pread(in, buffer.data(), std::min<off_t>(hole - at, buffer.size()), at);
        ok = n > 0 && ::pwrite(out, buffer.data(), n, at) == n;
        at += n;
      }
    }
    if (in >= 0)
      ::close(in);
    if (out >= 0 && ::close(out) != 0)
      ok = false;
    if (!ok)
      throw std::runtime_error("cannot copy " + from.string() + " to " + to.string());
  }

  void copy_chain(const fs::path& from, const fs::path& to)
  {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(from))
    {
      const fs::path target = to / fs::relative(e.path(), from);
      if (e.is_directory())
        fs::create_directories(target);
      else
        copy_sparse(e.path(), target);
    }
  }

  std::unique_ptr<tools::wallet2> wallet_on(const std::string& url, const crypto::hash& genesis)
  {
    auto w = std::make_unique<tools::wallet2>(MAINNET, 1, true);
    peek::account(*w).generate(named_key("wallet"), true);
    peek::account(*w).set_createtime(0);
    w->add_subaddress_account("Primary account");
    peek::cache(*w).m_blockchain.push_back(genesis);
    // The node's blocks carry their fork version from height 1.
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    w->set_refresh_from_block_height(first_paying);
    if (!w->set_daemon(url, boost::none, true, nu::ssl_options_t{nu::ssl_support_t::disabled}))
      throw std::runtime_error("the wallet does not take the daemon at " + url);
    return w;
  }

  struct fixture
  {
    kavrel_test::lmdb_dir dir;
    std::unique_ptr<kavrel_test::node_daemon> node;
    std::unique_ptr<kavrel_test::loopback_daemon> memory;
    std::unique_ptr<tools::wallet2> on_node, on_memory;

    fixture()
    {
      mlog_set_log("*:ERROR");
      const fs::path cached = cached_chain();
      copy_chain(cached, dir.path());
      kavrel_test::node_chain_options options;
      options.data_dir = dir.path();
      options.keep_chain = true;
      node = std::make_unique<kavrel_test::node_daemon>(options);
      kavrel_test::node_chain& chain = node->chain();
      if (chain.height() != first_paying + blocks)
        throw std::runtime_error("the cached chain has another height than planned");
      BlockchainDB& db = chain.core().get_blockchain_storage().get_db();
      memory = std::make_unique<kavrel_test::loopback_daemon>(MAINNET, db.get_block_from_height(1).major_version);
      follow(*memory, chain);
      if (memory->block_id(memory->height() - 1) != chain.top_id())
        throw std::runtime_error("the loopback daemon does not hold the node's chain");
      on_node = wallet_on(node->url(), chain.core().get_block_id_by_height(0));
      on_memory = wallet_on(memory->url(), memory->block_id(0));
    }
  };

  fixture& the_fixture()
  {
    static fixture f;
    return f;
  }

  template <class t_calls>
  void refresh(benchmark::State& state, tools::wallet2& w, t_calls getblocks_calls)
  {
    const std::size_t calls_before = getblocks_calls();
    for (auto _ : state)
    {
      state.PauseTiming();
      peek::detach_blockchain(w, 1);
      state.ResumeTiming();
      std::uint64_t fetched = 0;
      bool received = false;
      w.refresh(true, 0, fetched, received);
      if (peek::cache(w).m_transfers.size() != blocks || peek::cache(w).m_blockchain.size() != first_paying + blocks)
      {
        state.SkipWithError("the refresh did not take the whole chain");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * blocks);
    state.counters["getblocks_per_refresh"] =
        static_cast<double>(getblocks_calls() - calls_before) / static_cast<double>(std::max<std::size_t>(state.iterations(), 1));
    state.SetLabel("items: blocks of five transfers, one paying the wallet");
  }

  void BM_refresh_node(benchmark::State& state)
  {
    fixture& f = the_fixture();
    refresh(state, *f.on_node, [&f] { return f.node->front().calls("/getblocks.bin"); });
  }
  void BM_refresh_memory(benchmark::State& state)
  {
    fixture& f = the_fixture();
    refresh(state, *f.on_memory, [&f] { return f.memory->calls("/getblocks.bin"); });
  }
  BENCHMARK(BM_refresh_node)->Unit(benchmark::kMillisecond)->UseRealTime();
  BENCHMARK(BM_refresh_memory)->Unit(benchmark::kMillisecond)->UseRealTime();

  void getblocks(benchmark::State& state, const std::string& url)
  {
    fixture& f = the_fixture();
    nu::http::http_simple_client client;
    if (!client.set_server(url, boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}))
    {
      state.SkipWithError("no client for the daemon");
      return;
    }
    COMMAND_RPC_GET_BLOCKS_FAST::request req{};
    req.block_ids = {f.memory->block_id(first_paying - 1), f.memory->block_id(0)};
    req.start_height = first_paying;
    req.prune = true;
    req.requested_info = COMMAND_RPC_GET_BLOCKS_FAST::BLOCKS_AND_POOL;
    for (auto _ : state)
    {
      COMMAND_RPC_GET_BLOCKS_FAST::response res{};
      if (!nu::invoke_http_bin("/getblocks.bin", req, res, client, std::chrono::seconds(60)) ||
          res.status != "OK" || res.blocks.size() != blocks || res.start_height != first_paying)
      {
        state.SkipWithError("the daemon did not answer the 500 blocks");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * blocks);
    state.SetLabel("items: blocks in the answer; one answer per iteration");
  }

  void BM_getblocks_node(benchmark::State& state) { getblocks(state, the_fixture().node->url()); }
  void BM_getblocks_memory(benchmark::State& state) { getblocks(state, the_fixture().memory->url()); }
  BENCHMARK(BM_getblocks_node)->Unit(benchmark::kMillisecond)->UseRealTime();
  BENCHMARK(BM_getblocks_memory)->Unit(benchmark::kMillisecond)->UseRealTime();
}
