// One paid call of the wallet engine to its daemon, in the order every such
// call keeps: take the daemon RPC mutex, remember the credit balance, sign
// the request's "client" field, invoke, turn a daemon that gave no answer
// in time (error::daemon_timeout), a lost exchange, a JSON-RPC error, "BUSY"
// and "PAYMENT REQUIRED" into wallet errors, let the caller
// test the status, account the call's cost, release the mutex. The mutex is
// released on every exit, exceptions included.
//
// Internal to the engine's source files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "net/abstract_http_client.h"
#include "net/http_abstract_invoke.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/rpc_payment_costs.h"
#include "wallet/node_proxy/daemon_client.h"
#include "wallet/node_proxy/rpc_response_check.h"

namespace tools
{
  // The status text of a daemon answer that succeeded.
  constexpr const char* CORE_RPC_STATUS_OK = quillstone::rpc_status_ok;

  // What a daemon call needs of the engine, lent for the call.
  struct daemon_link
  {
    daemon_client& client;
    std::recursive_mutex& mutex;
    rpc_payment_state_t& payment;
    std::function<std::string()> client_signature;
  };

  namespace daemon_call
  {
    // Every direct daemon call of the engine waits this long.
    constexpr std::chrono::milliseconds timeout{210000};

    // `name` names the call in the wallet errors, `cost_name` in the cost
    // record; `check(res)` throws for a status the caller refuses; `cost(res)`
    // is the call's expected price in credits.
    template <class t_request, class t_response, class t_check, class t_cost>
    void json_rpc(const daemon_link& link, const char* method, t_request& req, t_response& res,
                  const t_check& check, const t_cost& cost, const char* cost_name = nullptr,
                  std::chrono::milliseconds call_timeout = timeout)
    {
      std::lock_guard<std::recursive_mutex> lock(link.mutex);
      const std::uint64_t pre_call_credits = link.payment.credits;
      req.client = link.client_signature();
      quex::json_rpc::error error{};
      const bool r = quex::net_utils::invoke_http_json_rpc("/json_rpc", method, req, res, error, link.client,
                                                           call_timeout, "POST", "0");
      if (!r)
        link.client.throw_if_silent(method);
      throw_on_rpc_response_error(r, error, res.status, method);
      check(res);
      check_rpc_cost(link.payment, cost_name ? cost_name : method, res.credits, pre_call_credits, cost(res),
                     "wallet.wallet2");
    }

    // A JSON endpoint ("/is_key_image_spent"), under the same rules.
    template <class t_request, class t_response, class t_check, class t_cost>
    void json(const daemon_link& link, const char* uri, const char* name, t_request& req, t_response& res,
              const t_check& check, const t_cost& cost, const char* cost_name)
    {
      std::lock_guard<std::recursive_mutex> lock(link.mutex);
      const std::uint64_t pre_call_credits = link.payment.credits;
      req.client = link.client_signature();
      const bool r = quex::net_utils::invoke_http_json(uri, req, res, link.client, timeout, "POST");
      if (!r)
        link.client.throw_if_silent(name);
      throw_on_rpc_response_error(r, {}, res.status, name);
      check(res);
      check_rpc_cost(link.payment, cost_name, res.credits, pre_call_credits, cost(res), "wallet.wallet2");
    }

    template <class t_request, class t_response, class t_check, class t_cost>
    void bin(const daemon_link& link, const char* uri, const char* name, t_request& req, t_response& res,
             const t_check& check, const t_cost& cost, const char* cost_name)
    {
      std::lock_guard<std::recursive_mutex> lock(link.mutex);
      const std::uint64_t pre_call_credits = link.payment.credits;
      req.client = link.client_signature();
      const bool r = quex::net_utils::invoke_http_bin(uri, req, res, link.client, timeout, "POST");
      if (!r)
        link.client.throw_if_silent(name);
      throw_on_rpc_response_error(r, {}, res.status, name);
      check(res);
      check_rpc_cost(link.payment, cost_name, res.credits, pre_call_credits, cost(res), "wallet.wallet2");
    }
  }
}
