// A daemon block answer of a few megabytes (many small sections, blobs,
// arrays of indices), a decoy answer of 20,000 small records and a JSON-RPC
// request of about 330 bytes, loaded and stored in the binary and JSON forms;
// the JSON reader and writer run beside rapidjson's DOM on the same text.
// A load is timed together with the release of what it built, on both sides:
// a server parses and drops one document per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "byte_slice.h"
#include "span.h"
#include "storages/portable_storage.h"

namespace
{
  using quex::serialization::harray;
  using quex::serialization::hsection;
  using quex::serialization::portable_storage;

  // The seed is fixed and not zero, so each run builds the same documents. A zero state would stay
  // zero for good, as shifts and xors of zero give zero.
  std::uint64_t g_state = 0x853c49e6748fea9bull;
  // A 64-bit xorshift. Every call moves the one shared state on, so the value a field gets depends
  // on how many draws came before it; adding or reordering a draw changes all the data after it.
  std::uint64_t next()
  {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
  }

  // The length n counts source bytes, so the hex form has 2n characters: byte 0xA7 becomes "a7".
  // Both forms take one draw per byte. Hex keeps the JSON text free of bytes that would need
  // escaping.
  std::string blob(std::size_t n, bool as_hex)
  {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
    {
      const auto b = static_cast<unsigned char>(next());
      if (as_hex)
      {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
      }
      else
        s.push_back(static_cast<char>(b));
    }
    return s;
  }

  // Blocks with their transactions and the outputs' global indices.
  void fill(portable_storage& ps, bool hex_blobs)
  {
    ps.set_value("status", std::string("OK"), nullptr);
    ps.set_value("untrusted", false, nullptr);
    ps.set_value("start_height", std::uint64_t(3000000), nullptr);
    ps.set_value("current_height", std::uint64_t(3001000), nullptr);
    ps.set_value("credits", std::uint64_t(0), nullptr);
    ps.set_value("top_hash", std::string(), nullptr);
    // Handles of the section being filled and of the two root arrays. The arrays grow in step, one
    // entry per block, and the code relies on their handles staying valid while entries are added
    // elsewhere.
    hsection block = nullptr, indices = nullptr;
    harray blocks = nullptr, outputs = nullptr;
    for (int b = 0; b < 1000; ++b)
    {
      // The first insert creates the array and returns its handle; the later ones append through
      // that handle and only replace the section handle. The same pattern recurs for each array
      // below.
      if (b == 0)
        blocks = ps.insert_first_section("blocks", block, nullptr);
      else
        ps.insert_next_section(blocks, block);
      ps.set_value("block", blob(400 + next() % 200, hex_blobs), block);
      ps.set_value("block_weight", std::uint64_t(30000 + next() % 10000), block);
      ps.set_value("pruned", true, block);
      // From 0 to 5 transactions. With 0 the loop does not run and the block has no "txs" entry at
      // all.
      const int txs = static_cast<int>(next() % 6);
      harray tx_list = nullptr;
      for (int t = 0; t < txs; ++t)
      {
        hsection tx = nullptr;
        if (t == 0)
          tx_list = ps.insert_first_section("txs", tx, block);
        else
          ps.insert_next_section(tx_list, tx);
        ps.set_value("blob", blob(300 + next() % 400, hex_blobs), tx);
        ps.set_value("prunable_hash", blob(32, hex_blobs), tx);
      }

      if (b == 0)
        outputs = ps.insert_first_section("output_indices", indices, nullptr);
      else
        ps.insert_next_section(outputs, indices);
      harray per_tx = nullptr;
      // Runs once more than there are transactions: 3 transactions give 4 index lists, and a block
      // without any still gets one.
      for (int t = 0; t <= txs; ++t)
      {
        hsection tx_indices = nullptr;
        if (t == 0)
          per_tx = ps.insert_first_section("indices", tx_indices, indices);
        else
          ps.insert_next_section(per_tx, tx_indices);
        harray values = ps.insert_first_value("indices", std::uint64_t(90000000 + next() % 1000000), tx_indices);
        // The bound is drawn again at each test. At o = 1 it is at least 2, so a second value is
        // certain; at o = 4 it is at most 4, so the loop ends. A list thus holds 2 to 4 values,
        // and each test uses up a draw.
        for (int o = 1; o < 2 + static_cast<int>(next() % 3); ++o)
          ps.insert_next_value(values, std::uint64_t(90000000 + next() % 1000000));
      }
    }
  }

  // Outputs of a decoy request: many small records of short values.
  void fill_outputs(portable_storage& ps, bool hex_blobs)
  {
    ps.set_value("status", std::string("OK"), nullptr);
    ps.set_value("untrusted", false, nullptr);
    hsection out = nullptr;
    harray outs = nullptr;
    for (int i = 0; i < 20000; ++i)
    {
      if (i == 0)
        outs = ps.insert_first_section("outs", out, nullptr);
      else
        ps.insert_next_section(outs, out);
      ps.set_value("height", std::uint64_t(2000000 + next() % 1000000), out);
      ps.set_value("key", blob(32, hex_blobs), out);
      ps.set_value("mask", blob(32, hex_blobs), out);
      ps.set_value("txid", blob(32, hex_blobs), out);
      ps.set_value("unlocked", (next() & 1) != 0, out);
      ps.set_value("amount", std::uint64_t(next() % 100000000000ull), out);
      // The one 32-bit integer of the record, from 0 to 15; height and amount are stored as 64-bit
      // values.
      ps.set_value("index", std::uint32_t(next() % 16), out);
    }
  }

  // One JSON-RPC call as a client sends it.
  void fill_request(portable_storage& ps, bool)
  {
    // Nothing here is a blob or a random draw, so the bool parameter goes unused and serves only
    // to fit the filler signature. Both forms of the request hold the same values.
    ps.set_value("jsonrpc", std::string("2.0"), nullptr);
    ps.set_value("id", std::string("0"), nullptr);
    ps.set_value("method", std::string("transfer"), nullptr);
    hsection params = ps.open_section("params", nullptr, true);
    hsection dest = nullptr;
    ps.insert_first_section("destinations", dest, params);
    ps.set_value("amount", std::uint64_t(100000000000), dest);
    ps.set_value("address",
                 std::string("9wviCeWe2D8XS82k2ovp5EUYLzBt9pYNW2LXUFsZiv8S3Mt21FZ5qQaAroko1enzw3eGr9qC7X1D7Geoo2RHAbm6a9S"),
                 dest);
    ps.set_value("account_index", std::uint64_t(0), params);
    harray indices = ps.insert_first_value("subaddr_indices", std::uint64_t(0), params);
    ps.insert_next_value(indices, std::uint64_t(1));
    ps.set_value("priority", std::uint64_t(0), params);
    ps.set_value("ring_size", std::uint64_t(16), params);
    ps.set_value("unlock_time", std::uint64_t(0), params);
    ps.set_value("get_tx_key", true, params);
    ps.set_value("do_not_relay", false, params);
  }

  // Keeps only the serialized forms; the storages they came from are gone when the constructor
  // ends.
  struct fixture_data
  {
    std::string json;
    quex::byte_slice binary;
    explicit fixture_data(void (*filler)(portable_storage&, bool))
    {
      portable_storage hex_doc;
      filler(hex_doc, true);
      hex_doc.dump_as_json(json, 0, true);
      // The generator runs on from the first fill, so for the two random fillers the binary
      // document follows the same pattern as the JSON one but has other values and, for blocks,
      // other counts. Compare binary with JSON by rate, not byte for byte.
      portable_storage raw_doc;
      filler(raw_doc, false);
      raw_doc.store_to_binary(binary, 16384);
    }
  };

  // 0: blocks, blob-heavy; 1: outputs, many small values; 2: one request.
  const fixture_data& data(std::int64_t which)
  {
    // The first call builds all three documents, whichever is asked for, so the draws fall in the
    // same order under any benchmark filter. Callers fetch the data before their timing loop,
    // which keeps this work out of the results.
    static const fixture_data blocks(fill);
    static const fixture_data outputs(fill_outputs);
    static const fixture_data request(fill_request);
    return which == 0 ? blocks : which == 1 ? outputs : request;
  }

  // The outputs document has 20,000 records of seven values, 140,000 in all, which is below each
  // of these numbers. Keep that in mind before raising the record count, as binary_load reports a
  // refused load as an error.
  const portable_storage::limits_t http_limits{196608, 196608, 196608};

  void binary_load(benchmark::State& state)
  {
    const auto& d = data(state.range(0));
    for (auto _ : state)
    {
      auto ps = std::make_unique<portable_storage>();
      if (!ps->load_from_binary(quex::span<const std::uint8_t>(d.binary.data(), d.binary.size()), &http_limits))
        state.SkipWithError("load failed");
      benchmark::DoNotOptimize(ps.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.binary.size()));
  }

  // The storage is filled once before the loop, so the time covers writing and the release of the
  // output. The rate counts the fixture's binary size per iteration, the same byte count
  // binary_load uses.
  void binary_store(benchmark::State& state)
  {
    const auto& d = data(state.range(0));
    portable_storage ps;
    ps.load_from_binary(quex::span<const std::uint8_t>(d.binary.data(), d.binary.size()));
    for (auto _ : state)
    {
      quex::byte_slice out;
      ps.store_to_binary(out, 16384);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.binary.size()));
  }

  void json_load(benchmark::State& state)
  {
    const auto& d = data(state.range(0));
    for (auto _ : state)
    {
      auto ps = std::make_unique<portable_storage>();
      if (!ps->load_from_json(d.json))
        state.SkipWithError("load failed");
      benchmark::DoNotOptimize(ps.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.json.size()));
  }

  // Dumps with the same arguments that made the fixture's text, and counts that text's size as the
  // bytes of each iteration.
  void json_store(benchmark::State& state)
  {
    const auto& d = data(state.range(0));
    portable_storage ps;
    ps.load_from_json(d.json);
    for (auto _ : state)
    {
      std::string out;
      ps.dump_as_json(out, 0, true);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.json.size()));
  }

  void rapidjson_dom_parse(benchmark::State& state)
  {
    const auto& d = data(state.range(0));
    for (auto _ : state)
    {
      // On the heap like the storage in json_load, so both sides pay for one such allocation and
      // its release.
      auto doc = std::make_unique<rapidjson::Document>();
      doc->Parse(d.json.c_str(), d.json.size());
      if (doc->HasParseError())
        state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.json.size()));
  }

  void rapidjson_dom_write(benchmark::State& state)
  {
    const auto& d = data(state.range(0));
    rapidjson::Document doc;
    doc.Parse(d.json.c_str(), d.json.size());
    for (auto _ : state)
    {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      // Accept walks the tree and passes each value to the writer, which appends the text to the
      // buffer. The buffer is new in each iteration, so its growth is timed, as that of the string
      // is in json_store.
      doc.Accept(writer);
      benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.json.size()));
  }
}

// Argument 0: the block answer; 1: the outputs answer; 2: one RPC request.
BENCHMARK(binary_load)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(binary_store)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// Results come out in order of registration, which puts each JSON benchmark next to its rapidjson
// counterpart. A further document needs a static in data() and an Arg on all six lines.
BENCHMARK(json_load)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(rapidjson_dom_parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(json_store)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(rapidjson_dom_write)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
