// The rings table of the ring database over LMDB in temporary directories:
// wallets sharing one store, a second process opening it, the stored bytes
// checked from outside (mdb_dump, libsodium's ChaCha20, pycryptodome's
// Keccak), the key order kept across processes, older and damaged records,
// file modes, map growth and its refusal, and a commit that fails.
#include <gtest/gtest.h>

#include <lmdb.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quillstone_basic/quillstone_basic.h"
#include "ringdb_fixtures.h"
#include "small_file_system.h"
#include "test_support.h"
#include "wallet/ringdb/ring_record.h"
#include "wallet/ringdb/ringdb.h"
#include "wallet/ringdb/ringdb_env.h"
#include "wallet/errors/wallet_errors.h"

using namespace ringdb_test;
using kavrel_test::log_capture;
using kavrel_test::temp_dir;
using kavrel_test::to_hex;
using kavrel_test::what_of;
using ring = std::vector<std::uint64_t>;

namespace
{
  quillstone::txin_to_key key_input(const crypto::key_image& ki, ring offsets)
  {
    quillstone::txin_to_key in;
    in.amount = 0;
    in.key_offsets = std::move(offsets);
    in.k_image = ki;
    return in;
  }

  // Writes raw records into the rings table with LMDB directly, as an older
  // program (or a damaged disk) left them. The store must not be open in
  // this process.
  void put_raw_records(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& records)
  {
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    ASSERT_EQ(mdb_env_set_maxdbs(env, 2), 0);
    ASSERT_EQ(mdb_env_open(env, dir.c_str(), 0, 0600), 0);
    MDB_txn* txn = nullptr;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    MDB_dbi dbi;
    ASSERT_EQ(mdb_dbi_open(txn, rings_table.c_str(), MDB_CREATE, &dbi), 0);
    ASSERT_EQ(mdb_set_compare(txn, dbi,
                              [](const MDB_val* a, const MDB_val* b) {
                                return tools::ring_record::compare_ring_keys(a->mv_data, a->mv_size, b->mv_data,
                                                                             b->mv_size);
                              }),
              0);
    for (const auto& r : records)
    {
      MDB_val k{r.first.size(), const_cast<char*>(r.first.data())};
      MDB_val v{r.second.size(), const_cast<char*>(r.second.data())};
      ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
    }
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }

  std::vector<std::pair<crypto::key_image, ring>> numbered_rings(std::uint32_t first, std::uint32_t count)
  {
    std::vector<std::pair<crypto::key_image, ring>> rings;
    for (std::uint32_t i = first; i < first + count; ++i)
    {
      ring r;
      for (std::uint64_t m = 0; m < 16; ++m)
        r.push_back(1000 * i + 37 * m + 5);
      rings.emplace_back(key_image(i), r);
    }
    return rings;
  }

  mode_t mode_of(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
}

TEST(ringdb, wallets_sharing_a_store_each_read_their_own_rings_across_processes)
{
  temp_dir dir;
  crypto::chacha_key wallet_a, wallet_b, stranger;
  fill_key(wallet_a, 1);
  fill_key(wallet_b, 2);
  fill_key(stranger, 3);
  const crypto::key_image ki1 = key_image(1), ki2 = key_image(2), ki3 = key_image(3);

  tools::ringdb db(dir.path(), genesis);
  ASSERT_TRUE(db.set_rings(wallet_a, {{ki1, {10, 20, 30}}, {ki2, {40, 50}}}, false));
  ASSERT_TRUE(db.set_rings(wallet_b, {{ki1, {11, 21, 31}}, {ki2, {41, 51}}}, false));
  ASSERT_TRUE(db.blackball({0, 7}));

  std::vector<ring> rings;
  ASSERT_TRUE(db.get_rings(wallet_a, {ki1, ki2}, rings));
  EXPECT_EQ(rings, (std::vector<ring>{{10, 20, 30}, {40, 50}}));
  ASSERT_TRUE(db.get_rings(wallet_b, {ki1, ki2}, rings));
  EXPECT_EQ(rings, (std::vector<ring>{{11, 21, 31}, {41, 51}}));
  EXPECT_FALSE(db.get_rings(stranger, {ki1}, rings));

  // A second process opens the same directory while this one holds it: it
  // reads both wallets' rings and this process's blackball, and adds its own.
  const int child = run_in_child([&] {
    tools::ringdb other(dir.path(), genesis);
    std::vector<ring> got;
    if (!other.get_rings(wallet_a, {ki1, ki2}, got) || got != std::vector<ring>{{10, 20, 30}, {40, 50}})
      return 1;
    if (!other.get_rings(wallet_b, {ki1, ki2}, got) || got != std::vector<ring>{{11, 21, 31}, {41, 51}})
      return 2;
    if (!other.is_blackballed({0, 7}) || other.is_blackballed({0, 9}))
      return 3;
    other.set_ring(wallet_b, ki3, {7, 8}, true);
    other.blackball({0, 9});
    return 0;
  });
  ASSERT_EQ(child, 0);

  ring r;
  ASSERT_TRUE(db.get_ring(wallet_b, ki3, r));
  EXPECT_EQ(r, (ring{7, 15}));
  EXPECT_FALSE(db.get_ring(wallet_a, ki3, r));
  EXPECT_TRUE(db.is_blackballed({0, 9}));

  const auto entries = kavrel_test::lmdb_tables(dir.path());
  EXPECT_EQ(entries, (std::map<std::string, std::uint64_t>{{rings_table, 5}, {blackballs_table, 2}}));
}

TEST(ringdb, stored_bytes_decipher_with_libsodium_under_pycryptodome_ivs)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 9);
  const crypto::key_image ki = key_image(77);
  {
    tools::ringdb db(dir.path(), genesis);
    ASSERT_TRUE(db.set_ring(key, ki, {500, 100, 300}, false));
    ring r;
    ASSERT_TRUE(db.get_ring(key, ki, r));
    EXPECT_EQ(r, (ring{100, 300, 500}));
  }

  const auto records = kavrel_test::lmdb_dump(dir.path(), rings_table).records;
  ASSERT_EQ(records.size(), 1u);
  const std::string& k = records[0].first;
  const std::string& v = records[0].second;
  ASSERT_EQ(k.size(), 40u);

  const auto py = kavrel_test::run_python(R"(
import sys
from Cryptodome.Hash import keccak
ki, key = (bytes.fromhex(x) for x in sys.stdin.read().split())
base = ki + key + b"kavring\x00"
print(keccak.new(digest_bits=256, data=base).hexdigest()[:16])
print(keccak.new(digest_bits=256, data=base + b"\x01").hexdigest()[:16])
)",
                                          kavrel_test::hex_of(ki) + " " + to_hex(key.data, sizeof(key.data)));
  ASSERT_EQ(py.exit_code, 0);
  std::istringstream ivs(py.out);
  std::string iv0, iv1;
  ivs >> iv0 >> iv1;

  EXPECT_EQ(to_hex(k.substr(0, 8)), iv0);
  EXPECT_EQ(sodium_chacha20(k.substr(8), k.substr(0, 8), key), raw(ki));
  EXPECT_EQ(to_hex(v.substr(0, 8)), iv1);
  // Tag, then the relative offsets 100, 200, 200.
  EXPECT_EQ(to_hex(sodium_chacha20(v.substr(8), v.substr(0, 8), key)), "d2e6fcb0e3bfb501" "64" "c801" "c801");
}

TEST(ringdb, transaction_rings_keep_their_offsets_and_skip_single_members)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 4);
  const crypto::key_image ki1 = key_image(1), ki2 = key_image(2), ki3 = key_image(3);
  quillstone::transaction_prefix tx;
  tx.vin.push_back(quillstone::txin_gen{});
  tx.vin.push_back(key_input(ki1, {7, 3, 5}));
  tx.vin.push_back(key_input(ki2, {42}));
  tx.vin.push_back(key_input(ki3, {9, 1}));

  tools::ringdb db(dir.path(), genesis);
  ASSERT_TRUE(db.add_rings(key, tx));
  std::vector<ring> rings;
  ASSERT_TRUE(db.get_rings(key, {ki1, ki3}, rings));
  EXPECT_EQ(rings, (std::vector<ring>{{7, 10, 15}, {9, 10}}));
  ring r{1, 2};
  EXPECT_FALSE(db.get_ring(key, ki2, r));
  EXPECT_EQ(r, (ring{1, 2}));  // untouched
  EXPECT_EQ(kavrel_test::lmdb_tables(dir.path())[rings_table], 2u);

  // A one-member ring set by hand stays when the transaction's rings go.
  ASSERT_TRUE(db.set_ring(key, ki2, {42}, true));
  {
    log_capture logs("wallet.ringdb:DEBUG");
    ASSERT_TRUE(db.remove_rings(key, tx));
    EXPECT_EQ(logs.count("wallet.ringdb", "Removing ring data for key image <" + kavrel_test::hex_of(ki1) + ">"), 1u)
      << logs.all_text();
  }
  EXPECT_FALSE(db.get_ring(key, ki1, r));
  EXPECT_FALSE(db.get_ring(key, ki3, r));
  ASSERT_TRUE(db.get_ring(key, ki2, r));
  EXPECT_EQ(r, (ring{42}));

  // Key images without a ring are skipped.
  EXPECT_TRUE(db.remove_rings(key, std::vector<crypto::key_image>{key_image(50), ki2, key_image(51)}));
  EXPECT_EQ(kavrel_test::lmdb_tables(dir.path())[rings_table], 0u);
}

TEST(ringdb, get_rings_is_all_or_nothing)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 5);
  tools::ringdb db(dir.path(), genesis);
  ASSERT_TRUE(db.set_rings(key, {{key_image(1), {3, 1, 2}}, {key_image(3), {9, 8}}}, false));

  std::vector<ring> rings{{99}};
  EXPECT_FALSE(db.get_rings(key, {key_image(1), key_image(2), key_image(3)}, rings));
  EXPECT_EQ(rings, (std::vector<ring>{{1, 2, 3}}));
  EXPECT_TRUE(db.get_rings(key, {}, rings));
  EXPECT_TRUE(rings.empty());
  // A ring written again replaces the first.
  ASSERT_TRUE(db.set_ring(key, key_image(3), {4, 4}, true));
  ASSERT_TRUE(db.get_rings(key, {key_image(3), key_image(1)}, rings));
  EXPECT_EQ(rings, (std::vector<ring>{{4, 8}, {1, 2, 3}}));
  // Relative offsets that wrap past the last index (9 then 9 - 2) read as
  // an error, not as the outputs 9 and 7; a repeat reads as it is.
  ASSERT_TRUE(db.set_ring(key, key_image(3), {9, ~std::uint64_t(0) - 1}, true));
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.get_rings(key, {key_image(1), key_image(3)}, rings); }),
            "Ring offsets wrap past the last output index");
  ASSERT_TRUE(db.set_ring(key, key_image(3), {9, 0}, true));
  ASSERT_TRUE(db.get_rings(key, {key_image(3)}, rings));
  EXPECT_EQ(rings, (std::vector<ring>{{9, 9}}));
}

TEST(ringdb, key_order_holds_when_another_process_reopens_the_store)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 6);
  {
    tools::ringdb db(dir.path(), genesis);
    ASSERT_TRUE(db.set_rings(key, numbered_rings(0, 300), false));
  }
  // A new process opens the populated store, reads it, and adds to it: with
  // the key order installed again its lookups and inserts land in place.
  ASSERT_EQ(run_in_child([&] {
              tools::ringdb db(dir.path(), genesis);
              const auto later = numbered_rings(300, 300);
              db.set_rings(key, later, false);
              for (const auto& r : numbered_rings(0, 600))
              {
                ring got;
                if (!db.get_ring(key, r.first, got) || got != r.second)
                  return 1;
              }
              return 0;
            }),
            0);

  const auto records = kavrel_test::lmdb_dump(dir.path(), rings_table).records;
  ASSERT_EQ(records.size(), 600u);
  // Stored in the table's order, which is not the bytes' order.
  std::size_t out_of_order = 0, out_of_byte_order = 0;
  for (std::size_t i = 1; i < records.size(); ++i)
  {
    const std::string &a = records[i - 1].first, &b = records[i].first;
    out_of_order += tools::ring_record::compare_ring_keys(a.data(), a.size(), b.data(), b.size()) >= 0;
    out_of_byte_order += a > b;
  }
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_GT(out_of_byte_order, 0u);

  tools::ringdb db(dir.path(), genesis);
  std::vector<crypto::key_image> all;
  for (const auto& r : numbered_rings(0, 600))
    all.push_back(r.first);
  std::vector<ring> rings;
  ASSERT_TRUE(db.get_rings(key, all, rings));
  EXPECT_EQ(rings.size(), 600u);
  EXPECT_EQ(rings[599], numbered_rings(599, 1)[0].second);
}

TEST(ringdb, older_and_damaged_records)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 7);
  namespace rr = tools::ring_record;
  const crypto::key_image legacy = key_image(1), empty = key_image(2), short_value = key_image(3);
  { tools::ringdb create(dir.path(), genesis); }
  // The older form: varints without the tag, IV field 0.
  put_raw_records(dir.path(),
                  {{rr::record_key(legacy, key), rr::encrypt(std::string("\x07\x03\x05", 3), legacy, key, 0)},
                   {rr::record_key(empty, key), std::string()},
                   {rr::record_key(short_value, key), std::string("abc")}});

  tools::ringdb db(dir.path(), genesis);
  ring r;
  ASSERT_TRUE(db.get_ring(key, legacy, r));
  EXPECT_EQ(r, (ring{7, 10, 15}));

  struct
  {
    crypto::key_image ki;
    const char* message;
  } cases[] = {{empty, "Invalid ring data size"}, {short_value, "Bad ciphertext text"}};
  for (const auto& c : cases)
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.get_ring(key, c.ki, r); }), c.message);
  {
    log_capture logs("wallet.ringdb:ERROR");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
                [&] { db.remove_rings(key, std::vector<crypto::key_image>{legacy, empty}); }),
              "Invalid ring data size");
    EXPECT_TRUE(logs.has("data.mv_size <= 0. THROW EXCEPTION: tools::error::wallet_internal_error"))
      << logs.all_text();
  }
  // The failed removal took nothing with it.
  EXPECT_TRUE(db.get_ring(key, legacy, r));
}

TEST(ringdb, files_are_owner_only_under_a_permissive_umask)
{
  temp_dir dir;
  const std::string store = dir.file("shared-ringdb");
  const mode_t saved = ::umask(0);
  {
    tools::ringdb db(store, genesis);
  }
  ::umask(saved);
  EXPECT_EQ(mode_of(store + "/data.mdb"), 0600u);
  EXPECT_EQ(mode_of(store + "/lock.mdb"), 0600u);
  EXPECT_EQ(mode_of(store), 0700u);

  // A directory that exists keeps its mode.
  const std::string shared = dir.file("chosen");
  ASSERT_EQ(::mkdir(shared.c_str(), 0750), 0);
  ::chmod(shared.c_str(), 0750);
  { tools::ringdb db(shared, genesis); }
  EXPECT_EQ(mode_of(shared), 0750u);
}

TEST(ringdb, path_naming_a_file_puts_the_store_beside_it)
{
  temp_dir dir;
  const std::string file = dir.file("wallet.keys");
  std::ofstream(file) << "not a directory";
  crypto::chacha_key key;
  fill_key(key, 8);
  {
    tools::ringdb db(file, genesis);
    ASSERT_TRUE(db.set_ring(key, key_image(1), {1, 2}, false));
  }
  EXPECT_EQ(mode_of(dir.file("data.mdb")), 0600u);
  EXPECT_EQ(kavrel_test::lmdb_tables(dir.path())[rings_table], 1u);
}

TEST(ringdb, map_grows_between_batches_in_steps_of_100_mib)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 10);
  tools::ringdb db(dir.path(), genesis);
  std::vector<std::uint64_t> sizes{kavrel_test::lmdb_env_value(dir.path(), "Map size")};
  std::uint32_t stored = 0;
  while (sizes.size() < 3 && stored < 40000)
  {
    ASSERT_TRUE(db.set_rings(key, numbered_rings(stored, 2000), false));
    stored += 2000;
    const std::uint64_t size = kavrel_test::lmdb_env_value(dir.path(), "Map size");
    if (sizes.empty() || sizes.back() != size)
      sizes.push_back(size);
  }
  ASSERT_EQ(sizes.size(), 3u) << "the map did not grow twice in " << stored << " rings";
  EXPECT_GE(sizes[1] - sizes[0], 104857600u);
  EXPECT_GE(sizes[2] - sizes[1], 104857600u);

  std::vector<crypto::key_image> all;
  for (const auto& r : numbered_rings(0, stored))
    all.push_back(r.first);
  std::vector<ring> rings;
  ASSERT_TRUE(db.get_rings(key, all, rings));
  EXPECT_EQ(rings.front(), numbered_rings(0, 1)[0].second);
  EXPECT_EQ(rings.back(), numbered_rings(stored - 1, 1)[0].second);
}

TEST(ringdb, map_size_for_data_beyond_this_process_map)
{
  using tools::ringdb_detail::next_map_size;
  const std::uint64_t step = 104857600;
  EXPECT_EQ(next_map_size(1000, 5 * step, step), 5 * step);     // fits: unchanged
  EXPECT_EQ(next_map_size(4 * step + 1, 5 * step, step), 6 * step);
  // Another process grew the data past this process's map: room above the
  // data, not above the old map.
  EXPECT_EQ(next_map_size(9 * step, 2 * step, step), 10 * step);
  EXPECT_EQ(next_map_size(~std::uint64_t(0) - 5, 0, step), ~std::uint64_t(0));
}

TEST(ringdb, too_little_free_space_refuses_growth_and_writes_nothing)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 11);
  std::size_t asked = 0;
  std::string asked_path;
  tools::ringdb db(dir.path(), genesis, [&](const std::string& path) -> std::optional<std::uint64_t> {
    ++asked;
    asked_path = path;
    return std::uint64_t(50) << 20;
  });
  EXPECT_EQ(asked, 1u) << "the open of a new store asks too";
  asked = 0;
  quillstone::transaction_prefix tx;
  tx.vin.push_back(key_input(key_image(1), {1, 2}));
  {
    log_capture logs("wallet.ringdb:ERROR");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.set_ring(key, key_image(1), {1, 2}, true); }),
              "Failed to set env map size: No space left on device");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.add_rings(key, tx); }),
              "Failed to set env map size");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.blackball({0, 1}); }),
              "Failed to set env map size: No space left on device");
    EXPECT_EQ(logs.count("wallet.ringdb", "!! WARNING: Insufficient free space to extend database !!: 50 MB available"),
              3u)
      << logs.all_text();
  }
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(asked_path, dir.path());
  EXPECT_EQ(kavrel_test::lmdb_tables(dir.path()),
            (std::map<std::string, std::uint64_t>{{rings_table, 0}, {blackballs_table, 0}}));

  // A free-space query that fails only warns.
  tools::ringdb::free_space_fn unknown = [](const std::string&) { return std::nullopt; };
  db.close();
  tools::ringdb db2(dir.path(), genesis, unknown);
  log_capture logs("wallet.ringdb:WARNING");
  EXPECT_TRUE(db2.set_ring(key, key_image(1), {1, 2}, true));
  EXPECT_EQ(logs.count("wallet.ringdb", "Unable to query free disk space."), 1u) << logs.all_text();
}

// Mend: a new store on a full disk ended the wallet server with SIGBUS in
// LMDB, whose new lock file is written through a shared map. With the
// free-space reading given, a new store is refused naming its directory and
// the space needed, and leaves no LMDB file; the named figure is enough,
// and a store whose files exist opens on a full disk.
TEST(ringdb, a_new_store_on_a_full_disk_is_refused_naming_the_directory_and_the_space_needed)
{
  temp_dir dir;
  const std::string store = dir.file("shared-ringdb");
  std::string asked;
  std::uint64_t available = 0;
  const tools::ringdb::free_space_fn free_space = [&](const std::string& path) -> std::optional<std::uint64_t> {
    asked = path;
    return available;
  };
  const struct
  {
    std::uint64_t available;
    const char* figures;
  } full[] = {{0, "KiB needed for its new files, 0 bytes available"}, {4096, "KiB needed for its new files, 4 KiB available"}};
  std::uint64_t needed = 0;
  for (const auto& f : full)
  {
    available = f.available;
    const std::string what = what_of<tools::error::wallet_internal_error>([&] { tools::ringdb db(store, genesis, free_space); });
    EXPECT_EQ(what.rfind("Not enough free space for the rings database in '" + store + "': ", 0), 0u) << what;
    EXPECT_NE(what.find(f.figures), std::string::npos) << what;
    EXPECT_EQ(asked, store);
    EXPECT_FALSE(std::ifstream(store + "/lock.mdb").good());
    EXPECT_FALSE(std::ifstream(store + "/data.mdb").good());
    needed = std::stoull(what.substr(what.find("': ") + 3)) << 10;
  }

  available = needed;
  { tools::ringdb db(store, genesis, free_space); }
  available = std::uint64_t(1) << 30;
  {
    tools::ringdb db(store, genesis, free_space);
    ASSERT_TRUE(db.blackball({0, 7}));
  }
  // The files exist now: a full disk stops neither the open nor a read.
  available = 0;
  asked.clear();
  tools::ringdb db(store, genesis, free_space);
  EXPECT_TRUE(db.is_blackballed({0, 7}));
  EXPECT_EQ(asked, "");
}

TEST(ringdb, failed_commit_throws_once_and_leaves_nothing)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 12);
  { tools::ringdb create(dir.path(), genesis); }

  // The data file may not grow: the commit's page writes fail (EFBIG). LMDB
  // frees a transaction whose commit failed, so the guard must not abort it
  // again: under AddressSanitizer a second free ends the child.
  const int child = run_in_child([&] {
    tools::ringdb db(dir.path(), genesis);
    std::signal(SIGXFSZ, SIG_IGN);
    struct stat st;
    ::stat((dir.path() + "/data.mdb").c_str(), &st);
    const rlimit limit{static_cast<rlim_t>(st.st_size), static_cast<rlim_t>(st.st_size)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string what =
      what_of<tools::error::wallet_internal_error>([&] { db.set_rings(key, numbered_rings(0, 500), false); });
    return what == "Failed to commit txn setting ring to database: File too large" ? 0 : 1;
  });
  EXPECT_EQ(child, 0);

  tools::ringdb db(dir.path(), genesis);
  ring r;
  EXPECT_FALSE(db.get_ring(key, key_image(0), r));
  EXPECT_EQ(kavrel_test::lmdb_tables(dir.path())[rings_table], 0u);
}

TEST(ringdb, closed_store_refuses_every_operation)
{
  temp_dir dir;
  crypto::chacha_key key;
  fill_key(key, 13);
  tools::ringdb db(dir.path(), genesis);
  db.close();
  db.close();
  std::vector<ring> rings;
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.get_rings(key, {key_image(1)}, rings); }),
            "Failed to set env map size: Invalid argument");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.set_ring(key, key_image(1), {1}, true); }),
            "Failed to set env map size: Invalid argument");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.clear_blackballs(); }),
            "Failed to set env map size: Invalid argument");
}

TEST(ringdb, opening_failures_name_the_directory)
{
  temp_dir dir;
  // A path below a regular file can be neither created nor opened.
  const std::string file = dir.file("plain");
  std::ofstream(file) << "x";
  const std::string what =
    what_of<tools::error::wallet_internal_error>([&] { tools::ringdb db(file + "/sub/store", genesis); });
  EXPECT_EQ(what.rfind("Failed to open rings database file '" + file + "/sub': ", 0), 0u) << what;
}

// Mend: on btrfs a page rewritten through a shared map needs new room, and
// LMDB rewrites the lock file's writer mutex through one at every
// operation: a disk filled after the open ended the wallet server with
// SIGBUS at its next operation. On a btrfs image of the test's own, the
// store's files rewrite in place (lsattr shows C); after another file fills
// the disk, the operations go on until a write fails with an error, and the
// store opens again with every ring it stored.
TEST(ringdb, on_a_copy_on_write_file_system_a_disk_filled_after_the_open_fails_a_write_without_a_signal)
{
  temp_dir dir;
  const std::string mount_point = dir.file("disk");
  const int code = kavrel_test::run_on_small_file_system(kavrel_test::small_fs_kind::btrfs, 256ull << 20, mount_point, [&] {
    const std::string store = mount_point + "/rings";
    int failures = 0;
    const auto check = [&](bool ok, const std::string& what) {
      if (!ok)
      {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
      }
    };
    crypto::chacha_key key;
    fill_key(key, 5);
    ring members(2000);
    for (std::size_t i = 0; i < members.size(); ++i)
      members[i] = 1 + 3 * i;
    std::uint32_t stored = 0;
    std::string failure;
    {
      tools::ringdb db(store, genesis);
      check(kavrel_test::shown_in_place(store + "/data.mdb") && kavrel_test::shown_in_place(store + "/lock.mdb"),
            "the store's files rewrite in place");
      for (; stored < 4; ++stored)
        db.set_ring(key, key_image(stored), members, false);
      check(kavrel_test::fill_disk_leaving(mount_point + "/filler", 0), "the disk filled");
      for (int tries = 0; tries < 4096 && failure.empty(); ++tries)
      {
        failure = what_of<tools::error::wallet_internal_error>([&] { db.set_ring(key, key_image(stored), members, false); });
        stored += failure.empty();
      }
      check(!failure.empty(), "a write fails on the full disk");
    }
    tools::ringdb again(store, genesis);
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < stored; ++i)
    {
      ring r;
      found += again.get_ring(key, key_image(i), r) && r == members;
    }
    check(found == stored, "every stored ring reads back: " + std::to_string(found) + " of " + std::to_string(stored) +
                             " (the failure: " + failure + ")");
    return failures;
  });
  if (code == kavrel_test::small_fs_unavailable)
    GTEST_SKIP() << "this machine makes no btrfs image for a test (it needs root, a loop device and mkfs.btrfs)";
  EXPECT_EQ(0, code) << "the count of failed checks, or 128 + a signal: 135 for SIGBUS (1 under AddressSanitizer, "
                        "which reports it)";
}
