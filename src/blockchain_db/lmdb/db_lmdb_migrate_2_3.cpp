// The conversion to schema version 3: every "block_info" record gains the
// count of RingCT (amount 0) outputs in the blocks up to and including its
// own, counted once from "output_amounts" before the rebuild.
#include <cstring>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::throw0;

  namespace
  {
    class to_v3 final : public lmdb_migrate::block_info_converter
    {
    public:
      explicit to_v3(const BlockchainDB& db) : m_db(db) {}
      std::size_t new_size() const override { return sizeof(block_info_v3); }
      bool accepts(std::size_t size) const override { return lmdb_migrate::block_info_size_fits(2, size); }

      void prepare(std::uint64_t chain_height) override
      {
        MDEBUG("enumerating rct outputs...");
        m_cumulative.assign(chain_height, 0);
        const bool complete = m_db.for_all_outputs(0, [&](std::uint64_t height) {
          if (height >= chain_height)
          {
            MERROR("Output found claiming height >= blockchain height");
            return false;
          }
          ++m_cumulative[height];
          return true;
        });
        if (!complete)
          throw0(DB_ERROR("Failed to build rct output distribution"));
        for (std::size_t i = 1; i < m_cumulative.size(); ++i)
          m_cumulative[i] += m_cumulative[i - 1];
      }

      // The first 72 bytes hold the version 2 fields also when an older
      // build's run stopped between its rebuild and its version write.
      void convert(const MDB_val& old_record, unsigned char* out) override
      {
        block_info_v3 rec;
        std::memcpy(&rec, old_record.mv_data, sizeof(block_info_v1));
        if (rec.height >= m_cumulative.size())
          throw0(DB_ERROR("Bad height in block_info record"));
        rec.cumulative_rct_outputs = m_cumulative[rec.height];
        std::memcpy(out, &rec, sizeof(rec));
      }

    private:
      const BlockchainDB& m_db;
      std::vector<std::uint64_t> m_cumulative;
    };
  }

  void BlockchainLMDB::migrate_2_3()
  {
    lmdb_migrate::start_lines("migrate_2_3", "Migrating blockchain from DB version 2 to 3 - this may take a while:",
                              "migrating block info:");
    to_v3 conv(*this);
    rebuild_block_info(conv, 3);
  }
}
