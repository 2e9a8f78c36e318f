// The wallet RPC dispatcher's reading of a request body: any bytes sent to
// "/json_rpc" get an answer with HTTP status 200 and a JSON body that is
// UTF-8 (batches and null ids included), and leave no byte of the body
// behind.
// The server runs restricted and without a wallet, so no call changes the
// process (log levels included).
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/program_options.hpp>

#include "fuzz_check.h"
#include "utf8_text.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace
{
  tools::wallet_rpc_server& server()
  {
    static boost::program_options::variables_map vm = [] {
      boost::program_options::options_description desc;
      tools::wallet_rpc_server::init_options(desc);
      const char* argv[] = {"fuzz", "--rpc-bind-port=0", "--restricted-rpc"};
      boost::program_options::variables_map parsed;
      boost::program_options::store(boost::program_options::parse_command_line(3, argv, desc), parsed);
      return parsed;
    }();
    static tools::wallet_rpc_server* s = [] {
      auto* made = new tools::wallet_rpc_server();
      tools::wallet_rpc_binding binding;
      binding.login = tools::login{std::string("fuzz"), tools::password_container(std::string("fuzz"))};
      fuzz_support::check(made->init(&vm, binding));
      return made;
    }();
    return *s;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  quex::net_utils::http::http_request_info request;
  request.m_URI = "/json_rpc";
  request.m_http_method_str = "POST";
  request.m_body.assign(reinterpret_cast<const char*>(data), size);
  quex::net_utils::http::http_response_info response;
  quex::net_utils::connection_context_base context;
  fuzz_support::check(server().handle_http_request(request, response, context));

  fuzz_support::check(response.m_response_code == 200);
  fuzz_support::check(response.m_mime_type == "application/json" && response.m_body.size() > 2 &&
                      response.m_body.front() == '{' && response.m_body.back() == '}');
  fuzz_support::check(quex::utf8::valid(response.m_body));
  fuzz_support::check(request.m_body.empty());
  const std::string& wiped = request.m_body;
  for (std::size_t i = 0; i < wiped.capacity(); ++i)
    fuzz_support::check(wiped.data()[i] == '\0');
  return 0;
}
