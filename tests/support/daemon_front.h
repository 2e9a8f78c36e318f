// The front of the test daemons, on 127.0.0.1: the project's HTTP server
// answering the daemon's JSON endpoints, its binary ".bin" endpoints and its
// JSON-RPC methods on "/json_rpc" with the wallet's daemon records. What an
// answer holds comes from a back end (`daemon_back`): the in-memory chain of
// the loopback daemon (memory_chain.h) or a node core over LMDB
// (node_chain.h). The front reads the requests, writes the answers, and
// keeps what a test steers: faults, call counts, the last requests and
// handlers of its own.
//
// Each endpoint and JSON-RPC method it serves is a row of a table in
// daemon_front.cpp: the path or method name, the command's records, how the
// request is read (binary, JSON or not at all) and the back end's member
// that answers it. A request that does not read answers 400 (an endpoint) or
// error -32602 (a method).
//
// A test can make a target fail (a JSON-RPC error object, 404, an empty or
// non-JSON body, a slow answer), at once or after some calls answered as
// usual, and count the calls made to it. A target is an endpoint
// ("/getblocks.bin") or a JSON-RPC method ("json_rpc:get_info"); "/json_rpc"
// also counts every JSON-RPC call.
//
// The control methods ("test_mine", "test_submit_block") change the chain
// at a caller's word: they are answered to loopback peers only, whatever
// the server was bound to.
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

#include "misc_language.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "rpc/core_rpc_server_commands_defs.h"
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

  // The records of the control method "test_mine": n blocks mined to an
  // address, each holding what the pool holds.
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

  // The records of the control method "test_submit_block": a block blob in
  // hex handed to the chain as a peer's block, with the blobs of
  // transactions it brings along (those the pool lacks). The answer says
  // whether it was added to the main chain, and the chain's verdict.
  struct COMMAND_TEST_SUBMIT_BLOCK
  {
    struct request_t
    {
      std::string block_as_hex;
      std::vector<std::string> txs_as_hex;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(block_as_hex)
        KV_SERIALIZE_OPT(txs_as_hex, std::vector<std::string>())
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      bool added;
      bool verification_failed;
      bool marked_as_orphaned;
      bool already_exists;
      std::uint64_t height;
      std::string status;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(added)
        KV_SERIALIZE(verification_failed)
        KV_SERIALIZE(marked_as_orphaned)
        KV_SERIALIZE(already_exists)
        KV_SERIALIZE(height)
        KV_SERIALIZE(status)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // A JSON-RPC method's refusal: the code and message of its error object.
  struct rpc_refusal
  {
    std::int64_t code;
    std::string message;
  };

  // Why a node refuses a "/start_mining" request to a chain of network
  // `net`, checked in the node's order (the address, a subaddress, the
  // thread count from 1 to the machine's cores): the status text it
  // answers. Nothing when the request may start a miner, then paid to
  // `address`.
  std::optional<std::string> start_mining_refusal(const quillstone::COMMAND_RPC_START_MINING::request_t& req,
                                                  quillstone::network_type net,
                                                  quillstone::account_public_address& address);

  // What a chain answers, one member per endpoint or method. Each is called
  // on a server thread, concurrently with the others and with the test's
  // own calls: a back end keeps its own lock. None throws: a refusal is a
  // status other than "OK" or, where a member returns one, an rpc_refusal.
  class daemon_back
  {
  public:
    virtual ~daemon_back() = default;

    // ---- endpoints
    virtual void get_blocks(const quillstone::COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                            quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) = 0;
    virtual void get_blocks_by_height(const quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                                      quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res) = 0;
    virtual void get_hashes(const quillstone::COMMAND_RPC_GET_HASHES_FAST::request_t& req,
                            quillstone::COMMAND_RPC_GET_HASHES_FAST::response_t& res) = 0;
    virtual void get_outs(const quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req,
                          quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res) = 0;
    virtual void get_distribution(const quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                  quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res) = 0;
    virtual void get_transactions(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                                  quillstone::COMMAND_RPC_GET_TRANSACTIONS::response_t& res) = 0;
    virtual void pool_hashes(const quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t& req,
                             quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res) = 0;
    virtual void key_images_spent(const quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                                  quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res) = 0;
    virtual void send_raw_tx(const quillstone::COMMAND_RPC_SEND_RAW_TX::request_t& req,
                             quillstone::COMMAND_RPC_SEND_RAW_TX::response_t& res) = 0;
    virtual void get_height(const quillstone::COMMAND_RPC_GET_HEIGHT::request_t& req,
                            quillstone::COMMAND_RPC_GET_HEIGHT::response_t& res) = 0;
    virtual void mining_status(const quillstone::COMMAND_RPC_MINING_STATUS::request_t& req,
                               quillstone::COMMAND_RPC_MINING_STATUS::response_t& res) = 0;
    virtual void start_mining(const quillstone::COMMAND_RPC_START_MINING::request_t& req,
                              quillstone::COMMAND_RPC_START_MINING::response_t& res) = 0;
    virtual void stop_mining(const quillstone::COMMAND_RPC_STOP_MINING::request_t& req,
                             quillstone::COMMAND_RPC_STOP_MINING::response_t& res) = 0;

    // ---- JSON-RPC methods
    virtual void get_version(const quillstone::COMMAND_RPC_GET_VERSION::request_t& req,
                             quillstone::COMMAND_RPC_GET_VERSION::response_t& res) = 0;
    virtual void get_info(const quillstone::COMMAND_RPC_GET_INFO::request_t& req,
                          quillstone::COMMAND_RPC_GET_INFO::response_t& res) = 0;
    virtual void fee_estimate(const quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t& req,
                              quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res) = 0;
    virtual std::optional<rpc_refusal>
    header_by_height(const quillstone::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                     quillstone::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res) = 0;
    virtual std::optional<rpc_refusal>
    headers_range(const quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                  quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res) = 0;
    virtual void output_histogram(const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                                  quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res) = 0;
    virtual void hard_fork_info(const quillstone::COMMAND_RPC_HARD_FORK_INFO::request_t& req,
                                quillstone::COMMAND_RPC_HARD_FORK_INFO::response_t& res) = 0;
    virtual void pool_backlog(const quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t& req,
                              quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res) = 0;

    // ---- control methods (loopback peers only)
    virtual std::optional<rpc_refusal> test_mine(const COMMAND_TEST_MINE::request_t& req,
                                                 COMMAND_TEST_MINE::response_t& res) = 0;
    // A back end that takes no blocks refuses with error -32601.
    virtual std::optional<rpc_refusal> test_submit_block(const COMMAND_TEST_SUBMIT_BLOCK::request_t& req,
                                                         COMMAND_TEST_SUBMIT_BLOCK::response_t& res);
  };

  class daemon_front
  {
  public:
    // A handler answers a target in place of the back end: it gets the
    // request body and the built-in answer's body (made only when it asks
    // for it) and returns the body to send with status 200. Counts and
    // faults apply first, and a request under a fault is answered without a
    // handler. A handler may also serve a target the daemon does not know.
    // It runs on a server thread outside the front's lock. An empty handler
    // removes it.
    using handler = std::function<std::string(const std::string& body, const std::function<std::string()>& builtin)>;

    // Listens on 127.0.0.1 at `port` ("0": a free one) and answers from
    // `back`, which must outlive the front. Throws std::runtime_error when
    // the port cannot be bound.
    daemon_front(daemon_back& back, const std::string& port = "0");
    ~daemon_front();
    daemon_front(const daemon_front&) = delete;
    daemon_front& operator=(const daemon_front&) = delete;

    std::string host() const { return "127.0.0.1"; }
    std::string port() const;
    // "http://127.0.0.1:<port>"
    std::string url() const;

    // The fault applies to the calls of the target after the next `after`
    // ones, which are answered as usual ("/getblocks.bin" answered once,
    // then failing: after = 1).
    void fail(const std::string& target, daemon_fault fault,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0), std::size_t after = 0);
    void clear_faults();
    std::size_t calls(const std::string& target) const;
    // The body of the last request to a target.
    std::string last_request(const std::string& target) const;
    void set_handler(const std::string& target, handler h);

    // The faults, handlers and counts now become what back_to_pristine()
    // puts back.
    void keep_pristine();
    void back_to_pristine();

    struct steering;

  private:
    class server;
    std::unique_ptr<steering> m_steering;
    std::unique_ptr<server> m_server;
  };
}
