// State files of the message store built by the tests themselves, byte by
// byte from the file layout, and enciphered with libsodium's ChaCha20 under
// the slow hash of the view key: the code under test only reads them.
//
// Body: version, active, N, network, M, signers, messages, next id,
// persisted flag. Signer: version, label, transport address, address known,
// spend key, view key, is me, index, token, auto-config public and secret
// keys, auto-config transport address, running. Message: version, id, type,
// direction, content, created, modified, sent, signer index, hash, state,
// transfer count, round, signature count, transport id.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/slow_hash.h"
#include "wallet/mms/message_store.h"

namespace mms_fixture
{
  // Turns plain descriptions of signers, messages and a store into the bytes of a state file, and
  // compares a loaded record with its description. A test fills a store, body() serialises it,
  // file() enciphers the result and envelope() puts the header in front; expect_equal() then
  // checks what the reader made of it. Nothing here keeps state, so the same store, view key and
  // iv give the same bytes. Body integers go through varint(), seven bits a byte, lowest group
  // first, the high bit set on all but the last byte: 300 becomes 0xac 0x02, and 0 a single 0x00.
  inline std::string varint(std::uint64_t v)
  {
    std::string out;
    while (v >= 0x80)
    {
      out.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
  }
  // The prefix counts bytes, so zeros and non-text bytes inside s survive; an empty string is the
  // single byte 0x00.
  inline std::string str(const std::string& s) { return varint(s.size()) + s; }
  inline std::string flag(bool b) { return std::string(1, b ? '\1' : '\0'); }
  // One fill number stands for a whole 32-byte key, which all_bytes() can check later. The
  // parentheses matter: with braces the initializer-list constructor would win and give two
  // characters.
  inline std::string key(std::uint8_t fill) { return std::string(32, static_cast<char>(fill)); }

  // The key members are fill bytes for key(), not keys. Member order matters too:
  // two_signers_three_messages() initialises by position.
  struct signer
  {
    std::string label, transport_address;
    bool known = false;
    std::uint8_t spend = 0, view = 0;
    bool is_me = false;
    std::uint32_t index = 0;
    std::string token;
    std::uint8_t ac_public = 0, ac_secret = 0;
    std::string ac_transport_address;
    bool running = false;
  };

  // Type, direction and state are plain numbers, not the store's enums, so a fixture can carry any
  // value. Filled by position, like signer.
  struct message
  {
    std::uint32_t id = 0, type = 0, direction = 0;
    std::string content;
    std::uint64_t created = 0, modified = 0, sent = 0;
    std::uint32_t signer_index = 0;
    std::uint8_t hash = 0;
    std::uint32_t state = 0, transfer_count = 0, round = 0, signature_count = 0;
    std::string transport_id;
  };

  // n and m are written as given and are not derived from signers, so a fixture can state counts
  // that differ from its list.
  struct store
  {
    bool active = false;
    std::uint32_t n = 0;
    std::uint64_t nettype = 0;
    std::uint32_t m = 0;
    std::vector<signer> signers;
    std::vector<message> messages;
    std::uint32_t next_id = 1;
    bool persisted = false;
  };

  inline std::string signer_bytes(const signer& s)
  {
    // The order of the terms is the file layout. Flags and keys carry no length, so one term left
    // out or moved shifts everything the reader takes after it.
    return varint(0) + str(s.label) + str(s.transport_address) + flag(s.known) + key(s.spend) + key(s.view) +
           flag(s.is_me) + varint(s.index) + str(s.token) + key(s.ac_public) + key(s.ac_secret) +
           str(s.ac_transport_address) + flag(s.running);
  }

  inline std::string message_bytes(const message& m)
  {
    return varint(0) + varint(m.id) + varint(m.type) + varint(m.direction) + str(m.content) + varint(m.created) +
           varint(m.modified) + varint(m.sent) + varint(m.signer_index) + key(m.hash) + varint(m.state) +
           varint(m.transfer_count) + varint(m.round) + varint(m.signature_count) + str(m.transport_id);
  }

  inline std::string body(const store& s)
  {
    // The network number sits between n and m here, and both of those are varints: swapping terms
    // would still parse, with wrong values.
    std::string out = varint(0) + flag(s.active) + varint(s.n) + varint(s.nettype) + varint(s.m);
    // The count comes from the vector itself, so it agrees with the entries that follow.
    out += varint(s.signers.size());
    for (const signer& x : s.signers)
      out += signer_bytes(x);
    out += varint(s.messages.size());
    for (const message& x : s.messages)
      out += message_bytes(x);
    return out + varint(s.next_id) + flag(s.persisted);
  }

  // The view key the fixtures are enciphered for, and its file key.
  inline crypto::secret_key view_key(std::uint8_t fill = 0x21)
  {
    crypto::secret_key k;
    std::memset(k.data, fill, sizeof(k.data));
    // The last byte is the most significant of a little-endian scalar. At 0x05 the number stays
    // below the ed25519 group order, whose top byte is 0x10; 0x21 throughout would exceed it.
    k.data[31] = 0x05;
    return k;
  }
  // The hash covers the 32 raw bytes of the view key, and its whole output serves as the cipher
  // key.
  inline std::string file_key(const crypto::secret_key& view)
  {
    char out[32];
    qs_slow_hash(view.data, 32, out, 0, 0, 0);
    return std::string(out, 32);
  }

  // ChaCha20 is a XOR stream, so the same call also deciphers. The library takes 32 bytes of key
  // and 8 of iv without being told their sizes; the caller must supply that many.
  inline std::string sodium_chacha20(const std::string& key, const std::string& iv, const std::string& data)
  {
    std::string out(data.size(), '\0');
    if (!data.empty())
      crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&out[0]),
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                 reinterpret_cast<const unsigned char*>(iv.data()),
                                 reinterpret_cast<const unsigned char*>(key.data()));
    return out;
  }

  // The iv goes in raw, without a length, while magic and cipher text are length-prefixed. Magic
  // and version are parameters so that a test can write other headers.
  inline std::string envelope(const std::string& iv, const std::string& cipher, const std::string& magic = "MMS",
                              std::uint32_t version = 0)
  {
    std::string out = str(magic);
    // Unlike the body's integers, this version is four fixed bytes, lowest first: 1 gives 01 00 00
    // 00.
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>((version >> (8 * i)) & 0xff));
    return out + iv + str(cipher);
  }

  // A whole state file for `view` holding `body_bytes`.
  inline std::string file(const std::string& body_bytes, const crypto::secret_key& view = view_key(),
                          const std::string& iv = std::string("\x10\x32\x54\x76\x98\xba\xdc\xfe", 8))
  {
    // The same iv enciphers the body and stands in the header, since the reader can only rebuild
    // the key stream from the one it finds there.
    return envelope(iv, sodium_chacha20(file_key(view), iv, body_bytes));
  }

  // Two signers and three messages, as a set-up 2-of-2 store holds them.
  inline store two_signers_three_messages()
  {
    store s;
    s.active = true;
    s.n = 2;
    s.m = 2;
    s.nettype = 0;
    signer me{"alice", "BM-alice", true, 0x11, 0x12, true, 0, "mms0123456789", 0x13, 0x14, "BM-chan", true};
    signer other{"bob", "BM-bob", true, 0x21, 0x22, false, 1, "", 0, 0, "", false};
    s.signers = {me, other};
    // The explicit length 9 keeps the zero byte and the 0xff after the seven letters of "key set";
    // without it the string would end at the zero.
    message a{1, 0, 1, std::string("key set\0\xff", 9), 1700000000, 1700000001, 1700000002, 1, 0x31, 1, 0, 0, 0, ""};
    message b{2, 0, 0, "their key set", 1700000100, 1700000100, 0, 1, 0x32, 2, 0, 0, 1, "msgid-2"};
    // 300 characters need a two-byte length prefix, which the shorter strings do not exercise.
    message c{3, 5, 0, std::string(300, 'n'), 1700000200, 1700000300, 0, 1, 0x33, 3, 7, 2, 0, "msgid-3"};
    s.messages = {a, b, c};
    // One past the highest message id in use.
    s.next_id = 4;
    s.persisted = true;
    return s;
  }

  inline bool all_bytes(const void* data, std::size_t n, std::uint8_t fill)
  {
    // Compared as unsigned bytes: through a signed char, a fill of 0x80 or more would never match.
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] != fill)
        return false;
    return true;
  }

  // The store's record against the fixture it was read from.
  inline void expect_equal(const mms::message_store_record& r, const store& s)
  {
    EXPECT_EQ(r.m_active, s.active);
    EXPECT_EQ(r.m_num_authorized_signers, s.n);
    EXPECT_EQ(r.m_nettype, s.nettype);
    EXPECT_EQ(r.m_num_required_signers, s.m);
    EXPECT_EQ(r.m_next_message_id, s.next_id);
    EXPECT_EQ(r.m_persisted_flag, s.persisted);
    // A fatal check, because the loop indexes both lists by the fixture's size. It leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(r.m_signers.size(), s.signers.size());
    for (std::size_t i = 0; i < s.signers.size(); ++i)
    {
      const mms::authorized_signer& g = r.m_signers[i];
      const signer& e = s.signers[i];
      EXPECT_EQ(g.label, e.label) << i;
      EXPECT_EQ(g.transport_address, e.transport_address) << i;
      EXPECT_EQ(g.kavrel_address_known, e.known) << i;
      EXPECT_TRUE(all_bytes(g.kavrel_address.m_spend_public_key.data, 32, e.spend)) << i;
      EXPECT_TRUE(all_bytes(g.kavrel_address.m_view_public_key.data, 32, e.view)) << i;
      EXPECT_EQ(g.is_me, e.is_me) << i;
      EXPECT_EQ(g.index, e.index) << i;
      EXPECT_EQ(g.auto_config_token, e.token) << i;
      EXPECT_TRUE(all_bytes(g.auto_config_public_key.data, 32, e.ac_public)) << i;
      EXPECT_TRUE(all_bytes(g.auto_config_secret_key.data, 32, e.ac_secret)) << i;
      EXPECT_EQ(g.auto_config_transport_address, e.ac_transport_address) << i;
      EXPECT_EQ(g.auto_config_running, e.running) << i;
    }
    ASSERT_EQ(r.m_messages.size(), s.messages.size());
    for (std::size_t i = 0; i < s.messages.size(); ++i)
    {
      const mms::message& g = r.m_messages[i];
      const message& e = s.messages[i];
      EXPECT_EQ(g.id, e.id) << i;
      EXPECT_EQ(static_cast<std::uint32_t>(g.type), e.type) << i;
      EXPECT_EQ(static_cast<std::uint32_t>(g.direction), e.direction) << i;
      EXPECT_EQ(g.content, e.content) << i;
      EXPECT_EQ(g.created_time, e.created) << i;
      EXPECT_EQ(g.modified_time, e.modified) << i;
      EXPECT_EQ(g.sent_time, e.sent) << i;
      EXPECT_EQ(g.signer_index, e.signer_index) << i;
      EXPECT_TRUE(all_bytes(g.hash.data, 32, e.hash)) << i;
      EXPECT_EQ(static_cast<std::uint32_t>(g.state), e.state) << i;
      EXPECT_EQ(g.transfer_count, e.transfer_count) << i;
      EXPECT_EQ(g.round, e.round) << i;
      EXPECT_EQ(g.signature_count, e.signature_count) << i;
      EXPECT_EQ(g.transport_id, e.transport_id) << i;
    }
  }
}
