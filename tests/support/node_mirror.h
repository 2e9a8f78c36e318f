// A node daemon (node_chain.h) holding the blocks of a memory chain, so that
// a wallet's end-to-end case runs on both back ends over one chain: the
// node takes the blocks as a syncing node takes those its compiled block
// hashes vouch for, by their ids, with no proof of work and without the
// input checks that a test chain's shortcuts (young coinbase outputs, rings
// of four) would fail. Every other check of a block still runs (parent,
// version, timestamp, coinbase form and reward), and what the node mines or
// is sent afterwards it checks in full. The source's pool is not copied:
// the node's pool starts empty.
//
// The node's chain lives in a temporary folder of the mirror's own and
// goes with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lmdb_dir.h"
#include "memory_chain.h"
#include "node_chain.h"
#include "served_chain.h"

namespace kavrel_test
{
  class node_mirror final : public served_chain
  {
  public:
    // Starts a node and hands it the source's blocks above the genesis
    // block and below `height` (0: all of them). Throws std::runtime_error
    // when the genesis blocks differ or the node refuses a block.
    explicit node_mirror(const memory_chain& source, std::uint64_t height = 0);

    node_chain& chain() { return m_daemon->chain(); }
    daemon_front& front() { return m_daemon->front(); }

    std::string url() const override { return m_daemon->url(); }
    std::uint64_t height() const override;
    crypto::hash block_id(std::uint64_t height) const override;
    quillstone::block block_at(std::uint64_t height) const override;
    std::vector<quillstone::blobdata> block_tx_blobs(std::uint64_t height) const override;
    std::vector<std::uint64_t> output_indices(const crypto::hash& txid) const override;
    std::vector<crypto::hash> pool_ids() const override;
    // The node's local submissions are relayed first (as its periodic turn
    // would), so that its template takes them.
    std::uint64_t mine_pool(const quillstone::account_public_address& miner) override;
    std::size_t calls(const std::string& target) const override { return m_daemon->front().calls(target); }
    std::string last_request(const std::string& target) const override
    {
      return m_daemon->front().last_request(target);
    }
    void set_handler(const std::string& target, daemon_front::handler h) override
    {
      m_daemon->front().set_handler(target, std::move(h));
    }
    void fail(const std::string& target, daemon_fault fault) override { m_daemon->front().fail(target, fault); }
    void clear_faults() override { m_daemon->front().clear_faults(); }

    // ---- one mirror for many cases
    // The height and the front's faults, handlers and counts now become
    // what back_to_pristine() puts back; the pool is then empty.
    void keep_pristine();
    // Pops the blocks mined since, empties the pool (the popped blocks'
    // transactions with it) and puts the front back. Throws
    // std::runtime_error when the node does not end where it was kept.
    void back_to_pristine();

  private:
    lmdb_dir m_dir;
    std::unique_ptr<node_daemon> m_daemon;
    std::uint64_t m_pristine_height = 0;
    crypto::hash m_pristine_top{};
  };
}
