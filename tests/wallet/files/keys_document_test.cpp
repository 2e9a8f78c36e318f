// The keys document: the writer's text read back by Python's json module
// (an independent reader), the per-key load rules as a table of documents,
// and the network check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quillstone_basic/network_type.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_document.h"

using tools::wallet2_records::keys_settings;
using tools::wallet2_records::read_keys_document;
using tools::wallet2_records::write_keys_document;

namespace
{
  // Every byte value a string may hold: NUL, the quote, the backslash,
  // control bytes and bytes of 0x80 and above.
  std::string awkward_bytes()
  {
    std::string s;
    // Pushed one by one because a string built from a literal would stop at the leading NUL. 0xc3
    // followed by 0xff is not valid UTF-8, so the string survives only where bytes are passed
    // through without being decoded.
    for (int b : {0x00, 0x22, 0x5c, 0x01, 0x1f, 0x7f, 0x80, 0xc3, 0xff, 0x41})
      s.push_back(static_cast<char>(b));
    return s;
  }

  keys_settings full_settings()
  {
    // The values set here differ from the defaults, so a member that the writer or the reader
    // drops comes back visibly wrong instead of matching by chance.
    keys_settings s;
    s.key_data = awkward_bytes();
    s.seed_language = "English";
    s.watch_only = true;
    s.multisig = true;
    s.multisig_threshold = 2;
    s.multisig_signers = {kavrel_test::filled<crypto::public_key>(0x11), kavrel_test::filled<crypto::public_key>(0x22)};
    s.multisig_derivations = {kavrel_test::filled<crypto::public_key>(0x5c)};
    s.multisig_rounds_passed = 3;
    s.print_ring_members = false;
    s.default_priority = 4;
    s.refresh_type = 2;
    // Above 32 bits on purpose: 1099511627776 would come back as 0 if the height were cut to 32
    // bits on the way.
    s.refresh_height = 1ull << 40;
    s.default_decimal_point = 6;
    s.segregation_height = 77;
    s.ignore_outputs_below = 9;
    // Type 2 goes with the custom background key set below; a document with this type and no such
    // key is refused by an ordinary read.
    s.background_sync_type = 2;
    s.subaddress_lookahead_major = 7;
    s.subaddress_lookahead_minor = 9;
    s.export_format = 1;
    s.device_name = "default";
    s.device_derivation_path = "m/44'";
    // 0.25 is exact in binary, so it passes from float to double to text and back without
    // rounding, and the tests may compare it with plain equality.
    s.auto_mine_for_rpc_payment = 0.25f;
    s.credits_target = 1234;
    s.custom_background_key.emplace();
    // Byte i is i * 37 modulo 256: 0, 37, 74, 111 and so on, with byte 7 wrapping from 259 to 3.
    // All 32 values differ, so a shifted or swapped byte shows, and the leading 0 shows that the
    // key is not cut at a NUL.
    for (std::size_t i = 0; i < sizeof(s.custom_background_key->data); ++i)
      s.custom_background_key->data[i] = static_cast<std::uint8_t>(i * 37);
    return s;
  }

  std::string document(const std::string& members)
  {
    // Wraps the members in the smallest object that can load, since key_data is required:
    // "watch_only":2 becomes {"key_data":"k","watch_only":2}. With no members the comma is left
    // out too, because JSON allows no trailing comma.
    return "{\"key_data\":\"k\"" + (members.empty() ? std::string() : "," + members) + "}";
  }
}

TEST(keys_document, python_reads_what_the_writer_wrote_in_order_and_bytes_survive)
{
  const keys_settings s = full_settings();
  std::string json;
  ASSERT_TRUE(write_keys_document(s, quillstone::MAINNET, json));

  // Python's json module reads the text as Latin-1 so that every byte comes
  // back as itself; it lists the members in the writer's order.
  const auto py = kavrel_test::run_python(R"(
import sys, json
doc = json.loads(sys.stdin.buffer.read().decode('latin-1'))
print(' '.join(doc.keys()))
print(doc['key_data'].encode('latin-1').hex())
print(doc['multisig_signers'].encode('latin-1').hex())
print(repr(doc['auto_mine_for_rpc_payment']), doc['subaddress_lookahead_major'], doc['nettype'])
)", json);
  // Stops here if the script failed, since the comparisons below would then only report missing
  // output.
  ASSERT_EQ(py.exit_code, 0);
  // The full member list for these settings. Members written only under a condition are absent
  // when their condition is not met: there is no original_address and no previous_cache_key, while
  // the multisig lists and the custom background key are present.
  const std::string expected_order =
    "key_data seed_language key_on_device watch_only multisig multisig_threshold multisig_signers "
    "multisig_derivations multisig_rounds_passed always_confirm_transfers print_ring_members store_tx_info "
    "default_mixin default_priority auto_refresh refresh_type refresh_height skip_to_height "
    "confirm_non_default_ring_size ask_password max_reorg_depth min_output_count min_output_value "
    "default_decimal_point merge_destinations confirm_backlog confirm_backlog_threshold confirm_export_overwrite "
    "auto_low_priority nettype segregate_pre_fork_outputs key_reuse_mitigation2 segregation_height "
    "ignore_fractional_outputs ignore_outputs_above ignore_outputs_below track_uses background_sync_type "
    "show_wallet_name_when_locked inactivity_lock_timeout setup_background_mining subaddress_lookahead_major "
    "subaddress_lookahead_minor original_keys_available export_format load_deprecated_formats "
    "encrypted_secret_keys device_name device_derivation_path persistent_rpc_client_id auto_mine_for_rpc_payment "
    "credits_target enable_multisig custom_background_key\n";
  // The script's first line is the list of names; the + 1 keeps its newline, which the expected
  // text also ends with.
  EXPECT_EQ(py.out.substr(0, py.out.find('\n') + 1), expected_order);
  // Searched as hex, 00225c011f7f80c3ff41, so that a NUL or a quote in the value cannot upset the
  // comparison.
  EXPECT_NE(py.out.find(kavrel_test::to_hex(awkward_bytes()) + "\n"), std::string::npos);
  // Varint count 2, then the two keys.
  EXPECT_NE(py.out.find("02" + std::string(64, '1') + std::string(64, '2') + "\n"), std::string::npos);
  // The final 0 is the network number of MAINNET, which the writer takes from its argument and not
  // from the settings.
  EXPECT_NE(py.out.find("0.25 7 0\n"), std::string::npos);
  // Searching the whole text works only because no string in full_settings holds the byte 0x20. A
  // setting with a space in it would fail this check without the layout having changed.
  EXPECT_EQ(json.find(' '), std::string::npos) << "compact text";

  // Starts from fresh settings, so the values compared below can come only from the text or from
  // the defaults.
  keys_settings back;
  ASSERT_TRUE(read_keys_document(json, quillstone::MAINNET, false, back));
  EXPECT_EQ(back.key_data, s.key_data);
  EXPECT_EQ(back.seed_language, "English");
  EXPECT_TRUE(back.watch_only && back.multisig);
  EXPECT_EQ(back.multisig_threshold, 2u);
  EXPECT_EQ(back.multisig_signers, s.multisig_signers);
  EXPECT_EQ(back.multisig_derivations, s.multisig_derivations);
  EXPECT_EQ(back.multisig_rounds_passed, 3u);
  EXPECT_FALSE(back.print_ring_members);
  EXPECT_EQ(back.default_priority, 4u);
  EXPECT_EQ(back.refresh_type, 2);
  EXPECT_EQ(back.refresh_height, 1ull << 40);
  EXPECT_EQ(back.default_decimal_point, 6);
  EXPECT_EQ(back.segregation_height, 77u);
  EXPECT_EQ(back.ignore_outputs_below, 9u);
  EXPECT_EQ(back.subaddress_lookahead_major, 7u);
  EXPECT_EQ(back.export_format, 1);
  EXPECT_EQ(back.device_derivation_path, "m/44'");
  EXPECT_EQ(back.auto_mine_for_rpc_payment, 0.25f);
  EXPECT_EQ(back.credits_target, 1234u);
  // Has to hold before the next line, which dereferences the optional.
  ASSERT_TRUE(back.custom_background_key);
  EXPECT_EQ(0, std::memcmp(back.custom_background_key->data, s.custom_background_key->data, 32));
}

TEST(keys_document, writes_what_the_file_format_fixes)
{
  keys_settings s;
  s.key_data = "k";
  // The writer cuts this member and segregation_height to their low 32 bits: 2^32 + 5 is written
  // as 5, and 2^32 + 6 as 6. The two remainders differ so that a mix-up of the members would show.
  s.subaddress_lookahead_major = (1ull << 32) + 5;
  s.segregation_height = (1ull << 32) + 6;
  std::string json;
  ASSERT_TRUE(write_keys_document(s, quillstone::STAGENET, json));
  EXPECT_NE(json.find("\"subaddress_lookahead_major\":5,"), std::string::npos);
  EXPECT_NE(json.find("\"segregation_height\":6,"), std::string::npos);
  EXPECT_NE(json.find("\"nettype\":2,"), std::string::npos);
  // The default is the largest float. It is widened to double before it is printed, hence the 17
  // digits instead of the shorter 3.4028235e38.
  EXPECT_NE(json.find("\"auto_mine_for_rpc_payment\":3.4028234663852887e38,"), std::string::npos) << json;
  // Nothing a plain wallet lacks: no seed language, multisig lists, original
  // keys or background key.
  for (const char* key : {"seed_language", "multisig_signers", "multisig_derivations", "multisig_rounds_passed",
                          "original_address", "custom_background_key"})
    EXPECT_EQ(json.find(key), std::string::npos) << key;
  // A document without this member loads with the flag false, so the writer has to state the 1
  // explicitly.
  EXPECT_NE(json.find("\"encrypted_secret_keys\":1,"), std::string::npos);
}

TEST(keys_document, applies_each_members_load_rule)
{
  // One document and its outcome: the members to add to key_data, whether the read succeeds, the
  // record it logs and the settings it leaves.
  struct row
  {
    std::string members;
    bool loads;
    // An empty text means that the log is not looked at; it does not claim that the read logs
    // nothing.
    const char* logged;  // a record the read must write, or ""
    // Null where the settings are not examined, as in the rows whose read fails.
    std::function<bool(const keys_settings&)> check;
  };
  // The default for auto_mine_for_rpc_payment and also the bound that values beyond a float's
  // range are held to.
  const float largest = std::numeric_limits<float>::max();
  // Flags are read as integers: 2 counts as set, but a JSON true is refused. A floating-point
  // member needs a fraction or an exponent, so 5 is refused and 5.0 loads. The older name
  // store_tx_keys is looked at only when store_tx_info is missing; with both present even a string
  // under the old name does no harm. default_fee_multiplier likewise fills default_priority. An
  // unknown refresh_type falls back to 1 with a warning instead of failing the load.
  const std::vector<row> rows = {
    {"", true, "",
     [&](const keys_settings& s) {
       // With key_data alone the settings take these defaults. Two are not reset: seed_language
       // and device_name keep what the caller had put there before the read.
       return s.key_data == "k" && !s.watch_only && s.multisig_threshold == 0 && s.always_confirm_transfers &&
              s.print_ring_members && s.store_tx_info && s.auto_refresh && s.confirm_non_default_ring_size &&
              s.confirm_backlog && s.confirm_export_overwrite && s.auto_low_priority && s.segregate_pre_fork_outputs &&
              s.key_reuse_mitigation2 && s.ignore_fractional_outputs && s.refresh_type == 1 && s.ask_password == 2 &&
              s.default_decimal_point == 12 && s.max_reorg_depth == 100 && s.ignore_outputs_above == UINT64_MAX &&
              s.inactivity_lock_timeout == 90 && s.subaddress_lookahead_major == 50 &&
              s.subaddress_lookahead_minor == 200 && s.auto_mine_for_rpc_payment == largest &&
              s.background_sync_type == 0 && !s.encrypted_secret_keys && s.seed_language == "held" &&
              s.device_name == "default";
     }},
    {"\"watch_only\":2", true, "", [](const keys_settings& s) { return s.watch_only; }},
    {"\"watch_only\":true", false, "Field watch_only found in JSON, but not Int", nullptr},
    {"\"refresh_height\":-1", false, "Field refresh_height found in JSON, but not Uint64", nullptr},
    {"\"auto_mine_for_rpc_payment\":5", false, "Field auto_mine_for_rpc_payment found in JSON, but not Double",
     nullptr},
    {"\"auto_mine_for_rpc_payment\":5.0", true, "",
     [](const keys_settings& s) { return s.auto_mine_for_rpc_payment == 5.0f; }},
    {"\"refresh_type\":7", true, "Unknown refresh-type value (7), using default",
     [](const keys_settings& s) { return s.refresh_type == 1; }},
    {"\"refresh_type\":-1", true, "Unknown refresh-type value (-1), using default",
     [](const keys_settings& s) { return s.refresh_type == 1; }},
    {"\"store_tx_keys\":0", true, "", [](const keys_settings& s) { return !s.store_tx_info; }},
    {"\"store_tx_info\":1,\"store_tx_keys\":\"no\"", true, "", [](const keys_settings& s) { return s.store_tx_info; }},
    {"\"default_fee_multiplier\":3", true, "", [](const keys_settings& s) { return s.default_priority == 3; }},
    {"\"multisig\":1", false, "Field multisig_threshold not found in JSON", nullptr},
    {"\"multisig\":1,\"multisig_threshold\":2", false, "Field multisig_signers not found in JSON", nullptr},
    {"\"multisig\":1,\"multisig_threshold\":2,\"multisig_signers\":\"\\u0001\"", false,
     "Field multisig_signers found in JSON, but failed to parse", nullptr},
    {"\"multisig\":1,\"multisig_threshold\":2,\"multisig_signers\":\"\\u0000\"", true, "",
     [](const keys_settings& s) { return s.multisig_signers.empty() && s.multisig_derivations.size() == 1; }},
    {"\"background_sync_type\":2,\"custom_background_key\":\"" + std::string(31, 'a') + "\"", false,
     "Field custom_background_key found in JSON, but not correct length", nullptr},
    {"\"background_sync_type\":2", false, "Field custom_background_key not found in JSON", nullptr},
    {"\"custom_background_key\":\"" + std::string(32, 'a') + "\"", true,
     "Unexpected field custom_background_key found in JSON",
     [](const keys_settings& s) { return !s.custom_background_key; }},
    {"\"device_name\":\"other\"", true, "", [](const keys_settings& s) { return s.device_name == "default"; }},
    {"\"original_keys_available\":1", false, "Field original_address not found in JSON", nullptr},
    {"\"original_keys_available\":1,\"original_address\":\"nonsense\"", false,
     "Failed to parse original_address from JSON", nullptr},
    {"\"seed_language\":\"Deutsch\"", true, "", [](const keys_settings& s) { return s.seed_language == "Deutsch"; }},
    {"\"nettype\":256", true, "", nullptr},
    // Beyond a float's range: held at the largest, never infinite (which
    // the next write could not put into JSON).
    {"\"auto_mine_for_rpc_payment\":1e300", true, "",
     [&](const keys_settings& s) { return s.auto_mine_for_rpc_payment == largest; }},
    {"\"auto_mine_for_rpc_payment\":-1e300", true, "",
     [&](const keys_settings& s) { return s.auto_mine_for_rpc_payment == -largest; }},
  };
  // The multisig rows add one required member at a time: the threshold first, then the signers.
  // The signer string starts with a count, so one byte of 0 is a valid empty list, while one byte
  // of 1 promises a key that is not there and fails to parse. A custom background key is required
  // with background_sync_type 2 and must be 32 bytes long; without that type it is reported and
  // ignored.
  for (const row& r : rows)
  {
    // Rows carry no name of their own, so a failure is identified by its members.
    SCOPED_TRACE(r.members);
    // A new capture and new settings for each row keep an earlier row's records and values out of
    // this one's result.
    kavrel_test::log_capture logs;
    keys_settings s;
    s.seed_language = "held";  // kept when the document has none
    s.device_name = "default"; // a name set from the options wins
    // One derivation is in place beforehand. The row with an empty signer list expects it to be
    // there still, which shows that a missing multisig_derivations leaves the caller's list alone.
    s.multisig_derivations = {kavrel_test::filled<crypto::public_key>(1)};
    EXPECT_EQ(read_keys_document(document(r.members), quillstone::MAINNET, false, s), r.loads);
    // Exactly one record is expected, so a message logged twice fails as well.
    if (*r.logged)
      EXPECT_EQ(logs.count(r.logged), 1u) << logs.all_text();
    // An empty std::function tests as false; calling it would throw std::bad_function_call.
    if (r.check)
      EXPECT_TRUE(r.check(s));
  }
}

TEST(keys_document, a_missing_or_misshapen_key_record_fails)
{
  keys_settings s;
  // One capture serves the whole test, which works because the two messages counted differ in
  // their text.
  kavrel_test::log_capture logs;
  EXPECT_FALSE(read_keys_document("{\"watch_only\":1}", quillstone::MAINNET, false, s));
  EXPECT_EQ(logs.count("Field key_data not found in JSON"), 1u);
  EXPECT_FALSE(read_keys_document("{\"key_data\":5}", quillstone::MAINNET, false, s));
  EXPECT_EQ(logs.count("Field key_data found in JSON, but not String"), 1u);
  // Valid JSON whose top level is an array and not an object must fail like the others.
  EXPECT_FALSE(read_keys_document("[1]", quillstone::MAINNET, false, s));
}

TEST(keys_document, a_document_of_another_network_is_refused)
{
  keys_settings s;
  // A wrong network is thrown as wallet_internal_error, unlike the malformed members, which make
  // the read return false. The message names the document's network first and the one being opened
  // second: 1 is testnet, 0 mainnet. A nettype of 257 keeps only its low byte, 1, and so opens as
  // testnet.
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [&] { read_keys_document(document("\"nettype\":1"), quillstone::MAINNET, false, s); }),
            "Testnet wallet cannot be opened as mainnet wallet");
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [&] { read_keys_document(document("\"nettype\":0"), quillstone::STAGENET, false, s); }),
            "Mainnet wallet cannot be opened as stagenet wallet");
  // Only the low 8 bits name the network.
  EXPECT_TRUE(read_keys_document(document("\"nettype\":257"), quillstone::TESTNET, false, s));
}

TEST(keys_document, a_background_sync_keys_file_carries_no_custom_key)
{
  keys_settings s;
  kavrel_test::log_capture logs;
  // The third argument marks a background sync keys file. The same document read with false there
  // fails, because type 2 then requires custom_background_key.
  EXPECT_TRUE(read_keys_document(document("\"background_sync_type\":2"), quillstone::MAINNET, true, s));
  EXPECT_FALSE(s.custom_background_key);
}

TEST(keys_document, a_text_nesting_deeper_than_any_document_is_refused_without_recursing)
{
  // Depth 3 gives "[[[]]]".
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct nesting_case
  {
    const char* what;
    std::string text;
    bool reads;
    // What classify_json says of the same text, checked beside the reader so that the two cannot
    // drift apart.
    tools::wallet2_records::json_text form;
  };
  using tools::wallet2_records::json_text;
  // The document's own braces count as one level. With a limit of 32, a member nested 31 deep
  // brings the total to 32 and reads, and one nested 32 deep makes 33 and is refused.
  const std::size_t limit = tools::wallet2_records::max_keys_document_nesting;
  // Unclosed brackets give too_deep as well, so depth is judged before the text is known to be
  // well formed. Brackets inside a string do not count. In the last case an escaped quote comes
  // before the braces; a scan that took it for the end of the string would count 70,000 levels.
  // The unknown member x does not stop a document from loading.
  const std::vector<nesting_case> cases = {
    {"70,000 open brackets", std::string(70000, '['), false, json_text::too_deep},
    {"70,000 closed pairs", nested(70000), false, json_text::too_deep},
    {"objects 70,000 deep", std::string(70000, '{') , false, json_text::too_deep},
    {"a member 70,000 deep", document("\"x\":" + nested(70000)), false, json_text::too_deep},
    {"a member at the limit", document("\"x\":" + nested(limit - 1)), true, json_text::object},
    {"a member one past the limit", document("\"x\":" + nested(limit)), false, json_text::too_deep},
    {"brackets inside a string", document("\"x\":\"" + std::string(70000, '[') + "\""), true, json_text::object},
    {"escaped quotes keep the string open", document("\"x\":\"\\\"" + std::string(70000, '{') + "\""), true,
     json_text::object},
  };
  for (const nesting_case& c : cases)
  {
    kavrel_test::log_capture logs;
    keys_settings s;
    EXPECT_EQ(read_keys_document(c.text, quillstone::MAINNET, false, s), c.reads) << c.what;
    EXPECT_EQ(tools::wallet2_records::classify_json(c.text), c.form) << c.what;
    // classify_json ran under the same capture, so the count of one covers both calls: the refusal
    // is reported once between them.
    if (!c.reads)
      EXPECT_EQ(logs.count("Keys document nests deeper than 32 levels"), 1u) << c.what;
  }
}

namespace
{
  crypto::chacha_key digest_key_of(std::uint8_t fill)
  {
    crypto::chacha_key key;
    // A key of one repeated byte is easy to rebuild in the Python script, as bytes([0x3c]) * 32.
    std::memset(key.data, fill, sizeof(key.data));
    return key;
  }
}

TEST(keys_document, a_sealed_document_carries_the_keyed_blake2b_digest_of_its_text)
{
  keys_settings s = full_settings();
  std::string json;
  ASSERT_TRUE(write_keys_document(s, quillstone::MAINNET, json));
  // Copied first because seal_keys_document changes the text in place.
  const std::string unsealed = json;
  // Has to match the byte used for the key in the script below, or the digests cannot agree.
  const crypto::chacha_key key = digest_key_of(0x3c);
  ASSERT_TRUE(tools::wallet2_records::seal_keys_document(json, key));

  // Python's BLAKE2b keyed with the key, over the text with the digits
  // read as zeros; Python's json module reads the members.
  const auto py = kavrel_test::run_python(R"(
import sys, json, hashlib
text = sys.stdin.buffer.read()
doc = json.loads(text.decode('latin-1'))
digits = doc['document_digest']
at = text.rindex(digits.encode())
zeroed = text[:at] + b'0' * 64 + text[at + 64:]
print(doc['document_digest_version'], list(doc.keys())[-2:] == ['document_digest_version', 'document_digest'])
print(hashlib.blake2b(zeroed, digest_size=32, key=bytes([0x3c]) * 32).hexdigest() == digits, at == len(text) - 66)
)", json);
  ASSERT_EQ(py.exit_code, 0);
  // Version 1, and the two seal members come last. Then the digest matches, and its 64 digits
  // start 66 characters before the end, leaving room for just the closing quote and brace.
  EXPECT_EQ(py.out, "1 True\nTrue True\n");
  // Sealing puts its members in front of the closing brace, so all but the last character of the
  // unsealed text stays as it was.
  EXPECT_EQ(json.substr(0, unsealed.size() - 1), unsealed.substr(0, unsealed.size() - 1));

  using tools::wallet2_records::check_keys_document_seal;
  using tools::wallet2_records::document_seal;
  // The check has three outcomes: sound, damaged for a seal that does not match, and absent for a
  // text with no seal. A wrong key gives damaged, so that result alone does not say whether the
  // text or the key is at fault.
  EXPECT_EQ(check_keys_document_seal(json, key), document_seal::sound);
  EXPECT_EQ(check_keys_document_seal(json, digest_key_of(0x3d)), document_seal::damaged);
  EXPECT_EQ(check_keys_document_seal(unsealed, key), document_seal::absent) << "a document from before seals";
  keys_settings back;
  // The plain read takes no digest key and does not verify the seal; that is left to
  // check_keys_document_seal.
  EXPECT_TRUE(read_keys_document(json, quillstone::MAINNET, false, back)) << "the two members are skipped";
  EXPECT_EQ(back.key_data, s.key_data);

  // Any byte changed anywhere (in one of three ways in turn): never sound,
  // and never taken for a document from before seals.
  const std::uint8_t masks[] = {0x01, 0x20, 0xff};
  for (std::size_t at = 0; at < json.size(); ++at)
  {
    std::string changed = json;
    // No mask is zero, so the byte really changes. 0x01 turns the digit 0 into 1, 0x20 swaps the
    // case of a letter, and 0xff flips all eight bits. Digest digits in the other case therefore
    // count as damage too.
    changed[at] = static_cast<char>(changed[at] ^ masks[at % 3]);
    // The loop also reaches the seal's own names, quotes and the closing brace. Damage there must
    // not give absent, or a damaged document would pass for one written before seals.
    EXPECT_EQ(check_keys_document_seal(changed, key), document_seal::damaged) << at << " ^ " << int(masks[at % 3]);
  }
  // Either member alone marks the document sealed.
  for (const char* name : {"\"document_digest\":", "\"document_digest_version\":"})
  {
    std::string renamed = json;
    // The name starts with its quote, so + 3 lands on the c and gives "doXument_digest". The
    // closing quote and colon in the search text keep document_digest from matching
    // document_digest_version, and rfind picks the last match, where the seal stands.
    renamed[renamed.rfind(name) + 3] = 'X';
    EXPECT_EQ(check_keys_document_seal(renamed, key), document_seal::damaged) << name;
  }
  // Noise (a wrong key's plaintext) ends as no sealed document.
  std::string noise(json.size(), '\0');
  // A fixed formula gives the same bytes on each run. As 131 is odd, the values pass through all
  // 256 bytes before they repeat.
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>((i * 131 + 7) & 0xff);
  // This test of the ending takes no key, so it can tell a sealed document's plaintext from noise
  // before any digest is computed.
  EXPECT_FALSE(tools::wallet2_records::ends_as_sealed_document(noise));
  EXPECT_TRUE(tools::wallet2_records::ends_as_sealed_document(json));
  std::string no_object = "{}";
  // An object without members is refused. The text sits in a variable because the function edits
  // its argument.
  EXPECT_FALSE(tools::wallet2_records::seal_keys_document(no_object, key));
}

TEST(keys_document, the_previous_cache_key_is_kept_only_when_whole)
{
  keys_settings s;
  s.key_data = "k";
  s.previous_cache_key = digest_key_of(0x7e);
  std::string json;
  ASSERT_TRUE(write_keys_document(s, quillstone::MAINNET, json));
  keys_settings back;
  // A different key is put in first, so the comparison below proves that the read replaced it and
  // did not leave it standing.
  back.previous_cache_key = digest_key_of(1);
  ASSERT_TRUE(read_keys_document(json, quillstone::MAINNET, false, back));
  ASSERT_TRUE(back.previous_cache_key);
  EXPECT_EQ(0, std::memcmp(back.previous_cache_key->data, s.previous_cache_key->data, 32));
  // Unlike seed_language, which keeps the caller's value when missing, this member is cleared by a
  // document that lacks it.
  ASSERT_TRUE(read_keys_document(document(""), quillstone::MAINNET, false, back));
  EXPECT_FALSE(back.previous_cache_key) << "absent: none";

  kavrel_test::log_capture logs;
  // One byte short of 32. The read fails as a whole; it does not drop the key and carry on.
  EXPECT_FALSE(read_keys_document(document("\"previous_cache_key\":\"" + std::string(31, 'a') + "\""),
                                  quillstone::MAINNET, false, back));
  EXPECT_EQ(logs.count("Field previous_cache_key found in JSON, but not correct length"), 1u);
  EXPECT_FALSE(read_keys_document(document("\"previous_cache_key\":5"), quillstone::MAINNET, false, back));
  EXPECT_EQ(logs.count("Field previous_cache_key found in JSON, but not String"), 1u);
}

TEST(keys_document, the_writer_keeps_its_known_text)
{
  // Texts written by this writer and kept: a change to the member list or
  // to a member's form shows here byte for byte.
  keys_settings full = full_settings();
  // Set here and not in full_settings, whose users include the test that lists the member names
  // without this one.
  full.previous_cache_key = digest_key_of(0x7e);
  keys_settings original;
  original.key_data = "k";
  // This flag brings two more members into the text: original_address, written as address text,
  // and original_view_secret_key, written as 64 hex digits.
  original.original_keys_available = true;
  // The two fills differ, so keys written in the wrong order would change the address.
  original.original_address = {kavrel_test::filled<crypto::public_key>(0x01),
                               kavrel_test::filled<crypto::public_key>(0x02)};
  original.original_view_secret_key = kavrel_test::filled<crypto::secret_key>(0x33);
  original.ignore_outputs_above = 5;
  // Written as -1.0 and not -1. The reader needs that, since it refuses a whole number for this
  // member.
  original.auto_mine_for_rpc_payment = -1.0f;
  keys_settings plain;
  plain.key_data = "k";
  struct known_case
  {
    const char* what;
    // A reference, so the three settings objects have to outlive the table; they are declared
    // before it in the same scope.
    const keys_settings& settings;
    quillstone::network_type nettype;
    std::string text;
  };
  const std::vector<known_case> cases = {
    {"multisig, custom background key, previous cache key", full, quillstone::MAINNET,
       "{\"key_data\":\"\\u0000\\\"\\\\\\u0001\\u001F\177\200\303\377A\",\"seed_language\":\"English\",\"key"
       "_on_device\":0,\"watch_only\":1,\"multisig\":1,\"multisig_threshold\":2,\"multisig_signers\":\"\\u00"
       "02\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011"
       "\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\u0011\\"
       "u0011\\u0011\\u0011\\u0011\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\"
       "\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\",\"multisig_derivations\":\"\\u0001\\\\\\\\"
       "\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\"
       "\\\\\\\\\\\\\\\\\\\\\",\"multisig_rounds_passed\":3,\"always_confirm_transfers\":1,\"print_ring_memb"
       "ers\":0,\"store_tx_info\":1,\"default_mixin\":0,\"default_priority\":4,\"auto_refresh\":1,\"refresh_"
       "type\":2,\"refresh_height\":1099511627776,\"skip_to_height\":0,\"confirm_non_default_ring_size\":1,"
       "\"ask_password\":2,\"max_reorg_depth\":100,\"min_output_count\":0,\"min_output_value\":0,\"default_d"
       "ecimal_point\":6,\"merge_destinations\":0,\"confirm_backlog\":1,\"confirm_backlog_threshold\":0,\"co"
       "nfirm_export_overwrite\":1,\"auto_low_priority\":1,\"nettype\":0,\"segregate_pre_fork_outputs\":1,\""
       "key_reuse_mitigation2\":1,\"segregation_height\":77,\"ignore_fractional_outputs\":1,\"ignore_outputs"
       "_above\":18446744073709551615,\"ignore_outputs_below\":9,\"track_uses\":0,\"background_sync_type\":2"
       ",\"show_wallet_name_when_locked\":0,\"inactivity_lock_timeout\":90,\"setup_background_mining\":0,\"s"
       "ubaddress_lookahead_major\":7,\"subaddress_lookahead_minor\":9,\"original_keys_available\":0,\"expor"
       "t_format\":1,\"load_deprecated_formats\":0,\"encrypted_secret_keys\":1,\"device_name\":\"default\","
       "\"device_derivation_path\":\"m/44'\",\"persistent_rpc_client_id\":0,\"auto_mine_for_rpc_payment\":0."
       "25,\"credits_target\":1234,\"enable_multisig\":0,\"custom_background_key\":\"\\u0000%Jo\224\271\336"
       "\\u0003(Mr\227\274\341\\u0006+Pu\232\277\344\\t.Sx\235\302\347\\f1V{\",\"previous_cache_key\":\"~~~~"
       "~~~~~~~~~~~~~~~~~~~~~~~~~~~~\"}"},
    {"original keys", original, quillstone::TESTNET,
       "{\"key_data\":\"k\",\"key_on_device\":0,\"watch_only\":0,\"multisig\":0,\"multisig_threshold\":0,\"a"
       "lways_confirm_transfers\":1,\"print_ring_members\":1,\"store_tx_info\":1,\"default_mixin\":0,\"defau"
       "lt_priority\":0,\"auto_refresh\":1,\"refresh_type\":1,\"refresh_height\":0,\"skip_to_height\":0,\"co"
       "nfirm_non_default_ring_size\":1,\"ask_password\":2,\"max_reorg_depth\":100,\"min_output_count\":0,\""
       "min_output_value\":0,\"default_decimal_point\":12,\"merge_destinations\":0,\"confirm_backlog\":1,\"c"
       "onfirm_backlog_threshold\":0,\"confirm_export_overwrite\":1,\"auto_low_priority\":1,\"nettype\":1,\""
       "segregate_pre_fork_outputs\":1,\"key_reuse_mitigation2\":1,\"segregation_height\":0,\"ignore_fractio"
       "nal_outputs\":1,\"ignore_outputs_above\":5,\"ignore_outputs_below\":0,\"track_uses\":0,\"background_"
       "sync_type\":0,\"show_wallet_name_when_locked\":0,\"inactivity_lock_timeout\":90,\"setup_background_m"
       "ining\":0,\"subaddress_lookahead_major\":50,\"subaddress_lookahead_minor\":200,\"original_keys_avail"
       "able\":1,\"export_format\":0,\"load_deprecated_formats\":0,\"encrypted_secret_keys\":1,\"device_name"
       "\":\"\",\"device_derivation_path\":\"\",\"original_address\":\"9sCried4nqv1Ajszg3RAw21Ajszg3RAw21Ajs"
       "zg3RAw21An5yYGLjbX1LUkzM5qLs31LUkzM5qLs31LUkzM5qLs31KTHPB5\",\"original_view_secret_key\":\"33333333"
       "33333333333333333333333333333333333333333333333333333333\",\"persistent_rpc_client_id\":0,\"auto_min"
       "e_for_rpc_payment\":-1.0,\"credits_target\":0,\"enable_multisig\":0}"},
    {"a plain wallet", plain, quillstone::STAGENET,
       "{\"key_data\":\"k\",\"key_on_device\":0,\"watch_only\":0,\"multisig\":0,\"multisig_threshold\":0,\"a"
       "lways_confirm_transfers\":1,\"print_ring_members\":1,\"store_tx_info\":1,\"default_mixin\":0,\"defau"
       "lt_priority\":0,\"auto_refresh\":1,\"refresh_type\":1,\"refresh_height\":0,\"skip_to_height\":0,\"co"
       "nfirm_non_default_ring_size\":1,\"ask_password\":2,\"max_reorg_depth\":100,\"min_output_count\":0,\""
       "min_output_value\":0,\"default_decimal_point\":12,\"merge_destinations\":0,\"confirm_backlog\":1,\"c"
       "onfirm_backlog_threshold\":0,\"confirm_export_overwrite\":1,\"auto_low_priority\":1,\"nettype\":2,\""
       "segregate_pre_fork_outputs\":1,\"key_reuse_mitigation2\":1,\"segregation_height\":0,\"ignore_fractio"
       "nal_outputs\":1,\"ignore_outputs_above\":18446744073709551615,\"ignore_outputs_below\":0,\"track_use"
       "s\":0,\"background_sync_type\":0,\"show_wallet_name_when_locked\":0,\"inactivity_lock_timeout\":90,"
       "\"setup_background_mining\":0,\"subaddress_lookahead_major\":50,\"subaddress_lookahead_minor\":200,"
       "\"original_keys_available\":0,\"export_format\":0,\"load_deprecated_formats\":0,\"encrypted_secret_k"
       "eys\":1,\"device_name\":\"\",\"device_derivation_path\":\"\",\"persistent_rpc_client_id\":0,\"auto_m"
       "ine_for_rpc_payment\":3.4028234663852887e38,\"credits_target\":0,\"enable_multisig\":0}"},
  };
  for (const auto& c : cases)
  {
    std::string json;
    ASSERT_TRUE(write_keys_document(c.settings, c.nettype, json)) << c.what;
    // Compared as hex so that a failure prints readable text even where the bytes are not
    // printable.
    EXPECT_EQ(kavrel_test::to_hex(json), kavrel_test::to_hex(c.text)) << c.what;
  }
}
