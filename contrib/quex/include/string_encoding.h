// Standard base64 (standard alphabet, '=' padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>

namespace quex
{
  namespace string_encoding
  {
    const std::string& base64_chars();

    std::string base64_encode(const unsigned char* bytes, std::size_t count);

    // Never fails: reading stops at the first '=' or character outside the
    // alphabet and everything from there on is ignored; a single leftover
    // character of a group gives nothing.
    std::string base64_decode(const std::string& text);
  }
}
