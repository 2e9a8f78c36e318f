/*
 * Ends a batch at most once by acting while two flags hold: m_batch, set from batch_start, and
 * m_active, cleared after a batch_stop or batch_abort that returns. Further calls, including the
 * destructor's abort after a successful commit, then do nothing.
 */
#include "blockchain_db/locked_txn.h"

#include <exception>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quillstone
{
  LockedTXN::LockedTXN(BlockchainDB& db) : m_db(db), m_batch(db.batch_start(0, 0)), m_active(true) {}

  LockedTXN::~LockedTXN() { abort(); }

  bool LockedTXN::commit()
  {
    if (!m_batch || !m_active)
      return true;
    try
    {
      m_db.batch_stop();
      // Reached only if batch_stop did not throw.
      m_active = false;
      return true;
    }
    catch (const std::exception& e)
    {
      // Still active: the destructor's abort ends whatever is left.
      MWARNING("LockedTXN::commit filtering exception: " << e.what());
      return false;
    }
  }

  void LockedTXN::abort()
  {
    if (!m_batch || !m_active)
      return;
    try
    {
      m_db.batch_abort();
      m_active = false;
    }
    catch (const std::exception& e)
    {
      MWARNING("LockedTXN::abort filtering exception: " << e.what());
    }
  }
}
