// Records with field maps, through documents, JSON text and the binary form.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <list>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/variant/get.hpp>

#include "byte_slice.h"
#include "log_capture.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::hsection;
using quex::serialization::portable_storage;
using quex::serialization::section;
using quex::serialization::storage_entry;
using kavrel_test::log_capture;

namespace
{
  // Has no field map and is stored as a 32-byte blob. The comparison is needed to compare vectors
  // of keys in expect_same.
  struct key32
  {
    unsigned char data[32];
    bool operator==(const key32& o) const { return std::memcmp(data, o.data, 32) == 0; }
  };
  struct iv8
  {
    unsigned char data[8];
  };

  struct rpc_error
  {
    std::int64_t code = 0;
    std::string message;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(code)
      KV_SERIALIZE(message)
    END_KV_SERIALIZE_MAP()
  };

  // Shares its first two fields with result_envelope and differs in the last, like the two kinds
  // of JSON-RPC reply.
  struct error_envelope
  {
    std::string jsonrpc;
    // A raw entry, because an id may be a number or a string: this envelope is tested with 4, the
    // other with "req-1".
    storage_entry id;
    rpc_error error;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(jsonrpc)
      KV_SERIALIZE(id)
      KV_SERIALIZE(error)
    END_KV_SERIALIZE_MAP()
  };

  struct index_pair
  {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool operator==(const index_pair& o) const { return major == o.major && minor == o.minor; }

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(major)
      KV_SERIALIZE(minor)
    END_KV_SERIALIZE_MAP()
  };

  struct status_base
  {
    std::string status;
    bool untrusted = false;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(status)
      KV_SERIALIZE(untrusted)
    END_KV_SERIALIZE_MAP()
  };

  // Brings together the ways a map can store a member: inherited fields, containers of values and
  // of records, a nested record, blobs, an optional field and a branch.
  struct transfer_result : status_base
  {
    std::vector<std::string> tx_hashes;
    std::list<std::uint64_t> amounts;
    std::set<std::uint32_t> indices;
    std::vector<index_pair> subaddr_indices;
    index_pair index;
    key32 tx_key{};
    // Stored as "the_iv", not under the member's name.
    iv8 iv{};
    std::vector<key32> key_images;
    // Starts at 0 while the map's default is 500000000. A fresh record therefore does write this
    // field, and a load that finds none sets 500000000.
    std::uint64_t max_height = 0;
    // Must come before the branch in the map: on loading, its value has to be read before the map
    // can choose between pool_only and chain_only.
    bool in_pool = false;
    std::uint64_t pool_only = 0;
    std::uint64_t chain_only = 0;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_BASE(status_base)
      KV_SERIALIZE(tx_hashes)
      KV_SERIALIZE(amounts)
      KV_SERIALIZE(indices)
      KV_SERIALIZE(subaddr_indices)
      KV_SERIALIZE(index)
      KV_SERIALIZE_VAL_POD_AS_BLOB(tx_key)
      KV_SERIALIZE_VAL_POD_AS_BLOB_N(iv, "the_iv")
      KV_SERIALIZE_CONTAINER_POD_AS_BLOB(key_images)
      KV_SERIALIZE_OPT(max_height, (std::uint64_t)500000000)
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

  struct result_envelope
  {
    std::string jsonrpc;
    storage_entry id;
    transfer_result result;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(jsonrpc)
      KV_SERIALIZE(id)
      KV_SERIALIZE(result)
    END_KV_SERIALIZE_MAP()
  };

  transfer_result sample_result()
  {
    transfer_result r;
    r.status = "OK";
    r.untrusted = true;
    r.tx_hashes = {"aa", "bb"};
    // The second amount is the largest 64-bit value and would not fit a signed number, so it shows
    // whether either format loses the top bit.
    r.amounts = {5, 18446744073709551615ull};
    r.indices = {3, 1};
    r.subaddr_indices = {{0, 1}, {2, 3}};
    r.index = {7, 8};
    for (int i = 0; i < 32; ++i)
      r.tx_key.data[i] = static_cast<unsigned char>(i * 7);
    // Gives the bytes 0xF0 to 0xF7, which are not valid UTF-8, so the JSON form has to carry a
    // blob's bytes unchanged.
    for (int i = 0; i < 8; ++i)
      r.iv.data[i] = static_cast<unsigned char>(0xF0 + i);
    r.key_images.resize(2);
    r.key_images[0].data[0] = 1;
    r.key_images[1].data[31] = 2;
    r.max_height = 12;
    r.in_pool = true;
    r.pool_only = 99;
    return r;
  }

  // Uses EXPECT throughout, so one run reports every field that differs. iv8 has no comparison of
  // its own and is compared by its bytes.
  void expect_same(const transfer_result& a, const transfer_result& b)
  {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.untrusted, b.untrusted);
    EXPECT_EQ(a.tx_hashes, b.tx_hashes);
    EXPECT_EQ(a.amounts, b.amounts);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.subaddr_indices, b.subaddr_indices);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(std::memcmp(a.tx_key.data, b.tx_key.data, 32), 0);
    EXPECT_EQ(std::memcmp(a.iv.data, b.iv.data, 8), 0);
    EXPECT_EQ(a.key_images, b.key_images);
    EXPECT_EQ(a.max_height, b.max_height);
    EXPECT_EQ(a.in_pool, b.in_pool);
    EXPECT_EQ(a.pool_only, b.pool_only);
    EXPECT_EQ(a.chain_only, b.chain_only);
  }
}

TEST(storage_field_maps, envelope_family_round_trips_through_json_and_binary)
{
  result_envelope out;
  out.jsonrpc = "2.0";
  out.id = std::string("req-1");
  out.result = sample_result();

  std::string json;
  ASSERT_TRUE(quex::serialization::store_t_to_json(out, json));
  result_envelope from_json;
  ASSERT_TRUE(quex::serialization::load_t_from_json(from_json, json));
  EXPECT_EQ(from_json.jsonrpc, "2.0");
  // boost::get throws if the id holds another type, so this checks the kind of the entry as well
  // as its text.
  EXPECT_EQ(boost::get<std::string>(from_json.id), "req-1");
  expect_same(from_json.result, out.result);

  quex::byte_slice bin;
  ASSERT_TRUE(quex::serialization::store_t_to_binary(out, bin));
  result_envelope from_bin;
  // The span only points into bin, which must stay alive until the load returns.
  ASSERT_TRUE(quex::serialization::load_t_from_binary(from_bin, quex::span<const std::uint8_t>(bin.data(), bin.size())));
  expect_same(from_bin.result, out.result);

  error_envelope err;
  err.jsonrpc = "2.0";
  err.id = std::uint64_t(4);
  err.error.code = -32601;
  err.error.message = "Method not found";
  // json still holds the first envelope. The exact comparison that follows shows that the call
  // replaces the old text.
  ASSERT_TRUE(quex::serialization::store_t_to_json(err, json));
  // The fields come out in name order (error, id, jsonrpc), not in the order of the map, with \r\n
  // line ends and two blanks for each level.
  EXPECT_EQ(json, "{\r\n  \"error\": {\r\n    \"code\": -32601,\r\n    \"message\": \"Method not found\"\r\n  },\r\n"
                  "  \"id\": 4,\r\n  \"jsonrpc\": \"2.0\"\r\n}");
  error_envelope back;
  ASSERT_TRUE(quex::serialization::load_t_from_json(back, json));
  EXPECT_EQ(back.error.code, -32601);
  EXPECT_EQ(back.error.message, "Method not found");
  // A number without a minus sign comes back from JSON as an unsigned 64-bit entry, whatever it
  // was meant for.
  EXPECT_EQ(boost::get<std::uint64_t>(back.id), 4u);
}

TEST(storage_field_maps, optional_and_dependent_fields)
{
  transfer_result r = sample_result();
  r.max_height = 500000000;
  // pool_only still holds 99 from the sample, yet it must not be stored once in_pool is false.
  r.in_pool = false;
  r.chain_only = 5;
  portable_storage ps;
  ASSERT_TRUE(r.store(ps));
  // A field equal to its default is left out, and the map takes the branch
  // that its earlier field chose.
  EXPECT_EQ(ps.find_storage_entry("max_height", ps.root_section()), nullptr);
  EXPECT_EQ(ps.find_storage_entry("pool_only", ps.root_section()), nullptr);
  EXPECT_NE(ps.find_storage_entry("chain_only", ps.root_section()), nullptr);

  transfer_result back;
  // A value that is neither 0 nor the default, to show that a load without the field assigns the
  // default and does not just leave the member alone.
  back.max_height = 1;
  ASSERT_TRUE(back.load(ps));
  EXPECT_EQ(back.max_height, 500000000u);
  EXPECT_EQ(back.chain_only, 5u);
}

TEST(storage_field_maps, containers_empty_absent_and_converted)
{
  portable_storage ps;
  std::vector<std::string> empty;
  // The null section stands for the root. Storing an empty container counts as success although no
  // entry is made.
  EXPECT_TRUE(quex::serialization::serialize_stl_container_t_val(empty, ps, nullptr, "list"));
  EXPECT_EQ(ps.find_storage_entry("list", ps.root_section()), nullptr);

  std::vector<std::string> filled = {"x"};
  // An absent container gives false but also clears the target. Together with the skipped write
  // above, an empty list is thus read back as empty even into a filled one.
  EXPECT_FALSE(quex::serialization::unserialize_stl_container_t_val(filled, ps, nullptr, "list"));
  EXPECT_TRUE(filled.empty());

  // 4294967296 is 2^32, one more than a 32-bit unsigned element can hold.
  ASSERT_TRUE(ps.load_from_json("{\"v\": [3, 1, 3], \"bad\": [1, 2, 4294967296]}"));
  std::set<std::uint32_t> as_set;
  std::vector<std::uint32_t> as_vector;
  EXPECT_TRUE(quex::serialization::unserialize_stl_container_t_val(as_set, ps, nullptr, "v"));
  EXPECT_TRUE(quex::serialization::unserialize_stl_container_t_val(as_vector, ps, nullptr, "v"));
  // The set merges the two 3s, while the vector keeps both and their order.
  EXPECT_EQ(as_set, (std::set<std::uint32_t>{1, 3}));
  EXPECT_EQ(as_vector, (std::vector<std::uint32_t>{3, 1, 3}));

  // The first two elements are already in the target when the third fails, so a caller that
  // catches the exception finds 1 and 2 there, not the old content.
  EXPECT_THROW(quex::serialization::unserialize_stl_container_t_val(as_vector, ps, nullptr, "bad"), std::runtime_error);
  EXPECT_EQ(as_vector, (std::vector<std::uint32_t>{1, 2}));

  std::vector<index_pair> records = {{1, 1}};
  // An array of numbers is no array of sections: this gives false instead of an exception, and the
  // old record is dropped.
  EXPECT_FALSE(quex::serialization::unserialize_stl_container_t_obj(records, ps, nullptr, "v"));
  EXPECT_TRUE(records.empty());
}

TEST(storage_field_maps, scalars_absent_or_of_the_wrong_kind)
{
  portable_storage ps;
  ASSERT_TRUE(ps.load_from_json("{\"sec\": {\"a\": 1}, \"neg\": -1}"));
  std::uint64_t v = 42;
  // Unlike a container, a scalar keeps its old value when the entry is missing. The return value
  // is what tells the caller.
  EXPECT_FALSE(quex::serialization::unserialize_t_val(v, ps, nullptr, "missing"));
  EXPECT_EQ(v, 42u);
  // An entry that exists but can't be converted throws: a section is no number, and -1 has no
  // unsigned form. The target must be unchanged after both.
  EXPECT_THROW(quex::serialization::unserialize_t_val(v, ps, nullptr, "sec"), std::runtime_error);
  EXPECT_THROW(quex::serialization::unserialize_t_val(v, ps, nullptr, "neg"), std::runtime_error);
  EXPECT_EQ(v, 42u);

  // A record's load lets the conversion failure through.
  ASSERT_TRUE(ps.load_from_json("{\"index\": {\"major\": \"x\"}}"));
  // "x" is not a number, and the failure arises one level down, in the nested index record.
  transfer_result r;
  EXPECT_THROW(r.load(ps), std::runtime_error);
}

TEST(storage_field_maps, raw_entries_keep_their_kind)
{
  portable_storage src;
  // Covers a string, an unsigned and a signed number, and a section with an array inside, so the
  // copy has to go deeper than the top entry.
  ASSERT_TRUE(src.load_from_json("{\"s\": \"x\", \"u\": 5, \"i\": -5, \"o\": {\"a\": [1, 2]}}"));
  portable_storage dst;
  for (const char* key : {"s", "u", "i", "o"})
  {
    storage_entry id;
    // Reading into a raw entry takes it over without conversion, so both dumps must agree.
    ASSERT_TRUE(quex::serialization::unserialize_t_val(id, src, nullptr, key));
    ASSERT_TRUE(quex::serialization::serialize_t_val(id, dst, nullptr, key));
  }
  std::string a, b;
  src.dump_as_json(a);
  dst.dump_as_json(b);
  EXPECT_EQ(a, b);
  storage_entry kept = std::uint8_t(3);
  EXPECT_FALSE(quex::serialization::unserialize_t_val(kept, src, nullptr, "missing"));
  EXPECT_EQ(boost::get<std::uint8_t>(kept), 3);
}

TEST(storage_field_maps, writing_twice_into_one_section)
{
  portable_storage ps;
  transfer_result r = sample_result();
  ASSERT_TRUE(r.store(ps));
  // Three kinds of change for the second write: a new list, an emptied list and a nested record
  // with new values. Only the emptied one leaves old data in the section.
  r.tx_hashes = {"cc"};
  r.amounts.clear();
  r.index = {9, 9};
  ASSERT_TRUE(r.store(ps));
  transfer_result back;
  ASSERT_TRUE(back.load(ps));
  EXPECT_EQ(back.tx_hashes, std::vector<std::string>{"cc"});
  // A container that became empty writes nothing: the first write's array stays.
  EXPECT_EQ(back.amounts, (std::list<std::uint64_t>{5, 18446744073709551615ull}));
  EXPECT_EQ(back.index, (index_pair{9, 9}));
  EXPECT_EQ(ps.root_section()->m_entries.count("index"), 1u);

  // A child record over a key of another kind replaces it with a section.
  ASSERT_TRUE(ps.set_value("index", std::string("text"), nullptr));
  ASSERT_TRUE(quex::serialization::serialize_t_obj(index_pair{1, 2}, ps, nullptr, "index"));
  index_pair p;
  ASSERT_TRUE(quex::serialization::unserialize_t_obj(p, ps, nullptr, "index"));
  EXPECT_EQ(p, (index_pair{1, 2}));
}

TEST(storage_field_maps, blobs_need_their_exact_size)
{
  // Must exist before the loads below, because the test counts the error lines they write.
  log_capture logs("*:ERROR");
  portable_storage ps;
  key32 k{};
  // A marker byte: a refused load must leave 0xAB in place, while a good one overwrites it with
  // 0x11.
  k.data[0] = 0xAB;
  struct blob_case
  {
    std::size_t length;
    bool loads;
  };
  // The right size, one byte too few and one too many. Only the exact 32 may load.
  for (const blob_case c : {blob_case{32, true}, blob_case{31, false}, blob_case{33, false}})
  {
    ps.set_value("k", std::string(c.length, '\x11'), nullptr);
    key32 out = k;
    EXPECT_EQ(quex::serialization::unserialize_t_val_as_blob(out, ps, nullptr, "k"), c.loads);
    EXPECT_EQ(out.data[0], c.loads ? 0x11 : 0xAB);
    if (!c.loads)
    {
      // The text is compared to the letter, so the spelling here has to follow the message as it
      // is logged. The length in it differs each time, so each refusal is counted by itself.
      EXPECT_EQ(logs.count("serialization", std::string("unserialize_t_val_as_blob: size of ") + typeid(key32).name() +
                                              " = 32, but stored blod size = " + std::to_string(c.length) +
                                              ", value name = k"),
                1u)
        << logs.all_text();
    }
  }
  ps.set_value("n", std::uint64_t(1), nullptr);
  // An entry that is no string throws, while a missing one only gives false.
  EXPECT_THROW(quex::serialization::unserialize_t_val_as_blob(k, ps, nullptr, "n"), std::runtime_error);
  EXPECT_FALSE(quex::serialization::unserialize_t_val_as_blob(k, ps, nullptr, "missing"));

  std::vector<key32> list = {k};
  // 64 bytes make two keys of 32, which replace the one already in the list.
  ps.set_value("l", std::string(64, '\x22'), nullptr);
  EXPECT_TRUE(quex::serialization::unserialize_stl_container_pod_val_as_blob(list, ps, nullptr, "l"));
  EXPECT_EQ(list.size(), 2u);
  // 65 leaves a remainder of 1, so the whole blob is refused. The list ends up empty instead of
  // holding the two complete keys.
  ps.set_value("l", std::string(65, '\x22'), nullptr);
  EXPECT_FALSE(quex::serialization::unserialize_stl_container_pod_val_as_blob(list, ps, nullptr, "l"));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(logs.count("serialization", std::string("size in blob 65 not have not zero modulo for sizeof(value_type) = 32, type ") +
                                          typeid(key32).name()),
            1u);
  // An empty blob is a valid list of no keys: the load succeeds and clears the target.
  ps.set_value("l", std::string(), nullptr);
  list = {k};
  EXPECT_TRUE(quex::serialization::unserialize_stl_container_pod_val_as_blob(list, ps, nullptr, "l"));
  EXPECT_TRUE(list.empty());

  std::vector<key32> none;
  // As with the other containers, storing an empty one reports success and makes no entry.
  EXPECT_TRUE(quex::serialization::serialize_stl_container_pod_val_as_blob(none, ps, nullptr, "absent"));
  EXPECT_EQ(ps.find_storage_entry("absent", ps.root_section()), nullptr);
}

TEST(storage_field_maps, json_file_loading_is_bounded)
{
  kavrel_test::temp_dir dir;
  const std::string small = dir.file("small.json");
  {
    FILE* f = std::fopen(small.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("{\"major\": 4, \"minor\": 5}", f);
    std::fclose(f);
  }
  index_pair p;
  ASSERT_TRUE(quex::serialization::load_t_from_json_file(p, small));
  EXPECT_EQ(p, (index_pair{4, 5}));
  EXPECT_FALSE(quex::serialization::load_t_from_json_file(p, dir.file("missing.json")));

  // A sparse file one byte over the limit is refused unread.
  const std::string big = dir.file("big.json");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so a file of 1000000001 bytes takes next to no
  // room on file systems that support sparse files.
  ASSERT_EQ(::ftruncate(fd, 1000000001), 0);
  ::close(fd);
  EXPECT_FALSE(quex::serialization::load_t_from_json_file(p, big));
}
