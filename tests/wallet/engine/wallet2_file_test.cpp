// The wallet's files on disk: names, storing and opening (also by another
// process), moving, the ASCII armour against coreutils' base64, the ciphers
// against libsodium and pycryptodome (and an 8-round ChaCha of the test's
// own, checked against pycryptodome at 20 rounds), the oldest keys-file and
// cache forms, a wrong password, a forged cache, the secrets a cache form
// that fails has read, the hash chain, the key unlocker and the keys-file
// lock.
#include <gtest/gtest.h>

#include <sodium.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "allocation_probe.h"
#include "checkpoints/checkpoints.h"
#include "legacy_archive_writer.h"
#include "log_capture.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_file_format.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet2_file_fixtures.h"

// A disk that fills up: while a directory is named here, every positioned
// write into a file under it (or only into those whose names start so)
// fails as a full disk's does. The wallet's files are written with pwrite
// (through the file helpers, into temporary files named "<file>.tmp..."),
// which this program takes over from the C library; every other write goes
// on as it would.
namespace
{
  std::atomic<const std::string*> full_prefix{nullptr};

  bool lies_on_the_full_disk(int fd)
  {
    const std::string* prefix = full_prefix.load();
    if (!prefix)
      return false;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof(path) - 1);
    return length > 0 && std::string(path, static_cast<std::size_t>(length)).rfind(*prefix, 0) == 0;
  }

  template <class t_offset>
  ssize_t write_unless_full(const char* name, int fd, const void* data, size_t size, t_offset offset)
  {
    using real_write = ssize_t (*)(int, const void*, size_t, t_offset);
    const auto real = reinterpret_cast<real_write>(::dlsym(RTLD_NEXT, name));
    if (lies_on_the_full_disk(fd))
    {
      errno = ENOSPC;
      return -1;
    }
    return real(fd, data, size, offset);
  }

  struct full_disk
  {
    std::string prefix;
    explicit full_disk(const std::string& directory, const std::string& name_start = "")
      : prefix(boost::filesystem::canonical(directory).string() + "/" + name_start)
    {
      full_prefix = &prefix;
    }
    ~full_disk() { full_prefix = nullptr; }
  };
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
  return write_unless_full("pwrite", fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
  return write_unless_full("pwrite64", fd, data, size, offset);
}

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

  // A cache file of `w` holding `body` (a body from before digests, or any
  // bytes) enciphered under its cache key, as the envelope lays it out.
  std::string cache_file_of(const std::string& body, tools::wallet2& w)
  {
    tools::wallet2_records::cache_file_data data;
    data.cache_data.resize(body.size());
    crypto::chacha20(body.data(), body.size(), tools::wallet2_test_access::get_cache_key(w), data.iv,
                     &data.cache_data[0]);
    std::string bytes;
    EXPECT_TRUE(tools::wallet2_records::dump_cache_file_data_to_str(data, bytes));
    return bytes;
  }

  // The wallet object of this build's own archive layout for `owner` in
  // the archive form of `out`, its key-image index naming an output or not;
  // with a transaction's secret key, of the first layout that carries them.
  std::string wallet_archive(legacy_writer::writer& out, const quillstone::account_public_address& owner,
                             bool dangling_index = false, const crypto::secret_key* tx_key = nullptr)
  {
    out.object("wallet", tx_key ? 8 : 5);
    out.key_vector("vector<hash>", "hash", {});
    out.object("vector<transfer_details>");
    out.collection(0);
    out.object("account_public_address");
    for (const crypto::public_key* key : {&owner.m_spend_public_key, &owner.m_view_public_key})
    {
      out.object("public_key");
      out.array(std::string(reinterpret_cast<const char*>(key->data), sizeof(key->data)));
    }
    out.object("umap<key_image,u64>");
    out.u64(dangling_index ? 1 : 0);
    if (dangling_index)
    {
      out.key("key_image", 0x03);
      out.u64(5);
    }
    if (tx_key)
    {
      for (const char* none : {"umap<hash,unconfirmed>", "ummap<hash,payment>"})
      {
        out.object(none);
        out.u64(0);
      }
      out.object("umap<hash,secret_key>");
      out.u64(1);
      out.key("hash", 0x51);
      out.object("secret_key");
      out.array(std::string(reinterpret_cast<const char*>(tx_key->data), sizeof(tx_key->data)));
    }
    return out.bytes;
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
  peek::settings(*w).m_export_format = tools::wallet2_test_access::ExportFormat::Ascii;
  tools::wallet2_test_access::store_to(*w, "", password(), true);
  const std::string armoured = read_file(moved + ".keys");
  EXPECT_EQ(armoured.rfind("-----BEGIN KavrelAsciiDataV1-----\n", 0), 0u);
  std::string binary;
  ASSERT_TRUE(tools::wallet2_test_access::load_from_file(moved + ".keys", binary));
  tools::wallet2_records::keys_file_data parsed;
  EXPECT_TRUE(tools::wallet2_records::parse_keys_file_data(quex::strspan(binary), parsed));
  const auto base64 = kavrel_test::run_command({"base64", "-w", "64"}, binary);
  EXPECT_EQ(armoured, "-----BEGIN KavrelAsciiDataV1-----\n" + base64.out + "-----END KavrelAsciiDataV1-----\n");
  // A cache armoured the same way (stores never armour it) opens too.
  ASSERT_TRUE(tools::wallet2_test_access::save_to_file(*w, moved, read_file(moved)));
  EXPECT_EQ(read_file(moved).rfind("-----BEGIN KavrelAsciiDataV1-----\n", 0), 0u);
  w.reset();
  w = opened(moved);
  EXPECT_EQ(peek::settings(*w).m_export_format, tools::wallet2_test_access::ExportFormat::Ascii);
  EXPECT_EQ(peek::cache(*w).m_address_book.at(0).m_description, "friend");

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

TEST(wallet2_file, names_stored_before_the_utf8_check_open_mended_and_values_keep_their_bytes_through_a_store)
{
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  crypto::hash txid{};
  txid.data[0] = 7;
  {
    auto w = seeded_wallet();
    w->set_attribute("k\xe9", "v\xff");
    w->set_attribute("k\xff", "second");  // its mended name is taken by the one before it
    w->set_tx_note(txid, "caf\xe9");      // Latin-1
    peek::cache(*w).m_account_tags = {{{"t\xe9", "d\xe9"}}, {"t\xe9"}};
    tools::wallet2_test_access::store_to(*w, path, password());
  }
  const std::string keys_file = read_file(path + ".keys");
  const std::string cache_file = read_file(path);

  const auto expect_opened = [&](tools::wallet2& w) {
    std::string value;
    EXPECT_TRUE(w.get_attribute("k" + r, value));
    EXPECT_EQ(value, "v\xff");
    EXPECT_TRUE(w.get_attribute("k\xff", value));
    EXPECT_EQ(value, "second");
    EXPECT_FALSE(w.get_attribute("k\xe9", value));
    EXPECT_EQ(w.get_tx_note(txid), "caf\xe9");
    EXPECT_EQ(w.get_account_tags().first, (std::map<std::string, std::string>{{"t" + r, "d\xe9"}}));
    EXPECT_EQ(w.get_account_tags().second, std::vector<std::string>{"t" + r});
  };
  {
    log_capture logs("wallet.wallet2:WARNING");
    auto w = opened(path);
    expect_opened(*w);
    // What is shown names it: set again under that name, no second entry.
    w->set_account_tag_description("t" + r, "again");
    EXPECT_EQ(w->get_account_tags().first.size(), 1u);
    EXPECT_EQ(logs.count("wallet.wallet2", "2 attribute or tag names held bytes that are not UTF-8"), 1u)
      << logs.all_text();
    EXPECT_EQ(logs.count("wallet.wallet2", "1 attribute or tag names that are not UTF-8 are kept as stored, as "
                                           "another name already reads as their mended form (their bytes in hex): "
                                           "attribute 6bff"),
              1u)
      << logs.all_text();
  }
  // Opening and closing wrote nothing.
  EXPECT_EQ(read_file(path + ".keys"), keys_file);
  EXPECT_EQ(read_file(path), cache_file);

  auto w = opened(path);
  w->store();
  EXPECT_NE(read_file(path), cache_file);
  // The stored body, deciphered by libsodium, holds each value's own bytes.
  const crypto::chacha_key& cache_key = peek::identity(*w).m_cache_key;
  const envelope file = split_envelope(read_file(path));
  const std::string body = sodium_chacha20(
    std::string(reinterpret_cast<const char*>(cache_key.data), sizeof(cache_key.data)), file.iv, file.cipher);
  for (const std::string value : {"caf\xe9", "v\xff", "d\xe9"})
    EXPECT_NE(body.find(varint(value.size()) + value), std::string::npos) << to_hex(value);
  EXPECT_EQ(body.find("caf" + r), std::string::npos);
  w.reset();

  log_capture logs("wallet.wallet2:WARNING");
  expect_opened(*opened(path));
  EXPECT_EQ(logs.count("wallet.wallet2", "names held bytes"), 0u) << logs.all_text();
  EXPECT_EQ(logs.count("wallet.wallet2", "kept as stored"), 1u) << logs.all_text();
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
  peek::settings(*w).m_export_format = tools::wallet2_test_access::ExportFormat::Ascii;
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

namespace
{
  // A wallet whose files are the same bytes on every run: the seeded
  // account, "random" bytes counted up from `*next` (which a test sets back
  // to store again), three outputs as a scan records them, a note.
  tools::wallet2_services counting_random_bytes(const std::shared_ptr<std::uint8_t>& next)
  {
    tools::wallet2_services services;
    services.random_bytes = [next](std::size_t n, void* bytes) {
      for (std::size_t i = 0; i < n; ++i)
        static_cast<std::uint8_t*>(bytes)[i] = (*next)++;
    };
    return services;
  }

  std::unique_ptr<tools::wallet2> fixed_bytes_wallet(const std::shared_ptr<std::uint8_t>& next)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true, counting_random_bytes(next));
    peek::identity(*w).m_account.generate(seed(), true);
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 3;
    auto& cache = peek::cache(*w);
    cache.m_account_public_address = peek::identity(*w).m_account.get_keys().m_account_address;
    peek::setup_keys(*w, password());
    w->add_subaddress_account("Primary account");
    for (std::uint8_t i = 0; i < 3; ++i)
    {
      tools::wallet2::transfer_details td;
      td.m_block_height = 1000 + i;
      td.m_tx.edit().version = 2;
      td.m_tx.edit().vin.push_back(quillstone::txin_to_key{0, {i, 1, 2}, kavrel_test::filled<crypto::key_image>(0x40 + i)});
      td.m_tx.edit().vout.push_back({0, quillstone::txout_to_tagged_key{kavrel_test::filled<crypto::public_key>(0x50 + i), {0x12}}});
      td.m_tx.edit().extra.assign(34, 1);
      td.m_txid = kavrel_test::filled<crypto::hash>(0x60 + i);
      td.m_global_output_index = 77 + i;
      td.m_amount = 1000000 + i;
      td.m_rct = true;
      td.m_key_image_known = true;
      td.m_key_image = kavrel_test::filled<crypto::key_image>(0x70 + i);
      td.m_subaddr_index = {0, i};
      cache.m_key_images[td.m_key_image] = i;
      cache.m_pub_keys[kavrel_test::filled<crypto::public_key>(0x50 + i)] = i;
      cache.m_transfers.push_back(td);
    }
    cache.m_tx_notes[kavrel_test::filled<crypto::hash>(0x60)] = "rent";
    return w;
  }

  // Files a store wrote before stores were serialized through a raw cursor
  // (fixed_bytes_wallet): the cache, and its keys file.
  const char* const fixed_cache_file_hex =
    "2021222324252627d90ccaca1b0c83c9e7381feee984977f4f2a92d1c2b47b1ecaedd0880f83cc661520003cd71b737f52e38cbe03ae18a6"
    "2908ee5fb68c8772e9d3fd4212db0ad5dc64a49dd9881145130ade4d41e4620d8d1a4a6888ebcf55395614840b878db3616e831b08c9aa80"
    "d05ef046db957bdade2212a46bb2d644a4cd72a32e6a1fbdb701188e30f9182eebc40b0333fffa12d9c62dd751c36207e7e86b23d4f6fce7"
    "fe154ffa5dad3b6f69b5e0d2223cee585a9ee791893ebf0e7652e0178d5fdbe432d1ba7997ef4f590fe411178dc2b620a5cc18eb5a90d2bc"
    "72dc7cb8867d56846fc9140e2646780c4a59db67453611b35fb9f4a52a0b381902738ada70018724595293734aeebcd15e60cb4872d33354"
    "db79f399c24f8e7ed01b80b863f91640b0baaadcadc26d56698768a2703a9ad4e6652e88df9fcccc4f50362007c69f5205242013c3759418"
    "4f688d1183714c5ea1eed1351f22d831655843b9448d706d884b6ad3a5f72448771cd99b4e6e162f3c0e6d6e395bc927571886be25859dd0"
    "3a9291549756f62e02cc46b8eaab17b5950f508a3b0655f18b169211db526cc3039ea6c7c3947aef92aa6bd724fe09359f9e31d1683e8674"
    "0d4dc27382dd0e07b39d34c372578032e15d486ebf14401c13baa036eed5cfdd5947c5adeb8a137986a5e5b3a03ea6b196dfea44f8b6ae02"
    "97c2e55068daf84932c23864779424ce17702eb3a619671ed509e7984cb7a32fca9fcc50197b6f84bf9374343aa90c4ca504753abdb5b13d"
    "0b507b0774f57b07a9b524e557230ee685f7ab2a3ec10c4f1a528deca044307f951ae821df870bbfa91566015042880ef1faa70069dd152a"
    "5df4afe0f44707d6364a2d4e72398444c4497d9a3ff0ed17198398bb5ecb4a2766b597f47c1e3ff20d4c8a5363d2dea251e2d8c140f2263b"
    "c572977b21bf9b1c5602042efc3bc278a196c5c958db9df6ac2f25e572447e7ac8cdbb30ba2f4011470919c583e1541e1b086d58bb87cbfd"
    "85a06afaaf705c4cbbf7725fdfcccd5755f31e444162049e51aa93ee15eaa90fd921a5c8a98b268b4abb22f1bdb9bd8b92f4a0adaf8706e4"
    "fc3659bc33c75e1c2695582f33dd42869a2931681fae153dcd1dbce7b503c23376e633ceafcd84845b3023f26cbfa65de15ee5bb64e4de72"
    "fe851332863fb0a9ecc562f1fa38a9a0f6042fe0686293749e2bf7272b57e72b845fbf1fdd690eedcb9af57aab182e34f7c95d15272ab880"
    "ba3fafa4cf5dff3fb1115461465f8e77dbd84e0796d405bd1c528eb7809e308dd84b07d17cd6b8bad59327bffd3bdb46d5b70048c9aa6058"
    "7d2c554b11fb11ee09a901157cdbea6b249e767337c441a329a431cc16611886d060395382749c2fdef7d15b37b3a5bd53b39b45446bff03"
    "b6867e83828dfbdd99b8140a817bbfaa17c4ed80b6751cdbdbb4696724cfffeeceab9c5683bc84cc25ce5afac01a427d5810046427cefad7"
    "30a15f210e5477be253104d066c038f52ad0b9587d4f05ec4c38042b5f06a982fc9da15c82bfc10722fba757cba41691f6744fe2b3f5d57b"
    "db40845bdd0559526641b9cce3cd39c888bf9366ac1d27203de868129a8ecae54312d4b0754112f61c130170676022c43d7701ce432107ad"
    "e2a7715f97431e8a745f359307cf26edc43986aa4a56c57991ef561c46240c36dac62ff7c252f63414707a975dd6f72601a550c2b936367e"
    "2b1e875ae3e38f7203bffea77bde2d6a03ed5a3014b2b72980cbbfbcf44efa94abfa7153500faf8a07d8c4071e90914d0ff5cabcc9148128"
    "00954ce6f84001a853643faafda7051e56d7de89160e266d1da50ca18c0c8bdc2b19d23b9c58b19dbcb297d86ba60410a1dfee65347faa36"
    "7eda2dcd520a107137abfb65e70b212b2438a81b04a36e6fe5eac4fe137dd70a9bffdf3beed49a953955baf668096bf31b144c2cdadd7fd4"
    "cf18b4960df43aa7f69ff6a490486c4cb16deb53531121321ad6e2d148036f7e7ae7730edcc0b52fc09e563afe320dc9e2bc9e2becf3f209"
    "174f9dd6283c4f6302c997e8598dbdff5de7eec4db68fee88fb7725b660e96a21bfe5f6a72783a63b7db9047823974308c2ca3b0e94eab0a"
    "99e27d1a1d9b40a44de0dfd31eab0e6894c830cab66724b192be2770eb1f47302440923e3ffd1846bf631e52b801ea417df0c193e6a360ef"
    "ead1162f09067af2dbf20f5a38b881f5f5ecc5ced8a58d08bd863628c1c78c16d43f76df30ce8c28c8ec03b2ae4125f784732dbb3c5103da"
    "da07780eff301aeec9c998";
  const char* const fixed_keys_file_hex =
    "28292a2b2c2d2e2ff70da9786eab9ecdb37186f82d98afe3fed66c19603084f78a9f41813249e27e9392deda50b7e969533c92d2c7c8abf3"
    "b23fe2bdea28e26e16a89652c6c65578f7dee50546f67c52cdad91b18bd62772c9aa18590afc92fadf8b0a3aa9172e550a726d15bed709f9"
    "0930900d7c3bd942f6083552029c97a9776e5dd14ddf1f2cbf6a7a52ed94dc218f46a9d17fc132beb21a0361feec301c4a2a9a675123539b"
    "2bfe3e5d3d8d416b16ea5b2597f086842fbe29badd33bddce49c5c88abdd68c8e3c458eaa0b6f95397d3fc2003e22e4a9a2e334004c777f1"
    "f141f10b9fddebcf82832a483f09019900046413419f7d88b3d77ec78f17b722e0dac704665bd7cc3160ca8ae45ed55d369c49d711fcc520"
    "c0e032575a50f41ff8dca1c2277034e763ec2221d99a1a3f3ac89fafee20e5991e6cf5cf85623b416513f3f98e071937114df3e4479f6453"
    "3c34dd1c415e2fd83f211c104688a3779fd6638934c7ca31fea974e0a5000b32136753f89b9a3b8d52aa319271e2c15603b1a01b9c5def91"
    "adc8c820b2ebd21fdde203972f0a9bb2174c6be8e2d86d773b42f7b58edde85f1835f57c6b40e429c7370bcfb9e6bd9b0f8bc9eb639fe33c"
    "8983e76f43837d8d5771da9cc6fe899519b459626dffe2ffd967ad0047be289cf550274b4b22407cb1a041eb0c48fd4f8953a832426f5e98"
    "312b255b43db7d5d7013d0cad3d8e8275fd16231f6a0003d0703a1e06a4139cbadd78e2b3ab2658b832204f2b5c78a9d35dea3e1afc7e478"
    "9d27bb0e984f78709878fbb21b82aa78dd5b846bdf21bd61396c52b51c2687540369942c25eeb8dbfdc4166356ad892cbaf9b03c5e9d8d55"
    "08a7298c6f8b6fdeb6cc5d4619952cdddb20f9856077693e5bde5d6c4ffd053b3144c6a1c5a4ce0df01d36702ba41daf06bbc777a3bc3cca"
    "c03718f4b03d16ce23e09d77e1eb988d0efe914ccaa177287bafc412d57bc0f4ea55107452c2df5a75ae78f3c0988f7f9bd03cc740a710f1"
    "3aa5815aefbabeaccc4965534c3ae8a5a321f447d7696c65029428415c093ad190bd09dd6680617163f72fb0d868f7dac0064468a093797e"
    "ad84145138e9ddd08a4eddafca455c52c2f8775e6e18442daabbdb28a8cf91e94d9fc4f3314508361e23419c42a6357e9636e62e92071d9b"
    "917cfce8f838766da0a15c67b6b5614fe7424702568f2f9e9bf611638ceb889ca4cb09f14c47357eb9285f203291bfb570eef7f5b42087f8"
    "ca00de601bf854c48910c3bef2c5758faab3c56a49dc77f8460022b562f46593ecb62cc6ca472ea92b12e7eb81e64665992d3bc6d4871c22"
    "5fb4cb55598de56450be42869ba3a086ee380585c5ec170e103ac417a0a8f883a4dfa24d01dec3de24990e40130a3129a89966e2652b8333"
    "0677dac143c2f43f6f01558fefee1c6c38af07a15427afec8e94980e060dbf7a38d0d26de036036ae9d2d2d2acc8e9889c32e281d1ec948b"
    "cae396c059e993060f5f9fa906b8bcf23afae1899b2a324b5fb7e680bc41eb351a4806dde1a02448e90c14f6af97faa404954116c1c3a051"
    "8136f87be2bf27cdf39ce0f20b9ca2137526d77360832efb28a9bf3bf5171a09987fb625ece5f6317de39e66549c735b5332a3ce29217072"
    "513991957435ea902d8597a2a414452840f712e2e606b076001db30973090f846eb934e7f8af0e376b0738eefcd3d184c9c286628378e66d"
    "e04e4a0eba890978c31b41c8ccf4cb463882e0bdbe82871642aa34932d3a3be06d6cd122a2d0225c1239559acceea70aaeef01bdd4dca9ff"
    "b8d44bcbe867242902c83b21cb8356b3f1fcd36468028cca87bc229faa97f5df36c7adcf1d26186e433da1ce1b9c98e57190004a634c09f5"
    "549d3d1175f1914ac2dc92febcd3866075df53708f600f20346fb09aea734014563d68b9a12a9e273a5de5167fd08f0a4e61a4563c4500d4"
    "fd6b77d483d7dd098bb2765c5498db67024d72a82eaf8d0061a95f8426135fc6f6666b22cef77ee0728bf13d3dc3cdb2a92bc84bbebfc486"
    "a1765fa31481218f737f8ee586a7b9039c9fcf11511a69ab66d4f1846f57590e8da37233b3bd4c9665d4e81bd628a4741dc5ddd634ca13c9"
    "64eefa22ed253cb1e1cdd238be0b880701eb4df1ac1f9654adeea3b403d77aaa975849ab8ea48b7814a11f374f3f68f26968aefdec900b14"
    "5942b4da2f3efef0b52c06bf723508a6e50a608b90df977af3c978b85cccbb73382fdcf0adfe0d2c6bc48e16c56b59092305d15be545bc5d"
    "aff86cec426a9a53afffddb3b5d76f95729215aec4beff739e8f6e4ac28e3cd5382137c61f9243329d5739361695b8630169d6b3e5de4ef6"
    "c861bc7666527a8e769b22058aee558d2086f6182c320853053d733fa60dbdb9c0397274f88772f110d42a2aad1d95cd3bd1426b348888c1"
    "cfd019ae267d539300d8c1360ce8a4a0033b61fec47aee42030b0503ac8789bd324d03b4b7c95f23dd92844e31b585410af12b991e72fb41"
    "ea";
}

TEST(wallet2_file, a_store_writes_the_cache_byte_for_byte_as_before_and_an_earlier_file_opens)
{
  kavrel_test::temp_dir dir;
  const auto next = std::make_shared<std::uint8_t>(0);
  auto w = fixed_bytes_wallet(next);
  const std::uint8_t first = *next;
  peek::store_to(*w, dir.file("w"), password());
  if (std::getenv("KAVREL_PRINT_FIXED_FILES"))
    std::printf("cache %s\nkeys %s\n", to_hex(read_file(dir.file("w"))).c_str(),
                to_hex(read_file(dir.file("w.keys"))).c_str());
  EXPECT_EQ(to_hex(read_file(dir.file("w"))), fixed_cache_file_hex);

  // Again into the buffer the first store left, after stores of a larger
  // and a smaller cache through the same buffer.
  auto& notes = peek::cache(*w).m_tx_notes;
  notes[kavrel_test::filled<crypto::hash>(0x61)] = std::string(5000, 'n');
  w->store();
  notes.erase(kavrel_test::filled<crypto::hash>(0x61));
  notes.erase(kavrel_test::filled<crypto::hash>(0x60));
  w->store();
  notes[kavrel_test::filled<crypto::hash>(0x60)] = "rent";
  *next = first;
  w->store();
  EXPECT_EQ(to_hex(read_file(dir.file("w"))), fixed_cache_file_hex);
  w.reset();

  // The files written before open as they were stored.
  kavrel_test::temp_dir earlier;
  const auto bytes_of = [](const char* hex) {
    const std::vector<unsigned char> bytes = kavrel_test::from_hex(hex);
    return std::string(bytes.begin(), bytes.end());
  };
  write_file(earlier.file("w"), bytes_of(fixed_cache_file_hex));
  write_file(earlier.file("w.keys"), bytes_of(fixed_keys_file_hex));
  auto reopened = opened(earlier.file("w"));
  const auto& cache = peek::cache(*reopened);
  ASSERT_EQ(cache.m_transfers.size(), 3u);
  EXPECT_EQ(cache.m_transfers[2].m_amount, 1000002u);
  EXPECT_EQ(cache.m_transfers[2].m_tx->vin.size(), 1u);
  EXPECT_EQ(cache.m_key_images.at(kavrel_test::filled<crypto::key_image>(0x71)), 1u);
  EXPECT_EQ(cache.m_pub_keys.at(kavrel_test::filled<crypto::public_key>(0x52)), 2u);
  EXPECT_EQ(cache.m_tx_notes.at(kavrel_test::filled<crypto::hash>(0x60)), "rent");
  EXPECT_EQ(reopened->balance(0, false), 3000003u);
}

TEST(wallet2_file, the_records_of_one_transaction_open_with_one_prefix_and_store_the_same_bytes)
{
  kavrel_test::temp_dir dir;
  const auto next = std::make_shared<std::uint8_t>(0);
  auto w = fixed_bytes_wallet(next);
  // The last record's transaction pays two more outputs; each record gets
  // a copy of the prefix of its own, as a scan of an older build left them.
  auto& cache = peek::cache(*w);
  quillstone::transaction_prefix three = cache.m_transfers[2].m_tx.get();
  for (std::uint8_t o = 1; o < 3; ++o)
    three.vout.push_back({0, quillstone::txout_to_tagged_key{kavrel_test::filled<crypto::public_key>(0x58 + o), {0x12}}});
  cache.m_transfers[2].m_tx = three;
  for (std::uint8_t o = 1; o < 3; ++o)
  {
    tools::wallet2::transfer_details td = cache.m_transfers[2];
    td.m_tx = three;
    td.m_internal_output_index = o;
    td.m_global_output_index = 90 + o;
    td.m_amount = 10 + o;
    td.m_key_image = kavrel_test::filled<crypto::key_image>(0x80 + o);
    cache.m_key_images[td.m_key_image] = cache.m_transfers.size();
    cache.m_pub_keys[kavrel_test::filled<crypto::public_key>(0x58 + o)] = cache.m_transfers.size();
    cache.m_transfers.push_back(td);
  }
  ASSERT_FALSE(cache.m_transfers[2].m_tx.shares_with(cache.m_transfers[3].m_tx));
  const auto records_of = [](const std::vector<tools::wallet2::transfer_details>& transfers) {
    std::string bytes;
    EXPECT_TRUE(serialization::write_to_blob(bytes, [&](serialization::binary_archive<true>& ar) {
      return tools::wallet2_records::serialize_transfer_details_vector(ar, transfers);
    }));
    return to_hex(bytes);
  };
  const std::string records = records_of(cache.m_transfers);
  peek::store_to(*w, dir.file("w"), password());
  w.reset();

  auto reopened = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true, counting_random_bytes(next));
  peek::load(*reopened, dir.file("w"), password());
  auto& transfers = peek::cache(*reopened).m_transfers;
  ASSERT_EQ(transfers.size(), 5u);
  EXPECT_TRUE(transfers[2].m_tx.shares_with(transfers[3].m_tx));
  EXPECT_TRUE(transfers[2].m_tx.shares_with(transfers[4].m_tx));
  EXPECT_FALSE(transfers[1].m_tx.shares_with(transfers[2].m_tx));
  EXPECT_FALSE(transfers[0].m_tx.shares_with(transfers[1].m_tx));
  EXPECT_EQ(transfers[4].get_public_key(), kavrel_test::filled<crypto::public_key>(0x5a));
  EXPECT_EQ(reopened->balance(0, false), 3000003u + 11 + 12);
  EXPECT_EQ(records_of(transfers), records);

  // A store of the shared prefixes writes the bytes that a prefix of its
  // own in each record writes.
  const std::uint8_t first = *next;
  reopened->store();
  const std::string shared = read_file(dir.file("w"));
  for (tools::wallet2::transfer_details& td : transfers)
    td.m_tx = td.m_tx.get();
  ASSERT_FALSE(transfers[2].m_tx.shares_with(transfers[3].m_tx));
  *next = first;
  reopened->store();
  EXPECT_EQ(to_hex(read_file(dir.file("w"))), to_hex(shared));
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
  const auto check_wallet = [&](tools::wallet2& wallet, const char* step) {
    SCOPED_TRACE(step);
    const envelope file = split_envelope(read_file(dir.file("w")));
    const auto record = tools::wallet2_test_access::get_cache_file_data(wallet);
    ASSERT_TRUE(record);
    const std::string iv(reinterpret_cast<const char*>(record->iv.data), sizeof(record->iv.data));
    EXPECT_TRUE(sodium_chacha20(key, file.iv, file.cipher) == sodium_chacha20(key, iv, record->cache_data));
  };
  const auto check = [&](const char* step) { check_wallet(*w, step); };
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
  // And the file opens as it was stored; the first store after the open
  // (its buffer sized by the file read), and the one after it, write the
  // record of what was opened.
  w.reset();
  auto reopened = opened(dir.file("w"));
  EXPECT_EQ(peek::cache(*reopened).m_tx_notes.size(), 1u);
  reopened->store();
  check_wallet(*reopened, "first store after the open");
  peek::cache(*reopened).m_tx_notes.clear();
  reopened->store();
  check_wallet(*reopened, "a smaller one after it");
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
    EXPECT_EQ(peek::settings(*w).m_refresh_type, tools::wallet2_test_access::RefreshType::RefreshOptimizeCoinbase);
    EXPECT_EQ(peek::settings(*w).m_ask_password, tools::wallet2_test_access::AskPasswordType::AskPasswordToDecrypt);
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

// A reader's wallet (a restricted server's) writes nothing at its open,
// where another wallet enciphers an older keys form and clears what a dead
// store left, nor later: a store is refused and leaves every byte.
TEST(wallet2_file, a_wallet_opened_for_reading_only_leaves_its_files_as_found)
{
  kavrel_test::temp_dir dir;
  auto model = seeded_wallet();
  const std::string path = dir.file("w");
  tools::wallet2_test_access::store_to(*model, path, password());
  const std::string key = password_key_bytes(password());
  const std::string iv = "\x11\x22\x33\x44\x55\x66\x77\x88";
  const std::string cipher =
    python_chacha(20, key, iv, "{\"key_data\":" + json_string_of(plain_account_blob(*model)) + "}");
  const quillstone::account_public_address address = address_of(*model);
  model.reset();  // and its lock on the files with it
  write_file(path + ".keys", iv + varint(cipher.size()) + cipher);
  const pid_t gone = ::fork();
  if (gone == 0)
    ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  write_file(path + ".tmp" + std::to_string(gone) + "-0", "a store that died");
  const auto files = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path()))
      found[entry.path().filename().string()] = read_file(entry.path().string());
    return found;
  };
  const auto before = files();

  for (const bool read_only : {true, false})
  {
    SCOPED_TRACE(read_only ? "read only" : "the control");
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    peek::identity(*w).m_files_read_only = read_only;
    tools::wallet2_test_access::load(*w, path, password());
    EXPECT_TRUE(address_of(*w) == address);
    if (read_only)
    {
      log_capture logs;
      EXPECT_THROW(w->store(), tools::error::wallet_internal_error);
      EXPECT_THROW(w->rewrite(path, password()), tools::error::file_save_error);
    }
    w.reset();
    if (read_only)
    {
      EXPECT_TRUE(files() == before);
    }
    else
    {
      EXPECT_NE(files(), before);
    }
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

TEST(wallet2_file, a_store_onto_a_full_disk_says_so_names_the_file_and_leaves_the_files_whole)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  tools::wallet2_test_access::store_to(*seeded_wallet(), path, password());
  const std::string cache = read_file(path), keys = read_file(path + ".keys");
  // Each store has something new to write.
  const struct
  {
    const char* what;
    std::string file;
    std::function<void(tools::wallet2&)> store;
  } stores[] = {
    {"the cache", path, [](tools::wallet2& w) { w.store(); }},
    {"the keys file first", path + ".keys",
     [&](tools::wallet2& w) { w.change_password(path, password(), quex::wipeable_string("battery staple")); }},
  };
  for (const auto& c : stores)
  {
    SCOPED_TRACE(c.what);
    auto w = opened(path);
    peek::cache(*w).m_address_book.emplace_back();
    peek::cache(*w).m_address_book.back().m_description = "a row the disk has no room for";
    std::string error;
    {
      const full_disk full(dir.path());
      log_capture logs;
      error = what_of<tools::error::file_save_error>([&] { c.store(*w); });
    }
    EXPECT_EQ(error, "failed to save file \"" + c.file + "\": " + std::strerror(ENOSPC));
    EXPECT_EQ(read_file(path), cache);
    EXPECT_EQ(read_file(path + ".keys"), keys);
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"w", "w.keys"})) << "a temporary file was left";
  }
  EXPECT_TRUE(peek::cache(*opened(path)).m_address_book.empty());
}

// A password change the disk has no room for, at the keys file or at the
// cache once the keys file is written, leaves the wallet as it was: the old
// password opens the files and unlocks the keys in memory, a store writes
// under it, and the change goes through once there is room.
TEST(wallet2_file, a_password_change_the_disk_has_no_room_for_leaves_the_wallet_as_it_was)
{
  const quex::wipeable_string next("battery staple");
  const crypto::secret_key plain = peek::identity(*seeded_wallet()).m_account.get_keys().m_spend_secret_key;
  const struct
  {
    const char* what;
    const char* full;    // the start of the names the disk has no room for
    const char* failed;  // the file the error names, after the wallet's
  } cuts[] = {{"at the keys file", "", ".keys"}, {"at the cache", "w.tmp", ""}};
  for (const auto& c : cuts)
    for (const bool unattended : {true, false})
    {
      SCOPED_TRACE(std::string(c.what) + (unattended ? ", keys plain in memory" : ", keys enciphered in memory"));
      kavrel_test::temp_dir dir;
      const std::string path = dir.file("w");
      tools::wallet2_test_access::store_to(*seeded_wallet(), path, password());
      const std::string keys = read_file(path + ".keys"), cache = read_file(path);
      auto w = opened(path, password(), unattended);
      peek::cache(*w).m_address_book.emplace_back();
      std::string error;
      {
        const full_disk full(dir.path(), c.full);
        log_capture logs;
        error = what_of<tools::error::file_save_error>([&] { w->change_password(path, password(), next); });
      }
      EXPECT_EQ(error, "failed to save file \"" + path + c.failed + "\": " + std::strerror(ENOSPC));
      EXPECT_TRUE(read_file(path + ".keys") == keys) << "the keys file as it was";
      EXPECT_TRUE(read_file(path) == cache) << "the cache as it was";
      EXPECT_TRUE(w->verify_password(password()));
      EXPECT_NO_THROW(peek::verify_password_with_cached_key(*w, password()));
      EXPECT_NO_THROW({
        tools::wallet_keys_unlocker unlocker(*w, !unattended, password());
        EXPECT_EQ(peek::identity(*w).m_account.get_keys().m_spend_secret_key, plain);
      });

      w->store();
      ASSERT_TRUE(peek::unlock_keys_file(*w));
      {
        log_capture logs;
        EXPECT_NO_THROW(EXPECT_EQ(peek::cache(*opened(path)).m_address_book.size(), 1u));
      }
      ASSERT_TRUE(peek::lock_keys_file(*w));
      w->change_password(path, password(), next);
      w.reset();
      EXPECT_EQ(peek::cache(*opened(path, next)).m_address_book.size(), 1u);
    }
}

// A move rewrites the address file at the new place after the keys file:
// a write of it that fails names that file.
TEST(wallet2_file, a_move_the_disk_has_no_room_to_write_the_address_file_for_names_that_file)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w"), moved = dir.file("moved");
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, path, password());
  write_file(path + ".address.txt", "an address");
  std::string error;
  {
    const full_disk full(dir.path(), "moved.address.txt");
    log_capture logs;
    error = what_of<tools::error::file_save_error>([&] { tools::wallet2_test_access::store_to(*w, moved, password()); });
  }
  EXPECT_EQ(error, "failed to save file \"" + moved + ".address.txt\": " + std::strerror(ENOSPC));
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
  const std::string bytes = cache_file_of(body, *w);
  w.reset();
  write_file(dir.file("w"), bytes);

  log_capture logs;
  EXPECT_THROW(opened(dir.file("w")), std::exception);
  EXPECT_EQ(read_file(dir.file("w")), bytes);
  EXPECT_FALSE(exists(dir.file("w.unportable")));
}

TEST(wallet2_file, a_cache_that_does_not_open_leaves_nothing_beside_it_and_an_unportable_one_keeps_its_copy)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  tools::wallet2_test_access::store_to(*seeded_wallet(), path, password());
  const std::string stored = read_file(path);
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path()))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> the_two{"w", "w.keys"};
  ASSERT_EQ(names(), the_two);

  // Caches no form reads: each open fails, and the file stays as it is with
  // nothing new beside it, however often it is tried.
  std::string iv_changed = stored;
  iv_changed[3] ^= 0x01;
  std::string noise(4096, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>((i * 131 + 7) % 251);
  const struct
  {
    const char* what;
    std::string bytes;
  } refused[] = {
    {"a changed IV", iv_changed},
    {"a byte after the body", stored + '\0'},
    {"cut inside the IV", stored.substr(0, 5)},
    {"bytes of no form", noise},
  };
  for (const auto& c : refused)
  {
    SCOPED_TRACE(c.what);
    write_file(path, c.bytes);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
      log_capture logs;
      EXPECT_THROW(opened(path), std::exception);
    }
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_EQ(names(), the_two);
  }

  // The library's native archive of the wallet object of this build's own
  // layout, for `address`, its key-image index naming an output or not.
  const quillstone::account_public_address address = address_of(*seeded_wallet());
  const auto native_cache = [](const quillstone::account_public_address& owner, bool dangling_index) {
    legacy_writer::native unportable;
    return wallet_archive(unportable, owner, dangling_index);
  };

  // Such archives that read but do not open (an index naming no output,
  // another wallet's cache) are refused as the others are: no copy.
  quillstone::account_public_address other = address;
  other.m_view_public_key.data[0] ^= 0x01;
  const struct
  {
    const char* what;
    std::string bytes;
  } unopened[] = {
    {"an index naming no output", native_cache(address, true)},
    {"another wallet's cache", native_cache(other, false)},
  };
  for (const auto& c : unopened)
  {
    SCOPED_TRACE(c.what);
    write_file(path, c.bytes);
    log_capture logs;
    EXPECT_THROW(opened(path), std::exception);
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_EQ(names(), the_two);
  }

  // One that opens is kept beside the file before a store replaces it
  // with the current form.
  const std::string unportable_bytes = native_cache(address, false);
  write_file(path, unportable_bytes);
  {
    log_capture logs;
    auto w = opened(path);
    EXPECT_TRUE(peek::cache(*w).m_account_public_address == address);
    EXPECT_EQ(read_file(path + ".unportable"), unportable_bytes);
    w->store();
  }
  EXPECT_EQ(read_file(path + ".unportable"), unportable_bytes);
  EXPECT_NE(read_file(path), unportable_bytes);
  EXPECT_TRUE(address_of(*opened(path)) == address);
}

TEST(wallet2_file, a_cache_form_that_fails_leaves_none_of_the_secrets_it_read_in_freed_memory)
{
  // Each form is read into a copy of the wallet's state, and a form may
  // fail after it has read secrets into that copy: a body with a byte
  // after it or cut inside an output's record, a sealed body whose digest
  // does not hold, an older archive whose index names no output. None of
  // them may go back to the heap.
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  auto w = seeded_wallet();
  const crypto::secret_key tx_key = kavrel_test::filled<crypto::secret_key>(0xa1);
  const crypto::secret_key additional_key = kavrel_test::filled<crypto::secret_key>(0xa2);
  const rct::key nonce = kavrel_test::filled<rct::key>(0xa3);
  const rct::key mask = kavrel_test::filled<rct::key>(0xa4);
  const std::string device_data(48, '\xa5');
  const crypto::secret_key rpc_key = kavrel_test::filled<crypto::secret_key>(0xa6);
  auto& cache = peek::cache(*w);
  cache.m_tx_keys[kavrel_test::filled<crypto::hash>(0x51)] = tx_key;
  cache.m_additional_tx_keys[kavrel_test::filled<crypto::hash>(0x52)] = {additional_key};
  cache.m_tx_device[kavrel_test::filled<crypto::hash>(0x53)] = device_data;
  cache.m_rpc_client_secret_key = rpc_key;
  cache.m_transfers.emplace_back();
  cache.m_transfers.back().m_mask = mask;
  cache.m_transfers.back().m_multisig_k = {nonce};
  tools::wallet2_test_access::store_to(*w, path, password());
  std::string damaged_seal = read_file(path);
  damaged_seal.back() = static_cast<char>(damaged_seal.back() ^ 0x01);

  std::string body;
  ASSERT_TRUE(tools::wallet2_records::dump_cache_to_str(cache, body));
  const std::size_t nonce_at = body.find(std::string(reinterpret_cast<const char*>(&nonce), sizeof(nonce)));
  ASSERT_NE(nonce_at, std::string::npos);
  const std::string byte_after = cache_file_of(body + '\0', *w);
  const std::string cut_record = cache_file_of(body.substr(0, nonce_at + sizeof(nonce)), *w);
  tools::wipe_contents(body);
  legacy_writer::portable portable;
  const std::string archive = wallet_archive(portable, address_of(*w), true, &tx_key);
  w.reset();

  const auto bytes_of = [](const auto& key) {
    return std::string(reinterpret_cast<const char*>(&key), sizeof(key));
  };
  const std::vector<std::pair<const char*, std::string>> secrets{
    {"a multisig nonce", bytes_of(nonce)},         {"an output's mask", bytes_of(mask)},
    {"a transaction's secret key", bytes_of(tx_key)}, {"an additional key", bytes_of(additional_key)},
    {"the signing device's data", device_data},    {"the RPC client's key", bytes_of(rpc_key)},
  };
  const struct
  {
    const char* what;
    const std::string& bytes;
    std::size_t first, end;  // the secrets it carries: [first, end) of the list
  } forms[] = {
    {"a body with a byte after it", byte_after, 0, secrets.size()},
    {"a body cut after an output's nonces", cut_record, 0, 2},
    {"a sealed body whose digest does not hold", damaged_seal, 0, secrets.size()},
    {"an archive whose index names no output", archive, 2, 3},
  };
  for (const auto& form : forms)
  {
    write_file(path, form.bytes);
    for (std::size_t i = form.first; i < form.end; ++i)
    {
      SCOPED_TRACE(std::string(form.what) + ": " + secrets[i].first);
      kavrel_test::allocation_probe probe;
      probe.watch_freed(secrets[i].second);
      {
        log_capture logs;
        EXPECT_THROW(opened(path), std::exception);
      }
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
  }
}

TEST(wallet2_file, a_wallet_closed_or_destroyed_leaves_none_of_its_live_secrets_in_freed_memory)
{
  // The open wallet's own outputs carry masks and multisig nonces, and its
  // transactions the signing device's data, in types that do not wipe
  // themselves: closing the wallet (as close_wallet and the server's stop
  // do), destroying it and emptying its outputs must wipe them before their
  // memory goes back.
  const rct::key mask = kavrel_test::filled<rct::key>(0xb1);
  const rct::key nonce = kavrel_test::filled<rct::key>(0xb2);
  const std::string device_data(48, '\xb3');
  const auto bytes_of = [](const rct::key& key) { return std::string(reinterpret_cast<const char*>(&key), sizeof(key)); };
  const std::vector<std::pair<const char*, std::string>> secrets{
    {"an output's mask", bytes_of(mask)}, {"a multisig nonce", bytes_of(nonce)}, {"the signing device's data", device_data}};
  enum class ending { closed, destroyed, cleared };
  const std::pair<ending, const char*> endings[] = {
    {ending::closed, "closed, then destroyed"}, {ending::destroyed, "destroyed while open"}, {ending::cleared, "its outputs emptied"}};
  for (const auto& [how, what] : endings)
    for (const auto& secret : secrets)
    {
      SCOPED_TRACE(std::string(what) + ": " + secret.first);
      auto w = seeded_wallet();
      peek::daemon(*w).m_is_initialized = true;
      kavrel_test::allocation_probe probe;
      probe.watch_freed(secret.second);
      auto& cache = peek::cache(*w);
      cache.m_transfers.emplace_back();
      cache.m_transfers.back().m_mask = mask;
      cache.m_transfers.back().m_multisig_k = {nonce};
      cache.m_tx_device[kavrel_test::filled<crypto::hash>(0x54)] = device_data;
      if (how == ending::closed)
      {
        w->deinit();
        EXPECT_NE(std::memcmp(&cache.m_transfers.back().m_mask, &mask, sizeof(mask)), 0);
        EXPECT_TRUE(cache.m_transfers.back().m_multisig_k.empty());
      }
      if (how == ending::cleared)
      {
        // The device's data stays with the wallet until it goes.
        peek::clear_soft(*w);
        EXPECT_EQ(probe.freed_with_pattern(), 0u);
        continue;
      }
      w.reset();
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
}

TEST(wallet2_file, an_opened_wallet_drops_its_spent_nonces_without_leaving_a_copy_of_the_others)
{
  // A nonce a signature used is stored as zero and dropped at the open; the
  // ones kept move down over it. Once the wallet closes, no freed block may
  // hold a nonce kept.
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  const rct::key nonce = kavrel_test::filled<rct::key>(0xb4);
  {
    auto w = seeded_wallet();
    peek::cache(*w).m_transfers.emplace_back().m_multisig_k = {rct::key{}, nonce, rct::key{}, nonce};
    tools::wallet2_test_access::store_to(*w, path, password());
  }
  const std::vector<rct::key> kept{nonce, nonce};
  const std::string pattern(reinterpret_cast<const char*>(nonce.bytes), sizeof(nonce.bytes));
  kavrel_test::allocation_probe probe;
  probe.watch_freed(pattern);
  {
    auto w = opened(path);
    EXPECT_EQ(peek::cache(*w).m_transfers.at(0).m_multisig_k, kept);
  }
  EXPECT_EQ(probe.freed_with_pattern(), 0u);
}

TEST(wallet2_file, each_older_cache_form_opens_in_its_turn)
{
  // The caches older releases wrote: the portable archive under the cache
  // key, then under the older key from the secret keys (ChaCha20 from
  // libsodium, then ChaCha8), the unportable archive under that ChaCha8,
  // and the portable archive as it stands. Each opens as its wallet's, the unencrypted one only once
  // the encrypted forms failed, and only the unportable one is kept beside
  // the file. From buffers the caller keeps, each opens the same way.
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, path, password());
  const std::string keys_file = read_file(path + ".keys");
  const quillstone::account_public_address address = address_of(*w);
  const auto bytes_of = [](const crypto::chacha_key& key) {
    return std::string(reinterpret_cast<const char*>(key.data), sizeof(key.data));
  };
  const std::string cache_key = bytes_of(peek::get_cache_key(*w));
  crypto::chacha_key older;
  const quillstone::account_keys& keys = peek::identity(*w).m_account.get_keys();
  ASSERT_TRUE(keys.get_device().generate_chacha_key(keys, older, peek::identity(*w).m_kdf_rounds));
  const std::string older_key = bytes_of(older);
  w.reset();

  const std::string iv("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  const auto enveloped = [&](const std::string& cipher) { return iv + varint(cipher.size()) + cipher; };
  legacy_writer::portable portable_writer;
  const std::string portable = wallet_archive(portable_writer, address);
  legacy_writer::native native_writer;
  const std::string native = wallet_archive(native_writer, address);
  // The build's own ChaCha8, which the oldest keys-file forms' test checks
  // against the Python reference above: a Python run would cost more here
  // than the opens it feeds.
  crypto::chacha_iv iv8;
  std::memcpy(iv8.data, iv.data(), sizeof(iv8.data));
  const auto chacha8 = [&](std::string text) {
    crypto::chacha8(text.data(), text.size(), older, iv8, &text[0]);
    return text;
  };
  const struct
  {
    const char* what;
    std::string bytes;
    bool unencrypted, unportable;
  } forms[] = {
    {"portable, cache key", enveloped(sodium_chacha20(cache_key, iv, portable)), false, false},
    {"portable, older key", enveloped(sodium_chacha20(older_key, iv, portable)), false, false},
    {"portable, older key's ChaCha8", enveloped(chacha8(portable)), false, false},
    {"unportable, older key's ChaCha8", enveloped(chacha8(native)), false, true},
    {"portable as it stands", portable, true, false},
  };
  for (const auto& f : forms)
  {
    SCOPED_TRACE(f.what);
    boost::filesystem::remove(path + ".unportable");
    write_file(path, f.bytes);
    {
      log_capture logs;
      std::unique_ptr<tools::wallet2> older_form;
      ASSERT_NO_THROW(older_form = opened(path));
      EXPECT_TRUE(peek::cache(*older_form).m_account_public_address == address);
      EXPECT_EQ(logs.count("Failed to load encrypted cache, trying unencrypted"), f.unencrypted ? 1u : 0u);
      if (f.unportable)
      {
        EXPECT_EQ(read_file(path + ".unportable"), f.bytes);
      }
      else
      {
        EXPECT_FALSE(exists(path + ".unportable"));
      }
    }
    log_capture logs;
    tools::wallet2 from_buffers(quillstone::MAINNET, 1, true);
    ASSERT_NO_THROW(peek::load(from_buffers, "", password(), keys_file, f.bytes));
    EXPECT_TRUE(peek::cache(from_buffers).m_account_public_address == address);
    EXPECT_EQ(logs.count("Failed to load encrypted cache, trying unencrypted"), f.unencrypted ? 1u : 0u);
  }
}

TEST(wallet2_file, a_cache_larger_than_many_read_pieces_opens_whole_and_is_refused_whole_when_damaged)
{
  // The cache is deciphered piece by piece as the read lands, and parsed
  // and digested behind the read: pieces that do not end on a key-stream
  // block of the body (the body starts after the IV and its length) must
  // still give back every byte, and a body large enough for the digest's
  // own thread is checked whole before anything of it is taken.
  kavrel_test::temp_dir dir;
  auto w = seeded_wallet();
  auto& book = peek::cache(*w).m_address_book;
  for (int i = 0; i < 16000; ++i)
  {
    book.emplace_back();
    book.back().m_description = std::to_string(i) + std::string(300, static_cast<char>('a' + i % 26));
  }
  tools::wallet2_test_access::store_to(*w, dir.file("w"), password());
  const auto written = book;
  w.reset();
  const std::string stored = read_file(dir.file("w"));
  ASSERT_GT(stored.size(), tools::wallet2_records::digest_on_a_second_thread_from + (256u << 10));
  ASSERT_NE((stored.size() - split_envelope(stored).cipher.size()) % 64, 0u);
  {
    auto back = opened(dir.file("w"));
    ASSERT_EQ(peek::cache(*back).m_address_book.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
      ASSERT_EQ(peek::cache(*back).m_address_book[i].m_description, written[i].m_description) << i;
  }
  // A bit changed in the first piece, one in the middle and one in the
  // last: the open fails as damaged, after the parse has gone past the
  // first two, and the file stays as it was.
  for (const std::size_t at : {std::size_t(100), stored.size() / 2, stored.size() - 3})
  {
    std::string changed = stored;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    write_file(dir.file("w"), changed);
    log_capture logs;
    auto failed = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    EXPECT_EQ(what_of<tools::error::file_damaged>([&] { tools::wallet2_test_access::load(*failed, dir.file("w"), password()); }),
              "wallet file failed its integrity check \"" + dir.file("w") + "\"")
      << at;
    EXPECT_TRUE(peek::cache(*failed).m_address_book.empty()) << at;
    EXPECT_NE(what_of([&] { failed->store(); }), "") << at;
    failed.reset();
    EXPECT_EQ(read_file(dir.file("w")), changed) << at;
  }
  write_file(dir.file("w"), stored);
  EXPECT_EQ(peek::cache(*opened(dir.file("w"))).m_address_book.size(), written.size());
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
