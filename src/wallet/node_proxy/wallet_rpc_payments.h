// The wallet's side of paid daemon access: submitting one proof-of-work nonce
// for credits, the credit miner that hashes on the shared compute pool until
// a wanted balance is reached, and the engine-level view of the daemon's
// payment terms.
//
// The engine lends what these need (its HTTP client, payment state, daemon
// RPC mutex, client key and node proxy) by reference; they must outlive this
// object. Every daemon call, callback, log record and payment-state change
// happens on the caller's thread; only the hashing runs on the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "net/abstract_http_client.h"
#include "quillstone_basic/quillstone_basic.h"
#include "rpc/rpc_payment_costs.h"
#include "wallet/node_proxy/node_rpc_proxy.h"

namespace tools
{
  // The process-wide nonce counter: each batch of the miner takes the next
  // block of nonces from it (wrapping modulo 2^32), also across wallets.
  std::atomic<std::uint32_t>& rpc_payment_nonce_counter();

  class wallet_rpc_payments
  {
  public:
    using start_fn = std::function<bool(std::uint64_t diff, std::uint64_t credits_per_hash_found)>;
    using continue_fn = std::function<bool(std::uint32_t hashes_tried)>;
    using found_fn = std::function<bool(std::uint64_t credits_gained)>;
    using error_fn = std::function<void(const std::string&)>;

    wallet_rpc_payments(quex::net_utils::http::abstract_http_client& http_client, rpc_payment_state_t& state,
                        std::recursive_mutex& daemon_rpc_mutex, const crypto::secret_key& client_secret_key,
                        NodeRPCProxy& node_proxy);

    // Submits one nonce. True on return, with the credits it gained and the
    // new balance; throws the wallet's RPC exceptions on a failed call, a
    // status other than "OK" and a balance that went down. A new top hash
    // marks the payment state stale.
    bool make_rpc_payment(std::uint32_t nonce, std::uint32_t cookie, std::uint64_t& credits_gained,
                          std::uint64_t& balance);

    // Mines until the balance reaches `credits_target`, the daemon stops
    // asking for payment, a payment-info query fails, or `should_continue`
    // declines (all true); false when a query or `on_start` throws, a found
    // nonce is credited with another amount than announced, or a batch's
    // hashes could not be made (no memory for them: nothing is submitted).
    // `threads` 0 is the number of online processors. `on_error` may be
    // empty.
    bool search_for_rpc_payment(std::uint64_t credits_target, std::uint32_t threads, const start_fn& on_start,
                                const continue_fn& should_continue, const found_fn& on_found,
                                const error_fn& on_error);

    // The node proxy's payment info with the engine's balance; false when
    // the proxy answered an error other than "OK".
    bool get_rpc_payment_info(bool mining, bool& payment_required, std::uint64_t& credits, std::uint64_t& diff,
                              std::uint64_t& credits_per_hash_found, quillstone::blobdata& hashing_blob,
                              std::uint64_t& height, std::uint64_t& seed_height, crypto::hash& seed_hash,
                              crypto::hash& next_seed_hash, std::uint32_t& cookie);
    // False also whenever the query fails.
    bool is_rpc_payment_required();

  private:
    quex::net_utils::http::abstract_http_client& m_http_client;
    rpc_payment_state_t& m_state;
    std::recursive_mutex& m_daemon_rpc_mutex;
    const crypto::secret_key& m_client_secret_key;
    NodeRPCProxy& m_node_proxy;
  };

  // The proof-of-work hash of a hashing blob for the credit miner: RandomX
  // from blob major version 12 on, the memory-hard slow hash before.
  crypto::hash rpc_payment_pow_hash(const quillstone::blobdata& blob, const crypto::hash& seed_hash,
                                    std::uint64_t height);
}
