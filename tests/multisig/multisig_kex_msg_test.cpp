/*
 * Tests multisig_kex_msg in both directions: building a signed text from a round and keys, and
 * parsing a text back into them. Two layouts are covered, since round 1 carries a private key
 * while later rounds carry a varint round number, a key count and public keys. Built texts go to
 * one Python script and texts written by another come back in, so a mistake shared by the C++
 * builder and parser still shows. The refusal tests feed altered bodies and handmade_rn records to
 * the constructors and compare the thrown text, which also pins the order of several checks. The
 * helpers rely on a text being a 13-character magic followed by the base58 of its body.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/base58.h"
#include "kex_fixtures.h"
#include "log_capture.h"
#include "multisig/multisig_kex_msg.h"
#include "serialization/binary_archive.h"

// Messages are checked against a reading of the format written from
// scratch in Python: base58 blocks decoded by hand, the digest taken with
// pycryptodome's Keccak and the signature verified with libsodium's
// Ed25519 arithmetic (python3-nacl).

using multisig::multisig_kex_msg;
using namespace kex_test;

namespace
{
  // Both magics are 13 characters long, the length that decode_body, the Python reader and the
  // substr calls below cut off.
  const std::string r1_magic = "MultisigxV2R1";
  const std::string rn_magic = "MultisigxV2Rn";

  // Drops the magic and returns the raw body bytes. The text must hold at least 13 characters, or
  // substr throws.
  std::string decode_body(const std::string& text)
  {
    std::string body;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(tools::base58::decode(text.substr(13), body));
    return body;
  }

  // A round-n text written field by field, signed over `signed_magic`.
  std::string handmade_rn(const std::string& signed_magic, std::uint32_t record_round, std::uint32_t signed_round,
                          const std::vector<crypto::public_key>& keys, const crypto::secret_key& signing_key,
                          const std::string& trailing = {})
  {
    const crypto::public_key signing_pub = pub_of(signing_key);
    // The signed bytes are magic, round, signer and keys. signed_magic and signed_round go only
    // into this digest, while the finished text is headed by rn_magic and record_round, so a
    // caller can make the record and its signature disagree in one chosen field.
    std::string data = signed_magic;
    // The digest takes the round as four little-endian bytes, not as the varint used in the
    // record: round 300 (0x012c) is hashed as 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
      data.push_back(static_cast<char>((signed_round >> (8 * i)) & 0xff));
    data.append(signing_pub.data, 32);
    for (const auto& k : keys)
      data.append(k.data, 32);
    crypto::signature sig;
    // The key count and the trailing bytes are not part of the signed data, so a record with extra
    // bytes still carries a matching signature and has to be refused on its length.
    crypto::generate_signature(crypto::qs_fast_hash(data.data(), data.size()), signing_pub, signing_key, sig);

    std::ostringstream out;
    serialization::binary_archive<true> ar(out);
    ar.varint(record_round);
    ar.varint(static_cast<std::uint64_t>(keys.size()));
    for (const auto& k : keys)
      ar.blob(k);
    ar.blob(signing_pub);
    ar.blob(sig);
    // The trailing bytes are joined before the encoding, so the base58 stays well formed and the
    // surplus appears only after decoding.
    return rn_magic + tools::base58::encode(out.str() + trailing);
  }

  // The reader decodes blocks of 11 characters into 8 bytes; SIZES gives the length of a shorter
  // last block, and index() raises on lengths no block can have, such as 1 or 4. It checks a
  // signature (c, r) by computing c*signer + r*G, hashing that with the digest and the signer, and
  // comparing the result mod L with c. The noclamp calls matter because c and r are plain scalars
  // mod L, which clamping would alter. A field without a value is printed as '-', so a line always
  // has five words.
  const char* const python_reader = R"PY(
import sys
from Cryptodome.Hash import keccak
from nacl.bindings import (crypto_scalarmult_ed25519_noclamp, crypto_scalarmult_ed25519_base_noclamp,
                           crypto_core_ed25519_add)
A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
SIZES = [0, 2, 3, 5, 6, 7, 9, 10, 11]
L = 2**252 + 27742317777372353535851937790883648493
def b58(s):
    out = b''
    for i in range(0, len(s), 11):
        blk = s[i:i+11]
        v = 0
        for ch in blk:
            v = v * 58 + A.index(ch)
        out += v.to_bytes(SIZES.index(len(blk)), 'big')
    return out
def k256(b):
    return keccak.new(digest_bits=256, data=b).digest()
def varint(b, i):
    v, s = 0, 0
    while True:
        x = b[i]; i += 1
        v |= (x & 0x7f) << s; s += 7
        if not x & 0x80:
            return v, i
for line in sys.stdin.read().split():
    magic, body = line[:13], b58(line[13:])
    if magic == 'MultisigxV2R1':
        rnd, payload, signer, c, r = 1, body[0:32], body[32:64], body[64:96], body[96:128]
        keys = ''
    else:
        rnd, i = varint(body, 0)
        n, i = varint(body, i)
        payload = body[i:i + 32 * n]; i += 32 * n
        signer, c, r = body[i:i+32], body[i+32:i+64], body[i+64:i+96]
        keys = payload.hex()
    digest = k256(magic.encode() + rnd.to_bytes(4, 'little') + signer + payload)
    comm = crypto_core_ed25519_add(crypto_scalarmult_ed25519_noclamp(c, signer),
                                   crypto_scalarmult_ed25519_base_noclamp(r))
    c2 = int.from_bytes(k256(digest + signer + comm), 'little') % L
    ok = c2 == int.from_bytes(c, 'little')
    print(rnd, signer.hex(), payload.hex() if rnd == 1 else '-', keys or '-', 'ok' if ok else 'bad')
)PY";

  // Writes messages from (round, signing key, payload) lines: the format
  // from scratch, signed with python3-nacl's arithmetic.
  const char* const python_writer = R"PY(
import sys, os
from Cryptodome.Hash import keccak
from nacl.bindings import crypto_scalarmult_ed25519_base_noclamp as base
A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
SIZES = [0, 2, 3, 5, 6, 7, 9, 10, 11]
L = 2**252 + 27742317777372353535851937790883648493
def b58(b):
    out = ''
    for i in range(0, len(b), 8):
        blk = b[i:i+8]
        v = int.from_bytes(blk, 'big')
        s = ''
        for _ in range(SIZES[len(blk)]):
            v, d = divmod(v, 58)
            s = A[d] + s
        out += s
    return out
def k256(b):
    return keccak.new(digest_bits=256, data=b).digest()
def sc(i):
    return (i % L).to_bytes(32, 'little')
def varint(v):
    out = b''
    while v >= 0x80:
        out += bytes([(v & 0x7f) | 0x80]); v >>= 7
    return out + bytes([v])
def write(rnd, signing_hex, payload_hex):
    s = int.from_bytes(bytes.fromhex(signing_hex), 'little')
    P = base(sc(s))
    payload = bytes.fromhex(payload_hex)
    magic = b'MultisigxV2R1' if rnd == 1 else b'MultisigxV2Rn'
    digest = k256(magic + rnd.to_bytes(4, 'little') + P + payload)
    k = int.from_bytes(os.urandom(64), 'little') % L
    c = int.from_bytes(k256(digest + P + base(sc(k))), 'little') % L
    r = (k - c * s) % L
    sig = sc(c) + sc(r)
    if rnd == 1:
        body = payload + P + sig
    else:
        body = varint(rnd) + varint(len(payload) // 32) + payload + P + sig
    return magic.decode() + b58(body)
for line in sys.stdin.read().splitlines():
    rnd, signing, payload = line.split()
    print(write(int(rnd), signing, '' if payload == '-' else payload))
)PY";

  // One printed line of the reader, in the order the script prints it. privkey is "-" except in
  // round 1, and keys is "-" in round 1 or when the list is empty.
  struct independent_reading
  {
    unsigned round;
    std::string signer, privkey, keys, verdict;
  };

  // Runs the reader once over all the texts, one per line, and returns the readings in the same
  // order. A text the script fails on ends the script, so the caller must compare the number of
  // readings with the number of texts before indexing.
  std::vector<independent_reading> read_in_python(const std::vector<std::string>& texts)
  {
    std::string input;
    for (const auto& t : texts)
      input += t + "\n";
    const auto res = kavrel_test::run_python(python_reader, input);
    EXPECT_EQ(res.exit_code, 0);
    std::vector<independent_reading> out;
    std::istringstream lines(res.out);
    independent_reading r;
    // Extraction by >> splits on whitespace, which is why the script may not print an empty field:
    // the next word would slide into its place.
    while (lines >> r.round >> r.signer >> r.privkey >> r.keys >> r.verdict)
      out.push_back(r);
    return out;
  }

  // Gives the keys in the reader's own notation, with "-" for an empty list, so the two strings
  // compare directly.
  std::string keys_hex(const std::vector<crypto::public_key>& keys)
  {
    std::string s;
    for (const auto& k : keys)
      s += hex(k.data);
    return s.empty() ? "-" : s;
  }
}

// The lengths matter as well as the texts: a magic of 10 or 11 characters is shorter than the 13
// cut off from a v2 text, so the old ones have to be matched as prefixes.
TEST(multisig_kex_msg, magic_texts_and_their_lengths)
{
  struct magic_case
  {
    std::string_view magic;
    const char* text;
    std::size_t length;
  };
  for (const magic_case& m : {magic_case{multisig::msg_magic_v1, "MultisigV1", 10},
                              magic_case{multisig::kex_msg_magic_v1, "MultisigxV1", 11},
                              magic_case{multisig::kex_msg_magic_v2_round1, "MultisigxV2R1", 13},
                              magic_case{multisig::kex_msg_magic_v2_general, "MultisigxV2Rn", 13}})
  {
    EXPECT_EQ(m.magic, m.text);
    EXPECT_EQ(m.magic.size(), m.length);
  }
}

TEST(multisig_kex_msg, built_messages_match_an_independent_reading_of_the_format)
{
  const crypto::secret_key signing = random_secret(), priv = random_secret();
  // Rounds 2, 3 and 4 take these lists in turn, covering a count of zero, one and two keys.
  const std::vector<std::vector<crypto::public_key>> key_lists = {{}, {random_pub()}, {random_pub(), random_pub()}};

  std::vector<multisig_kex_msg> built;
  // A public key is passed on purpose although round 1 has no room for one. The reader then
  // reports "-", which must agree with an empty get_msg_pubkeys().
  built.emplace_back(1, signing, std::vector<crypto::public_key>{random_pub()}, priv);
  for (std::uint32_t round = 2; round < 2 + key_lists.size(); ++round)
    built.emplace_back(round, signing, key_lists[round - 2], crypto::null_skey);
  // 300 does not fit in seven bits and is stored as ac 02, while the rounds above take a single
  // byte.
  built.emplace_back(300, signing, key_lists[2], crypto::null_skey);  // a two-byte varint round

  std::vector<std::string> texts;
  for (const auto& m : built)
    texts.push_back(m.get_msg());
  const auto readings = read_in_python(texts);
  // Must be fatal, since the loop below indexes readings by the positions of built.
  ASSERT_EQ(readings.size(), built.size());
  for (std::size_t i = 0; i < built.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(readings[i].verdict, "ok");
    EXPECT_EQ(readings[i].round, built[i].get_round());
    EXPECT_EQ(readings[i].signer, hex(pub_of(signing).data));
    EXPECT_EQ(readings[i].keys, keys_hex(built[i].get_msg_pubkeys()));
    // Later rounds print "-" here, as their record holds no private key.
    if (built[i].get_round() == 1)
    {
      EXPECT_EQ(readings[i].privkey, hex(priv.data));
    }
  }
}

TEST(multisig_kex_msg, texts_parse_back_byte_for_byte)
{
  const crypto::secret_key signing = random_secret(), priv = random_secret();
  const crypto::public_key k1 = random_pub(), k2 = random_pub();

  const multisig_kex_msg r1(1, signing, {k1}, priv);
  // The round-1 body is 128 bytes: private key, signer and a 64-byte signature. That makes 16
  // blocks of 8 bytes, encoded as 16 * 11 = 176 characters, plus 13 for the magic.
  EXPECT_EQ(r1.get_msg().size(), 189u);
  EXPECT_EQ(r1.get_msg().compare(0, 13, r1_magic), 0);
  EXPECT_TRUE(r1.get_msg_pubkeys().empty()) << "round 1 ignores the key list";

  const multisig_kex_msg r3(3, signing, {k1, k2}, priv);
  EXPECT_EQ(r3.get_msg().compare(0, 13, rn_magic), 0);
  EXPECT_TRUE(r3.get_msg_privkey() == crypto::null_skey) << "later rounds ignore the private key";

  // An empty key list is still a valid message; its record has a count of zero followed directly
  // by the signer.
  const multisig_kex_msg r2_empty(2, signing, {}, crypto::null_skey);

  for (const multisig_kex_msg* built : {&r1, &r3, &r2_empty})
  {
    const multisig_kex_msg parsed(built->get_msg());
    EXPECT_EQ(parsed.get_msg(), built->get_msg());
    EXPECT_EQ(parsed.get_round(), built->get_round());
    EXPECT_EQ(parsed.get_signing_pubkey(), pub_of(signing));
    EXPECT_EQ(parsed.get_msg_pubkeys(), built->get_msg_pubkeys());
    EXPECT_TRUE(parsed.get_msg_privkey() == built->get_msg_privkey());
  }
  // The loop compares a parsed message with the built one, which would also pass if both had lost
  // the same field. These two lines compare with the values that were put in.
  EXPECT_TRUE(multisig_kex_msg(r1.get_msg()).get_msg_privkey() == priv);
  EXPECT_EQ(multisig_kex_msg(r3.get_msg()).get_msg_pubkeys(), (std::vector<crypto::public_key>{k1, k2}));
}

TEST(multisig_kex_msg, building_refuses_bad_rounds_and_keys)
{
  const crypto::secret_key good = random_secret();
  // Boundary values for the secret keys: the group order l itself, l + 1 and the largest 32-byte
  // number. A scalar must be below l, so l is the smallest value to refuse.
  crypto::secret_key order, above_order, all_ff;
  std::memcpy(order.data, rct::group_order.bytes, 32);
  std::memcpy(above_order.data, rct::group_order.bytes, 32);
  // The bytes are little-endian and the lowest byte of l is 0xed, so adding one gives 0xee without
  // a carry.
  above_order.data[0] += 1;
  std::memset(all_ff.data, 0xff, 32);

  const crypto::public_key point = random_pub();
  // The sum is a proper curve point outside the prime subgroup: l leaves a remainder of 1 when
  // divided by 4, so l times the sum leaves the order-4 point and not the identity. A test for
  // being on the curve alone would accept it.
  const crypto::public_key mixed_order = pk(rct::addKeys(rk(point), rk(crypto::null_pkey)));  // + order-4 point
  // Little-endian y = 2^255 - 1 with the sign bit clear. It is expected to fail with the same text
  // as a point outside the subgroup.
  crypto::public_key not_a_point;
  std::memset(not_a_point.data, 0xff, 32);
  not_a_point.data[31] = 0x7f;

  struct bad_case
  {
    const char* what;
    std::uint32_t round;
    crypto::secret_key signing;
    std::vector<crypto::public_key> keys;
    crypto::secret_key priv;
    const char* error;
  };
  // The first row also has a zero signing key and a null public key, so its expected text shows
  // that the round is checked before them. The other rows keep the remaining arguments acceptable
  // for their round, which leaves one possible cause for each refusal.
  const std::vector<bad_case> cases = {
    {"round 0 before any key", 0, crypto::null_skey, {crypto::null_pkey}, crypto::null_skey, "Kex round must be > 0."},
    {"zero signing key", 2, crypto::null_skey, {}, good, "Invalid msg signing key."},
    {"signing key = l", 2, order, {}, good, "Invalid msg signing key."},
    {"signing key > l", 1, above_order, {}, good, "Invalid msg signing key."},
    {"signing key 0xff..", 2, all_ff, {}, good, "Invalid msg signing key."},
    {"zero round-1 key", 1, good, {}, crypto::null_skey, "Invalid msg privkey."},
    {"round-1 key = l", 1, good, {}, order, "Invalid msg privkey."},
    {"round-1 key > l", 1, good, {}, above_order, "Invalid msg privkey."},
    {"zero pubkey", 2, good, {point, crypto::null_pkey}, good, "Pubkey for message was invalid."},
    {"identity pubkey", 5, good, {identity_pub()}, good, "Pubkey for message was invalid."},
    {"small-order component", 2, good, {point, mixed_order}, good, "Pubkey for message was not in prime subgroup."},
    {"not a point", 3, good, {not_a_point}, good, "Pubkey for message was not in prime subgroup."},
  };
  for (const auto& c : cases)
  {
    // Created inside the loop, before the constructor runs, so that a line logged for one case
    // cannot satisfy the check of the next. A refusal has to be both thrown and logged under the
    // same text.
    kavrel_test::log_capture logs("multisig:ERROR");
    EXPECT_EQ(what_of([&] { multisig_kex_msg(c.round, c.signing, c.keys, c.priv); }), c.error) << c.what;
    EXPECT_TRUE(logs.has(c.error)) << c.what << logs.all_text();
  }

  // Each key fault of one round does not matter in the other.
  EXPECT_EQ(what_of([&] { multisig_kex_msg(1, good, {crypto::null_pkey}, good); }), "");
  // The mirror case: a null private key is refused in round 1 but ignored in round 2, as the null
  // public key above is ignored in round 1.
  EXPECT_EQ(what_of([&] { multisig_kex_msg(2, good, {point}, crypto::null_skey); }), "");
}

TEST(multisig_kex_msg, reading_refuses_malformed_texts)
{
  const crypto::secret_key signing = random_secret();
  const std::string r1_text = multisig_kex_msg(1, signing, {}, random_secret()).get_msg();
  // These are the decoded 128 bytes, which the length cases cut to 127 or extend to 129.
  // valid_body below is different: it is still base58 text and can be put straight after another
  // magic.
  const std::string r1_body = decode_body(r1_text);
  const std::string valid_body =
    multisig_kex_msg(2, signing, {random_pub()}, crypto::null_skey).get_msg().substr(13);

  struct bad_text
  {
    const char* what;
    std::string text;
    const char* error;
  };
  // The expected texts pin an order: length first, then the old magics, then base58, then whether
  // the magic is known. So an old magic before undecodable characters reports the old version, and
  // an unknown magic before them reports the decoding. The count case claims 127 keys, or 4064
  // bytes, with 96 bytes left in the body. The null, identity and small-order records are signed
  // correctly, so only their keys can be the reason for the refusal.
  const std::vector<bad_text> cases = {
    {"empty", "", "Kex message unexpectedly small."},
    {"12 characters", "MultisigxV2R", "Kex message unexpectedly small."},
    {"old magic alone", "MultisigV1", "Kex message unexpectedly small."},
    {"old magic, 13 chars", "MultisigV1abc", "V1 multisig kex messages are deprecated (unsafe)."},
    {"old magic, bad base58", "MultisigV1" + std::string(40, '0'), "V1 multisig kex messages are deprecated (unsafe)."},
    {"old kex magic", "MultisigxV1" + valid_body, "V1 multisig kex messages are deprecated (unsafe)."},
    {"round-1 magic, no body", r1_magic, "Deserializing kex msg failed."},
    {"round-n magic, no body", rn_magic, "Deserializing kex msg failed."},
    {"round-1 body of 127", r1_magic + tools::base58::encode(r1_body.substr(0, 127)), "Deserializing kex msg failed."},
    {"round-1 body of 129", r1_magic + tools::base58::encode(r1_body + '\0'), "Deserializing kex msg failed."},
    {"bad base58, round-1 magic", r1_magic + "0OIl", "Multisig kex msg decoding error."},
    {"bad base58, unknown magic", "MultisigxV3R1" + std::string("11111111111I"), "Multisig kex msg decoding error."},
    {"impossible block length", rn_magic + "1", "Multisig kex msg decoding error."},
    {"unknown magic", "MultisigxV3Rn" + valid_body, "Only v2 multisig kex messages are supported."},
    {"round 1 in a round-n record", handmade_rn(r1_magic, 1, 1, {random_pub()}, signing),
     "Invalid kex message round (must be > 1 for the general msg type)."},
    {"round 0 in a round-n record", handmade_rn(rn_magic, 0, 0, {}, signing),
     "Invalid kex message round (must be > 1 for the general msg type)."},
    {"trailing byte", handmade_rn(rn_magic, 2, 2, {random_pub()}, signing, std::string(1, '\0')),
     "Deserializing kex msg failed."},
    {"key count beyond the body", rn_magic + tools::base58::encode(std::string("\x02\x7f", 2) + std::string(96, 'a')),
     "Deserializing kex msg failed."},
    {"signed with the round-1 magic", handmade_rn(r1_magic, 2, 2, {random_pub()}, signing),
     "Multisig kex msg signature invalid."},
    {"signed over another round", handmade_rn(rn_magic, 2, 3, {random_pub()}, signing),
     "Multisig kex msg signature invalid."},
    {"null key", handmade_rn(rn_magic, 2, 2, {crypto::null_pkey}, signing), "Pubkey from message was invalid."},
    {"identity key", handmade_rn(rn_magic, 4, 4, {random_pub(), identity_pub()}, signing),
     "Pubkey from message was invalid."},
    {"small-order component",
     handmade_rn(rn_magic, 2, 2, {pk(rct::addKeys(rk(random_pub()), rk(crypto::null_pkey)))}, signing),
     "Pubkey from message was not in prime subgroup."},
  };
  for (const auto& c : cases)
  {
    kavrel_test::log_capture logs("multisig:ERROR");
    EXPECT_EQ(what_of([&] { multisig_kex_msg{c.text}; }), c.error) << c.what;
    EXPECT_TRUE(logs.has(c.error)) << c.what;
  }

  // The handmade writer agrees with the real one when it signs correctly.
  const std::string handmade = handmade_rn(rn_magic, 7, 7, {random_pub(), random_pub()}, signing);
  // Without this, a fault in handmade_rn could cause the refusals above by itself. A correctly
  // signed record has to be accepted and come back unchanged.
  EXPECT_EQ(multisig_kex_msg(handmade).get_msg(), handmade);
}

TEST(multisig_kex_msg, reading_refuses_bad_signing_keys)
{
  // The signing key of a round-1 body replaced, the signature kept.
  const std::string text = multisig_kex_msg(1, random_secret(), {}, random_secret()).get_msg();
  const std::string body = decode_body(text);
  const crypto::public_key mixed = pk(rct::addKeys(rk(random_pub()), rk(crypto::null_pkey)));
  struct bad_signer
  {
    crypto::public_key key;
    const char* error;
  };
  // The kept signature matches none of these signers, so the first three texts also show that the
  // signer is checked before the signature. The last key is an ordinary point, passes those checks
  // and fails at the signature.
  const std::vector<bad_signer> cases = {
    {crypto::null_pkey, "Message signing key was invalid."},
    {identity_pub(), "Message signing key was invalid."},
    {mixed, "Message signing key was not in prime subgroup."},
    {random_pub(), "Multisig kex msg signature invalid."},
  };
  for (const auto& c : cases)
  {
    std::string forged = body;
    // In a round-1 body the signer stands at bytes 32 to 63, after the private key and before the
    // signature.
    std::memcpy(&forged[32], c.key.data, 32);
    EXPECT_EQ(what_of([&] { multisig_kex_msg{r1_magic + tools::base58::encode(forged)}; }), c.error);
  }
}

TEST(multisig_kex_msg, any_changed_body_byte_is_refused)
{
  const crypto::secret_key signing = random_secret();
  // The two layouts differ in what a flipped bit can hit. The round-3 body has 1 + 1 + 2 * 32 + 32
  // + 64 = 162 bytes and starts with two varints, while the 128 bytes of round 1 have fixed
  // places.
  for (const std::string& text : {multisig_kex_msg(1, signing, {}, random_secret()).get_msg(),
                                  multisig_kex_msg(3, signing, {random_pub(), random_pub()}, {}).get_msg()})
  {
    const std::string body = decode_body(text);
    // Flips the lowest and the highest bit of a byte. In a varint the highest bit means that
    // another byte follows: round 3 followed by count 2 turns from 03 02 into 83 02, which reads
    // as round 259 and takes the count with it.
    for (std::size_t i = 0; i < body.size(); ++i)
      for (unsigned char bit : {0x01, 0x80})
      {
        std::string changed = body;
        changed[i] = static_cast<char>(changed[i] ^ bit);
        // The changed body is encoded again, so the text is valid base58 and the refusal has to
        // come from the checks behind the decoder.
        const std::string forged = text.substr(0, 13) + tools::base58::encode(changed);
        // Which error appears depends on the byte, so any text will do. The braces are needed:
        // multisig_kex_msg(forged); would declare a variable named forged instead of parsing the
        // text.
        EXPECT_NE(what_of([&] { multisig_kex_msg{forged}; }), "") << "byte " << i << " bit " << int(bit);
      }
  }
}

TEST(multisig_kex_msg, reading_a_round_gives_what_reading_one_by_one_gives)
{
  // Three signers sharing their keys pairwise, as in a round of a group:
  // every key arrives twice.
  const std::vector<crypto::secret_key> signing = {random_secret(), random_secret(), random_secret()};
  const crypto::public_key ab = random_pub(), ac = random_pub(), bc = random_pub();
  const std::vector<std::string> texts = {multisig_kex_msg(2, signing[0], {ab, ac}, {}).get_msg(),
                                          multisig_kex_msg(2, signing[1], {bc, ab}, {}).get_msg(),
                                          multisig_kex_msg(2, signing[2], {ac, bc}, {}).get_msg()};
  const auto msgs = multisig_kex_msg::read_all(texts);
  ASSERT_EQ(msgs.size(), texts.size());
  // The results must stand in the order of the texts, since a caller matches them by position.
  for (std::size_t i = 0; i < texts.size(); ++i)
  {
    const multisig_kex_msg alone(texts[i]);
    EXPECT_EQ(msgs[i].get_msg(), texts[i]);
    EXPECT_EQ(msgs[i].get_round(), alone.get_round());
    EXPECT_EQ(msgs[i].get_signing_pubkey(), alone.get_signing_pubkey());
    EXPECT_EQ(msgs[i].get_msg_pubkeys(), alone.get_msg_pubkeys());
  }
  EXPECT_TRUE(multisig_kex_msg::read_all({}).empty());
  // A round-1 text goes through read_all too and must keep its private key.
  const std::string r1 = multisig_kex_msg(1, signing[0], {}, signing[1]).get_msg();
  EXPECT_TRUE(multisig_kex_msg::read_all({r1}).front().get_msg_privkey() == signing[1]);

  // A key already seen in an earlier text spares only its subgroup test:
  // every other check of a later text still runs, and a bad key is refused
  // wherever it stands.
  const crypto::public_key mixed = pk(rct::addKeys(rk(ab), rk(crypto::null_pkey)));  // + order-4 point
  struct bad_round
  {
    const char* what;
    std::vector<std::string> texts;
    const char* error;
  };
  // Most rows put a good text first, so that its keys are already known when the bad one is read.
  // In the forged row ac and bc both come from texts[0] and texts[1], yet the record says round 2
  // and is signed over round 3. The second row turns the order round and has the bad key come
  // first.
  const std::vector<bad_round> cases = {
    {"small-order component after its clean twin", {texts[0], handmade_rn(rn_magic, 2, 2, {ab, mixed}, signing[1])},
     "Pubkey from message was not in prime subgroup."},
    {"small-order component first", {handmade_rn(rn_magic, 2, 2, {mixed, ab}, signing[1]), texts[0]},
     "Pubkey from message was not in prime subgroup."},
    {"seen keys under a forged signature", {texts[0], texts[1], handmade_rn(rn_magic, 2, 3, {ac, bc}, signing[2])},
     "Multisig kex msg signature invalid."},
    {"seen keys then a null key", {texts[0], handmade_rn(rn_magic, 2, 2, {ab, crypto::null_pkey}, signing[1])},
     "Pubkey from message was invalid."},
    {"seen keys then the identity", {texts[0], handmade_rn(rn_magic, 2, 2, {ac, identity_pub()}, signing[2])},
     "Pubkey from message was invalid."},
    {"a malformed text among good ones", {texts[0], texts[1], rn_magic + "1"}, "Multisig kex msg decoding error."},
  };
  for (const auto& c : cases)
  {
    // Reading one at a time sets the expected result: the loop stops at the first text that
    // throws, and read_all must report the same error for the list.
    const std::string one_by_one = what_of([&] {
      for (const std::string& t : c.texts)
        multisig_kex_msg{t};
    });
    EXPECT_EQ(one_by_one, c.error) << c.what;
    EXPECT_EQ(what_of([&] { multisig_kex_msg::read_all(c.texts); }), c.error) << c.what;
  }
}

TEST(multisig_kex_msg, copies_keep_their_own_private_key)
{
  const crypto::secret_key priv = random_secret();
  std::vector<multisig_kex_msg> msgs;
  {
    // The inner scope destroys the original before its copies are used, so a copy that merely
    // pointed at the original's secret would be caught.
    multisig_kex_msg original(1, random_secret(), {}, priv);
    msgs.push_back(original);
    msgs.push_back(std::move(original));
  }
  msgs.resize(8, msgs[0]);  // reallocation copies them again
  // Starts as a round-2 message without a private key, so the assignment has to replace the round,
  // the keys and the secret together.
  multisig_kex_msg assigned(2, random_secret(), {random_pub()}, {});
  // The vector held two messages before the resize, so index 3 is one of the copies made from
  // msgs[0].
  assigned = msgs[3];
  // Destroys the source of the assignment before the secret is compared.
  msgs.clear();
  EXPECT_TRUE(assigned.get_msg_privkey() == priv);
  EXPECT_EQ(multisig_kex_msg(assigned.get_msg()).get_round(), 1u);
}

TEST(multisig_kex_msg, reads_messages_written_by_an_independent_writer)
{
  const crypto::secret_key signing = random_secret(), priv = random_secret();
  const std::vector<crypto::public_key> keys{random_pub(), random_pub(), random_pub()};
  std::string all_keys;
  for (const auto& k : keys)
    all_keys += hex(k.data);
  // One line per message: round, signing key and payload, with "-" for an empty payload so that
  // the line still splits into three words. The script signs with r = k - c*s mod L, which makes
  // c*P + r*G equal to k*G, the point hashed into c. For round 300 it derives the count from the
  // payload: 96 bytes give three keys.
  const auto res = kavrel_test::run_python(python_writer, "1 " + hex(signing.data) + " " + hex(priv.data) + "\n" +
                                                            "2 " + hex(signing.data) + " -\n" + "300 " +
                                                            hex(signing.data) + " " + all_keys + "\n");
  ASSERT_EQ(res.exit_code, 0);
  std::istringstream lines(res.out);
  std::string r1, r2, r300;
  lines >> r1 >> r2 >> r300;

  // Parsing verifies the signature, so a digest or layout that differed between the two sides
  // would throw here and fail the test.
  const multisig_kex_msg m1(r1), m2(r2), m300(r300);
  EXPECT_EQ(m1.get_msg(), r1);
  EXPECT_EQ(m1.get_round(), 1u);
  EXPECT_TRUE(m1.get_msg_privkey() == priv);
  EXPECT_EQ(m1.get_signing_pubkey(), pub_of(signing));
  EXPECT_EQ(m2.get_round(), 2u);
  EXPECT_TRUE(m2.get_msg_pubkeys().empty());
  EXPECT_EQ(m300.get_round(), 300u);
  // The order of the keys is part of the signed data and has to survive the parsing.
  EXPECT_EQ(m300.get_msg_pubkeys(), keys);
  EXPECT_EQ(m300.get_msg(), r300);
}
