// The long chain the end-to-end cases share: the block write path's
// 10,000 blocks of real miner and RingCT transactions (chain_builder), added
// through the database in batches of 1,000 once per program run into a
// directory of its own,
// with what the builder made recorded beside it in chain order: every
// transaction and every output. Cases read the directory in place (read
// only) or copy it and change the copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_builder.h"
#include "lmdb_dir.h"
#include "quillstone_basic/tx_hashing.h"

namespace db_lmdb_test
{
  constexpr std::uint64_t shared_chain_height = 10000;

  // The builder of that chain, for cases that add its blocks themselves.
  inline const kavrel_test::chain_builder& shared_builder()
  {
    static const kavrel_test::chain_builder c(shared_chain_height);
    return c;
  }

  struct recorded_tx
  {
    crypto::hash hash{};
    std::uint64_t height = 0;
    std::size_t version = 0;
    bool coinbase = false;
  };

  // One output as the builder made it. `amount` is the key it is stored
  // under (0 for RingCT outputs and a version-2 miner transaction's);
  // `paid` is the plain amount of a miner transaction's output;
  // `commitment` is the transaction's own for RingCT transfers (a miner
  // transaction's is left to the reader: paid*H + G).
  struct recorded_output
  {
    std::uint64_t amount = 0, paid = 0, amount_index = 0, height = 0, unlock_time = 0, local_index = 0;
    crypto::hash tx{};
    crypto::public_key key{};
    bool has_commitment = false;
    rct::key commitment{};
  };

  class shared_chain
  {
  public:
    shared_chain()
    {
      const kavrel_test::chain_builder& c = shared_builder();
      kavrel_test::lmdb_dir scratch;
      quillstone::BlockchainLMDB db;
      db.open(scratch.path(), quillstone::DBF_FASTEST);
      constexpr std::uint64_t per_batch = 1000;
      for (std::uint64_t h = 0; h < c.size();)
      {
        const std::uint64_t end = std::min<std::uint64_t>(c.size(), h + per_batch);
        db.batch_start(end - h);
        for (; h < end; ++h)
        {
          const kavrel_test::built_block b = c.block_at(h);
          db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                       b.txs);
          record(h, b);
        }
        db.batch_stop();
      }
      m_resize_checks = db.resize_checks();
      db.close();
      compact_copy(scratch.path(), m_dir.path());
    }

    const std::string& dir() const { return m_dir.path(); }
    std::uint64_t height() const { return shared_chain_height; }
    const std::vector<recorded_tx>& txs() const { return m_txs; }              // by transaction id
    const std::vector<recorded_output>& outputs() const { return m_outputs; }  // by global output id
    // Outputs under each amount.
    const std::map<std::uint64_t, std::uint64_t>& per_amount() const { return m_per_amount; }
    // Map checks the database made while the chain was added in batches.
    std::uint64_t resize_checks() const { return m_resize_checks; }

    // The chain's data file into `to`, an empty directory.
    void copy_to(const std::string& to) const
    {
      std::filesystem::copy_file(dir() + "/data.mdb", to + "/data.mdb");
    }

  private:
    // Written with a writable map, the data file is as long as the map
    // (sparse): a compact copy holds only the pages in use, so that each
    // case's copy of it costs little.
    static void compact_copy(const std::string& from, const std::string& to)
    {
      MDB_env* env = nullptr;
      if (::mdb_env_create(&env))
        throw std::runtime_error("mdb_env_create");
      ::mdb_env_set_maxdbs(env, 32);
      int rc = ::mdb_env_open(env, from.c_str(), MDB_RDONLY, 0644);
      if (rc == 0)
        rc = ::mdb_env_copy2(env, to.c_str(), MDB_CP_COMPACT);
      ::mdb_env_close(env);
      if (rc)
        throw std::runtime_error(std::string("compact copy of the shared chain: ") + ::mdb_strerror(rc));
    }

    void record(std::uint64_t h, const kavrel_test::built_block& b)
    {
      std::vector<const quillstone::transaction*> all{&b.blk.miner_tx};
      for (const auto& t : b.txs)
        all.push_back(&t.first);
      for (std::size_t j = 0; j < all.size(); ++j)
      {
        const quillstone::transaction& tx = *all[j];
        recorded_tx rt;
        rt.hash = j == 0 ? quillstone::get_transaction_hash(tx) : b.blk.tx_hashes[j - 1];
        rt.height = h;
        rt.version = tx.version;
        rt.coinbase = j == 0;
        m_txs.push_back(rt);
        for (std::size_t i = 0; i < tx.vout.size(); ++i)
        {
          recorded_output o;
          const bool rct = tx.version > 1;
          o.amount = rct ? 0 : tx.vout[i].amount;
          o.paid = tx.vout[i].amount;
          o.amount_index = m_per_amount[o.amount]++;
          o.height = h;
          o.unlock_time = tx.unlock_time;
          o.local_index = i;
          o.tx = rt.hash;
          if (!quillstone::get_output_public_key(tx.vout[i], o.key))
            throw std::runtime_error("an output without a key");
          if (rct && j > 0)
          {
            o.has_commitment = true;
            o.commitment = tx.rct_signatures.outPk[i].mask;
          }
          m_outputs.push_back(o);
        }
      }
    }

    kavrel_test::lmdb_dir m_dir;
    std::vector<recorded_tx> m_txs;
    std::vector<recorded_output> m_outputs;
    std::map<std::uint64_t, std::uint64_t> m_per_amount;
    std::uint64_t m_resize_checks = 0;
  };

  inline const shared_chain& the_shared_chain()
  {
    static const shared_chain c;
    return c;
  }
}
