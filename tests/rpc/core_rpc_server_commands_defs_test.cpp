// The daemon records' maps: which keys a request writes, what an answer
// reads when keys are absent, which values fail the whole answer (ranges,
// kinds, blob lengths, varints), and the conditional parts of the maps.
// Answers are read as the call helpers read them, from JSON text or from the
// binary form of a document built here entry by entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

#include "byte_slice.h"
#include "log_capture.h"
#include "net/http_abstract_invoke.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace kv = quex::serialization;
using namespace quillstone;
using kavrel_test::log_capture;
using quex::net_utils::load_http_bin_reply;
using quex::net_utils::load_http_json_reply;

namespace
{
  // The keys a request writes, in the document's order.
  template <class t_request>
  std::set<std::string> keys_of(const t_request& request, kv::portable_storage* out = nullptr)
  {
    // With `out` the written document stays with the caller, who can then look at the values;
    // without it a local one is filled and dropped. Only names at the root are collected, so keys
    // inside nested sections do not show.
    kv::portable_storage own;
    kv::portable_storage& stg = out ? *out : own;
    request.store(stg, nullptr);
    std::set<std::string> keys;
    for (const auto& entry : stg.root_section()->m_entries)
      keys.insert(entry.first);
    return keys;
  }

  // The binary form of a document filled by `fill`.
  std::string bin_of(const std::function<void(kv::portable_storage&)>& fill)
  {
    kv::portable_storage stg;
    fill(stg);
    quex::byte_slice bytes;
    // A failed write is recorded with EXPECT, since ASSERT returns without a value and so cannot
    // be used in a function that returns a string.
    EXPECT_TRUE(stg.store_to_binary(bytes));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  std::string bytes(std::size_t n, char c = 'x') { return std::string(n, c); }

  crypto::hash hash_of_byte(unsigned char b)
  {
    crypto::hash h;
    std::memset(h.data, b, sizeof(h.data));
    return h;
  }
}

TEST(daemon_records, requests_write_exactly_their_keys)
{
  using keys = std::set<std::string>;
  {
    // An untouched request writes three keys. The other five are optional and appear only once
    // their fields are moved off the defaults, as the second half of this block does.
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    EXPECT_EQ(keys({"client", "prune", "start_height"}), keys_of(req));
    req.requested_info = COMMAND_RPC_GET_BLOCKS_FAST::POOL_ONLY;
    req.no_miner_tx = true;
    req.pool_info_since = 5;
    req.max_block_count = 7;
    // Three different ids let the check below prove both the packing, 3 * 32 = 96 bytes, and the
    // order.
    req.block_ids = {hash_of_byte(1), hash_of_byte(2), hash_of_byte(3)};
    kv::portable_storage stg;
    EXPECT_EQ(keys({"block_ids", "client", "max_block_count", "no_miner_tx", "pool_info_since", "prune",
                    "requested_info", "start_height"}),
              keys_of(req, &stg));
    // requested_info is an unsigned 8-bit entry; the ids one 96-byte string.
    kv::storage_entry* info = stg.find_storage_entry("requested_info", stg.root_section());
    ASSERT_NE(info, nullptr);
    // which() is the position of the held type in the variant. It is asserted first because
    // relaxed_get by reference throws when the variant holds another type, which would end the
    // test with an exception instead of a readable failure.
    ASSERT_EQ(3, info->which());  // unsigned 8-bit
    EXPECT_EQ(2, boost::relaxed_get<std::uint8_t>(*info));
    std::string ids;
    ASSERT_TRUE(stg.get_value("block_ids", ids, nullptr));
    ASSERT_EQ(96u, ids.size());
    EXPECT_EQ(std::string(32, '\x01'), ids.substr(0, 32));
    // Offset 64 is where the third id starts, so the ids must lie in the order of the vector.
    EXPECT_EQ(std::string(32, '\x03'), ids.substr(64));
  }
  {
    COMMAND_RPC_SEND_RAW_TX::request req;
    req.tx_as_hex = "00";
    EXPECT_EQ(keys({"client", "tx_as_hex"}), keys_of(req));
    // Each flag is set to the value that differs from its default, true for one and false for the
    // other. A writer that left out every false value would lose do_sanity_checks.
    req.do_not_relay = true;
    req.do_sanity_checks = false;
    EXPECT_EQ(keys({"client", "do_not_relay", "do_sanity_checks", "tx_as_hex"}), keys_of(req));
  }
  {
    COMMAND_RPC_GET_TRANSACTIONS::request req;
    EXPECT_EQ(keys({"client", "decode_as_json"}), keys_of(req));
    // An empty hash list is left out altogether, as the check above shows. The text is not
    // examined on writing, so a two-character entry is enough here.
    req.txs_hashes = {"ab"};
    EXPECT_EQ(keys({"client", "decode_as_json", "txs_hashes"}), keys_of(req));
    req.prune = req.split = true;
    EXPECT_EQ(keys({"client", "decode_as_json", "prune", "split", "txs_hashes"}), keys_of(req));
  }
  {
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request req;
    EXPECT_EQ(keys({"client"}), keys_of(req));
    // Both kinds of default are covered: binary has to be written when false, compress and
    // cumulative when true. The amounts list holds a single 0, which still counts as a non-empty
    // list.
    req.binary = false;
    req.compress = req.cumulative = true;
    req.from_height = req.to_height = 1;
    req.amounts = {0};
    EXPECT_EQ(keys({"amounts", "binary", "client", "compress", "cumulative", "from_height", "to_height"}), keys_of(req));
  }
  {
    COMMAND_RPC_GET_OUTPUTS_BIN::request req;
    EXPECT_EQ(keys({"client"}), keys_of(req));
    req.get_txid = false;
    // One output, given as the pair 0 and 5, is enough to make the optional list appear.
    req.outputs = {{0, 5}};
    EXPECT_EQ(keys({"client", "get_txid", "outputs"}), keys_of(req));
  }
  // This request carries no client key, unlike the block and transaction requests above, and
  // writes its four keys even when nothing has been set.
  EXPECT_EQ(keys({"do_background_mining", "ignore_battery", "miner_address", "threads_count"}),
            keys_of(COMMAND_RPC_START_MINING::request()));
  EXPECT_EQ(keys(), keys_of(COMMAND_RPC_MINING_STATUS::request()));
  EXPECT_EQ(keys(), keys_of(COMMAND_RPC_STOP_MINING::request()));
  EXPECT_EQ(keys(), keys_of(COMMAND_RPC_GET_HEIGHT::request()));
  EXPECT_EQ(keys(), keys_of(COMMAND_RPC_GET_PUBLIC_NODES::request()));
  {
    COMMAND_RPC_GET_PUBLIC_NODES::request req;
    req.gray = req.include_blocked = true;
    // white is the flag that is on by default, so it is false that has to reach the daemon;
    // leaving it out would ask for the white list again.
    req.white = false;
    EXPECT_EQ(keys({"gray", "include_blocked", "white"}), keys_of(req));
  }
  // No field is set in these requests, yet all their own keys are written: here a default value is
  // sent and not left out.
  EXPECT_EQ(keys({"client", "end_height", "start_height"}), keys_of(COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request()));
  EXPECT_EQ(keys({"client", "max_count", "min_count", "recent_cutoff", "unlocked"}),
            keys_of(COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request()));
  EXPECT_EQ(keys({"client", "height"}), keys_of(COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request()));
  EXPECT_EQ(keys({"client", "grace_blocks"}), keys_of(COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request()));
  EXPECT_EQ(keys({"client", "version"}), keys_of(COMMAND_RPC_HARD_FORK_INFO::request()));
  EXPECT_EQ(keys({"client", "cookie", "nonce"}), keys_of(COMMAND_RPC_ACCESS_SUBMIT_NONCE::request()));
  EXPECT_EQ(keys({"client"}), keys_of(COMMAND_RPC_GET_INFO::request()));
  EXPECT_EQ(keys({"client"}), keys_of(COMMAND_RPC_ACCESS_INFO::request()));
}

TEST(daemon_records, absent_keys_take_their_defaults)
{
  {
    // The mask falls back to 1 only when its key is absent. The second load sends an explicit 0,
    // which must be kept, so a reader that treated 0 as missing would fail here.
    COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response res;
    ASSERT_TRUE(load_http_json_reply(R"({"status":"OK"})", res));
    EXPECT_EQ(1u, res.quantization_mask);
    ASSERT_TRUE(load_http_json_reply(R"({"quantization_mask":0,"fees":[10,20,30]})", res));
    EXPECT_EQ(0u, res.quantization_mask);
    EXPECT_EQ((std::vector<std::uint64_t>{10, 20, 30}), res.fees);
  }
  {
    block_header_response h;
    // The fields start with non-zero values, because a fresh record could not show whether load
    // resets a field or merely leaves it alone. The two weights are reset when absent, while
    // reward is left as it was.
    h.block_weight = h.long_term_weight = 9;
    h.reward = 4;
    kv::portable_storage stg;
    ASSERT_TRUE(stg.load_from_json(R"({"height":3})"));
    h.load(stg);
    EXPECT_EQ(0u, h.block_weight);
    EXPECT_EQ(0u, h.long_term_weight);
    EXPECT_EQ(4u, h.reward);  // the others keep their values
    EXPECT_EQ(3u, h.height);
  }
  {
    COMMAND_RPC_GET_VERSION::response res;
    // Both heights start at 5 so that the reset to 0 can be seen. The list holds plain numbers
    // where sections are expected; that reads as an empty list and does not fail the answer.
    res.current_height = res.target_height = 5;
    ASSERT_TRUE(load_http_json_reply(R"({"hard_forks":[1,2],"version":3})", res));
    EXPECT_EQ(0u, res.current_height);
    EXPECT_EQ(0u, res.target_height);
    EXPECT_TRUE(res.hard_forks.empty());
    // The first entry has no height and reads 0, the second reads 9, so a default inside a list
    // applies to each entry by itself.
    ASSERT_TRUE(load_http_json_reply(R"({"hard_forks":[{"hf_version":1},{"hf_version":1,"height":9}]})", res));
    ASSERT_EQ(2u, res.hard_forks.size());
    EXPECT_EQ(0u, res.hard_forks[0].height);
    EXPECT_EQ(9u, res.hard_forks[1].height);
  }
  {
    COMMAND_RPC_GET_INFO::response res;
    // The older size limit is read into its own field and is not copied to the weight limit, which
    // stays 0 when its key is absent.
    ASSERT_TRUE(load_http_json_reply(R"({"block_size_limit":600000})", res));
    EXPECT_EQ(600000u, res.block_size_limit);
    EXPECT_EQ(0u, res.block_weight_limit);
  }
  {
    // An answer from START_MINING read into the MINING_STATUS record of the
    // call before changes only what it holds.
    COMMAND_RPC_MINING_STATUS::response res;
    ASSERT_TRUE(load_http_json_reply(R"({"status":"OK","active":true,"bg_target":255})", res));
    ASSERT_TRUE(load_http_json_reply(R"({"status":"BUSY"})", res));
    EXPECT_EQ("BUSY", res.status);
    EXPECT_TRUE(res.active);
    EXPECT_EQ(255, res.bg_target);
  }
  {
    COMMAND_RPC_GET_HEIGHT::response res;
    // An empty object is a valid document in which every key is absent, so the load succeeds with
    // defaults.
    ASSERT_TRUE(load_http_json_reply("{}", res));
    EXPECT_EQ(0u, res.height);
    EXPECT_EQ("", res.status);
    // An empty body is no document: the JSON reader refuses it.
    EXPECT_FALSE(load_http_json_reply("", res));
  }
  {
    COMMAND_RPC_GET_PUBLIC_NODES::response res;
    ASSERT_TRUE(load_http_json_reply(R"({"status":"OK","white":[{"host":"a","rpc_port":1}],"gray":[]})", res));
    // The size is asserted before indexing, since reading white[0] of an empty vector would be
    // undefined behaviour.
    ASSERT_EQ(1u, res.white.size());
    EXPECT_EQ("a", res.white[0].host);
    EXPECT_EQ(1, res.white[0].rpc_port);
    EXPECT_EQ(0u, res.white[0].last_seen);
    EXPECT_TRUE(res.gray.empty());
  }
  {
    COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response res;
    ASSERT_TRUE(load_http_json_reply(R"({"histogram":[{"amount":5,"total_instances":2}],"credits":7})", res));
    ASSERT_EQ(1u, res.histogram.size());
    EXPECT_EQ(0u, res.histogram[0].recent_instances);
    EXPECT_EQ(7u, res.credits);
    // The same record is loaded again. A number where the list belongs empties the entry read
    // before and still counts as success, unlike a wrong kind in a plain field, which fails the
    // answer in the next test.
    ASSERT_TRUE(load_http_json_reply(R"({"histogram":3})", res));
    EXPECT_TRUE(res.histogram.empty());
  }
}

// Each answer must fail the whole load, after the converter's or the blob
// reader's record; the neighbours that pass show where the bound lies.
TEST(daemon_records, values_out_of_range_or_of_the_wrong_kind_fail_the_answer)
{
  struct load_case
  {
    const char* name;
    std::function<bool()> load;
    bool loads;
    const char* logged;  // part of a record the failure writes
  };
  // The record comes in by value and is kept inside the returned closure, so every row owns a
  // fresh one of its own response type. The closure is mutable because the reader writes into that
  // captured copy.
  const auto json = [](const char* text, auto record) {
    return [text, record]() mutable { return load_http_json_reply(text, record); };
  };
  // The bound is that of the receiving field: 255 for 8 bits, 65535 for 16, 4294967295 for 32, and
  // 2147483647 for a signed 32-bit entry. Kinds are not converted either: 18089.0 is stored as a
  // double and refused although it is a whole number, and neither true nor a quoted number is
  // taken as an integer.
  const std::vector<load_case> cases = {
    {"pool_info_extent 300", json(R"({"pool_info_extent":300})", COMMAND_RPC_GET_BLOCKS_FAST::response()), false,
     "uint value overhead: try to set value 300"},
    {"pool_info_extent -1", json(R"({"pool_info_extent":-1})", COMMAND_RPC_GET_BLOCKS_FAST::response()), false,
     "unexpected int value with signed storage value less than 0"},
    {"bg_target 256", json(R"({"bg_target":256})", COMMAND_RPC_MINING_STATUS::response()), false,
     "max possible value = 255"},
    {"bg_target 255", json(R"({"bg_target":255})", COMMAND_RPC_MINING_STATUS::response()), true, ""},
    {"threads_count 2^32", json(R"({"threads_count":4294967296})", COMMAND_RPC_MINING_STATUS::response()), false,
     "max possible value = 4294967295"},
    {"hf_version 300", json(R"({"hard_forks":[{"hf_version":300}]})", COMMAND_RPC_GET_VERSION::response()), false,
     "uint value overhead"},
    {"version -1", json(R"({"version":-1})", COMMAND_RPC_GET_VERSION::response()), false,
     "Exception on unserializing"},
    {"voting 256", json(R"({"voting":256})", COMMAND_RPC_HARD_FORK_INFO::response()), false, "uint value overhead"},
    {"fees -5", json(R"({"fees":[-5]})", COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response()), false,
     "less than 0"},
    {"nonce as text", json(R"({"block_header":{"nonce":"1"}})", COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response()),
     false, "WRONG DATA CONVERSION"},
    {"cookie 2^32", json(R"({"cookie":4294967296})", COMMAND_RPC_ACCESS_INFO::response()), false,
     "uint value overhead"},
    {"diff as fraction", json(R"({"diff":1.5})", COMMAND_RPC_ACCESS_INFO::response()), false, "WRONG DATA CONVERSION"},
    {"rpc_port 65535", json(R"({"white":[{"rpc_port":65535}]})", COMMAND_RPC_GET_PUBLIC_NODES::response()), true, ""},
    {"rpc_port 65536", json(R"({"white":[{"rpc_port":65536}]})", COMMAND_RPC_GET_PUBLIC_NODES::response()), false,
     "uint value overhead: try to set value 65536 to type t with max possible value = 65535"},
    {"rpc_port -1", json(R"({"white":[{"rpc_port":-1}]})", COMMAND_RPC_GET_PUBLIC_NODES::response()), false,
     "unexpected int value with signed storage value less than 0, and unsigned receiver value"},
    {"rpc_port as text", json(R"({"white":[{"rpc_port":"18089"}]})", COMMAND_RPC_GET_PUBLIC_NODES::response()),
     false, "WRONG DATA CONVERSION"},
    {"rpc_port 18089.0", json(R"({"white":[{"rpc_port":18089.0}]})", COMMAND_RPC_GET_PUBLIC_NODES::response()),
     false, "WRONG DATA CONVERSION: from type=d to type t"},
    {"rpc_port true", json(R"({"white":[{"rpc_port":true}]})", COMMAND_RPC_GET_PUBLIC_NODES::response()), false,
     "WRONG DATA CONVERSION: from type=b to type t"},
    {"spent_status [0,2,1]", json(R"({"spent_status":[0,2,1]})", COMMAND_RPC_IS_KEY_IMAGE_SPENT::response()), true,
     ""},
    {"spent_status with a text", json(R"({"spent_status":["1"]})", COMMAND_RPC_IS_KEY_IMAGE_SPENT::response()),
     false, "WRONG DATA CONVERSION"},
    {"spent_status 2^31", json(R"({"spent_status":[2147483648]})", COMMAND_RPC_IS_KEY_IMAGE_SPENT::response()), false,
     "uint value overhead: try to set value 2147483648 to type i with max possible value = 2147483647"},
    {"spent_status -2^31-1", json(R"({"spent_status":[-2147483649]})", COMMAND_RPC_IS_KEY_IMAGE_SPENT::response()),
     false, "with lowest possible value = -2147483648"},
    {"status as number", json(R"({"status":1})", COMMAND_RPC_GET_HEIGHT::response()), false, "WRONG DATA CONVERSION"},
  };
  for (const load_case& c : cases)
  {
    // A new capture for each row keeps the counts below from including records of the rows before.
    log_capture log{"*:ERROR"};
    EXPECT_EQ(c.loads, c.load()) << c.name;
    if (!c.loads)
    {
      // Exactly one record comes from the call helper, which turns the exception into a false
      // result. The row's own text is looked for in any category and may be part of that same
      // record, as it is for "version -1".
      EXPECT_EQ(1u, log.count("net.http", "Exception on unserializing: ")) << c.name << "\n" << log.all_text();
      EXPECT_LE(1u, log.count(c.logged)) << c.name << "\n" << log.all_text();
    }
    else
    {
      // A value at the bound must pass without any error record, not merely return true.
      EXPECT_TRUE(log.empty()) << c.name << "\n" << log.all_text();
    }
  }
}

TEST(daemon_records, signed_lists_read_every_stored_integer_kind_within_range)
{
  // `expected` is compared only when the load succeeds; rows that fail leave it empty.
  struct spent_case
  {
    const char* name;
    std::function<void(kv::portable_storage&)> fill;
    bool loads;
    std::vector<std::int32_t> expected;
  };
  // The type of the first argument decides which integer kind the stored array has, which JSON
  // text could not choose. The casts make new temporaries, because the captured copies are const
  // inside a lambda that is not mutable.
  const auto array_of = [](auto first, auto second) {
    return [first, second](kv::portable_storage& stg) {
      auto* a = stg.insert_first_value("spent_status", decltype(first)(first), nullptr);
      stg.insert_next_value(a, decltype(second)(second));
    };
  };
  // Values must survive as numbers, not as bit patterns: uint8 255 stays 255 and does not become
  // -1, and uint32 4294967295 is refused instead of wrapping to -1. Several bad values stand
  // second, so checking only the first element would not be enough. The lowest value is written as
  // -2147483647 - 1 because 2147483648 does not fit an int.
  const std::vector<spent_case> cases = {
    {"uint8", array_of(std::uint8_t(1), std::uint8_t(255)), true, {1, 255}},
    {"int8", array_of(std::int8_t(-1), std::int8_t(2)), true, {-1, 2}},
    {"uint32 at the bound", array_of(std::uint32_t(2147483647), std::uint32_t(0)), true, {2147483647, 0}},
    {"uint32 above", array_of(std::uint32_t(0), std::uint32_t(4294967295u)), false, {}},
    {"int64 at the low bound", array_of(std::int64_t(-2147483648LL), std::int64_t(0)), true, {-2147483647 - 1, 0}},
    {"int64 above", array_of(std::int64_t(0), std::int64_t(2147483648LL)), false, {}},
    {"uint64 second above", array_of(std::uint64_t(1), std::uint64_t(4294967296ull)), false, {}},
    {"double", array_of(1.0, 2.0), false, {}},
    {"bool", array_of(true, false), false, {}},
  };
  for (const spent_case& c : cases)
  {
    log_capture log{"*:ERROR"};
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::response res;
    // The binary form keeps the stored integer kind, so each row reaches the conversion from
    // exactly the type it names.
    EXPECT_EQ(c.loads, load_http_bin_reply(bin_of(c.fill), res)) << c.name;
    if (c.loads)
    {
      EXPECT_EQ(c.expected, res.spent_status) << c.name;
    }
  }
  // An empty array of booleans produces no value.
  COMMAND_RPC_IS_KEY_IMAGE_SPENT::response res;
  ASSERT_TRUE(load_http_json_reply(R"({"spent_status":[]})", res));
  EXPECT_TRUE(res.spent_status.empty());
}

// A blob of the wrong length is no daemon's answer: the whole load fails,
// where the records once read it as empty or zero and reported success.
TEST(daemon_records, blobs_of_the_wrong_length_fail_the_answer)
{
  // `fill` makes the document and `load` reads its bytes into one response type, so a row joins a
  // damaged field to the answer that holds it.
  struct blob_case
  {
    const char* name;
    std::function<bool(const std::string&)> load;
    std::function<void(kv::portable_storage&)> fill;
    bool loads;
    const char* logged;
  };
  // Writes one string at the root. The string is copied again on each call since the captured one
  // is const and must remain usable.
  const auto put = [](const char* key, std::string value) {
    return [key, value](kv::portable_storage& stg) { stg.set_value(key, std::string(value), nullptr); };
  };
  // Puts the value into the first section of a list. with_extent adds pool_info_extent = 2 at the
  // root, which the added_pool_txs row needs: without an extent of 1 or 2 that list is not read at
  // all, and a bad hash in it would go unnoticed.
  const auto in_section = [](const char* list, const char* key, std::string value, bool with_extent = false) {
    return [=](kv::portable_storage& stg) {
      kv::hsection child = nullptr;
      stg.insert_first_section(list, child, nullptr);
      stg.set_value(key, std::string(value), child);
      if (with_extent)
        stg.set_value("pool_info_extent", std::uint8_t(2), nullptr);
    };
  };
  // This loader and the four after it differ only in the response type. Each uses a fresh record
  // and keeps nothing but the result of the load.
  const auto pool_hashes = [](const std::string& body) {
    COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response res;
    return load_http_bin_reply(body, res);
  };
  const auto blocks_fast = [](const std::string& body) {
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    return load_http_bin_reply(body, res);
  };
  const auto hashes_fast = [](const std::string& body) {
    COMMAND_RPC_GET_HASHES_FAST::response res;
    return load_http_bin_reply(body, res);
  };
  const auto outs = [](const std::string& body) {
    COMMAND_RPC_GET_OUTPUTS_BIN::response res;
    return load_http_bin_reply(body, res);
  };
  const auto backlog = [](const std::string& body) {
    COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response res;
    return load_http_bin_reply(body, res);
  };
  // Lists need a whole number of elements: 64 bytes are two 32-byte ids, 65 leave one over, and 50
  // leave two after two 24-byte records. Zero bytes are a valid empty list. A single key, mask or
  // hash must have exactly 32 bytes, so both 31 and 33 fail.
  const std::vector<blob_case> cases = {
    {"tx_hashes of 64 bytes", pool_hashes, put("tx_hashes", bytes(64)), true, ""},
    {"tx_hashes of 65 bytes", pool_hashes, put("tx_hashes", bytes(65)), false,
     "size in blob 65 not have not zero modulo for sizeof(value_type) = 32"},
    {"m_block_ids of 33 bytes", hashes_fast, put("m_block_ids", bytes(33)), false, "size in blob 33"},
    {"remaining ids of 33 bytes", blocks_fast,
     [&](kv::portable_storage& stg) {
       // The extent is set for the same reason as in in_section: the remaining ids are read only
       // when it announces pool data.
       stg.set_value("pool_info_extent", std::uint8_t(2), nullptr);
       stg.set_value("remaining_added_pool_txids", bytes(33), nullptr);
     },
     false, "size in blob 33"},
    {"added tx_hash of 31 bytes", blocks_fast, in_section("added_pool_txs", "tx_hash", bytes(31), true), false,
     "but stored blod size = 31, value name = tx_hash"},
    {"outs key of 32 bytes", outs, in_section("outs", "key", bytes(32)), true, ""},
    {"outs mask of 31 bytes", outs, in_section("outs", "mask", bytes(31)), false,
     "but stored blod size = 31, value name = mask"},
    {"outs txid of 33 bytes", outs, in_section("outs", "txid", bytes(33)), false, "value name = txid"},
    {"backlog of 48 bytes", backlog, put("backlog", bytes(48)), true, ""},
    {"backlog of 0 bytes", backlog, put("backlog", ""), true, ""},
    {"backlog of 50 bytes", backlog, put("backlog", bytes(50)), false,
     "size in blob 50 not have not zero modulo for sizeof(value_type) = 24"},
    {"block blob as a number", blocks_fast,
     [](kv::portable_storage& stg) {
       // The section and its key are in order here; only the kind is wrong, a number where the
       // block's bytes belong.
       kv::hsection block = nullptr;
       stg.insert_first_section("blocks", block, nullptr);
       stg.set_value("block", std::uint64_t(3), block);
     },
     false, "WRONG DATA CONVERSION"},
    {"tx_hashes as a number", pool_hashes, [](kv::portable_storage& stg) { stg.set_value("tx_hashes", std::uint64_t(3), nullptr); },
     false, "WRONG DATA CONVERSION"},
  };
  for (const blob_case& c : cases)
  {
    // The capture starts after the table is built but before the body is made, so an error while
    // writing the document would show in the printed log too.
    log_capture log{"*:ERROR"};
    EXPECT_EQ(c.loads, c.load(bin_of(c.fill))) << c.name;
    if (!c.loads)
    {
      EXPECT_EQ(1u, log.count("net.http", "Exception on unserializing: ")) << c.name << "\n" << log.all_text();
      EXPECT_LE(1u, log.count(c.logged)) << c.name << "\n" << log.all_text();
    }
  }

  // A pruned transaction's prunable hash of 31 bytes.
  const std::string pruned_block = bin_of([](kv::portable_storage& stg) {
    // The block is marked pruned and its txs are sections with a blob and a hash, not plain
    // strings. Everything but the length of the hash is well formed, so the refusal can only come
    // from those 31 bytes.
    kv::hsection block = nullptr;
    stg.insert_first_section("blocks", block, nullptr);
    stg.set_value("pruned", true, block);
    kv::hsection tx = nullptr;
    stg.insert_first_section("txs", tx, block);
    stg.set_value("blob", std::string("tx"), tx);
    stg.set_value("prunable_hash", bytes(31), tx);
  });
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response by_height;
  EXPECT_FALSE(load_http_bin_reply(pruned_block, by_height));

  // The list of 64 bytes reads as two ids in order.
  COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response res;
  ASSERT_TRUE(load_http_bin_reply(bin_of(put("tx_hashes", bytes(32, 'a') + bytes(32, 'b'))), res));
  ASSERT_EQ(2u, res.tx_hashes.size());
  // The first byte of the first id and the last byte of the second are checked, which catches
  // swapped ids as well as a cut at the wrong offset.
  EXPECT_EQ('a', res.tx_hashes[0].data[0]);
  EXPECT_EQ('b', res.tx_hashes[1].data[31]);

  // Backlog records are 24 bytes of three little-endian counts.
  std::string two(48, '\0');
  // The low byte comes first, so one byte is enough for a small count. Offset 0 is the weight of
  // record 0, offset 8 its fee, and offset 24 + 16 = 40 is the pool time of record 1.
  two[0] = 5;
  two[8] = 7;
  two[24 + 16] = 1;
  COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response bl;
  ASSERT_TRUE(load_http_bin_reply(bin_of(put("backlog", two)), bl));
  ASSERT_EQ(2u, bl.backlog.size());
  EXPECT_EQ(5u, bl.backlog[0].weight);
  EXPECT_EQ(7u, bl.backlog[0].fee);
  EXPECT_EQ(0u, bl.backlog[1].weight);
  EXPECT_EQ(1u, bl.backlog[1].pool_time);
}

TEST(daemon_records, distribution_counts_read_in_all_three_forms)
{
  // `fill` receives the section of a single distribution and writes only the counts and the flags
  // telling how they are stored; the loop below supplies the rest.
  struct distribution_case
  {
    const char* name;
    std::function<void(kv::hsection, kv::portable_storage&)> fill;
    bool loads;
    std::vector<std::uint64_t> expected;
  };
  // The compressed form needs both flags and has its own key, compressed_data.
  const auto compressed = [](std::string text) {
    return [text](kv::hsection d, kv::portable_storage& stg) {
      stg.set_value("binary", true, d);
      stg.set_value("compress", true, d);
      stg.set_value("compressed_data", std::string(text), d);
    };
  };
  // With binary alone, the counts are raw 8-byte little-endian numbers under the same key that the
  // plain array uses.
  const auto packed = [](std::string blob) {
    return [blob](kv::hsection d, kv::portable_storage& stg) {
      stg.set_value("binary", true, d);
      stg.set_value("distribution", std::string(blob), d);
    };
  };
  // Byte 0 makes the first count 1. Byte 9 is the second byte of the second count, so it is worth
  // 256.
  std::string sixteen(16, '\0');
  sixteen[0] = 1;
  sixteen[9] = 1;
  // Each varint byte carries 7 bits, lowest first, and its high bit says that more follow: ac 02
  // is 44 + 2 * 128 = 300. A text ending on such a bit is cut short, and 80 00 is refused as a
  // longer spelling of 0. Nine bytes hold 63 bits, leaving room for one more, so a tenth byte of 1
  // fits and 2 would overflow. The explicit length of 2 is needed where the text contains a zero
  // byte, at which a plain C string would end.
  const std::vector<distribution_case> cases = {
    {"varints 1 and 300", compressed("\x01\xac\x02"), true, {1, 300}},
    {"empty varint text", compressed(""), true, {}},
    {"varint cut short", compressed("\x85"), false, {}},
    {"last varint cut short", compressed(std::string("\x01\x80", 2)), false, {}},
    {"zero byte after a continuation", compressed(std::string("\x80\x00", 2)), false, {}},
    {"tenth byte 1", compressed("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"), true, {~0ull}},
    {"tenth byte 2", compressed("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"), false, {}},
    {"packed 16 bytes", packed(sixteen), true, {1, 256}},
    {"packed 12 bytes", packed(bytes(12)), false, {}},
    {"array", [](kv::hsection d, kv::portable_storage& stg) {
       // The stored array is of 64-bit integers and no binary flag is set, so the counts are read
       // one by one.
       auto* a = stg.insert_first_value("distribution", std::uint64_t(4), d);
       stg.insert_next_value(a, std::uint64_t(5));
       stg.set_value("compress", true, d);  // ignored without binary
     }, true, {4, 5}},
  };
  for (const distribution_case& c : cases)
  {
    log_capture log{"*:ERROR"};
    const std::string body = bin_of([&](kv::portable_storage& stg) {
      kv::hsection d = nullptr;
      stg.insert_first_section("distributions", d, nullptr);
      // Amount and base are written before the counts in every row; checking base afterwards shows
      // that the rest of the section is read in all three forms.
      stg.set_value("amount", std::uint64_t(0), d);
      stg.set_value("base", std::uint64_t(3), d);
      c.fill(d, stg);
    });
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response res;
    EXPECT_EQ(c.loads, load_http_bin_reply(body, res)) << c.name;
    if (c.loads)
    {
      // The failing rows never get here, so a single entry is required before it is indexed.
      ASSERT_EQ(1u, res.distributions.size()) << c.name;
      EXPECT_EQ(c.expected, res.distributions[0].distribution) << c.name;
      EXPECT_EQ(3u, res.distributions[0].base) << c.name;
    }
    else
    {
      EXPECT_EQ(1u, log.count("net.http", "Exception on unserializing: ")) << c.name << "\n" << log.all_text();
    }
  }

  // What the varint writer makes, the reader takes back.
  const std::vector<std::uint64_t> values = {0, 1, 127, 128, 300, 1ull << 35, ~0ull};
  // The values sit where the encoded length changes: 127 takes one byte, 128 takes two, 2^35 takes
  // six and the largest value takes all ten. Zero still needs a byte of its own, or it would
  // vanish from the list.
  std::vector<std::uint64_t> back;
  decompress_integer_array(compress_integer_array(values), back);
  EXPECT_EQ(values, back);
}

TEST(daemon_records, conditional_parts_follow_the_fields_read_before_them)
{
  // One 32-byte id serves as the content of both id lists, so each count below is either 0 or 1.
  const crypto::hash h = hash_of_byte(9);
  const std::string pool_parts(reinterpret_cast<const char*>(h.data), 32);
  // The body holds all three pool parts whatever the extent is. Differences between the rows
  // therefore come from the reader's choice and not from missing data.
  const auto blocks_answer = [&](int extent) {
    return bin_of([&](kv::portable_storage& stg) {
      if (extent >= 0)
        stg.set_value("pool_info_extent", std::uint8_t(extent), nullptr);
      kv::hsection added = nullptr;
      stg.insert_first_section("added_pool_txs", added, nullptr);
      stg.set_value("tx_blob", std::string("blob"), added);
      stg.set_value("remaining_added_pool_txids", std::string(pool_parts), nullptr);
      stg.set_value("removed_pool_txids", std::string(pool_parts), nullptr);
    });
  };
  struct extent_case
  {
    int extent;  // -1: absent
    std::size_t added, remaining, removed;
  };
  // An absent extent behaves like 0 and skips every pool part. Extent 1 reads all three, while 2
  // reads the added ones and ignores the removed ids, even though the body contains them.
  for (const extent_case& c : std::vector<extent_case>{{-1, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 1, 1, 0}})
  {
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    ASSERT_TRUE(load_http_bin_reply(blocks_answer(c.extent), res)) << c.extent;
    EXPECT_EQ(c.added, res.added_pool_txs.size()) << c.extent;
    EXPECT_EQ(c.remaining, res.remaining_added_pool_txids.size()) << c.extent;
    EXPECT_EQ(c.removed, res.removed_pool_txids.size()) << c.extent;
    EXPECT_EQ(0u, res.daemon_time);
  }

  // Whole transactions are plain strings with a zero prunable hash; a
  // "blocks" that is no array of sections reads as none.
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response res;
  // The pruned flag is absent, which goes with transactions stored as an array of strings. Three
  // of them show that appending and reading keep the order, as the last one is checked by name.
  ASSERT_TRUE(load_http_bin_reply(bin_of([](kv::portable_storage& stg) {
    kv::hsection block = nullptr;
    stg.insert_first_section("blocks", block, nullptr);
    auto* a = stg.insert_first_value("txs", std::string("t1"), block);
    stg.insert_next_value(a, std::string("t2"));
    stg.insert_next_value(a, std::string("t3"));
  }), res));
  ASSERT_EQ(1u, res.blocks.size());
  ASSERT_EQ(3u, res.blocks[0].txs.size());
  EXPECT_EQ("t3", res.blocks[0].txs[2].blob);
  EXPECT_EQ(crypto::hash{}, res.blocks[0].txs[0].prunable_hash);
  // The record still holds the block read just before, so this also shows that the old list is
  // dropped and not kept.
  ASSERT_TRUE(load_http_json_reply(R"({"blocks":"not a list"})", res));
  EXPECT_TRUE(res.blocks.empty());

  // A transaction entry reads the pool fields or the chain fields.
  COMMAND_RPC_GET_TRANSACTIONS::response txs;
  // Each entry carries fields of both sorts, and in_pool picks which are read. The first is in the
  // pool, so its height of 100 is ignored and reads 0. The second has no in_pool, which counts as
  // false, so its relayed flag and timestamp are ignored while height 7 and the indices are kept.
  ASSERT_TRUE(load_http_json_reply(
    R"({"txs":[{"in_pool":true,"block_height":100,"received_timestamp":5,"relayed":true},
               {"block_height":7,"relayed":true,"received_timestamp":5,"output_indices":[3,4]}]})", txs));
  ASSERT_EQ(2u, txs.txs.size());
  EXPECT_EQ(0u, txs.txs[0].block_height);
  EXPECT_EQ(5u, txs.txs[0].received_timestamp);
  EXPECT_TRUE(txs.txs[0].relayed);
  EXPECT_FALSE(txs.txs[1].in_pool);
  EXPECT_EQ(7u, txs.txs[1].block_height);
  EXPECT_FALSE(txs.txs[1].relayed);
  EXPECT_EQ(0u, txs.txs[1].received_timestamp);
  EXPECT_EQ((std::vector<std::uint64_t>{3, 4}), txs.txs[1].output_indices);
  // Text in place of the list empties the two entries from the load before, and the answer still
  // succeeds.
  ASSERT_TRUE(load_http_json_reply(R"({"txs":"x"})", txs));
  EXPECT_TRUE(txs.txs.empty());
}

TEST(daemon_records, relay_refusal_names_the_reasons_in_the_wallets_order)
{
  COMMAND_RPC_SEND_RAW_TX::response res;
  // With no flag set the text is empty, so an empty result does not by itself mean that the daemon
  // refused anything.
  EXPECT_EQ("", describe_tx_rejection(res));
  res.double_spend = res.low_mixin = true;
  EXPECT_EQ("bad ring size, double spend", describe_tx_rejection(res));
  // The flags set earlier stay on, so the text grows. tx_extra_too_big is set too but adds no
  // words.
  res.not_relayed = res.too_few_outputs = res.too_big = res.tx_extra_too_big = true;
  EXPECT_EQ("bad ring size, double spend, too few outputs, too big, tx was not relayed", describe_tx_rejection(res));
}

TEST(daemon_records, relay_refusal_reasons_known_answers)
{
  using flag = bool COMMAND_RPC_SEND_RAW_TX::response_t::*;
  using R = COMMAND_RPC_SEND_RAW_TX::response_t;
  // Flags are given as pointers to members so that a row can list them in any order. The last row
  // names them in exactly the reverse of the expected text, which shows that the order comes from
  // the function. Two flags, nonzero_unlock_time and tx_extra_too_big, give an empty text even
  // though they are set.
  struct
  {
    std::vector<flag> set;
    const char* reason;
  } cases[] = {
    {{&R::double_spend, &R::fee_too_low}, "double spend, fee too low"},
    {{&R::too_big, &R::low_mixin}, "bad ring size, too big"},
    {{&R::not_relayed}, "tx was not relayed"},
    {{&R::nonzero_unlock_time, &R::tx_extra_too_big}, ""},
    {{&R::not_relayed, &R::sanity_check_failed, &R::fee_too_low, &R::overspend, &R::too_big, &R::too_few_outputs,
      &R::invalid_output, &R::invalid_input, &R::double_spend, &R::low_mixin},
     "bad ring size, double spend, invalid input, invalid output, too few outputs, too big, overspend, fee too low, "
     "tx sanity check failed, tx was not relayed"},
  };
  for (const auto& c : cases)
  {
    // A new record for each row is needed because flags are only ever switched on here; a shared
    // one would carry reasons over into the next row.
    COMMAND_RPC_SEND_RAW_TX::response res;
    for (flag f : c.set)
      res.*f = true;
    EXPECT_EQ(c.reason, describe_tx_rejection(res));
  }
}
