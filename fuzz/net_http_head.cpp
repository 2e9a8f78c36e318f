// The one-pass head parser on any bytes: the first byte picks a request
// line, a status line or a block of field lines. What it accepts, written
// out again, must read back the same; what it points to lies in the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "net/http_head_parser.h"

namespace http = quex::net_utils::http;

namespace
{
  using fuzz_support::check;

  // An empty part passes without a pointer test, since an empty string_ref may hold a null
  // pointer. Otherwise both ends must lie within whole, and the part may end exactly where whole
  // does.
  bool inside(boost::string_ref part, boost::string_ref whole)
  {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
  }

  std::string version(int major, int minor) { return std::to_string(major) + "." + std::to_string(minor); }

  void request_line(boost::string_ref text)
  {
    http::request_line parsed;
    const http::head_status status = http::parse_request_line(text, parsed);
    // A method outside the known list still leaves a fully parsed line, so unknown_method goes
    // through the same checks as ok.
    if (status != http::head_status::ok && status != http::head_status::unknown_method)
      return;
    check(inside(parsed.method_text, text) && inside(parsed.target, text));
    check(!parsed.method_text.empty() && !parsed.target.empty());
    // Comparing the two booleans catches both mismatches: ok with an unknown method, and
    // unknown_method with a known one.
    check((status == http::head_status::ok) == (parsed.method != http::http_method_unknown));
    // GET, /a and version 1.1 give "GET /a HTTP/1.1", with no line ending. The string has to
    // outlive reread, whose method_text and target point into it.
    const std::string again = std::string(parsed.method_text) + " " + std::string(parsed.target) + " HTTP/" +
                              version(parsed.version_major, parsed.version_minor);
    http::request_line reread;
    check(http::parse_request_line(again, reread) == status);
    check(reread.method == parsed.method && reread.method_text == parsed.method_text &&
          reread.target == parsed.target && reread.version_major == parsed.version_major &&
          reread.version_minor == parsed.version_minor);
  }

  void status_line(boost::string_ref text)
  {
    http::status_line parsed;
    if (http::parse_status_line(text, parsed) != http::head_status::ok)
      return;
    // The range keeps the code at three digits, so std::to_string below needs no padding.
    check(inside(parsed.reason, text) && parsed.code >= 100 && parsed.code <= 999);
    // The space after the code is written only when a reason follows: "HTTP/1.1 200 OK", but
    // "HTTP/1.1 204" for an empty one.
    const std::string again = "HTTP/" + version(parsed.version_major, parsed.version_minor) + " " +
                              std::to_string(parsed.code) + (parsed.reason.empty() ? "" : " ") +
                              std::string(parsed.reason);
    http::status_line reread;
    check(http::parse_status_line(again, reread) == http::head_status::ok);
    check(reread.code == parsed.code && reread.reason == parsed.reason &&
          reread.version_major == parsed.version_major && reread.version_minor == parsed.version_minor);
  }

  void fields(boost::string_ref text)
  {
    http::http_header_info parsed;
    if (http::parse_fields(text, parsed) != http::head_status::ok)
      return;
    using slot = std::string http::http_header_info::*;
    // One table of names and member pointers drives both the writing and the comparison, so a
    // field added here is covered by both.
    const std::pair<const char*, slot> known[] = {
      {"Connection", &http::http_header_info::m_connection},
      {"Referer", &http::http_header_info::m_referer},
      {"Content-Length", &http::http_header_info::m_content_length},
      {"Content-Type", &http::http_header_info::m_content_type},
      {"Transfer-Encoding", &http::http_header_info::m_transfer_encoding},
      {"Content-Encoding", &http::http_header_info::m_content_encoding},
      {"Host", &http::http_header_info::m_host},
      {"Cookie", &http::http_header_info::m_cookie},
      {"User-Agent", &http::http_header_info::m_user_agent},
      {"Origin", &http::http_header_info::m_origin},
    };
    std::string again;
    // Empty slots are skipped, so a field that was absent and one with an empty value are written
    // alike; both must read back as empty.
    for (const auto& field : known)
      if (!(parsed.*field.second).empty())
        again += std::string(field.first) + ": " + parsed.*field.second + "\r\n";
    // These fields keep their parsed order, which the comparison below relies on. Their order
    // relative to the known fields is not kept, as those are stored apart.
    for (const auto& field : parsed.m_etc_fields)
      again += field.first + ": " + field.second + "\r\n";
    // The blank line closes the block; with no fields at all, it is the whole text.
    again += "\r\n";
    http::http_header_info reread;
    check(http::parse_fields(again, reread) == http::head_status::ok);
    for (const auto& field : known)
      check(reread.*field.second == parsed.*field.second);
    check(reread.m_etc_fields == parsed.m_etc_fields);

    // The shortest decimal form can't be longer than the text it came from. The test is <= and not
    // equality, so 7 read from "007" would pass with 1 <= 3, while a number read from empty text
    // would fail.
    std::uint64_t length = 0;
    if (http::parse_content_length(parsed.m_content_length, length))
      check(std::to_string(length).size() <= parsed.m_content_length.size());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  // The view covers the fuzzer's own buffer without a copy, so a read past the end leaves that
  // buffer instead of landing on a string's terminator.
  const boost::string_ref text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3)
  {
  case 0:
    request_line(text);
    break;
  case 1:
    status_line(text);
    break;
  default:
    fields(text);
  }
  return 0;
}
