// Records with field maps read from any input, as JSON text and as the
// binary form, the way every RPC request and daemon answer is read: values
// of every field type (so every stored kind meets every conversion), raw
// entries, containers of values, child records and containers of them, blobs
// and containers of blobs, a field with a default. Two records read the same
// names with different types.
//
// A record that reads must write back, in both forms, into a record equal to
// it. A refused conversion ends the read with an exception, which is fine;
// anything but a standard exception is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "serialization/keyvalue_serialization.h"
#include "span.h"
#include "storages/portable_storage_base.h"
#include "storages/portable_storage_template_helper.h"

namespace
{
  struct key32
  {
    unsigned char bytes[32];
    bool operator==(const key32& o) const { return std::memcmp(bytes, o.bytes, sizeof(bytes)) == 0; }
  };

  struct pair8
  {
    std::uint32_t a, b;
    bool operator==(const pair8& o) const { return a == o.a && b == o.b; }
  };

  struct child_record
  {
    std::string name;
    std::uint64_t amount = 0;
    std::vector<std::uint32_t> indices;
    key32 key{};

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_N(name, "j")
      KV_SERIALIZE_N(amount, "a")
      KV_SERIALIZE_N(indices, "k")
      KV_SERIALIZE_VAL_POD_AS_BLOB_N(key, "q")
    END_KV_SERIALIZE_MAP()

    bool operator==(const child_record& o) const
    {
      return name == o.name && amount == o.amount && indices == o.indices && key == o.key;
    }
  };

  // Fields whose values survive both forms exactly.
  struct typed_record
  {
    std::uint64_t u64 = 0;
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    std::uint8_t u8 = 0;
    std::int64_t i64 = 0;
    std::int32_t i32 = 0;
    std::int16_t i16 = 0;
    std::int8_t i8 = 0;
    bool flag = false;
    std::string text;
    std::vector<std::uint64_t> u64s;
    std::list<std::string> texts;
    std::set<std::uint32_t> u32s;
    std::deque<bool> flags;
    child_record child;
    std::vector<child_record> children;
    key32 hash{};
    std::vector<pair8> pairs;
    std::uint64_t with_default = 7;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_N(u64, "a")
      KV_SERIALIZE_N(u32, "b")
      KV_SERIALIZE_N(u16, "c")
      KV_SERIALIZE_N(u8, "d")
      KV_SERIALIZE_N(i64, "e")
      KV_SERIALIZE_N(i32, "f")
      KV_SERIALIZE_N(i16, "g")
      KV_SERIALIZE_N(i8, "h")
      KV_SERIALIZE_N(flag, "i")
      KV_SERIALIZE_N(text, "j")
      KV_SERIALIZE_N(u64s, "k")
      KV_SERIALIZE_N(texts, "l")
      KV_SERIALIZE_N(u32s, "m")
      KV_SERIALIZE_N(flags, "n")
      KV_SERIALIZE_N(child, "o")
      KV_SERIALIZE_N(children, "p")
      KV_SERIALIZE_VAL_POD_AS_BLOB_N(hash, "q")
      KV_SERIALIZE_CONTAINER_POD_AS_BLOB_N(pairs, "r")
      KV_SERIALIZE_OPT_N(with_default, "s", (std::uint64_t)7)
    END_KV_SERIALIZE_MAP()

    bool operator==(const typed_record& o) const
    {
      return u64 == o.u64 && u32 == o.u32 && u16 == o.u16 && u8 == o.u8 && i64 == o.i64 && i32 == o.i32 &&
             i16 == o.i16 && i8 == o.i8 && flag == o.flag && text == o.text && u64s == o.u64s && texts == o.texts &&
             u32s == o.u32s && flags == o.flags && child == o.child && children == o.children && hash == o.hash &&
             pairs == o.pairs && with_default == o.with_default;
    }
  };

  // The same names as other types, a raw entry, and what JSON text does not
  // carry exactly (doubles, arrays whose numbers change sign).
  struct loose_record
  {
    double number = 0;
    quex::serialization::storage_entry raw;
    std::vector<std::int64_t> i64s;
    std::vector<std::int32_t> i32s;
    std::uint8_t small = 0;
    std::int8_t tiny = 0;
    std::string flag_text;
    std::uint32_t child_number = 0;
    std::vector<std::string> children;
    key32 text_as_key{};
    std::vector<std::uint16_t> u16s;
    typed_record nested;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_N(number, "a")
      KV_SERIALIZE_N(raw, "b")
      KV_SERIALIZE_N(i64s, "c")
      KV_SERIALIZE_N(i32s, "k")
      KV_SERIALIZE_N(small, "j")
      KV_SERIALIZE_N(tiny, "e")
      KV_SERIALIZE_N(flag_text, "i")
      KV_SERIALIZE_N(child_number, "o")
      KV_SERIALIZE_N(children, "p")
      KV_SERIALIZE_VAL_POD_AS_BLOB_N(text_as_key, "j")
      KV_SERIALIZE_N(u16s, "m")
      KV_SERIALIZE_N(nested, "t")
    END_KV_SERIALIZE_MAP()
  };

  template <class t_record>
  bool read_json(t_record& r, const std::string& text)
  {
    try
    {
      return quex::serialization::load_t_from_json(r, text);
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  template <class t_record>
  bool read_binary(t_record& r, const quex::byte_slice& bytes)
  {
    try
    {
      return quex::serialization::load_t_from_binary(r, quex::span<const std::uint8_t>(bytes.data(), bytes.size()));
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  template <class t_record>
  bool read_binary(t_record& r, const std::uint8_t* data, std::size_t size)
  {
    try
    {
      return quex::serialization::load_t_from_binary(r, quex::span<const std::uint8_t>(data, size));
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  // What was read comes back equal through both forms.
  void round_trip(const typed_record& r)
  {
    std::string json;
    if (!quex::serialization::store_t_to_json(r, json))
      std::abort();
    typed_record from_json;
    if (!quex::serialization::load_t_from_json(from_json, json) || !(from_json == r))
      std::abort();

    quex::byte_slice bin;
    if (!quex::serialization::store_t_to_binary(r, bin))
      std::abort();
    typed_record from_bin;
    if (!quex::serialization::load_t_from_binary(from_bin, quex::span<const std::uint8_t>(bin.data(), bin.size())) ||
        !(from_bin == r))
      std::abort();
  }

  // Written in the binary form, read back and written again: the same bytes.
  void binary_round_trip(const loose_record& r)
  {
    quex::byte_slice first;
    if (!quex::serialization::store_t_to_binary(r, first))
      return;  // a raw entry read from JSON may hold a name too long for the binary form
    loose_record back;
    if (!read_binary(back, first))
      return;  // a raw entry may hold what the reader refuses (a name too long, say)
    quex::byte_slice second;
    if (!quex::serialization::store_t_to_binary(back, second) || second.size() != first.size() ||
        std::memcmp(first.data(), second.data(), first.size()) != 0)
      std::abort();
    std::string json;
    quex::serialization::store_t_to_json(r, json);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);

  typed_record from_json;
  if (read_json(from_json, text))
    round_trip(from_json);
  typed_record from_bin;
  if (read_binary(from_bin, data, size))
    round_trip(from_bin);

  loose_record loose_json;
  if (read_json(loose_json, text))
    binary_round_trip(loose_json);
  loose_record loose_bin;
  if (read_binary(loose_bin, data, size))
    binary_round_trip(loose_bin);
  return 0;
}
