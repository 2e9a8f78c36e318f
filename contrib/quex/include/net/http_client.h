// The blocking HTTP/1.1 client through which the wallet reaches its daemon
// and its light-wallet server and the downloader fetches files. One client
// talks to one server and carries out one request at a time: the calling
// thread writes the request and reads the whole reply. The connection is
// kept open between calls (keep-alive) and reused while it lasts.
//
// The reply reader keeps its state in the client: the header is collected up
// to the blank line, the body is framed by Content-Length, chunked encoding
// or the end of the connection, and each body piece goes through a filter to
// handle_target_data, which a derived client may override to take the body
// itself (the default appends it to the reply record). The header text, a
// pending chunk-size line and the body are bounded (see http_client_limits):
// a reply beyond a bound fails the call, and one whose Content-Length
// announces a longer body fails before any of it is read.
//
// A call's timeout bounds each single connect, write and read, and also the
// call as a whole: a server that keeps a reply alive with a byte now and
// then cannot hold the caller past it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/optional/optional.hpp>
#include <boost/utility/string_ref.hpp>

#include "net/abstract_http_client.h"
#include "net/http_auth.h"
#include "net/http_base.h"
#include "net/http_client_base.h"
#include "net/net_helper.h"
#include "net/ssl_options.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      struct http_client_limits
      {
        // The reply's status line and header lines, blank line included.
        std::size_t max_header_size = 64 * 1024;
        // Undecoded bytes of a chunked body waiting for a chunk-size line
        // (or the final empty line) to end.
        std::size_t max_chunk_buffer = 8 * 1024;
        // The body, also as announced by Content-Length; the reply record's
        // buffer never grows beyond it. A derived client that takes the body
        // itself sets the bound it can bear.
        std::size_t max_body_size = 256 * 1024 * 1024;
        // How long a whole call (connecting, writing, reading the reply, a
        // reconnection or digest retry included) may last; unset: the call's
        // timeout. A client whose calls may rightly stream for longer (a file
        // download) widens it; each single operation stays bounded by the
        // timeout.
        boost::optional<std::chrono::milliseconds> max_call_time;
      };

      // Appends "name: value\r\n".
      void add_field(std::string& out, boost::string_ref name, boost::string_ref value);

      template <typename net_client_type>
      class http_simple_client_template : public i_target_handler, public abstract_http_client
      {
      public:
        enum reciev_machine_state
        {
          reciev_machine_state_header = 0,
          reciev_machine_state_body_content_len = 1,
          reciev_machine_state_body_connection_close = 2,
          reciev_machine_state_body_chunked = 3,
          reciev_machine_state_done = 4,
          reciev_machine_state_error = 5,
        };

        enum chunked_state
        {
          http_chunked_state_chunk_head = 0,
          http_chunked_state_chunk_body = 1,
        };

        http_simple_client_template();
        ~http_simple_client_template() override;

        using abstract_http_client::set_server;
        void set_server(std::string host, std::string port, boost::optional<login> user,
                        ssl_options_t ssl_options = ssl_options_t(ssl_support_t::autodetect)) override;
        void set_auto_connect(bool auto_connect) override { m_auto_connect = auto_connect; }
        void set_limits(const http_client_limits& limits);

        template <typename F>
        void set_connector(F connector)
        {
          std::lock_guard<std::recursive_mutex> guard(m_lock);
          m_transport.set_connector(std::move(connector));
        }

        bool connect(std::chrono::milliseconds timeout) override;
        bool disconnect() override;
        bool is_connected(bool* ssl = nullptr) override;

        // Appends the piece to the reply's body (bounded by max_body_size)
        // and empties it.
        bool handle_target_data(std::string& piece) override;
        // Called once the reply header has been read; false abandons the
        // body (the call still succeeds, the connection is closed).
        virtual bool on_header(const http_response_info& response);

        bool invoke_get(boost::string_ref uri, std::chrono::milliseconds timeout,
                        const std::string& body = std::string(), const http_response_info** response = nullptr,
                        const fields_list& additional_params = fields_list()) override;
        bool invoke(boost::string_ref uri, boost::string_ref method, boost::string_ref body,
                    std::chrono::milliseconds timeout, const http_response_info** response = nullptr,
                    const fields_list& additional_params = fields_list()) override;
        bool invoke_post(boost::string_ref uri, const std::string& body, std::chrono::milliseconds timeout,
                         const http_response_info** response = nullptr,
                         const fields_list& additional_params = fields_list()) override;
        std::uint64_t get_bytes_sent() const override { return m_transport.get_bytes_sent(); }
        std::uint64_t get_bytes_received() const override { return m_transport.get_bytes_received(); }

        unsigned last_call_requests_delivered() const override { return m_requests_delivered; }

      protected:
        void on_interrupt(bool interrupted, std::chrono::milliseconds owed_answer_grace) override
        {
          m_transport.interrupt(interrupted, owed_answer_grace);
        }
        void on_answers_owed(bool owed) override { m_answers_owed = owed; }

      private:
        // How one request and its reply went.
        enum class exchange_result
        {
          done,
          failed,
          send_failed,
          // The connection turned out closed before any byte of the reply
          // came: a reused connection may be replaced once.
          send_failed_closed,
          closed_before_reply,
        };

        exchange_result exchange(const std::string& head, boost::string_ref body, std::chrono::milliseconds timeout);
        bool ensure_connection(std::chrono::milliseconds timeout, bool& fresh);

        bool handle_reciev(std::chrono::milliseconds timeout);
        bool handle_header(std::string& piece, bool& need_more);
        bool handle_body_content_len(std::string& piece, bool& need_more);
        bool handle_body_until_close(std::string& piece, bool& need_more);
        bool handle_body_body_chunked(std::string& piece, bool& need_more);
        bool analize_cached_header_and_invoke_state();
        bool analize_first_response_line();
        bool parse_header(http_header_info& body_info, const std::string& header_text);
        bool set_reply_content_encoder();
        // `consumed` is 0 while the line has not ended.
        bool get_chunk_head(boost::string_ref buffer, std::uint64_t& size, std::size_t& consumed);
        // A refused body piece: a body over its bound fails the call.
        void piece_refused(reciev_machine_state otherwise);

      protected:
        net_client_type m_transport;

      private:
        std::string m_host;
        std::string m_port;
        boost::optional<http_client_auth> m_auth;
        std::string m_header_text;
        http_response_info m_response;
        std::uint64_t m_len_in_total;
        std::uint64_t m_len_in_remain;
        std::shared_ptr<i_sub_handler> m_body_handler;
        reciev_machine_state m_read_state;
        chunked_state m_chunk_state;
        std::string m_chunk_buffer;
        bool m_auto_connect;
        http_client_limits m_limits;
        // Per reply: bytes received, a body over its bound, and whether the
        // connection must be dropped after the reply (bytes beyond the
        // framing, an abandoned body).
        std::uint64_t m_reply_bytes;
        bool m_body_too_long;
        bool m_drop_connection;
        // Set between calls by the calling thread (owe_answers); the count is
        // the last call's (last_call_requests_delivered). Atomic: a caller may
        // read them without the client's lock.
        std::atomic<bool> m_answers_owed{false};
        std::atomic<unsigned> m_requests_delivered{0};
        std::recursive_mutex m_lock;
      };

      using http_simple_client = http_simple_client_template<blocked_mode_client>;

      extern template class http_simple_client_template<blocked_mode_client>;
    }
  }
}
