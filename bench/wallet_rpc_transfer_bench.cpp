// One transfer over the wallet RPC server beside the same transfer made by
// calling the wallet engine directly, in the same run against the same
// loopback daemon. The RPC side is a "transfer" call over HTTP on loopback
// with the digest login: the client's request and answer, the server's
// parsing, checks and answer, and the engine's work; the direct side is that
// engine work alone: create_transactions_2 (input picking, rings from the
// daemon, trial build, fee rebuild, final build, sanity check) then
// commit_tx, which the daemon checks as a node does before its pool takes
// the transaction. Both pay one destination from one owned output in rings
// of 16 at priority 1. After each iteration, with the timer paused, the
// transaction leaves the pool and the wallet forgets it, so every iteration
// spends the same output. Each iteration counts one transfer, timed on the
// wall clock (the RPC side's work is on the server's thread).
//
// Run in the release build, pairs interleaved:
//   wallet_rpc_transfer_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                             --benchmark_report_aggregates_only=true
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/program_options.hpp>

#include "hex.h"
#include "net/http_abstract_invoke.h"
#include "net/http_client.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

namespace tools
{
  struct wallet_rpc_server_test_access
  {
    static wallet2* wallet(wallet_rpc_server& s) { return s.m_wallet.get(); }
    static std::uint32_t port(wallet_rpc_server& s) { return s.m_net_server.get_binded_port(); }
    static void request_stop(wallet_rpc_server& s) { s.m_stop_requested = true; }
  };
}

namespace
{
  using peek = tools::wallet2_test_access;
  using server_peek = tools::wallet_rpc_server_test_access;
  constexpr std::uint64_t amount = kavrel_test::send_chain::paid / 2;
  constexpr std::size_t mixin = 15;

  // Only the first owned output may be spent, by both sides.
  std::unique_ptr<tools::wallet2> one_output_wallet()
  {
    auto w = kavrel_test::owner_wallet();
    auto& transfers = peek::cache(*w).m_transfers;
    for (std::size_t i = 1; i < transfers.size(); ++i)
      w->freeze(i);
    return w;
  }

  void forget(kavrel_test::loopback_daemon& daemon, tools::wallet2& w, const crypto::hash& txid)
  {
    daemon.remove_from_pool(txid);
    peek::set_unspent(w, 0);
    peek::cache(w).m_unconfirmed_txs.clear();
    peek::cache(w).m_tx_keys.clear();
    peek::cache(w).m_additional_tx_keys.clear();
  }

  struct world
  {
    kavrel_test::send_chain& chain = kavrel_test::shared_chain();
    kavrel_test::test_account payee;
    std::unique_ptr<tools::wallet2> direct = one_output_wallet();
    boost::program_options::variables_map vm;
    tools::wallet_rpc_server server;
    std::thread worker;
    quex::net_utils::http::http_simple_client client;

    world()
    {
      boost::program_options::options_description desc;
      tools::wallet_rpc_server::init_options(desc);
      tools::wallet2::init_options(desc);
      const char* argv[] = {"bench", "--rpc-bind-port=0"};
      boost::program_options::store(boost::program_options::parse_command_line(2, argv, desc), vm);
      server.attach_wallet(one_output_wallet());
      tools::wallet_rpc_binding binding;
      binding.login = tools::login{std::string("bench"), tools::password_container(std::string("bench"))};
      if (!server.init(&vm, binding))
        throw std::runtime_error("the server did not start");
      worker = std::thread([this] { server.run(); });
      client.set_server("127.0.0.1", std::to_string(server_peek::port(server)),
                        quex::net_utils::http::login(std::string("bench"), quex::wipeable_string("bench")),
                        quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled});
    }

    ~world()
    {
      server_peek::request_stop(server);
      worker.join();
    }
  };

  world& the_world()
  {
    static world w;
    return w;
  }

  void BM_transfer_engine_direct(benchmark::State& state)
  {
    world& w = the_world();
    for (auto _ : state)
    {
      std::vector<tools::wallet2::pending_tx> ptxs = w.direct->create_transactions_2(
        {quillstone::tx_destination_entry(amount, w.payee.address(), false)}, mixin, 1, {}, 0, {});
      if (ptxs.size() != 1)
        throw std::runtime_error("not one transaction");
      w.direct->commit_tx(ptxs);
      state.PauseTiming();
      forget(*w.chain.daemon, *w.direct, quillstone::get_transaction_hash(ptxs[0].tx));
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_transfer_engine_direct)->Unit(benchmark::kMillisecond)->UseRealTime();

  void BM_transfer_over_rpc(benchmark::State& state)
  {
    world& w = the_world();
    tools::wallet_rpc::COMMAND_RPC_TRANSFER::request req{};
    req.destinations.push_back(
      {amount, quillstone::get_account_address_as_str(quillstone::MAINNET, false, w.payee.address())});
    req.ring_size = mixin + 1;
    req.priority = 1;
    for (auto _ : state)
    {
      tools::wallet_rpc::COMMAND_RPC_TRANSFER::response res{};
      quex::json_rpc::error er{};
      if (!quex::net_utils::invoke_http_json_rpc("/json_rpc", "transfer", req, res, er, w.client,
                                                 std::chrono::seconds(60)) ||
          er.code != 0)
        throw std::runtime_error("the transfer failed: " + er.message);
      state.PauseTiming();
      // The server's thread waits for the next request: nothing else
      // touches its wallet now.
      crypto::hash txid;
      quex::from_hex::to_buffer(quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&txid), sizeof(txid)),
                                quex::span<const char>(res.tx_hash.data(), res.tx_hash.size()));
      forget(*w.chain.daemon, *server_peek::wallet(w.server), txid);
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_transfer_over_rpc)->Unit(benchmark::kMillisecond)->UseRealTime();
}
