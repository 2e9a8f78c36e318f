// Writing a get_transfers answer's JSON alone, as the dispatcher writes an
// answer body (the record stored into a document, the document dumped with
// indent 0 and line breaks), for the answer the running program gave: the
// floor a get_transfers call over HTTP is measured against.
// bench/wallet_rpc_program_bench.sh fetches the answer and runs this with
//
//   KAVREL_BENCH_ANSWER=<file holding the whole JSON-RPC answer>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "storages/portable_storage.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

namespace
{
  using transfers_answer = quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_GET_TRANSFERS::response>;

  const transfers_answer& answer()
  {
    static const transfers_answer loaded = [] {
      const char* path = std::getenv("KAVREL_BENCH_ANSWER");
      if (!path)
        throw std::runtime_error("KAVREL_BENCH_ANSWER names no answer file");
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      quex::serialization::portable_storage doc;
      transfers_answer a;
      if (!doc.load_from_json(text.str()) || !a.load(doc))
        throw std::runtime_error(std::string("not a get_transfers answer: ") + path);
      return a;
    }();
    return loaded;
  }

  void write_get_transfers_answer(benchmark::State& state)
  {
    const transfers_answer& a = answer();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
      quex::serialization::portable_storage doc;
      a.store(doc);
      std::string body;
      doc.dump_as_json(body, 0, true);
      bytes = body.size();
      benchmark::DoNotOptimize(body.data());
    }
    state.counters["entries"] = double(a.result.in.size() + a.result.out.size() + a.result.pending.size() +
                                       a.result.failed.size() + a.result.pool.size());
    state.counters["bytes"] = double(bytes);
  }
  BENCHMARK(write_get_transfers_answer)->Unit(benchmark::kMicrosecond);
}
