/*
 * Checks the conversion between account addresses and their text forms: base58 with a network
 * prefix, the older hex form, and alias names resolved through a look-up. Small helpers build
 * keys, raw address bodies and deliberately damaged texts, which are then run through the parser
 * and compared by result, flags and log record. One test compares the encoder with a separate
 * Python model, so an error shared by encoder and parser would still show. The alias tests replace
 * the DNS look-up with lambdas that count their calls. The look-up installed by set_alias_lookup
 * outlives a single test, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/base58.h"
#include "device/device.h"
#include "key_fixtures.h"
#include "log_capture.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/network_config.h"
#include "test_support.h"

using namespace device_test;

namespace
{
  // Both keys are random scalars times the base point, so they are valid curve points and pass key
  // validation. The spend key comes first in the braces, then the view key.
  quillstone::account_public_address random_address()
  {
    return {pk_of(base_mult(random_scalar())), pk_of(base_mult(random_scalar()))};
  }

  // Gives the 64 raw bytes that follow the tag in an address, spend key before view key. The
  // explicit length of 32 keeps zero bytes inside a key.
  std::string body_of(const quillstone::account_public_address& adr)
  {
    return std::string(adr.m_spend_public_key.data, 32) + std::string(adr.m_view_public_key.data, 32);
  }

  // The text must hold at least 16 hex digits, because 8 bytes are copied whatever the decoded
  // length is.
  crypto::hash8 pid_of(const std::string& hex16)
  {
    crypto::hash8 pid;
    const std::vector<unsigned char> v = kavrel_test::from_hex(hex16);
    std::memcpy(pid.data, v.data(), 8);
    return pid;
  }

  // The older form: 0, spend key, view key, low byte of the sum.
  std::string hex_form(const std::string& body, unsigned char version = 0, int checksum_delta = 0)
  {
    // One version byte, 64 key bytes and one sum byte make 66 bytes, so the result has 132 hex
    // digits. The version is part of the sum, so a text with version 1 still has a matching
    // checksum and is refused for its version alone.
    std::string raw(1, static_cast<char>(version));
    raw += body;
    // An unsigned char wraps modulo 256, which leaves just the low byte of the sum.
    unsigned char sum = 0;
    for (char c : raw)
      sum += static_cast<unsigned char>(c);
    raw.push_back(static_cast<char>(sum + checksum_delta));
    return kavrel_test::to_hex(raw);
  }

  // std::getline yields no extra empty line after a final newline, so output that ends in a
  // newline gives exactly as many entries as were printed.
  std::vector<std::string> lines_of(const std::string& text)
  {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // The order matters: the model test pairs these entries by index with the prefix triples in its
  // Python loop.
  const quillstone::network_type all_networks[] = {quillstone::MAINNET, quillstone::TESTNET, quillstone::STAGENET};
}

TEST(address_text, encodes_and_parses_every_kind_on_every_network)
{
  const quillstone::account_public_address adr = random_address();
  const crypto::hash8 pid = pid_of("0123456789abcdef");
  for (const quillstone::network_type net : all_networks)
  {
    SCOPED_TRACE(int(net));
    const std::string standard = quillstone::get_account_address_as_str(net, false, adr);
    const std::string sub = quillstone::get_account_address_as_str(net, true, adr);
    const std::string integrated = quillstone::get_account_integrated_address_as_str(net, adr, pid);
    // A one-byte tag, 64 key bytes and 4 checksum bytes make 69 bytes. That is 8 full blocks of 11
    // characters plus a 5-byte rest of 7 characters: 88 + 7 = 95. The payment id adds 8 bytes, one
    // more full block, hence 106.
    EXPECT_EQ(standard.size(), 95u);
    EXPECT_EQ(sub.size(), 95u);
    EXPECT_EQ(integrated.size(), 106u);

    struct parse_case
    {
      // A reference is enough, because the three strings live until the end of this pass of the
      // outer loop.
      const std::string& text;
      bool is_subaddress, has_payment_id;
    };
    for (const parse_case& c : {parse_case{standard, false, false}, parse_case{sub, true, false},
                                parse_case{integrated, false, true}})
    {
      // A fresh, zeroed result for each text, so that no flag or key carries over from the case
      // before.
      quillstone::address_parse_info info{};
      ASSERT_TRUE(quillstone::get_account_address_from_str(info, net, c.text));
      EXPECT_EQ(info.address, adr);
      EXPECT_EQ(info.is_subaddress, c.is_subaddress);
      EXPECT_EQ(info.has_payment_id, c.has_payment_id);
      // The payment id is compared just where the flag says there is one.
      if (c.has_payment_id)
      {
        EXPECT_EQ(info.payment_id, pid);
      }
    }

    // Standard and subaddress differ only in the prefix.
    uint64_t tag_a, tag_b;
    std::string data_a, data_b;
    // Decoding splits off the tag and the checksum. The checksum covers the tag, so the two texts
    // differ in more than their first characters, while the decoded bodies must be equal.
    ASSERT_TRUE(tools::base58::decode_addr(standard, tag_a, data_a));
    ASSERT_TRUE(tools::base58::decode_addr(sub, tag_b, data_b));
    EXPECT_EQ(data_a, data_b);
    EXPECT_EQ(tag_a, quillstone::get_config(net).address_prefix);
    EXPECT_EQ(tag_b, quillstone::get_config(net).subaddress_prefix);
  }
}

// The script makes fresh keys on each run and prints 11 lines: the two secret keys, then for each
// network the standard, subaddress and integrated texts. The C++ side rebuilds the account from
// the printed secrets and must arrive at the same strings.
TEST(address_text, matches_an_independent_model_with_libsodium_keys)
{
  // Keys from libsodium, the address rule (varint tag, body, 4 bytes of
  // Keccak, 8-byte base58 blocks) written out again, and subaddress (1, 2)
  // derived by hand.
  const char* script = R"PY(
import os
import nacl.bindings as b
from Cryptodome.Hash import keccak
def k256(d):
    h = keccak.new(digest_bits=256); h.update(d); return h.digest()
ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
SIZES = [0, 2, 3, 5, 6, 7, 9, 10, 11]
def b58(data):
    out = ""
    for i in range(0, len(data), 8):
        block = data[i:i + 8]
        n = int.from_bytes(block, "big")
        s = ""
        for _ in range(SIZES[len(block)]):
            n, r = divmod(n, 58)
            s = ALPHABET[r] + s
        out += s
    return out
def varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7f) | 0x80]); v >>= 7
    return out + bytes([v])
def address(tag, body):
    data = varint(tag) + body
    return b58(data + k256(data)[:4])
def reduce32(x):
    return b.crypto_core_ed25519_scalar_reduce(x + bytes(32))
spend = b.crypto_core_ed25519_scalar_reduce(os.urandom(64))
view = b.crypto_core_ed25519_scalar_reduce(os.urandom(64))
B = b.crypto_scalarmult_ed25519_base_noclamp(spend)
A = b.crypto_scalarmult_ed25519_base_noclamp(view)
m = reduce32(k256(b"SubAddr\0" + view + (1).to_bytes(4, "little") + (2).to_bytes(4, "little")))
D = b.crypto_core_ed25519_add(B, b.crypto_scalarmult_ed25519_base_noclamp(m))
C = b.crypto_scalarmult_ed25519_noclamp(view, D)
pid = bytes.fromhex("f00dbabe00112233")
print(spend.hex()); print(view.hex())
for std, integrated, sub in [(18, 19, 42), (53, 54, 63), (24, 25, 36)]:
    print(address(std, B + A)); print(address(sub, D + C)); print(address(integrated, B + A + pid))
)PY";
  const kavrel_test::command_result r = kavrel_test::run_python(script);
  // Python needs the nacl and Cryptodome modules. If the script fails, the test fails here, before
  // any line is indexed.
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<std::string> lines = lines_of(r.out);
  // Two key lines plus 3 networks times 3 addresses. The indexes below rely on this count.
  ASSERT_EQ(lines.size(), 11u);

  quillstone::account_base acc;
  const bytes32 spend = hex32(lines[0]), view = hex32(lines[1]);
  // The public keys are computed here from the secrets and not taken from the script, so the key
  // derivation is compared as well.
  quillstone::account_public_address adr{pk_of(base_mult(spend)), pk_of(base_mult(view))};
  acc.create_from_keys(adr, secret_of(spend), secret_of(view));
  // The script does this step as m = H("SubAddr\0", view, 1, 2), D = B + mG and C = view * D, with
  // both indexes as 4 little-endian bytes. The pair {1, 2} has two different non-zero values, so
  // swapped indexes would show.
  const quillstone::account_public_address sub = acc.get_device().get_subaddress(acc.get_keys(), {1, 2});
  const crypto::hash8 pid = pid_of("f00dbabe00112233");

  for (int n = 0; n < 3; ++n)
  {
    const quillstone::network_type net = all_networks[n];
    SCOPED_TRACE(int(net));
    // Each network owns three consecutive lines after the two keys: for n = 1 they are 5
    // (standard), 6 (subaddress) and 7 (integrated).
    EXPECT_EQ(acc.get_public_address_str(net), lines[2 + 3 * n]);
    EXPECT_EQ(quillstone::get_account_address_as_str(net, true, sub), lines[3 + 3 * n]);
    EXPECT_EQ(acc.get_public_integrated_address_str(pid, net), lines[4 + 3 * n]);

    quillstone::address_parse_info info{};
    ASSERT_TRUE(quillstone::get_account_address_from_str(info, net, lines[3 + 3 * n]));
    EXPECT_EQ(info.address, sub);
    EXPECT_TRUE(info.is_subaddress);
  }
}

// Each row must be refused with one exact log record, or with none where log is null. This pins
// down which check turned the text away, not merely that it was refused.
TEST(address_text, refuses_texts_with_reasons)
{
  const quillstone::account_public_address adr = random_address();
  const std::string body = body_of(adr);
  const std::string main_text = quillstone::get_account_address_as_str(quillstone::MAINNET, false, adr);
  std::string bad_keys = body;
  // Bytes 32 to 63 are the view key. The spend key before it stays valid, so the refusal can come
  // from the view key alone.
  std::memcpy(&bad_keys[32], not_a_point().data(), 32);

  struct refuse_case
  {
    const char* name;
    quillstone::network_type net;
    std::string text;
    const char* log;  // the exact record, or null for none at all
  };
  // encode_addr adds a matching checksum, so the bodies of 64, 72 and 63 bytes under the wrong
  // prefix get past decoding and fail on their length. The 131 and 133 digit rows sit on either
  // side of the 132 characters of the hex form. The broken checksum row swaps the last of the 95
  // characters for '1', or for '2' if it was '1' already, so the text really changes.
  const std::vector<refuse_case> cases = {
    {"mainnet address on testnet", quillstone::TESTNET, main_text,
     "Wrong address prefix: 18, expected 53 or 54 or 63"},
    {"integrated prefix over 64 bytes", quillstone::MAINNET, tools::base58::encode_addr(19, body),
     "Account public address keys can't be parsed"},
    {"standard prefix over 72 bytes", quillstone::MAINNET, tools::base58::encode_addr(18, body + "12345678"),
     "Account public address keys can't be parsed"},
    {"subaddress prefix over 63 bytes", quillstone::MAINNET, tools::base58::encode_addr(42, body.substr(1)),
     "Account public address keys can't be parsed"},
    {"view key not a point", quillstone::MAINNET, tools::base58::encode_addr(18, bad_keys),
     "Failed to validate address keys"},
    {"131 hex digits", quillstone::MAINNET, hex_form(body).substr(1), "Invalid address format"},
    {"133 hex digits", quillstone::MAINNET, hex_form(body) + "0", "Invalid address format"},
    {"broken checksum", quillstone::MAINNET, main_text.substr(0, 94) + (main_text[94] == '1' ? "2" : "1"),
     "Invalid address format"},
    {"empty", quillstone::MAINNET, "", "Invalid address format"},
    {"132 characters, not hex", quillstone::MAINNET, std::string(132, 'x'), nullptr},
    {"hex form, version 1", quillstone::MAINNET, hex_form(body, 1), "Unknown version of public address: \x01, expected 0"},
    {"hex form, wrong checksum", quillstone::MAINNET, hex_form(body, 0, 1), "Wrong public address checksum"},
    // The byte sum is no check of the keys themselves.
    {"hex form, key not a point", quillstone::MAINNET, hex_form(bad_keys), "Failed to validate address keys"},
  };
  for (const refuse_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Created inside the loop and before the call, so the records belong to this row alone.
    log_capture capture;
    quillstone::address_parse_info info{};
    EXPECT_FALSE(quillstone::get_account_address_from_str(info, c.net, c.text));
    const std::vector<captured_record> records = capture.records();
    if (!c.log)
    {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.log);
    EXPECT_EQ(records[0].category, "qs");
    // Texts that cannot be decoded are logged at Debug, the other refusals at Info. The
    // std::string makes this a comparison of contents, not of pointers.
    const el::Level expected_level =
      std::string(c.log) == "Invalid address format" ? el::Level::Debug : el::Level::Info;
    EXPECT_EQ(records[0].level, expected_level);
  }
}

// The hex form carries no network prefix, so one text is valid on each of the three networks and
// cannot mark a subaddress or a payment id.
TEST(address_text, hex_form_parses_on_every_network_without_flags)
{
  const quillstone::account_public_address adr = random_address();
  std::string text = hex_form(body_of(adr));
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // either case
  for (const quillstone::network_type net : all_networks)
  {
    quillstone::address_parse_info info{};
    // Both flags start as true, so the parser has to clear them. With zeroed flags the two checks
    // below would pass even if it left them alone.
    info.is_subaddress = info.has_payment_id = true;
    ASSERT_TRUE(quillstone::get_account_address_from_str(info, net, text));
    EXPECT_EQ(info.address, adr);
    EXPECT_FALSE(info.is_subaddress);
    EXPECT_FALSE(info.has_payment_id);
  }
  quillstone::address_parse_info info{};
  // The text itself is valid, so the exception comes from the network value, which is none of the
  // three known ones.
  EXPECT_THROW(quillstone::get_account_address_from_str(info, static_cast<quillstone::network_type>(7), text),
               std::runtime_error);
}

// Follows an alias through look-up, confirmation and parsing. The text that the confirmation
// returns is what gets parsed, so an empty answer or one that is no address fails in the end, even
// after a successful look-up.
TEST(address_text, aliases_need_a_confirmation_that_sees_the_dnssec_flag)
{
  const quillstone::account_public_address adr = random_address();
  const std::string resolved = quillstone::get_account_address_as_str(quillstone::MAINNET, false, adr);

  struct alias_case
  {
    const char* name;
    std::vector<std::string> records;  // what the name's records hold
    bool dnssec_valid;
    bool with_confirm;
    bool confirm_accepts;
    bool ok;
  };
  const std::vector<alias_case> cases = {
    {"validated and accepted", {resolved}, true, true, true, true},
    {"unvalidated, the confirmation refuses", {resolved}, false, true, false, false},
    {"unvalidated, the confirmation accepts knowingly", {resolved}, false, true, true, true},
    {"nothing found", {}, true, true, true, false},
    {"no confirmation given", {resolved}, true, false, true, false},
    {"record holds no address", {"not an address"}, true, true, true, false},
  };
  for (const alias_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    // Starts as the opposite of the expected flag, so a confirmation that did not run, or got the
    // wrong flag, is noticed below.
    bool seen_flag = !c.dnssec_valid;
    // Behaves as the DNS look-up does: no records, no confirmation asked.
    const quillstone::detail::alias_lookup_fn lookup =
      [&](const std::string& name, bool& dnssec_valid, const quillstone::alias_confirm_fn& confirm) {
        ++lookups;
        EXPECT_EQ(name, "donate.example.org");
        dnssec_valid = c.dnssec_valid;
        if (c.records.empty())
          return std::string();
        return confirm(name, c.records, dnssec_valid);
      };
    // Stays empty for the row without a confirmation. That row expects no look-up at all.
    quillstone::alias_confirm_fn confirm;
    if (c.with_confirm)
      confirm = [&](const std::string&, const std::vector<std::string>& addresses, bool dnssec_valid) {
        seen_flag = dnssec_valid;
        // addresses[0] exists here, because the look-up above returns early when there are no
        // records.
        return c.confirm_accepts ? addresses[0] : std::string();
      };

    quillstone::address_parse_info info{};
    EXPECT_EQ(quillstone::detail::get_account_address_from_str_or_alias(info, quillstone::MAINNET,
                                                                        "donate.example.org", confirm, lookup),
              c.ok);
    if (c.ok)
    {
      EXPECT_EQ(info.address, adr);
    }
    // The confirmation runs in just these cases. In the others seen_flag still holds its inverted
    // start value.
    if (c.with_confirm && !c.records.empty())
    {
      EXPECT_EQ(seen_flag, c.dnssec_valid);
    }
    // One look-up is expected even when nothing is found or the confirmation refuses, so there is
    // no second try.
    EXPECT_EQ(lookups, c.with_confirm ? 1 : 0);
  }

  // A plain address never reaches the look-up.
  quillstone::address_parse_info info{};
  const quillstone::detail::alias_lookup_fn must_not_run = [](const std::string&, bool&,
                                                              const quillstone::alias_confirm_fn&) -> std::string {
    // ADD_FAILURE records the failure but does not leave the lambda, so a value must still be
    // returned.
    ADD_FAILURE() << "look-up ran";
    return {};
  };
  // The empty confirmation also shows that a plain address needs none.
  EXPECT_TRUE(quillstone::detail::get_account_address_from_str_or_alias(info, quillstone::MAINNET, resolved, {},
                                                                        must_not_run));
}

TEST(address_text, aliases_resolve_only_through_the_look_up_handed_in)
{
  const quillstone::account_public_address adr = random_address();
  const std::string resolved = quillstone::get_account_address_as_str(quillstone::MAINNET, false, adr);
  const quillstone::alias_confirm_fn accept_all = [](const std::string&, const std::vector<std::string>& addresses,
                                                     bool) { return addresses.empty() ? std::string() : addresses[0]; };
  quillstone::address_parse_info info{};

  // Nothing handed in: an alias name is not resolved, an address still is.
  quillstone::set_alias_lookup({});
  EXPECT_FALSE(quillstone::get_account_address_from_str_or_url(info, quillstone::MAINNET, "a.example.org", accept_all));
  EXPECT_TRUE(quillstone::get_account_address_from_str_or_url(info, quillstone::MAINNET, resolved, accept_all));

  int lookups = 0;
  // The lambda holds references to lookups and resolved, locals of this test, so it must not stay
  // installed after the test returns.
  quillstone::set_alias_lookup([&](const std::string& name, bool& dnssec_valid,
                                   const quillstone::alias_confirm_fn& confirm) {
    ++lookups;
    EXPECT_EQ(name, "a.example.org");
    dnssec_valid = true;
    return confirm(name, {resolved}, true);
  });
  // The successful parse above left adr in info. Without this reset the address check below could
  // pass on the old value.
  info = {};
  EXPECT_TRUE(quillstone::get_account_address_from_str_or_url(info, quillstone::MAINNET, "a.example.org", accept_all));
  EXPECT_EQ(info.address, adr);
  EXPECT_EQ(lookups, 1);
  // The checks since the look-up was set are EXPECT, which carry on after a failure, so this line
  // is still reached. An ASSERT there could return early and leave dangling references installed.
  quillstone::set_alias_lookup({});
}

TEST(address_text, parse_hash256_cases)
{
  // 64 digits with one upper-case run: both cases are accepted, while to_hex prints lower case.
  const std::string good = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  crypto::hash h{};
  ASSERT_TRUE(quillstone::parse_hash256(good, h));
  EXPECT_EQ(kavrel_test::to_hex(h.data, 32), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

  // In order: 63 digits, 65 digits, 64 characters with two that are not hex, and an empty text.
  for (const std::string& bad : {good.substr(1), good + "0", good.substr(0, 62) + "zz", std::string()})
  {
    SCOPED_TRACE(bad);
    log_capture capture;
    crypto::hash untouched{};
    EXPECT_FALSE(quillstone::parse_hash256(bad, untouched));
    EXPECT_TRUE(capture.has("invalid hash format: " + bad));
  }
}
