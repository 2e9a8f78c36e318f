/*
 * Carries a request through one HTTP exchange: a store function fills a portable storage, which is
 * written out as JSON or binary and sent, and the reply is parsed into a second storage for a load
 * function to read. Request and response travel as void pointers, so the store and load functions
 * must match the types behind them. A failed exchange or an unreadable reply comes back as false;
 * exceptions are caught around the load step alone.
 */
#include "net/http_abstract_invoke.h"

#include <exception>

#include "byte_slice.h"
#include "log.h"
#include "storages/portable_storage.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.http"

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      // Three times 65536 of each: room for the largest answers a daemon
      // gives (a thousand blocks of transactions), and no more.
      constexpr serialization::portable_storage::limits_t default_http_bin_limits{0x30000, 0x30000, 0x30000};

      // The initial room of a binary request body.
      constexpr std::size_t bin_request_buffer = 16384;

      // Turns an exception from load into the same false that load itself may return. Since a
      // throw can come midway, use the response only after a true result.
      bool load_guarded(void* response, detail::load_fn load, serialization::portable_storage& stg)
      {
        try
        {
          return load(response, stg, nullptr);
        }
        catch (const std::exception& e)
        {
          MERROR("Exception on unserializing: " << e.what());
        }
        catch (...)
        {
          MERROR("Exception on unserializing: unknown exception");
        }
        return false;
      }

      // The reply of one exchange, or null after its log record.
      const http::http_response_info* exchange(boost::string_ref uri, boost::string_ref method, boost::string_ref body,
                                               http::abstract_http_client& transport,
                                               std::chrono::milliseconds timeout,
                                               const http::fields_list& fields)
      {
        // Starts as null so that a transport which reports success without setting a reply is
        // caught by the second check.
        const http::http_response_info* reply = nullptr;
        if (!transport.invoke(uri, method, body, timeout, &reply, fields))
        {
          MINFO("Failed to invoke http request to  " << uri);
          return nullptr;
        }
        if (!reply)
        {
          MINFO("Failed to invoke http request to  " << uri << ", internal error (null response ptr)");
          return nullptr;
        }
        // Just 200 counts as success: a 204 or a redirect such as 302 is logged and dropped, and
        // its body isn't parsed.
        if (reply->m_response_code != 200)
        {
          MINFO("Failed to invoke http request to  " << uri << ", wrong response code: " << reply->m_response_code);
          return nullptr;
        }
        // The reply is handed on without a copy, and both callers read its body before they use
        // the transport again.
        return reply;
      }
    }

    namespace detail
    {
      // A body that doesn't parse returns false before load is called, so the response stays
      // untouched.
      bool load_json_reply(const std::string& body, void* response, load_fn load)
      {
        serialization::portable_storage stg;
        if (!stg.load_from_json(body))
          return false;
        return load_guarded(response, load, stg);
      }

      bool load_bin_reply(boost::string_ref body, void* response, load_fn load)
      {
        serialization::portable_storage stg;
        // A view of the body, not a copy, so the body must outlive the parsing.
        const span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
        // Each of the three limits is 0x30000, that is 196608; the JSON path passes none.
        if (!stg.load_from_binary(bytes, &default_http_bin_limits))
          return false;
        return load_guarded(response, load, stg);
      }

      bool invoke_json_record(boost::string_ref uri, const void* request, store_fn store, void* response,
                              load_fn load, http::abstract_http_client& transport, std::chrono::milliseconds timeout,
                              boost::string_ref method)
      {
        std::string body;
        {
          // The inner scope frees the storage before the exchange, so just the finished text is
          // held while waiting for the reply. An exception from store goes on to the caller.
          serialization::portable_storage stg;
          store(request, stg, nullptr);
          stg.dump_as_json(body, 0, true);
        }
        const http::fields_list fields{{"Content-Type", "application/json; charset=utf-8"}};
        const http::http_response_info* reply = exchange(uri, method, body, transport, timeout, fields);
        if (!reply)
          return false;
        return load_json_reply(reply->m_body, response, load);
      }

      bool invoke_bin_record(boost::string_ref uri, const void* request, store_fn store, void* response, load_fn load,
                             http::abstract_http_client& transport, std::chrono::milliseconds timeout,
                             boost::string_ref method)
      {
        byte_slice body;
        {
          serialization::portable_storage stg;
          store(request, stg, nullptr);
          // A request that can't be written ends here, before anything is sent.
          if (!stg.store_to_binary(body, bin_request_buffer))
          {
            MERROR("Failed to store the request to  " << uri);
            return false;
          }
        }
        // Points into body, which therefore has to stay alive until the exchange returns.
        const boost::string_ref body_text{reinterpret_cast<const char*>(body.data()), body.size()};
        // The empty list means no Content-Type is added here, unlike in invoke_json_record.
        const http::http_response_info* reply = exchange(uri, method, body_text, transport, timeout, {});
        if (!reply)
          return false;
        return load_bin_reply(reply->m_body, response, load);
      }

      // Just logs the error; the caller still has to report the failure. A code of -5 with the
      // message "busy" ends the line with "returned error: -5, message: busy".
      void log_rpc_error(const std::string& method_name, const json_rpc::error& error)
      {
        MERROR("RPC call of \"" << method_name << "\" returned error: " << error.code
                                << ", message: " << error.message);
      }
    }
  }
}
