#include "node_mirror.h"

#include <algorithm>
#include <stdexcept>

#include "blockchain/blockchain.h"
#include "blockchain_db/blockchain_db.h"
#include "compiled_hash_data.h"
#include "crypto/hash.h"
#include "log_capture.h"
#include "node_core/core.h"

namespace kavrel_test
{
  namespace
  {
    constexpr std::size_t group = 512;  // heights per compiled hash
  }

  node_mirror::node_mirror(const memory_chain& source, std::uint64_t height)
  {
    const std::uint64_t top = height ? std::min(height, source.height()) : source.height();
    node_chain_options options;
    options.data_dir = m_dir.path();
    m_daemon = std::make_unique<node_daemon>(options);
    quillstone::core& core = chain().core();
    if (core.get_block_id_by_height(0) != source.block_id(0))
      throw std::runtime_error("node mirror: the node's genesis block is not the source's");

    std::vector<crypto::hash> ids;
    for (std::uint64_t h = 0; h < top; ++h)
      ids.push_back(source.block_id(h));
    // One group more than the ids fill: a node takes no data whose groups
    // its stored chain already covers. No weights: none are checked.
    const std::uint32_t groups = static_cast<std::uint32_t>((ids.size() + group - 1) / group + 1);
    const std::vector<std::uint8_t> data = compiled_hash_data(ids, {}, groups);
    core.get_blockchain_storage().load_compiled_in_block_hashes([&](quillstone::network_type) {
      return quex::span<const std::uint8_t>(data.data(), data.size());
    });
    // The ids are handed over in whole groups, as a peer's announcement of
    // them is checked; the zero ids past the top vouch for nothing.
    std::vector<crypto::hash> announced(ids);
    announced.resize((ids.size() + group - 1) / group * group, crypto::hash{});
    if (core.prevalidate_block_hashes(0, announced, {}) != announced.size())
      throw std::runtime_error("node mirror: the node did not take the compiled block hashes");

    // A refusal is a difference between the back ends: it says the node's reasons.
    log_capture reasons("*:WARNING");
    for (std::uint64_t h = 1; h < top; ++h)
    {
      const quillstone::block_verification_context bvc =
          chain().submit_block(source.block_blob(h), source.block_tx_blobs(h));
      if (!bvc.m_added_to_main_chain)
        throw std::runtime_error("node mirror: the node refused the block at height " + std::to_string(h) + ":\n" +
                                 reasons.all_text());
    }
  }

  std::uint64_t node_mirror::height() const { return m_daemon->chain().height(); }

  crypto::hash node_mirror::block_id(std::uint64_t height) const
  {
    return m_daemon->chain().core().get_block_id_by_height(height);
  }

  quillstone::block node_mirror::block_at(std::uint64_t height) const
  {
    return m_daemon->chain().core().get_blockchain_storage().get_db().get_block_from_height(height);
  }

  std::vector<quillstone::blobdata> node_mirror::block_tx_blobs(std::uint64_t height) const
  {
    const quillstone::BlockchainDB& db = m_daemon->chain().core().get_blockchain_storage().get_db();
    std::vector<quillstone::blobdata> blobs;
    for (const crypto::hash& id : block_at(height).tx_hashes)
    {
      quillstone::blobdata blob;
      if (!db.get_tx_blob(id, blob))
        throw std::runtime_error("node mirror: a mined transaction is missing from the database");
      blobs.push_back(std::move(blob));
    }
    return blobs;
  }

  std::vector<std::uint64_t> node_mirror::output_indices(const crypto::hash& txid) const
  {
    std::vector<std::uint64_t> indices;
    if (!m_daemon->chain().core().get_tx_outputs_gindexs(txid, indices))
      indices.clear();
    return indices;
  }

  std::vector<crypto::hash> node_mirror::pool_ids() const
  {
    std::vector<crypto::hash> ids;
    m_daemon->chain().core().get_pool_transaction_hashes(ids, true);
    return ids;
  }

  std::uint64_t node_mirror::mine_pool(const quillstone::account_public_address& miner)
  {
    // A block template made before the node's last relay turn can leave out
    // what arrived just before the call: mine until every transaction that
    // waited at the call is in a block (a few blocks at most).
    const std::vector<crypto::hash> waiting = pool_ids();
    std::uint64_t top = 0;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
      chain().idle_now();
      top = chain().mine(miner, 1) - 1;
      const std::vector<crypto::hash> left = pool_ids();
      const bool all_mined = std::none_of(waiting.begin(), waiting.end(), [&](const crypto::hash& id) {
        return std::find(left.begin(), left.end(), id) != left.end();
      });
      if (all_mined)
        break;
    }
    return top;
  }

  void node_mirror::keep_pristine()
  {
    m_pristine_height = height();
    m_pristine_top = block_id(m_pristine_height - 1);
    front().keep_pristine();
  }

  void node_mirror::back_to_pristine()
  {
    if (m_pristine_height == 0)
      return;
    quillstone::Blockchain& storage = chain().core().get_blockchain_storage();
    const std::uint64_t now = height();
    if (now > m_pristine_height)
      storage.pop_blocks(now - m_pristine_height);
    // What the popped blocks held went back to the pool; with what waited
    // there, it goes.
    storage.flush_txes_from_pool(pool_ids());
    front().back_to_pristine();
    if (height() != m_pristine_height || block_id(m_pristine_height - 1) != m_pristine_top || !pool_ids().empty())
      throw std::runtime_error("node mirror: the node did not go back to the chain it kept");
  }
}
