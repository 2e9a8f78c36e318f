// A daemon back end over the project's own node core: a test-network chain
// (the regression-test fork list) in LMDB under a folder of the test's,
// with full validation, the pool and the miner, answering the daemon calls
// a wallet makes from what the core holds.
//
// The core runs offline beside a peer protocol that records what it is
// handed. Its periodic tasks run every `idle_interval` on a thread of the
// back end's own. A transaction submitted through "/sendrawtransaction" is
// handed to the protocol at once, as a node relays its own submissions, and
// like those the pool relays later it comes back as relayed in public (as
// the network would fluff it) at the next periodic turn: local submissions
// then become visible to everyone and can be mined, as on a real node; if
// the node stops before that turn, it hands the transaction out again once
// started. One submitted with "do_not_relay" stays private.
//
// The proof of work is the fast hash of a block's hashing blob when
// `cheap_pow` is set (the default), so that mining at a fixed difficulty
// costs a few hashes per block; the chain checks every block against it.
//
// "/sendrawtransaction" hands the transaction to the core as a local
// submission and answers the verdict's flags; "test_mine" mines n blocks
// (1 to 1000) through the miner's nonce search on the core's own template,
// each after a periodic turn (so that what was submitted before is mined);
// "test_submit_block" hands a block to the core as a peer's block would
// come. Every member may be called from the test's thread while the
// server's threads answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blockchain/verification_context.h"
#include "daemon_front.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class core;
}

namespace kavrel_test
{
  struct node_chain_options
  {
    // The data folder; the chain lives in its "fake/lmdb".
    std::string data_dir;
    quillstone::difficulty_type fixed_difficulty = 4;
    // Open the chain left in the folder instead of starting a new one.
    bool keep_chain = false;
    bool cheap_pow = true;
    std::chrono::milliseconds idle_interval{1000};
  };

  class node_chain : public daemon_back
  {
  public:
    // Starts the core; throws std::runtime_error when it does not start.
    explicit node_chain(const node_chain_options& options);
    ~node_chain() override;
    node_chain(const node_chain&) = delete;
    node_chain& operator=(const node_chain&) = delete;

    quillstone::core& core();
    std::uint64_t height() const;  // blocks, the genesis block included
    crypto::hash top_id() const;
    // `n` blocks on top paying `miner`, each holding what the pool gives
    // the template; the new height. Throws std::runtime_error when a block
    // is refused.
    std::uint64_t mine(const quillstone::account_public_address& miner, std::uint64_t n);
    // A block of `miner` on top of the chain, its nonce not yet searched:
    // what a test edits before solve() and submit_block().
    quillstone::block block_template(const quillstone::account_public_address& miner);
    // Searches the nonce of `b` at `difficulty` (0: the chain's own).
    void solve(quillstone::block& b, quillstone::difficulty_type difficulty = 0);
    // `blob` as a peer's block bringing `txs` along: the chain's verdict.
    quillstone::block_verification_context submit_block(const quillstone::blobdata& blob,
                                                        const std::vector<quillstone::blobdata>& txs = {});
    // Runs the core's periodic tasks and reports due relays at once, as
    // the idle thread does.
    void idle_now();
    // The blobs the core handed the peer protocol to relay, in order.
    std::vector<quillstone::blobdata> relayed() const;

    // ---- the daemon's answers
    void get_blocks(const quillstone::COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                    quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) override;
    void get_blocks_by_height(const quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                              quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res) override;
    void get_hashes(const quillstone::COMMAND_RPC_GET_HASHES_FAST::request_t& req,
                    quillstone::COMMAND_RPC_GET_HASHES_FAST::response_t& res) override;
    void get_outs(const quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req,
                  quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res) override;
    void get_distribution(const quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                          quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res) override;
    void get_transactions(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                          quillstone::COMMAND_RPC_GET_TRANSACTIONS::response_t& res) override;
    void pool_hashes(const quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t& req,
                     quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res) override;
    void key_images_spent(const quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                          quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res) override;
    void send_raw_tx(const quillstone::COMMAND_RPC_SEND_RAW_TX::request_t& req,
                     quillstone::COMMAND_RPC_SEND_RAW_TX::response_t& res) override;
    void get_height(const quillstone::COMMAND_RPC_GET_HEIGHT::request_t& req,
                    quillstone::COMMAND_RPC_GET_HEIGHT::response_t& res) override;
    void mining_status(const quillstone::COMMAND_RPC_MINING_STATUS::request_t& req,
                       quillstone::COMMAND_RPC_MINING_STATUS::response_t& res) override;
    void start_mining(const quillstone::COMMAND_RPC_START_MINING::request_t& req,
                      quillstone::COMMAND_RPC_START_MINING::response_t& res) override;
    void stop_mining(const quillstone::COMMAND_RPC_STOP_MINING::request_t& req,
                     quillstone::COMMAND_RPC_STOP_MINING::response_t& res) override;
    void get_version(const quillstone::COMMAND_RPC_GET_VERSION::request_t& req,
                     quillstone::COMMAND_RPC_GET_VERSION::response_t& res) override;
    void get_info(const quillstone::COMMAND_RPC_GET_INFO::request_t& req,
                  quillstone::COMMAND_RPC_GET_INFO::response_t& res) override;
    void fee_estimate(const quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t& req,
                      quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res) override;
    std::optional<rpc_refusal>
    header_by_height(const quillstone::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                     quillstone::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res) override;
    std::optional<rpc_refusal> headers_range(const quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                                             quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res) override;
    void output_histogram(const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                          quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res) override;
    void hard_fork_info(const quillstone::COMMAND_RPC_HARD_FORK_INFO::request_t& req,
                        quillstone::COMMAND_RPC_HARD_FORK_INFO::response_t& res) override;
    void pool_backlog(const quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t& req,
                      quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res) override;
    std::optional<rpc_refusal> test_mine(const COMMAND_TEST_MINE::request_t& req,
                                         COMMAND_TEST_MINE::response_t& res) override;
    std::optional<rpc_refusal> test_submit_block(const COMMAND_TEST_SUBMIT_BLOCK::request_t& req,
                                                 COMMAND_TEST_SUBMIT_BLOCK::response_t& res) override;

    struct parts;

  private:
    std::unique_ptr<parts> m_parts;
  };

  // A node daemon: the daemon front over a node chain.
  class node_daemon
  {
  public:
    explicit node_daemon(const node_chain_options& options, const std::string& port = "0");
    node_chain& chain() { return *m_chain; }
    daemon_front& front() { return *m_front; }
    std::string url() const { return m_front->url(); }
    std::string port() const { return m_front->port(); }

  private:
    std::unique_ptr<node_chain> m_chain;
    // Stopped before the chain it answers from.
    std::unique_ptr<daemon_front> m_front;
  };
}
