// Small helpers of the wallet record tests: keys with a recognisable byte,
// writing a record to bytes and reading it back through the archive, and
// sample destinations and sources.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_source_entry.h"
#include "ringct/rct_types.h"
#include "serialization/binary_archive.h"
#include "test_support.h"

namespace record_fixtures
{
  using serialization::binary_archive;

  inline rct::key K(std::uint8_t b) { return kavrel_test::filled<rct::key>(b); }
  inline crypto::public_key P(std::uint8_t b) { return kavrel_test::filled<crypto::public_key>(b); }
  inline crypto::secret_key S(std::uint8_t b) { return kavrel_test::filled<crypto::secret_key>(b); }

  // 32 bytes of `b`, as hex.
  inline std::string key_hex(std::uint8_t b) { return kavrel_test::to_hex(std::string(32, static_cast<char>(b))); }

  inline std::string bytes_of(const std::string& hex)
  {
    const auto v = kavrel_test::from_hex(hex);
    return std::string(v.begin(), v.end());
  }

  // The record type comes from the value alone, so that overloaded writers
  // and readers and plain lambdas can be passed.
  template <class T>
  struct given
  {
    using type = T;
  };
  template <class T>
  using writer = typename given<bool (*)(binary_archive<true>&, const T&)>::type;
  template <class T>
  using reader = typename given<bool (*)(binary_archive<false>&, T&)>::type;

  // The bytes a writer produced; `ok` receives its result.
  template <class T>
  std::string write_bytes(const T& value, writer<T> write, bool* ok = nullptr)
  {
    std::ostringstream ss;
    binary_archive<true> ar(ss);
    const bool res = write(ar, value) && ar.good();
    if (ok)
      *ok = res;
    else
      EXPECT_TRUE(res);
    return ss.str();
  }

  // A reader run over `bytes`; true only when it succeeded and consumed all.
  template <class T>
  bool read_all(const std::string& bytes, T& value, reader<T> read)
  {
    binary_archive<false> ar(bytes.data(), bytes.size());
    return read(ar, value) && ar.good() && ar.remaining() == 0;
  }

  inline quillstone::tx_destination_entry destination(const std::string& original, std::uint64_t amount,
                                                      std::uint8_t spend, std::uint8_t view, bool sub, bool integrated)
  {
    quillstone::tx_destination_entry d;
    d.original = original;
    d.amount = amount;
    d.addr.m_spend_public_key = P(spend);
    d.addr.m_view_public_key = P(view);
    d.is_subaddress = sub;
    d.is_integrated = integrated;
    return d;
  }

  inline void expect_same(const quillstone::tx_destination_entry& a, const quillstone::tx_destination_entry& b)
  {
    EXPECT_EQ(a.original, b.original);
    EXPECT_EQ(a.amount, b.amount);
    EXPECT_EQ(a.addr, b.addr);
    EXPECT_EQ(a.is_subaddress, b.is_subaddress);
    EXPECT_EQ(a.is_integrated, b.is_integrated);
  }

  // One ring member, every field set to a recognisable value.
  inline quillstone::tx_source_entry source()
  {
    quillstone::tx_source_entry s;
    s.outputs.push_back({300, rct::ctkey{K(5), K(6)}});
    s.real_output = 0;
    s.real_out_tx_key = P(7);
    s.real_out_additional_tx_keys = {P(8)};
    s.real_output_in_tx_index = 2;
    s.amount = 1000;
    s.rct = true;
    s.mask = K(9);
    s.multisig_kLRki.k = K(10);
    s.multisig_kLRki.L = K(11);
    s.multisig_kLRki.R = K(12);
    s.multisig_kLRki.ki = K(13);
    return s;
  }
}
