// Message encryption and exchange: the cipher against libsodium, and whole
// exchanges between stores through the Python PyBitmessage stand-in
// (auto-configuration of a 2-of-3 group, tampered messages, signer
// configurations from strangers, a check stopped right after its store).
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crypto/chacha.h"
#include "log_capture.h"
#include "mms_store_fixtures.h"
#include "storages/portable_storage.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"

using mms::message_direction;
using mms::message_state;
using mms::message_store;
using mms::message_type;
using mms_fixture::address_a;
using mms_fixture::address_b;
using mms_fixture::address_c;
using mms_fixture::wallet_identity;

namespace
{
  // Returns "wait: " plus the store's reason when nothing can be processed yet, otherwise the step
  // codes, each closed by a semicolon: steps 8 and 9 would read "8;9;". The caller's steps vector
  // stays filled, so a test can go on to use steps[0].message_ids after checking the text.
  std::string step_text(const message_store& s, const mms::multisig_wallet_state& state,
                        std::vector<mms::processing_data>& steps)
  {
    std::string reason;
    if (!s.select_processable_messages(state, false, steps, reason))
      return "wait: " + reason;
    std::string text;
    for (const auto& step : steps)
      text += std::to_string(static_cast<int>(step.processing)) + ";";
    return text;
  }

  // add_message returns a position in m_messages, while send_message wants the message's id, so
  // the position is turned into the id here. Nothing goes out until the caller passes that id to
  // send_message.
  std::uint32_t queue(message_store& s, const mms::multisig_wallet_state& state, std::uint32_t signer,
                      message_type type, const std::string& content)
  {
    const std::size_t index = s.add_message(state, signer, type, message_direction::out, content);
    return s.record().m_messages[index].id;
  }

  std::string b64(const std::string& s)
  {
    return quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

  // The stub's inbox, read and written as transport messages.
  struct inbox_entry
  {
    std::string msgid, to;
    mms::transport_message message;
  };

  // Takes the stub's whole inbox and undoes the transport encoding, so a test can change single
  // fields of a message. Its result can be handed back to write_inbox.
  std::vector<inbox_entry> read_inbox(const mms_fixture::bitmessage_stub& stub)
  {
    mms::bitmessage_rpc::inbox_messages_response_t inbox;
    // The stub's answer is wrapped in an object under "inboxMessages", the shape parse_inbox is
    // given here, so the same parser serves the tests.
    EXPECT_TRUE(mms::bitmessage_xml::parse_inbox("{\"inboxMessages\": " + stub.call("testInbox") + "}", inbox));
    std::vector<inbox_entry> entries;
    for (const auto& e : inbox.inboxMessages)
    {
      inbox_entry entry{e.msgid, e.toAddress, {}};
      EXPECT_TRUE(mms::bitmessage_xml::decode_inbox_message(e.message, entry.message));
      entries.push_back(entry);
    }
    return entries;
  }

  // The reverse of read_inbox: it replaces the stub's inbox with these entries under their old
  // msgids. Entries left out of the vector are gone from the inbox.
  void write_inbox(const mms_fixture::bitmessage_stub& stub, const std::vector<inbox_entry>& entries)
  {
    std::string json = "[";
    for (const inbox_entry& e : entries)
    {
      quex::serialization::portable_storage stg;
      e.message.store(stg);
      std::string text;
      stg.dump_as_json(text, 0, true);
      // The array starts as "[", size 1, so the first entry gets no comma and later ones do. The
      // message text is base64-encoded twice, and a reader has to undo both layers.
      json += std::string(json.size() > 1 ? "," : "") + "{\"msgid\": \"" + e.msgid + "\", \"toAddress\": \"" + e.to +
              "\", \"message\": \"" + b64(b64(text)) + "\", \"encodingType\": 2}";
    }
    EXPECT_EQ(stub.call("testSetInbox", {json + "]"}), "ok");
  }

  std::vector<std::string> contents(const message_store& s)
  {
    std::vector<std::string> out;
    for (const mms::message& m : s.record().m_messages)
      out.push_back(m.content);
    return out;
  }
}

// Encrypts with the library, then rebuilds the key from the receiver's secret view key with
// libsodium alone. The library's own decrypt comes last, so an error shared by encrypt and decrypt
// cannot hide behind a clean round trip.
TEST(message_store_exchange, encrypts_for_the_receiver_as_libsodium_derives_it)
{
  // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure, so
  // anything from 0 up is fine.
  ASSERT_GE(sodium_init(), 0);
  wallet_identity receiver;
  // The length 20 is 17 characters of text plus three raw bytes; without it the string would end
  // at the zero byte. The 1000 characters run over 16 ChaCha20 blocks of 64 bytes, and the empty
  // string is the lower edge.
  for (const std::string& plaintext : {std::string("multisig key set \x00\x01\xff", 20), std::string(1000, 'x'), std::string()})
  {
    std::string ciphertext;
    crypto::public_key r;
    crypto::chacha_iv iv;
    // Encryption needs nothing secret from the receiver, just the public view key. It fills in r
    // and iv, which must travel with the ciphertext, as decrypt cannot work without them.
    message_store::encrypt(receiver.state.address.m_view_public_key, plaintext, ciphertext, r, iv);
    ASSERT_EQ(ciphertext.size(), plaintext.size());

    // derivation = 8 * (v * R), then one slow hash as the ChaCha20 key.
    unsigned char vr[32], derivation[32];
    // The scalar 8 in little-endian form: first byte 8, the other 31 zero. The noclamp calls
    // matter, because clamping sets a high bit and would turn 8 into another scalar.
    unsigned char eight[32] = {8};
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(vr, reinterpret_cast<const unsigned char*>(&receiver.state.view_secret_key),
                                                reinterpret_cast<const unsigned char*>(&r)),
              0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(derivation, eight, vr), 0);
    crypto::chacha_key key;
    crypto::generate_chacha_key(derivation, sizeof(derivation), key, 1);
    std::string sodium_plain(plaintext.size(), '\0');
    // ChaCha20 XORs a key stream over the data, so the same call enciphers and deciphers. For the
    // empty plaintext there is nothing to do, and sodium_plain already equals it.
    if (!plaintext.empty())
      crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&sodium_plain[0]),
                                 reinterpret_cast<const unsigned char*>(ciphertext.data()), ciphertext.size(),
                                 reinterpret_cast<const unsigned char*>(&iv), key.data);
    EXPECT_EQ(sodium_plain, plaintext);

    std::string back;
    message_store::decrypt(ciphertext, r, iv, receiver.state.view_secret_key, back);
    EXPECT_EQ(back, plaintext);
  }
  EXPECT_EQ(kavrel_test::hex_of(crypto::qs_fast_hash("", 0)),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // The subject shows the time in UTC: 1714564800 is noon on 1 May 2024. The early time below it
  // gives the text <unknown> in place of a date.
  EXPECT_EQ(message_store::message_subject(1714564800), "MMS V0 2024-05-01 12:00:00");
  EXPECT_EQ(message_store::message_subject(1234567889), "MMS V0 <unknown>");
}

// Alice knows just the labels of the other two. She hands out tokens, collects a data message from
// each joiner, completes her configuration from them and sends it back. The tampering part then
// reuses the configured group, so it depends on everything before it.
TEST(message_store_exchange, two_of_three_group_configures_itself_and_skips_tampered_messages)
{
  mms_fixture::bitmessage_stub stub;
  wallet_identity a, b, c;
  auto sa = stub.store(), sb = stub.store(), sc = stub.store();
  std::vector<mms::processing_data> steps;
  std::vector<mms::message> got;

  // The two numbers are the signers in total and the signers required, so 3, 2 means 2-of-3.
  // Alice's own entry is at index 0, which leaves 1 and 2 for the others.
  sa->setup_store(a.state, "alice", address_a, 3, 2);
  sa->set_signer(a.state, 1, std::string("bob"), boost::none, boost::none);
  sa->set_signer(a.state, 2, std::string("carol"), boost::none, boost::none);
  sa->begin_auto_config(a.state);
  EXPECT_EQ(step_text(*sa, a.state, steps), "wait: The signer config is not complete.");

  // Holds references, so the loops work on the test's own stores and identities and their changes
  // last beyond the loop.
  struct joiner
  {
    message_store& store;
    wallet_identity& id;
    std::string address;
    std::uint32_t index;
  };
  for (const joiner& j : {joiner{*sb, b, address_b, 1}, joiner{*sc, c, address_c, 2}})
  {
    // The joiner starts without a label; it receives the one alice chose once her configuration is
    // applied, which the second loop checks.
    j.store.setup_store(j.id.state, "", j.address, 3, 2);
    std::string token;
    ASSERT_TRUE(message_store::validate_auto_config_token(sa->get_signer(j.index).auto_config_token, token));
    const std::size_t index = j.store.add_auto_config_data_message(j.id.state, token);
    j.store.send_message(j.id.state, j.store.record().m_messages[index].id);
    EXPECT_EQ(j.store.record().m_messages[index].state, message_state::sent);
    // Checked after bob alone has answered: with one of two data messages in, alice must still
    // wait. After carol's turn the check follows the loop.
    if (j.index == 1)
    {
      ASSERT_TRUE(sa->check_for_messages(a.state, got));
      EXPECT_EQ(step_text(*sa, a.state, steps),
                "wait: Auto-config cannot proceed because auto config data from other signers is not complete");
    }
  }
  ASSERT_TRUE(sa->check_for_messages(a.state, got));
  // One step covers the arrived data messages, so every id in it is processed before the step is
  // marked as done. The next selection then gives 0 instead of 9.
  ASSERT_EQ(step_text(*sa, a.state, steps), "9;");
  for (const std::uint32_t id : steps[0].message_ids)
    sa->process_auto_config_data_message(id);
  sa->mark_messages_processed(steps[0]);
  ASSERT_TRUE(sa->signer_config_is_complete());
  EXPECT_EQ(step_text(*sa, a.state, steps), "0;");  // prepare_multisig

  std::string config;
  sa->get_signer_config(config);
  for (std::uint32_t i = 1; i < 3; ++i)
    sa->send_message(a.state, queue(*sa, a.state, i, message_type::signer_config, config));
  for (const joiner& j : {joiner{*sb, b, address_b, 1}, joiner{*sc, c, address_c, 2}})
  {
    ASSERT_TRUE(j.store.check_for_messages(j.id.state, got));
    ASSERT_EQ(step_text(j.store, j.id.state, steps), "8;");
    j.store.apply_signer_config(j.id.state, j.store.get_message_by_id(steps[0].message_ids[0]).content);
    j.store.mark_messages_processed(steps[0]);
    j.store.end_auto_config();
    EXPECT_EQ(step_text(j.store, j.id.state, steps), "0;");
    // Bob is signer 1 in alice's store but signer 0 in his own, so the order differs between
    // stores. The checksums must agree all the same, or signers could not compare them.
    EXPECT_EQ(j.store.signer_config_checksum(), sa->signer_config_checksum());
    EXPECT_EQ(j.store.get_signer(0).label, j.index == 1 ? "bob" : "carol");
  }
  sa->end_auto_config();
  EXPECT_NE(stub.log().find("POST / HTTP"), std::string::npos);

  // Tampering in transit: five notes from alice to bob; the second has its
  // content altered, the third also its hash recomputed, the fifth a type
  // no wallet knows.
  for (const char* text : {"first", "second", "third", "fourth", "fifth"})
    sa->send_message(a.state, queue(*sa, a.state, 1, message_type::note, text));
  std::vector<inbox_entry> inbox = read_inbox(stub);
  // These point into inbox, so changing a note changes the entry that write_inbox sends. Inbox
  // must not grow or shrink while they are in use.
  std::vector<inbox_entry*> notes;
  // Picks out the notes by type, since the group's configuration also went through this stub. The
  // indexes below rely on the notes standing in the order they were sent.
  for (inbox_entry& e : inbox)
    if (e.message.type == static_cast<std::uint32_t>(message_type::note))
      notes.push_back(&e);
  ASSERT_EQ(notes.size(), 5u);
  notes[4]->message.type = 42;
  // Flipping the lowest bit turns "second" into "recond". The stored hash no longer fits, so this
  // note fails at the hash check.
  notes[1]->message.content[0] ^= 1;
  notes[2]->message.content[0] ^= 1;
  // With its hash recomputed, the altered "uhird" passes the hash check and has to be caught by
  // the signature, which covers what a plain hash cannot prove.
  notes[2]->message.hash = crypto::qs_fast_hash(notes[2]->message.content.data(), notes[2]->message.content.size());
  write_inbox(stub, inbox);

  const std::size_t before = sb->record().m_messages.size();
  kavrel_test::log_capture log("wallet.mms:WARNING");
  ASSERT_TRUE(sb->check_for_messages(b.state, got));
  const std::vector<std::string> stored = contents(*sb);
  // Just "first" and "fourth" are added. "fourth" comes after two bad notes, so a bad message is
  // skipped and does not end the check.
  ASSERT_EQ(stored.size(), before + 2);
  EXPECT_EQ(stored[before], "first");
  EXPECT_EQ(stored[before + 1], "fourth");
  EXPECT_EQ(log.count("Message hash mismatch"), 1u) << log.all_text();
  EXPECT_EQ(log.count("Message signature not valid"), 1u) << log.all_text();
  EXPECT_EQ(log.count("of unknown type 42"), 1u) << log.all_text();
  // The bad ones stay skipped; nothing is taken twice.
  EXPECT_FALSE(sb->check_for_messages(b.state, got));
}

// Encrypting for bob takes just his public view key, so a stranger can send him a well-formed
// configuration. Bob has to drop it because its sender is not among his signers, then accept the
// same kind of message from alice.
TEST(message_store_exchange, signer_config_is_taken_only_from_a_known_signer)
{
  mms_fixture::bitmessage_stub stub;
  wallet_identity a, b, stranger;
  auto sa = stub.store(), sb = stub.store(), sx = stub.store();
  sb->setup_store(b.state, "bob", address_b, 2, 2);
  sb->set_signer(b.state, 1, std::string("alice"), address_a, a.state.address);
  sa->setup_store(a.state, "alice", address_a, 2, 2);
  sa->set_signer(a.state, 1, std::string("bob"), address_b, b.state.address);
  sx->setup_store(stranger.state, "mallory", address_c, 2, 2);
  sx->set_signer(stranger.state, 1, std::string("bob"), address_b, b.state.address);

  std::string forged;
  sx->get_signer_config(forged);
  sx->send_message(stranger.state, queue(*sx, stranger.state, 1, message_type::signer_config, forged));
  std::vector<mms::message> got;
  kavrel_test::log_capture log("wallet.mms:WARNING");
  EXPECT_FALSE(sb->check_for_messages(b.state, got));
  EXPECT_TRUE(sb->record().m_messages.empty());
  EXPECT_EQ(log.count("Skipping a signer config"), 1u) << log.all_text();

  std::string config;
  sa->get_signer_config(config);
  sa->send_message(a.state, queue(*sa, a.state, 1, message_type::signer_config, config));
  // The stranger's message came first and does not block alice's. The id in the selected step must
  // be the one in got, so that the caller can fetch and apply the right message.
  ASSERT_TRUE(sb->check_for_messages(b.state, got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].content, config);
  std::vector<mms::processing_data> steps;
  EXPECT_EQ(step_text(*sb, b.state, steps), "8;");
  EXPECT_EQ(steps[0].message_ids, std::vector<std::uint32_t>{got[0].id});
}

TEST(message_store_exchange, failed_transport_leaves_messages_unsent_and_stores_nothing)
{
  mms_fixture::bitmessage_stub stub;
  wallet_identity a, b;
  auto sa = stub.store();
  sa->setup_store(a.state, "alice", address_a, 2, 2);
  sa->set_signer(a.state, 1, std::string("bob"), address_b, b.state.address);
  // The address stays right and the login is wrong, so the stub is reached and answers 401, which
  // surfaces as no_connection_to_bitmessage.
  sa->set_transport_options(stub.url(), quex::wipeable_string("tester:wrong"));
  const std::uint32_t id = queue(*sa, a.state, 1, message_type::note, "hello");
  EXPECT_THROW(sa->send_message(a.state, id), tools::error::no_connection_to_bitmessage);
  // The state changes to sent after a successful transfer, not before; a failed one leaves the
  // message ready for another attempt.
  EXPECT_EQ(sa->get_message_by_id(id).state, message_state::ready_to_send);
  std::vector<mms::message> got;
  EXPECT_THROW(sa->check_for_messages(a.state, got), tools::error::no_connection_to_bitmessage);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(sa->record().m_messages.size(), 1u);
  EXPECT_NE(stub.log().find("401"), std::string::npos);
}

TEST(message_store_exchange, check_stopped_right_after_its_store_takes_nothing_twice)
{
  mms_fixture::bitmessage_stub stub;
  kavrel_test::temp_dir dir;
  wallet_identity a, b;
  b.state.state_file = dir.file("bob.mms");
  auto sa = stub.store();
  sa->setup_store(a.state, "alice", address_a, 2, 2);
  sa->set_signer(a.state, 1, std::string("bob"), address_b, b.state.address);
  {
    auto sb = stub.store();
    sb->setup_store(b.state, "bob", address_b, 2, 2);
    sb->set_signer(b.state, 1, std::string("alice"), address_a, a.state.address);
  }
  sa->send_message(a.state, queue(*sa, a.state, 1, message_type::note, "once"));

  // The child takes the message in and ends at once: no later save.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, as a failed gtest check there would not reach the
  // parent. _exit skips destructors, so the child's copies of the stub and the temporary directory
  // are not torn down under the parent.
  if (child == 0)
  {
    auto sb = stub.store();
    sb->read_from_file(b.state, b.state.state_file, false);
    std::vector<mms::message> got;
    const bool stored = sb->check_for_messages(b.state, got);
    ::_exit(stored && got.size() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto sb = stub.store();
  sb->read_from_file(b.state, b.state.state_file, false);
  // The parent reads the file afresh, so what it finds is what the child's check saved by itself.
  // The next check must then report nothing new.
  ASSERT_EQ(sb->record().m_messages.size(), 1u);
  EXPECT_FALSE(sb->record().m_messages[0].transport_id.empty());
  std::vector<mms::message> got;
  EXPECT_FALSE(sb->check_for_messages(b.state, got));
  EXPECT_EQ(contents(*sb), std::vector<std::string>{"once"});
}

TEST(message_store_exchange, stop_during_a_slow_fetch_ends_the_check_at_once)
{
  mms_fixture::bitmessage_stub stub;
  wallet_identity a, b;
  auto sa = stub.store(), sb = stub.store();
  sa->setup_store(a.state, "alice", address_a, 2, 2);
  sa->set_signer(a.state, 1, std::string("bob"), address_b, b.state.address);
  sb->setup_store(b.state, "bob", address_b, 2, 2);
  sb->set_signer(b.state, 1, std::string("alice"), address_a, a.state.address);
  sa->send_message(a.state, queue(*sa, a.state, 1, message_type::note, "late"));
  // Set after the send, so that the delay slows bob's fetch and not alice's message.
  ASSERT_EQ(stub.call("testDelay", {"2"}), "ok");

  // From here until join no ASSERT may be used: its early return would destroy a running thread
  // object and terminate the whole test program.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sb->stop();
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<mms::message> got;
  const bool stored = sb->check_for_messages(b.state, got);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_FALSE(stored);
  // The stop comes at about 200 ms, so 1200 leaves a second of slack for a busy machine.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1200);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(sb->record().m_messages.empty());

  // The next check waits for the abandoned fetch and then takes the message.
  ASSERT_TRUE(sb->check_for_messages(b.state, got));
  // The stop ended the check it interrupted and no later one, and the message it left behind was
  // not lost.
  EXPECT_EQ(contents(*sb), std::vector<std::string>{"late"});
}
