// An independent writer of the chain database's records: puts blocks and
// transactions straight into an LMDB environment with raw LMDB calls, byte
// for byte as the stored format lays them out, so that the database's reads
// are checked against records it did not write itself. It keeps its own
// comparators and layouts (nothing of the database's code): a difference
// between the two is a test failure, not a shared mistake.
//
// chain_env opens a directory as a separate program would and commits what
// a chain_writer put in its transaction; a chain_writer can also be handed
// any write transaction of the same environment (a batch's, say).
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/quillstone_basic.h"

namespace kavrel_test
{
  namespace chain_records
  {
    inline void check_lmdb(int rc, const char* what)
    {
      if (rc != 0)
        throw std::runtime_error(std::string(what) + ": " + ::mdb_strerror(rc));
    }

    inline void put_u64(unsigned char* p, std::uint64_t v)
    {
      for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }

    inline std::uint64_t get_u64(const void* p)
    {
      const unsigned char* b = static_cast<const unsigned char*>(p);
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
      return v;
    }

    // Orders of the stored format: the leading 8 bytes as a little-endian
    // number; the leading 32 bytes as a little-endian 256-bit number; NUL
    // terminated strings, the shorter first when one is a prefix.
    inline int cmp_u64(const MDB_val* a, const MDB_val* b)
    {
      const std::uint64_t x = get_u64(a->mv_data), y = get_u64(b->mv_data);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    inline int cmp_hash(const MDB_val* a, const MDB_val* b)
    {
      const unsigned char* x = static_cast<const unsigned char*>(a->mv_data);
      const unsigned char* y = static_cast<const unsigned char*>(b->mv_data);
      for (int i = 31; i >= 0; --i)
        if (x[i] != y[i])
          return x[i] < y[i] ? -1 : 1;
      return 0;
    }
    inline int cmp_string(const MDB_val* a, const MDB_val* b)
    {
      const std::size_t n = a->mv_size < b->mv_size ? a->mv_size : b->mv_size;
      const int r = std::strncmp(static_cast<const char*>(a->mv_data), static_cast<const char*>(b->mv_data), n);
      if (r)
        return r;
      return a->mv_size < b->mv_size ? -1 : a->mv_size > b->mv_size ? 1 : 0;
    }

    // One block's records: its blob and the fields of its block_info.
    struct block_record
    {
      std::uint64_t timestamp = 0;
      std::uint64_t coins = 0;
      std::uint64_t weight = 0;
      std::uint64_t difficulty_low = 0;   // cumulative, bits 0-63
      std::uint64_t difficulty_high = 0;  // cumulative, bits 64-127
      crypto::hash hash{};
      std::uint64_t rct_outputs = 0;      // cumulative
      std::uint64_t long_term_weight = 0;
      std::string blob;
    };

    // One transaction's records. An empty `prunable_hash` writes none (a
    // version 1 transaction); `pruned_away` writes no prunable part.
    struct tx_record
    {
      crypto::hash hash{};
      std::uint64_t unlock_time = 0;
      std::uint64_t block_height = 0;
      std::string pruned;
      std::string prunable;
      bool pruned_away = false;
      bool has_prunable_hash = false;
      crypto::hash prunable_hash{};
    };

    // A parseable block for `height` with the given timestamp, linked to
    // `prev`; its blob and hash.
    inline block_record make_block(std::uint64_t height, std::uint64_t timestamp, const crypto::hash& prev)
    {
      quillstone::block b;
      b.major_version = 16;
      b.minor_version = 16;
      b.timestamp = timestamp;
      b.prev_id = prev;
      b.nonce = static_cast<std::uint32_t>(height * 2654435761u);
      b.miner_tx.version = 2;
      b.miner_tx.unlock_time = height + 60;
      quillstone::txin_gen in;
      in.height = height;
      b.miner_tx.vin.push_back(in);
      block_record r;
      r.timestamp = timestamp;
      r.blob = quillstone::block_to_blob(b);
      if (!quillstone::get_block_hash(b, r.hash))
        throw std::runtime_error("block hash");
      return r;
    }

    class chain_writer
    {
    public:
      // Opens (creating) the tables it writes in `txn` and gives them the
      // stored format's orders.
      explicit chain_writer(MDB_txn* txn) : m_txn(txn)
      {
        const unsigned ik = MDB_CREATE | MDB_INTEGERKEY;
        const unsigned dup = ik | MDB_DUPSORT | MDB_DUPFIXED;
        open("blocks", ik, m_blocks);
        open("block_info", dup, m_block_info);
        open("block_heights", dup, m_block_heights);
        open("txs_pruned", ik, m_txs_pruned);
        open("txs_prunable", ik, m_txs_prunable);
        open("txs_prunable_hash", dup, m_txs_prunable_hash);
        open("tx_indices", dup, m_tx_indices);
        open("properties", MDB_CREATE, m_properties);
        ::mdb_set_dupsort(m_txn, m_block_info, cmp_u64);
        ::mdb_set_dupsort(m_txn, m_block_heights, cmp_hash);
        ::mdb_set_dupsort(m_txn, m_tx_indices, cmp_hash);
        ::mdb_set_dupsort(m_txn, m_txs_prunable_hash, cmp_u64);
        ::mdb_set_compare(m_txn, m_txs_prunable, cmp_u64);
        ::mdb_set_compare(m_txn, m_properties, cmp_string);
      }

      // The schema version record ("version" with its NUL, 4 bytes of 5).
      void write_version()
      {
        char key[] = "version";
        std::uint32_t v = 5;
        MDB_val k{sizeof(key), key}, d{sizeof(v), &v};
        check_lmdb(::mdb_put(m_txn, m_properties, &k, &d, 0), "put version");
      }

      // The records of the block at `height`: "blocks", "block_info",
      // "block_heights".
      void add_block(std::uint64_t height, const block_record& r)
      {
        std::uint64_t key = height;
        MDB_val k{sizeof(key), &key};
        MDB_val blob{r.blob.size(), const_cast<char*>(r.blob.data())};
        check_lmdb(::mdb_put(m_txn, m_blocks, &k, &blob, MDB_APPEND), "put block");

        unsigned char info[96];
        put_u64(info + 0, height);
        put_u64(info + 8, r.timestamp);
        put_u64(info + 16, r.coins);
        put_u64(info + 24, r.weight);
        put_u64(info + 32, r.difficulty_low);
        put_u64(info + 40, r.difficulty_high);
        std::memcpy(info + 48, &r.hash, 32);
        put_u64(info + 80, r.rct_outputs);
        put_u64(info + 88, r.long_term_weight);
        std::uint64_t zero = 0;
        MDB_val zk{sizeof(zero), &zero}, iv{sizeof(info), info};
        check_lmdb(::mdb_put(m_txn, m_block_info, &zk, &iv, MDB_APPENDDUP), "put block_info");

        unsigned char bh[40];
        std::memcpy(bh, &r.hash, 32);
        put_u64(bh + 32, height);
        MDB_val hv{sizeof(bh), bh};
        check_lmdb(::mdb_put(m_txn, m_block_heights, &zk, &hv, 0), "put block_heights");
      }

      // The records of the transaction with id `tx_id`.
      void add_tx(std::uint64_t tx_id, const tx_record& r)
      {
        std::uint64_t key = tx_id;
        MDB_val k{sizeof(key), &key};
        MDB_val pruned{r.pruned.size(), const_cast<char*>(r.pruned.data())};
        check_lmdb(::mdb_put(m_txn, m_txs_pruned, &k, &pruned, MDB_APPEND), "put txs_pruned");
        if (!r.pruned_away)
        {
          MDB_val prunable{r.prunable.size(), const_cast<char*>(r.prunable.data())};
          check_lmdb(::mdb_put(m_txn, m_txs_prunable, &k, &prunable, MDB_APPEND), "put txs_prunable");
        }
        if (r.has_prunable_hash)
        {
          MDB_val ph{32, const_cast<crypto::hash*>(&r.prunable_hash)};
          check_lmdb(::mdb_put(m_txn, m_txs_prunable_hash, &k, &ph, MDB_APPEND), "put txs_prunable_hash");
        }
        unsigned char index[56];
        std::memcpy(index, &r.hash, 32);
        put_u64(index + 32, tx_id);
        put_u64(index + 40, r.unlock_time);
        put_u64(index + 48, r.block_height);
        std::uint64_t zero = 0;
        MDB_val zk{sizeof(zero), &zero}, iv{sizeof(index), index};
        check_lmdb(::mdb_put(m_txn, m_tx_indices, &zk, &iv, 0), "put tx_indices");
      }

    private:
      void open(const char* name, unsigned flags, MDB_dbi& dbi)
      {
        check_lmdb(::mdb_dbi_open(m_txn, name, flags, &dbi), name);
      }

      MDB_txn* m_txn;
      MDB_dbi m_blocks = 0, m_block_info = 0, m_block_heights = 0, m_txs_pruned = 0, m_txs_prunable = 0,
              m_txs_prunable_hash = 0, m_tx_indices = 0, m_properties = 0;
    };

    // An environment of its own on a directory, one write transaction at a
    // time: open, write through a chain_writer, commit, close.
    class chain_env
    {
    public:
      explicit chain_env(const std::string& dir, std::size_t map_size = std::size_t(1) << 30)
      {
        check_lmdb(::mdb_env_create(&m_env), "env_create");
        ::mdb_env_set_maxdbs(m_env, 32);
        ::mdb_env_set_mapsize(m_env, map_size);
        const int rc = ::mdb_env_open(m_env, dir.c_str(), MDB_NORDAHEAD, 0644);
        if (rc)
        {
          ::mdb_env_close(m_env);
          check_lmdb(rc, "env_open");
        }
        check_lmdb(::mdb_txn_begin(m_env, nullptr, 0, &m_txn), "txn_begin");
        m_writer = new chain_writer(m_txn);
      }
      ~chain_env()
      {
        delete m_writer;
        if (m_txn)
          ::mdb_txn_abort(m_txn);
        ::mdb_env_close(m_env);
      }
      chain_env(const chain_env&) = delete;
      chain_env& operator=(const chain_env&) = delete;

      chain_writer& writer() { return *m_writer; }
      void commit()
      {
        const int rc = ::mdb_txn_commit(m_txn);
        m_txn = nullptr;
        check_lmdb(rc, "txn_commit");
      }

    private:
      MDB_env* m_env = nullptr;
      MDB_txn* m_txn = nullptr;
      chain_writer* m_writer = nullptr;
    };

    // A long chain as pruning needs it, written whole: `height` blocks, each
    // with `txs_per_block` version-2 transactions and, every `v1_every`th
    // block, one version-1 transaction more. Transaction ids count up from 0
    // and each hash is the fast hash of its id; `each` sees every one
    // (height, and whether it is the version-1 one) in id order.
    inline void write_striped_chain(const std::string& dir, std::uint64_t height, std::uint64_t txs_per_block,
                                    std::uint64_t v1_every,
                                    const std::function<void(std::uint64_t height, bool v1)>& each = {})
    {
      chain_env env(dir);
      crypto::hash prev{};
      std::uint64_t id = 0;
      for (std::uint64_t h = 0; h < height; ++h)
      {
        const block_record b = make_block(h, 1600000000 + 120 * h, prev);
        env.writer().add_block(h, b);
        prev = b.hash;
        const std::uint64_t n = txs_per_block + (h % v1_every == 0 ? 1 : 0);
        for (std::uint64_t i = 0; i < n; ++i, ++id)
        {
          const bool v1 = i == txs_per_block;
          tx_record t;
          crypto::qs_fast_hash(&id, sizeof(id), t.hash);
          t.block_height = h;
          t.pruned = std::string(v1 ? "\x01" : "\x02", 1) + "pruned part " + std::to_string(id);
          t.prunable = "prunable part of " + std::to_string(id);
          env.writer().add_tx(id, t);
          if (each)
            each(h, v1);
        }
      }
      env.writer().write_version();
      env.commit();
    }
  }
}
