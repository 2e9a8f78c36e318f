// The one instance of the HTTP server the program runs: the protocol
// handlers, the connection and the TCP server over connection_context_base;
// and the answers a server object gives later.
#include "net/abstract_tcp_server2.inl"
#include "net/http_protocol_handler.inl"
#include "net/http_server_impl_base.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      // Takes a reference on the endpoint for as long as an answer is owed; release gives it back.
      later_answer::later_answer(std::shared_ptr<awaited_answer> slot, i_service_endpoint* endpoint)
        : m_slot(std::move(slot)), m_endpoint(endpoint)
      {
        // A refused reference leaves the pointer null: the answer still reaches the slot, but no
        // callback is queued and nothing is released later.
        if (m_endpoint && !m_endpoint->add_reference())
          m_endpoint = nullptr;
      }

      later_answer::later_answer(later_answer&& other) noexcept
        : m_slot(std::move(other.m_slot)), m_endpoint(other.m_endpoint)
      {
        // The reference moved along with the pointer, so the emptied object must not release it a
        // second time.
        other.m_endpoint = nullptr;
      }

      later_answer& later_answer::operator=(later_answer&& other) noexcept
      {
        if (this != &other)
        {
          // An answer still owed here would be lost by the assignment, so its slot gets a 500
          // first; give also drops the old endpoint's reference.
          if (m_slot)
          {
            http_response_info failed;
            failed.m_response_code = 500;
            failed.m_response_comment = "Internal Server Error";
            try
            {
              give(std::move(failed));
            }
            catch (...)
            {
              release();
            }
          }
          m_slot = std::move(other.m_slot);
          m_endpoint = other.m_endpoint;
          other.m_endpoint = nullptr;
        }
        return *this;
      }

      later_answer::~later_answer()
      {
        if (!m_slot)
          return;
        try
        {
          http_response_info failed;
          failed.m_response_code = 500;
          failed.m_response_comment = "Internal Server Error";
          give(std::move(failed));
        }
        catch (...)
        {
          release();
        }
      }

      // Works once: release empties the slot, so a second call returns at the check below, and so
      // does the destructor after an answer was given.
      void later_answer::give(http_response_info response)
      {
        if (!m_slot)
          return;
        {
          // The lock ends before queue_callback, so the slot is filled and unlocked when the
          // connection is told.
          std::lock_guard<std::mutex> guard(m_slot->lock);
          m_slot->response = std::move(response);
          m_slot->ready = true;
        }
        // The connection's thread takes it from the slot; a connection that
        // closed meanwhile takes nothing.
        if (m_endpoint)
          m_endpoint->queue_callback();
        release();
      }

      void later_answer::release() noexcept
      {
        m_slot.reset();
        if (m_endpoint)
        {
          try
          {
            m_endpoint->release_reference();
          }
          catch (...)
          {
          }
          m_endpoint = nullptr;
        }
      }

      // Explicit instantiation emits the code of these handlers in this translation unit.
      template class simple_http_connection_handler<connection_context_base>;
      template class http_custom_handler<connection_context_base>;
    }
    template class connection<http::http_custom_handler<connection_context_base>>;
    template class boosted_tcp_server<http::http_custom_handler<connection_context_base>>;
  }
}
