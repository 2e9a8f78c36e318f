// One transaction from the daemon, for the operations that prove or check
// what it paid: asked by id from "/gettransactions" and taken only when the
// daemon's answer holds exactly that transaction.
#include "wallet/engine/wallet2.h"

#include <chrono>
#include <mutex>

#include "hex.h"
#include "log.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/rpc_payment_costs.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    constexpr std::chrono::milliseconds fetch_timeout{15000};
  }

  wallet2::fetched_tx wallet2::fetch_tx_from_daemon(const crypto::hash& txid)
  {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req = pruned_tx_request(txid);
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res{};
    // The answer is read from "txs" when the daemon filled it, else from
    // "txs_as_hex"; whichever is read must hold exactly one transaction.
    bool from_entries = false;
    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      const std::uint64_t pre_call_credits = m_daemon.m_rpc_payment_state.credits;
      req.client = get_client_signature();
      bool ok = false;
      if (!m_daemon.m_offline)
        ok = quex::net_utils::invoke_http_json("/gettransactions", req, res, *m_daemon.m_http_client, fetch_timeout,
                                               "POST");
      from_entries = !res.txs.empty();
      const std::size_t n_read = from_entries ? res.txs.size() : res.txs_as_hex.size();
      RAISE_WALLET_ERROR_IF(!ok || n_read != 1, error::wallet_internal_error, "Failed to get transaction from daemon");
      check_rpc_cost(m_daemon.m_rpc_payment_state, "/gettransactions", res.credits, pre_call_credits,
                     rpc_cost::per_tx, "wallet.wallet2");
    }

    fetched_tx fetched;
    if (from_entries)
    {
      const bool ok = get_pruned_tx(res.txs.front(), fetched.tx, fetched.tx_hash);
      RAISE_WALLET_ERROR_IF(!ok, error::wallet_internal_error, "Failed to parse transaction from daemon");
      fetched.entry = res.txs.front();
    }
    else
    {
      std::string tx_data;
      const std::string& hex = res.txs_as_hex.front();
      const bool ok = quex::from_hex::to_string(tx_data, {hex.data(), hex.size()});
      RAISE_WALLET_ERROR_IF(!ok, error::wallet_internal_error, "Failed to parse transaction from daemon");
      RAISE_WALLET_ERROR_IF(!quillstone::parse_and_validate_tx_from_blob(tx_data, fetched.tx),
                            error::wallet_internal_error, "Failed to validate transaction from daemon");
      fetched.tx_hash = quillstone::get_transaction_hash(fetched.tx);
    }
    const crypto::hash& tx_hash = fetched.tx_hash;
    RAISE_WALLET_ERROR_IF(tx_hash != txid, error::wallet_internal_error,
                          "Failed to get the right transaction from daemon");
    return fetched;
  }

  std::uint64_t wallet2::confirmations_of(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::entry& entry)
  {
    // The proxy's height may lag behind the daemon that placed the block.
    std::uint64_t height = 0;
    if (m_daemon.m_node_rpc_proxy.get_height(height) || height <= entry.block_height)
      return 0;
    return height - entry.block_height;
  }
}
