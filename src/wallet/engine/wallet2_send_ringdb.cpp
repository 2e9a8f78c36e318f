// The shared ring database: where it lives.
#include "wallet/engine/wallet2.h"

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  bool wallet2::set_ring_database(const std::string& filename)
  {
    m_ring_db.m_ring_database = filename;
    MINFO("ringdb path set to " << filename);
    return true;
  }
}
