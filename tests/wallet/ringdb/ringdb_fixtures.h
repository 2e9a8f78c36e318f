// What the ring database's tests share: made-up key images and ring keys,
// and libsodium's ChaCha20 to read stored bytes. An environment is looked at
// from outside with lmdb_dir.h's readers of lmdb-utils, and a second wallet
// program is a child process (kavrel_test::run_in_child).
#pragma once

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "lmdb_dir.h"
#include "test_support.h"
#include "wallet/ringdb/ringdb.h"

namespace ringdb_test
{
  // The genesis text of a made-up network.
  inline const std::string genesis = "3c0f8e9d2a1b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5";
  inline const std::string rings_table = "rings-" + genesis;
  inline const std::string blackballs_table = "blackballs2-" + genesis;

  inline crypto::key_image key_image(std::uint32_t n)
  {
    crypto::key_image ki;
    for (std::size_t i = 0; i < sizeof(ki); ++i)
      reinterpret_cast<std::uint8_t*>(&ki)[i] = static_cast<std::uint8_t>((n >> (8 * (i % 4))) + 13 * i);
    return ki;
  }

  inline void fill_key(crypto::chacha_key& key, std::uint8_t seed)
  {
    for (std::size_t i = 0; i < sizeof(key.data); ++i)
      key.data[i] = static_cast<std::uint8_t>(seed * 31 + 7 * i);
  }

  inline std::string raw(const crypto::key_image& ki)
  {
    return std::string(reinterpret_cast<const char*>(&ki), sizeof(ki));
  }

  // libsodium's original ChaCha20 (64-bit nonce) over `in`.
  inline std::string sodium_chacha20(const std::string& in, const std::string& iv, const crypto::chacha_key& key)
  {
    std::string out(in.size(), '\0');
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&out[0]),
                               reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                               reinterpret_cast<const unsigned char*>(iv.data()), key.data);
    return out;
  }

  using kavrel_test::run_in_child;
}
