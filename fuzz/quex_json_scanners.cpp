// JSON text from outside through the string, number and word scanners, and
// any bytes through the escaper and back.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <boost/utility/string_ref.hpp>

#include "parserse_base_utils.h"

namespace parse = quex::misc_utils::parse;

namespace
{
  // A scanner either leaves the position on the token's last character or
  // throws without moving it.
  void check_position(const std::string& text, std::string::const_iterator it, bool ok)
  {
    if (ok ? (it < text.cbegin() || it >= text.cend()) : it != text.cbegin())
      std::abort();
  }

  bool valid_utf8_where_escaped(const std::string& val)
  {
    // Surrogate code points (ED A0..BF xx) never come out of a \u escape.
    for (size_t i = 0; i + 1 < val.size(); ++i)
      if (static_cast<unsigned char>(val[i]) == 0xED && static_cast<unsigned char>(val[i + 1]) >= 0xA0 &&
          static_cast<unsigned char>(val[i + 1]) <= 0xBF)
        return false;
    return true;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);

  {
    const std::string text = "\"" + input;
    auto it = text.cbegin();
    std::string val;
    bool ok = true;
    try
    {
      parse::match_string2(it, text.cend(), val);
    }
    catch (const std::runtime_error&)
    {
      ok = false;
    }
    check_position(text, it, ok);
    if (ok && *it != '"')
      std::abort();
    // Raw input bytes may hold anything; an input without raw ED bytes must
    // decode to text without surrogates.
    if (ok && input.find('\xED') == std::string::npos && !valid_utf8_where_escaped(val))
      std::abort();
  }

  {
    auto it = input.cbegin();
    boost::string_ref val;
    bool is_float = false, is_signed = false, ok = true;
    try
    {
      parse::match_number2(it, input.cend(), val, is_float, is_signed);
    }
    catch (const std::runtime_error&)
    {
      ok = false;
    }
    check_position(input, it, ok);
    if (ok && (val.data() != input.data() || val.size() != static_cast<size_t>(it - input.cbegin()) + 1))
      std::abort();
  }

  {
    auto it = input.cbegin();
    boost::string_ref val;
    bool ok = true;
    try
    {
      parse::match_word2(it, input.cend(), val);
    }
    catch (const std::runtime_error&)
    {
      ok = false;
    }
    check_position(input, it, ok);
    if (ok && val.size() != static_cast<size_t>(it - input.cbegin()) + 1)
      std::abort();
  }

  {
    // Any bytes, escaped and quoted, scan back to themselves, and the escaped
    // text holds no raw control byte.
    const std::string escaped = parse::transform_to_escape_sequence(input);
    for (const char c : escaped)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        std::abort();
    const std::string text = "\"" + escaped + "\"";
    auto it = text.cbegin();
    std::string val;
    parse::match_string2(it, text.cend(), val);
    if (val != input || it != text.cend() - 1)
      std::abort();
  }
  return 0;
}
