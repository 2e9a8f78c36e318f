// Transactions and blocks for the format tests: the genesis transactions of
// the networks and well-formed RingCT transactions with valid points.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_ops.h"
#include "test_support.h"

namespace format_fixtures
{
  // Main and test network genesis transaction; the staging network's.
  inline const char* const genesis_tx_a =
    "013c01ff0001ffffffffffff03029b2e4c0281c0b02e7c53291a94d1d0cbff8883f8024f5142ee494ffbbd08807121017767aafcde9be00dcfd098715ebcf7f410daebc582fda69d24a28e9d0bc890d1";
  inline const char* const genesis_tx_b =
    "013c01ff0001ffffffffffff0302df5d56da0c7d643ddd1ce61901c7bdc5fb1738bfe39fbe69c28a3a7032729c0f2101168d0c4ca86fb55a4cf6a36d31431be1c53a3bd7411bb24e8832410289fa6f3b";

  inline std::string blob_of_hex(const std::string& hex)
  {
    const auto b = kavrel_test::from_hex(hex);
    return std::string(b.begin(), b.end());
  }

  // A random scalar times the base point, so the result is a valid curve point whatever the scalar
  // is.
  inline rct::key random_point() { return rct::scalarmultBase(rct::skGen()); }

  // Copies the 32 bytes across because the output targets take crypto::public_key while the ringct
  // helpers return rct::key.
  inline crypto::public_key random_pub()
  {
    const rct::key k = random_point();
    crypto::public_key p;
    std::memcpy(p.data, k.bytes, 32);
    return p;
  }

  // Finds the smallest count, from 6 up, for which 2^(rounds - 6) is at least the number of
  // outputs: 1 output gives 6, 2 give 7, and 3 or 4 give 8. Zero outputs also give 6.
  inline std::size_t proof_rounds(std::size_t outputs)
  {
    std::size_t rounds = 6;
    while ((std::size_t(1) << (rounds - 6)) < outputs)
      ++rounds;
    return rounds;
  }

  // A transaction shaped like those the wallet builds: CLSAG or Bulletproof+
  // signatures over rings of `ring` members, tagged outputs and a
  // transaction public key. The points are valid, the signatures are not.
  inline quillstone::transaction make_rct_tx(std::uint8_t type, std::size_t inputs, std::size_t outputs,
                                             std::size_t ring)
  {
    quillstone::transaction tx;
    tx.version = 2;
    tx.unlock_time = 0;
    for (std::size_t i = 0; i < inputs; ++i)
    {
      quillstone::txin_to_key in;
      in.amount = 0;
      in.key_offsets.push_back(1000000 + 17 * i);
      // Starts at 1 because the first offset is already in place, so a ring of n has n offsets.
      // Pass a ring of at least 1: with 0 the input would still have one offset but no signature
      // scalars.
      for (std::size_t m = 1; m < ring; ++m)
        in.key_offsets.push_back(1 + 3 * m);
      const rct::key ki = random_point();
      std::memcpy(in.k_image.data, ki.bytes, 32);
      tx.vin.push_back(in);
    }
    for (std::size_t o = 0; o < outputs; ++o)
    {
      quillstone::tx_out out;
      // The tag is the output's index cut to one byte, so tags repeat after 256 outputs.
      out.target = quillstone::txout_to_tagged_key{random_pub(), crypto::view_tag{static_cast<std::uint8_t>(o)}};
      tx.vout.push_back(out);
    }
    // One tag byte followed by the 32 key bytes makes an extra field of 33 bytes.
    tx.extra.push_back(0x01);
    const crypto::public_key R = random_pub();
    tx.extra.insert(tx.extra.end(), R.data, R.data + 32);

    auto& rv = tx.rct_signatures;
    rv.type = type;
    rv.txnFee = 30720000;
    for (std::size_t o = 0; o < outputs; ++o)
    {
      // Value-initialized so that the fields not set below are zero rather than indeterminate.
      rct::ecdhTuple e{};
      e.amount = rct::d2h(0x1122334455667788ull + o);
      rv.ecdhInfo.push_back(e);
      rv.outPk.push_back({rct::key{}, random_point()});
    }
    const std::size_t rounds = proof_rounds(outputs);
    // Any type other than Bulletproof+ gets a plain Bulletproof. The type is not checked, so the
    // caller must pass one that goes with CLSAG signatures.
    if (type == rct::rct_type_bulletproof_plus)
      rv.p.bulletproofs_plus.emplace_back(rct::keyV{}, random_point(), random_point(), random_point(), rct::skGen(),
                                          rct::skGen(), rct::skGen(), rct::keyV(rounds, random_point()),
                                          rct::keyV(rounds, random_point()));
    else
      rv.p.bulletproofs.emplace_back(rct::keyV{}, random_point(), random_point(), random_point(), random_point(),
                                     rct::skGen(), rct::skGen(), rct::keyV(rounds, random_point()),
                                     rct::keyV(rounds, random_point()), rct::skGen(), rct::skGen(), rct::skGen());
    // Every input gets one CLSAG, with as many scalars as the ring has members, and one pseudo
    // output. These counts must follow tx.vin and its rings for the transaction to be well formed.
    for (std::size_t i = 0; i < inputs; ++i)
    {
      rct::clsag c;
      c.s = rct::skvGen(ring);
      c.c1 = rct::skGen();
      c.D = random_point();
      rv.p.CLSAGs.push_back(c);
      rv.p.pseudoOuts.push_back(random_point());
    }
    return tx;
  }

  // ADD_FAILURE marks the test as failed but lets it continue, since the fatal gtest macros cannot
  // be used in a function that returns a value. After a failed parse the caller still receives tx.
  inline quillstone::transaction genesis_tx(const char* hex)
  {
    quillstone::transaction tx;
    const std::string blob = blob_of_hex(hex);
    if (!quillstone::parse_and_validate_tx_from_blob(blob, tx))
      ADD_FAILURE() << "genesis transaction does not parse";
    return tx;
  }
}
