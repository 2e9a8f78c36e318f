// The state file: byte layout against files the tests build themselves,
// libsodium's ChaCha20 and a frozen key, failures of reading and writing,
// the older portable-binary form, and writers killed or cut short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "allocation_probe.h"
#include "file_io_utils.h"
#include "legacy_archive_writer.h"
#include "log_capture.h"
#include "mms_file_fixtures.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"

using namespace mms_fixture;
using kavrel_test::to_hex;

namespace
{
  std::string read_file(const std::string& path)
  {
    std::string bytes;
    EXPECT_TRUE(quex::file_io_utils::load_file_to_string(path, bytes)) << path;
    return bytes;
  }

  void write_file(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  mms::multisig_wallet_state wallet_state(const crypto::secret_key& view = view_key())
  {
    mms::multisig_wallet_state s;
    s.view_secret_key = view;
    return s;
  }

  // The body of a state file, deciphered by libsodium.
  std::string body_of(const std::string& file_bytes, const crypto::secret_key& view = view_key())
  {
    static const std::string default_key = file_key(view_key());
    mms::file_data envelope;
    EXPECT_TRUE(mms::parse_file_data(file_bytes, envelope));
    const std::string iv(reinterpret_cast<const char*>(envelope.iv.data), 8);
    return sodium_chacha20(view == view_key() ? default_key : file_key(view), iv, envelope.encrypted_data);
  }

  // A store read from a fixture file.
  std::unique_ptr<mms::message_store> loaded(const std::string& path, bool deprecated = false)
  {
    auto store = std::make_unique<mms::message_store>(nullptr);
    store->read_from_file(wallet_state(), path, deprecated);
    return store;
  }

  std::string record_bytes(const mms::message_store& store)
  {
    std::string bytes;
    EXPECT_TRUE(mms::store_record_to_bytes(store.record(), bytes));
    return bytes;
  }

  // A store whose file is large enough that writing it takes a while.
  store large_store(char fill)
  {
    store s = two_signers_three_messages();
    for (std::uint32_t i = 0; i < 200; ++i)
    {
      message m;
      m.id = 4 + i;
      m.type = 3;
      m.content = std::string(1500 + i, static_cast<char>(fill + (i % 7)));
      m.created = 1700001000 + i;
      s.messages.push_back(m);
    }
    s.next_id = 204;
    return s;
  }
}

TEST(message_store_file, reads_the_layout_and_writes_it_back)
{
  kavrel_test::temp_dir dir;
  const store fixture = two_signers_three_messages();
  const std::string path = dir.file("w.mms");
  write_file(path, file(body(fixture)));

  auto store = loaded(path);
  expect_equal(store->record(), fixture);
  EXPECT_TRUE(store->get_active());
  EXPECT_EQ(store->get_filename(), path);

  // Written again: the same body under a fresh IV, read back by libsodium.
  const std::string again = dir.file("again.mms");
  store->write_to_file(wallet_state(), again);
  const std::string bytes = read_file(again);
  EXPECT_EQ(body_of(bytes), body(fixture));
  EXPECT_NE(bytes.substr(8, 8), file(body(fixture)).substr(8, 8));

  // The other records of the format: a signer configuration and the
  // auto-config data, exactly as the layout lists them.
  std::string signers;
  ASSERT_TRUE(mms::signers_to_bytes(store->record().m_signers, signers));
  EXPECT_EQ(to_hex(signers), to_hex(varint(2) + signer_bytes(fixture.signers[0]) + signer_bytes(fixture.signers[1])));
  mms::auto_config_data data;
  const std::string data_bytes = varint(0) + str("carol") + str("BM-carol") + key(0x41) + key(0x42);
  ASSERT_TRUE(mms::parse_auto_config_data(data_bytes, data));
  EXPECT_EQ(data.label, "carol");
  EXPECT_EQ(data.transport_address, "BM-carol");
  std::string data_again;
  ASSERT_TRUE(mms::auto_config_data_to_bytes(data, data_again));
  EXPECT_EQ(data_again, data_bytes);
}

TEST(message_store_file, known_bytes_of_small_stores)
{
  kavrel_test::temp_dir dir;

  // An empty store on network 0: a 9-byte body in a 26-byte file.
  store empty;
  empty.nettype = 0;
  write_file(dir.file("seed.mms"), file(body(empty)));
  auto store = loaded(dir.file("seed.mms"));
  store->write_to_file(wallet_state(), dir.file("a.mms"));
  store->write_to_file(wallet_state(), dir.file("b.mms"));
  const std::string a = read_file(dir.file("a.mms"));
  const std::string b = read_file(dir.file("b.mms"));
  ASSERT_EQ(a.size(), 26u);
  EXPECT_EQ(to_hex(a.substr(0, 8)), "034d4d5300000000");
  EXPECT_EQ(to_hex(a.substr(16, 1)), "09");
  EXPECT_EQ(to_hex(body_of(a)), "000000000000000100");
  // Two writes share the header only.
  EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
  EXPECT_NE(a.substr(8, 8), b.substr(8, 8));
  EXPECT_NE(a.substr(17), b.substr(17));
  EXPECT_EQ(body_of(a), body_of(b));

  // The undefined network is the two bytes FF 01.
  mms::message_store fresh(nullptr);
  fresh.write_to_file(wallet_state(), dir.file("fresh.mms"));
  EXPECT_EQ(to_hex(body_of(read_file(dir.file("fresh.mms")))), "000000ff010000000100");
}

TEST(message_store_file, envelope_and_body_failures)
{
  kavrel_test::temp_dir dir;
  const std::string good_body = body(two_signers_three_messages());
  const std::string iv(8, '\x5a');
  const std::string cipher = sodium_chacha20(file_key(view_key()), iv, good_body);
  struct row
  {
    const char* name;
    std::string bytes;
    bool reads;
    const char* log;  // the error line, without the file name
  };
  // A signer count far above the bytes left: refused before anything is
  // sized for it.
  const std::string huge_count = varint(0) + flag(true) + varint(2) + varint(0) + varint(2) + varint(1ull << 40);
  const std::vector<row> rows = {
    {"whole", envelope(iv, cipher), true, nullptr},
    {"other magic", envelope(iv, cipher, "XYZW"), true, nullptr},
    {"other version", envelope(iv, cipher, "MMS", 7), true, nullptr},
    {"trailing byte", envelope(iv, cipher) + std::string(1, '\0'), false, " has bad structure <iv,encrypted_data>"},
    {"cut envelope", envelope(iv, cipher).substr(0, 20), false, " has bad structure <iv,encrypted_data>"},
    {"cut body", envelope(iv, sodium_chacha20(file_key(view_key()), iv, good_body.substr(0, 40))), false,
     " has bad structure"},
    {"body with a byte more", envelope(iv, sodium_chacha20(file_key(view_key()), iv, good_body + "\x01")), false,
     " has bad structure"},
    {"signer count above the bytes left", envelope(iv, sodium_chacha20(file_key(view_key()), iv, huge_count)), false,
     " has bad structure"},
    {"wrong key", envelope(iv, sodium_chacha20(file_key(view_key(0x44)), iv, good_body)), false,
     " has bad structure"},
  };
  for (const row& r : rows)
  {
    const std::string path = dir.file("f.mms");
    write_file(path, r.bytes);
    mms::message_store store(nullptr);
    kavrel_test::log_capture logs;
    const std::string error =
      kavrel_test::what_of<tools::error::file_read_error>([&] { store.read_from_file(wallet_state(), path, false); });
    EXPECT_EQ(error.empty(), r.reads) << r.name;
    if (r.reads)
      expect_equal(store.record(), two_signers_three_messages());
    else
    {
      EXPECT_EQ(logs.count("wallet.mms", "MMS file " + path + r.log), 1u) << r.name;
      EXPECT_FALSE(store.get_active()) << r.name;
      EXPECT_TRUE(store.get_filename().empty()) << r.name;
    }
  }
}

TEST(message_store_file, missing_file_changes_nothing)
{
  kavrel_test::temp_dir dir;
  write_file(dir.file("w.mms"), file(body(two_signers_three_messages())));
  auto store = loaded(dir.file("w.mms"));
  const std::string before = record_bytes(*store);

  kavrel_test::log_capture logs;
  store->read_from_file(wallet_state(), dir.file("none.mms"), false);
  EXPECT_EQ(logs.count("wallet.mms", "No message store file found: " + dir.file("none.mms")), 1u);
  EXPECT_EQ(record_bytes(*store), before);
  EXPECT_EQ(store->get_filename(), dir.file("w.mms"));
  EXPECT_TRUE(store->get_active());
}

// A file that cannot be read must leave nothing behind that a later save
// would write over it: the store goes inactive, without a file name, and
// keeps nothing of the file.
TEST(message_store_file, a_damaged_file_leaves_the_store_inactive_and_unnamed)
{
  kavrel_test::temp_dir dir;
  store active = two_signers_three_messages();
  // Parsed as far as the signers, then cut: the active flag comes first.
  const std::string damaged = file(body(active).substr(0, 30));
  write_file(dir.file("damaged.mms"), damaged);

  mms::message_store fresh(nullptr);
  EXPECT_THROW(fresh.read_from_file(wallet_state(), dir.file("damaged.mms"), true), tools::error::file_read_error);
  EXPECT_FALSE(fresh.get_active());
  EXPECT_TRUE(fresh.get_filename().empty());
  EXPECT_EQ(fresh.record().m_num_authorized_signers, 0u);
  fresh.save_state(wallet_state());  // no name: writes nothing
  EXPECT_EQ(read_file(dir.file("damaged.mms")), damaged);

  // A store that held another file: it lets go of that one too.
  write_file(dir.file("w.mms"), file(body(active)));
  auto store = loaded(dir.file("w.mms"));
  ASSERT_TRUE(store->get_active());
  EXPECT_THROW(store->read_from_file(wallet_state(), dir.file("damaged.mms"), false), tools::error::file_read_error);
  EXPECT_FALSE(store->get_active());
  EXPECT_TRUE(store->get_filename().empty());
}

// The body holds the auto-configuration secret keys in the clear: no buffer
// that held it goes back to the heap unwiped, when reading or writing. And a
// forged signer count costs no allocation of its size.
TEST(message_store_file, plaintext_leaves_no_copies_and_forged_counts_allocate_nothing)
{
  kavrel_test::temp_dir dir;
  store fixture = two_signers_three_messages();
  fixture.messages.push_back(large_store('s').messages.back());  // a body of some kilobytes
  const std::string bytes = file(body(fixture));
  write_file(dir.file("w.mms"), bytes);
  const std::string secret(32, '\x14');  // alice's auto-config secret key

  {
    kavrel_test::allocation_probe probe;
    probe.watch_freed(secret);
    {
      mms::message_store store(nullptr);
      store.read_from_file(wallet_state(), dir.file("w.mms"), false);
      store.write_to_file(wallet_state(), dir.file("out.mms"));
      std::string signers;
      ASSERT_TRUE(mms::signers_to_bytes(store.record().m_signers, signers));
      tools::wipe_contents(signers);
    }
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }

  const std::string forged =
    varint(0) + flag(true) + varint(2) + varint(0) + varint(2) + varint(1ull << 40) + std::string(4096, '\0');
  mms::message_store_record record;
  kavrel_test::allocation_probe probe(1 << 20);
  EXPECT_FALSE(mms::parse_store_record(forged, record));
  EXPECT_FALSE(probe.refused());
  EXPECT_LT(probe.peak(), 4096u);
}

TEST(message_store_file, body_matches_libsodium_under_the_frozen_key)
{
  // The key of the view key 21...21 05: one slow hash, frozen here.
  crypto::chacha_key key;
  mms::derive_file_key(view_key(), key);
  EXPECT_EQ(to_hex(key.data, 32), to_hex(file_key(view_key())));
  EXPECT_EQ(to_hex(key.data, 32), "f93de5465cabce9ebd23f8c4e57e9d7a91c1247d2c470139f6cecaedca80228e");

  kavrel_test::temp_dir dir;
  write_file(dir.file("w.mms"), file(body(large_store('a'))));
  auto store = loaded(dir.file("w.mms"));
  store->write_to_file(wallet_state(), dir.file("out.mms"));
  EXPECT_EQ(body_of(read_file(dir.file("out.mms"))), body(large_store('a')));
}

// Older wallets wrote the file with the Boost portable binary archive; the
// fixtures are written value by value from the field list.
namespace
{
  using legacy_writer::portable;

  void legacy_signer(portable& w, const signer& s, std::uint32_t class_version)
  {
    w.object("signer", class_version);
    w.string(s.label);
    w.string(s.transport_address);
    w.boolean(s.known);
    w.object("address");
    w.key("public_key", s.spend);
    w.key("public_key", s.view);
    w.boolean(s.is_me);
    w.u32(s.index);
    if (class_version >= 1)
    {
      w.string(s.token);
      w.key("public_key", s.ac_public);
      w.key("secret_key", s.ac_secret);
      w.string(s.ac_transport_address);
      w.boolean(s.running);
    }
  }

  std::string legacy_body(const store& s, std::uint32_t signer_version)
  {
    portable w;
    w.object("store");
    w.boolean(s.active);
    w.u32(s.n);
    w.u32(static_cast<std::uint32_t>(s.nettype));
    w.u32(s.m);
    w.object("signer_vector");
    w.collection(s.signers.size());
    for (const signer& x : s.signers)
      legacy_signer(w, x, signer_version);
    w.object("message_vector");
    w.collection(s.messages.size());
    for (const message& m : s.messages)
    {
      w.object("message");
      w.u32(m.id);
      w.u32(m.type);
      w.u32(m.direction);
      w.string(m.content);
      w.u64(m.created);
      w.u64(m.modified);
      w.u64(m.sent);
      w.u32(m.signer_index);
      w.key("hash", m.hash);
      w.u32(m.state);
      w.u32(m.transfer_count);
      w.u32(m.round);
      w.u32(m.signature_count);
      w.string(m.transport_id);
    }
    w.u32(s.next_id);
    w.boolean(s.persisted);
    return w.bytes;
  }

  std::string legacy_envelope(const std::string& iv, const std::string& cipher)
  {
    portable w;
    w.object("file_data");
    w.string("MMS");
    w.u32(0);
    w.object("chacha_iv");
    w.array(iv);
    w.string(cipher);
    return w.bytes;
  }
}

TEST(message_store_file, reads_the_older_portable_binary_form)
{
  kavrel_test::temp_dir dir;
  const std::string iv("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  const std::string fk = file_key(view_key());
  store s = two_signers_three_messages();
  s.nettype = 2;

  struct row
  {
    const char* name;
    std::string bytes;
    std::uint32_t signer_version;
  };
  const std::string legacy_v1 = legacy_body(s, 1);
  const std::vector<row> rows = {
    {"legacy envelope, legacy body", legacy_envelope(iv, sodium_chacha20(fk, iv, legacy_v1)), 1},
    {"current envelope, legacy body", envelope(iv, sodium_chacha20(fk, iv, legacy_v1)), 1},
    {"legacy envelope, current body", legacy_envelope(iv, sodium_chacha20(fk, iv, body(s))), 1},
    {"signers of class version 0", legacy_envelope(iv, sodium_chacha20(fk, iv, legacy_body(s, 0))), 0},
  };
  for (const row& r : rows)
  {
    write_file(dir.file("old.mms"), r.bytes);
    auto store = loaded(dir.file("old.mms"), true);
    mms_fixture::store expected = s;
    if (r.signer_version == 0)
      for (signer& x : expected.signers)
      {
        x.token.clear();
        x.ac_public = x.ac_secret = 0;
        x.ac_transport_address.clear();
        x.running = false;
      }
    expect_equal(store->record(), expected);
    EXPECT_EQ(store->get_filename(), dir.file("old.mms")) << r.name;

    // Only wallets that allow older formats read them.
    mms::message_store strict(nullptr);
    EXPECT_THROW(strict.read_from_file(wallet_state(), dir.file("old.mms"), false), tools::error::file_read_error)
      << r.name;
  }

  // A signer class version above the known one is refused, with the
  // archive's text in the log.
  write_file(dir.file("new.mms"), legacy_envelope(iv, sodium_chacha20(fk, iv, legacy_body(s, 2))));
  mms::message_store store(nullptr);
  kavrel_test::log_capture logs;
  EXPECT_THROW(store.read_from_file(wallet_state(), dir.file("new.mms"), true), tools::error::file_read_error);
  EXPECT_NE(logs.all_text().find("MMS file " + dir.file("new.mms") + " has bad structure: "), std::string::npos);
  EXPECT_FALSE(store.get_active());
}

// A writer killed at any moment leaves a file that reads back whole, as one
// of the states it was writing.
TEST(message_store_file, killed_writers_leave_a_whole_file)
{
  kavrel_test::temp_dir dir;
  const std::string target = dir.file("w.mms");
  const store a = large_store('a');
  const store b = large_store('k');
  write_file(dir.file("a.mms"), file(body(a)));
  write_file(dir.file("b.mms"), file(body(b)));
  auto store_a = loaded(dir.file("a.mms"));
  auto store_b = loaded(dir.file("b.mms"));
  const std::string body_a = body(a);
  const std::string body_b = body(b);
  store_a->write_to_file(wallet_state(), target);

  // A write takes a few milliseconds (most of it the slow hash): the kills
  // land before, in and after the file's replacement.
  std::mt19937 rng(61);
  std::uniform_int_distribution<int> delay_us(0, 12000);
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 50; ++round)
  {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
      for (;;)
      {
        store_b->write_to_file(wallet_state(), target);
        store_a->write_to_file(wallet_state(), target);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    // Deciphered by libsodium under the key computed once.
    const std::string got = body_of(read_file(target));
    ASSERT_TRUE(got == body_a || got == body_b) << "round " << round;
    (got == body_a ? saw_a : saw_b)++;
  }
  EXPECT_EQ(saw_a + saw_b, 50);
  // And the store reads the last state whole.
  mms::message_store check(nullptr);
  check.read_from_file(wallet_state(), target, false);
  EXPECT_TRUE(record_bytes(check) == record_bytes(*store_a) || record_bytes(check) == record_bytes(*store_b));
}

// A write that fails part-way (here: the file-size limit) throws and leaves
// the old file and the store as they were.
TEST(message_store_file, a_failed_write_keeps_the_old_file)
{
  kavrel_test::temp_dir dir;
  const std::string target = dir.file("w.mms");
  write_file(dir.file("small.mms"), file(body(two_signers_three_messages())));
  write_file(dir.file("large.mms"), file(body(large_store('q'))));
  loaded(dir.file("small.mms"))->write_to_file(wallet_state(), target);
  const std::string old_bytes = read_file(target);
  ASSERT_LT(old_bytes.size(), 8192u);

  auto large = loaded(dir.file("large.mms"));
  const std::string before = record_bytes(*large);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = 2;  // no exception
    try
    {
      large->write_to_file(wallet_state(), target);
    }
    catch (const tools::error::file_save_error& e)
    {
      code = std::string(e.what()).rfind("failed to save file", 0) == 0 ? 0 : 3;
    }
    catch (...)
    {
      code = 4;
    }
    if (code == 0 && record_bytes(*large) != before)
      code = 5;
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), old_bytes);
}
