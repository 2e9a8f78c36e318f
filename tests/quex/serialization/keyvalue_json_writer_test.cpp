// Records written straight into JSON text against the same records stored
// into a document and dumped: byte for byte, for every kind of field, and
// refused (nothing written) where the document would hold something else
// than the fields one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "serialization/keyvalue_json_writer.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::portable_storage;
using quex::serialization::section;
using quex::serialization::storage_entry;

namespace
{
  // Plain bytes without a field map, so it can only go through the macros that write a value as a
  // blob.
  struct key32
  {
    unsigned char data[32];
  };

  struct pair_of_indices
  {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(major)
      KV_SERIALIZE(minor)
    END_KV_SERIALIZE_MAP()
  };

  // Gives an empty section, which must look the same in both outputs, alone and as an array
  // element.
  struct no_fields
  {
    BEGIN_KV_SERIALIZE_MAP()
    END_KV_SERIALIZE_MAP()
  };

  // Its fields join those of every_kind through KV_SERIALIZE_BASE, so inherited names have to find
  // their place among the derived record's own.
  struct status_part
  {
    std::string status;
    bool untrusted = false;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(status)
      KV_SERIALIZE(untrusted)
    END_KV_SERIALIZE_MAP()
  };

  // Every kind of member a field map writes; names whose byte order is not
  // the map's (capitals first, a prefix before the longer name).
  struct every_kind : status_part
  {
    std::uint64_t u64 = 0;
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    std::uint8_t u8 = 0;
    std::int64_t i64 = 0;
    std::int32_t i32 = 0;
    std::int16_t i16 = 0;
    std::int8_t i8 = 0;
    double real = 0;
    bool flag = false;
    std::string text;
    // Can hold any kind of entry. The test puts each of the raw_entries() here in turn.
    storage_entry raw;
    std::vector<std::string> texts;
    std::list<std::uint64_t> amounts;
    std::set<std::uint32_t> indices;
    std::deque<std::int8_t> small;
    std::vector<bool> flags;
    std::vector<double> reals;
    std::vector<pair_of_indices> pairs;
    pair_of_indices one_pair;
    no_fields nothing;
    std::vector<no_fields> nothings;
    key32 key{};
    std::vector<key32> keys;
    // Equal to the default named in the map, so a fresh record leaves this field out.
    std::uint64_t optional = 7;
    // The map tests this value while it runs, so two records of this type can have different field
    // lists.
    bool in_pool = false;
    std::uint64_t pool_only = 0;
    std::uint64_t chain_only = 0;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_BASE(status_part)
      KV_SERIALIZE(u64)
      KV_SERIALIZE_N(u32, "a_b")
      KV_SERIALIZE_N(u16, "ab")
      KV_SERIALIZE_N(u8, "a")
      KV_SERIALIZE_N(i64, "Zed")
      KV_SERIALIZE(i32)
      KV_SERIALIZE(i16)
      KV_SERIALIZE(i8)
      KV_SERIALIZE(real)
      KV_SERIALIZE(flag)
      KV_SERIALIZE(text)
      KV_SERIALIZE(raw)
      KV_SERIALIZE(texts)
      KV_SERIALIZE(amounts)
      KV_SERIALIZE(indices)
      KV_SERIALIZE(small)
      KV_SERIALIZE(flags)
      KV_SERIALIZE(reals)
      KV_SERIALIZE(pairs)
      KV_SERIALIZE(one_pair)
      KV_SERIALIZE(nothing)
      KV_SERIALIZE(nothings)
      KV_SERIALIZE_VAL_POD_AS_BLOB(key)
      KV_SERIALIZE_CONTAINER_POD_AS_BLOB(keys)
      KV_SERIALIZE_OPT(optional, (std::uint64_t)7)
      KV_SERIALIZE(in_pool)
      if (this_ref.in_pool)
      {
        KV_SERIALIZE(pool_only)
      }
      else
      {
        KV_SERIALIZE(chain_only)
      }
    END_KV_SERIALIZE_MAP()
  };

  // Nests the same record directly and inside a vector, so every kind of field is met at two
  // depths.
  struct holder
  {
    every_kind inner;
    std::vector<every_kind> inners;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(inner)
      KV_SERIALIZE(inners)
    END_KV_SERIALIZE_MAP()
  };

  // Produces the reference text by way of a document. It uses EXPECT_TRUE because the ASSERT
  // macros can't be used in a function that returns a value.
  template <class t_record>
  std::string through_document(const t_record& record, bool insert_newlines)
  {
    portable_storage doc;
    record.store(doc);
    std::string text;
    EXPECT_TRUE(doc.dump_as_json(text, 0, insert_newlines));
    return text;
  }

  // Every byte value once, zero included, to send each through the string escaping.
  std::string all_bytes()
  {
    std::string bytes;
    for (int c = 0; c < 256; ++c)
      bytes.push_back(static_cast<char>(c));
    return bytes;
  }

  // Fills the fields with values at the edges of their types, and with the optional field and the
  // in_pool branch both present.
  every_kind full()
  {
    every_kind r;
    r.status = "OK";
    r.untrusted = true;
    r.u64 = std::numeric_limits<std::uint64_t>::max();
    r.u32 = 4000000000u;
    r.u16 = 65535;
    r.u8 = 200;
    r.i64 = std::numeric_limits<std::int64_t>::min();
    r.i32 = -7;
    r.i16 = -32768;
    r.i8 = -128;
    r.real = -2.5e-7;
    r.flag = true;
    // Mixes characters that need escapes, control bytes, UTF-8 sequences of two, three and four
    // bytes, and a lone 0xFF, which is not valid UTF-8.
    r.text = "quote \" back \\ slash / tab \t line \n\r ctrl \x01\x1f del \x7f na\xc3\xafve \xe2\x98\x83 \xf0\x9f\x9a\x80 raw \xff";
    section child;
    child.m_entries.emplace("z", storage_entry(std::uint64_t(1)));
    child.m_entries.emplace("a", storage_entry(std::string("x\"y")));
    r.raw = child;
    r.texts = {"", "one", all_bytes()};
    r.amounts = {5, 0, 18446744073709551615ull};
    r.indices = {3, 1, 2};
    r.small = {-1, 0, 127};
    r.flags = {true, false, true};
    // JSON has no number for NaN or infinity. The test asks only that both ways write the same
    // text for them.
    r.reals = {0.1, 1e300, 123456789.0, std::nan(""), std::numeric_limits<double>::infinity(), -0.0};
    r.pairs = {{0, 1}, {2, 3}};
    r.one_pair = {7, 8};
    r.nothings.resize(2);
    // The product passes 255 from i = 29 on and the cast wraps it: 31 * 9 = 279 is stored as 23.
    for (int i = 0; i < 32; ++i)
      r.key.data[i] = static_cast<unsigned char>(i * 9);
    r.keys.resize(2);
    // A quote inside a blob must be escaped like one in a string. The resize above has set the
    // other bytes to zero.
    r.keys[0].data[0] = '"';
    r.keys[1].data[31] = 0x80;
    r.optional = 12;
    r.in_pool = true;
    r.pool_only = 99;
    return r;
  }

  // The raw entries an envelope's id or a record may hold.
  std::vector<storage_entry> raw_entries()
  {
    // The second section stays empty, so the array mixes a filled element with an empty one.
    array_entry_t<section> sections;
    sections.m_array.resize(2);
    sections.m_array[0].m_entries.emplace("k", storage_entry(true));
    array_entry_t<std::string> texts;
    texts.m_array = {"a", "\x02"};
    array_entry_t<array_entry> nested;
    nested.m_array.push_back(array_entry(array_entry_t<std::uint8_t>(std::vector<std::uint8_t>{1, 2})));
    return {storage_entry(std::int32_t(-3)), storage_entry(std::string("req-1")), storage_entry(section()),
            storage_entry(array_entry(sections)), storage_entry(array_entry(texts)),
            storage_entry(array_entry(nested)), storage_entry(2.5)};
  }
}

TEST(keyvalue_json_writer, writes_every_kind_of_field_as_the_document_does)
{
  std::vector<holder> records;
  records.emplace_back();  // every field at its zero: empty lists and the optional left out
  holder filled;
  filled.inner = full();
  // Neighbours in one vector differ in shape: the default record lacks fields that the full ones
  // have, and the third takes the other branch. A writer that applied the first element's field
  // list to the rest would fail here.
  filled.inners = {full(), every_kind(), full()};
  filled.inners[2].in_pool = false;
  filled.inners[2].chain_only = 3;
  records.push_back(filled);
  for (const storage_entry& raw : raw_entries())
  {
    holder h;
    h.inner.raw = raw;
    h.inners = {h.inner};
    records.push_back(h);
  }
  for (const bool newlines : {true, false})
    for (std::size_t i = 0; i < records.size(); ++i)
    {
      // The prefix shows that write_json appends to the string instead of replacing it.
      std::string text = "kept:";
      ASSERT_TRUE(quex::serialization::write_json(records[i], text, newlines)) << "record " << i;
      EXPECT_EQ(text, "kept:" + through_document(records[i], newlines)) << "record " << i << ", newlines " << newlines;
    }
}

namespace
{
  // Both members go under "x", and a section holds one entry for a name, so the document could not
  // keep both.
  struct one_name_twice
  {
    std::uint64_t first = 1;
    std::uint64_t second = 2;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_N(first, "x")
      KV_SERIALIZE_N(second, "x")
    END_KV_SERIALIZE_MAP()
  };

  // The clash sits in a nested record behind an ordinary field, so it must be noticed below the
  // top level as well.
  struct twice_inside
  {
    std::string before = "b";
    // An int does not convert to the record, so this picks the size constructor: one element with
    // default values.
    std::vector<one_name_twice> items{1};

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(before)
      KV_SERIALIZE(items)
    END_KV_SERIALIZE_MAP()
  };

  // `count` fields named f00, f01, ...
  template <std::size_t count>
  struct many_fields
  {
    std::uint64_t values[count] = {};

    // The numbers start at 100, so the names run f100, f101 and so on, and their byte order
    // matches the index order. The list is static, which keeps the returned pointers valid after
    // the call.
    static const char* name(std::size_t i)
    {
      static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (std::size_t j = 0; j < count; ++j)
          n.push_back("f" + std::to_string(100 + j));
        return n;
      }();
      return names[i].c_str();
    }

    // A field map is ordinary code between the macros, so a loop may call kv_field itself with the
    // names the macros provide.
    BEGIN_KV_SERIALIZE_MAP()
      for (std::size_t i = 0; i < count; ++i)
        quex::serialization::kv_field<is_store>(this_ref.values[i], stg, hparent_section, name(i));
    END_KV_SERIALIZE_MAP()
  };
}

TEST(keyvalue_json_writer, refuses_what_the_document_would_merge_or_a_field_list_past_its_bound)
{
  std::string text = "kept";
  EXPECT_FALSE(quex::serialization::write_json(one_name_twice(), text));
  EXPECT_FALSE(quex::serialization::write_json(twice_inside(), text));
  EXPECT_FALSE(quex::serialization::write_json(many_fields<65>(), text));
  // None of the three refusals may leave a partly written record behind the old content.
  EXPECT_EQ(text, "kept");

  // 64 fields are still accepted, where 65 were refused above. The values fall from 63 to 0, so a
  // value written under the wrong name would show.
  many_fields<64> widest;
  for (std::size_t i = 0; i < 64; ++i)
    widest.values[i] = 63 - i;
  ASSERT_TRUE(quex::serialization::write_json(widest, text));
  EXPECT_EQ(text, "kept" + through_document(widest, true));
}

namespace
{
  // A record holding others of its own type, each level in a shape of its
  // own (which optional fields it has).
  struct node
  {
    std::uint64_t level = 0;
    // This and third are left out when zero, which gives four possible combinations of optional
    // fields.
    std::uint64_t odd = 0;
    std::uint64_t third = 0;
    std::vector<node> children;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(level)
      KV_SERIALIZE_OPT(odd, (std::uint64_t)0)
      KV_SERIALIZE_OPT(third, (std::uint64_t)0)
      KV_SERIALIZE(children)
    END_KV_SERIALIZE_MAP()
  };

  // A chain `depth` deep whose nodes take `shapes` shapes in turn, with a
  // leaf beside each inner node.
  node chain(std::size_t depth, std::size_t shapes)
  {
    // The remainder of depth by shapes picks the shape: bit 0 sets odd and bit 1 sets third. With
    // three shapes, depths 12, 11 and 10 give 0, 2 and 1, so neither field, third alone, then odd
    // alone.
    node n;
    n.level = depth;
    n.odd = (depth % shapes) & 1;
    n.third = (depth % shapes) & 2;
    // At depth 0 the children stay empty, which ends the recursion.
    if (depth > 0)
      n.children = {chain(depth - 1, shapes), node()};
    return n;
  }
}

TEST(keyvalue_json_writer, a_record_nested_in_its_own_type_is_written_exactly_or_refused)
{
  // Up to three inner shapes and the leaves' fit in the shapes the writer
  // keeps while they are open.
  for (const std::size_t shapes : {1, 2, 3})
  {
    const node tree = chain(12, shapes);
    std::string text;
    ASSERT_TRUE(quex::serialization::write_json(tree, text)) << shapes << " shapes";
    EXPECT_EQ(text, through_document(tree, true)) << shapes << " shapes";
  }
  // More shapes open at once than the writer keeps: refused, never wrong.
  std::string text;
  // With four shapes, depths 12, 11, 10 and 9 give 0, 3, 2 and 1, so all four are open at once by
  // the fourth level.
  EXPECT_FALSE(quex::serialization::write_json(chain(12, 4), text));
  EXPECT_TRUE(text.empty());
}
