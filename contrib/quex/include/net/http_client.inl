// The HTTP client's member definitions. Included by the library, which
// instantiates the client over its blocking transport, and by code that
// instantiates it over a transport of its own (the fuzz target's).
#pragma once

#include <climits>
#include <cstring>

#include <boost/asio/error.hpp>

#include "log.h"
#include "net/http_client.h"
#include "net/http_head_parser.h"
#include "string_tools.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      namespace client_detail
      {
        inline bool is_space(char c) noexcept
        {
          return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        }

        using http::equal_no_case;

        inline bool starts_with_no_case(boost::string_ref text, boost::string_ref prefix) noexcept
        {
          return text.size() >= prefix.size() && equal_no_case(text.substr(0, prefix.size()), prefix);
        }

        inline bool contains_no_case(boost::string_ref text, boost::string_ref word) noexcept
        {
          for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
            if (equal_no_case(text.substr(i, word.size()), word))
              return true;
          return false;
        }

        inline boost::string_ref skip_space(boost::string_ref text) noexcept
        {
          while (!text.empty() && is_space(text.front()))
            text.remove_prefix(1);
          return text;
        }

        // A Connection value that starts, after white space, with "close".
        inline bool is_connection_close_field(const std::string& value) noexcept
        {
          return starts_with_no_case(skip_space(value), "close");
        }

        // "multipart/<subtype>; boundary=..." after optional white space.
        inline bool is_multipart_body(const http_header_info& info) noexcept
        {
          boost::string_ref text = skip_space(info.m_content_type);
          if (!starts_with_no_case(text, "multipart/"))
            return false;
          text.remove_prefix(10);
          std::size_t subtype = 0;
          while (subtype < text.size() &&
                 (std::isalnum(static_cast<unsigned char>(text[subtype])) || text[subtype] == '_' ||
                  text[subtype] == '-'))
            ++subtype;
          return subtype > 0 && starts_with_no_case(text.substr(subtype), "; boundary=");
        }

        inline bool is_hex(char c) noexcept
        {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }

        // A hexadecimal number as formatted input reads it: leading white
        // space skipped, digits taken as far as they go.
        inline bool parse_chunk_size(boost::string_ref text, std::uint64_t& size) noexcept
        {
          text = skip_space(text);
          std::uint64_t value = 0;
          std::size_t digits = 0;
          for (; digits < text.size() && is_hex(text[digits]); ++digits)
          {
            const char c = text[digits];
            const unsigned nibble = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            if (value > (UINT64_MAX >> 4))
              return false;
            value = value << 4 | nibble;
          }
          if (digits == 0)
            return false;
          size = value;
          return true;
        }

        inline bool connection_gone(const boost::system::error_code& error) noexcept
        {
          return error == boost::asio::error::eof || error == boost::asio::error::connection_reset ||
                 error == boost::asio::error::connection_aborted || error == boost::asio::error::broken_pipe ||
                 error == boost::asio::error::not_connected;
        }
      }

      template <typename net_client_type>
      http_simple_client_template<net_client_type>::http_simple_client_template()
        : i_target_handler(),
          abstract_http_client(),
          m_transport(),
          m_host(),
          m_port(),
          m_auth(),
          m_header_text(),
          m_response(),
          m_len_in_total(0),
          m_len_in_remain(0),
          m_body_handler(),
          m_read_state(reciev_machine_state_header),
          m_chunk_state(http_chunked_state_chunk_head),
          m_chunk_buffer(),
          m_auto_connect(true),
          m_limits(),
          m_reply_bytes(0),
          m_body_too_long(false),
          m_drop_connection(false),
          m_lock()
      {}

      template <typename net_client_type>
      http_simple_client_template<net_client_type>::~http_simple_client_template() = default;

      template <typename net_client_type>
      void http_simple_client_template<net_client_type>::set_server(std::string host, std::string port,
                                                                    boost::optional<login> user,
                                                                    ssl_options_t ssl_options)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        disconnect();
        m_host = std::move(host);
        m_port = std::move(port);
        if (user)
          m_auth.emplace(std::move(*user));
        else
          m_auth = boost::none;
        m_transport.set_ssl(std::move(ssl_options));
      }

      template <typename net_client_type>
      void http_simple_client_template<net_client_type>::set_limits(const http_client_limits& limits)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_limits = limits;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::connect(std::chrono::milliseconds timeout)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_transport.connect(m_host, m_port, timeout);
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::disconnect()
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_transport.disconnect();
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::is_connected(bool* ssl)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_transport.is_connected(ssl);
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::handle_target_data(std::string& piece)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        std::string& body = m_response.m_body;
        if (piece.size() > m_limits.max_body_size - std::min(m_limits.max_body_size, body.size()))
        {
          MCERROR("net.http", "HTTP reply body exceeds " << m_limits.max_body_size << " bytes");
          m_body_too_long = true;
          return false;
        }
        // Grown by doubling, but never beyond the bound (reserve on the
        // string itself may round a request up to twice its capacity).
        const std::size_t needed = body.size() + piece.size();
        if (needed > body.capacity())
        {
          std::string grown;
          grown.reserve(std::min(std::max(needed, 2 * body.capacity()), m_limits.max_body_size));
          grown.append(body);
          body.swap(grown);
        }
        body.append(piece);
        piece.clear();
        return true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::on_header(const http_response_info&)
      {
        return true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::invoke_get(boost::string_ref uri,
                                                                    std::chrono::milliseconds timeout,
                                                                    const std::string& body,
                                                                    const http_response_info** response,
                                                                    const fields_list& additional_params)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return invoke(uri, "GET", body, timeout, response, additional_params);
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::invoke_post(boost::string_ref uri, const std::string& body,
                                                                     std::chrono::milliseconds timeout,
                                                                     const http_response_info** response,
                                                                     const fields_list& additional_params)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return invoke(uri, "POST", body, timeout, response, additional_params);
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::ensure_connection(std::chrono::milliseconds timeout,
                                                                           bool& fresh)
      {
        fresh = false;
        if (is_connected())
        {
          if (m_transport.idle_connection_usable())
            return true;
          MCDEBUG("net.http", "The server closed the connection while it was idle");
          disconnect();
        }
        if (!m_auto_connect)
        {
          MCWARNING("net.http", "Auto connect attempt to " << m_host << ":" << m_port << " disabled");
          return false;
        }
        MCDEBUG("net.http", "Reconnecting...");
        if (!connect(timeout))
        {
          MCDEBUG("net.http", "Failed to connect to " << m_host << ":" << m_port);
          return false;
        }
        fresh = true;
        return true;
      }

      template <typename net_client_type>
      typename http_simple_client_template<net_client_type>::exchange_result
      http_simple_client_template<net_client_type>::exchange(const std::string& head, boost::string_ref body,
                                                             std::chrono::milliseconds timeout)
      {
        if (!m_transport.send(head, body, timeout))
        {
          return client_detail::connection_gone(m_transport.last_error()) ? exchange_result::send_failed_closed
                                                                          : exchange_result::send_failed;
        }
        // The whole request is the server's now: its answer is what an
        // owed call waits for, through an interruption too.
        ++m_requests_delivered;
        struct owed_reading
        {
          net_client_type& transport;
          const bool owed;
          ~owed_reading()
          {
            if (owed)
              transport.owe_answer(false);
          }
        } const reading{m_transport, m_answers_owed.load()};
        if (reading.owed)
          m_transport.owe_answer(true);
        m_response.clear();
        m_read_state = reciev_machine_state_header;
        if (handle_reciev(timeout))
        {
          // A login refusal: the server did not act on the request.
          if (m_response.m_response_code == 401)
            --m_requests_delivered;
          return exchange_result::done;
        }
        if (m_reply_bytes == 0 && client_detail::connection_gone(m_transport.last_error()))
          return exchange_result::closed_before_reply;
        return exchange_result::failed;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::invoke(boost::string_ref uri, boost::string_ref method,
                                                                boost::string_ref body,
                                                                std::chrono::milliseconds timeout,
                                                                const http_response_info** response,
                                                                const fields_list& additional_params)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_requests_delivered = 0;
        if (calls_interrupted())
          return false;

        timeout = capped_timeout(timeout);
        const std::chrono::milliseconds call_time =
          m_limits.max_call_time ? capped_timeout(*m_limits.max_call_time) : timeout;
        const auto deadline = deadline_after(std::chrono::steady_clock::now(), call_time);
        m_transport.set_call_deadline(deadline);
        struct lift_deadline
        {
          net_client_type& transport;
          ~lift_deadline() { transport.set_call_deadline(std::chrono::steady_clock::time_point::max()); }
        } const lifted{m_transport};
        // A failure after the deadline is the deadline's doing.
        const auto failed = [this, deadline, call_time] {
          if (std::chrono::steady_clock::now() >= deadline)
            MCERROR("net.http", "HTTP call to " << m_host << ":" << m_port << " ran past its " << call_time.count()
                                                << " ms");
          return false;
        };

        std::string head;
        head.reserve(2048);
        head.append(method.data(), method.size()).append(" ").append(uri.data(), uri.size()).append(" HTTP/1.1\r\n");
        add_field(head, "Host", m_host);
        add_field(head, "Content-Length", std::to_string(body.size()));
        for (const auto& field : additional_params)
          add_field(head, field.first, field.second);

        unsigned sends = 0;
        bool retried = false;
        for (;;)
        {
          bool fresh = false;
          if (!ensure_connection(timeout, fresh))
            return failed();

          const std::size_t head_length = head.size();
          if (m_auth)
          {
            const auto field = m_auth->get_auth_field(method, uri);
            if (field)
              add_field(head, field->first, field->second);
          }
          head += "\r\n";
          const exchange_result result = exchange(head, body, timeout);
          head.resize(head_length);

          // A reused connection that the server had already closed: the
          // request never reached it, so it goes out once more on a new one.
          if (!fresh && !retried &&
              (result == exchange_result::send_failed_closed || result == exchange_result::closed_before_reply))
          {
            MCDEBUG("net.http", "Connection closed by the server, sending the request again on a new connection");
            retried = true;
            disconnect();
            continue;
          }
          if (result == exchange_result::send_failed || result == exchange_result::send_failed_closed)
          {
            MCERROR("net.http", "HTTP_CLIENT: Failed to SEND");
            return failed();
          }
          if (result != exchange_result::done)
            return failed();

          ++sends;
          if (m_response.m_response_code != 401)
          {
            if (response)
              *response = &m_response;
            return true;
          }
          const http_client_auth::status status =
            m_auth ? m_auth->handle_401(m_response) : http_client_auth::bad_credentials;
          if (status == http_client_auth::bad_challenge)
          {
            MCERROR("net.http", "Bad server response for authentication");
            return false;
          }
          if (status == http_client_auth::accepted && sends < 2)
            continue;
          MCERROR("net.http", "Client has incorrect username/password for server requiring authentication");
          return false;
        }
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::handle_reciev(std::chrono::milliseconds timeout)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Nothing of an earlier reply may leak into this one.
        m_header_text.clear();
        m_chunk_buffer.clear();
        m_reply_bytes = 0;
        m_body_too_long = false;
        m_drop_connection = false;

        std::string piece;
        bool need_more = true;
        for (bool reading = true; reading;)
        {
          if (need_more)
          {
            if (!m_transport.recv(piece, timeout))
            {
              MCERROR("net.http", "Unexpected recv fail");
              m_read_state = reciev_machine_state_error;
            }
            else
            {
              m_reply_bytes += piece.size();
              if (piece.empty() && m_read_state != reciev_machine_state_body_connection_close)
                m_read_state = reciev_machine_state_error;
            }
            need_more = false;
          }

          switch (m_read_state)
          {
          case reciev_machine_state_header:
            reading = handle_header(piece, need_more);
            break;
          case reciev_machine_state_body_content_len:
            reading = handle_body_content_len(piece, need_more);
            break;
          case reciev_machine_state_body_connection_close:
            reading = handle_body_until_close(piece, need_more);
            break;
          case reciev_machine_state_body_chunked:
            reading = handle_body_body_chunked(piece, need_more);
            break;
          case reciev_machine_state_done:
          case reciev_machine_state_error:
          default:
            reading = false;
            break;
          }
        }
        m_header_text.clear();

        if (m_read_state == reciev_machine_state_error)
        {
          MCTRACE("net.http", "Returning false because of wrong state machine. state: " << m_read_state);
          // Whatever the server sends next belongs to this reply.
          disconnect();
          // A failed reply's buffers go now: a body refused at its bound is
          // hundreds of megabytes no one will read.
          std::string().swap(m_response.m_body);
          std::string().swap(m_chunk_buffer);
          std::string().swap(m_header_text);
          return false;
        }
        if (m_drop_connection || string_tools::compare_no_case(m_response.m_header_info.m_connection, "close") == 0)
          disconnect();
        return true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::handle_header(std::string& piece, bool& need_more)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const std::size_t searched = m_header_text.size() < 3 ? 0 : m_header_text.size() - 3;
        m_header_text += piece;
        piece.clear();

        const std::size_t end = m_header_text.find("\r\n\r\n", searched);
        if ((end == std::string::npos ? m_header_text.size() : end + 4) > m_limits.max_header_size)
        {
          MCERROR("net.http", "HTTP reply header exceeds " << m_limits.max_header_size << " bytes");
          m_read_state = reciev_machine_state_error;
          return false;
        }
        if (end == std::string::npos)
        {
          need_more = true;
          return true;
        }
        piece.assign(m_header_text, end + 4, std::string::npos);
        m_header_text.resize(end + 4);

        analize_cached_header_and_invoke_state();
        // A reply whose head is broken fails whatever a derived client says.
        if (m_read_state != reciev_machine_state_error && !on_header(m_response))
        {
          MCDEBUG("net.http", "Connection cancelled by on_header");
          m_read_state = reciev_machine_state_done;
          m_drop_connection = true;
          return false;
        }
        m_header_text.clear();
        if (piece.empty() && m_read_state != reciev_machine_state_done && m_read_state != reciev_machine_state_error)
          need_more = true;
        return true;
      }

      template <typename net_client_type>
      void http_simple_client_template<net_client_type>::piece_refused(reciev_machine_state otherwise)
      {
        m_read_state = m_body_too_long ? reciev_machine_state_error : otherwise;
        m_drop_connection = true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::handle_body_content_len(std::string& piece, bool& need_more)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (piece.size() > m_len_in_remain)
        {
          // More bytes than announced: the body ends where the length says,
          // and the connection, out of step now, is dropped after the reply.
          MCERROR("net.http", "The server sent " << (piece.size() - m_len_in_remain)
                                                 << " bytes beyond the announced Content-Length");
          piece.resize(static_cast<std::size_t>(m_len_in_remain));
          m_drop_connection = true;
        }
        m_len_in_remain -= piece.size();
        if (!m_body_handler->process_piece(piece))
        {
          piece_refused(reciev_machine_state_done);
          return false;
        }
        if (m_len_in_remain > 0)
          need_more = true;
        else
          m_read_state = reciev_machine_state_done;
        return true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::handle_body_until_close(std::string& piece, bool& need_more)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (piece.empty())
        {
          m_read_state = reciev_machine_state_done;
          return true;
        }
        need_more = true;
        // The body runs to the end of the connection whatever the receiver
        // answers, unless it outgrows its bound.
        if (!m_body_handler->process_piece(piece) && m_body_too_long)
        {
          m_read_state = reciev_machine_state_error;
          return false;
        }
        return true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::get_chunk_head(boost::string_ref buffer, std::uint64_t& size,
                                                                        std::size_t& consumed)
      {
        consumed = 0;
        std::size_t digits = 0, at = 0;
        for (; at < buffer.size(); ++at)
        {
          const char c = buffer[at];
          if (client_detail::is_hex(c))
            ++digits;
          else if (c == '\n')
            break;
          else if (c != ' ' && c != '\r')
            return false;  // chunk extensions included
        }
        if (at == buffer.size())
          return true;
        if (!client_detail::parse_chunk_size(buffer.substr(0, digits), size))
          return false;

        std::size_t end = at + 1;
        if (size == 0)
        {
          // The last chunk: its line, then CRs and the empty line's LF; no
          // trailer fields.
          while (end < buffer.size() && buffer[end] == '\r')
            ++end;
          if (end == buffer.size())
            return true;
          if (buffer[end] != '\n')
          {
            MCERROR("net.http", "http_stream_filter: Wrong last chunk terminator");
            return false;
          }
          ++end;
        }
        consumed = end;
        return true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::handle_body_body_chunked(std::string& piece, bool& need_more)
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_chunk_buffer.empty())
          m_chunk_buffer.swap(piece);
        else
          m_chunk_buffer += piece;
        piece.clear();

        // Decoded from `at` on; the consumed front is cut once on the way
        // out, so many small chunks in one piece cost no repeated moves.
        std::size_t at = 0;
        const auto keep_rest = [this, &at] {
          m_chunk_buffer.erase(0, at);
          at = 0;
        };
        for (;;)
        {
          if (at == m_chunk_buffer.size())
          {
            m_chunk_buffer.clear();
            need_more = true;
            return true;
          }
          if (m_chunk_state == http_chunked_state_chunk_head)
          {
            // Line ends left over from the previous chunk's data.
            if (m_chunk_buffer[at] == '\r' || m_chunk_buffer[at] == '\n')
            {
              ++at;
              continue;
            }
            std::size_t consumed = 0;
            const boost::string_ref rest = boost::string_ref(m_chunk_buffer).substr(at);
            if (!get_chunk_head(rest, m_len_in_remain, consumed))
            {
              keep_rest();
              MCERROR("net.http",
                      "http_stream_filter::handle_chunked(*) Failed to get length from chunked head:" << m_chunk_buffer);
              m_read_state = reciev_machine_state_error;
              return false;
            }
            if (consumed == 0)
            {
              keep_rest();
              if (m_chunk_buffer.size() > m_limits.max_chunk_buffer)
              {
                MCERROR("net.http", "HTTP chunk-size line exceeds " << m_limits.max_chunk_buffer << " bytes");
                m_read_state = reciev_machine_state_error;
                return false;
              }
              need_more = true;
              return true;
            }
            at += consumed;
            m_chunk_state = http_chunked_state_chunk_body;
            // Each chunk is checked as it is announced, as a Content-Length
            // is: a body that cannot fit is refused before its bytes come.
            m_len_in_total += m_len_in_remain;
            if (m_len_in_remain > m_limits.max_body_size || m_len_in_total > m_limits.max_body_size)
            {
              keep_rest();
              MCERROR("net.http", "HTTP reply body exceeds " << m_limits.max_body_size << " bytes");
              m_body_too_long = true;
              m_read_state = reciev_machine_state_error;
              return false;
            }
            if (m_len_in_remain == 0)
            {
              // Bytes after the last chunk belong to no reply.
              if (at != m_chunk_buffer.size())
                m_drop_connection = true;
              m_chunk_buffer.clear();
              m_read_state = reciev_machine_state_done;
              return true;
            }
            continue;
          }

          std::string chunk;
          const std::size_t available = m_chunk_buffer.size() - at;
          if (m_len_in_remain >= available)
          {
            m_len_in_remain -= available;
            if (at == 0)
              chunk.swap(m_chunk_buffer);  // the whole buffer: no copy
            else
              chunk.assign(m_chunk_buffer, at, available);
            m_chunk_buffer.clear();
            at = 0;
          }
          else
          {
            const std::size_t take = static_cast<std::size_t>(m_len_in_remain);
            chunk.assign(m_chunk_buffer, at, take);
            at += take;
            m_len_in_remain = 0;
          }
          if (!m_body_handler->process_piece(chunk))
          {
            piece_refused(reciev_machine_state_error);
            m_read_state = reciev_machine_state_error;
            return false;
          }
          if (m_len_in_remain == 0)
            m_chunk_state = http_chunked_state_chunk_head;
        }
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::analize_cached_header_and_invoke_state()
      {
        m_response.clear();
        if (!analize_first_response_line())
        {
          m_read_state = reciev_machine_state_error;
          return false;
        }
        if (!parse_header(m_response.m_header_info, m_header_text))
        {
          m_read_state = reciev_machine_state_error;
          return false;
        }
        set_reply_content_encoder();

        http_header_info& info = m_response.m_header_info;
        m_len_in_total = 0;
        bool length_ok = true;
        if (!info.m_content_length.empty())
          length_ok = parse_content_length(info.m_content_length, m_len_in_total);

        const int code = m_response.m_response_code;
        if (m_len_in_total == 0 && ((code >= 100 && code < 200) || code == 204 || code == 304))
        {
          m_read_state = reciev_machine_state_done;
          return true;
        }
        if (!info.m_transfer_encoding.empty())
        {
          std::string& encoding = info.m_transfer_encoding;
          std::size_t first = 0, last = encoding.size();
          while (first < last && client_detail::is_space(encoding[first]))
            ++first;
          while (last > first && client_detail::is_space(encoding[last - 1]))
            --last;
          encoding = encoding.substr(first, last - first);
          if (client_detail::equal_no_case(encoding, "chunked"))
          {
            m_read_state = reciev_machine_state_body_chunked;
            m_chunk_state = http_chunked_state_chunk_head;
            m_len_in_total = 0;  // the chunks announced so far
            return true;
          }
          MCERROR("net.http", "Wrong Transfer-Encoding:" << encoding);
          m_read_state = reciev_machine_state_error;
          return false;
        }
        if (!info.m_content_length.empty())
        {
          if (!length_ok)
          {
            MCERROR("net.http", "http_stream_filter::analize_cached_reply_header_and_invoke_state(): Failed to "
                                "get_len_from_content_lenght();, m_query_info.m_content_length="
                                  << info.m_content_length);
            m_read_state = reciev_machine_state_error;
            return false;
          }
          if (m_len_in_total > m_limits.max_body_size)
          {
            MCERROR("net.http", "HTTP reply announces a body of " << m_len_in_total << " bytes, beyond "
                                                                  << m_limits.max_body_size);
            m_body_too_long = true;
            m_read_state = reciev_machine_state_error;
            return false;
          }
          if (m_len_in_total == 0)
            m_read_state = reciev_machine_state_done;
          else
          {
            m_len_in_remain = m_len_in_total;
            m_read_state = reciev_machine_state_body_content_len;
          }
          return true;
        }
        if (!info.m_connection.empty() && client_detail::is_connection_close_field(info.m_connection))
        {
          m_read_state = reciev_machine_state_body_connection_close;
          return true;
        }
        if (client_detail::is_multipart_body(info))
          MCERROR("net.http", "Unsupported MULTIPART BODY.");
        else
          MCERROR("net.http", "Undefined transfer type, consider http_body_transfer_connection_close method. header: "
                                << m_header_text);
        m_read_state = reciev_machine_state_error;
        return false;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::analize_first_response_line()
      {
        const std::string& text = m_header_text;
        const std::size_t end = text.find('\n');
        boost::string_ref line(text.data(), end == std::string::npos ? 0 : end);
        if (!line.empty() && line.back() == '\r')
          line.remove_suffix(1);
        status_line status;
        if (end == std::string::npos || parse_status_line(line, status) != head_status::ok)
        {
          MCERROR("net.http", "Invalid first response line: " << text.substr(0, end));
          return false;
        }
        m_response.m_http_ver_major = status.version_major;
        m_response.m_http_ver_minor = status.version_minor;
        m_response.m_response_code = status.code;
        m_header_text.erase(0, end + 1);
        return true;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::parse_header(http_header_info& body_info,
                                                                      const std::string& header_text)
      {
        MCTRACE("net.http", "http_stream_filter::parse_cached_header(*)");
        const head_status status = parse_fields(header_text, body_info);
        if (status == head_status::ok)
          return true;
        MCERROR("net.http", "http_stream_filter::parse_cached_header() invalid header in: " << header_text);
        return false;
      }

      template <typename net_client_type>
      bool http_simple_client_template<net_client_type>::set_reply_content_encoder()
      {
        m_body_handler = std::make_shared<do_nothing_sub_handler>(this);
        const std::string& encoding = m_response.m_header_info.m_content_encoding;
        if (client_detail::contains_no_case(encoding, "gzip") || client_detail::contains_no_case(encoding, "deflate"))
          MCERROR("net.http", "GZIP encoding not supported");
        return true;
      }
    }
  }
}
