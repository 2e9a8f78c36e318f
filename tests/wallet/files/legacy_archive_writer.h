// Builds the bytes of older Boost-archive wallet files by hand, value by
// value, in the portable binary form or the native binary form of a given
// library version, so that the loaders can be tested without files written
// by another program. A test writes the same logical record through either
// form and gets the form's bytes.
//
// object(type, version) writes a type's class preamble the first time the
// type appears (tracking flag, class version), as the writer of such files
// did; tracked types also take an object id before every value.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace legacy_writer
{
  class writer
  {
  public:
    virtual ~writer() = default;

    std::string bytes;

    virtual void u64(std::uint64_t v) = 0;
    virtual void u32(std::uint32_t v) = 0;
    virtual void i32(std::int32_t v) = 0;
    virtual void boolean(bool v) = 0;
    virtual void string(const std::string& s) = 0;
    // A collection's element count (also a byte array's).
    virtual void count(std::uint64_t n) = 0;
    virtual void item_version() = 0;
    virtual void object_id(std::uint32_t id) = 0;
    // A vector of integers or bytes: no class information.
    virtual void u64_vector(const std::vector<std::uint64_t>& v) = 0;
    virtual void byte_vector(const std::vector<std::uint8_t>& v) = 0;

    void byte(std::uint8_t b) { bytes += static_cast<char>(b); }
    void raw(const std::string& s) { bytes += s; }

    // The class preamble before a type's first value, and the object id
    // of tracked types.
    void object(const std::string& type, std::uint32_t version = 0, bool tracking = false)
    {
      if (m_seen.insert(type).second)
      {
        tracking_flag(tracking);
        class_version(version);
      }
      if (tracking)
        object_id(m_next_object_id++);
    }

    // A collection of class-type elements: count, then item version.
    void collection(std::uint64_t n)
    {
      count(n);
      item_version();
    }

    // A fixed-size value as a byte array: count, then the bytes.
    void array(const std::string& value)
    {
      count(value.size());
      raw(value);
    }
    // A key-like value: its class preamble first time, then the array.
    void key(const std::string& type, std::uint8_t fill, std::size_t size = 32)
    {
      object(type);
      array(std::string(size, static_cast<char>(fill)));
    }

    // A collection of class-type values, each as a key.
    void key_vector(const std::string& vector_type, const std::string& type, const std::vector<std::uint8_t>& fills,
                    std::size_t size = 32)
    {
      object(vector_type);
      collection(fills.size());
      for (std::uint8_t f : fills)
        key(type, f, size);
    }

  protected:
    virtual void tracking_flag(bool t) = 0;
    virtual void class_version(std::uint32_t v) = 0;

  private:
    std::set<std::string> m_seen;
    std::uint32_t m_next_object_id = 0;
  };

  // The portable form: integers as a size byte and magnitude bytes.
  class portable : public writer
  {
  public:
    explicit portable(std::uint8_t flags = 0x80, bool header = true)
    {
      if (header)
      {
        integer(22);
        raw("serialization::archive");
        integer(17);
      }
      byte(flags);
    }

    void integer(std::int64_t v)
    {
      if (v == 0)
      {
        byte(0);
        return;
      }
      std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      std::string out;
      while (magnitude)
      {
        out += static_cast<char>(magnitude & 0xff);
        magnitude >>= 8;
      }
      const int n = static_cast<int>(out.size());
      byte(static_cast<std::uint8_t>(v < 0 ? -n : n));
      raw(out);
    }

    void u64(std::uint64_t v) override { integer(static_cast<std::int64_t>(v)); }
    void u32(std::uint32_t v) override { integer(v); }
    void i32(std::int32_t v) override { integer(v); }
    void boolean(bool v) override { integer(v ? 1 : 0); }
    void string(const std::string& s) override
    {
      integer(static_cast<std::int64_t>(s.size()));
      raw(s);
    }
    void count(std::uint64_t n) override { u64(n); }
    void item_version() override { integer(0); }
    void object_id(std::uint32_t id) override { integer(id); }
    void u64_vector(const std::vector<std::uint64_t>& v) override
    {
      collection(v.size());
      for (std::uint64_t x : v)
        u64(x);
    }
    void byte_vector(const std::vector<std::uint8_t>& v) override
    {
      collection(v.size());
      for (std::uint8_t x : v)
        byte(x);
    }

  protected:
    void tracking_flag(bool t) override { integer(t ? 1 : 0); }
    void class_version(std::uint32_t v) override { integer(v); }
  };

  // The native form of a library version: fixed-width little-endian values.
  class native : public writer
  {
  public:
    explicit native(unsigned library_version = 17) : m_lv(library_version)
    {
      fixed(22, 8);
      raw("serialization::archive");
      fixed(m_lv, m_lv >= 6 ? 2 : 1);
      raw(std::string("\x04\x08\x04\x08", 4));  // sizes of int, long, float and double
      fixed(1, 4);                               // byte order
    }

    void fixed(std::uint64_t v, int width)
    {
      for (int i = 0; i < width; ++i)
        byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    void u64(std::uint64_t v) override { fixed(v, 8); }
    void u32(std::uint32_t v) override { fixed(v, 4); }
    void i32(std::int32_t v) override { fixed(static_cast<std::uint32_t>(v), 4); }
    void boolean(bool v) override { byte(v ? 1 : 0); }
    void string(const std::string& s) override
    {
      fixed(s.size(), 8);
      raw(s);
    }
    void count(std::uint64_t n) override { fixed(n, m_lv > 5 ? 8 : 4); }
    void item_version() override
    {
      if (m_lv > 3)
        fixed(0, 4);
    }
    void object_id(std::uint32_t id) override { fixed(id, 4); }
    void u64_vector(const std::vector<std::uint64_t>& v) override
    {
      count(v.size());
      if (m_lv == 4 || m_lv == 5)
        fixed(0, 4);
      for (std::uint64_t x : v)
        u64(x);
    }
    void byte_vector(const std::vector<std::uint8_t>& v) override
    {
      count(v.size());
      if (m_lv == 4 || m_lv == 5)
        fixed(0, 4);
      for (std::uint8_t x : v)
        byte(x);
    }

  protected:
    void tracking_flag(bool t) override { byte(t ? 1 : 0); }
    void class_version(std::uint32_t v) override
    {
      if (m_lv > 7)
        fixed(v, 4);
      else if (m_lv == 7)
        fixed(v, 1);
      else if (m_lv == 6)
        fixed(v, 2);
      else if (m_lv > 2)
        fixed(v, 1);
      else
        fixed(v, 4);
    }

  private:
    unsigned m_lv;
  };

  // ------------------------------------------------------------ transaction pieces
  // Type names only have to be consistent: they decide where a class
  // preamble goes.

  inline void key_input(writer& w, std::uint64_t amount, const std::vector<std::uint64_t>& offsets, std::uint8_t image)
  {
    w.object("txin_v", 0, true);
    w.i32(3);
    w.object("txin_to_key");
    w.u64(amount);
    w.u64_vector(offsets);
    w.key("key_image", image);
  }

  inline void gen_input(writer& w, std::uint64_t height)
  {
    w.object("txin_v", 0, true);
    w.i32(0);
    w.object("txin_gen");
    w.u64(height);
  }

  inline void key_output(writer& w, std::uint64_t amount, std::uint8_t key)
  {
    w.object("tx_out");
    w.u64(amount);
    w.object("txout_target_v", 0, true);
    w.i32(2);
    w.object("txout_to_key");
    w.key("public_key", key);
  }

  inline void tagged_output(writer& w, std::uint64_t amount, std::uint8_t key, std::uint8_t tag)
  {
    w.object("tx_out");
    w.u64(amount);
    w.object("txout_target_v", 0, true);
    w.i32(3);
    w.object("txout_to_tagged_key");
    w.key("public_key", key);
    w.key("view_tag", tag, 1);
  }

  // Version, unlock time, inputs and outputs written by the callbacks,
  // extra.
  template <class Inputs, class Outputs>
  void prefix_fields(writer& w, std::uint64_t version, std::uint64_t unlock_time, std::size_t n_in, Inputs&& inputs,
                     std::size_t n_out, Outputs&& outputs, const std::vector<std::uint8_t>& extra)
  {
    w.u64(version);
    w.u64(unlock_time);
    w.object("vector<txin_v>");
    w.collection(n_in);
    inputs();
    w.object("vector<tx_out>");
    w.collection(n_out);
    outputs();
    w.byte_vector(extra);
  }

  // A version-1 transaction with one key input (ring of one), one output
  // and its signature.
  inline void v1_transaction(writer& w, std::uint8_t fill)
  {
    w.object("transaction");
    prefix_fields(
      w, 1, 0, 1, [&] { key_input(w, 5, {9}, fill); }, 1, [&] { key_output(w, 5, fill + 1); }, {1});
    w.object("vector<vector<signature>>");
    w.collection(1);
    w.object("vector<signature>");
    w.collection(1);
    w.key("signature", fill + 2, 64);
  }

  inline void ecdh_tuples(writer& w, const std::vector<std::uint8_t>& fills)
  {
    w.object("vector<ecdhTuple>");
    w.collection(fills.size());
    for (std::uint8_t f : fills)
    {
      w.object("ecdhTuple");
      w.key("key", f);
      w.key("key", f + 1);
    }
  }

  // RingCT base of a type with outputs: ecdh info, commitments, fee (and
  // type 2's pseudo-outputs first).
  inline void rct_base(writer& w, std::uint8_t type, const std::vector<std::uint8_t>& outputs, std::uint64_t fee)
  {
    w.object("rctSigBase");
    w.byte(type);
    if (type == 0)
      return;
    if (type == 2)
      w.key_vector("vector<key>", "key", {0x61});
    ecdh_tuples(w, outputs);
    w.key_vector("vector<key>", "key", outputs);
    w.u64(fee);
  }

  // A Borromean range proof whose arrays of 64 keys say they hold `n`
  // (and do).
  inline void range_sig(writer& w, std::uint8_t fill, std::size_t n = 64)
  {
    w.object("rangeSig");
    w.object("boroSig");
    for (int part = 0; part < 2; ++part)
    {
      w.count(n);
      for (std::size_t i = 0; i < n; ++i)
        w.key("key", fill);
    }
    w.key("key", fill);
    w.count(n);
    for (std::size_t i = 0; i < n; ++i)
      w.key("key", fill);
  }

  inline void bulletproof_plus(writer& w, std::uint8_t fill)
  {
    w.object("BulletproofPlus");
    w.key_vector("vector<key>", "key", {});
    for (int i = 0; i < 6; ++i)
      w.key("key", fill);
    // Seven L and R keys: a proof over two outputs.
    w.key_vector("vector<key>", "key", std::vector<std::uint8_t>(7, fill));
    w.key_vector("vector<key>", "key", std::vector<std::uint8_t>(7, fill));
  }

  inline void clsag(writer& w, std::uint8_t fill)
  {
    w.object("clsag");
    w.key_vector("vector<key>", "key", {fill, fill});
    w.key("key", fill);
    w.key("key", fill);
  }

  // A CLSAG / Bulletproof+ prunable part of the given class version: no
  // Borromean proofs, one Bulletproof+ (version 2), no MLSAG, one CLSAG
  // (version 1 and up), one pseudo-output.
  inline void clsag_prunable(writer& w, std::uint32_t version, std::uint8_t fill)
  {
    w.object("rctSigPrunable", version);
    w.object("vector<rangeSig>");
    w.collection(0);
    w.object("vector<Bulletproof>");
    w.collection(0);
    if (version >= 2)
    {
      w.object("vector<BulletproofPlus>");
      w.collection(1);
      bulletproof_plus(w, fill);
    }
    w.object("vector<mgSig>");
    w.collection(0);
    if (version >= 1)
    {
      w.object("vector<clsag>");
      w.collection(1);
      clsag(w, fill);
    }
    w.key_vector("vector<key>", "key", {fill});
  }

  // A version-2 CLSAG transaction: one key input, two tagged outputs.
  inline void v2_transaction(writer& w, std::uint8_t fill, std::uint32_t prunable_version = 2)
  {
    w.object("transaction");
    prefix_fields(
      w, 2, 0, 1, [&] { key_input(w, 0, {5, 3}, fill); }, 2,
      [&] {
        tagged_output(w, 0, fill + 1, 0x12);
        tagged_output(w, 0, fill + 2, 0x34);
      },
      {1, 2, 3});
    rct_base(w, 6, {static_cast<std::uint8_t>(fill + 3), static_cast<std::uint8_t>(fill + 4)}, 30000);
    clsag_prunable(w, prunable_version, fill + 5);
  }

  // A transaction prefix on its own.
  inline void v2_prefix(writer& w, std::uint8_t fill)
  {
    w.object("transaction_prefix");
    prefix_fields(
      w, 2, 0, 1, [&] { key_input(w, 0, {5, 3}, fill); }, 2,
      [&] {
        tagged_output(w, 700, fill + 1, 0x12);
        key_output(w, 0, fill + 2);
      },
      {});
  }
}
