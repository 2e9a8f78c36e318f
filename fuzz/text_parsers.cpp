// The small texts of options, RPC logins and DNS records: "user:password"
// logins, port numbers, IPv4 addresses with or without a port, version
// texts, "a:b" number pairs and the local-address test. Each answer is
// checked against what the text plainly says.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/local_address.h"
#include "common/password.h"
#include "common/text_parsing.h"
#include "string_tools.h"

namespace
{
  // Reduces a comparison result to -1, 0 or 1, so that only its direction counts: -5 gives 0 - 1 =
  // -1.
  int sign(int v) { return (v > 0) - (v < 0); }

  // An empty text does not count as digits.
  bool all_digits(const std::string& s)
  {
    for (char c : s)
      if (c < '0' || c > '9')
        return false;
    return !s.empty();
  }

  void check_login(const std::string& text)
  {
    // Stands in for the user at the prompt, with a fixed answer that the check below can
    // recognise.
    const auto prompt = [](bool) { return boost::optional<tools::password_container>(tools::password_container(std::string("typed"))); };
    const auto refuse = [](bool) { return boost::optional<tools::password_container>(); };
    const size_t colon = text.find(':');
    const auto login = tools::login::parse(std::string(text), false, prompt);
    if (!login)
      std::abort();
    const quex::wipeable_string& password = login->password.password();
    const std::string pw(password.data(), password.size());
    // The first colon splits the text, so "a:b:c" is user "a" with password "b:c". Without a colon
    // the whole text is the name and the password comes from the prompt.
    if (colon == std::string::npos ? (login->username != text || pw != "typed")
                                   : (login->username != text.substr(0, colon) || pw != text.substr(colon + 1)))
      std::abort();
    // This prompt yields nothing, so a login can come only from a text with its own colon; "user:"
    // counts, with an empty password.
    if (static_cast<bool>(tools::login::parse(std::string(text), true, refuse)) != (colon != std::string::npos))
      std::abort();
  }

  void check_port_and_address(const std::string& text)
  {
    // A starting value that shows whether a failed parse wrote to its output.
    uint16_t port = 7;
    if (quex::string_tools::string_to_uint16(port, text))
    {
      uint64_t value = 0;
      // The sum stops growing once it passes 65535, so a long run of digits cannot wrap round to a
      // matching port: "655360" stays at 65536.
      for (char c : text)
        value = value > 65535 ? value : value * 10 + static_cast<uint64_t>(c - '0');
      if (!all_digits(text) || value != port)
        std::abort();
    }
    else if (port != 7)
      std::abort();  // untouched on failure

    uint32_t ip = 0;
    if (quex::string_tools::get_ip_int32_from_string(ip, text))
    {
      // Written back as four decimal bytes, the address reads the same.
      in_addr a;
      a.s_addr = ip;
      uint32_t again = 0;
      if (!quex::string_tools::get_ip_int32_from_string(again, inet_ntoa(a)) || again != ip)
        std::abort();
    }
    uint16_t with_port = 0;
    if (quex::string_tools::parse_ip_and_port(ip, with_port, text))
    {
      const size_t colon = text.find(':');
      uint16_t expected = 0;
      if (colon != std::string::npos && !quex::string_tools::string_to_uint16(expected, text.substr(colon + 1)))
        std::abort();
      if (with_port != expected)
        std::abort();
    }
  }

  void check_versions(const std::string& text)
  {
    // The first newline separates two versions; without one, the whole text is compared with an
    // empty version.
    const size_t cut = text.find('\n');
    const std::string a = text.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    if (tools::vercmp(a.c_str(), a.c_str()) != 0)
      std::abort();
    // Swapping the arguments must reverse the order; the size of the result is free to differ.
    if (sign(tools::vercmp(a.c_str(), b.c_str())) != -sign(tools::vercmp(b.c_str(), a.c_str())))
      std::abort();

    const auto pair = tools::parse_uint32_pair(text);
    if (pair)
    {
      // The numbers are compared, not the texts, so the input need not be spelled as to_string
      // writes it.
      const auto again = tools::parse_uint32_pair(std::to_string(pair->first) + ":" + std::to_string(pair->second));
      if (!again || *again != *pair)
        std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_login(text);
  check_port_and_address(text);
  check_versions(text);
  // These two answers are not compared with anything; the calls only have to return on any text.
  tools::is_local_address(text);
  tools::is_anonymity_network_host(text);
  return 0;
}
