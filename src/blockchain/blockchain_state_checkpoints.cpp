// The chain's checkpoint set kept current and the stored chain held to it.
//
// A refresh loads the JSON file (and, unless offline, the DNS records) into
// a copy of the set, away from the locks, then merges the copy in under the
// pool and chain locks, so blocks being checked never see the set change
// under them. DNS checkpoints only ever come from answers that validated
// with DNSSEC (the loader refuses the rest); they bind, and so can cut the
// chain back, only when the operator enforces them; otherwise a chain that
// disagrees with them is only warned about.
//
// A stored block that fails a binding checkpoint at height h is popped with
// the two blocks below it, never the genesis block: the chain keeps
// max(h - 2, 1) blocks. The pops go through pop_blocks, one database batch
// that is committed whole or aborted with the pool and caches put back.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Adds the points of `from` that `into` lacks; false at the first that
    // conflicts (the set keeps what was added before).
    bool merge_checkpoints(checkpoints& into, const checkpoints& from)
    {
      const auto& difficulties = from.get_difficulty_points();
      for (const auto& point : from.get_points())
      {
        const auto difficulty = difficulties.find(point.first);
        const std::string difficulty_text = difficulty == difficulties.end() ? std::string() : difficulty->second.str();
        if (!into.add_checkpoint(point.first, quex::hex_of(point.second), difficulty_text))
          return false;
      }
      return true;
    }
  }

  void Blockchain::set_enforce_dns_checkpoints(bool enforce)
  {
    m_enforce_dns_checkpoints = enforce;
  }

  void Blockchain::set_checkpoints(checkpoints&& chk_pts)
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    // Moving the set onto itself would empty it.
    if (&chk_pts == &m_checkpoints)
      return;
    m_checkpoints = std::move(chk_pts);
  }

  BlockchainDB& Blockchain::get_db()
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return *m_db;
  }

  const BlockchainDB& Blockchain::get_db() const
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return *m_db;
  }

  void Blockchain::set_dns_txt_lookup(tools::dns_utils::detail::txt_lookup lookup)
  {
    m_dns_txt_lookup = std::move(lookup);
  }

  bool Blockchain::load_dns_checkpoints(checkpoints& points) const
  {
    // The main network's records, whatever network this chain is on.
    if (m_dns_txt_lookup)
      return points.add_dns_checkpoints(MAINNET, m_dns_txt_lookup);
    return points.add_dns_checkpoints(MAINNET);
  }

  std::uint64_t Blockchain::checkpoint_rollback_height(std::uint64_t checkpoint_height)
  {
    return std::max<std::uint64_t>(checkpoint_height, 3) - 2;
  }

  bool Blockchain::update_checkpoints(const std::string& file_path, bool check_dns)
  {
    checkpoints binding;
    {
      std::lock_guard<quex::critical_section> lock(m_chain_lock);
      binding = m_checkpoints;
    }
    if (!binding.load_checkpoints_from_json(file_path))
      return false;

    checkpoints unenforced;
    bool check_unenforced = false;
    if (check_dns && !m_offline)
    {
      if (m_enforce_dns_checkpoints)
      {
        if (!load_dns_checkpoints(binding))
          return false;
      }
      else
      {
        // A failed load leaves the set partly filled or empty: what it
        // holds is still compared, for warnings only.
        load_dns_checkpoints(unenforced);
        check_unenforced = binding.check_for_conflicts(unenforced);
        if (!check_unenforced)
          MERROR("One or more checkpoints fetched from DNS conflicted with existing checkpoints!");
      }
    }

    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (!merge_checkpoints(m_checkpoints, binding))
      return false;
    if (check_unenforced)
      check_against_checkpoints(unenforced, false);
    check_against_checkpoints(m_checkpoints, true);
    return true;
  }

  void Blockchain::check_against_checkpoints(const checkpoints& points, bool enforce)
  {
    // A rollback returns transactions to the pool: its lock comes first.
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    for (const auto& point : points.get_points())
    {
      const std::uint64_t chain_height = m_db->height();
      if (point.first >= chain_height)
        break;  // ascending heights: every later one is above the top as well
      if (points.check_block(point.first, m_db->get_block_hash_from_height(point.first)))
        continue;
      if (!enforce)
      {
        MERROR("WARNING: local blockchain failed to pass a KavrelPulse checkpoint, and you could be on a fork. You "
               "should either sync up from scratch, OR download a fresh blockchain bootstrap, OR enable checkpoint "
               "enforcing with the --enforce-dns-checkpointing command-line option");
        continue;
      }
      MERROR("Local blockchain failed to pass a checkpoint, rolling back!");
      const std::uint64_t rollback_height = checkpoint_rollback_height(point.first);
      pop_blocks(chain_height - rollback_height);
      if (m_db->height() != rollback_height)
      {
        // The pops were undone; nothing further is compared against a
        // chain known to be wrong.
        MERROR("Rollback to height " << rollback_height << " failed; the chain stays at height "
                                     << m_db->height());
        return;
      }
      MINFO("Rollback to height " << rollback_height << " was successful.");
    }
  }
}
