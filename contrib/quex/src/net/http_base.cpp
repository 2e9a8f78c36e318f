#include "net/http_base.h"

#include "memwipe.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      namespace
      {
        void wipe_fields(fields_list& fields) noexcept
        {
          for (auto& field : fields)
          {
            wipe_text(field.first);
            wipe_text(field.second);
          }
          fields.clear();
        }
      }

      void wipe_text(std::string& text) noexcept
      {
        // Lengthened to its room first, so that the bytes past its end are
        // its own to write; no allocation happens within the room.
        text.resize(text.capacity());
        memwipe(text.data(), text.size());
        text.clear();
      }

      void http_header_info::wipe() noexcept
      {
        for (std::string* text : {&m_connection, &m_referer, &m_content_length, &m_content_type, &m_transfer_encoding,
                                  &m_content_encoding, &m_host, &m_cookie, &m_user_agent, &m_origin})
          wipe_text(*text);
        wipe_fields(m_etc_fields);
      }

      void http_header_info::clear()
      {
        wipe();
        *this = http_header_info();
      }

      void http_request_info::wipe() noexcept
      {
        for (std::string* text : {&m_URI, &m_http_method_str, &m_full_request_str, &m_request_head, &m_body,
                                  &m_uri_content.m_path, &m_uri_content.m_query, &m_uri_content.m_fragment})
          wipe_text(*text);
        wipe_fields(m_uri_content.m_query_params);
        m_header_info.wipe();
      }

      void http_request_info::clear()
      {
        wipe();
        *this = http_request_info();
      }

      void http_response_info::wipe() noexcept
      {
        for (std::string* text : {&m_response_comment, &m_body, &m_mime_type})
          wipe_text(*text);
        wipe_fields(m_additional_fields);
        m_header_info.wipe();
      }

      void http_response_info::clear()
      {
        wipe();
        *this = http_response_info();
      }
    }
  }
}
