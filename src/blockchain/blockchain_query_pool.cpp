// The pool table over the chain's database: one database call each, no
// lock taken (the pool holds its own and, for a batch, the chain's). The
// pool's batches are the database's own guard.
#include "blockchain/blockchain.h"

#include <memory>
#include <utility>

#include "blockchain_db/locked_txn.h"
#include "blockchain_db/txpool_tx_meta.h"

namespace quillstone
{
  pool_batch Blockchain::pool_side::open_batch() { return pool_batch(std::make_unique<LockedTXN>(*m_chain.m_db)); }

  void Blockchain::pool_side::add(const crypto::hash& id, const blobdata& blob, const txpool_tx_meta_t& meta)
  {
    m_chain.m_db->add_txpool_tx(id, blobdata_ref(blob), meta);
  }

  void Blockchain::pool_side::update(const crypto::hash& id, const txpool_tx_meta_t& meta)
  {
    m_chain.m_db->update_txpool_tx(id, meta);
  }

  void Blockchain::pool_side::remove(const crypto::hash& id) { m_chain.m_db->remove_txpool_tx(id); }

  bool Blockchain::pool_side::get_meta(const crypto::hash& id, txpool_tx_meta_t& meta) const
  {
    return m_chain.m_db->get_txpool_tx_meta(id, meta);
  }

  bool Blockchain::pool_side::get_blob(const crypto::hash& id, blobdata& blob, relay_category category) const
  {
    return m_chain.m_db->get_txpool_tx_blob(id, blob, category);
  }

  blobdata Blockchain::pool_side::get_blob(const crypto::hash& id, relay_category category) const
  {
    return m_chain.m_db->get_txpool_tx_blob(id, category);
  }

  std::uint64_t Blockchain::pool_side::count(bool include_sensitive) const
  {
    return m_chain.m_db->get_txpool_tx_count(include_sensitive ? relay_category::all : relay_category::broadcasted);
  }

  bool Blockchain::pool_side::has(const crypto::hash& id, relay_category category) const
  {
    return m_chain.m_db->txpool_has_tx(id, category);
  }

  bool Blockchain::pool_side::in_category(const crypto::hash& id, relay_category category) const
  {
    return m_chain.m_db->txpool_tx_matches_category(id, category);
  }

  bool Blockchain::pool_side::walk(visitor f, bool include_blob, relay_category category) const
  {
    return m_chain.m_db->for_all_txpool_txes(std::move(f), include_blob, category);
  }

  void Blockchain::pool_side::keep_aside(const crypto::hash& id, const blobdata& blob, const txpool_tx_meta_t& meta)
  {
    m_chain.m_db->add_txpool_aside(id, blobdata_ref(blob), meta);
  }

  void Blockchain::pool_side::drop_aside(const crypto::hash& id) { m_chain.m_db->remove_txpool_aside(id); }

  bool Blockchain::pool_side::walk_aside(const visitor& f) const
  {
    return m_chain.m_db->for_all_txpool_aside(
        [&f](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref& blob) {
          return f(id, meta, &blob);
        });
  }
}
