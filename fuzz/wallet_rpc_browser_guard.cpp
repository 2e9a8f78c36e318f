// What a server without a login takes from a browser, for any "Host",
// "Origin" and "Content-Type" (three texts cut from the input at NUL
// bytes): the verdict is one of the known reasons, an "Origin" never passes,
// and the verdict does not change when the same request asks for another
// path than "/json_rpc" unless only its type was wrong.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "wallet/rpc_server/wallet_rpc_browser_guard.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts(3);
  std::size_t part = 0;
  for (const char c : input)
  {
    if (c == '\0' && part < 2)
      ++part;
    else
      parts[part] += c;
  }
  quex::net_utils::http::http_request_info request;
  request.m_http_method = quex::net_utils::http::http_method_post;
  request.m_URI = "/json_rpc";
  request.m_header_info.m_host = parts[0];
  request.m_header_info.m_origin = parts[1];
  request.m_header_info.m_content_type = parts[2];
  const std::vector<std::string> bound{"127.0.0.1", "[::1]"};
  const std::string verdict = tools::browser_request_refusal(request, bound, {});
  check(verdict.empty() || verdict == "an Origin that is not allowed" || verdict == "a Host that is not this machine" ||
        verdict == "a JSON-RPC call not sent as application/json");
  check(parts[1].empty() || !verdict.empty());
  request.m_URI = "/other";
  const std::string elsewhere = tools::browser_request_refusal(request, bound, {});
  check(elsewhere == verdict || (elsewhere.empty() && verdict == "a JSON-RPC call not sent as application/json"));
  return 0;
}
