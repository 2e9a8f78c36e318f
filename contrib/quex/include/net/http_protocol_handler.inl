// Member definitions of the HTTP protocol handlers. Include this file only
// where a handler is instantiated for a new connection-context type.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>

#include <boost/algorithm/string/trim.hpp>

#include "file_io_utils.h"
#include "log.h"
#include "memwipe.h"
#include "net/http_head_parser.h"
#include "net/http_protocol_handler.h"
#include "net_parse_helpers.h"
#include "string_tools.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      namespace detail
      {
        // Requests of HTTP/1.0 and older end their connection after the
        // answer unless they ask to keep it.
        inline bool older_than_1_1(const http_request_info& request)
        {
          return request.m_http_ver_major < 1 || (request.m_http_ver_major == 1 && request.m_http_ver_minor == 0);
        }

        // Whether a comma-separated field value lists `word` (letter case
        // ignored, blanks around items skipped).
        inline bool lists_token(boost::string_ref value, boost::string_ref word)
        {
          while (!value.empty())
          {
            const std::size_t comma = std::min(value.find(','), value.size());
            boost::string_ref item = value.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
              item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
              item.remove_suffix(1);
            if (equal_no_case(item, word))
              return true;
            value.remove_prefix(std::min(comma + 1, value.size()));
          }
          return false;
        }

        inline bool expects_continue(const http_header_info& info)
        {
          for (const auto& field : info.m_etc_fields)
            if (equal_no_case(field.first, "Expect") && lists_token(field.second, "100-continue"))
              return true;
          return false;
        }

        // The answer's time in the POSIX locale's words, whatever locale the
        // process runs in.
        inline std::string http_date_now()
        {
          static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
          static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
          const std::time_t now = std::time(nullptr);
          std::tm parts{};
          gmtime_r(&now, &parts);
          char text[64];
          std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday % 7],
                        parts.tm_mday, months[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                        parts.tm_sec);
          return text;
        }

        // The request target goes into an HTML page: markup in it must stay
        // text.
        inline std::string html_escape(const std::string& text)
        {
          std::string out;
          out.reserve(text.size());
          for (const char c : text)
          {
            switch (c)
            {
            case '&':
              out += "&amp;";
              break;
            case '<':
              out += "&lt;";
              break;
            case '>':
              out += "&gt;";
              break;
            case '"':
              out += "&quot;";
              break;
            case '\'':
              out += "&#39;";
              break;
            default:
              out += c;
            }
          }
          return out;
        }

        // Request bytes are kept in texts that grow as they arrive and lose
        // their front as they are read. Both are done here so that no copy
        // of them outlives its use: a text that outgrows its room moves to a
        // larger one and wipes the old, and bytes an erase moved past the
        // end are wiped.
        inline void append_wiped(std::string& text, const char* bytes, std::size_t count)
        {
          if (count > text.capacity() - text.size())
          {
            std::string larger;
            larger.reserve(std::max(text.size() + count, 2 * text.capacity()));
            larger.append(text);
            wipe_text(text);
            text.swap(larger);
          }
          text.append(bytes, count);
        }

        inline void erase_front_wiped(std::string& text, std::size_t count)
        {
          const std::size_t before = text.size();
          text.erase(0, count);
          const std::size_t after = text.size();
          // Still in the text's room, past its new end.
          memwipe(text.data() + after, before - after);
        }

        // A text moved to a room of its size; the larger room is wiped.
        inline void shrink_wiped(std::string& text)
        {
          std::string smaller(text);
          wipe_text(text);
          text.swap(smaller);
        }

        inline bool has_parent_segment(const std::string& path)
        {
          std::size_t start = 0;
          while (start <= path.size())
          {
            const std::size_t end = std::min(path.find('/', start), path.size());
            if (path.compare(start, end - start, "..") == 0 && end - start == 2)
              return true;
            start = end + 1;
          }
          return false;
        }
      }

      template <class t_connection_context>
      simple_http_connection_handler<t_connection_context>::simple_http_connection_handler(
        i_service_endpoint* endpoint, config_type& config, t_connection_context& conn_context)
        : m_cache(),
          m_state(http_state_retriving_comand_line),
          m_body_transfer_type(http_body_transfer_undefined),
          m_stop_handling(false),
          m_query_info(),
          m_len_summary(0),
          m_len_remain(0),
          m_config(config),
          m_want_close(false),
          m_newlines(0),
          m_bytes_read(0),
          m_psnd_hndlr(endpoint),
          m_conn_context(conn_context),
          m_counted(false),
          m_discard_body(false),
          m_head_scanned(0),
          m_head_line_start(true),
          m_send_room(),
          m_room_wait(false),
          m_refusal_delay(0),
          m_refusal_closes(false),
          m_held_answer(),
          m_held_until(),
          m_awaited(),
          m_awaited_query()
      {}

      template <class t_connection_context>
      simple_http_connection_handler<t_connection_context>::~simple_http_connection_handler()
      {
        // A connection that ends mid-request, or with bytes of the next
        // one read, takes none of them to the heap.
        wipe_text(m_cache);
        wipe_text(m_held_answer);
        unregister_connection();
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::register_connection()
      {
        std::lock_guard<critical_section> guard(m_config.m_lock);
        ++m_config.m_connections[m_conn_context.m_peer_address.host_str()];
        ++m_config.m_connection_count;
        m_counted = true;
        return true;
      }

      template <class t_connection_context>
      void simple_http_connection_handler<t_connection_context>::unregister_connection() noexcept
      {
        try
        {
          std::lock_guard<critical_section> guard(m_config.m_lock);
          if (!m_counted)
            return;
          m_counted = false;
          if (m_config.m_connection_count > 0)
            --m_config.m_connection_count;
          const auto found = m_config.m_connections.find(m_conn_context.m_peer_address.host_str());
          if (found != m_config.m_connections.end())
          {
            if (found->second > 1)
              --found->second;
            else
              m_config.m_connections.erase(found);
          }
        }
        catch (...)
        {
          // The counts are only admission bookkeeping.
        }
      }

      template <class t_connection_context>
      net_utils::request_phase simple_http_connection_handler<t_connection_context>::request_phase() const noexcept
      {
        if (!m_held_answer.empty() || m_room_wait || m_awaited)
          return net_utils::request_phase::busy;
        // The body of a request already answered (refused) is only read
        // past: such a connection waits for its next request and may give
        // its place away.
        if (m_state == http_state_retriving_body)
          return m_discard_body ? net_utils::request_phase::idle : net_utils::request_phase::busy;
        if (m_state == http_state_retriving_header ||
            (m_state == http_state_retriving_comand_line && (!m_cache.empty() || m_newlines != 0)))
          return net_utils::request_phase::head;
        return net_utils::request_phase::idle;
      }

      template <class t_connection_context>
      std::string simple_http_connection_handler<t_connection_context>::refusal_message()
      {
        return "HTTP/1.1 503 Service Unavailable\r\nServer: Quex-based\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
      }

      template <class t_connection_context>
      std::string simple_http_connection_handler<t_connection_context>::log_prefix() const
      {
        return "[" + print_connection_context(m_conn_context) + "] ";
      }

      template <class t_connection_context>
      std::string simple_http_connection_handler<t_connection_context>::log_excerpt(const std::string& text,
                                                                                   const std::size_t limit)
      {
        std::string out;
        const std::size_t shown = std::min(text.size(), limit);
        out.reserve(shown + 8);
        for (std::size_t i = 0; i < shown; ++i)
        {
          const unsigned char c = static_cast<unsigned char>(text[i]);
          if (c >= 0x20 && c < 0x7f && c != '\\')
            out += static_cast<char>(c);
          else
          {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
          }
        }
        if (text.size() > limit)
          out += "...";
        return out;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_recv(const void* ptr, std::size_t cb)
      {
        if (cb != 0)
          detail::append_wiped(m_cache, static_cast<const char*>(ptr), cb);
        const bool res = handle_buff_in();
        // What is read of a connection is its own buffer, given back when it
        // is empty: an idle connection holds none.
        if (m_cache.empty() && m_cache.capacity() > max_kept_cache)
        {
          wipe_text(m_cache);
          std::string().swap(m_cache);
        }
        // A close waits for an answer held back, and, when asked for while
        // the body of a refused request is still arriving, for that body:
        // closing on unread bytes resets the connection, which can destroy
        // the answer before the client reads it.
        if (!m_held_answer.empty() || m_awaited)
          return true;
        if (m_want_close && m_state != http_state_retriving_body)
          return false;
        return res;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_buff_in()
      {
        m_stop_handling = false;
        m_room_wait = false;
        while (!m_stop_handling)
        {
          // Nothing after an answer held back, or one still being made,
          // goes out before it.
          if (!m_held_answer.empty() && !release_held_answer())
            return true;
          if (m_awaited && !release_awaited_answer())
            return true;
          switch (m_state)
          {
          case http_state_retriving_comand_line:
            if (!handle_request_line_step())
              return false;
            break;
          case http_state_retriving_header:
            if (!handle_header_step())
              return false;
            break;
          case http_state_retriving_body:
            // The bytes after a body (a pipelined request) are parsed in the
            // same call, so the cut of the chunks changes nothing.
            if (!handle_retriving_query_body())
              return false;
            break;
          case http_state_connection_close:
            return false;
          case http_state_error:
            MCERROR("net.http", log_prefix() << "simple_http_connection_handler::handle_char_out: Error state!!!");
            return false;
          default:
            MCERROR("net.http", log_prefix() << "simple_http_connection_handler::handle_char_out: Wrong state: "
                                             << static_cast<int>(m_state));
            return false;
          }
          if (m_cache.empty())
            m_stop_handling = true;
        }
        return true;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_request_line_step()
      {
        if (m_cache.empty())
          return true;
        // Back-pressure: a peer that does not read its answers gets no more
        // of its requests answered until the queue has room again.
        if (m_send_room && !m_send_room())
        {
          m_room_wait = true;
          m_stop_handling = true;
          return true;
        }
        const std::size_t k = std::min(m_cache.find_first_not_of("\r\n"), m_cache.size());
        if (k != 0)
        {
          m_newlines += k;
          if (m_newlines > max_leading_newlines)
          {
            MCERROR("net.http", "simple_http_connection_handler::handle_buff_out: Too many starting newlines");
            return refuse(400, "Bad Request");
          }
          m_bytes_read += k;
          detail::erase_front_wiped(m_cache, k);
          return true;
        }

        // The line feed must come within the first 9001 bytes, however many
        // of them have arrived.
        const std::size_t window = std::min(m_cache.size(), max_request_line + 1);
        const void* const line_feed = std::memchr(m_cache.data(), '\n', window);
        if (line_feed)
        {
          // A failure leaves the error state, reported by the next pass.
          handle_invoke_query_line(static_cast<std::size_t>(static_cast<const char*>(line_feed) - m_cache.data()) + 1);
          return true;
        }
        m_stop_handling = true;
        if (m_cache.size() > max_request_line)
        {
          MCERROR("net.http", log_prefix() << "simple_http_connection_handler::handle_buff_out: Too long URI line");
          return refuse(414, "URI Too Long");
        }
        return true;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_header_step()
      {
        const std::size_t pos = match_end_of_header(m_cache);
        if (pos == std::string::npos)
        {
          m_stop_handling = true;
          if (m_cache.size() > max_head)
          {
            MCERROR("net.http", log_prefix() << "simple_http_connection_handler::handle_buff_in: Too long header area");
            return refuse(431, "Request Header Fields Too Large");
          }
          return true;
        }
        return analize_cached_request_header_and_invoke_state(pos);
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_invoke_query_line(const std::size_t line_end)
      {
        boost::string_ref line(m_cache.data(), line_end - 1);
        if (!line.empty() && line.back() == '\r')
          line.remove_suffix(1);
        request_line parsed;
        const head_status status = parse_request_line(line, parsed);
        if (status == head_status::bad_version)
        {
          MCERROR("net.http", "Failed to analyze method");
          refuse(400, "Bad Request");
          return false;
        }
        if (status == head_status::bad_start_line)
        {
          MCERROR("net.http", log_prefix()
                                << "simple_http_connection_handler<t_connection_context>::handle_invoke_query_line(): "
                                   "Failed to match first line: "
                                << log_excerpt(m_cache.substr(0, std::min(line_end, logged_request_line + 1))));
          refuse(400, "Bad Request");
          return false;
        }

        m_query_info.m_http_ver_major = parsed.version_major;
        m_query_info.m_http_ver_minor = parsed.version_minor;
        m_query_info.m_full_request_str.assign(m_cache, 0, line_end);
        if (status == head_status::unsupported_version)
        {
          MCERROR("net.http", log_prefix() << "HTTP version not served: " << parsed.version_major << "."
                                           << parsed.version_minor);
          refuse(505, "HTTP Version Not Supported");
          return false;
        }
        if (status == head_status::unknown_method)
        {
          MCERROR("net.http", log_prefix() << "Method not served: " << log_excerpt(std::string(parsed.method_text)));
          refuse(501, "Not Implemented");
          return false;
        }
        m_query_info.m_http_method = parsed.method;
        m_query_info.m_URI.assign(parsed.target.data(), parsed.target.size());
        m_query_info.m_http_method_str.assign(parsed.method_text.data(), parsed.method_text.size());
        parse_uri(m_query_info.m_URI, m_query_info.m_uri_content);

        m_bytes_read += line_end;
        detail::erase_front_wiped(m_cache, line_end);
        m_state = http_state_retriving_header;
        m_head_scanned = 0;
        m_head_line_start = true;
        return true;
      }

      template <class t_connection_context>
      std::size_t simple_http_connection_handler<t_connection_context>::match_end_of_header(const std::string& buf)
      {
        // The head ends with its first empty line (a line feed, or CR LF, at
        // the start of a line; the head itself starts a line), searched in
        // its first 100000 bytes only. The search resumes where the previous
        // chunk left it.
        const std::size_t n = std::min(buf.size(), max_head);
        std::size_t i = std::min(m_head_scanned, n);
        bool line_start = m_head_line_start;
        for (; i < n; ++i)
        {
          const char c = buf[i];
          if (c == '\n')
          {
            if (line_start)
              return i + 1;
            line_start = true;
            continue;
          }
          if (c == '\r' && line_start)
          {
            if (i + 1 >= n)
              break;  // decided by the next byte
            if (buf[i + 1] == '\n')
              return i + 2;
          }
          line_start = false;
        }
        m_head_scanned = i;
        m_head_line_start = line_start;
        return std::string::npos;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::analize_cached_request_header_and_invoke_state(
        std::size_t pos)
      {
        // The head itself can hold the login or a cookie: not logged.
        MCTRACE("net.http", "HTTP HEAD: " << pos << " bytes after " << log_excerpt(m_query_info.m_full_request_str));

        m_query_info.m_request_head_size = pos;
        m_query_info.m_request_head.assign(m_cache, 0, pos);
        const head_status fields =
          parse_fields(boost::string_ref(m_cache.data(), pos), m_query_info.m_header_info, field_rules::request);
        detail::erase_front_wiped(m_cache, pos);
        m_bytes_read += pos;
        if (fields != head_status::ok)
        {
          MCERROR("net.http", log_prefix() << (fields == head_status::conflicting_length
                                                 ? "Two different \"Content-Length\" fields"
                                                 : "A header line is not a field"));
          return refuse(400, "Bad Request");
        }

        // The body is delimited by "Content-Length" only. A chunked body is
        // refused before any of it is read: its bytes must not be taken for
        // a request. With both fields a peer and a proxy before us could cut
        // the stream differently, so that is refused too.
        const http_header_info& info = m_query_info.m_header_info;
        const bool has_body_length = !info.m_content_length.empty();
        if (!info.m_transfer_encoding.empty())
        {
          if (has_body_length)
          {
            MCERROR("net.http", log_prefix() << "Both \"Content-Length\" and \"Transfer-Encoding\"");
            return refuse(400, "Bad Request");
          }
          MCERROR("net.http", log_prefix() << "A body without \"Content-Length\" is not read");
          return refuse(411, "Length Required");
        }
        std::uint64_t length = 0;
        if (has_body_length && (!parse_content_length(info.m_content_length, length) ||
                                length > std::numeric_limits<std::size_t>::max()))
        {
          MCERROR("net.http", log_prefix() << "simple_http_connection_handler<t_connection_context>::analize_cached_"
                                              "request_header_and_invoke_state(): Failed to "
                                              "get_len_from_content_lenght();, m_query_info.m_content_length="
                                           << log_excerpt(info.m_content_length));
          return refuse(400, "Bad Request");
        }
        m_len_summary = static_cast<std::size_t>(length);
        const bool too_long = m_len_summary > m_config.m_max_content_length ||
                              m_bytes_read > m_config.m_max_content_length - m_len_summary;
        // A client that waits for "100 Continue" sends the body only after
        // it; one answered at once sends none.
        const bool waits_for_continue = m_len_summary > 0 && !detail::older_than_1_1(m_query_info) && detail::expects_continue(info);

        // Requests that reach no handler are answered now; their bodies are
        // read past without being kept. The login is checked before any
        // byte of the body is kept, so a refused request costs the server no
        // memory for its body.
        bool answered = false;
        // A body too large, or one the client will not send, is not read
        // past: the connection ends after the answer.
        const bool end_after_answer = too_long || waits_for_continue;
        if (m_query_info.m_http_method == http_method_options)
        {
          if (too_long)
            return refuse_too_long();
          answered = true;
          if (end_after_answer)
            m_query_info.m_header_info.m_connection = "close";
          handle_request_and_send_response(m_query_info);
        }
        else
        {
          http_response_info refusal;
          m_refusal_delay = std::chrono::milliseconds(0);
          m_refusal_closes = false;
          if (!check_head(m_query_info, refusal))
          {
            answered = true;
            if (end_after_answer || m_refusal_closes)
              m_query_info.m_header_info.m_connection = "close";
            send_response(m_query_info, refusal, m_refusal_delay);
          }
        }
        if (answered)
        {
          if (m_len_summary == 0 || end_after_answer || m_refusal_closes)
          {
            set_ready_state();
            return !m_want_close;
          }
          // The body is read past, and the connection serves the next
          // request.
          m_state = http_state_retriving_body;
          m_body_transfer_type = http_body_transfer_measure;
          m_discard_body = true;
          m_len_remain = m_len_summary;
          return true;
        }

        if (too_long)
          return refuse_too_long();

        if (has_body_length)
        {
          m_state = http_state_retriving_body;
          m_body_transfer_type = http_body_transfer_measure;
          m_len_remain = m_len_summary;
          if (m_len_remain == 0)
          {
            if (handle_request_and_send_response(m_query_info))
              set_ready_state();
            else
              m_state = http_state_error;
          }
          else if (waits_for_continue)
            m_psnd_hndlr->do_send(byte_slice{std::string("HTTP/1.1 100 Continue\r\n\r\n")});
          return true;
        }

        handle_request_and_send_response(m_query_info);
        set_ready_state();
        return true;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::refuse_too_long()
      {
        MCERROR("net.http", "simple_http_connection_handler::handle_buff_in: Too much data: got "
                              << m_bytes_read << " + " << m_len_summary);
        return refuse(413, "Payload Too Large");
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::refuse(const int code, const char* comment)
      {
        // The answer says the connection ends, and nothing after it is read.
        m_query_info.m_header_info.m_connection = "close";
        http_response_info response;
        response.m_response_code = code;
        response.m_response_comment = comment;
        send_response(m_query_info, response);
        m_want_close = true;
        m_state = http_state_error;
        return false;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::check_head(const http_request_info&,
                                                                            http_response_info&)
      {
        return true;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_retriving_query_body()
      {
        return handle_body_by_length();
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_body_by_length()
      {
        const std::size_t take = std::min(m_len_remain, m_cache.size());
        if (!m_discard_body)
          detail::append_wiped(m_query_info.m_body, m_cache.data(), take);
        detail::erase_front_wiped(m_cache, take);
        m_len_remain -= take;
        m_bytes_read += take;
        if (m_len_remain)
          return true;

        if (m_discard_body)
        {
          // The refused request was answered when its head was complete.
          m_discard_body = false;
          set_ready_state();
          return true;
        }
        if (handle_request_and_send_response(m_query_info))
          set_ready_state();
        else
          m_state = http_state_error;
        return true;
      }

      template <class t_connection_context>
      void simple_http_connection_handler<t_connection_context>::set_ready_state()
      {
        m_stop_handling = false;
        // After an answer that closes the connection nothing more is parsed.
        m_state = m_want_close ? http_state_connection_close : http_state_retriving_comand_line;
        m_body_transfer_type = http_body_transfer_undefined;
        // The request goes with its memory: clearing, or assigning an empty
        // record, keeps the capacity of a large body for as long as the
        // connection lives. The record wipes its texts as it goes; one made
        // anew in its place has nothing to wipe.
        static_assert(std::is_nothrow_default_constructible<http_request_info>::value, "made anew in place");
        m_query_info.~http_request_info();
        new (&m_query_info) http_request_info();
        if (m_cache.capacity() > max_kept_cache && m_cache.capacity() > 2 * m_cache.size())
          detail::shrink_wiped(m_cache);
        m_len_summary = 0;
        m_len_remain = 0;
        m_newlines = 0;
        m_bytes_read = 0;
        m_discard_body = false;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_request_and_send_response(
        http_request_info& query_info)
      {
        http_response_info response;
        bool res = true;
        if (query_info.m_http_method != http_method_options)
        {
          res = handle_request(query_info, response);
          if (m_awaited)
          {
            // Taken over: the answer's head is made when it comes, from the
            // request's head. The body stays with the request.
            std::string body;
            body.swap(query_info.m_body);
            m_awaited_query = query_info;
            body.swap(query_info.m_body);
            return true;
          }
          // Every internal server error closes the connection after the
          // answer.
          if (response.m_response_code == 500)
            m_want_close = true;
        }
        else
        {
          // The CORS pre-flight: no login, no handler.
          response.m_response_code = 200;
          response.m_response_comment = "OK";
        }
        send_response(query_info, response);
        return res;
      }

      template <class t_connection_context>
      void simple_http_connection_handler<t_connection_context>::send_response(http_request_info& query_info,
                                                                               http_response_info& response,
                                                                               std::chrono::milliseconds delay)
      {
        std::string response_data = get_response_header(response, query_info);
        MCTRACE("net.http", "HTTP_RESPONSE_HEAD: << \r\n" << response_data);
        // The answer's bytes leave in slices, which wipe them when they are
        // sent; what stays in `response` is wiped with it.

        const bool with_body = (response.m_body.size() && query_info.m_http_method != http_method_head) ||
                               query_info.m_http_method == http_method_options;
        // Small bodies go in one piece with the head; a large one as it is,
        // so that the answer is never held twice.
        const bool apart = with_body && delay <= std::chrono::milliseconds(0) && response.m_body.size() > separate_body;
        if (with_body && !apart)
        {
          std::string whole;
          whole.reserve(response_data.size() + response.m_body.size());
          whole += response_data;
          whole += response.m_body;
          wipe_text(response_data);
          response_data.swap(whole);
        }

        if (delay > std::chrono::milliseconds(0))
        {
          m_held_answer = std::move(response_data);
          m_held_until = std::chrono::steady_clock::now() + delay;
          return;
        }
        m_psnd_hndlr->do_send(byte_slice{std::move(response_data)});
        if (apart)
          m_psnd_hndlr->do_send(byte_slice{std::move(response.m_body)});
        m_psnd_hndlr->send_done();
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::release_held_answer()
      {
        if (std::chrono::steady_clock::now() < m_held_until)
        {
          m_stop_handling = true;
          return false;
        }
        m_psnd_hndlr->do_send(byte_slice{std::move(m_held_answer)});
        m_psnd_hndlr->send_done();
        m_held_answer.clear();
        // A close asked for meanwhile, now that the answer is out.
        if (m_state == http_state_connection_close)
        {
          m_stop_handling = true;
          return false;
        }
        return true;
      }

      template <class t_connection_context>
      later_answer simple_http_connection_handler<t_connection_context>::defer_answer()
      {
        m_awaited = std::make_shared<awaited_answer>();
        return later_answer(m_awaited, m_psnd_hndlr);
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::release_awaited_answer()
      {
        http_response_info response;
        {
          std::lock_guard<std::mutex> guard(m_awaited->lock);
          if (!m_awaited->ready)
          {
            m_stop_handling = true;
            return false;
          }
          response = std::move(m_awaited->response);
        }
        m_awaited.reset();
        if (response.m_response_code == 500)
          m_want_close = true;
        http_request_info query;
        std::swap(query, m_awaited_query);
        send_response(query, response);
        if (m_want_close)
          m_state = http_state_connection_close;
        if (m_state == http_state_connection_close)
        {
          m_stop_handling = true;
          return false;
        }
        return true;
      }

      template <class t_connection_context>
      std::chrono::steady_clock::duration simple_http_connection_handler<t_connection_context>::held_answer_due() const
      {
        if (m_held_answer.empty())
          return std::chrono::steady_clock::duration::max();
        return std::max(m_held_until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
      }

      template <class t_connection_context>
      std::string simple_http_connection_handler<t_connection_context>::get_response_header(
        const http_response_info& response, http_request_info& query_info)
      {
        std::string buf;
        buf.reserve(256);
        // An answer is in the request's version; one to a line that could
        // not be read is in 1.1.
        const bool old_version = !query_info.m_full_request_str.empty() && detail::older_than_1_1(query_info);
        buf += old_version ? "HTTP/1.0 " : "HTTP/1.1 ";
        buf += std::to_string(response.m_response_code);
        buf += ' ';
        buf += response.m_response_comment;
        buf += "\r\nServer: Quex-based\r\nContent-Length: ";
        buf += std::to_string(response.m_body.size());
        buf += "\r\n";
        if (!response.m_mime_type.empty())
        {
          buf += "Content-Type: ";
          buf += response.m_mime_type;
          buf += "\r\n";
        }
        buf += "Last-Modified: ";
        buf += detail::http_date_now();
        buf += "\r\nAccept-Ranges: bytes\r\n";

        std::string& connection = query_info.m_header_info.m_connection;
        boost::algorithm::trim(connection);
        if (!connection.empty() && !string_tools::compare_no_case("close", connection))
        {
          buf += "Connection: close\r\n";
          m_state = http_state_connection_close;
          m_want_close = true;
        }
        else if (old_version)
        {
          // Such a client keeps the connection only when it asked to, and
          // then only when the answer says so.
          if (detail::lists_token(connection, "keep-alive"))
            buf += "Connection: keep-alive\r\n";
          else
          {
            buf += "Connection: close\r\n";
            m_state = http_state_connection_close;
            m_want_close = true;
          }
        }

        const std::string& origin = query_info.m_header_info.m_origin;
        if (!origin.empty())
        {
          const auto& allowed = m_config.m_access_control_origins;
          if (std::binary_search(allowed.begin(), allowed.end(), "*") ||
              std::binary_search(allowed.begin(), allowed.end(), origin))
          {
            buf += "Access-Control-Allow-Origin: " + origin + "\r\n";
            buf += "Access-Control-Expose-Headers: www-authenticate\r\n";
            if (query_info.m_http_method == http_method_options)
              buf += "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With\r\n";
            buf += "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS\r\n";
          }
        }

        for (const auto& field : response.m_additional_fields)
        {
          buf += field.first;
          buf += ": ";
          buf += field.second;
          buf += "\r\n";
        }
        buf += "\r\n";
        return buf;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_request(const http_request_info& query_info,
                                                                                http_response_info& response)
      {
        std::string path = query_info.m_uri_content.m_path;
        if (path == "/")
          path = "/index.html";

        std::string folder;
        {
          std::lock_guard<critical_section> guard(m_config.m_lock);
          folder = m_config.m_folder;
        }
        const std::string destination_file_path = folder + path;

        // Only files inside a configured folder are served: without a folder
        // the path would name any file of the host, and a ".." segment or a
        // link could lead out of the folder, so the resolved path must stay
        // under the resolved folder.
        bool inside = false;
        if (!folder.empty() && !detail::has_parent_segment(path))
        {
          std::error_code ec;
          const std::filesystem::path root = std::filesystem::canonical(folder, ec);
          if (!ec)
          {
            const std::filesystem::path target = std::filesystem::weakly_canonical(destination_file_path, ec);
            if (!ec)
            {
              const auto mismatch = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
              inside = mismatch.first == root.end() && std::filesystem::is_regular_file(target, ec);
            }
          }
        }

        if (inside && file_io_utils::load_file_to_string(destination_file_path, response.m_body, 1000000000))
        {
          MCDEBUG("net.http", " -->> " << log_excerpt(query_info.m_full_request_str) << "\r\n<<--OK");
          response.m_response_code = 200;
          response.m_response_comment = "OK";
          response.m_mime_type = get_file_mime_type(path);
          return true;
        }

        const std::string& line = query_info.m_full_request_str;
        MCWARNING("net.http", "URI \"" << log_excerpt(line.substr(0, line.size() >= 2 ? line.size() - 2 : 0)) << "\" ["
                                       << log_excerpt(destination_file_path, 256) << "] Not Found (404 )");
        response.m_body = get_not_found_response_body(query_info.m_URI);
        response.m_response_code = 404;
        response.m_response_comment = "Not found";
        response.m_mime_type = "text/html";
        return true;
      }

      template <class t_connection_context>
      std::string simple_http_connection_handler<t_connection_context>::get_file_mime_type(const std::string& path)
      {
        static const std::pair<const char*, const char*> table[] = {
          {"gif", "image/gif"}, {"jpg", "image/jpeg"}, {"html", "text/html"},   {"htm", "text/html"},
          {"js", "application/x-javascript"},         {"css", "text/css"},       {"xml", "application/xml"},
          {"svg", "image/svg+xml"}};
        const std::string extension = string_tools::get_extension(path);
        for (const auto& entry : table)
          if (!string_tools::compare_no_case(extension, entry.first))
            return entry.second;
        return {};
      }

      template <class t_connection_context>
      std::string simple_http_connection_handler<t_connection_context>::get_not_found_response_body(
        const std::string& uri)
      {
        return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n<html><head>\r\n<title>404 Not Found</title>\r\n"
               "</head><body>\r\n<h1>Not Found</h1>\r\n<p>The requested URL \r\n" +
               detail::html_escape(uri) + "was not found on this server.</p>\r\n</body></html>\r\n";
      }

      template <class t_connection_context>
      http_custom_handler<t_connection_context>::http_custom_handler(i_service_endpoint* endpoint, config_type& config,
                                                                     t_connection_context& conn_context)
        : simple_http_connection_handler<t_connection_context>(endpoint, config, conn_context),
          m_config(config),
          m_auth(),
          m_login_failures(0)
      {
        // One login state for the whole server, made with its first
        // connection: nonces and failure counts outlive connections.
        std::lock_guard<critical_section> guard(config.m_lock);
        if (config.m_user && !config.m_auth.is_enabled())
          config.m_auth = http_server_auth{*config.m_user, config.m_rng};
        m_auth = config.m_auth;
      }

      template <class t_connection_context>
      bool http_custom_handler<t_connection_context>::check_head(const http_request_info& query_info,
                                                                 http_response_info& refusal)
      {
        if (!m_auth.is_enabled())
          return true;
        bool failed = false;
        std::chrono::milliseconds delay{0};
        boost::optional<http_response_info> challenge = m_auth.do_get_response(
          query_info, this->m_conn_context.m_peer_address.host_str(), m_login_failures, failed, delay);
        if (!challenge)
          return true;
        refusal = std::move(*challenge);
        // Guessing passwords is slowed down for the host, and a connection
        // gets only a few guesses.
        this->m_refusal_delay = delay;
        if (failed && m_login_failures >= max_login_failures)
          this->m_refusal_closes = true;
        return false;
      }

      template <class t_connection_context>
      bool http_custom_handler<t_connection_context>::handle_request(const http_request_info& query_info,
                                                                     http_response_info& response)
      {
        if (!m_config.m_phandler)
        {
          MCERROR("net.http", "m_config.m_phandler is NULL!!!!");
          response.m_response_code = 500;
          response.m_response_comment = "Internal Server Error";
          return false;
        }

        // The login was checked when the head was complete (check_head),
        // before the body was read.
        response.m_mime_type = "text/plain";
        response.m_response_code = 200;
        response.m_response_comment = "OK";
        response.m_body.clear();
        const answer_deferral defer = [this] { return this->defer_answer(); };
        return m_config.m_phandler->handle_http_request(query_info, response, this->m_conn_context, defer);
      }

      template <class t_connection_context>
      bool http_custom_handler<t_connection_context>::thread_init()
      {
        return m_config.m_phandler ? m_config.m_phandler->server_thread_init() : true;
      }

      template <class t_connection_context>
      bool http_custom_handler<t_connection_context>::thread_deinit()
      {
        return m_config.m_phandler ? m_config.m_phandler->server_thread_deinit() : true;
      }
    }
  }
}
