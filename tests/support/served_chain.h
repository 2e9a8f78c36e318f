// A chain as the wallet's end-to-end tests see it, whichever back end
// serves it: the loopback daemon's in-memory chain or a node core holding
// the same blocks (node_mirror.h). The tests reach the daemon through its
// URL as a wallet does and through these members as an observer: what the
// chain and the pool hold, the front's counts and handlers, and mining the
// pool. A case that passes on one back end and fails on the other points at
// a fault of one of them, never of the case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "daemon_front.h"
#include "loopback_daemon.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/quillstone_basic.h"

namespace kavrel_test
{
  enum class back_end
  {
    memory,  // the loopback daemon's in-memory chain
    node,    // the project's node core over LMDB, with full validation
  };

  // "memory" or "node", for the names of parameterised cases.
  inline const char* name_of(back_end b) { return b == back_end::memory ? "memory" : "node"; }

  // Names a case parameterised by its back end ("memory" or "node" after
  // the case's name): the name generator of INSTANTIATE_TEST_SUITE_P, taking
  // gtest's TestParamInfo<back_end>.
  struct back_end_name
  {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const
    {
      return name_of(info.param);
    }
  };

  class served_chain
  {
  public:
    virtual ~served_chain() = default;

    // "http://127.0.0.1:<port>"
    virtual std::string url() const = 0;
    virtual std::uint64_t height() const = 0;  // blocks, the genesis block included
    virtual crypto::hash block_id(std::uint64_t height) const = 0;
    virtual quillstone::block block_at(std::uint64_t height) const = 0;
    // The blobs of a block's transactions other than the coinbase, in order.
    virtual std::vector<quillstone::blobdata> block_tx_blobs(std::uint64_t height) const = 0;
    // The global indices of a mined transaction's outputs; empty when it is
    // not on the chain.
    virtual std::vector<std::uint64_t> output_indices(const crypto::hash& txid) const = 0;
    // Every transaction of the pool, those kept private included.
    virtual std::vector<crypto::hash> pool_ids() const = 0;
    // A block paying `miner` holding what the pool can give it; the new
    // block's height.
    virtual std::uint64_t mine_pool(const quillstone::account_public_address& miner) = 0;

    // ---- the front (daemon_front.h)
    virtual std::size_t calls(const std::string& target) const = 0;
    virtual std::string last_request(const std::string& target) const = 0;
    virtual void set_handler(const std::string& target, daemon_front::handler h) = 0;
    virtual void fail(const std::string& target, daemon_fault fault) = 0;
    virtual void clear_faults() = 0;
  };

  // The loopback daemon as a served chain.
  class memory_served final : public served_chain
  {
  public:
    explicit memory_served(loopback_daemon& daemon) : m_daemon(daemon) {}

    std::string url() const override { return m_daemon.url(); }
    std::uint64_t height() const override { return m_daemon.height(); }
    crypto::hash block_id(std::uint64_t height) const override { return m_daemon.block_id(height); }
    quillstone::block block_at(std::uint64_t height) const override { return m_daemon.block_at(height); }
    std::vector<quillstone::blobdata> block_tx_blobs(std::uint64_t height) const override
    {
      return m_daemon.block_tx_blobs(height);
    }
    std::vector<std::uint64_t> output_indices(const crypto::hash& txid) const override
    {
      return m_daemon.output_indices(txid);
    }
    std::vector<crypto::hash> pool_ids() const override { return m_daemon.pool_ids(); }
    std::uint64_t mine_pool(const quillstone::account_public_address& miner) override
    {
      return m_daemon.add_block_from_pool(miner);
    }
    std::size_t calls(const std::string& target) const override { return m_daemon.calls(target); }
    std::string last_request(const std::string& target) const override { return m_daemon.last_request(target); }
    void set_handler(const std::string& target, daemon_front::handler h) override
    {
      m_daemon.set_handler(target, std::move(h));
    }
    void fail(const std::string& target, daemon_fault fault) override { m_daemon.fail(target, fault); }
    void clear_faults() override { m_daemon.clear_faults(); }

  private:
    loopback_daemon& m_daemon;
  };
}
