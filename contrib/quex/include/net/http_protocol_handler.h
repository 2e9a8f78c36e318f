// The per-connection HTTP/1.1 handler of the server: a parser that turns the
// bytes of a connection into requests (request line, header fields, a body
// of "Content-Length" bytes) within fixed limits, and the answering half that
// runs the request handler and writes the response head and body into the
// connection. Persistent connections are the default for HTTP/1.1; an answer
// with "Connection: close", status 500, or to HTTP/1.0 without keep-alive
// ends the connection. A request that cannot be read (a line or head too
// long, a body that is too large or not delimited by one "Content-Length")
// gets its 4xx status with "Connection: close", and nothing after it is read.
//
// The member definitions live in "net/http_protocol_handler.inl"; the library
// instantiates the handlers for connection_context_base.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/http_auth.h"
#include "net/http_base.h"
#include "net/http_server_config.h"
#include "net/net_utils_base.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      template <class t_connection_context = connection_context_base>
      class simple_http_connection_handler
      {
      public:
        typedef t_connection_context connection_context;
        typedef http_server_config config_type;

        // Fixed limits of a request's line and head: a request line of at
        // most 9000 bytes before its line feed, a header block of at most
        // 100000 bytes up to and including its empty line. The body is
        // limited by the configuration's m_max_content_length, checked
        // against "Content-Length" before any of it is kept.
        static constexpr std::size_t max_leading_newlines = 8;
        static constexpr std::size_t max_request_line = 9000;
        static constexpr std::size_t max_head = 100000;
        // Capacity the byte cache may keep while it is empty: an idle
        // connection holds at most this much.
        static constexpr std::size_t max_kept_cache = 512;
        // Bytes of the request line that a log record may show.
        static constexpr std::size_t logged_request_line = 48;
        // A body above this size is sent as it is, after its head.
        static constexpr std::size_t separate_body = 65536;

        simple_http_connection_handler(i_service_endpoint* endpoint, config_type& config,
                                       t_connection_context& conn_context);
        virtual ~simple_http_connection_handler();

        simple_http_connection_handler(const simple_http_connection_handler&) = delete;
        simple_http_connection_handler& operator=(const simple_http_connection_handler&) = delete;

        // Counts the started connection in the configuration; undone by
        // unregister_connection or the destructor, whichever comes first.
        bool register_connection();
        void unregister_connection() noexcept;
        // Where the current request is: the connection closes one waiting
        // for a request to make room, and times heads on their own.
        net_utils::request_phase request_phase() const noexcept;
        // The answer of a connection refused for want of room.
        static std::string refusal_message();
        virtual bool thread_init() { return true; }
        virtual bool thread_deinit() { return true; }
        void handle_qued_callback() {}
        // One chunk of received bytes; false asks for the connection to be
        // closed. However the bytes are cut into chunks, the same requests
        // are answered the same way.
        virtual bool handle_recv(const void* ptr, std::size_t cb);
        // The default answer: files of the configured folder.
        virtual bool handle_request(const http_request_info& query_info, http_response_info& response);
        // Set by the connection: whether its send queue has room now. While
        // it has none, received requests wait in the cache unanswered, and
        // the connection reads no more (a call with no bytes resumes).
        void set_send_room_check(std::function<bool()> check) { m_send_room = std::move(check); }
        // Whether the last call left requests unanswered for want of room.
        bool is_waiting_for_send_room() const noexcept { return m_room_wait; }
        // How long until an answer held back is due (zero: now), the largest
        // duration when none is held. The connection reads no more
        // meanwhile, and calls with no bytes when it is due.
        std::chrono::steady_clock::duration held_answer_due() const;
        // Whether the server object took the last request over and its
        // answer has not gone out yet. The connection reads no more and
        // does not time out meanwhile; the answer's giver has the
        // connection call with no bytes once it is there.
        bool awaiting_answer() const noexcept { return m_awaited != nullptr; }

        static std::string get_file_mime_type(const std::string& path);
        static std::string get_not_found_response_body(const std::string& uri);

      protected:
        enum machine_state
        {
          http_state_retriving_comand_line = 0,
          http_state_retriving_header = 1,
          http_state_retriving_body = 2,
          http_state_connection_close = 3,
          http_state_error = 4,
        };

        enum body_transfer_type
        {
          http_body_transfer_measure = 1,    // "Content-Length"
          http_body_transfer_undefined = 5,  // between requests
        };

        // Asked once the head of a request other than OPTIONS is complete,
        // before any byte of its body is kept: false refuses the request
        // with the answer filled in `refusal`.
        virtual bool check_head(const http_request_info& query_info, http_response_info& refusal);

        bool handle_buff_in();
        bool handle_request_line_step();
        bool handle_header_step();
        bool handle_invoke_query_line(std::size_t line_end);
        std::size_t match_end_of_header(const std::string& buf);
        bool analize_cached_request_header_and_invoke_state(std::size_t pos);
        bool handle_retriving_query_body();
        bool handle_body_by_length();
        bool handle_request_and_send_response(http_request_info& query_info);
        // Sends the answer, or holds it back for `delay`: nothing after it
        // is parsed meanwhile. A large body is moved into the send queue as
        // it is, not copied behind the head.
        void send_response(http_request_info& query_info, http_response_info& response,
                           std::chrono::milliseconds delay = std::chrono::milliseconds(0));
        // Sends the held answer when it is due; false while it waits, or
        // when the connection is to end after it.
        bool release_held_answer();
        // For the server object's request handler: the request is taken
        // over, its answer comes through the object returned.
        later_answer defer_answer();
        // Sends the answer of a request taken over once it is there; false
        // while it is not, or when the connection is to end after it.
        bool release_awaited_answer();
        std::string get_response_header(const http_response_info& response, http_request_info& query_info);
        void set_ready_state();
        // Answers `code` with "Connection: close", enters the error state
        // and returns false: the connection ends after the answer.
        bool refuse(int code, const char* comment);
        bool refuse_too_long();
        std::string log_prefix() const;

        // A short prefix of a text with every byte outside printable ASCII
        // escaped: request lines and header values can carry secrets and
        // control characters.
        static std::string log_excerpt(const std::string& text, std::size_t limit = logged_request_line);

        std::string m_cache;
        machine_state m_state;
        body_transfer_type m_body_transfer_type;
        bool m_stop_handling;
        http_request_info m_query_info;
        std::size_t m_len_summary;
        std::size_t m_len_remain;
        config_type& m_config;
        bool m_want_close;
        std::size_t m_newlines;
        std::size_t m_bytes_read;  // of the current request, as consumed
        i_service_endpoint* m_psnd_hndlr;
        t_connection_context& m_conn_context;
        bool m_counted;
        // The body of a refused request is read past without being kept.
        bool m_discard_body;
        // Where the search for the end of the head resumes, and whether that
        // point starts a line.
        std::size_t m_head_scanned;
        bool m_head_line_start;
        std::function<bool()> m_send_room;
        bool m_room_wait;
        // Set by check_head with a refusal: how long it waits before it goes
        // out, and whether the connection ends after it.
        std::chrono::milliseconds m_refusal_delay;
        bool m_refusal_closes;
        std::string m_held_answer;
        std::chrono::steady_clock::time_point m_held_until;
        // A request taken over: where its answer arrives, and the request's
        // head (without its body), which the answer's head follows.
        std::shared_ptr<awaited_answer> m_awaited;
        http_request_info m_awaited_query;
      };

      // The handler every connection of the RPC server carries: the login
      // check first, then the server object's request handler.
      template <class t_connection_context = connection_context_base>
      class http_custom_handler : public simple_http_connection_handler<t_connection_context>
      {
      public:
        typedef t_connection_context connection_context;
        typedef custom_handler_config<t_connection_context> config_type;

        http_custom_handler(i_service_endpoint* endpoint, config_type& config, t_connection_context& conn_context);

        bool handle_request(const http_request_info& query_info, http_response_info& response) override;
        bool thread_init() override;
        bool thread_deinit() override;

      protected:
        // The login, checked when the head is complete.
        bool check_head(const http_request_info& query_info, http_response_info& refusal) override;

      private:
        // Wrong logins a connection may make (since its last good one); the
        // refusal of the last one closes it.
        static constexpr std::size_t max_login_failures = 5;

        config_type& m_config;
        http_server_auth m_auth;  // shares the server's login state
        std::size_t m_login_failures;
      };

      extern template class simple_http_connection_handler<connection_context_base>;
      extern template class http_custom_handler<connection_context_base>;
    }
  }
}
