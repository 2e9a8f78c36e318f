// The typed calls through which the wallet asks its daemon and its
// light-wallet server: a request record goes out as JSON text
// (invoke_http_json), in the binary key-value form (invoke_http_bin) or
// wrapped in a JSON-RPC 2.0 envelope on "/json_rpc" (invoke_http_json_rpc),
// and the answer is loaded into a response record.
//
// A call succeeds only when the client delivered a reply of status 200 whose
// body parsed and loaded; every other outcome is false after one log record
// (category "net.http"; a body that does not parse is logged by its reader).
// The response record is touched only once the body has parsed; a load that
// fails on a value it cannot convert may leave the fields read before it.
// The reply's own "status" is never looked at: judging it is the caller's.
//
// Replies are bounded before they are parsed: the body by the HTTP client's
// caps (http_client_limits), a binary body's objects, fields and strings by
// the binary reader's limits.
//
// One client serves one call at a time and the reply lives in it until its
// next call: callers serialise their use of a client.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/utility/string_ref.hpp>

#include "net/abstract_http_client.h"
#include "net/jsonrpc_structs.h"
#include "storages/portable_storage_fwd.h"

namespace quex
{
  namespace net_utils
  {
    namespace detail
    {
      using store_fn = bool (*)(const void* record, serialization::portable_storage& stg,
                                serialization::hsection hparent);
      using load_fn = bool (*)(void* record, serialization::portable_storage& stg, serialization::hsection hparent);

      template <class t_struct>
      bool store_record(const void* record, serialization::portable_storage& stg, serialization::hsection hparent)
      {
        return static_cast<const t_struct*>(record)->store(stg, hparent);
      }
      template <class t_struct>
      bool load_record(void* record, serialization::portable_storage& stg, serialization::hsection hparent)
      {
        return static_cast<t_struct*>(record)->load(stg, hparent);
      }

      bool invoke_json_record(boost::string_ref uri, const void* request, store_fn store, void* response,
                              load_fn load, http::abstract_http_client& transport, std::chrono::milliseconds timeout,
                              boost::string_ref method);
      bool invoke_bin_record(boost::string_ref uri, const void* request, store_fn store, void* response, load_fn load,
                             http::abstract_http_client& transport, std::chrono::milliseconds timeout,
                             boost::string_ref method);
      bool load_json_reply(const std::string& body, void* response, load_fn load);
      bool load_bin_reply(boost::string_ref body, void* response, load_fn load);
      void log_rpc_error(const std::string& method_name, const json_rpc::error& error);
    }

    // The body of a JSON answer, or of a binary one, read into a response
    // record the way the call helpers read it. False when the body does not
    // parse or a value does not convert (logged "Exception on unserializing:
    // " with the reason, Error, "net.http").
    template <class t_response>
    bool load_http_json_reply(const std::string& body, t_response& response)
    {
      return detail::load_json_reply(body, &response, &detail::load_record<t_response>);
    }

    template <class t_response>
    bool load_http_bin_reply(boost::string_ref body, t_response& response)
    {
      return detail::load_bin_reply(body, &response, &detail::load_record<t_response>);
    }

    template <class t_request, class t_response, class t_transport>
    bool invoke_http_json(const boost::string_ref uri, const t_request& request, t_response& response,
                          t_transport& transport, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                          const boost::string_ref method = "POST")
    {
      static_assert(std::is_base_of<http::abstract_http_client, t_transport>::value, "an HTTP client");
      return detail::invoke_json_record(uri, &request, &detail::store_record<t_request>, &response,
                                        &detail::load_record<t_response>, transport, timeout, method);
    }

    template <class t_request, class t_response, class t_transport>
    bool invoke_http_bin(const boost::string_ref uri, const t_request& request, t_response& response,
                         t_transport& transport, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                         const boost::string_ref method = "POST")
    {
      static_assert(std::is_base_of<http::abstract_http_client, t_transport>::value, "an HTTP client");
      return detail::invoke_bin_record(uri, &request, &detail::store_record<t_request>, &response,
                                       &detail::load_record<t_response>, transport, timeout, method);
    }

    // A JSON-RPC call: true when the answer carried no error (code 0 and an
    // empty message); the result then replaces `response` as a whole. A
    // daemon's error reaches `error` (and the log); any other failure sets
    // `error` to code 0 and an empty message. The request id travels as text.
    template <class t_request, class t_response, class t_transport>
    bool invoke_http_json_rpc(const boost::string_ref uri, std::string method_name, const t_request& request,
                              t_response& response, json_rpc::error& error, t_transport& transport,
                              std::chrono::milliseconds timeout = std::chrono::seconds(15),
                              const boost::string_ref http_method = "POST", const std::string& req_id = "0")
    {
      json_rpc::request<t_request> envelope;
      envelope.jsonrpc = "2.0";
      envelope.id = serialization::storage_entry(req_id);
      envelope.method = method_name;
      envelope.params = request;
      json_rpc::response<t_response, json_rpc::error> answer;
      if (!invoke_http_json(uri, envelope, answer, transport, timeout, http_method))
      {
        error = json_rpc::error{};
        return false;
      }
      if (answer.error.code != 0 || !answer.error.message.empty())
      {
        detail::log_rpc_error(method_name, answer.error);
        error = std::move(answer.error);
        return false;
      }
      response = std::move(answer.result);
      return true;
    }

    // The same; the caller sees only true or false.
    template <class t_request, class t_response, class t_transport>
    bool invoke_http_json_rpc(const boost::string_ref uri, std::string method_name, const t_request& request,
                              t_response& response, t_transport& transport,
                              std::chrono::milliseconds timeout = std::chrono::seconds(15),
                              const boost::string_ref http_method = "POST", const std::string& req_id = "0")
    {
      json_rpc::error error{};
      return invoke_http_json_rpc(uri, std::move(method_name), request, response, error, transport, timeout,
                                  http_method, req_id);
    }
  }
}
