// Storing and opening a wallet of 100,000 owned outputs, next to plain file
// I/O of the same bytes.
//
//   wallet_store:   serialize the cache, seal it (keyed BLAKE2b), encipher
//                   it (ChaCha20) and write it to a temporary file (for a
//                   large body the digest on a second thread and the
//                   enciphering and writing, with the disk started on each
//                   megabyte, on a third, behind the serializing), fsync,
//                   rename, fsync the directory.
//   plain_store:    encipher the same number of bytes (ChaCha20) into a new
//                   buffer and write them to one file with fsync: the least
//                   any durable store of this cache costs.
//   wallet_open:    a whole open: keys file (three slow hashes: the password
//                   key, the key stream of the secret keys the keys file
//                   holds enciphered, and the ring-database key, each the
//                   cost of slow_hash_kdf), cache read into pages made
//                   present up front and deciphered piece by piece as the
//                   read lands, parsed (its digest checked on a second thread
//                   meanwhile), balances rebuilt. On three processors or
//                   more the read has a thread of its own, and the parse and
//                   the digest follow it as it lands.
//   wallet_cache_load: the cache part of an open alone.
//   plain_read:     read the cache file's bytes and decipher them.
//   slow_hash_kdf:  one password key (the slow hash), timed apart.
//   record_pairs:   10,000 outputs recorded one by one, as a refresh finds
//                   them, then the upper half detached: through the
//                   transfer store (its list grown and cut without leaving
//                   the masks of the records it moves or drops in the room
//                   it gives back, its two look-ups kept), beside the same
//                   records appended to and cut from a plain vector with
//                   the same look-ups filled and emptied. Each side gets a
//                   copy of its own of the records, made outside the timing.
//                   Figures (release build, a shared 8-core machine under a
//                   load of 13 to 15, four runs of 41 pairs): the store
//                   2.51-2.74 ms, the plain vector 2.18-2.33 ms; the
//                   median per-pair ratio 1.14-1.22 (0.65-1.98): some 0.03
//                   microseconds per output, beside the tens of
//                   microseconds an owned output's key image and amount take.
// Each iteration counts one store or one open of the whole wallet.
// store_pairs and open_pairs run the two sides of a ratio back to back in
// every iteration and report the median per-pair ratio with the lowest and
// the highest (the open's without its three slow hashes, timed in the same
// pair as the open computes them); the plain store of the pairs enciphers
// into one buffer kept between its runs, as the wallet's store does.
// open_pairs also times a stricter plain read in the same pair (counters
// strict_*): the bytes read into pages made present up front and deciphered
// in place. It is no yardstick of the goal; it shows how much of the plain
// read is page faults.
//
// The store's figures (release build, store_pairs, a shared 8-core machine
// under a load of 7 to 10): six runs of 21 pairs, each run alternated with
// the same benchmark built from the store that wrote the whole file after
// serializing it with one helper thread. The median of the runs' median
// ratios, with the lowest and highest pair seen:
//   store / plain store, two cores:  1.52 (0.64-3.29); before 1.79 (0.71-3.24)
//   store / plain store, one core:   1.90 (0.66-3.39); before 1.95 (0.75-2.91)
//   (wallet store 131-185 ms on two cores, before 154-187; plain store
//   85-106 ms.)
// Where the store's time goes, one core: the serializing phase 85-105 ms,
// in which libsodium's BLAKE2b takes about a third of the processor, the
// kernel (copying into the page cache, dropping the replaced file's pages)
// a third, ChaCha20 a ninth and the serializing a sixth; then the file's
// fsync 25-35 ms (its data already on the disk but for 3-10 ms of it) and
// the rename with the directory's fsync 15-20 ms. On one core the threads
// share it: only the disk's work overlaps, which the sync at the end
// waited for before.
//
// Run in the release build, pairs interleaved:
//   wallet_files_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                      --benchmark_report_aggregates_only=true
//
// Figures (release build, one core of a shared 8-core machine under a load
// of 12 to 20, so wide ranges): three runs of store_pairs and open_pairs
// (21 pairs each), each run alternated with the same benchmark built from
// the records before prefixes were held as bytes. The median of the three
// runs' median ratios, with the lowest and highest pair seen:
//   store / plain store:                   (the store's figures above)
//   open without its slow hashes / plain:  3.47 (0.41-5.06); before 3.86 (0.76-8.19)
//   (wallet store 180-201 ms, open 174-240 ms with 72-93 ms of slow hashes;
//   plain store 84-108 ms, plain read 28-31 ms.)
// The open, read into pages made present up front (large pages where the
// kernel has them) and deciphered as each piece lands, against the same
// benchmark built just before: nine runs of open_pairs (21 pairs each) with
// the new build, alternated with nine of the one before. This virtual
// machine runs most processes with dear page faults (a fault leaves the
// guest): the plain read then takes 410-715 ms, almost all of it faulting
// in its two fresh buffers; now and then a process has cheap ones (plain
// read 28-31 ms). Medians of the runs' median ratios, with the lowest and
// highest pair seen:
//   open without its slow hashes / plain:  0.27 (0.13-1.65), all nine runs
//     with dear faults; before 0.80 (0.38-6.23) in the six runs with dear
//     faults, 3.22 (0.58-5.37) and 3.73 (0.63-6.44) in the two with cheap
//     ones (one run's figures lost)
//   open without its slow hashes / strict plain: 3.44 (0.71-11.97); the
//     strict plain read 34-45 ms
//   (open 197-274 ms with 76-134 ms of slow hashes; before 400-662 ms with
//   dear faults, 203-232 ms with cheap ones.)
// Where an open's time goes now (perf of wallet_open, slow hashes aside):
// the parse about half (most of it the allocator: a prefix holder per
// record, the two index tables' nodes, the faults of a growing heap); the
// read a third (the decipher half of it, making the pages present and the
// copy out of the page cache a quarter each); rebuilding balances and
// wiping the buffer the rest. The digest runs beside the parse on a second
// thread and takes about as long.
// The open with its read on a thread of its own, the parse and the digest
// following the deciphered bytes (on three processors or more; on fewer the
// read is made first, as before), against the benchmark built just before:
// three runs of open_pairs (21 pairs each) with each build, alternated, on
// a shared 8-core machine under a load of 3 to 5. The plain read was in its
// dear-fault state (145-450 ms) in every run, so the strict ratio counts.
// Medians of the runs' median ratios, with the lowest and highest pair seen:
//   four cores, open without its slow hashes / strict plain:
//     2.02 (0.52-9.78); before 2.77 (0.87-10.45)
//     (open 126-149 ms with 69-81 ms of slow hashes; before 150-169 ms with
//     73-84 ms; strict plain 28-31 ms)
//   two cores (the read in turn): 2.72 (1.10-15.40); before 2.77
//     (-0.08-13.05: one pair's slow hashes outran its open)
//     (open 156-160 ms with 70-74 ms of slow hashes; before 158-166 ms with
//     70-75 ms; strict plain 30-38 ms)
// Where an open's cache time goes now, two cores (timed in the code, slow
// hashes aside, about 80 ms in all): 3 ms to find the key and open the file
// with its buffer made present, the read with its decipher 29-31 ms, the
// parse 37-40 ms with the digest beside it (libsodium's BLAKE2b, 42-49 ms of
// a processor's time on its own thread), balances 3-4 ms, then the wipe.
// The three together take 115-125 ms of processor time: on two processors
// the open cannot come within twice the strict plain read however they
// overlap; on four it does, nearly. Tried and left out, as slower here: the
// records' prefixes laid out in large blocks in place of two heap blocks
// each (the parse 10 ms slower: fresh pages each open where the heap
// reuses the ones freed), and the transfers' array made present in one
// call (some 20 ms slower in the pairs), and the read on its own thread on
// two processors (5-10 ms slower: the hand-overs).
// memory_per_transfer, 100,000 outputs: a record takes 488 bytes in memory
// ("transfers": 248 the record itself, 194 its prefix's bytes and holder,
// the rest allocator overhead) beside 322 bytes in the file (394 with its
// two index entries), 1.5 times; before, 824 bytes (576 of them a parsed
// prefix). The heap an open adds is 704 bytes per output (1040 before).
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>

#include <benchmark/benchmark.h>

#include "paired_figures.h"

#include "crypto/chacha.h"
#include "crypto/slow_hash.h"
#include "file_io_utils.h"
#include "wallet/engine/wallet2.h"
#include "wallet/files/transfer_store.h"

namespace tools
{
  struct wallet2_test_access
  {
    static quillstone::account_base& account(wallet2& w) { return w.m_identity.m_account; }
    static wallet2_records::wallet_cache_state& cache(wallet2& w) { return w.m_cache; }
    static void set_lookahead(wallet2& w, std::uint64_t major, std::uint64_t minor)
    {
      w.m_settings.m_subaddress_lookahead_major = major;
      w.m_settings.m_subaddress_lookahead_minor = minor;
    }
    // file: passwords and keys
    static decltype(auto) setup_keys(wallet2& w, const quex::wipeable_string& password)
    {
      return w.setup_keys(password);
    }
    // file: locks
    static decltype(auto) unlock_keys_file(wallet2& w) { return w.unlock_keys_file(); }
    // file: opening
    static decltype(auto) load(wallet2& w, const std::string& wallet, const quex::wipeable_string& password,
                               const std::string& keys_buf = "", const std::string& cache_buf = "")
    {
      return w.load(wallet, password, keys_buf, cache_buf);
    }
    static decltype(auto) clear(wallet2& w) { return w.clear(); }
    // file: cache
    static decltype(auto) load_wallet_cache(wallet2& w, bool use_fs, const std::string& cache_buf = "")
    {
      return w.load_wallet_cache(use_fs, cache_buf);
    }
    // file: storing
    static decltype(auto) store_to(wallet2& w, const std::string& path, const quex::wipeable_string& password,
                                   bool force_rewrite_keys = false)
    {
      return w.store_to(path, password, force_rewrite_keys);
    }
  };
}

namespace
{
  using bench_pairs::median;
  using bench_pairs::report_spread;

  using peek = tools::wallet2_test_access;
  constexpr std::size_t outputs = 100000;

  const quex::wipeable_string& password()
  {
    static const quex::wipeable_string p("bench password");
    return p;
  }

  crypto::hash id_of(std::uint64_t n, std::uint8_t tag)
  {
    crypto::hash h{};
    std::memcpy(h.data, &n, sizeof(n));
    h.data[31] = static_cast<char>(tag);
    return h;
  }

  // The directory and a wallet stored there, made once.
  struct fixture
  {
    std::string dir;
    std::string path;
    std::unique_ptr<tools::wallet2> wallet;

    fixture()
    {
      char pattern[] = "/tmp/kavrel-bench-XXXXXX";
      dir = ::mkdtemp(pattern);
      path = dir + "/w";
      wallet = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
      peek::account(*wallet).generate();
      peek::set_lookahead(*wallet, 2, 3);
      auto& cache = peek::cache(*wallet);
      cache.m_account_public_address = peek::account(*wallet).get_keys().m_account_address;
      peek::setup_keys(*wallet, password());
      wallet->add_subaddress_account("Primary account");
      // Outputs as a scan records them: a one-input, two-output transaction
      // prefix each, with their key image and output key indexed.
      cache.m_transfers.resize(outputs);
      for (std::size_t i = 0; i < outputs; ++i)
      {
        auto& td = cache.m_transfers[i];
        td.m_block_height = 1000 + i;
        td.m_tx.edit().version = 2;
        td.m_tx.edit().vin.push_back(quillstone::txin_to_key{0, {i, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                                      crypto::key_image{}});
        for (int o = 0; o < 2; ++o)
        {
          crypto::public_key key{};
          std::memcpy(key.data, &i, sizeof(i));
          key.data[31] = static_cast<char>(o);
          td.m_tx.edit().vout.push_back({0, quillstone::txout_to_tagged_key{key, {0x12}}});
        }
        td.m_tx.edit().extra.assign(34, 1);
        td.m_txid = id_of(i, 1);
        td.m_global_output_index = i;
        td.m_amount = 1000000 + i;
        td.m_rct = true;
        td.m_key_image_known = true;
        std::memcpy(td.m_key_image.data, id_of(i, 2).data, 32);
        cache.m_key_images[td.m_key_image] = i;
        crypto::public_key pub{};
        std::memcpy(pub.data, id_of(i, 3).data, 32);
        cache.m_pub_keys[pub] = i;
      }
      peek::store_to(*wallet, path, password());
      // The open benchmark takes the lock each time; the store needs none.
      peek::unlock_keys_file(*wallet);
    }

    ~fixture() { std::system(("rm -rf '" + dir + "'").c_str()); }
  };

  fixture& the_fixture()
  {
    static fixture f;
    return f;
  }

  std::string cache_bytes()
  {
    std::string bytes;
    quex::file_io_utils::load_file_to_string(the_fixture().path, bytes);
    return bytes;
  }

  void BM_wallet_store(benchmark::State& state)
  {
    fixture& f = the_fixture();
    for (auto _ : state)
      f.wallet->store();
    state.counters["bytes"] = static_cast<double>(cache_bytes().size());
  }
  BENCHMARK(BM_wallet_store)->Unit(benchmark::kMillisecond)->UseRealTime();

  void BM_plain_store(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const std::string plain(cache_bytes().size(), 'p');
    crypto::chacha_key key;
    crypto::chacha_iv iv{};
    const std::string target = f.dir + "/plain";
    for (auto _ : state)
    {
      // The enciphered bytes in a buffer of their own, as any store makes
      // them: a fresh buffer costs its page faults on both sides.
      std::string cipher(plain.size(), '\0');
      crypto::chacha20(plain.data(), plain.size(), key, iv, &cipher[0]);
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, cipher.data(), cipher.size()) != static_cast<ssize_t>(cipher.size()) ||
          ::fsync(fd) != 0 || ::close(fd) != 0)
        state.SkipWithError("plain write failed");
    }
  }
  BENCHMARK(BM_plain_store)->Unit(benchmark::kMillisecond)->UseRealTime();

  void BM_wallet_open(benchmark::State& state)
  {
    fixture& f = the_fixture();
    for (auto _ : state)
    {
      auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
      peek::load(*w, f.path, password());
      if (peek::cache(*w).m_transfers.size() != outputs)
        state.SkipWithError("not all outputs read");
      state.PauseTiming();
      w.reset();
      state.ResumeTiming();
    }
  }
  BENCHMARK(BM_wallet_open)->Unit(benchmark::kMillisecond)->UseRealTime();

  void BM_wallet_cache_load(benchmark::State& state)
  {
    fixture& f = the_fixture();
    tools::wallet2 w(quillstone::MAINNET, 1, true);
    peek::load(w, f.path, password());
    peek::unlock_keys_file(w);
    for (auto _ : state)
    {
      peek::clear(w);
      peek::load_wallet_cache(w, true);
      if (peek::cache(w).m_transfers.size() != outputs)
        state.SkipWithError("not all outputs read");
    }
  }
  BENCHMARK(BM_wallet_cache_load)->Unit(benchmark::kMillisecond)->UseRealTime();

  void BM_plain_read(benchmark::State& state)
  {
    fixture& f = the_fixture();
    crypto::chacha_key key;
    crypto::chacha_iv iv{};
    for (auto _ : state)
    {
      std::string bytes;
      if (!quex::file_io_utils::load_file_to_string(f.path, bytes))
        state.SkipWithError("plain read failed");
      std::string plain(bytes.size(), '\0');
      crypto::chacha20(bytes.data(), bytes.size(), key, iv, &plain[0]);
      benchmark::DoNotOptimize(plain.data());
    }
  }
  BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond)->UseRealTime();

  // Pairs run back to back, each side timed alone, so that both see the
  // same load on a shared machine; the medians of each side and of the
  // per-pair ratio are reported. The open's ratio leaves out its three
  // slow hashes, timed in the same pair.
  double ms_of(const std::function<void()>& f)
  {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // The times of each side and their ratio, pair by pair; reported as the
  // medians of each side (counters `ours` and `theirs`) and the ratio's
  // spread.
  struct pair_times
  {
    std::vector<double> ours, theirs, ratios;

    void add(double ours_ms, double theirs_ms)
    {
      ours.push_back(ours_ms);
      theirs.push_back(theirs_ms);
      ratios.push_back(ours_ms / theirs_ms);
    }

    void report(benchmark::State& state, const std::string& ours_name, const std::string& theirs_name) const
    {
      state.counters[theirs_name] = median(theirs);
      state.counters[ours_name] = median(ours);
      report_spread(state, "ratio", ratios);
    }
  };

  void BM_store_pairs(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const std::size_t size = cache_bytes().size();
    const std::string plain(size, 'p');
    crypto::chacha_key key;
    crypto::chacha_iv iv{};
    const std::string target = f.dir + "/plain";
    pair_times times;
    // One buffer for the enciphered bytes, as the wallet keeps one between
    // its stores: the plain side is the enciphering, the write and the
    // sync alone.
    std::string cipher(plain.size(), '\0');
    for (auto _ : state)
    {
      const double t_plain = ms_of([&] {
        crypto::chacha20(plain.data(), plain.size(), key, iv, &cipher[0]);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, cipher.data(), cipher.size()) != static_cast<ssize_t>(cipher.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0)
          state.SkipWithError("plain write failed");
      });
      const double t_wallet = ms_of([&] { f.wallet->store(); });
      times.add(t_wallet, t_plain);
    }
    times.report(state, "wallet_ms", "plain_ms");
  }
  BENCHMARK(BM_store_pairs)->Unit(benchmark::kMillisecond)->Iterations(21);

  void BM_open_pairs(benchmark::State& state)
  {
    fixture& f = the_fixture();
    crypto::chacha_key key;
    crypto::chacha_iv iv{};
    std::vector<double> ours, theirs, kdfs, ratios, stricts, strict_ratios;
    // The inputs of the open's other two slow hashes: the key stream's
    // (a key and a domain byte) and the ring-database key's (two secret
    // keys and a domain byte).
    const char stream_input[33] = {};
    const char ringdb_input[65] = {};
    char stream_key[32];
    crypto::chacha_key ringdb_key;
    for (auto _ : state)
    {
      const double t_plain = ms_of([&] {
        std::string bytes;
        if (!quex::file_io_utils::load_file_to_string(f.path, bytes))
          state.SkipWithError("plain read failed");
        std::string plain(bytes.size(), '\0');
        crypto::chacha20(bytes.data(), bytes.size(), key, iv, &plain[0]);
        benchmark::DoNotOptimize(plain.data());
      });
      // A stricter plain read beside it, not the yardstick: the same bytes
      // into pages made present up front (large pages where the kernel has
      // them) and deciphered where they landed, as the open now reads its
      // cache. Where page faults are dear (a loaded virtual machine) the
      // plain read above pays most of its time in them.
      const double t_strict = ms_of([&] {
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0)
          state.SkipWithError("plain read failed");
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ::madvise(at, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        ::madvise(at, size, MADV_POPULATE_WRITE);
#endif
        char* bytes = static_cast<char*>(at);
        if (::read(fd, bytes, size) != static_cast<ssize_t>(size))
          state.SkipWithError("plain read failed");
        ::close(fd);
        crypto::chacha20(bytes, size, key, iv, bytes);
        benchmark::DoNotOptimize(bytes);
        ::munmap(at, size);
      });
      const double t_kdf = ms_of([&] {
        crypto::generate_chacha_key(password().data(), password().size(), key, 1);
        qs_slow_hash(stream_input, sizeof(stream_input), stream_key, 0, 0, 0);
        crypto::generate_chacha_key(ringdb_input, sizeof(ringdb_input), ringdb_key, 1);
      });
      // The wallet is destroyed outside the timing: freeing 100,000
      // records is no part of opening.
      std::unique_ptr<tools::wallet2> w;
      const double t_open = ms_of([&] {
        w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
        peek::load(*w, f.path, password());
      });
      w.reset();
      theirs.push_back(t_plain);
      kdfs.push_back(t_kdf);
      ours.push_back(t_open);
      ratios.push_back((t_open - t_kdf) / t_plain);
      stricts.push_back(t_strict);
      strict_ratios.push_back((t_open - t_kdf) / t_strict);
    }
    state.counters["strict_plain_ms"] = median(stricts);
    report_spread(state, "strict_ratio_without_kdf", strict_ratios);
    state.counters["plain_ms"] = median(theirs);
    state.counters["open_ms"] = median(ours);
    state.counters["slow_hashes_ms"] = median(kdfs);
    report_spread(state, "ratio_without_kdf", ratios);
  }
  BENCHMARK(BM_open_pairs)->Unit(benchmark::kMillisecond)->Iterations(21);

  void BM_slow_hash_kdf(benchmark::State& state)
  {
    crypto::chacha_key key;
    for (auto _ : state)
      crypto::generate_chacha_key(password().data(), password().size(), key, 1);
  }
  BENCHMARK(BM_slow_hash_kdf)->Unit(benchmark::kMillisecond)->UseRealTime();
}

namespace
{
  // Heap bytes in use, as the allocator counts them (its own overhead per
  // block included), large blocks it maps apart included.
  std::size_t heap_in_use()
  {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
  }

  template <class T>
  std::size_t freed_by_dropping(T& container)
  {
    const std::size_t before = heap_in_use();
    T().swap(container);
    const std::size_t after = heap_in_use();
    return before > after ? before - after : 0;
  }

  // What a wallet's records take in memory per transfer beside the bytes
  // per transfer of its cache file: the wallet file named by
  // KAVREL_BENCH_WALLET (password in KAVREL_BENCH_PASSWORD, empty by
  // default; a wallet of the program bench, say), or the 100,000-output
  // fixture. Counters, in bytes per transfer: "file" (the cache file),
  // "heap" (the heap the open added, fixed costs included: keys,
  // subaddress tables), and what dropping each container gives back
  // ("transfers", of which "transfers_inline" is the vector's own array and
  // "transfers_prefix" the transaction prefixes' heap (the serialized bytes
  // and their holder, a parsed form where one was made), each counted once
  // however many records share it; "prefixes", the prefixes held per
  // output record; "key_images",
  // "pub_keys", "payments", "blockchain", "subaddresses", "confirmed",
  // "other" for what the open added beyond those).
  void BM_memory_per_transfer(benchmark::State& state)
  {
    const char* given = std::getenv("KAVREL_BENCH_WALLET");
    const std::string path = given ? given : the_fixture().path;
    const char* given_password = std::getenv("KAVREL_BENCH_PASSWORD");
    const quex::wipeable_string pass = given ? quex::wipeable_string(given_password ? given_password : "")
                                             : password();
    for (auto _ : state)
    {
      const std::size_t start = heap_in_use();
      auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
      if (given)
        w = std::make_unique<tools::wallet2>(quillstone::TESTNET, 1, true);
      peek::load(*w, path, pass);
      peek::unlock_keys_file(*w);
      const std::size_t loaded = heap_in_use();
      auto& cache = peek::cache(*w);
      const double n = static_cast<double>(cache.m_transfers.size());
      if (n == 0)
      {
        state.SkipWithError("the wallet holds no transfers");
        return;
      }
      // Each prefix counted once, however many records share it.
      std::size_t prefix_arrays = 0;
      std::size_t prefixes = 0;
      for (std::size_t i = 0; i < cache.m_transfers.size(); ++i)
        if (i == 0 || !cache.m_transfers[i].m_tx.shares_with(cache.m_transfers[i - 1].m_tx))
        {
          ++prefixes;
          prefix_arrays += cache.m_transfers[i].m_tx.heap_size();
        }
      const std::size_t inline_array = cache.m_transfers.capacity() * sizeof(cache.m_transfers[0]);
      std::size_t file_bytes = 0;
      {
        std::string bytes;
        quex::file_io_utils::load_file_to_string(path, bytes);
        file_bytes = bytes.size();
      }
      const std::size_t transfers = freed_by_dropping(cache.m_transfers);
      const std::size_t key_images = freed_by_dropping(cache.m_key_images);
      const std::size_t pub_keys = freed_by_dropping(cache.m_pub_keys);
      const std::size_t payments = freed_by_dropping(cache.m_payments);
      const std::size_t blockchain = freed_by_dropping(cache.m_blockchain.m_hashes);
      const std::size_t subaddresses = freed_by_dropping(cache.m_subaddresses);
      const std::size_t confirmed = freed_by_dropping(cache.m_confirmed_txs);
      const std::size_t heap = loaded - start;
      const std::size_t named = transfers + key_images + pub_keys + payments + blockchain + subaddresses + confirmed;
      state.counters["count"] = n;
      state.counters["file"] = file_bytes / n;
      state.counters["heap"] = heap / n;
      state.counters["transfers"] = transfers / n;
      state.counters["transfers_inline"] = inline_array / n;
      state.counters["transfers_prefix"] = prefix_arrays / n;
      state.counters["prefixes"] = prefixes / n;
      state.counters["key_images"] = key_images / n;
      state.counters["pub_keys"] = pub_keys / n;
      state.counters["payments"] = payments / n;
      state.counters["blockchain"] = blockchain / n;
      state.counters["subaddresses"] = subaddresses / n;
      state.counters["confirmed"] = confirmed / n;
      state.counters["other"] = heap > named ? (heap - named) / n : 0;
      state.counters["sizeof_transfer"] = sizeof(tools::wallet2::transfer_details);
    }
  }
  BENCHMARK(BM_memory_per_transfer)->Iterations(1);
}

namespace
{
  using tools::wallet2_records::transfer_details;

  // Output i: height i, a prefix of its own paying key i, key image i.
  struct found_outputs
  {
    static constexpr std::size_t count = 10000;
    std::vector<transfer_details> records;
    std::vector<crypto::public_key> keys;

    found_outputs()
    {
      for (std::uint64_t i = 0; i < count; ++i)
      {
        crypto::hash h;
        crypto::qs_fast_hash(&i, sizeof(i), h);
        crypto::public_key key;
        std::memcpy(key.data, h.data, sizeof(key.data));
        transfer_details td;
        td.m_block_height = i;
        quillstone::transaction_prefix prefix;
        prefix.vout.push_back({1, quillstone::txout_to_key{key}});
        td.m_tx = prefix;
        std::memcpy(td.m_key_image.data, h.data, sizeof(td.m_key_image.data));
        td.m_key_image.data[0] ^= 1;
        td.m_mask.bytes[0] = 1;
        records.push_back(std::move(td));
        keys.push_back(key);
      }
    }
  };

  void BM_record_pairs(benchmark::State& state)
  {
    static const found_outputs found;
    const std::uint64_t half = found_outputs::count / 2;
    std::vector<transfer_details> mine, plain;
    const auto through_store = [&] {
      tools::wallet2_records::wallet_cache_state s;
      for (std::size_t i = 0; i < found_outputs::count; ++i)
        s.owned_outputs().add_transfer(std::move(mine[i]), found.keys[i], true);
      benchmark::DoNotOptimize(s.owned_outputs().truncate_from_height(half));
    };
    const auto through_plain_vector = [&] {
      std::vector<transfer_details> list;
      tools::wallet2_records::key_image_index key_images;
      tools::wallet2_records::output_key_index pub_keys;
      for (std::size_t i = 0; i < found_outputs::count; ++i)
      {
        const std::size_t t = list.size();
        list.push_back(std::move(plain[i]));
        key_images[list[t].m_key_image] = t;
        pub_keys[found.keys[i]] = t;
      }
      const auto gone = [half](const transfer_details& td) { return td.m_block_height >= half; };
      for (const transfer_details& td : list)
        if (gone(td))
        {
          key_images.erase(td.m_key_image);
          pub_keys.erase(td.get_public_key());
        }
      list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
      benchmark::DoNotOptimize(list.data());
    };
    pair_times times;
    bool ours_first = true;
    for (auto _ : state)
    {
      mine = found.records;
      plain = found.records;
      const auto [t_ours, t_plain] = bench_pairs::time_in_turn(
        ours_first, [&] { return ms_of(through_store); }, [&] { return ms_of(through_plain_vector); });
      times.add(t_ours, t_plain);
    }
    times.report(state, "store_ms", "plain_ms");
  }
  BENCHMARK(BM_record_pairs)->Unit(benchmark::kMillisecond)->Iterations(41);
}
