// The HTTP client's reply reader on bytes from outside, delivered in pieces
// of sizes drawn from the input's first byte, for two calls in a row on a
// client with a login (so 401 replies reach the digest challenge parser).
// A successful call must hold a status code from 100 to 999 and a body
// within the client's bound.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/system/error_code.hpp>
#include <boost/utility/string_ref.hpp>

#include "net/http_client.h"
#include "net/http_client.inl"

namespace http = quex::net_utils::http;

namespace
{
  // Plays the input as what the server sends.
  class replay_transport
  {
  public:
    // The first byte becomes the seed for piece sizes and is not part of the reply; empty input
    // gives seed 0 and an empty reply. Reading starts at the front here only, so a reconnect does
    // not replay bytes already delivered.
    void load(const std::uint8_t* data, std::size_t size)
    {
      m_seed = size ? data[0] : 0;
      m_reply.assign(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
      m_at = 0;
    }

    void set_ssl(quex::net_utils::ssl_options_t) {}
    template <typename F>
    void set_connector(F)
    {}
    void interrupt(bool, std::chrono::milliseconds) {}
    void owe_answer(bool) noexcept {}
    bool connect(const std::string&, const std::string&, std::chrono::milliseconds)
    {
      m_connected = true;
      return true;
    }
    bool send(boost::string_ref head, boost::string_ref body, std::chrono::milliseconds)
    {
      m_sent += head.size() + body.size();
      return m_connected;
    }
    bool recv(std::string& buffer, std::chrono::milliseconds)
    {
      if (!m_connected)
        return false;
      // The sizes follow from the seed alone, so a failing input reproduces. Seed 0 turns into 11
      // and gives a piece of 12 bytes, then 418 and a piece of 35. The minimum keeps m_at within
      // the reply.
      m_seed = m_seed * 37 + 11;
      const std::size_t size = std::min<std::size_t>(m_reply.size() - m_at, 1 + m_seed % 64);
      buffer.assign(m_reply, m_at, size);
      m_at += size;
      if (buffer.empty())
      {
        // Running out of bytes acts as the server closing: this call still returns true with an
        // empty buffer, and the next one returns false until connect is called again.
        m_error = boost::asio::error::eof;
        m_connected = false;
      }
      return true;
    }
    bool disconnect()
    {
      m_connected = false;
      return true;
    }
    bool is_connected(bool* ssl = nullptr)
    {
      if (ssl && m_connected)
        *ssl = false;
      return m_connected;
    }
    bool idle_connection_usable() { return m_connected; }
    void set_call_deadline(std::chrono::steady_clock::time_point) noexcept {}
    boost::system::error_code last_error() const { return m_error; }
    std::uint64_t get_bytes_sent() const { return m_sent; }
    std::uint64_t get_bytes_received() const { return m_at; }

  private:
    std::string m_reply;
    std::size_t m_at = 0;
    unsigned m_seed = 0;
    bool m_connected = false;
    boost::system::error_code m_error;
    std::uint64_t m_sent = 0;
  };

  class fuzz_client : public http::http_simple_client_template<replay_transport>
  {
  public:
    replay_transport& transport() { return m_transport; }
  };
}

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      // Generates the client's members for this transport, so replay_transport has to offer each
      // operation they use, even those that do nothing here.
      template class http_simple_client_template<replay_transport>;
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  fuzz_client client;
  http::http_client_limits limits;
  // Small bounds let short inputs reach the limit handling; the body bound is 65536 bytes and is
  // compared again after each successful call.
  limits.max_header_size = 4096;
  limits.max_chunk_buffer = 512;
  limits.max_body_size = 1 << 16;
  client.set_limits(limits);
  client.set_server("node.example", "18081", http::login{"user", "password"}, quex::net_utils::ssl_options_t{});
  client.transport().load(data, size);
  // The second call goes on with whatever the first left unread, on the same client and its kept
  // state. The reply pointer starts as null each time, so a result from the earlier call cannot
  // pass for a new one.
  for (int call = 0; call < 2; ++call)
  {
    const http::http_response_info* reply = nullptr;
    if (client.invoke_post("/json_rpc", "{}", std::chrono::milliseconds(1000), &reply))
    {
      if (!reply || reply->m_response_code < 100 || reply->m_response_code > 999 ||
          reply->m_body.size() > limits.max_body_size)
        std::abort();
    }
  }
  return 0;
}
