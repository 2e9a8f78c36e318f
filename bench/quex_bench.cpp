/*
 * Measures how fast the quex routines for hex, Base64, JSON strings and splitting run, most of
 * them next to a libsodium, OpenSSL, RapidJSON or Boost counterpart. Inputs are built before the
 * timed loop from fixed seeds or a fixed pattern, so both sides of a comparison work on the same
 * bytes. The decoders of both sides read text made by the quex encoders. Codec and JSON benchmarks
 * run as separate functions and report bytes per second, while splitting times both sides within
 * each iteration through run_pairs. The registrations at the end choose the sizes that the
 * functions read through state.range.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sodium.h>

#include "hex.h"
#include "paired_figures.h"
#include "parserse_base_utils.h"
#include "string_encoding.h"
#include "wipeable_string.h"

namespace
{
  std::vector<std::uint8_t> random_bytes(std::size_t n)
  {
    // The seed is constant, so equal sizes give equal bytes in each benchmark and each run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
      b = static_cast<std::uint8_t>(rng());
    return v;
  }

  // JSON-RPC-like text: mostly plain, some quotes, slashes and line ends.
  std::string json_text(std::size_t n)
  {
    // Drawing from sizeof(alphabet) - 1 leaves out the literal's closing NUL: the array holds 48
    // chars, so the index runs from 0 to 46.
    std::mt19937 rng(11);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 _-:,.\"/\\\n\t";
    std::string s(n, ' ');
    for (auto& c : s)
      c = alphabet[rng() % (sizeof(alphabet) - 1)];
    return s;
  }

  void hex_encode_quex(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    for (auto _ : state)
      benchmark::DoNotOptimize(quex::to_hex::string({data.data(), data.size()}));
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void hex_encode_sodium(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    for (auto _ : state)
    {
      // sodium_bin2hex writes a closing NUL and needs room for it: 32 bytes take 65 chars, and
      // pop_back then leaves the 64 digits. The string is made inside the loop because the quex
      // side also returns a new one each time.
      std::string out(data.size() * 2 + 1, '\0');
      sodium_bin2hex(&out[0], out.size(), data.data(), data.size());
      out.pop_back();
      benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void hex_decode_quex(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    const std::string text = quex::to_hex::string({data.data(), data.size()});
    // Sized to the raw bytes and reused by each iteration, so making the output buffer isn't
    // timed.
    std::vector<std::uint8_t> out(data.size());
    for (auto _ : state)
      benchmark::DoNotOptimize(quex::from_hex::to_buffer({out.data(), out.size()}, {text.data(), text.size()}));
    // The rate counts decoded bytes, not digits: 32 per iteration for a text of 64.
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void hex_decode_sodium(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    const std::string text = quex::to_hex::string({data.data(), data.size()});
    std::vector<std::uint8_t> out(data.size());
    // The null arguments mean that no separators are skipped and no length or end position is
    // reported; without an end pointer, libsodium returns -1 unless the whole text was parsed.
    for (auto _ : state)
      benchmark::DoNotOptimize(
        sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, nullptr, nullptr));
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void base64_encode_quex(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    for (auto _ : state)
      benchmark::DoNotOptimize(quex::string_encoding::base64_encode(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void base64_encode_openssl(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    for (auto _ : state)
    {
      // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
      // appends: 4096 bytes give 1366 groups, so 5465 chars. The returned length leaves out the
      // NUL, and resize cuts to it.
      std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
      const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data.data(), static_cast<int>(data.size()));
      out.resize(n);
      benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void base64_decode_quex(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    const std::string text = quex::string_encoding::base64_encode(data.data(), data.size());
    for (auto _ : state)
      benchmark::DoNotOptimize(quex::string_encoding::base64_decode(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void base64_decode_openssl(benchmark::State& state)
  {
    const auto data = random_bytes(state.range(0));
    const std::string text = quex::string_encoding::base64_encode(data.data(), data.size());
    for (auto _ : state)
    {
      // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero
      // bytes, so the room must cover full groups: 5464 characters need 4098 bytes, though only
      // 4096 were encoded.
      std::string out(text.size() / 4 * 3, '\0');
      benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                               reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<int>(text.size())));
      benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void json_escape_quex(benchmark::State& state)
  {
    const std::string text = json_text(state.range(0));
    for (auto _ : state)
      benchmark::DoNotOptimize(quex::misc_utils::parse::transform_to_escape_sequence(text));
    // Counts the text before escaping, so the rate doesn't depend on how much the output grows.
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void json_escape_rapidjson(benchmark::State& state)
  {
    const std::string text = json_text(state.range(0));
    for (auto _ : state)
    {
      // A new buffer and writer per iteration keep the output from piling up and put their
      // allocation in the measured time. The writer also adds the surrounding quotes.
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
      benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void json_unescape_quex(benchmark::State& state)
  {
    // The quotes are added by hand because the parser is started on the opening one.
    const std::string doc = "\"" + quex::misc_utils::parse::transform_to_escape_sequence(json_text(state.range(0))) + "\"";
    std::string val;
    for (auto _ : state)
    {
      // Set again for each iteration, so that each parse starts at the beginning of the document.
      auto it = doc.cbegin();
      quex::misc_utils::parse::match_string2(it, doc.cend(), val);
      benchmark::DoNotOptimize(val);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  // `count` fields of `length` letters between single spaces: 25 of 8 are
  // a seed phrase; one long field is what a client may send instead.
  std::string fields_text(std::size_t length, std::size_t count)
  {
    // With length 8 and count 25 this gives 25 * 8 letters and 24 spaces, 224 characters; the
    // first field has no space before it.
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
      s += (i ? " " : "") + std::string(length, 'a' + static_cast<char>(i % 26));
    return s;
  }

  template <class F>
  double microseconds_of(F&& work)
  {
    // The steady clock never goes backwards. Objects local to `work` are destroyed before the
    // second reading, so releasing the split fields counts too.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }

  // Splitting at white space into wipeable fields, paired with Boost's
  // split into std::string fields: both copy every field once.
  void split_pairs(benchmark::State& state)
  {
    const std::string text = fields_text(state.range(0), state.range(1));
    // Built once outside the timed work, so copying the text into it isn't charged to the quex
    // side.
    const quex::wipeable_string wipeable(text);
    // "ratio" is the quex time over the Boost time: 2 would mean that quex took twice as long.
    bench_pairs::run_pairs(
      state, "quex_us",
      [&] {
        return microseconds_of([&] {
          std::vector<quex::wipeable_string> fields;
          wipeable.split(fields);
          benchmark::DoNotOptimize(fields.data());
        });
      },
      "boost_us",
      [&] {
        return microseconds_of([&] {
          std::vector<std::string> fields;
          boost::algorithm::split(fields, text, boost::algorithm::is_any_of(" \t\n\v\f\r"),
                                  boost::algorithm::token_compress_on);
          benchmark::DoNotOptimize(fields.data());
        });
      });
    // An iteration holds both splits but counts the text once, so this rate describes a pair; each
    // side's own figures are quex_us and boost_us.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  }
}

BENCHMARK(hex_encode_quex)->Arg(32)->Arg(4096);
BENCHMARK(hex_encode_sodium)->Arg(32)->Arg(4096);
BENCHMARK(hex_decode_quex)->Arg(32)->Arg(4096);
BENCHMARK(hex_decode_sodium)->Arg(32)->Arg(4096);
// 48 bytes are 16 whole groups of three and need no padding; 4096 leave one byte over, which
// exercises the padded end.
BENCHMARK(base64_encode_quex)->Arg(48)->Arg(4096);
BENCHMARK(base64_encode_openssl)->Arg(48)->Arg(4096);
BENCHMARK(base64_decode_quex)->Arg(48)->Arg(4096);
BENCHMARK(base64_decode_openssl)->Arg(48)->Arg(4096);
BENCHMARK(json_escape_quex)->Arg(64)->Arg(4096);
BENCHMARK(json_escape_rapidjson)->Arg(64)->Arg(4096);
BENCHMARK(json_unescape_quex)->Arg(64)->Arg(4096);
// The arguments are field length, then field count. The odd, fixed 41 iterations give the median a
// true middle, index 20 with 20 values on each side; quex goes first in 21 pairs and Boost in 20.
BENCHMARK(split_pairs)->Args({8, 25})->Args({4096, 1})->Args({65536, 1})->Iterations(41);
