// Well-formed UTF-8, as JSON text must be and as the Unicode standard
// defines it: no overlong form, no surrogate, nothing past U+10FFFF. Each
// maximal ill-formed subpart of other bytes becomes one U+FFFD, the practice
// the standard recommends (and Python's "replace" decoding follows).
#pragma once

#include <string>
#include <string_view>

namespace quex
{
  namespace utf8
  {
    bool valid(std::string_view text) noexcept;

    // The text with every ill-formed subpart replaced.
    std::string replaced(std::string_view text);
  }
}
