// Wallets and transport for the message-store tests: a wallet identity
// (fresh spend and view keys, its state for the store), an HTTP client that
// stays on plain TCP, and the Python PyBitmessage stand-in
// (bitmessage_stub.py) run on a free loopback port, with its test-only calls.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "background_process.h"
#include "crypto/crypto.h"
#include "net/http_client.h"
#include "string_encoding.h"
#include "test_support.h"
#include "wallet/mms/bitmessage_xml.h"
#include "wallet/mms/message_store.h"

namespace mms_fixture
{
  namespace http = quex::net_utils::http;

  inline const std::string address_a = "BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z";
  inline const std::string address_b = "BM-2cVE8v7L4qb14R5iU2no9oizkx8MpuvRZ7";
  inline const std::string address_c = "BM-GtovgYdgs7qXPkoYaRgrLFuFKz1SFpsw";

  // The transporter asks for TLS detection; the test servers speak plain
  // HTTP only.
  class plain_client : public http::http_simple_client
  {
  public:
    using http::http_simple_client::set_server;
    void set_server(std::string host, std::string port, boost::optional<http::login> user,
                    quex::net_utils::ssl_options_t) override
    {
      http::http_simple_client::set_server(std::move(host), std::move(port), std::move(user),
                                           quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled});
    }
  };

  struct wallet_identity
  {
    mms::multisig_wallet_state state;
    crypto::secret_key spend_secret;

    wallet_identity()
    {
      crypto::generate_keys(state.address.m_spend_public_key, spend_secret);
      crypto::generate_keys(state.address.m_view_public_key, state.view_secret_key);
    }
  };

  constexpr const char stub_login[] = "tester:stub-pass";

  // Run by the system's Python, as the tests' other Python scripts are.
  class bitmessage_stub
  {
  public:
    bitmessage_stub()
      : m_port(kavrel_test::free_loopback_port()),
        m_process({"/usr/bin/python3", MMS_TEST_SOURCE_DIR "/bitmessage_stub.py", std::to_string(m_port), stub_login},
                  m_dir.file("stub.log"), m_port)
    {
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

    std::unique_ptr<mms::message_store> store() const
    {
      auto s = std::make_unique<mms::message_store>(std::make_unique<plain_client>());
      s->set_transport_options(url(), quex::wipeable_string(stub_login));
      return s;
    }

    // One call of a test-only method with string parameters; its result.
    std::string call(const std::string& method, const std::vector<std::string>& params = {}) const
    {
      std::string request;
      mms::bitmessage_xml::open_call(request, method);
      for (const std::string& p : params)
        mms::bitmessage_xml::append_string_param(request, p);
      mms::bitmessage_xml::close_call(request);
      plain_client client;
      client.set_server("127.0.0.1", std::to_string(m_port), boost::none, quex::net_utils::ssl_options_t{});
      const std::string login(stub_login);
      http::fields_list fields{
        {"Authorization", "Basic " + quex::string_encoding::base64_encode(
                                       reinterpret_cast<const unsigned char*>(login.data()), login.size())}};
      const http::http_response_info* response = nullptr;
      if (!client.invoke("/", "POST", request, std::chrono::seconds(10), &response, fields) || !response)
        return "no answer";
      return mms::bitmessage_xml::read_answer(response->m_body).text;
    }

    std::string log() const
    {
      std::ifstream in(m_dir.file("stub.log"));
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    kavrel_test::temp_dir m_dir;
    std::uint16_t m_port;
    kavrel_test::background_process m_process;
  };
}
