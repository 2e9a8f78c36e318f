// What reading a request's envelope adds to every call: the body read once
// by rapidjson's event reader for its form, its keys given twice, its lone
// surrogate escapes and its id (rpc_envelope::read), beside the key-value
// document the dispatcher loads from the same body for the call. Not the
// same work: the ratio says what the envelope's reading costs in loads of
// the document, which every call paid before.
//
// envelope_pairs/<body>: per iteration one pair, the side first
// alternating, on a body as a client sends it:
//   0  get_version, no params;
//   1  transfer with 16 destinations;
//   2  import_outputs with 1 MiB of hex.
// Counters (median, _min and _max over the pairs): read_us, load_us and
// ratio (read/load, pair by pair). Run pinned in the release build:
//
//   taskset -c 5 wallet_rpc_envelope_bench
//
// Measured on one pinned core of a shared machine (medians of 201 pairs,
// three runs): get_version 0.32 us read against 0.25 us loaded, ratio
// 1.21-1.23; the transfer 5.1 us against 3.2 us, 1.57-1.58; 1 MiB of hex
// 0.94-1.05 ms against 0.14-0.16 ms, 6.7-7.2 (rapidjson copies each text
// byte by byte, where the document's reader looks for the closing quote
// eight bytes at a time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "paired_figures.h"
#include "storages/portable_storage.h"
#include "wallet/rpc_server/wallet_rpc_envelope.h"

namespace
{
  std::string body_of(std::int64_t kind)
  {
    if (kind == 0)
      return R"({"jsonrpc":"2.0","id":7,"method":"get_version"})";
    if (kind == 1)
    {
      std::string destinations;
      for (int i = 0; i < 16; ++i)
        destinations += std::string(i ? "," : "") + R"({"amount":1500000000000,"address":")" + std::string(95, 'A') +
                        "\"}";
      return R"({"jsonrpc":"2.0","id":"t","method":"transfer","params":{"destinations":[)" + destinations +
             R"(],"priority":0,"ring_size":16,"get_tx_key":true}})";
    }
    return R"({"jsonrpc":"2.0","id":1,"method":"import_outputs","params":{"outputs_data_hex":")" +
           std::string(1 << 20, 'a') + "\"}}";
  }

  double microseconds_of(const std::function<void()>& work)
  {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }

  void envelope_pairs(benchmark::State& state)
  {
    const std::string body = body_of(state.range(0));
    bench_pairs::run_pairs(
      state, "read_us",
      [&] {
        return microseconds_of([&] {
          const tools::rpc_envelope::reading r = tools::rpc_envelope::read(body);
          benchmark::DoNotOptimize(r.form);
        });
      },
      "load_us",
      [&] {
        return microseconds_of([&] {
          quex::serialization::portable_storage doc;
          benchmark::DoNotOptimize(doc.load_from_json(body));
        });
      });
  }
}

BENCHMARK(envelope_pairs)->Arg(0)->Arg(1)->Arg(2)->Iterations(201);
