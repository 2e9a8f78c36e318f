// Blocks that failed full validation, remembered in memory so that the same
// block offered again is known at once, and the look-up of a block hash
// across the main chain, the stored alternative blocks and that set. The
// set keeps the most recent invalid_block_capacity ids: a peer that sends
// endless invalid blocks costs bounded memory, the oldest going first.
#include "blockchain/blockchain.h"

#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::add_block_as_invalid(const block& bl, const crypto::hash& h)
  {
    MTRACE("Blockchain::add_block_as_invalid");
    block_extended_info bei;
    bei.bl = bl;
    return add_block_as_invalid(bei, h);
  }

  bool Blockchain::add_block_as_invalid(const block_extended_info& bei, const crypto::hash& h)
  {
    MTRACE("Blockchain::add_block_as_invalid");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (!m_invalid_blocks.emplace(h, bei).second)
    {
      MERROR("at insertion invalid by tx returned status existed");
      return false;
    }
    m_invalid_block_order.push_back(h);
    while (m_invalid_block_order.size() > invalid_block_capacity)
    {
      m_invalid_blocks.erase(m_invalid_block_order.front());
      m_invalid_block_order.pop_front();
    }
    MINFO("BLOCK ADDED AS INVALID: " << quex::hex_for_log(h) << std::endl
                                     << ", prev_id=" << quex::hex_for_log(bei.bl.prev_id)
                                     << ", m_invalid_blocks count=" << m_invalid_blocks.size());
    return true;
  }

  void Blockchain::flush_invalid_blocks()
  {
    MTRACE("Blockchain::flush_invalid_blocks");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    m_invalid_blocks.clear();
    m_invalid_block_order.clear();
  }

  bool Blockchain::have_block_unlocked(const crypto::hash& id, int* where) const
  {
    MTRACE("Blockchain::have_block_unlocked");
    if (m_db->block_exists(id))
    {
      MDEBUG("block " << quex::hex_for_log(id) << " found in main chain");
      if (where)
        *where = block_in_main_chain;
      return true;
    }
    if (m_db->get_alt_block(id, nullptr, nullptr))
    {
      MDEBUG("block " << quex::hex_for_log(id) << " found in alternative chains");
      if (where)
        *where = block_in_alternative_chain;
      return true;
    }
    if (m_invalid_blocks.count(id) != 0)
    {
      MDEBUG("block " << quex::hex_for_log(id) << " found in m_invalid_blocks");
      if (where)
        *where = block_in_invalid_set;
      return true;
    }
    return false;
  }

  bool Blockchain::have_block(const crypto::hash& id, int* where) const
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return have_block_unlocked(id, where);
  }
}
