#include "wallet/node_proxy/wallet_rpc_payments.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <vector>

#include "common/threadpool.h"
#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "log.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/difficulty.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/rpc_payment_signature.h"
#include "sleep_no_w.h"
#include "wallet/node_proxy/rpc_response_check.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2.rpc_payments"

namespace tools
{
  namespace
  {
    constexpr std::chrono::milliseconds rpc_timeout{210000};
    constexpr std::size_t nonce_offset = 39;
    constexpr std::uint8_t first_randomx_version = 12;
    constexpr std::int64_t bad_blob_pause_ms = 1000;
    // Named so, as the throw sites' records quote their conditions.
    constexpr const char* CORE_RPC_STATUS_OK = quillstone::rpc_status_ok;

    std::uint32_t online_processors()
    {
      const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
      return n < 0 ? 0 : static_cast<std::uint32_t>(n);
    }
  }

  std::atomic<std::uint32_t>& rpc_payment_nonce_counter()
  {
    static std::atomic<std::uint32_t> counter{0};
    return counter;
  }

  crypto::hash rpc_payment_pow_hash(const quillstone::blobdata& blob, const crypto::hash& seed_hash,
                                    std::uint64_t height)
  {
    crypto::hash h{};
    const std::uint8_t major = static_cast<std::uint8_t>(blob.at(0));
    if (major >= first_randomx_version)
    {
      rx_slow_hash(reinterpret_cast<const char*>(&seed_hash), blob.data(), blob.size(), reinterpret_cast<char*>(&h));
    }
    else
    {
      const int variant = major >= 7 ? major - 6 : 0;
      qs_slow_hash(blob.data(), blob.size(), reinterpret_cast<char*>(&h), variant, 0, height);
    }
    return h;
  }

  wallet_rpc_payments::wallet_rpc_payments(quex::net_utils::http::abstract_http_client& http_client,
                                           rpc_payment_state_t& state, std::recursive_mutex& daemon_rpc_mutex,
                                           const crypto::secret_key& client_secret_key, NodeRPCProxy& node_proxy)
    : m_http_client(http_client), m_state(state), m_daemon_rpc_mutex(daemon_rpc_mutex),
      m_client_secret_key(client_secret_key), m_node_proxy(node_proxy)
  {
  }

  bool wallet_rpc_payments::make_rpc_payment(std::uint32_t nonce, std::uint32_t cookie,
                                             std::uint64_t& credits_gained, std::uint64_t& balance)
  {
    quillstone::COMMAND_RPC_ACCESS_SUBMIT_NONCE::request req{};
    quillstone::COMMAND_RPC_ACCESS_SUBMIT_NONCE::response res{};
    req.nonce = nonce;
    req.cookie = cookie;
    quex::json_rpc::error error{};
    std::uint64_t pre_call_credits;
    bool r;
    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon_rpc_mutex);
      pre_call_credits = m_state.credits;
      req.client = quillstone::make_rpc_payment_signature(m_client_secret_key);
      r = quex::net_utils::invoke_http_json_rpc("/json_rpc", "rpc_access_submit_nonce", req, res, error,
                                                m_http_client, rpc_timeout, "POST", "0");
    }
    throw_on_rpc_response_error(r, error, res.status, "rpc_access_submit_nonce");
    RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, tools::error::wallet_generic_rpc_error,
                          "rpc_access_submit_nonce", res.status);
    RAISE_WALLET_ERROR_IF(res.credits < pre_call_credits, error::wallet_internal_error,
                          "RPC payment did not increase balance");
    if (m_state.top_hash != res.top_hash)
    {
      m_state.top_hash = res.top_hash;
      m_state.stale = true;
    }
    m_state.credits = res.credits;
    balance = res.credits;
    credits_gained = res.credits - pre_call_credits;
    return true;
  }

  bool wallet_rpc_payments::get_rpc_payment_info(bool mining, bool& payment_required, std::uint64_t& credits,
                                                 std::uint64_t& diff, std::uint64_t& credits_per_hash_found,
                                                 quillstone::blobdata& hashing_blob, std::uint64_t& height,
                                                 std::uint64_t& seed_height, crypto::hash& seed_hash,
                                                 crypto::hash& next_seed_hash, std::uint32_t& cookie)
  {
    const NodeRPCProxy::error e =
      m_node_proxy.get_rpc_payment_info(mining, payment_required, credits, diff, credits_per_hash_found,
                                        hashing_blob, height, seed_height, seed_hash, next_seed_hash, cookie);
    credits = m_state.credits;
    return !e || *e == quillstone::rpc_status_ok;
  }

  bool wallet_rpc_payments::is_rpc_payment_required()
  {
    bool payment_required = false;
    std::uint64_t credits, diff, credits_per_hash_found, height, seed_height;
    quillstone::blobdata blob;
    crypto::hash seed_hash, next_seed_hash;
    std::uint32_t cookie;
    if (!get_rpc_payment_info(false, payment_required, credits, diff, credits_per_hash_found, blob, height,
                              seed_height, seed_hash, next_seed_hash, cookie))
      return false;
    return payment_required;
  }

  bool wallet_rpc_payments::search_for_rpc_payment(std::uint64_t credits_target, std::uint32_t threads,
                                                   const start_fn& on_start, const continue_fn& should_continue,
                                                   const found_fn& on_found, const error_fn& on_error)
  {
    bool need_payment = false;
    std::uint64_t credits = 0, diff = 0, credits_per_hash_found = 0, height = 0, seed_height = 0;
    quillstone::blobdata hashing_blob;
    crypto::hash seed_hash{}, next_seed_hash{};
    std::uint32_t cookie = 0;
    // The proxy's own query: an error text other than "OK" ends the search
    // as done; the balance is the engine's.
    const auto query = [&](bool mining) {
      const NodeRPCProxy::error e =
        m_node_proxy.get_rpc_payment_info(mining, need_payment, credits, diff, credits_per_hash_found, hashing_blob,
                                          height, seed_height, seed_hash, next_seed_hash, cookie);
      credits = m_state.credits;
      return !e || *e == quillstone::rpc_status_ok;
    };

    try
    {
      if (!query(false))
        return true;
      if (!need_payment || credits >= credits_target)
        return true;
      if (!on_start(diff, credits_per_hash_found))
        return true;
    }
    catch (const std::exception&)
    {
      return false;
    }

    std::uint32_t hashes_tried = 0;
    while (should_continue(hashes_tried))
    {
      try
      {
        if (!query(true))
          return true;
        if (!need_payment || credits >= credits_target)
          return true;
      }
      catch (const std::exception&)
      {
        return false;
      }

      if (hashing_blob.empty())
      {
        MERROR("Bad hashing blob from daemon");
        if (on_error)
          on_error("Bad hashing blob from daemon, trying again");
        quex::misc_utils::sleep_no_w(bad_blob_pause_ms);
        continue;
      }

      if (threads == 0)
        threads = online_processors();
      std::vector<crypto::hash> hashes(threads, crypto::hash{});
      const std::uint32_t base = rpc_payment_nonce_counter().fetch_add(threads) + threads;

      tools::threadpool& pool = tools::threadpool::getInstanceForCompute();
      tools::threadpool::waiter waiter(pool);
      for (std::uint32_t i = 0; i < threads; ++i)
      {
        pool.submit(&waiter, [&hashes, &seed_hash, height, base, i, blob = hashing_blob]() mutable {
          const std::uint32_t nonce = base - i;
          for (std::size_t b = 0; b < 4; ++b)
            blob[nonce_offset + b] = static_cast<char>((nonce >> (8 * b)) & 0xff);
          hashes[i] = rpc_payment_pow_hash(blob, seed_hash, height);
        });
      }
      // A hash that was not made (no memory for it) is no hash to submit.
      if (!waiter.wait())
      {
        MERROR("The payment's hashes could not be made");
        if (on_error)
          on_error("The payment's hashes could not be made");
        return false;
      }

      for (std::uint32_t i = 0; i < threads; ++i)
      {
        if (!quillstone::check_hash(hashes[i], quillstone::difficulty_type(diff)))
          continue;
        const std::uint32_t nonce = base - i;
        try
        {
          std::uint64_t gained = 0, balance = 0;
          make_rpc_payment(nonce, cookie, gained, balance);
          if (gained != credits_per_hash_found)
          {
            MERROR("Found nonce, but daemon did not credit us with the expected amount");
            if (on_error)
              on_error("Found nonce, but daemon did not credit us with the expected amount");
            return false;
          }
          MDEBUG("Found nonce " << nonce << " at diff " << diff << ", gets us " << credits_per_hash_found << ", now "
                                << balance << " credits");
          if (!on_found(gained))
            break;
        }
        catch (const tools::error::wallet_coded_rpc_error& e)
        {
          MWARNING("Found a local_nonce at diff " << diff << ", but failed to send it to the daemon");
          if (on_error)
            on_error("Found nonce, but daemon errored out with error " + std::to_string(e.code()) + ": " +
                     e.status() + ", continuing");
        }
        catch (const std::exception& e)
        {
          MWARNING("Found a local_nonce at diff " << diff << ", but failed to send it to the daemon");
          if (on_error)
            on_error(std::string("Found nonce, but daemon errored out with: '") + e.what() + "', continuing");
        }
      }
      hashes_tried += threads;
    }
    return true;
  }
}
