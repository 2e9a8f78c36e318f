// HTTP records shared by the server and the client: a parsed request, its
// header fields, and an answer being built or read.
//
// Request and answer bytes can carry passwords, seeds and keys: a record
// wipes every text it holds over the text's whole room (bytes an erase or a
// shorter assignment left past the end included) when it is destroyed or
// cleared, whichever copy it is and whoever made it.
#pragma once

#include <list>
#include <string>
#include <utility>

#include "uri_content.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      enum http_method
      {
        http_method_options = 0,
        http_method_get = 1,
        http_method_post = 2,
        http_method_put = 3,
        http_method_head = 4,
        http_method_etc = 5,  // DELETE, TRACE
        http_method_unknown = 6,
      };

      // (name, value) pairs in the order received or written.
      using fields_list = std::list<std::pair<std::string, std::string>>;

      struct http_header_info
      {
        std::string m_connection;
        std::string m_referer;
        std::string m_content_length;
        std::string m_content_type;
        std::string m_transfer_encoding;
        std::string m_content_encoding;
        std::string m_host;
        std::string m_cookie;
        std::string m_user_agent;
        std::string m_origin;
        fields_list m_etc_fields;  // every other field

        http_header_info() = default;
        http_header_info(const http_header_info&) = default;
        http_header_info(http_header_info&&) = default;
        http_header_info& operator=(const http_header_info&) = default;
        http_header_info& operator=(http_header_info&&) = default;
        ~http_header_info() { wipe(); }

        void clear();
        // Every text wiped and emptied.
        void wipe() noexcept;
      };

      struct http_request_info
      {
        http_method m_http_method = http_method_unknown;
        std::string m_URI;              // as sent, not decoded
        std::string m_http_method_str;  // as sent, letter case kept
        std::string m_full_request_str; // the request line with its line break
        std::string m_request_head;     // header lines and the empty line
        int m_http_ver_major = 0;
        int m_http_ver_minor = 0;
        http_header_info m_header_info;
        uri_content m_uri_content;
        std::size_t m_request_head_size = 0;
        std::string m_body;

        http_request_info() = default;
        http_request_info(const http_request_info&) = default;
        http_request_info(http_request_info&&) = default;
        http_request_info& operator=(const http_request_info&) = default;
        http_request_info& operator=(http_request_info&&) = default;
        // The header record wipes itself as it goes.
        ~http_request_info() { wipe_own(); }

        void clear();
        // Every text wiped and emptied.
        void wipe() noexcept;

      private:
        // Every text but the header record's.
        void wipe_own() noexcept;
      };

      struct http_response_info
      {
        int m_response_code = 0;
        std::string m_response_comment;
        fields_list m_additional_fields;  // written after the fixed lines
        std::string m_body;
        std::string m_mime_type;  // no "Content-Type" line when empty
        http_header_info m_header_info;
        int m_http_ver_major = 0;
        int m_http_ver_minor = 0;

        http_response_info() = default;
        http_response_info(const http_response_info&) = default;
        http_response_info(http_response_info&&) = default;
        http_response_info& operator=(const http_response_info&) = default;
        http_response_info& operator=(http_response_info&&) = default;
        // The header record wipes itself as it goes.
        ~http_response_info() { wipe_own(); }

        void clear();
        // Every text wiped and emptied.
        void wipe() noexcept;

      private:
        // Every text but the header record's.
        void wipe_own() noexcept;
      };

      // Wipes a text over its whole room and empties it; the room stays.
      void wipe_text(std::string& text) noexcept;
    }
  }
}
