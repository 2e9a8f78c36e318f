#include "net/http_base.h"

#include <cstring>

#include "memwipe.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      namespace
      {
        // A text's room zeroed in place: its storage is capacity()
        // characters and the terminator, inside the text object when the
        // text is short, so it needs no lengthening first. The many short
        // texts of a record cost no call each: the record's wipe ends with
        // keep_stores().
        inline void zero_room(std::string& text) noexcept
        {
#if defined(__GNUC__) || defined(__clang__)
          std::memset(text.data(), 0, text.capacity());
#else
          memwipe(text.data(), text.capacity());
#endif
          text.clear();
        }

        // The empty statement claims to read all memory behind the record,
        // as memwipe's does, so that the stores before it survive the frees
        // that follow: it comes before any room or field is freed.
        inline void keep_stores(const void* record) noexcept
        {
#if defined(__GNUC__) || defined(__clang__)
          __asm__ __volatile__("" : : "r"(record) : "memory");
#else
          (void)record;
#endif
        }

        void wipe_fields(fields_list& fields) noexcept
        {
          for (auto& field : fields)
          {
            zero_room(field.first);
            zero_room(field.second);
          }
          keep_stores(&fields);
          fields.clear();
        }
      }

      void wipe_text(std::string& text) noexcept
      {
        zero_room(text);
        keep_stores(&text);
      }

      void http_header_info::wipe() noexcept
      {
        for (std::string* text : {&m_connection, &m_referer, &m_content_length, &m_content_type, &m_transfer_encoding,
                                  &m_content_encoding, &m_host, &m_cookie, &m_user_agent, &m_origin})
          zero_room(*text);
        wipe_fields(m_etc_fields);
        keep_stores(this);
      }

      void http_header_info::clear()
      {
        wipe();
      }

      void http_request_info::wipe_own() noexcept
      {
        for (std::string* text : {&m_URI, &m_http_method_str, &m_full_request_str, &m_request_head, &m_body,
                                  &m_uri_content.m_path, &m_uri_content.m_query, &m_uri_content.m_fragment})
          zero_room(*text);
        wipe_fields(m_uri_content.m_query_params);
        keep_stores(this);
      }

      void http_request_info::wipe() noexcept
      {
        wipe_own();
        m_header_info.wipe();
      }

      void http_request_info::clear()
      {
        wipe();
        *this = http_request_info();
      }

      void http_response_info::wipe_own() noexcept
      {
        for (std::string* text : {&m_response_comment, &m_body, &m_mime_type})
          zero_room(*text);
        wipe_fields(m_additional_fields);
        keep_stores(this);
      }

      void http_response_info::wipe() noexcept
      {
        wipe_own();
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
