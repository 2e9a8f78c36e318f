/*
 * Answers the wallet's daemon questions from member fields and goes to the daemon only when a time
 * stamp, a height or an empty marker says the fields are out of date. A cached query takes the
 * mutex, tests freshness, and if need be runs get_info, fetch_fees or its own request through
 * call_daemon, then copies fields to the outputs. These steps lock the same mutex again on one
 * thread, so it has to be recursive. Errors travel up as a present optional, and fields are
 * written only after a call has succeeded.
 */
#include "wallet/node_proxy/node_rpc_proxy.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "hex.h"
#include "log.h"
#include "net/http_abstract_invoke.h"
#include "rpc/rpc_payment_signature.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// MERROR and MDEBUG in the code below log under this category, while the credit accounting is
// handed cost_category instead.
#define QUEX_DEFAULT_LOG_CATEGORY "net.http"

namespace tools
{
  namespace
  {
    // A window counts from the stamp and excludes its end: with a stamp of 1000, a query at 1029
    // uses the cache and one at 1030 asks the daemon.
    constexpr std::time_t info_window = 30;           // height, target height, "get_info"
    constexpr std::time_t payment_info_window = 300;  // paid-access parameters
    constexpr std::time_t mining_payment_info_window = 10;
    // The mutex is held for the whole exchange, so a daemon that does not answer can keep other
    // threads' queries waiting for up to these 210 seconds.
    constexpr std::chrono::milliseconds rpc_timeout{210000};
    // Counted in decoded bytes, so the daemon must send at least 86 hex digits.
    constexpr std::size_t min_hashing_blob_size = 43;
    constexpr std::size_t tx_batch_size = 100;
    // The credit accounting of the proxy's calls logs under this category.
    constexpr const char cost_category[] = "serialization";

    std::time_t system_clock_seconds() { return std::time(nullptr); }

    // Exactly 64 hex digits into a hash; an empty text is the zero hash.
    bool decode_seed_hash(const std::string& text, crypto::hash& out)
    {
      // Without this case a blank seed hash would fail the decoding below, and with it the whole
      // refresh of the payment data.
      if (text.empty())
      {
        out = crypto::hash{};
        return true;
      }
      return quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&out), sizeof(out)},
                                       {text.data(), text.size()});
    }
  }

  // The client, the payment state and the mutex are kept as references, so they must outlive the
  // proxy. An empty clock function is replaced here, because calling an empty std::function would
  // throw in now().
  NodeRPCProxy::NodeRPCProxy(quex::net_utils::http::abstract_http_client& http_client,
                             rpc_payment_state_t& rpc_payment_state, std::recursive_mutex& daemon_rpc_mutex,
                             clock_fn clock)
    : m_http_client(http_client), m_rpc_payment_state(rpc_payment_state), m_daemon_rpc_mutex(daemon_rpc_mutex),
      m_clock(clock ? std::move(clock) : clock_fn(&system_clock_seconds)), m_client_secret_key(crypto::null_skey),
      m_offline(false)
  {
    // The cache fields have no initial values of their own; this call gives the numbers their
    // first ones. It locks the engine's mutex, which must therefore already be constructed.
    invalidate();
  }

  void NodeRPCProxy::invalidate()
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    m_height = 0;
    m_earliest_heights.fill(0);
    m_base_fee = 0;
    m_fee_height = 0;
    m_fee_grace_blocks = 0;
    // Emptiness is what marks the fee cache as unset. The zeros above would not be enough, since a
    // query at height 0 with 0 grace blocks would match them.
    m_base_fees.clear();
    m_fee_quantization_mask = 1;
    m_adjusted_time = 0;
    m_rpc_version = 0;
    m_target_height = 0;
    m_block_weight_limit = 0;
    // A zero stamp lies far in the past for a wall clock (0 + 30 is less than the current time),
    // so the next query that needs this data calls the daemon.
    m_get_info_time = 0;
    m_payment_info_time = 0;
    m_payment_diff = 0;
    m_payment_credits_per_hash = 0;
    m_payment_height = 0;
    m_payment_seed_height = 0;
    m_payment_seed_hash = crypto::hash{};
    m_payment_next_seed_hash = crypto::hash{};
    m_payment_cookie = 0;
    m_height_time = 0;
    m_target_height_time = 0;
    m_daemon_hard_forks.clear();
  }

  void NodeRPCProxy::set_height(std::uint64_t h)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    m_height = h;
    // Stamping the height makes get_height answer with it for the next 30 seconds without a call.
    // The target height keeps its own stamp and is not renewed by this.
    m_height_time = now();
  }

  // Runs one JSON-RPC exchange and turns its outcome into an error. The checks go from no answer,
  // through the known bad statuses, to anything other than OK, so a caller that gets an absent
  // error may use the whole response. Callers must test whether the error is present and not
  // whether its text is empty.
  template <class t_command>
  NodeRPCProxy::error NodeRPCProxy::call_daemon(const char* method, typename t_command::request& req,
                                                typename t_command::response& res, bool sign,
                                                std::optional<double> cost)
  {
    std::lock_guard<std::recursive_mutex> lock(m_daemon_rpc_mutex);
    // Read under the lock and before the request, so that no other call made under this mutex can
    // change the balance between this reading and the accounting at the end.
    const std::uint64_t pre_call_credits = m_rpc_payment_state.credits;
    // Decided at compile time, so commands whose request has no client field still compile; for
    // them the sign argument has no effect.
    if constexpr (std::is_base_of_v<quillstone::paid_request_base, typename t_command::request>)
    {
      if (sign)
        req.client = quillstone::make_rpc_payment_signature(m_client_secret_key);
    }
    // A JSON-RPC error object fails the call like a lost connection.
    const bool r = quex::net_utils::invoke_http_json_rpc("/json_rpc", method, req, res, m_http_client, rpc_timeout,
                                                         "POST", "0");
    if (!r)
    {
      MERROR("Failed to connect to daemon");
      return std::string("Failed to connect to daemon");
    }
    if (res.status.empty())
    {
      MERROR("No connection to daemon");
      // This returns a present error that holds an empty text, which still counts as a failure for
      // every caller here.
      return res.status;
    }
    if (res.status == quillstone::rpc_status_busy)
    {
      MERROR("Daemon busy");
      return res.status;
    }
    if (res.status == quillstone::rpc_status_payment_required)
    {
      MERROR("Payment required");
      return res.status;
    }
    if (res.status != quillstone::rpc_status_ok)
    {
      MERROR("Error calling " << method << " daemon RPC");
      return res.status;
    }
    // Reached only with an OK status, so a refused or failed call is not checked against its
    // expected cost. Responses without a credits field skip this at compile time.
    if constexpr (std::is_base_of_v<quillstone::paid_reply_base, typename t_command::response>)
    {
      if (cost)
        check_rpc_cost(m_rpc_payment_state, method, res.credits, pre_call_credits, *cost, cost_category);
    }
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_info()
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    if (m_offline)
      return std::string("offline");
    // Taken before the call and reused for the stamps, so the time spent waiting for the daemon
    // counts against the 30 seconds.
    const std::time_t t = now();
    if (t < m_get_info_time + info_window)
      return {};

    quillstone::COMMAND_RPC_GET_INFO::request req{};
    quillstone::COMMAND_RPC_GET_INFO::response res{};
    if (error e = call_daemon<quillstone::COMMAND_RPC_GET_INFO>("get_info", req, res, true, 1.0))
      return e;
    m_height = res.height;
    m_target_height = res.target_height;
    // A weight limit of 0 is taken as not given, and the size limit stands in: weight 0 with size
    // 600000 stores 600000.
    m_block_weight_limit = res.block_weight_limit ? res.block_weight_limit : res.block_size_limit;
    // All three stamps move together. The height stamps may later run ahead through set_height or
    // get_rpc_version, but m_get_info_time moves only here, because only this answer brings the
    // weight limit and the adjusted time.
    m_get_info_time = m_height_time = m_target_height_time = t;
    m_adjusted_time = res.adjusted_time;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_height(std::uint64_t& height)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    // The height has its own stamp, so a value from set_height or get_rpc_version also counts as
    // fresh. This test comes before any look at the offline flag, so a fresh height is still given
    // out while offline.
    if (now() < m_height_time + info_window)
    {
      height = m_height;
      return {};
    }
    if (error e = get_info())
      return e;
    height = m_height;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_target_height(std::uint64_t& height)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    if (now() < m_target_height_time + info_window)
    {
      height = m_target_height;
      return {};
    }
    if (error e = get_info())
      return e;
    height = m_target_height;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_block_weight_limit(std::uint64_t& block_weight_limit)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    // No freshness test is needed here: get_info returns at once, without a call, while its last
    // answer is under 30 seconds old.
    if (error e = get_info())
      return e;
    block_weight_limit = m_block_weight_limit;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_adjusted_time(std::uint64_t& adjusted_time)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    if (error e = get_info())
      return e;
    adjusted_time = m_adjusted_time;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_rpc_version(std::uint32_t& rpc_version, fork_list& daemon_hard_forks,
                                                    std::uint64_t& height, std::uint64_t& target_height)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    if (m_offline)
      return std::string("offline");
    // Version 0 means not yet known, so the version and the fork list are fetched once and then
    // kept until invalidate() sets it back to 0.
    if (m_rpc_version == 0)
    {
      const std::time_t t = now();
      quillstone::COMMAND_RPC_GET_VERSION::request req{};
      quillstone::COMMAND_RPC_GET_VERSION::response res{};
      if (error e = call_daemon<quillstone::COMMAND_RPC_GET_VERSION>("get_version", req, res, false, std::nullopt))
        return e;
      m_rpc_version = res.version;
      m_daemon_hard_forks.clear();
      for (const auto& hf : res.hard_forks)
        m_daemon_hard_forks.emplace_back(hf.hf_version, hf.height);
      // If both heights are 0 the answer is taken to carry none, and the cached ones stay;
      // get_height and get_target_height below then fetch them when they are stale. One nonzero
      // value is enough for both to be stored.
      if (res.current_height != 0 || res.target_height != 0)
      {
        m_height = res.current_height;
        m_target_height = res.target_height;
        m_height_time = m_target_height_time = t;
      }
    }
    rpc_version = m_rpc_version;
    daemon_hard_forks = m_daemon_hard_forks;
    if (error e = get_height(height))
      return e;
    if (error e = get_target_height(target_height))
      return e;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_earliest_height(std::uint8_t version, std::uint64_t& earliest_height)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    if (m_offline)
      return std::string("offline");
    // The table has 256 entries, so any 8-bit version is a valid index. 0 means unknown, so a
    // version for which the daemon reports height 0 is asked for again each time.
    if (m_earliest_heights[version] != 0)
    {
      earliest_height = m_earliest_heights[version];
      return {};
    }
    quillstone::COMMAND_RPC_HARD_FORK_INFO::request req{};
    quillstone::COMMAND_RPC_HARD_FORK_INFO::response res{};
    req.version = version;
    if (error e = call_daemon<quillstone::COMMAND_RPC_HARD_FORK_INFO>("hard_fork_info", req, res, true, 1.0))
      return e;
    m_earliest_heights[version] = res.earliest_height;
    earliest_height = res.earliest_height;
    return {};
  }

  // Callers hold the mutex and pass the height they have just looked up, which becomes the key of
  // the cache entry. Nothing is stored unless the call succeeds.
  NodeRPCProxy::error NodeRPCProxy::fetch_fees(std::uint64_t h, std::uint64_t grace_blocks)
  {
    quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request req{};
    quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response res{};
    req.grace_blocks = grace_blocks;
    if (error e = call_daemon<quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE>("get_fee_estimate", req, res, true, 1.0))
      return e;
    // The vector, the base fee and the mask come from this one answer.
    m_fee_grace_blocks = grace_blocks;
    m_base_fee = res.fee;
    m_fee_height = h;
    // A daemon that sends only the single fee still gives a usable vector: no list and a fee of
    // 20000 become {20000}. The vector must not stay empty, or the next query would take the cache
    // for unset and fetch again.
    if (res.fees.empty())
      m_base_fees.assign(1, res.fee);
    else
      m_base_fees = std::move(res.fees);
    m_fee_quantization_mask = res.quantization_mask;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks,
                                                                              std::vector<std::uint64_t>& fees)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    std::uint64_t h;
    if (error e = get_height(h))
      return e;
    // Needed even after get_height succeeded, since that can answer from its cache while offline.
    if (m_offline)
      return std::string("offline");
    // An entry serves one height and one grace count. Cached at height 500 with 10 grace blocks, a
    // query for 10 at 500 is answered from the cache, while 10 at 501 or 0 at 500 fetches anew.
    if (m_fee_height != h || m_fee_grace_blocks != grace_blocks || m_base_fees.empty())
    {
      if (error e = fetch_fees(h, grace_blocks))
        return e;
    }
    fees = m_base_fees;
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_dynamic_base_fee_estimate(std::uint64_t grace_blocks, std::uint64_t& fee)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    std::vector<std::uint64_t> fees;
    if (error e = get_dynamic_base_fee_estimate_2021_scaling(grace_blocks, fees))
      return e;
    if (fees.empty())
      return std::string("No fee estimate");
    fee = fees.front();
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_fee_quantization_mask(std::uint64_t& fee_quantization_mask)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    std::uint64_t h;
    if (error e = get_height(h))
      return e;
    if (m_offline)
      return std::string("offline");
    // The grace count is left out of this test because the caller does not name one; a mask
    // fetched for any grace count at this height will do.
    if (m_fee_height != h || m_base_fees.empty())
    {
      if (error e = fetch_fees(h, m_fee_grace_blocks))
        return e;
    }
    fee_quantization_mask = m_fee_quantization_mask;
    // Only the output is changed. The cached mask stays 0, so the message is logged on each query
    // until a new answer replaces it.
    if (fee_quantization_mask == 0)
    {
      MERROR("Fee quantization mask is 0, forcing to 1");
      fee_quantization_mask = 1;
    }
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_rpc_payment_info(bool mining, bool& payment_required, std::uint64_t& credits,
                                                         std::uint64_t& diff, std::uint64_t& credits_per_hash_found,
                                                         quillstone::blobdata& hashing_blob, std::uint64_t& height,
                                                         std::uint64_t& seed_height, crypto::hash& seed_hash,
                                                         crypto::hash& next_seed_hash, std::uint32_t& cookie)
  {
    const std::lock_guard<std::recursive_mutex> cache_lock(m_daemon_rpc_mutex);
    const std::time_t t = now();
    // With the last fetch at 1000, a mining caller fetches again from 1010 and others from 1300. A
    // stale flag forces a fetch at any time.
    const bool refresh = m_rpc_payment_state.stale || t >= m_payment_info_time + payment_info_window ||
                         (mining && t >= m_payment_info_time + mining_payment_info_window);
    if (refresh)
    {
      // Held across the decoding too (the mutex is recursive), so that the
      // stale flag is cleared under it, and only for an answer taken whole.
      std::lock_guard<std::recursive_mutex> lock(m_daemon_rpc_mutex);
      quillstone::COMMAND_RPC_ACCESS_INFO::request req{};
      quillstone::COMMAND_RPC_ACCESS_INFO::response res{};
      if (error e = call_daemon<quillstone::COMMAND_RPC_ACCESS_INFO>("rpc_access_info", req, res, true, std::nullopt))
        return e;

      // Decoded into temporaries: a bad item leaves the cache as it was and
      // the state stale, so the next query asks again.
      quillstone::blobdata blob;
      // A difficulty of 0 means no payment is asked for, so the blob is not examined and an empty
      // one replaces the cached blob.
      if (res.diff != 0)
      {
        if (!quex::from_hex::to_string(blob, {res.hashing_blob.data(), res.hashing_blob.size()}) ||
            blob.size() < min_hashing_blob_size)
        {
          MERROR("Invalid hashing blob: " << res.hashing_blob);
          m_rpc_payment_state.stale = true;
          return std::string("Invalid hashing blob");
        }
      }
      crypto::hash new_seed_hash, new_next_seed_hash;
      if (!decode_seed_hash(res.seed_hash, new_seed_hash))
      {
        MERROR("Invalid seed_hash: " << res.seed_hash);
        m_rpc_payment_state.stale = true;
        return std::string("Invalid seed hash");
      }
      if (!decode_seed_hash(res.next_seed_hash, new_next_seed_hash))
      {
        MERROR("Invalid next_seed_hash: " << res.next_seed_hash);
        m_rpc_payment_state.stale = true;
        return std::string("Invalid next seed hash");
      }

      // From here on nothing can reject the answer, so the fields are replaced together and
      // describe one and the same reply.
      m_rpc_payment_state.stale = false;
      m_payment_diff = res.diff;
      m_payment_credits_per_hash = res.credits_per_hash_found;
      m_payment_height = res.height;
      m_payment_seed_height = res.seed_height;
      m_payment_cookie = res.cookie;
      m_payment_hashing_blob = std::move(blob);
      m_payment_seed_hash = new_seed_hash;
      m_payment_next_seed_hash = new_next_seed_hash;
      m_payment_info_time = t;
    }

    payment_required = m_payment_diff > 0;
    // The balance comes from the live payment state and not from the cached reply, so it reflects
    // calls made since the last fetch.
    credits = m_rpc_payment_state.credits;
    diff = m_payment_diff;
    credits_per_hash_found = m_payment_credits_per_hash;
    hashing_blob = m_payment_hashing_blob;
    height = m_payment_height;
    seed_height = m_payment_seed_height;
    seed_hash = m_payment_seed_hash;
    next_seed_hash = m_payment_next_seed_hash;
    cookie = m_payment_cookie;
    return {};
  }

  // Splits the ids by offset, so 250 ids give requests of 100, 100 and 50, and an empty list makes
  // no call and never runs the callback.
  NodeRPCProxy::error NodeRPCProxy::get_transactions(const std::vector<crypto::hash>& txids,
                                                     const tx_batch_callback& f)
  {
    for (std::size_t offset = 0; offset < txids.size(); offset += tx_batch_size)
    {
      const std::size_t end = std::min(offset + tx_batch_size, txids.size());
      quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req{};
      quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res{};
      req.txs_hashes.reserve(end - offset);
      for (std::size_t i = offset; i < end; ++i)
        req.txs_hashes.push_back(
          quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(&txids[i]), sizeof(crypto::hash)}));
      MDEBUG("asking for " << req.txs_hashes.size() << " transactions");
      req.decode_as_json = false;
      req.prune = true;
      bool r;
      {
        // The lock covers only the exchange and its accounting. It is released before the callback
        // runs, so long work there does not hold up other threads' daemon calls, unless the caller
        // holds the mutex itself.
        std::lock_guard<std::recursive_mutex> lock(m_daemon_rpc_mutex);
        const std::uint64_t pre_call_credits = m_rpc_payment_state.credits;
        req.client = quillstone::make_rpc_payment_signature(m_client_secret_key);
        r = quex::net_utils::invoke_http_json("/gettransactions", req, res, m_http_client, rpc_timeout, "POST");
        // The cost follows the number of transactions returned, not the number asked for.
        if (r && res.status == quillstone::rpc_status_ok)
          check_rpc_cost(m_rpc_payment_state, "/gettransactions", res.credits, pre_call_credits,
                         rpc_cost::per_tx * static_cast<double>(res.txs.size()), cost_category);
      }
      // The flag tells only whether an answer arrived and was read. It can be true with a status
      // other than OK, so the callback has to look at the status too.
      f(req, res, r);
    }
    return {};
  }

  NodeRPCProxy::error NodeRPCProxy::get_block_header_by_height(std::uint64_t height,
                                                               quillstone::block_header_response& block_header)
  {
    if (m_offline)
      return std::string("offline");
    quillstone::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request req{};
    quillstone::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response res{};
    req.height = height;
    // No cache is involved, so the only lock needed is the one call_daemon takes. The output is
    // written only on success.
    if (error e = call_daemon<quillstone::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>("getblockheaderbyheight", req, res,
                                                                                 true, rpc_cost::block_header))
      return e;
    block_header = std::move(res.block_header);
    return {};
  }
}
