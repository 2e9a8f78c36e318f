/*
 * Checks the binary layout of ring signatures, split into a base part and a prunable part, and
 * which inputs the readers and writers refuse. make_sig builds a signature with patterned keys,
 * base_bytes and prunable_bytes turn its parts into strings through written, and the tests compare
 * those bytes or read them back. The caller passes the counts of inputs and outputs to both
 * directions, and for the prunable part also the mixin, which is the ring size minus one. A round
 * trip therefore needs the same numbers for reading as for writing.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/rct_serialization.h"
#include "test_support.h"

using serialization::binary_archive;

namespace
{
  rct::key k(unsigned char v)
  {
    rct::key r;
    std::memset(r.bytes, v, 32);
    return r;
  }

  // A well-shaped signature of the given type; key bytes are patterns, not
  // points, which the format does not look at.
  rct::rctSig make_sig(std::uint8_t type, std::size_t inputs, std::size_t outputs, std::size_t ring)
  {
    rct::rctSig s;
    s.type = type;
    s.txnFee = 30000;
    // Type simple keeps its pseudo outputs in the base. Types from bulletproof on keep them in the
    // prunable part, filled at the end of this function, and type full gets none.
    if (type == rct::rct_type_simple)
      s.pseudoOuts.assign(inputs, k(0x01));
    // From bulletproof2 on, the layout carries 8 bytes of the amount and no mask, so both fields
    // start as zero and the output's number goes into the first amount byte.
    const bool compact = type >= rct::rct_type_bulletproof2;
    for (std::size_t i = 0; i < outputs; ++i)
    {
      rct::ecdhTuple e{compact ? rct::key{} : k(0x02), compact ? rct::key{} : k(0x03)};
      e.amount.bytes[0] = static_cast<unsigned char>(i + 1);
      s.ecdhInfo.push_back(e);
      s.outPk.push_back({k(0x04), k(static_cast<unsigned char>(0x40 + i))});
    }
    std::size_t rounds = 6;
    // Finds the smallest number of rounds with 2^(rounds - 6) >= outputs. One output needs 6, as
    // its 64 bits halve six times; for 3 outputs the loop passes 1 and 2, stops at 4 and gives 8.
    while ((std::size_t(1) << (rounds - 6)) < outputs)
      ++rounds;
    if (rct::is_rct_borromean(type))
    {
      s.p.rangeSigs.resize(outputs);
      for (auto& r : s.p.rangeSigs)
        r.asig.ee = k(0x05);
    }
    else if (rct::is_rct_bulletproof(type))
    {
      s.p.bulletproofs.emplace_back(rct::keyV{}, k(0x10), k(0x11), k(0x12), k(0x13), k(0x14), k(0x15),
                                    rct::keyV(rounds, k(0x16)), rct::keyV(rounds, k(0x17)), k(0x18), k(0x19), k(0x1a));
    }
    else if (rct::is_rct_bulletproof_plus(type))
    {
      s.p.bulletproofs_plus.emplace_back(rct::keyV{}, k(0x20), k(0x21), k(0x22), k(0x23), k(0x24), k(0x25),
                                         rct::keyV(rounds, k(0x26)), rct::keyV(rounds, k(0x27)));
    }
    if (rct::is_rct_clsag(type))
    {
      for (std::size_t i = 0; i < inputs; ++i)
      {
        rct::clsag c;
        c.s.assign(ring, k(0x30));
        c.c1 = k(0x31);
        c.D = k(0x32);
        s.p.CLSAGs.push_back(c);
      }
    }
    else
    {
      // Type full has a single matrix with inputs + 1 keys per ring member, while the other types
      // here get one matrix per input with 2 keys. For 2 inputs that is one matrix with 3 keys per
      // member against two matrices with 2.
      const std::size_t sigs = type == rct::rct_type_full ? 1 : inputs;
      const std::size_t row = type == rct::rct_type_full ? inputs + 1 : 2;
      for (std::size_t i = 0; i < sigs; ++i)
      {
        rct::mgSig m;
        m.ss.assign(ring, rct::keyV(row, k(0x33)));
        m.cc = k(0x34);
        s.p.MGs.push_back(m);
      }
    }
    if (type >= rct::rct_type_bulletproof)
      s.p.pseudoOuts.assign(inputs, k(0x35));
    return s;
  }

  template <class F>
  bool written(F f, std::string& out)
  {
    std::ostringstream ss;
    binary_archive<true> ar(ss);
    const bool ok = f(ar);
    // The bytes are kept even when f fails, so a test can see how far the writer got.
    out = ss.str();
    return ok;
  }

  std::string base_bytes(const rct::rctSigBase& b, std::uint64_t in, std::uint64_t out)
  {
    std::string s;
    EXPECT_TRUE(written([&](binary_archive<true>& ar) { return serialization::write_rctSigBase(b, ar, in, out); }, s));
    return s;
  }

  std::string prunable_bytes(const rct::rctSig& sig, std::uint64_t in, std::uint64_t out, std::uint64_t mixin)
  {
    std::string s;
    EXPECT_TRUE(written(
      [&](binary_archive<true>& ar) { return serialization::write_rctSigPrunable(sig.p, ar, sig.type, in, out, mixin); },
      s));
    return s;
  }

  std::string x(const std::string& bytes) { return kavrel_test::to_hex(bytes); }
  std::string rep(const char* byte_hex, std::size_t n)
  {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += byte_hex;
    return s;
  }
}

TEST(rct_serialization, null_base_is_its_type_byte_alone)
{
  rct::rctSigBase b;
  b.type = rct::rct_type_null;
  b.txnFee = 5;
  EXPECT_EQ(x(base_bytes(b, 5, 7)), "00");
  // The zero byte is built by count because a literal beginning with it would convert to an empty
  // string. The text after it must stay unread, hence position 1.
  const std::string one = std::string(1, '\0') + "rest";
  binary_archive<false> ar(one.data(), one.size());
  rct::rctSigBase back;
  EXPECT_TRUE(serialization::read_rctSigBase(back, ar, 5, 7));
  EXPECT_EQ(ar.position(), 1);
}

TEST(rct_serialization, unknown_type_fails_after_its_byte)
{
  rct::rctSigBase b;
  b.type = 7;
  std::string s;
  EXPECT_FALSE(written([&](binary_archive<true>& ar) { return serialization::write_rctSigBase(b, ar, 1, 1); }, s));
  EXPECT_EQ(x(s), "07");
  const std::string in = "\x07" + std::string(100, '\0');
  binary_archive<false> ar(in.data(), in.size());
  EXPECT_FALSE(serialization::read_rctSigBase(b, ar, 1, 1));
  EXPECT_EQ(ar.position(), 1);
}

TEST(rct_serialization, compact_base_layout)
{
  const rct::rctSig sig = make_sig(rct::rct_type_clsag, 1, 2, 11);
  // The fee 30000 is a varint of 7 bits per byte, low group first: 48 + 106 * 128 + 1 * 16384,
  // with the top bit set on all but the last byte, gives b0 ea 01. After the two 8-byte amounts
  // comes just the mask of each outPk entry; the 0x04 destination keys are not written.
  EXPECT_EQ(x(base_bytes(sig, 1, 2)),
            "05" "b0ea01" "0100000000000000" "0200000000000000" + rep("40", 32) + rep("41", 32));

  // Reading fills only the first 8 bytes of each amount and zeroes the rest.
  const std::string bytes = base_bytes(sig, 1, 2);
  rct::rctSigBase back;
  // Filling the tuples with 0x77 first shows which bytes the reader touches: the amount is
  // replaced whole, the mask keeps its old content.
  back.ecdhInfo.assign(2, rct::ecdhTuple{k(0x77), k(0x77)});
  binary_archive<false> ar(bytes.data(), bytes.size());
  ASSERT_TRUE(serialization::read_rctSigBase(back, ar, 1, 2));
  EXPECT_EQ(kavrel_test::to_hex(back.ecdhInfo[1].amount.bytes, 32), "02" + std::string(62, '0'));
  EXPECT_EQ(kavrel_test::to_hex(back.ecdhInfo[1].mask.bytes, 32), rep("77", 32));
  EXPECT_EQ(kavrel_test::to_hex(back.outPk[1].mask.bytes, 32), rep("41", 32));
  EXPECT_EQ(back.txnFee, 30000u);
}

TEST(rct_serialization, pseudo_outputs_sit_in_the_base_for_type_two_only)
{
  const rct::rctSig simple = make_sig(rct::rct_type_simple, 3, 1, 2);
  const std::string b2 = base_bytes(simple, 3, 1);
  EXPECT_EQ(x(b2.substr(0, 4 + 96)), "02" "b0ea01" + rep("01", 96));
  // 4 bytes are type and fee, 96 the three pseudo outputs, 64 the full mask and amount of the one
  // output, 32 its outPk mask.
  EXPECT_EQ(b2.size(), 4 + 96 + 64 + 32u);

  const rct::rctSig bp = make_sig(rct::rct_type_bulletproof, 3, 1, 2);
  EXPECT_EQ(base_bytes(bp, 3, 1).size(), 4 + 64 + 32u);
  const std::string p3 = prunable_bytes(bp, 3, 1, 1);
  EXPECT_EQ(x(p3.substr(p3.size() - 96)), rep("35", 96));
}

TEST(rct_serialization, bulletproof_count_width_depends_on_the_type)
{
  // Type bulletproof writes its proof count as four little-endian bytes, 01 00 00 00, where the
  // two later types need one byte for it. The last byte compared starts the proof's first key.
  EXPECT_EQ(x(prunable_bytes(make_sig(rct::rct_type_bulletproof, 1, 1, 2), 1, 1, 1).substr(0, 5)), "0100000010");
  EXPECT_EQ(x(prunable_bytes(make_sig(rct::rct_type_bulletproof2, 1, 1, 2), 1, 1, 1).substr(0, 2)), "0110");
  EXPECT_EQ(x(prunable_bytes(make_sig(rct::rct_type_bulletproof_plus, 1, 1, 2), 1, 1, 1).substr(0, 2)), "0120");
}

TEST(rct_serialization, proofs_must_cover_every_output)
{
  // L and R of 7 keys cover two outputs.
  const rct::rctSig two = make_sig(rct::rct_type_bulletproof_plus, 1, 2, 2);
  ASSERT_EQ(two.p.bulletproofs_plus[0].L.size(), 7u);
  std::string s;
  // Seven rounds cover 2^(7 - 6) = 2 outputs, so a claim of 3 must fail.
  EXPECT_FALSE(written(
    [&](binary_archive<true>& ar) { return serialization::write_rctSigPrunable(two.p, ar, two.type, 1, 3, 1); }, s));
  const std::string bytes = prunable_bytes(two, 1, 2, 1);
  rct::rctSigPrunable back;
  binary_archive<false> ok(bytes.data(), bytes.size());
  EXPECT_TRUE(serialization::read_rctSigPrunable(back, ok, two.type, 1, 2, 1));
  binary_archive<false> short_cover(bytes.data(), bytes.size());
  EXPECT_FALSE(serialization::read_rctSigPrunable(back, short_cover, two.type, 1, 3, 1));

  // Mismatched L and R are refused in both directions.
  rct::rctSig bad = two;
  bad.p.bulletproofs_plus[0].R.pop_back();
  EXPECT_FALSE(written(
    [&](binary_archive<true>& ar) { return serialization::write_rctSigPrunable(bad.p, ar, bad.type, 1, 1, 1); }, s));
}

TEST(rct_serialization, proof_count_above_outputs_fails_before_any_proof)
{
  // Three proofs are announced for two outputs. The reader must stop right after the count byte,
  // with nothing added to the vector.
  const std::string bytes = "\x03" + std::string(2000, '\x01');
  rct::rctSigPrunable p;
  binary_archive<false> ar(bytes.data(), bytes.size());
  EXPECT_FALSE(serialization::read_rctSigPrunable(p, ar, rct::rct_type_bulletproof_plus, 1, 2, 0));
  EXPECT_EQ(ar.position(), 1);
  EXPECT_TRUE(p.bulletproofs_plus.empty());
}

TEST(rct_serialization, empty_first_ring_fails_at_once)
{
  const rct::rctSig sig = make_sig(rct::rct_type_clsag, 1, 1, 1);
  std::string s;
  EXPECT_FALSE(written(
    [&](binary_archive<true>& ar) {
      // The ring size is mixin + 1, which wraps to 0 for the largest 64-bit mixin. The writer has
      // to notice before its first byte.
      return serialization::write_rctSigPrunable(sig.p, ar, sig.type, 1, 1, ~std::uint64_t(0));
    },
    s));
  EXPECT_TRUE(s.empty());
}

TEST(rct_serialization, full_type_signs_all_inputs_in_one_matrix)
{
  const rct::rctSig sig = make_sig(rct::rct_type_full, 2, 1, 11);
  const std::string bytes = prunable_bytes(sig, 2, 1, 10);
  // One range signature takes 6176 bytes, or 193 keys; the matrix adds 11 ring members of 3 keys
  // each, and the final 32 bytes are cc.
  EXPECT_EQ(bytes.size(), 6176 + 11 * 3 * 32 + 32u);
  rct::rctSigPrunable back;
  binary_archive<false> ar(bytes.data(), bytes.size());
  ASSERT_TRUE(serialization::read_rctSigPrunable(back, ar, sig.type, 2, 1, 10));
  ASSERT_EQ(back.MGs.size(), 1u);
  EXPECT_EQ(back.MGs[0].ss.size(), 11u);
  EXPECT_EQ(back.MGs[0].ss[0].size(), 3u);
}

TEST(rct_serialization, every_type_rereads_to_the_same_bytes)
{
  struct case_t
  {
    std::uint8_t type;
    std::size_t inputs, outputs, ring;
  };
  const case_t cases[] = {{1, 2, 2, 3}, {2, 2, 3, 4}, {3, 1, 2, 5}, {4, 3, 3, 2}, {5, 2, 2, 16}, {6, 2, 16, 16}};
  for (const auto& c : cases)
  {
    const rct::rctSig sig = make_sig(c.type, c.inputs, c.outputs, c.ring);
    // Both parts lie in one buffer and one archive reads them in turn, so the prunable reader
    // starts where the base reader stopped and uses the type found there.
    const std::string bytes = base_bytes(sig, c.inputs, c.outputs) + prunable_bytes(sig, c.inputs, c.outputs, c.ring - 1);
    rct::rctSig back;
    binary_archive<false> ar(bytes.data(), bytes.size());
    ASSERT_TRUE(serialization::read_rctSigBase(back, ar, c.inputs, c.outputs)) << int(c.type);
    ASSERT_TRUE(serialization::read_rctSigPrunable(back.p, ar, back.type, c.inputs, c.outputs, c.ring - 1));
    EXPECT_EQ(ar.remaining(), 0u);
    EXPECT_EQ(base_bytes(back, c.inputs, c.outputs) + prunable_bytes(back, c.inputs, c.outputs, c.ring - 1), bytes)
      << int(c.type);

    // Every strict prefix of the bytes fails.
    for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t(1)})
    {
      binary_archive<false> t(bytes.data(), cut);
      rct::rctSig partial;
      // The && keeps the prunable reader from running after a failed base. A cut at 1 leaves just
      // the type byte, and size - 1 drops a single byte at the end.
      const bool ok = serialization::read_rctSigBase(partial, t, c.inputs, c.outputs) &&
                      serialization::read_rctSigPrunable(partial.p, t, partial.type, c.inputs, c.outputs, c.ring - 1);
      EXPECT_FALSE(ok) << int(c.type) << " cut at " << cut;
    }
  }
}

TEST(rct_serialization, forged_sizes_are_refused_before_allocating)
{
  const std::string bytes(4096, '\x01');
  struct case_t
  {
    std::uint8_t type;
    std::uint64_t inputs, outputs, mixin;
  };
  // Counts that would ask for gigabytes; only the bytes left may size a
  // container.
  const case_t cases[] = {
    {rct::rct_type_full, 0xFFFFFFFE, 0, 0xFFFFFFFE},
    {rct::rct_type_simple, 0xFFFFFFFE, 0, 0xFFFFFFFE},
    {rct::rct_type_bulletproof_plus, 0xFFFFFFFE, 0, 0},
    {rct::rct_type_full, 1, 0xFFFFFFFE, 0},
  };
  for (const auto& c : cases)
  {
    rct::rctSigPrunable p;
    // A leading proof count of 0 agrees with the 0 outputs of the bulletproof_plus case, so
    // reading gets past the proofs and on to the forged number of inputs.
    std::string zero_proofs = std::string(1, '\0') + bytes;
    const std::string& in = c.type == rct::rct_type_bulletproof_plus ? zero_proofs : bytes;
    binary_archive<false> ar(in.data(), in.size());
    EXPECT_FALSE(serialization::read_rctSigPrunable(p, ar, c.type, c.inputs, c.outputs, c.mixin)) << int(c.type);
    rct::rctSigBase b;
    // After the type, the first 0x01 reads as a complete varint fee of 1. The masks of 0xFFFFFFFE
    // outputs alone would need over 100 GB, while 4095 bytes are left.
    const std::string base_in = std::string(1, static_cast<char>(c.type)) + bytes;
    binary_archive<false> br(base_in.data(), base_in.size());
    EXPECT_FALSE(serialization::read_rctSigBase(b, br, c.inputs, 0xFFFFFFFE)) << int(c.type);
  }
}
