// The size of the store on disk and the backend's entry to the base's
// repairs of a stored chain.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  // Touches neither the environment nor a transaction, so it answers on
  // any thread, also for a closed database. A file that cannot be sized
  // answers 0, the same as an empty one: callers take 0 as "nothing on
  // disk" and never need to tell the two apart.
  std::uint64_t BlockchainLMDB::get_database_size() const
  {
    boost::system::error_code ec;
    const boost::filesystem::path data_file = boost::filesystem::path(m_folder) / "data.mdb";
    const boost::uintmax_t size = boost::filesystem::file_size(data_file, ec);
    if (ec)
      return 0;
    return size;
  }

  void BlockchainLMDB::fixup()
  {
    MTRACE("BlockchainLMDB::fixup");
    BlockchainDB::fixup();
  }
}
