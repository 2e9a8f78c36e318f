// The operations of the node's later layers (tables, batches, maintenance)
// that this build does not carry yet: each refuses with a DB_ERROR naming
// itself, so a caller learns it at once instead of reading nothing.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <string>

namespace quillstone
{
  namespace
  {
    [[noreturn]] void not_built(const char* what)
    {
      throw DB_ERROR(std::string("BlockchainLMDB::") + what + " is not available in this build");
    }
  }

  void BlockchainLMDB::check_hard_fork_info()
  {
    not_built("check_hard_fork_info");
  }

}
