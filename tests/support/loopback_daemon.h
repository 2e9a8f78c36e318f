// A daemon for tests, on 127.0.0.1: the project's own HTTP server answering
// the daemon's JSON endpoints, its binary ".bin" endpoints and its JSON-RPC
// methods on "/json_rpc" with the wallet's daemon records, from an
// in-memory chain that the test fills.
//
// The chain is real: it starts at the network's genesis block, and every
// block holds a coinbase transaction made by the project's miner-transaction
// code and whatever transactions the test adds (transfers built by the
// project's transaction construction, see build_transfer). Outputs get
// global indices as a daemon numbers them (RingCT and coinbase outputs of
// version-2 transactions under amount 0, older outputs under their amount),
// so a wallet scanning the blocks finds its own outputs, and a transfer's
// rings name outputs the daemon serves.
//
// Each endpoint and JSON-RPC method it serves is a row of a table in
// loopback_daemon.cpp: the path or method name, the command's records, how
// the request is read (binary, JSON or not at all) and the work on the chain.
//
// A test can make a target fail (a JSON-RPC error object, 404, an empty or
// non-JSON body, a slow answer), at once or after some calls answered as
// usual, and count the calls made to it. A target is an endpoint
// ("/getblocks.bin") or a JSON-RPC method ("json_rpc:get_info"); "/json_rpc"
// also counts every JSON-RPC call.
//
// "/sendrawtransaction" checks each transaction as a node does before its
// pool takes it (loopback_daemon_admission.h) and answers a refusal with
// status "Failed", the node's flags and a reason; an accepted transaction
// enters the pool, and with "do_not_relay" the answer says "not_relayed".
// calls("/sendrawtransaction") counts the submissions.
//
// The JSON-RPC method "test_mine", params {"address": <address text of the
// daemon's network>, "blocks": n (1 to 1000)}, mines n blocks to that
// address, each holding what the pool holds (add_block_from_pool), and
// answers {"height": the new height, "status": "OK"}. It is answered to
// loopback peers only.
//
// Every member may be called from the test's thread while the server's
// threads answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "misc_language.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "ring_building.h"
#include "ringct/rct_types.h"
#include "serialization/keyvalue_serialization.h"

namespace kavrel_test
{
  enum class daemon_fault
  {
    none,
    rpc_error,   // a JSON-RPC error object (code -1, "injected failure"); elsewhere status "Failed"
    not_found,   // 404 "Not found"
    empty_body,  // 200 with no body
    not_json,    // 200 with a body that is neither JSON nor the binary form
    slow,        // the right answer after the fault's delay
  };

  // The records of "test_mine".
  struct COMMAND_TEST_MINE
  {
    struct request_t
    {
      std::string address;
      std::uint64_t blocks;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(blocks)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::uint64_t height;
      std::string status;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(height)
        KV_SERIALIZE(status)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // What becomes of the transactions of popped blocks other than their
  // coinbase.
  enum class popped_txs
  {
    to_pool,
    dropped,
  };

  class loopback_daemon
  {
  public:
    // The chain starts with the network's genesis block; later blocks carry
    // `hard_fork_version` as their major and minor version. The server
    // listens on 127.0.0.1 at `port` ("0": a free one).
    explicit loopback_daemon(quillstone::network_type net = quillstone::MAINNET, std::uint8_t hard_fork_version = 16,
                             const std::string& port = "0");
    ~loopback_daemon();
    loopback_daemon(const loopback_daemon&) = delete;
    loopback_daemon& operator=(const loopback_daemon&) = delete;

    std::string host() const { return "127.0.0.1"; }
    std::string port() const;
    // "http://127.0.0.1:<port>"
    std::string url() const;

    // ---- the chain
    // Mines a block paying its reward and the transactions' fees to `miner`,
    // holding `txs` in order (each leaves the pool if it was there). Returns
    // the new block's height.
    std::uint64_t add_block(const quillstone::account_public_address& miner,
                            const std::vector<quillstone::transaction>& txs = {});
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

    // ---- failures and counts
    // The fault applies to the calls of the target after the next `after`
    // ones, which are answered as usual ("/getblocks.bin" answered once,
    // then failing: after = 1).
    void fail(const std::string& target, daemon_fault fault,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0), std::size_t after = 0);
    void clear_faults();
    std::size_t calls(const std::string& target) const;
    // The body of the last request to a target.
    std::string last_request(const std::string& target) const;

    // ---- answers of the test's own
    // A handler answers a target in place of the daemon: it gets the request
    // body and the built-in answer's body (made only when it asks for it) and
    // returns the body to send with status 200. Counts and faults apply
    // first, and a request under a fault is answered without a handler. A
    // handler may also serve a target the daemon does not know. It runs on a
    // server thread outside the daemon's lock. An empty handler removes it.
    // loopback_daemon_answers.h has handlers that reshape a built-in answer
    // (the transactions of "/gettransactions" in "txs", "txs_as_hex", both,
    // neither or twice).
    using handler = std::function<std::string(const std::string& body, const std::function<std::string()>& builtin)>;
    void set_handler(const std::string& target, handler h);

    // ---- one chain for many cases
    // The daemon's whole state now (chain, pool, fork, fee, faults,
    // handlers, counts) becomes what back_to_pristine() puts back, so that
    // cases sharing a chain built once each find it as it was built.
    void keep_pristine();
    void back_to_pristine();
    // back_to_pristine() of every daemon alive that kept a pristine state.
    static void all_back_to_pristine();

    struct state_data;
    struct state;

  private:
    class server;
    std::unique_ptr<state> m_state;
    std::unique_ptr<server> m_server;
  };
}
