// The head of an HTTP/1.x message read in one pass: the start line (request
// line of a request, status line of an answer) and the header fields. Each
// byte is looked at a bounded number of times, whatever the input, so a
// hostile head costs time in proportion to its length. The server reads
// request heads with it and the client answer heads.
//
// Field lines are "name:value" with the name made of token characters; one
// blank may stand before the colon; blanks and tabs around the value are not
// part of it. A line that starts with a blank or a tab continues the value of
// the field before it, joined by one blank: no value holds a line break.
// Lines end with LF or CR LF. A line without a colon, a name with other
// characters, or a NUL or lone CR in a value makes the whole head invalid.
// A request may use neither the blank before the colon nor a continuation
// line: a proxy in front of the server could read such a field (its
// "Content-Length" above all) otherwise, or not at all.
#pragma once

#include <cstdint>

#include <boost/utility/string_ref.hpp>

#include "net/http_base.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      enum class head_status
      {
        ok,
        bad_start_line,       // not a request line, or not a status line
        bad_version,          // a version number too large for an int
        unsupported_version,  // a well-formed request line of HTTP/2 or later
        unknown_method,       // a well-formed request line with a method no handler serves
        bad_field,            // a field line that is not "name:value", or a forbidden byte in a value
        conflicting_length,   // two "Content-Length" fields with different values
      };

      struct request_line
      {
        http_method method = http_method_unknown;
        boost::string_ref method_text;  // as sent, letter case kept
        boost::string_ref target;       // as sent, not decoded
        int version_major = 0;
        int version_minor = 0;
      };

      struct status_line
      {
        int version_major = 0;
        int version_minor = 0;
        int code = 0;
        boost::string_ref reason;
      };

      // "METHOD SP target SP HTTP/major.minor", without its line break. The
      // method (OPTIONS, GET, HEAD, POST, PUT, DELETE, TRACE) and the
      // protocol name are read without regard to letter case; the target is
      // one or more bytes other than ASCII white space; each version number
      // is one or more digits that fit an int, and a major version above 1
      // is unsupported_version (with `out` filled). The views point into
      // `line`.
      head_status parse_request_line(boost::string_ref line, request_line& out) noexcept;

      // "HTTP/major.minor", blanks, a code of 100 to 999, then the reason
      // after white space (or nothing), without the line break. The views
      // point into `line`.
      head_status parse_status_line(boost::string_ref line, status_line& out) noexcept;

      // The field lines that follow the start line, up to the empty line
      // that ends the head (or the end of the text). `out` is cleared first;
      // the ten known fields are matched without regard to letter case and
      // the last one of a name wins, every other field is appended to
      // m_etc_fields in the order received. On failure `out` holds what was
      // read before the faulty line.
      enum class field_rules
      {
        answer,   // what a client takes
        request,  // what a server takes: no blank before a colon, no folds
      };
      head_status parse_fields(boost::string_ref block, http_header_info& out,
                               field_rules rules = field_rules::answer);

      // A "Content-Length" value: decimal digits only, blanks and tabs
      // around them ignored, at most 2^64 - 1. Anything else (a sign, a
      // list, letters) is refused.
      bool parse_content_length(boost::string_ref value, std::uint64_t& out) noexcept;

      // Equality of ASCII texts without regard to letter case.
      bool equal_no_case(boost::string_ref a, boost::string_ref b) noexcept;
    }
  }
}
