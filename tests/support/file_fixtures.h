// Small helpers of the wallet file tests: values with a recognisable byte,
// hex in and out, running a writer or a reader over bytes, and a few
// sample transactions.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"
#include "ringct/rct_types.h"
#include "serialization/binary_archive.h"
#include "span.h"
#include "test_support.h"

namespace file_fixtures
{
  using serialization::binary_archive;

  inline rct::key K(std::uint8_t b) { return kavrel_test::filled<rct::key>(b); }
  inline crypto::public_key P(std::uint8_t b) { return kavrel_test::filled<crypto::public_key>(b); }
  inline crypto::key_image KI(std::uint8_t b) { return kavrel_test::filled<crypto::key_image>(b); }
  inline crypto::hash H(std::uint8_t b) { return kavrel_test::filled<crypto::hash>(b); }
  inline crypto::secret_key S(std::uint8_t b) { return kavrel_test::filled<crypto::secret_key>(b); }
  inline crypto::signature SIG(std::uint8_t b) { return kavrel_test::filled<crypto::signature>(b); }

  // n bytes of b.
  inline std::string rep(std::size_t n, std::uint8_t b) { return std::string(n, static_cast<char>(b)); }
  inline std::string hex_rep(std::size_t n, std::uint8_t b) { return kavrel_test::to_hex(rep(n, b)); }

  inline std::string unhex(const std::string& hex)
  {
    const auto v = kavrel_test::from_hex(hex);
    return std::string(v.begin(), v.end());
  }

  template <class Write>
  std::string written(Write&& write)
  {
    std::string blob;
    EXPECT_TRUE(serialization::write_to_blob(blob, write));
    return blob;
  }

  template <class Read>
  bool read_all(const std::string& bytes, Read&& read)
  {
    return serialization::read_whole_blob(quex::strspan(bytes), read);
  }

  // The reader's own result and whether the archive stayed good, ignoring
  // what is left over.
  template <class Read>
  bool read_some(const std::string& bytes, Read&& read)
  {
    binary_archive<false> ar(bytes.data(), bytes.size());
    return read(ar) && ar.good();
  }

  inline quex::span<const std::uint8_t> span_of(const std::string& bytes)
  {
    return quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // `accept` takes the whole of `bytes` and refuses every shorter prefix.
  // Each prefix sits in a buffer of exactly its length, so that a read past
  // its end is an error the sanitizer reports. Stops at the first prefix
  // accepted.
  template <class Accept>
  void expect_only_whole_accepted(const std::string& bytes, Accept&& accept, const std::string& what)
  {
    const std::vector<std::uint8_t> whole(bytes.begin(), bytes.end());
    EXPECT_TRUE(accept(quex::span<const std::uint8_t>(whole.data(), whole.size()))) << what << ": the whole";
    for (std::size_t n = 0; n < bytes.size(); ++n)
    {
      const std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[n ? n : 1]);
      if (n)
        std::memcpy(cut.get(), whole.data(), n);
      if (accept(quex::span<const std::uint8_t>(cut.get(), n)))
      {
        ADD_FAILURE() << what << ": accepted when cut to " << n << " of " << bytes.size() << " bytes";
        return;
      }
    }
  }

  // A version-1 transaction: one key input with a ring of one, one output.
  inline quillstone::transaction v1_tx()
  {
    quillstone::transaction tx;
    tx.version = 1;
    tx.unlock_time = 7;
    tx.vin.push_back(quillstone::txin_to_key{5, {9}, KI(0x21)});
    tx.vout.push_back({5, quillstone::txout_to_key{P(0x22)}});
    tx.extra = {1, 0x22};
    tx.signatures = {{SIG(0x23)}};
    return tx;
  }

  // A version-2 CLSAG transaction with Bulletproof+: one input with a ring
  // of two, two tagged outputs.
  inline quillstone::transaction v2_tx()
  {
    quillstone::transaction tx;
    tx.version = 2;
    tx.vin.push_back(quillstone::txin_to_key{0, {5, 3}, KI(0x31)});
    tx.vout.push_back({0, quillstone::txout_to_tagged_key{P(0x32), {0x12}}});
    tx.vout.push_back({0, quillstone::txout_to_tagged_key{P(0x33), {0x34}}});
    tx.extra = {1, 2, 3};
    rct::rctSig& rct = tx.rct_signatures;
    rct.type = rct::rct_type_bulletproof_plus;
    rct.txnFee = 30000;
    rct.ecdhInfo.resize(2);
    rct.ecdhInfo[1].amount.bytes[0] = 0x55;
    rct.outPk = {{K(0), K(0x43)}, {K(0), K(0x44)}};
    rct::BulletproofPlus proof;
    proof.L.assign(7, K(0x45));
    proof.R.assign(7, K(0x46));
    rct.p.bulletproofs_plus = {proof};
    rct::clsag sig;
    sig.s = {K(0x47), K(0x48)};
    rct.p.CLSAGs = {sig};
    rct.p.pseudoOuts = {K(0x49)};
    return tx;
  }

  // A version-2 miner transaction: one generation input, RingCT type 0.
  inline quillstone::transaction miner_tx()
  {
    quillstone::transaction tx;
    tx.version = 2;
    tx.unlock_time = 70;
    tx.vin.push_back(quillstone::txin_gen{10});
    tx.vout.push_back({600, quillstone::txout_to_tagged_key{P(0x51), {0x77}}});
    return tx;
  }
}
