// The records that cross the Bitmessage transport: the fifteen entries of a
// transport message, their JSON text read back by Python and by the record,
// lenient loading, and PyBitmessage's inbox answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "storages/portable_storage.h"
#include "test_support.h"
#include "wallet/mms/transport_message.h"

using kavrel_test::filled;

namespace
{
  // Checks that transport messages and inbox answers survive the way through portable storage and
  // JSON. sample() fills a message with bytes that are awkward in JSON, json_of() stores it and
  // dumps the text, load_json() parses text into a message, and expect_same() compares two
  // messages field by field. The round trip chains all four, with Python as a second reader of the
  // same text; the lenient-loading test feeds handwritten JSON to load_json(), and the inbox test
  // loads its answer from the storage directly. Each test builds its own storage, so none depends
  // on another.
  mms::transport_message sample()
  {
    mms::transport_message m;
    m.source_kavrel_address = {filled<crypto::public_key>(0x01), filled<crypto::public_key>(0x02)};
    m.source_transport_address = "BM-source";
    m.destination_kavrel_address = {filled<crypto::public_key>(0x03), filled<crypto::public_key>(0x04)};
    m.destination_transport_address = "BM-destination";
    m.iv = filled<crypto::chacha_iv>(0x22);  // '"' in every byte
    // A zero among the quotes shows that the iv is handled by length and not cut at the first
    // zero.
    m.iv.data[1] = 0;
    m.encryption_public_key = filled<crypto::public_key>(0x5c);  // backslashes
    // Milliseconds, too large for 32 bits, so a narrowed field would show.
    m.timestamp = 1700000000123ull;
    m.type = 3;
    m.subject = "MMS V0 2026-12-15";
    // The literal begins with a zero byte, so its length must be given: eleven special bytes and
    // the eight of " payload" make 19.
    m.content = std::string("\0\x01\n\r\t\"\\/\x7f\x80\xff payload", 19);
    m.hash = filled<crypto::hash>(0xa7);
    m.signature = filled<crypto::signature>(0x0b);
    m.round = 2;
    m.signature_count = 0;
    m.transport_id = "";
    return m;
  }

  void expect_same(const mms::transport_message& a, const mms::transport_message& b)
  {
    EXPECT_EQ(a.source_kavrel_address, b.source_kavrel_address);
    EXPECT_EQ(a.source_transport_address, b.source_transport_address);
    EXPECT_EQ(a.destination_kavrel_address, b.destination_kavrel_address);
    EXPECT_EQ(a.destination_transport_address, b.destination_transport_address);
    EXPECT_EQ(kavrel_test::hex_of(a.iv), kavrel_test::hex_of(b.iv));
    EXPECT_EQ(a.encryption_public_key, b.encryption_public_key);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.subject, b.subject);
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.signature, b.signature);
    EXPECT_EQ(a.round, b.round);
    EXPECT_EQ(a.signature_count, b.signature_count);
    EXPECT_EQ(a.transport_id, b.transport_id);
  }

  // EXPECT and not ASSERT, since a fatal check can't be used in a function that returns a value.
  // After a failure the text is returned as it stands.
  std::string json_of(const mms::transport_message& m)
  {
    quex::serialization::portable_storage stg;
    EXPECT_TRUE(m.store(stg));
    std::string json;
    EXPECT_TRUE(stg.dump_as_json(json, 0, true));
    return json;
  }

  // False means either that the text did not parse, with m untouched, or that the message refused
  // the parsed entries.
  bool load_json(const std::string& json, mms::transport_message& m)
  {
    quex::serialization::portable_storage stg;
    if (!stg.load_from_json(json))
      return false;
    return m.load(stg);
  }
}

TEST(transport_message, json_round_trip_keeps_every_byte)
{
  const mms::transport_message m = sample();
  const std::string json = json_of(m);
  mms::transport_message back;
  ASSERT_TRUE(load_json(json, back));
  expect_same(back, m);

  // Python's JSON reader finds the fifteen keys, the addresses as objects
  // of two 32-byte strings and the numbers as numbers.
  const auto r = kavrel_test::run_python(R"(
import sys, json
d = json.loads(sys.stdin.buffer.read().decode('latin-1'))
print(' '.join(sorted(d.keys())))
print(sorted(d['source_kavrel_address'].keys()), len(d['source_kavrel_address']['m_spend_public_key']))
print(d['timestamp'], d['type'], d['round'], len(d['iv']), len(d['signature']), len(d['hash']))
print(repr(d['content'].encode('latin-1')))
)", json);
  // Python must have finished normally before its output means anything.
  ASSERT_EQ(r.exit_code, 0);
  // Latin-1 maps each byte to one character, so the lengths count bytes: 8 for the iv, 64 for the
  // signature, 32 for the hash and each key.
  EXPECT_EQ(r.out,
            "content destination_kavrel_address destination_transport_address encryption_public_key hash iv round "
            "signature signature_count source_kavrel_address source_transport_address subject timestamp "
            "transport_id type\n"
            "['m_spend_public_key', 'm_view_public_key'] 32\n"
            "1700000000123 3 2 8 64 32\n"
            "b'\\x00\\x01\\n\\r\\t\"\\\\/\\x7f\\x80\\xff payload'\n");
}

TEST(transport_message, loading_is_lenient_about_missing_and_missized_entries)
{
  struct row
  {
    const char* name;
    std::string json;
    bool loads;
  };
  // Seven and nine bytes lie on either side of the iv's eight. Both rows still load; only a type
  // of the wrong kind makes the whole message fail.
  const std::vector<row> rows = {
    {"no transport_id, no signature", R"({"type": 2, "subject": "s"})", true},
    {"iv of 7 bytes", R"({"iv": "1234567", "type": 2})", true},
    {"iv of 9 bytes", R"({"iv": "123456789", "type": 2})", true},
    {"type that is no number", R"({"type": {"a": 1}})", false},
  };
  for (const row& r : rows)
  {
    mms::transport_message m;
    // Has to exist before load_json() runs, or the lines counted below would not be caught.
    kavrel_test::log_capture logs;
    EXPECT_EQ(load_json(r.json, m), r.loads) << r.name;
    EXPECT_TRUE(m.transport_id.empty()) << r.name;
    EXPECT_EQ(m.signature, crypto::signature{}) << r.name;
    // Sixteen hex zeros are eight zero bytes: a missized iv is dropped whole, neither cut nor
    // padded.
    EXPECT_EQ(kavrel_test::hex_of(m.iv), std::string(16, '0')) << r.name;
    // The rows with a bad iv also get here, so one unusable entry does not keep the others from
    // loading.
    if (r.loads)
      EXPECT_EQ(m.type, 2u) << r.name;
    // A starts-with test on the row's name: renaming an iv row would silently drop this check.
    if (std::string(r.name).rfind("iv of", 0) == 0)
      EXPECT_EQ(logs.count("serialization", "unserialize_t_val_as_blob: size of "), 1u) << r.name;
    if (!r.loads)
      EXPECT_EQ(logs.count("net.http", "Exception on unserializing: "), 1u) << r.name;
  }
}

TEST(transport_message, inbox_answer_lists_the_messages)
{
  struct row
  {
    const char* name;
    std::string json;
    std::size_t count;
  };
  // An answer without the list is a valid, empty one, not a failure.
  const std::vector<row> rows = {
    {"no list", R"({"other": 1})", 0},
    {"two entries", R"({"inboxMessages": [
        {"encodingType": 2, "toAddress": "BM-me", "read": 0, "msgid": "abc", "message": "bWVzc2FnZQ==",
         "fromAddress": "BM-you", "receivedTime": "1700000000", "subject": "MMS"},
        {"msgid": "def"}]})",
     2},
  };
  for (const row& r : rows)
  {
    quex::serialization::portable_storage stg;
    ASSERT_TRUE(stg.load_from_json(r.json)) << r.name;
    mms::bitmessage_rpc::inbox_messages_response_t answer;
    answer.inboxMessages.resize(5);  // cleared first
    ASSERT_TRUE(answer.load(stg)) << r.name;
    ASSERT_EQ(answer.inboxMessages.size(), r.count) << r.name;
    // Tells the row with known contents from the empty one, whose entries can't be indexed.
    if (r.count == 2)
    {
      EXPECT_EQ(answer.inboxMessages[0].encodingType, 2u);
      EXPECT_EQ(answer.inboxMessages[0].toAddress, "BM-me");
      EXPECT_EQ(answer.inboxMessages[0].msgid, "abc");
      // The text stays in base64; loading the answer does not decode it.
      EXPECT_EQ(answer.inboxMessages[0].message, "bWVzc2FnZQ==");
      EXPECT_EQ(answer.inboxMessages[0].fromAddress, "BM-you");
      EXPECT_EQ(answer.inboxMessages[0].receivedTime, "1700000000");
      EXPECT_EQ(answer.inboxMessages[0].subject, "MMS");
      EXPECT_EQ(answer.inboxMessages[1].msgid, "def");
      // The second entry holds nothing but its msgid, and what it leaves out stays empty.
      EXPECT_TRUE(answer.inboxMessages[1].toAddress.empty());
    }
  }
}
