// A get_transfers answer against writing its JSON alone.
//
// write_get_transfers_answer: writing the JSON of the answer the running
// program gave, as the dispatcher writes an answer body, into one buffer
// kept from one iteration to the next (the allocator hands a server the
// memory of its previous answer back the same way): the floor a
// get_transfers call over HTTP is measured against.
// bench/wallet_rpc_program_bench.sh fetches the answer and runs this with
//
//   KAVREL_BENCH_ANSWER=<file holding the whole JSON-RPC answer>
//
// Without that file it writes the answer the server below gives for a
// wallet of 1,000 incoming transfers (labelled so).
//
// get_transfers_pairs/N: a wallet of N incoming transfers (coinbase outputs
// to the primary address, the shape of the program bench's wallet), and per
// iteration one pair, the side first alternating:
//  - answer: the whole call through the server's HTTP entry, as a
//    connection's thread makes it when the wallet is free: the request body
//    parsed, the handler making the entries from the wallet's records, the
//    answer written into a new response's body (the memory given back after
//    a large answer included, as the next request does);
//  - alone: the same answer's JSON written from the finished record by the
//    dispatcher's writer, into a buffer kept across iterations.
// Counters (median, _min and _max over the pairs): answer_ms and alone_ms,
// each side's wall time for one whole answer; ratio, answer/alone pair by
// pair; bytes, the answer's size. Run pinned in the release build:
//
//   taskset -c 5 wallet_rpc_answer_write_bench --benchmark_filter=pairs
//
// Measured on one pinned core of a shared machine (medians of three runs of
// 41 and 21 pairs): 1,000 transfers (705 kB of answer), the call 2.8 ms
// against 1.7 ms written alone, ratio 1.61-1.67; 10,000 (7.1 MB), 30 ms
// against 17.6 ms, ratio 1.67-1.70. Through a document and its dump, as
// answers were written before, the same calls took 8.6-12 ms and 175-183 ms,
// and the JSON alone that way 5.6-8.9 ms and 89-98 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "paired_figures.h"
#include "storages/portable_storage.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet2_test_access.h"

namespace
{
  using transfers_answer = quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_GET_TRANSFERS::response>;
  using peek = tools::wallet2_test_access;

  // The answer's JSON as the dispatcher writes it, into `body` (whose
  // memory is used again when it has room).
  void write_alone(const transfers_answer& a, std::string& body)
  {
    body.clear();
    if (!a.write_json(body))
      throw std::runtime_error("the writer refused the answer");
  }

  std::size_t entries_of(const transfers_answer& a)
  {
    return a.result.in.size() + a.result.out.size() + a.result.pending.size() + a.result.failed.size() +
           a.result.pool.size();
  }

  bool load_answer(const std::string& text, transfers_answer& a)
  {
    quex::serialization::portable_storage doc;
    return doc.load_from_json(text) && a.load(doc);
  }

  boost::program_options::variables_map server_options()
  {
    boost::program_options::options_description desc;
    tools::wallet_rpc_server::init_options(desc);
    tools::wallet2::init_options(desc);
    const char* argv[] = {"kavrel-wallet-rpc", "--rpc-bind-port=0", "--testnet"};
    boost::program_options::variables_map vm;
    boost::program_options::store(boost::program_options::parse_command_line(3, argv, desc), vm);
    boost::program_options::notify(vm);
    return vm;
  }

  // A testnet wallet holding `count` coinbase outputs to its primary
  // address, one a block, and a chain 60 blocks past the last of them: the
  // payments and the outputs that carry them.
  std::unique_ptr<tools::wallet2> history_wallet(std::size_t count)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::TESTNET);
    peek::identity(*w).m_account.generate();
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 5;
    w->add_subaddress_account("Primary account");
    auto& cache = peek::cache(*w);
    for (std::size_t i = 0; i < count; ++i)
    {
      tools::wallet2::payment_details pd;
      pd.m_tx_hash.data[0] = static_cast<char>(i);
      pd.m_tx_hash.data[1] = static_cast<char>(i >> 8);
      pd.m_tx_hash.data[2] = static_cast<char>(i >> 16);
      pd.m_tx_hash.data[31] = 0x5a;
      pd.m_amount = 17592186044415ull - 2147483ull * i;
      pd.m_amounts = {pd.m_amount};
      pd.m_block_height = i + 1;
      pd.m_unlock_time = i + 1 + 60;
      pd.m_timestamp = 1700000000 + 120 * i;
      pd.m_coinbase = true;
      pd.m_subaddr_index = {0, 0};
      cache.m_payments.insert({crypto::hash{}, pd});
      // The output itself, which places the transaction in its block.
      tools::wallet2::transfer_details td;
      td.m_txid = pd.m_tx_hash;
      td.m_block_height = pd.m_block_height;
      td.m_amount = pd.m_amount;
      td.m_global_output_index = i;
      td.m_rct = true;
      cache.m_transfers.push_back(td);
    }
    for (std::size_t i = 0; i < count + 61; ++i)
      cache.m_blockchain.push_back(crypto::hash{});
    return w;
  }

  struct transfers_world
  {
    boost::program_options::variables_map vm = server_options();
    tools::wallet_rpc_server server;
    quex::net_utils::http::http_request_info request;
    transfers_answer record;
    std::string expected;

    explicit transfers_world(std::size_t count)
    {
      server.attach_wallet(history_wallet(count));
      // The login is the transport's; the entry is called past it.
      tools::wallet_rpc_binding binding;
      binding.login = tools::login{std::string("bench"), tools::password_container(std::string("bench-pass"))};
      if (!server.init(&vm, binding))
        throw std::runtime_error("the server did not start");
      request.m_URI = "/json_rpc";
      request.m_http_method_str = "POST";
      expected = answer().m_body;
      if (!load_answer(expected, record) || record.result.in.size() != count)
        throw std::runtime_error("get_transfers did not list the wallet's transfers: " + expected.substr(0, 200));
      std::string alone, through_document;
      write_alone(record, alone);
      quex::serialization::portable_storage doc;
      record.store(doc);
      doc.dump_as_json(through_document, 0, true);
      if (alone != expected || through_document != expected)
        throw std::runtime_error("the JSON written alone is not the answer");
    }

    quex::net_utils::http::http_response_info answer()
    {
      // The entry wipes the request body once it is read.
      request.m_body = R"({"jsonrpc":"2.0","id":"0","method":"get_transfers","params":{"in":true}})";
      quex::net_utils::http::http_response_info response;
      quex::net_utils::connection_context_base context;
      server.handle_http_request(request, response, context);
      return response;
    }
  };

  // The answer file's, or the in-process server's for 1,000 transfers.
  const transfers_answer& answer_to_write()
  {
    static const transfers_answer loaded = [] {
      const char* path = std::getenv("KAVREL_BENCH_ANSWER");
      if (!path)
        return transfers_world(1000).record;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      transfers_answer a;
      if (!load_answer(text.str(), a))
        throw std::runtime_error(std::string("not a get_transfers answer: ") + path);
      return a;
    }();
    return loaded;
  }

  void write_get_transfers_answer(benchmark::State& state)
  {
    const transfers_answer& a = answer_to_write();
    state.SetLabel(std::getenv("KAVREL_BENCH_ANSWER") ? "the answer file's" : "1,000 transfers in process");
    std::string body;
    for (auto _ : state)
    {
      write_alone(a, body);
      benchmark::DoNotOptimize(body.data());
    }
    state.counters["entries"] = double(entries_of(a));
    state.counters["bytes"] = double(body.size());
  }
  BENCHMARK(write_get_transfers_answer)->Unit(benchmark::kMicrosecond);

  double ms_of(const std::function<void()>& f)
  {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  void get_transfers_pairs(benchmark::State& state)
  {
    transfers_world w(static_cast<std::size_t>(state.range(0)));
    std::string alone;
    std::size_t answered = 0;
    const auto answer_side = [&] {
      return ms_of([&] {
        const auto response = w.answer();
        answered = response.m_body.size();
      });
    };
    const auto alone_side = [&] { return ms_of([&] { write_alone(w.record, alone); }); };
    bench_pairs::run_pairs(state, "answer_ms", answer_side, "alone_ms", alone_side);
    if (answered != w.expected.size() || alone != w.expected)
      state.SkipWithError("a side wrote another answer");
    state.counters["bytes"] = double(w.expected.size());
  }
  BENCHMARK(get_transfers_pairs)->Arg(1000)->Iterations(41)->Unit(benchmark::kMillisecond);
  BENCHMARK(get_transfers_pairs)->Arg(10000)->Iterations(21)->Unit(benchmark::kMillisecond);
}
