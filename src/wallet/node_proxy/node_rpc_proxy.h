// The wallet engine's cache in front of the daemon queries whose answers
// change slowly: chain height and target height, block weight limit and
// adjusted time (30 seconds), the daemon's RPC version and fork list (until
// invalidated), the first height of each fork version, the fee estimates
// (per chain height) and the paid-access mining parameters (300 seconds, 10
// while mining); plus uncached fetches of transactions in batches and of one
// block header.
//
// Every query answers an optional error text: absent on success (the outputs
// then hold the value); present on failure, the text saying why: "offline",
// "Failed to connect to daemon" (no answer, a bad answer or a JSON-RPC
// error), the daemon's own status when it is not "OK" ("BUSY", "PAYMENT
// REQUIRED", ... and an empty text for no status), or a reason of the query.
// A failure leaves the cache as it was, so the next query asks again. The
// proxy never throws for a daemon failure.
//
// Every call to the daemon holds the engine's daemon RPC mutex for the
// exchange; paid calls sign their request with the client key and account
// their cost in the engine's payment state. The cached queries hold it for
// the look-up of the cache too, so that threads reading a wallet side by
// side may ask them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "net/abstract_http_client.h"
#include "quillstone_basic/quillstone_basic.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/rpc_payment_costs.h"

namespace tools
{
  class NodeRPCProxy
  {
  public:
    // Wall-clock seconds; the system clock unless a test hands in its own.
    using clock_fn = std::function<std::time_t()>;
    using error = std::optional<std::string>;
    using fork_list = std::vector<std::pair<std::uint8_t, std::uint64_t>>;
    using tx_batch_callback =
      std::function<void(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::request&,
                         const quillstone::COMMAND_RPC_GET_TRANSACTIONS::response&, bool)>;

    NodeRPCProxy(quex::net_utils::http::abstract_http_client& http_client, rpc_payment_state_t& rpc_payment_state,
                 std::recursive_mutex& daemon_rpc_mutex, clock_fn clock = {});

    // Forgets every cached daemon answer; the offline flag, the client key and
    // the last hashing blob stay.
    void invalidate();
    void set_offline(bool offline) { m_offline = offline; }
    void set_client_secret_key(const crypto::secret_key& skey) { m_client_secret_key = skey; }
    // The height the engine's own chain of block hashes has reached; no call.
    void set_height(std::uint64_t h);

    error get_rpc_version(std::uint32_t& rpc_version, fork_list& daemon_hard_forks, std::uint64_t& height,
                          std::uint64_t& target_height);
    error get_height(std::uint64_t& height);
    // Refreshes height, target height, weight limit and adjusted time when
    // the last answer is 30 s old.
    error get_info();
    error get_target_height(std::uint64_t& height);
    error get_block_weight_limit(std::uint64_t& block_weight_limit);
    error get_adjusted_time(std::uint64_t& adjusted_time);
    error get_earliest_height(std::uint8_t version, std::uint64_t& earliest_height);

    // The daemon's fee vector for the current height and `grace_blocks`, and
    // its first element. Never empty on success.
    error get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks, std::vector<std::uint64_t>& fees);
    error get_dynamic_base_fee_estimate(std::uint64_t grace_blocks, std::uint64_t& fee);
    // Never 0: a daemon's 0 is handed out as 1. Fetched with the grace count
    // of the cached fee vector, and the vector is replaced from the same
    // answer, so the two never come from different heights.
    error get_fee_quantization_mask(std::uint64_t& fee_quantization_mask);

    // The daemon's mining parameters for credits and the engine's balance.
    // Fetched while the payment state is stale or the last fetch is 300 s
    // old (10 s while mining); a fetch is taken whole or not at all.
    error get_rpc_payment_info(bool mining, bool& payment_required, std::uint64_t& credits, std::uint64_t& diff,
                               std::uint64_t& credits_per_hash_found, quillstone::blobdata& hashing_blob,
                               std::uint64_t& height, std::uint64_t& seed_height, crypto::hash& seed_hash,
                               crypto::hash& next_seed_hash, std::uint32_t& cookie);

    // Asks "/gettransactions" for the ids in batches of 100 and hands each
    // batch's request, answer and success to `f`, whatever the outcome of the
    // previous batch. Contacts the daemon also while offline; always absent.
    error get_transactions(const std::vector<crypto::hash>& txids, const tx_batch_callback& f);
    error get_block_header_by_height(std::uint64_t height, quillstone::block_header_response& block_header);

  private:
    // The guarded daemon call: lock, sign (when `sign`), call "/json_rpc",
    // judge the status, account `cost` when given, unlock.
    template <class t_command>
    error call_daemon(const char* method, typename t_command::request& req, typename t_command::response& res,
                      bool sign, std::optional<double> cost);
    // Fetches "get_fee_estimate" with `grace_blocks` at height `h` and
    // replaces the whole fee cache with the answer.
    error fetch_fees(std::uint64_t h, std::uint64_t grace_blocks);
    std::time_t now() const { return m_clock(); }

    quex::net_utils::http::abstract_http_client& m_http_client;
    rpc_payment_state_t& m_rpc_payment_state;
    std::recursive_mutex& m_daemon_rpc_mutex;
    clock_fn m_clock;
    crypto::secret_key m_client_secret_key;
    bool m_offline;

    std::uint64_t m_height;
    std::array<std::uint64_t, 256> m_earliest_heights;
    std::uint64_t m_base_fee;
    std::uint64_t m_fee_height;
    std::uint64_t m_fee_grace_blocks;
    // Fetched with m_fee_grace_blocks at m_fee_height, as is the mask: the
    // two always come from one answer. Empty: nothing cached.
    std::vector<std::uint64_t> m_base_fees;
    std::uint64_t m_fee_quantization_mask;
    std::uint64_t m_adjusted_time;
    std::uint32_t m_rpc_version;
    std::uint64_t m_target_height;
    std::uint64_t m_block_weight_limit;
    std::time_t m_get_info_time;
    std::time_t m_payment_info_time;
    std::uint64_t m_payment_diff;
    std::uint64_t m_payment_credits_per_hash;
    quillstone::blobdata m_payment_hashing_blob;
    std::uint64_t m_payment_height;
    std::uint64_t m_payment_seed_height;
    crypto::hash m_payment_seed_hash;
    crypto::hash m_payment_next_seed_hash;
    std::uint32_t m_payment_cookie;
    std::time_t m_height_time;
    std::time_t m_target_height_time;
    fork_list m_daemon_hard_forks;
  };
}
