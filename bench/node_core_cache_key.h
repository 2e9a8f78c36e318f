// The name of a benchmark fixture kept in the build folder: a hash of the
// file that builds it and of the test fixture code it builds on, so that a
// change to either builds the fixture afresh.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "crypto/hash.h"
#include "hex.h"

namespace node_core_bench_cache
{
  inline std::string cache_key(const std::filesystem::path& builder)
  {
    const std::filesystem::path support = builder.parent_path().parent_path() / "tests" / "support";
    std::string all;
    for (const std::filesystem::path& p : {builder, support / "node_fixture.cpp", support / "node_fixture.h",
                                           support / "ring_building.h", support / "chain_builder.h"})
    {
      std::ifstream in(p, std::ios::binary);
      if (!in)
        throw std::runtime_error("fixture source missing: " + p.string());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return quex::hex_of(crypto::qs_fast_hash(all.data(), all.size())).substr(0, 16);
  }
}
