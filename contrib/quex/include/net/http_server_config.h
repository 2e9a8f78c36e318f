// What one HTTP server shares among the handlers of all its connections: the
// allowed CORS origins, the login, the request-size limit, the admission
// limits and counts, and the request handler the server object supplies.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/optional/optional.hpp>

#include "critical_section.h"
#include "net/http_auth.h"
#include "net/http_base.h"
#include "net/net_utils_base.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      // Requests of the wallet's RPC (signed transaction sets, exported
      // outputs and key images) stay well below this.
      constexpr std::size_t default_max_content_length = 100 * 1024 * 1024;

      struct http_server_config
      {
        std::string m_folder;  // served by the default file handler
        // Sorted by byte value at start-up and searched by bisection; "*"
        // allows every origin.
        std::vector<std::string> m_access_control_origins;
        // Admitted and not yet closed connections per remote host text.
        std::unordered_map<std::string, std::size_t> m_connections;
        boost::optional<login> m_user;
        // The most bytes one request may take, its body included; checked
        // against "Content-Length" before the body is read. Finite, so that
        // no client can make the server hold an unbounded body.
        std::size_t m_max_content_length = default_max_content_length;
        std::size_t m_connection_count = 0;
        std::size_t m_max_public_ip_connections = 3;
        std::size_t m_max_private_ip_connections = 25;
        std::size_t m_max_connections = 100;
        // Guards the folder, the counts and the host map.
        critical_section m_lock;
      };

      // Where the answer of a request handed over to another thread waits
      // for its connection: filled once by the giver, taken on the
      // connection's thread.
      struct awaited_answer
      {
        std::mutex lock;
        bool ready = false;
        http_response_info response;
      };

      // The answer of a request that the server object finishes later, on
      // any thread. Given once; one never given (the object dropped, say on
      // the way out of a failed task) goes out as 500. The connection stays
      // alive until then, reads nothing further and answers nothing after
      // this request, and its time-out waits.
      class later_answer
      {
      public:
        later_answer() = default;
        // Keeps `endpoint` alive (add_reference) until the answer is given.
        later_answer(std::shared_ptr<awaited_answer> slot, i_service_endpoint* endpoint);
        later_answer(later_answer&& other) noexcept;
        later_answer& operator=(later_answer&& other) noexcept;
        later_answer(const later_answer&) = delete;
        later_answer& operator=(const later_answer&) = delete;
        ~later_answer();

        // Hands the answer to the connection's thread; later calls do
        // nothing.
        void give(http_response_info response);
        bool pending() const noexcept { return m_slot != nullptr; }

      private:
        void release() noexcept;

        std::shared_ptr<awaited_answer> m_slot;
        i_service_endpoint* m_endpoint = nullptr;
      };

      // What a server object calls, during its request handler, to take the
      // request over: it answers through what it gets, and leaves the
      // response record of the call untouched. Called at most once.
      using answer_deferral = std::function<later_answer()>;

      // The server object's side of a request.
      template <class t_connection_context>
      struct i_http_server_handler
      {
        virtual ~i_http_server_handler() = default;
        virtual bool handle_http_request(const http_request_info& query_info, http_response_info& response,
                                         t_connection_context& context) = 0;
        // The entry the connections call: it may answer in `response`, or
        // take the request over through `defer` and answer later from
        // another thread, so that long work never holds the connection's
        // thread (which serves other connections, logins and time-outs).
        // Anything the later answer needs of the request is copied before
        // this returns. By default, answered in place.
        virtual bool handle_http_request(const http_request_info& query_info, http_response_info& response,
                                         t_connection_context& context, const answer_deferral& defer)
        {
          (void)defer;
          return handle_http_request(query_info, response, context);
        }
        virtual bool server_thread_init() { return true; }
        virtual bool server_thread_deinit() { return true; }
      };

      template <class t_connection_context>
      struct custom_handler_config : http_server_config
      {
        i_http_server_handler<t_connection_context>* m_phandler = nullptr;
        // Nonces of the login check.
        random_source m_rng;
        // The login state all connections share (nonces, failure counts),
        // made from m_user and m_rng with the first connection.
        http_server_auth m_auth;
      };
    }
  }
}
