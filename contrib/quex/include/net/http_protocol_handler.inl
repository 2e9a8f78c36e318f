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

#include <boost/algorithm/string/trim.hpp>
#include <boost/regex.hpp>

#include "file_io_utils.h"
#include "log.h"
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
        // The request line: method word, target, version. Searched in the
        // cache, so "^" also matches after any line break.
        inline const boost::regex& request_line_pattern()
        {
          static const boost::regex pattern(
            "^(((OPTIONS)|(GET)|(HEAD)|(POST)|(PUT)|(DELETE)|(TRACE)) (\\S+) HTTP/(\\d+)\\.(\\d+))\r?\n",
            boost::regex::icase | boost::regex::normal);
          return pattern;
        }

        // One header field. A line break followed by a blank or a tab does not
        // end a value (folded lines stay in it), and a field is complete only
        // once a byte other than those follows its line break.
        inline const boost::regex& header_field_pattern()
        {
          static const boost::regex pattern(
            "\n?((Connection)|(Referer)|(Content-Length)|(Content-Type)|(Transfer-Encoding)|(Content-Encoding)|(Host)|"
            "(Cookie)|(User-Agent)|(Origin)|([\\w-]+?)) ?: ?((.*?)(\r?\n))[^\t ]",
            boost::regex::icase | boost::regex::normal);
          return pattern;
        }

        inline const boost::regex& digits_pattern()
        {
          static const boost::regex pattern("\\d+");
          return pattern;
        }

        template <typename T>
        bool to_number(const std::string& text, T& out)
        {
          const char* const end = text.data() + text.size();
          const auto result = std::from_chars(text.data(), end, out);
          return result.ec == std::errc() && result.ptr == end;
        }

        // Method and version of a request-line match.
        inline bool analize_http_method(const boost::smatch& result, http_method& method, int& http_ver_major,
                                        int& http_ver_minor)
        {
          if (!result[0].matched)
          {
            MCERROR("net.http", "simple_http_connection_handler::analize_http_method() assert failed...");
            return false;
          }
          if (!to_number(result[11].str(), http_ver_major) || !to_number(result[12].str(), http_ver_minor))
            return false;
          if (result[3].matched)
            method = http_method_options;
          else if (result[4].matched)
            method = http_method_get;
          else if (result[5].matched)
            method = http_method_head;
          else if (result[6].matched)
            method = http_method_post;
          else if (result[7].matched)
            method = http_method_put;
          else
            method = http_method_etc;
          return true;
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
          m_room_wait(false)
      {}

      template <class t_connection_context>
      simple_http_connection_handler<t_connection_context>::~simple_http_connection_handler()
      {
        if (!m_counted)
          return;
        try
        {
          std::lock_guard<critical_section> guard(m_config.m_lock);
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
          // A destructor must not throw; the counts are only admission
          // bookkeeping.
        }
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
        std::string buf(static_cast<const char*>(ptr), cb);
        const bool res = handle_buff_in(buf);
        // A close asked for while the body of a refused request is still
        // arriving waits for that body: closing on unread bytes resets the
        // connection, which can destroy the answer before the client reads it.
        if (m_want_close && m_state != http_state_retriving_body)
          return false;
        return res;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_buff_in(std::string& buf)
      {
        if (m_cache.empty())
          m_cache.swap(buf);
        else
          m_cache.append(buf);

        m_stop_handling = false;
        m_room_wait = false;
        while (!m_stop_handling)
        {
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
            m_state = http_state_error;
            return false;
          }
          m_bytes_read += k;
          m_cache.erase(0, k);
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
          m_state = http_state_error;
          return false;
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
            m_state = http_state_error;
            return false;
          }
          return true;
        }
        return analize_cached_request_header_and_invoke_state(pos);
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::handle_invoke_query_line(const std::size_t line_end)
      {
        // Only the first line is matched: a line that is not a request line
        // fails at once, whatever follows it.
        boost::smatch result;
        bool matched = false;
        const auto line_begin = m_cache.cbegin();
        try
        {
          matched = boost::regex_search(line_begin, line_begin + static_cast<std::ptrdiff_t>(line_end), result,
                                        detail::request_line_pattern(),
                                        boost::match_default | boost::match_continuous);
        }
        catch (const std::exception&)
        {
          // The matcher gives up on pathological input: no request line.
          matched = false;
        }
        if (!matched)
        {
          m_state = http_state_error;
          MCERROR("net.http", log_prefix()
                                << "simple_http_connection_handler<t_connection_context>::handle_invoke_query_line(): "
                                   "Failed to match first line: "
                                << log_excerpt(m_cache.substr(0, std::min(line_end, logged_request_line + 1))));
          return false;
        }

        if (!detail::analize_http_method(result, m_query_info.m_http_method, m_query_info.m_http_ver_major,
                                         m_query_info.m_http_ver_minor))
        {
          m_state = http_state_error;
          MCERROR("net.http", "Failed to analyze method");
          return false;
        }

        m_query_info.m_URI = result[10].str();
        parse_uri(m_query_info.m_URI, m_query_info.m_uri_content);
        m_query_info.m_http_method_str = result[2].str();
        m_query_info.m_full_request_str = result[0].str();

        m_bytes_read += line_end;
        m_cache.erase(0, line_end);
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
        parse_cached_header(m_query_info.m_header_info, m_cache, pos);
        m_cache.erase(0, pos);
        m_bytes_read += pos;

        const std::string& content_length = m_query_info.m_header_info.m_content_length;
        const bool has_body_length = !content_length.empty();
        m_len_summary = 0;
        if (has_body_length && !get_len_from_content_lenght(content_length, m_len_summary))
        {
          MCERROR("net.http", log_prefix() << "simple_http_connection_handler<t_connection_context>::analize_cached_"
                                              "request_header_and_invoke_state(): Failed to "
                                              "get_len_from_content_lenght();, m_query_info.m_content_length="
                                           << log_excerpt(content_length));
          m_state = http_state_error;
          return false;
        }
        const bool too_long = m_len_summary > m_config.m_max_content_length ||
                              m_bytes_read > m_config.m_max_content_length - m_len_summary;

        // The login is checked before any byte of the body is kept: a refused
        // request costs the server no memory for its body.
        if (m_query_info.m_http_method != http_method_options)
        {
          http_response_info refusal;
          if (!check_head(m_query_info, refusal))
          {
            send_response(m_query_info, refusal);
            if (m_len_summary == 0)
            {
              set_ready_state();
              return true;
            }
            if (too_long)
            {
              m_state = http_state_error;
              return false;
            }
            // The body is read past, and the connection serves the retry.
            m_state = http_state_retriving_body;
            m_body_transfer_type = http_body_transfer_measure;
            m_discard_body = true;
            m_len_remain = m_len_summary;
            return true;
          }
        }

        if (too_long)
        {
          MCERROR("net.http", "simple_http_connection_handler::handle_buff_in: Too much data: got "
                                << m_bytes_read << " + " << m_len_summary);
          m_state = http_state_error;
          return false;
        }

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
          return true;
        }

        handle_request_and_send_response(m_query_info);
        set_ready_state();
        return true;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::check_head(const http_request_info&,
                                                                            http_response_info&)
      {
        return true;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::parse_cached_header(http_header_info& body_info,
                                                                                     const std::string& text,
                                                                                     std::size_t pos)
      {
        body_info.clear();
        auto it = text.cbegin();
        const auto end = text.cbegin() + static_cast<std::ptrdiff_t>(std::min(pos, text.size()));
        boost::smatch result;
        try
        {
          while (it < end && boost::regex_search(it, end, result, detail::header_field_pattern(), boost::match_default))
          {
            const std::string value = result[14].str();
            std::string* const known[] = {&body_info.m_connection,        &body_info.m_referer,
                                          &body_info.m_content_length,    &body_info.m_content_type,
                                          &body_info.m_transfer_encoding, &body_info.m_content_encoding,
                                          &body_info.m_host,              &body_info.m_cookie,
                                          &body_info.m_user_agent,        &body_info.m_origin};
            bool stored = false;
            for (int group = 2; group <= 11; ++group)
            {
              if (result[group].matched)
              {
                *known[group - 2] = value;
                stored = true;
                break;
              }
            }
            if (!stored && result[12].matched)
              body_info.m_etc_fields.emplace_back(result[12].str(), value);
            it = result[15].first;
          }
        }
        catch (const std::exception&)
        {
          // What was read so far stands; the rest of the head is skipped.
        }
        return true;
      }

      template <class t_connection_context>
      bool simple_http_connection_handler<t_connection_context>::get_len_from_content_lenght(const std::string& text,
                                                                                            std::size_t& len)
      {
        boost::smatch result;
        if (!boost::regex_search(text, result, detail::digits_pattern()))
          return false;
        std::uint64_t value = 0;
        if (!detail::to_number(result[0].str(), value) || value > std::numeric_limits<std::size_t>::max())
          return false;
        len = static_cast<std::size_t>(value);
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
          m_query_info.m_body.append(m_cache, 0, take);
        if (take == m_cache.size())
          m_cache.clear();
        else
          m_cache.erase(0, take);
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
        m_query_info.clear();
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
                                                                               const http_response_info& response)
      {
        std::string response_data = get_response_header(response, query_info);
        MCTRACE("net.http", "HTTP_RESPONSE_HEAD: << \r\n" << response_data);

        if ((response.m_body.size() && query_info.m_http_method != http_method_head) ||
            query_info.m_http_method == http_method_options)
        {
          response_data.reserve(response_data.size() + response.m_body.size());
          response_data += response.m_body;
        }

        m_psnd_hndlr->do_send(byte_slice{std::move(response_data)});
        m_psnd_hndlr->send_done();
      }

      template <class t_connection_context>
      std::string simple_http_connection_handler<t_connection_context>::get_response_header(
        const http_response_info& response, http_request_info& query_info)
      {
        std::string buf;
        buf.reserve(256);
        buf += "HTTP/1.1 ";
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
          m_auth(config.m_user ? http_server_auth{*config.m_user, config.m_rng} : http_server_auth{})
      {}

      template <class t_connection_context>
      bool http_custom_handler<t_connection_context>::check_head(const http_request_info& query_info,
                                                                 http_response_info& refusal)
      {
        if (!m_auth.is_enabled())
          return true;
        boost::optional<http_response_info> challenge = m_auth.do_get_response(query_info);
        if (!challenge)
          return true;
        refusal = std::move(*challenge);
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
        return m_config.m_phandler->handle_http_request(query_info, response, this->m_conn_context);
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
