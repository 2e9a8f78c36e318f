// Saving and loading a message store of 20 signers and 200 messages, next
// to the least work such a state file needs:
//
//   save:  the store's write_to_file (serialize, slow-hash key, ChaCha20,
//          envelope, synced temporary file and rename).
//   reference save: one slow hash, ChaCha20 of a body of the same size and
//          one save_string_to_file of a file of the same size.
//   load:  the store's read_from_file (read, parse the envelope, slow-hash
//          key, ChaCha20, parse the body into a fresh record).
//   reference load: one file read, one slow hash, ChaCha20 of the bytes.
//
// The pairs run back to back in each iteration, each side timed alone, and
// report the medians of both sides and of the per-pair ratio (goal: within
// 1.2). Run in the release build:
//   wallet_mms_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/chacha.h"
#include "file_io_utils.h"
#include "wallet/mms/message_store.h"

namespace
{
  struct fixture
  {
    std::string dir;
    std::string path;
    std::string reference_path;
    mms::multisig_wallet_state state;
    std::unique_ptr<mms::message_store> store;
    std::size_t body_size = 0;
    std::size_t file_size = 0;

    fixture()
    {
      char pattern[] = "/tmp/kavrel-bench-mms-XXXXXX";
      dir = ::mkdtemp(pattern);
      path = dir + "/w.mms";
      reference_path = dir + "/reference";
      std::memset(state.view_secret_key.data, 0x21, 32);
      state.view_secret_key.data[31] = 5;

      mms::message_store_record record;
      record.m_active = true;
      record.m_num_authorized_signers = 20;
      record.m_num_required_signers = 11;
      record.m_nettype = 0;
      for (std::uint32_t i = 0; i < 20; ++i)
      {
        mms::authorized_signer s;
        s.label = "signer " + std::to_string(i);
        s.transport_address = "BM-2cUqBbiJhTCQsTeocfocNP6t4Z" + std::to_string(i);
        s.kavrel_address_known = true;
        std::memset(s.kavrel_address.m_spend_public_key.data, static_cast<int>(i), 32);
        s.is_me = i == 0;
        s.index = i;
        record.m_signers.push_back(s);
      }
      for (std::uint32_t i = 0; i < 200; ++i)
      {
        mms::message m;
        m.id = i + 1;
        m.type = mms::message_type::partially_signed_tx;
        // A partially signed transaction set is some kilobytes.
        m.content = std::string(4000 + i, static_cast<char>('a' + i % 26));
        m.created_time = m.modified_time = 1700000000 + i;
        m.signer_index = i % 20;
        record.m_messages.push_back(m);
      }
      record.m_next_message_id = 201;

      // The file written once by hand, then read by the store.
      std::string body;
      mms::store_record_to_bytes(record, body);
      body_size = body.size();
      crypto::chacha_key key;
      mms::derive_file_key(state.view_secret_key, key);
      mms::file_data envelope;
      envelope.magic_string = "MMS";
      envelope.encrypted_data.resize(body.size());
      crypto::chacha20(body.data(), body.size(), key, envelope.iv, &envelope.encrypted_data[0]);
      std::string bytes;
      mms::file_data_to_bytes(envelope, bytes);
      file_size = bytes.size();
      quex::file_io_utils::save_string_to_file(path, bytes);
      store = std::make_unique<mms::message_store>(nullptr);
      store->read_from_file(state, path, false);
    }

    ~fixture() { std::system(("rm -rf '" + dir + "'").c_str()); }
  };

  fixture& the_fixture()
  {
    static fixture f;
    return f;
  }

  double ms_of(const std::function<void()>& f)
  {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  double median(std::vector<double> v)
  {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }

  void reference_save(fixture& f, const std::string& body)
  {
    crypto::chacha_key key;
    mms::derive_file_key(f.state.view_secret_key, key);
    crypto::chacha_iv iv{};
    std::string bytes(f.file_size, '\0');
    crypto::chacha20(body.data(), body.size(), key, iv, &bytes[f.file_size - body.size()]);
    if (!quex::file_io_utils::save_string_to_file(f.reference_path, bytes))
      std::abort();
  }

  void reference_load(fixture& f)
  {
    std::string bytes;
    if (!quex::file_io_utils::load_file_to_string(f.path, bytes))
      std::abort();
    crypto::chacha_key key;
    mms::derive_file_key(f.state.view_secret_key, key);
    crypto::chacha_iv iv{};
    std::string plain(bytes.size(), '\0');
    crypto::chacha20(bytes.data(), bytes.size(), key, iv, &plain[0]);
    benchmark::DoNotOptimize(plain.data());
  }

  void BM_save_pairs(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const std::string body(f.body_size, 'b');
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state)
    {
      const double t_reference = ms_of([&] { reference_save(f, body); });
      const double t_store = ms_of([&] { f.store->write_to_file(f.state, f.path); });
      theirs.push_back(t_reference);
      ours.push_back(t_store);
      ratios.push_back(t_store / t_reference);
    }
    state.counters["reference_ms"] = median(theirs);
    state.counters["store_ms"] = median(ours);
    state.counters["ratio"] = median(ratios);
    state.counters["file_bytes"] = static_cast<double>(f.file_size);
  }
  BENCHMARK(BM_save_pairs)->Unit(benchmark::kMillisecond)->Iterations(21);

  void BM_load_pairs(benchmark::State& state)
  {
    fixture& f = the_fixture();
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state)
    {
      const double t_reference = ms_of([&] { reference_load(f); });
      // The loaded store is freed outside the timing.
      auto store = std::make_unique<mms::message_store>(nullptr);
      const double t_store = ms_of([&] { store->read_from_file(f.state, f.path, false); });
      if (store->record().m_messages.size() != 200)
        state.SkipWithError("not all messages read");
      store.reset();
      theirs.push_back(t_reference);
      ours.push_back(t_store);
      ratios.push_back(t_store / t_reference);
    }
    state.counters["reference_ms"] = median(theirs);
    state.counters["store_ms"] = median(ours);
    state.counters["ratio"] = median(ratios);
  }
  BENCHMARK(BM_load_pairs)->Unit(benchmark::kMillisecond)->Iterations(21);
}

namespace
{
  // The body's serialization alone (no key, no cipher, no file).
  void BM_serialize_body(benchmark::State& state)
  {
    fixture& f = the_fixture();
    for (auto _ : state)
    {
      std::string body;
      mms::store_record_to_bytes(f.store->record(), body);
      benchmark::DoNotOptimize(body.data());
    }
  }
  BENCHMARK(BM_serialize_body)->Unit(benchmark::kMicrosecond);
}
