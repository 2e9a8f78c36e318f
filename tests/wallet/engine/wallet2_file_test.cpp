// The wallet's files on disk: names, storing and opening (also by another
// process), moving, the ASCII armour against coreutils' base64, the ciphers
// against libsodium and pycryptodome (and an 8-round ChaCha of the test's
// own, checked against pycryptodome at 20 rounds), the oldest keys-file
// forms, a wrong password, a forged cache, the hash chain, the key unlocker
// and the keys-file lock.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "log_capture.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_file_format.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet2_file_fixtures.h"

using namespace file_test;
using kavrel_test::log_capture;
using kavrel_test::to_hex;
using kavrel_test::what_of;

namespace
{
  std::string varint(std::uint64_t v)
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

  // The envelope as the format fixes it: IV, varint length, ciphertext.
  struct envelope
  {
    std::string iv, cipher;
  };

  envelope split_envelope(const std::string& bytes)
  {
    envelope e;
    e.iv = bytes.substr(0, 8);
    std::size_t at = 8;
    std::uint64_t length = 0;
    for (int shift = 0;; shift += 7)
    {
      const std::uint8_t b = static_cast<std::uint8_t>(bytes.at(at++));
      length |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80))
        break;
    }
    e.cipher = bytes.substr(at);
    EXPECT_EQ(e.cipher.size(), length);
    return e;
  }

  std::string password_key_bytes(const quex::wipeable_string& pw)
  {
    crypto::chacha_key key;
    crypto::generate_chacha_key(pw.data(), pw.size(), key, 1);
    return std::string(reinterpret_cast<const char*>(key.data), sizeof(key.data));
  }

  // libsodium's ChaCha20 with the 64-bit nonce of the original design.
  std::string sodium_chacha20(const std::string& key, const std::string& iv, const std::string& data)
  {
    std::string out(data.size(), '\0');
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&out[0]),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               reinterpret_cast<const unsigned char*>(iv.data()),
                               reinterpret_cast<const unsigned char*>(key.data()));
    return out;
  }

  // ChaCha in pure Python with a round count; its 20-round output is first
  // checked against pycryptodome's ChaCha20 (64-bit nonce), so the 8-round
  // stream is the same algorithm with fewer rounds.
  std::string python_chacha(int rounds, const std::string& key, const std::string& iv, const std::string& data)
  {
    const auto r = kavrel_test::run_python(R"(
import sys, struct
from Cryptodome.Cipher import ChaCha20
def rotl(v, c): return ((v << c) & 0xffffffff) | (v >> (32 - c))
def qr(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = rotl(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = rotl(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = rotl(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = rotl(x[b] ^ x[c], 7)
def block(key, iv, n, rounds):
    s = list(struct.unpack('<4I', b'expand 32-byte k')) + list(struct.unpack('<8I', key)) + \
        [n & 0xffffffff, n >> 32] + list(struct.unpack('<2I', iv))
    x = s[:]
    for _ in range(rounds // 2):
        qr(x, 0, 4, 8, 12); qr(x, 1, 5, 9, 13); qr(x, 2, 6, 10, 14); qr(x, 3, 7, 11, 15)
        qr(x, 0, 5, 10, 15); qr(x, 1, 6, 11, 12); qr(x, 2, 7, 8, 13); qr(x, 3, 4, 9, 14)
    return struct.pack('<16I', *[(x[i] + s[i]) & 0xffffffff for i in range(16)])
def chacha(key, iv, data, rounds):
    out = bytearray()
    for i in range(0, len(data), 64):
        out += bytes(a ^ b for a, b in zip(data[i:i + 64], block(key, iv, i // 64, rounds)))
    return bytes(out)
key, iv, rounds = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3])
data = sys.stdin.buffer.read()
probe = bytes(range(200))
assert chacha(key, iv, probe, 20) == ChaCha20.new(key=key, nonce=iv).encrypt(probe)
sys.stdout.write(chacha(key, iv, data, rounds).hex())
)", data, {to_hex(key), to_hex(iv), std::to_string(rounds)});
    EXPECT_EQ(r.exit_code, 0);
    const auto bytes = kavrel_test::from_hex(r.out);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string plain_account_blob(const tools::wallet2& w_const)
  {
    auto& w = const_cast<tools::wallet2&>(w_const);
    std::string blob;
    EXPECT_TRUE(tools::wallet2_records::store_account_record(peek::identity(w).m_account, blob));
    return blob;
  }

  // A JSON string of arbitrary bytes, written by Python (Latin-1 keeps each
  // byte one character; control bytes are escaped).
  std::string json_string_of(const std::string& bytes)
  {
    const auto r = kavrel_test::run_python(
      "import sys, json\nsys.stdout.buffer.write(json.dumps(sys.stdin.buffer.read().decode('latin-1'), "
      "ensure_ascii=False).encode('latin-1'))",
      bytes);
    EXPECT_EQ(r.exit_code, 0);
    return r.out;
  }

  const quillstone::account_public_address& address_of(tools::wallet2& w)
  {
    return peek::identity(w).m_account.get_keys().m_account_address;
  }
}

TEST(wallet2_file, names_follow_the_wallet_path)
{
  struct row
  {
    std::string path, keys, wallet, mms;
  };
  for (const row& r : std::vector<row>{{"dir/w.keys", "dir/w.keys", "dir/w", "dir/w.keys.mms"},
                                       {"dir/w", "dir/w.keys", "dir/w", "dir/w.mms"},
                                       {"w.dat", "w.dat.keys", "w.dat", "w.dat.mms"},
                                       {"w.KEYS", "w.KEYS.keys", "w.KEYS", "w.KEYS.mms"},
                                       {"", ".keys", "", ".mms"}})
  {
    tools::wallet2 w;
    tools::wallet2_test_access::prepare_file_names(w, r.path);
    EXPECT_EQ(peek::identity(w).m_keys_file, r.keys) << r.path;
    EXPECT_EQ(peek::identity(w).m_wallet_file, r.wallet) << r.path;
    EXPECT_EQ(peek::identity(w).m_mms_file, r.mms) << r.path;
  }
  EXPECT_EQ(tools::wallet2_test_access::make_background_keys_file_name("w"), "w.background.keys");
  kavrel_test::temp_dir dir;
  bool keys = true, cache = true;
  tools::wallet2_test_access::wallet_exists(dir.file("none"), keys, cache);
  EXPECT_FALSE(keys);
  EXPECT_FALSE(cache);
}

TEST(wallet2_file, stored_wallet_opens_elsewhere_moves_goes_ascii_and_has_a_watch_only_copy)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  {
    auto w = seeded_wallet();
    peek::settings(*w).m_default_mixin = 15;
    peek::cache(*w).m_address_book.push_back({});
    peek::cache(*w).m_address_book.back().m_description = "friend";
    log_capture logs;
    w->store();  // no files yet: nothing is written
    EXPECT_EQ(
      what_of<tools::error::wallet_internal_error>([&] { tools::wallet2_test_access::store_to(*w, "", password()); }),
      "Cannot resave wallet to current file since wallet was not loaded from file to begin with");
    tools::wallet2_test_access::store_to(*w, path, password());
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(path + ".keys"));
    EXPECT_TRUE(tools::wallet2_test_access::is_keys_file_locked(*w));
    EXPECT_FALSE(lockable_from_another_process(path + ".keys"));
  }

  // Another process opens it: same keys, settings and cache.
  const quillstone::account_public_address expected = address_of(*seeded_wallet());
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    int code = 0;
    try
    {
      auto w = opened(path);
      if (!(address_of(*w) == expected))
        code = 2;
      else if (peek::settings(*w).m_default_mixin != 15 || peek::cache(*w).m_address_book.size() != 1 ||
               peek::cache(*w).m_address_book[0].m_description != "friend")
        code = 3;
      else if (peek::cache(*w).m_subaddress_labels.at(0).at(0) != "Primary account")
        code = 4;
    }
    catch (...)
    {
      code = 5;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Moved, with the address file that was there, into a new directory.
  auto w = opened(path);
  write_file(path + ".address.txt", "old address");
  const std::string moved = dir.file("sub/deeper/moved");
  tools::wallet2_test_access::store_to(*w, moved, password());
  for (const char* gone : {"", ".keys", ".address.txt"})
    EXPECT_FALSE(exists(path + gone)) << gone;
  EXPECT_TRUE(exists(moved));
  EXPECT_EQ(read_file(moved + ".address.txt"), w->get_subaddress_as_str({0, 0}));
  EXPECT_EQ(tools::wallet2_test_access::get_keys_file(*w), moved + ".keys");
  EXPECT_FALSE(lockable_from_another_process(moved + ".keys")) << "the lock moved with the keys file";

  // ASCII: the keys file becomes one PEM block; it opens again.
  peek::settings(*w).m_export_format = tools::wallet2::Ascii;
  tools::wallet2_test_access::store_to(*w, "", password(), true);
  const std::string armoured = read_file(moved + ".keys");
  EXPECT_EQ(armoured.rfind("-----BEGIN KavrelAsciiDataV1-----\n", 0), 0u);
  std::string binary;
  ASSERT_TRUE(tools::wallet2_test_access::load_from_file(moved + ".keys", binary));
  tools::wallet2_records::keys_file_data parsed;
  EXPECT_TRUE(tools::wallet2_records::parse_keys_file_data(quex::strspan(binary), parsed));
  const auto base64 = kavrel_test::run_command({"base64", "-w", "64"}, binary);
  EXPECT_EQ(armoured, "-----BEGIN KavrelAsciiDataV1-----\n" + base64.out + "-----END KavrelAsciiDataV1-----\n");
  w.reset();
  w = opened(moved);
  EXPECT_EQ(peek::settings(*w).m_export_format, tools::wallet2::Ascii);

  // The watch-only copy: beside the wallet, never overwritten, no spend key.
  std::string copy;
  tools::wallet2_test_access::write_watch_only_wallet(*w, moved, password(), copy);
  EXPECT_EQ(copy, moved + "-watchonly.keys");
  EXPECT_EQ(tools::wallet2_test_access::get_keys_file(*w), moved + ".keys");
  EXPECT_FALSE(lockable_from_another_process(moved + ".keys"));
  EXPECT_TRUE(lockable_from_another_process(copy)) << "the copy is not the wallet's";
  EXPECT_THROW(tools::wallet2_test_access::write_watch_only_wallet(*w, moved, password(), copy),
               tools::error::file_save_error);
  auto view_only = opened(copy);
  EXPECT_TRUE(peek::identity(*view_only).m_watch_only);
  EXPECT_EQ(peek::identity(*view_only).m_account.get_keys().m_spend_secret_key, crypto::secret_key{});
  EXPECT_TRUE(address_of(*view_only) == expected);
}

TEST(wallet2_file, whole_files_read_back_binary_or_armoured)
{
  kavrel_test::temp_dir dir;
  auto w = seeded_wallet();
  const std::string bytes = std::string("bin\0ary", 7) + std::string(100, '\xfe');
  std::string back;
  ASSERT_TRUE(tools::wallet2_test_access::save_to_file(*w, dir.file("b"), bytes));
  ASSERT_TRUE(tools::wallet2_test_access::load_from_file(dir.file("b"), back));
  EXPECT_EQ(back, bytes);
  peek::settings(*w).m_export_format = tools::wallet2::Ascii;
  ASSERT_TRUE(tools::wallet2_test_access::save_to_file(*w, dir.file("a"), bytes));
  EXPECT_NE(read_file(dir.file("a")), bytes);
  ASSERT_TRUE(tools::wallet2_test_access::load_from_file(dir.file("a"), back));
  EXPECT_EQ(back, bytes);
  ASSERT_TRUE(tools::wallet2_test_access::save_to_file(*w, dir.file("p"), "text", true));
  EXPECT_EQ(read_file(dir.file("p")), "text");

  struct row
  {
    std::string contents;
    std::size_t max;
    bool reads;
    std::string target;
  };
  for (const row& r : std::vector<row>{{"", 100, true, ""},
                                       {"KavrelAsciiDataV1 but no block", 100, false, ""},
                                       {std::string("\x01\x02KavrelAsciiDataV1\x03", 20), 100, false, ""},
                                       {"12345", 4, false, ""},
                                       {"12345", 5, true, "12345"}})
  {
    write_file(dir.file("t"), r.contents);
    std::string target = "before";
    EXPECT_EQ(tools::wallet2_test_access::load_from_file(dir.file("t"), target, r.max), r.reads) << r.contents;
    if (r.reads)
      EXPECT_EQ(target, r.target);
  }
  // A write that cannot happen leaves nothing and says so.
  log_capture logs;
  EXPECT_FALSE(tools::wallet2_test_access::save_to_file(*w, dir.file("missing/x"), "x"));
}

TEST(wallet2_file, libsodium_deciphers_the_stored_keys_file_and_cache)
{
  kavrel_test::temp_dir dir;
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, dir.file("w"), password());
  const std::string key = password_key_bytes(password());

  const envelope keys = split_envelope(read_file(dir.file("w.keys")));
  const std::string json = sodium_chacha20(key, keys.iv, keys.cipher);
  EXPECT_EQ(json.rfind("{\"key_data\":\"", 0), 0u);
  EXPECT_NE(json.find("\"nettype\":0,"), std::string::npos);
  EXPECT_EQ(json.back(), '}');

  // The cache key: the fast hash (Keccak) of the password key and its
  // purpose byte, computed by pycryptodome.
  const auto cache_key = kavrel_test::run_python(
    "import sys\nfrom Cryptodome.Hash import keccak\n"
    "print(keccak.new(digest_bits=256, data=bytes.fromhex(sys.argv[1]) + bytes([0x61])).hexdigest())",
    "", {to_hex(key)});
  const auto cache_key_bytes = kavrel_test::from_hex(cache_key.out.substr(0, 64));
  const envelope cache = split_envelope(read_file(dir.file("w")));
  const std::string body =
    sodium_chacha20(std::string(cache_key_bytes.begin(), cache_key_bytes.end()), cache.iv, cache.cipher);
  EXPECT_EQ(body.rfind("kavrel wallet cache", 0), 0u);

  // Each store draws a new IV: same length, other bytes.
  const std::string before = read_file(dir.file("w"));
  w->store();
  const std::string again = read_file(dir.file("w"));
  EXPECT_EQ(again.size(), before.size());
  EXPECT_NE(split_envelope(again).iv, cache.iv);
}

TEST(wallet2_file, each_store_writes_the_record_of_the_cache_whatever_the_store_before_it_wrote)
{
  // A large cache, then a smaller one, then a larger one again: every file
  // is the envelope of the cache record (deciphered with libsodium, the
  // same body as the record alone gives), nothing of an earlier store left
  // in it.
  kavrel_test::temp_dir dir;
  auto w = seeded_wallet();
  const crypto::chacha_key& cache_key = peek::identity(*w).m_cache_key;
  const std::string key(reinterpret_cast<const char*>(cache_key.data), sizeof(cache_key.data));
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const envelope file = split_envelope(read_file(dir.file("w")));
    const auto record = tools::wallet2_test_access::get_cache_file_data(*w);
    ASSERT_TRUE(record);
    const std::string iv(reinterpret_cast<const char*>(record->iv.data), sizeof(record->iv.data));
    EXPECT_TRUE(sodium_chacha20(key, file.iv, file.cipher) == sodium_chacha20(key, iv, record->cache_data));
  };
  auto& notes = peek::cache(*w).m_tx_notes;
  for (int i = 0; i < 2000; ++i)
    notes[kavrel_test::filled<crypto::hash>(static_cast<std::uint8_t>(i))] += std::string(40, 'n');
  tools::wallet2_test_access::store_to(*w, dir.file("w"), password());
  check("large");
  notes.clear();
  w->store();
  check("smaller");
  notes[kavrel_test::filled<crypto::hash>(1)] = std::string(100000, 'm');
  w->store();
  check("larger again");
  // And the file opens as it was stored.
  w.reset();
  auto reopened = opened(dir.file("w"));
  EXPECT_EQ(peek::cache(*reopened).m_tx_notes.size(), 1u);
}

TEST(wallet2_file, oldest_keys_file_forms_load_and_are_rewritten_enciphered)
{
  kavrel_test::temp_dir dir;
  auto model = seeded_wallet();
  const std::string blob = plain_account_blob(*model);
  const std::string key = password_key_bytes(password());
  const std::string iv = "\x11\x22\x33\x44\x55\x66\x77\x88";

  struct row
  {
    const char* name;
    std::string cipher;
  };
  const std::vector<row> rows = {
    // The account record alone, under ChaCha8.
    {"chacha8 account record", python_chacha(8, key, iv, blob)},
    // A document holding only the record, its keys plain; pycryptodome
    // enciphers it.
    {"document with plain keys", python_chacha(20, key, iv, "{\"key_data\":" + json_string_of(blob) + "}")},
  };
  // Attended too: a wallet that keeps its keys enciphered in memory must
  // write them once enciphered, not twice.
  for (const bool unattended : {true, false})
  for (const row& r : rows)
  {
    SCOPED_TRACE(std::string(r.name) + (unattended ? ", unattended" : ", attended"));
    // The model's cache beside it (its labels spare the open a full
    // subaddress window); the keys file is the old form.
    const std::string path = dir.file(r.name + std::string(unattended ? "-u" : "-a"));
    tools::wallet2_test_access::store_to(*model, path, password());
    model = seeded_wallet();
    write_file(path + ".keys", iv + varint(r.cipher.size()) + r.cipher);
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, unattended);
    tools::wallet2_test_access::load(*w, path, password());
    EXPECT_TRUE(address_of(*w) == address_of(*model));
    {
      tools::wallet_keys_unlocker unlocker(*w, !unattended, password());
      EXPECT_EQ(peek::identity(*w).m_account.get_keys().m_spend_secret_key,
                peek::identity(*model).m_account.get_keys().m_spend_secret_key);
    }
    EXPECT_EQ(peek::identity(*w).m_is_old_file_format, r.cipher.size() == blob.size());
    EXPECT_EQ(peek::settings(*w).m_refresh_type, tools::wallet2::RefreshOptimizeCoinbase);
    EXPECT_EQ(peek::settings(*w).m_ask_password, tools::wallet2::AskPasswordToDecrypt);
    EXPECT_EQ(peek::settings(*w).m_subaddress_lookahead_major, 50u);

    // Rewritten as a current document with its keys enciphered.
    const envelope now = split_envelope(read_file(path + ".keys"));
    const std::string json = sodium_chacha20(key, now.iv, now.cipher);
    EXPECT_NE(json.find("\"encrypted_secret_keys\":1,"), std::string::npos);
    EXPECT_FALSE(lockable_from_another_process(path + ".keys")) << "the lock passed to the rewritten file";
    w.reset();
    w = opened(path, password(), unattended);
    EXPECT_TRUE(address_of(*w) == address_of(*model));
    tools::wallet_keys_unlocker unlocker(*w, !unattended, password());
    EXPECT_EQ(peek::identity(*w).m_account.get_keys().m_spend_secret_key,
              peek::identity(*model).m_account.get_keys().m_spend_secret_key);
  }
}

TEST(wallet2_file, a_wrong_password_leaves_the_wallet_and_the_decimal_point_as_they_were)
{
  kavrel_test::temp_dir dir;
  tools::wallet2_test_access::store_to(*seeded_wallet(), dir.file("w"), password());

  auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
  peek::settings(*w).m_default_mixin = 7;
  peek::settings(*w).m_always_confirm_transfers = true;
  peek::daemon(*w).m_auto_mine_for_rpc_payment_threshold = 2.5f;
  w->set_seed_language("Deutsch");
  quillstone::set_default_decimal_point(6);
  EXPECT_THROW(tools::wallet2_test_access::load(*w, dir.file("w"), quex::wipeable_string("wrong")),
               tools::error::invalid_password);
  EXPECT_EQ(quillstone::get_default_decimal_point(), 6u);
  EXPECT_EQ(peek::settings(*w).m_default_mixin, 7u);
  EXPECT_TRUE(peek::settings(*w).m_always_confirm_transfers);
  EXPECT_EQ(peek::daemon(*w).m_auto_mine_for_rpc_payment_threshold, 2.5f);
  EXPECT_EQ(tools::wallet2_test_access::get_seed_language(*w), "Deutsch");
  EXPECT_FALSE(peek::identity(*w).m_is_old_file_format);
  quillstone::set_default_decimal_point(12);

  // The right one opens, and the password checks agree. (The failed open
  // still holds the lock it took: the object goes first.)
  w.reset();
  w = opened(dir.file("w"));
  crypto::secret_key spend;
  EXPECT_TRUE(w->verify_password(password(), spend));
  EXPECT_EQ(spend, peek::identity(*w).m_account.get_keys().m_spend_secret_key);
  EXPECT_FALSE(w->verify_password(quex::wipeable_string("wrong"), spend));
  EXPECT_EQ(spend, crypto::secret_key{});
  EXPECT_THROW(tools::wallet2_test_access::verify_password_with_cached_key(*w, quex::wipeable_string("wrong")),
               tools::error::invalid_password);
}

TEST(wallet2_file, a_keys_document_nesting_70000_deep_is_refused_with_the_wallets_error)
{
  kavrel_test::temp_dir dir;
  tools::wallet2_test_access::store_to(*seeded_wallet(), dir.file("w"), password());
  const std::string iv = "\x01\x02\x03\x04\x05\x06\x07\x08";
  for (const std::string& text : {std::string(70000, '['), "{\"key_data\":\"k\",\"x\":" + std::string(70000, '{')})
  {
    const std::string cipher = sodium_chacha20(password_key_bytes(password()), iv, text);
    write_file(dir.file("w.keys"), iv + varint(cipher.size()) + cipher);
    log_capture logs;
    EXPECT_EQ(what_of<tools::error::file_read_error>([&] { opened(dir.file("w")); }),
              "failed to read file \"" + dir.file("w.keys") + "\"");
    EXPECT_EQ(logs.count("Keys document nests deeper than 32 levels"), 1u);
    auto w = seeded_wallet();
    crypto::secret_key spend;
    EXPECT_FALSE(w->verify_password(dir.file("w.keys"), password(), false, peek::identity(*w).m_account.get_device(),
                                    1, spend));
  }
}

TEST(wallet2_file, a_byte_changed_in_either_file_is_refused_and_the_file_stays_as_it_was)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  {
    auto w = seeded_wallet();
    for (const char* friend_name : {"row one", "row two"})
    {
      peek::cache(*w).m_address_book.emplace_back();
      peek::cache(*w).m_address_book.back().m_description = friend_name;
    }
    tools::wallet2_test_access::store_to(*w, path, password());
  }
  const std::string keys = read_file(path + ".keys"), cache = read_file(path);
  // Where the parts lie, in the texts deciphered by libsodium.
  const envelope keys_env = split_envelope(keys), cache_env = split_envelope(cache);
  const std::string json = sodium_chacha20(password_key_bytes(password()), keys_env.iv, keys_env.cipher);
  const std::size_t json_at = keys.size() - keys_env.cipher.size();
  const std::size_t body_at = cache.size() - cache_env.cipher.size();
  std::string body;
  {
    auto w = opened(path);
    const crypto::chacha_key key = tools::wallet2_test_access::get_cache_key(*w);
    body = sodium_chacha20(std::string(reinterpret_cast<const char*>(key.data), 32), cache_env.iv, cache_env.cipher);
  }
  ASSERT_EQ(body.rfind("kavrel wallet cache\x82\x01", 0), 0u);
  const std::size_t digest_name = body.find("wallet2.cache_digest");
  ASSERT_NE(digest_name, std::string::npos);

  struct flip
  {
    const char* what;
    bool keys_file;
    std::size_t at;
    bool names_file;  // the error names the file (a changed IV reads as a wrong password)
  };
  const std::vector<flip> flips = {
    {"keys: IV", true, 3, false},
    {"keys: length", true, 8, true},
    {"keys: opening brace", true, json_at, true},
    {"keys: key record", true, json_at + 20, true},
    {"keys: network", true, json_at + json.find("\"nettype\":0") + 10, true},
    {"keys: digest version's name", true, json_at + json.find("document_digest_version") + 2, true},
    {"keys: digest version", true, json_at + json.size() - 87, true},
    {"keys: digest's name", true, json_at + json.size() - 72, true},
    {"keys: a digit", true, json_at + json.size() - 10, true},
    {"keys: closing brace", true, keys.size() - 1, true},
    {"cache: IV", false, 5, true},
    {"cache: length", false, 8, true},
    {"cache: magic", false, body_at + 3, true},
    {"cache: version", false, body_at + 19, true},
    {"cache: version's second byte", false, body_at + 20, true},
    {"cache: hash chain", false, body_at + 40, true},
    {"cache: digest's name", false, body_at + digest_name + 3, true},
    {"cache: a digit", false, body_at + digest_name + 30, true},
    {"cache: an address book row", false, body_at + body.find("row two") + 4, true},
    {"cache: last byte", false, cache.size() - 1, true},
  };
  ASSERT_EQ(json.substr(json.size() - 88, 4), ":1,\"");
  // A low bit or a high bit in turn: the cheapest damage to miss, and one
  // that leaves the text no text.
  for (std::size_t row = 0; row < flips.size(); ++row)
  {
    const flip& f = flips[row];
    const std::uint8_t mask = row % 2 == 0 ? 0x01 : 0x80;
    SCOPED_TRACE(std::string(f.what) + " ^ " + std::to_string(mask));
    const std::string file = f.keys_file ? path + ".keys" : path;
    std::string changed = f.keys_file ? keys : cache;
    changed[f.at] = static_cast<char>(changed[f.at] ^ mask);
    write_file(file, changed);
    log_capture logs;
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    const std::string error = what_of([&] { tools::wallet2_test_access::load(*w, path, password()); });
    EXPECT_NE(error, "") << "the wallet opened";
    if (f.names_file)
      EXPECT_NE(error.find(file), std::string::npos) << error;
    // What did not open stores nothing over its files.
    EXPECT_NE(what_of([&] { w->store(); }), "");
    w.reset();
    EXPECT_EQ(read_file(file), changed) << "the file was changed";
    EXPECT_EQ(read_file(f.keys_file ? path : path + ".keys"), f.keys_file ? cache : keys);
    write_file(file, f.keys_file ? keys : cache);
  }
  // Whole again, both open; a damaged one is named as such.
  EXPECT_EQ(peek::cache(*opened(path)).m_address_book.size(), 2u);
  std::string changed = cache;
  changed[body_at + 40] ^= 1;
  write_file(path, changed);
  log_capture logs;
  EXPECT_EQ(what_of<tools::error::file_damaged>([&] { opened(path); }),
            "wallet file failed its integrity check \"" + path + "\"");
}

TEST(wallet2_file, the_digest_of_each_file_is_blake2b_under_a_key_derived_from_its_own)
{
  kavrel_test::temp_dir dir;
  tools::wallet2_test_access::store_to(*seeded_wallet(), dir.file("w"), password());
  const std::string key = password_key_bytes(password());
  const envelope keys = split_envelope(read_file(dir.file("w.keys")));
  const envelope cache = split_envelope(read_file(dir.file("w")));
  // Independent libraries only: the files deciphered with pycryptodome's
  // ChaCha20, the digest keys derived with its Keccak (the purpose bytes
  // 0x65 for the keys file, 0x64 after the cache key's 0x61 for the cache),
  // the digests with Python's keyed BLAKE2b.
  const auto py = kavrel_test::run_python(R"(
import sys, hashlib
from Cryptodome.Cipher import ChaCha20
from Cryptodome.Hash import keccak
def k(data): return keccak.new(digest_bits=256, data=data).digest()
password_key = bytes.fromhex(sys.argv[1])
def holds(digest_key, text, at):
    digits = text[at:at + 64]
    zeroed = text[:at] + b'0' * 64 + text[at + 64:]
    return hashlib.blake2b(zeroed, digest_size=32, key=digest_key).hexdigest() == digits.decode()
doc = ChaCha20.new(key=password_key, nonce=bytes.fromhex(sys.argv[2])).decrypt(bytes.fromhex(sys.argv[3]))
cache_key = k(password_key + b'\x61')
body = ChaCha20.new(key=cache_key, nonce=bytes.fromhex(sys.argv[4])).decrypt(bytes.fromhex(sys.argv[5]))
entry = b'\x02\x14wallet2.cache_digest\x40'
print(holds(k(password_key + b'\x65'), doc, len(doc) - 66), holds(k(cache_key + b'\x64'), body, body.index(entry) + len(entry)))
)", "", {to_hex(key), to_hex(keys.iv), to_hex(keys.cipher), to_hex(cache.iv), to_hex(cache.cipher)});
  ASSERT_EQ(py.exit_code, 0);
  EXPECT_EQ(py.out, "True True\n");
}

TEST(wallet2_file, a_password_change_rewrites_both_files_and_keeps_the_ring_key)
{
  kavrel_test::temp_dir dir;
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, dir.file("w"), password());
  const crypto::chacha_key ring_key = tools::wallet2_test_access::get_ringdb_key(*w);
  const quex::wipeable_string next("battery staple");
  w->change_password("", password(), next);
  EXPECT_TRUE(w->verify_password(password())) << "without a file name only memory changes";
  w->change_password(dir.file("w"), next, next);
  EXPECT_TRUE(w->verify_password(next));
  EXPECT_FALSE(w->verify_password(password()));
  EXPECT_EQ(0, std::memcmp(tools::wallet2_test_access::get_ringdb_key(*w).data, ring_key.data, sizeof(ring_key.data)));
  EXPECT_FALSE(lockable_from_another_process(dir.file("w.keys")));
  w.reset();
  EXPECT_TRUE(address_of(*opened(dir.file("w"), next)) == address_of(*seeded_wallet()));
}

TEST(wallet2_file, a_cache_whose_index_names_no_output_is_refused)
{
  kavrel_test::temp_dir dir;
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, dir.file("w"), password());

  tools::wallet2_records::wallet_cache_state forged = peek::cache(*w);
  forged.m_transfers.resize(1);
  forged.m_key_images[kavrel_test::filled<crypto::key_image>(3)] = 5;
  std::string body;
  ASSERT_TRUE(tools::wallet2_records::dump_cache_to_str(forged, body));
  tools::wallet2_records::cache_file_data data;
  data.cache_data.resize(body.size());
  crypto::chacha20(body.data(), body.size(), tools::wallet2_test_access::get_cache_key(*w), data.iv,
                   &data.cache_data[0]);
  std::string bytes;
  ASSERT_TRUE(tools::wallet2_records::dump_cache_file_data_to_str(data, bytes));
  w.reset();
  write_file(dir.file("w"), bytes);

  log_capture logs;
  EXPECT_THROW(opened(dir.file("w")), std::exception);
  EXPECT_TRUE(exists(dir.file("w.unportable")));
}

TEST(wallet2_file, hash_chain_trims_below_what_matters_and_imports_a_snapshot)
{
  auto w = seeded_wallet();
  auto& chain = peek::cache(*w).m_blockchain;
  // No checkpoint and no output: nothing is trimmed.
  for (int i = 0; i < 5000; ++i)
    chain.push_back(kavrel_test::filled<crypto::hash>(static_cast<std::uint8_t>(i)));
  ASSERT_EQ(peek::daemon(*w).m_checkpoints->get_max_height(), 0u);
  tools::wallet2_test_access::trim_hashchain(*w);
  EXPECT_EQ(chain.offset(), 0u);

  // A checkpoint at 3000 and the lowest output at 1000: trimmed to 999.
  ASSERT_TRUE(peek::daemon(*w).m_checkpoints->add_checkpoint(3000, std::string(64, 'a')));
  peek::cache(*w).m_transfers.resize(2);
  peek::cache(*w).m_transfers[0].m_block_height = 1500;
  peek::cache(*w).m_transfers[1].m_block_height = 1000;
  {
    log_capture logs("wallet.wallet2:DEBUG");
    tools::wallet2_test_access::trim_hashchain(*w);
    EXPECT_TRUE(logs.has("trimming to 999, offset 0")) << logs.all_text();
  }
  EXPECT_EQ(chain.offset(), 999u);
  EXPECT_EQ(chain.m_hashes.size(), 4001u);
  EXPECT_EQ(chain.size(), 5000u);

  // Snapshots; the genesis id must be the network's.
  tools::wallet2_test_access::clear_soft(*w);
  ASSERT_EQ(chain.size(), 1u);
  const crypto::hash genesis = chain.genesis();
  const crypto::hash a = kavrel_test::filled<crypto::hash>(0xa), b = kavrel_test::filled<crypto::hash>(0xb);
  tools::wallet2_test_access::import_hashchain(
    *w, std::make_tuple(std::uint64_t(3), genesis, std::vector<crypto::hash>{a, b}));
  EXPECT_EQ(chain.offset(), 2u);
  EXPECT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain.m_hashes, (std::deque<crypto::hash>{genesis, a, b}));
  tools::wallet2_test_access::import_hashchain(
    *w, std::make_tuple(std::uint64_t(0), a, std::vector<crypto::hash>{genesis, a}));
  EXPECT_EQ(chain.offset(), 0u);
  EXPECT_EQ(chain.m_hashes, (std::deque<crypto::hash>{genesis, a}));
  crypto::hash other = genesis;
  other.data[5] ^= 1;
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { tools::wallet2_test_access::check_genesis(*w, other); }),
            "Genesis block mismatch. You probably use wallet without testnet (or stagenet) flag with blockchain "
            "from test (or stage) network or vice versa");
}

TEST(wallet2_file, unlockers_decipher_once_per_wallet_and_a_failed_one_gives_its_count_back)
{
  auto w = seeded_wallet(false);
  const crypto::secret_key plain = [] {
    quillstone::account_base a;
    a.generate(seed(), true);
    return a.get_keys().m_spend_secret_key;
  }();
  const auto spend = [](tools::wallet2& wallet) { return peek::identity(wallet).m_account.get_keys().m_spend_secret_key; };
  ASSERT_NE(spend(*w), plain) << "kept enciphered in memory";

  // A wrong password fails and leaves no count behind.
  EXPECT_THROW(tools::wallet_keys_unlocker(*w, true, quex::wipeable_string("wrong")), tools::error::invalid_password);
  EXPECT_EQ(peek::identity(*w).m_keys_unlockers, 0u);
  {
    tools::wallet_keys_unlocker outer(*w, true, password());
    EXPECT_EQ(spend(*w), plain);
    {
      tools::wallet_keys_unlocker inner(*w, true, password());
      EXPECT_EQ(spend(*w), plain);
    }
    EXPECT_EQ(spend(*w), plain) << "the inner unlocker did not encipher";
    // Another wallet's keys are its own business.
    auto other = seeded_wallet(false);
    tools::wallet_keys_unlocker theirs(*other, true, password());
    EXPECT_EQ(spend(*other), plain);
  }
  EXPECT_NE(spend(*w), plain);
  quillstone::account_base model;
  model.generate(seed(), true);
  EXPECT_EQ(peek::identity(*w).m_account.get_keys().m_view_secret_key, model.get_keys().m_view_secret_key)
    << "the view key stays readable";
}
