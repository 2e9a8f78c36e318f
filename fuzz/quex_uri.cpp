// Request URIs and URLs from outside, and percent-coding of query values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net_parse_helpers.h"
#include "percent_coding.h"

namespace nu = quex::net_utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);

  nu::http::uri_content uri;
  // Every input must parse, even an empty one, whereas parse_url below may refuse.
  if (!nu::parse_uri(input, uri))
    std::abort();
  // The path is the raw start of the input, cut before any query or fragment: "/a?b=1" gives "/a".
  if (input.compare(0, uri.m_path.size(), uri.m_path) != 0 ||
      uri.m_path.find_first_of("?#") != std::string::npos)
    std::abort();
  if (uri.m_query.empty() && !uri.m_query_params.empty())
    std::abort();

  nu::http::url_content url;
  if (nu::parse_url(input, url) && url.m_port > 65535)
    std::abort();

  // Escapes already in the input must survive: "%41" has to come back as "%41", not "A".
  if (nu::convert_from_url_format(nu::convert_to_url_format(input)) != input)
    std::abort();
  if (nu::convert_from_url_format(nu::percent_encode_all(input)) != input)
    std::abort();
  nu::convert_from_url_format(input);
  return 0;
}
