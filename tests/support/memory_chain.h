// The loopback daemon's chain: an in-memory chain of real blocks that the
// test fills, answering the daemon's calls as a daemon_back.
//
// The chain starts at the network's genesis block, and every block holds a
// coinbase transaction made by the project's miner-transaction code and
// whatever transactions the test adds (transfers built by the project's
// transaction construction, see build_transfer). Outputs get global indices
// as a daemon numbers them (RingCT and coinbase outputs of version-2
// transactions under amount 0, older outputs under their amount), so a
// wallet scanning the blocks finds its own outputs, and a transfer's rings
// name outputs the daemon serves.
//
// "/sendrawtransaction" checks each transaction as a node does before its
// pool takes it (loopback_daemon_admission.h) and answers a refusal with
// status "Failed", the node's flags and a reason; an accepted transaction
// enters the pool, and with "do_not_relay" the answer says "not_relayed".
//
// "test_mine", params {"address": <address text of the chain's network>,
// "blocks": n (1 to 1000)}, mines n blocks to that address, each holding
// what the pool holds (add_block_from_pool), and answers {"height": the new
// height, "status": "OK"}. Blocks are not taken from outside
// ("test_submit_block" is refused).
//
// Mining is a state, not work: "/start_mining" checks its request as a node
// does (an address of the chain's network and no subaddress, a thread count
// from 1 to the machine's cores, no miner running yet) and keeps the
// address, thread count and background switch, which "/mining_status"
// reports until "/stop_mining". Blocks come from the test.
//
// Every member may be called from the test's thread while the server's
// threads answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/crypto.h"
#include "daemon_front.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "ring_building.h"

namespace kavrel_test
{
  // What becomes of the transactions of popped blocks other than their
  // coinbase.
  enum class popped_txs
  {
    to_pool,
    dropped,
  };

  class memory_chain : public daemon_back
  {
  public:
    // The chain starts with the network's genesis block; later blocks carry
    // `hard_fork_version` as their major and minor version.
    explicit memory_chain(quillstone::network_type net = quillstone::MAINNET, std::uint8_t hard_fork_version = 16);
    ~memory_chain() override;
    memory_chain(const memory_chain&) = delete;
    memory_chain& operator=(const memory_chain&) = delete;

    // ---- the chain
    // Mines a block paying its reward and the transactions' fees to `miner`,
    // holding `txs` in order (each leaves the pool if it was there). Returns
    // the new block's height.
    std::uint64_t add_block(const quillstone::account_public_address& miner,
                            const std::vector<quillstone::transaction>& txs = {});
    // A block made elsewhere (a node's, say), stored as it is: its blob,
    // coinbase and `tx_blobs` (its other transactions, in the order of its
    // hashes) as given, its outputs numbered as the chain numbers its own.
    // Nothing is checked but that the block lies on the top one and
    // brings the transactions it names. Returns the new block's height;
    // throws std::runtime_error when a blob does not parse or does not fit.
    std::uint64_t add_block_as_is(const quillstone::blobdata& blob,
                                  const std::vector<quillstone::blobdata>& tx_blobs);
    // The chain moves to a later fork: the next blocks carry `version`, and
    // the daemon's checks and its answers about forks follow it, the fork
    // beginning at the next block (it stays when blocks are popped). Throws
    // std::invalid_argument unless `version` is above the current one.
    void set_hard_fork_version(std::uint8_t version);
    // Blocks mined from now on are dated by the wall clock (never before the
    // block below them), as a node's are, instead of the fixed schedule that
    // starts in 2020: wallets made today then scan them.
    void date_blocks_by_the_clock();
    // A block holding the pool's transactions, in their order of arrival,
    // that can go in together: those whose key images neither the chain nor
    // an earlier one of them spends. The others stay in the pool.
    std::uint64_t add_block_from_pool(const quillstone::account_public_address& miner);
    // The top `n` blocks leave the chain, newest first, as when a daemon
    // switches to another branch: their outputs leave the numbering, their
    // key images are unspent again, their coinbase transactions are
    // forgotten and their other transactions go back to the pool (in block
    // order; one the pool refuses is dropped) or are dropped. Mining then
    // builds the other branch. Throws std::out_of_range unless n < height().
    void pop_blocks(std::size_t n, popped_txs txs = popped_txs::to_pool);
    // Neither add_block nor add_to_pool checks what it is given.
    void add_to_pool(const quillstone::transaction& tx, bool double_spend_seen = false);
    void remove_from_pool(const crypto::hash& txid);
    // The clock that dates the pool's changes goes back `by` (never below
    // 1), as a daemon's wall clock set back: the changes made from now on
    // carry times below the marks ("daemon_time") it handed out before,
    // and from now on a mark ahead of the clock is answered with the
    // changes since that mark, none of the new ones among them, as a
    // daemon that cannot tell such a mark from its own answers it. Marks
    // are otherwise answered as before: the whole pool for 0 or, before
    // the clock went back, for a mark ahead of it.
    void set_pool_clock_back(std::uint64_t by);

    std::uint64_t height() const;  // blocks, the genesis block included
    crypto::hash block_id(std::uint64_t height) const;
    quillstone::blobdata block_blob(std::uint64_t height) const;
    quillstone::block block_at(std::uint64_t height) const;
    // The blobs of a block's transactions other than the coinbase, in order.
    std::vector<quillstone::blobdata> block_tx_blobs(std::uint64_t height) const;
    // The global indices of a transaction's outputs (chain or pool: empty).
    std::vector<std::uint64_t> output_indices(const crypto::hash& txid) const;
    std::vector<crypto::hash> pool_ids() const;

    // The outputs of the chain that the account owns, opened with its view
    // key, in chain order.
    std::vector<chain_output> find_outputs(const quillstone::account_keys& keys,
                                           const quillstone::subaddress_map& subaddresses) const;
    // A signed RingCT transfer (CLSAG, Bulletproofs+, view tags) spending
    // `inputs` of the account, each in a ring of `ring_size` outputs of the
    // chain, paying `destinations`, the fee and the change to `change`. The
    // decoys are outputs a node lets a ring use now (unlocked, 10 blocks
    // deep) while there are enough of them, else any. `fee` 0 pays
    // 30000000, or what the daemon's fee check asks for the transfer's
    // weight when that is more. Throws std::runtime_error when the chain has
    // too few outputs, the inputs do not cover the payments or the build fails.
    quillstone::transaction build_transfer(const quillstone::account_keys& keys,
                                           const quillstone::subaddress_map& subaddresses,
                                           const std::vector<chain_output>& inputs,
                                           const std::vector<quillstone::tx_destination_entry>& destinations,
                                           const quillstone::account_public_address& change,
                                           std::size_t ring_size = 16, std::uint64_t fee = 0) const;

    // ---- fees
    // The per-byte fee: "get_fee_estimate" answers it as "fee" and, times 4,
    // 16 and 200, as "fees"; "/sendrawtransaction" asks a transaction's
    // weight times it. 20000 at first.
    void set_fee_per_byte(std::uint64_t fee);

    // ---- one chain for many cases
    // The chain, pool, fork and fee now become what chain_back_to_pristine()
    // puts back.
    void keep_pristine_chain();
    void chain_back_to_pristine();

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

    struct state_data;
    struct state;

  private:
    std::unique_ptr<state> m_state;
  };
}
