/*
 * Takes apart the head of an HTTP message without reading from a connection. A caller hands the
 * first line to parse_request_line or parse_status_line, whose results are views into that line,
 * and the lines after it to parse_fields, which copies names and values into an http_header_info.
 * parse_content_length then turns the kept length text into a number. Refusals come back as a
 * head_status or false, and apart from constant tables nothing is shared between calls.
 */
#include "net/http_head_parser.h"

#include <climits>
#include <cstring>
#include <string>

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      namespace
      {
        char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

        bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

        // What the old patterns knew as white space (\s): the target ends at
        // any of these.
        bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

        bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

        // The token characters of a field name or a method.
        bool is_token(char c) noexcept
        {
          const unsigned char u = static_cast<unsigned char>(c);
          if (u >= 0x80 || u <= 0x20 || u == 0x7f)
            return false;
          return std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
        }

        enum class number
        {
          none,      // no digit at all
          ok,
          too_large,  // digits that do not fit an int
        };

        // The digits at `at` as an int; all of them are consumed.
        number read_int(boost::string_ref text, std::size_t& at, int& out) noexcept
        {
          // After the number has outgrown an int its digits are still consumed but no longer
          // added, so `value` cannot overflow and the caller can check what follows. "99999999999"
          // gives too_large with `at` past all eleven digits. `out` is written only for ok.
          const std::size_t start = at;
          long long value = 0;
          bool fits = true;
          for (; at < text.size() && is_digit(text[at]); ++at)
          {
            if (fits)
              value = value * 10 + (text[at] - '0');
            fits = fits && value <= INT_MAX;
          }
          if (at == start)
            return number::none;
          if (!fits)
            return number::too_large;
          out = static_cast<int>(value);
          return number::ok;
        }

        // "major.minor" at `at`.
        number read_version(boost::string_ref text, std::size_t& at, int& major, int& minor) noexcept
        {
          // Form is judged before size: a missing dot or digit gives none even if the first number
          // was too large, so too_large means a well-formed version. `at` may have moved in either
          // case.
          const number first = read_int(text, at, major);
          if (first == number::none || at >= text.size() || text[at] != '.')
            return number::none;
          ++at;
          const number second = read_int(text, at, minor);
          if (second == number::none)
            return number::none;
          return first == number::ok && second == number::ok ? number::ok : number::too_large;
        }

        struct known_field
        {
          const char* name;
          std::string http_header_info::*slot;
        };

        // Fields with a member of their own. parse_fields puts a name that is not listed here into
        // m_etc_fields.
        const known_field known_fields[] = {
          {"connection", &http_header_info::m_connection},
          {"referer", &http_header_info::m_referer},
          {"content-length", &http_header_info::m_content_length},
          {"content-type", &http_header_info::m_content_type},
          {"transfer-encoding", &http_header_info::m_transfer_encoding},
          {"content-encoding", &http_header_info::m_content_encoding},
          {"host", &http_header_info::m_host},
          {"cookie", &http_header_info::m_cookie},
          {"user-agent", &http_header_info::m_user_agent},
          {"origin", &http_header_info::m_origin},
        };

        // Narrows the view without copying; a text of blanks alone becomes empty.
        boost::string_ref trim_blanks(boost::string_ref text) noexcept
        {
          while (!text.empty() && is_blank(text.front()))
            text.remove_prefix(1);
          while (!text.empty() && is_blank(text.back()))
            text.remove_suffix(1);
          return text;
        }

        // A value may hold any byte but NUL, CR and LF; the CR of a line's
        // CR LF is not part of it.
        bool clean_value(boost::string_ref value) noexcept
        {
          for (const char c : value)
            if (c == '\0' || c == '\r' || c == '\n')
              return false;
          return true;
        }
      }

      // Folds only A to Z, whatever the locale, so bytes from 0x80 up must match exactly.
      bool equal_no_case(boost::string_ref a, boost::string_ref b) noexcept
      {
        if (a.size() != b.size())
          return false;
        for (std::size_t i = 0; i < a.size(); ++i)
          if (lower(a[i]) != lower(b[i]))
            return false;
        return true;
      }

      // Expects the line without its CR LF, with exactly one space on each side of the target. For
      // "GET /a HTTP/1.1" the method ends at 3, the target covers 4 and 5, and the version starts
      // at 7. The method and target views last only as long as the line.
      head_status parse_request_line(boost::string_ref line, request_line& out) noexcept
      {
        out = request_line{};
        std::size_t at = 0;
        while (at < line.size() && is_token(line[at]))
          ++at;
        if (at == 0 || at >= line.size() || line[at] != ' ')
          return head_status::bad_start_line;
        const boost::string_ref method = line.substr(0, at);
        ++at;

        const std::size_t target_start = at;
        while (at < line.size() && !is_space(line[at]))
          ++at;
        if (at == target_start || at >= line.size() || line[at] != ' ')
          return head_status::bad_start_line;
        const boost::string_ref target = line.substr(target_start, at - target_start);
        ++at;

        // `at` is at most line.size() here, since the space before it was inside the line, so the
        // subtraction cannot wrap.
        if (line.size() - at < 5 || !equal_no_case(line.substr(at, 5), "http/"))
          return head_status::bad_start_line;
        at += 5;
        int major = 0, minor = 0;
        const number version = read_version(line, at, major, minor);
        // The version must end the line; even a trailing blank is refused.
        if (version == number::none || at != line.size())
          return head_status::bad_start_line;
        if (version == number::too_large)
          return head_status::bad_version;

        static const struct
        {
          const char* name;
          http_method method;
        } methods[] = {
          {"OPTIONS", http_method_options}, {"GET", http_method_get},    {"HEAD", http_method_head},
          {"POST", http_method_post},       {"PUT", http_method_put},    {"DELETE", http_method_etc},
          {"TRACE", http_method_etc},
        };
        // Filled in before the method and version are judged, so a caller that gets unknown_method
        // or unsupported_version still has the text and numbers for its answer. The bad_ results
        // leave `out` as it was reset.
        out.method_text = method;
        out.target = target;
        out.version_major = major;
        out.version_minor = minor;
        for (const auto& m : methods)
        {
          if (equal_no_case(method, m.name))
          {
            out.method = m.method;
            return major > 1 ? head_status::unsupported_version : head_status::ok;
          }
        }
        // A major version above 1 outranks an unknown method, as it does for the known ones in the
        // loop.
        return major > 1 ? head_status::unsupported_version : head_status::unknown_method;
      }

      // Stricter than the request side in one point, as "HTTP/" must be in capitals, and looser in
      // another, as several blanks may stand before the code. `out` is filled only on success, and
      // its reason is a view into `line`.
      head_status parse_status_line(boost::string_ref line, status_line& out) noexcept
      {
        out = status_line{};
        if (line.size() < 5 || line.substr(0, 5) != "HTTP/")
          return head_status::bad_start_line;
        std::size_t at = 5;
        int major = 0, minor = 0, code = 0;
        if (read_version(line, at, major, minor) != number::ok || at >= line.size() || !is_blank(line[at]))
          return head_status::bad_start_line;
        while (at < line.size() && is_blank(line[at]))
          ++at;
        // The range keeps the code to three digits by value: 99 and 1000 are both refused.
        if (read_int(line, at, code) != number::ok || code < 100 || code > 999)
          return head_status::bad_start_line;
        // Something other than white space right after the digits, as in "200OK", is an error. A
        // line that ends with the code is accepted and gives an empty reason.
        if (at < line.size() && !is_space(line[at]))
          return head_status::bad_start_line;
        while (at < line.size() && is_space(line[at]))
          ++at;
        out.version_major = major;
        out.version_minor = minor;
        out.code = code;
        out.reason = line.substr(at);
        return head_status::ok;
      }

      // Reads field lines up to an empty line or the end of the block. On an error `out` keeps the
      // fields read before it, so a caller must go by the status. The rules differ in two places:
      // an answer may fold lines and may have one space before the colon, a request may do
      // neither.
      head_status parse_fields(boost::string_ref block, http_header_info& out, const field_rules rules)
      {
        out.clear();
        // The field that a continuation line extends, and the value of the
        // first "Content-Length" (a second one must repeat it).
        std::string* last_value = nullptr;
        bool length_seen = false;
        std::string first_length;

        std::size_t at = 0;
        while (at < block.size())
        {
          // A last line without a line feed is taken as complete, and `at` then goes to the end of
          // the block so that the loop stops.
          const void* const lf = std::memchr(block.data() + at, '\n', block.size() - at);
          const std::size_t line_end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data())
                                          : block.size();
          boost::string_ref line = block.substr(at, line_end - at);
          if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
          at = lf ? line_end + 1 : block.size();

          if (line.empty())
            break;  // the empty line that ends the head

          if (is_blank(line.front()))
          {
            // A folded line continues the value before it; the fold itself
            // reads as one blank, so that no value holds a line break (a
            // value may be written into an answer's head).
            if (!last_value || !clean_value(line) || rules == field_rules::request)
              return head_status::bad_field;
            const boost::string_ref more = trim_blanks(line);
            // The joining blank is added only between two texts, so a value that starts on the
            // folded line gets none in front.
            if (!more.empty() && !last_value->empty())
              last_value->push_back(' ');
            last_value->append(more.data(), more.size());
            continue;
          }

          std::size_t name_end = 0;
          while (name_end < line.size() && is_token(line[name_end]))
            ++name_end;
          // Exactly one space is passed over, so "Name : v" is read in an answer, while two spaces
          // fail at the colon test below.
          std::size_t colon = name_end;
          if (colon < line.size() && line[colon] == ' ' && rules == field_rules::answer)
            ++colon;
          if (name_end == 0 || colon >= line.size() || line[colon] != ':')
            return head_status::bad_field;
          const boost::string_ref name = line.substr(0, name_end);
          const boost::string_ref value = trim_blanks(line.substr(colon + 1));
          if (!clean_value(value))
            return head_status::bad_field;

          std::string* slot = nullptr;
          for (const auto& known : known_fields)
          {
            if (equal_no_case(name, known.name))
            {
              slot = &(out.*known.slot);
              break;
            }
          }
          // Compared with a copy of the first value, because a folded line may have lengthened the
          // slot since. The comparison is of text: 5 and 5 agree, while 5 and 05 conflict.
          if (slot == &out.m_content_length)
          {
            if (length_seen && value != boost::string_ref(first_length))
              return head_status::conflicting_length;
            if (!length_seen)
              first_length.assign(value.data(), value.size());
            length_seen = true;
          }
          // A repeated known field keeps its last value, whereas the others are all kept in the
          // order they came.
          if (slot)
            slot->assign(value.data(), value.size());
          else
          {
            out.m_etc_fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
            slot = &out.m_etc_fields.back().second;
          }
          // Stays valid for the folded lines that may follow, since m_etc_fields grows only with
          // the next named field, which sets this pointer anew.
          last_value = slot;
        }
        return head_status::ok;
      }

      // Accepts digits alone, with blanks around them; a sign, a comma or an empty text is
      // refused. `out` is left untouched on failure.
      bool parse_content_length(boost::string_ref value, std::uint64_t& out) noexcept
      {
        value = trim_blanks(value);
        if (value.empty())
          return false;
        std::uint64_t result = 0;
        for (const char c : value)
        {
          if (!is_digit(c))
            return false;
          const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
          // Tested before multiplying, so the result cannot wrap. At 1844674407370955161 a next
          // digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to
          // 1844674407370955160 and is refused.
          if (result > (UINT64_MAX - digit) / 10)
            return false;
          result = result * 10 + digit;
        }
        out = result;
        return true;
      }
    }
  }
}
