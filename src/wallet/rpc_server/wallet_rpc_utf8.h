// Text a client stores in the wallet (notes, attributes, labels, tags,
// address-book descriptions) comes back in answers, which are JSON and so
// UTF-8 by rule: a strict client refuses a whole answer over one bad byte.
// Such text is refused at the door when it is not UTF-8, and answers are
// made UTF-8 before they leave, for text stored before that check (or read
// from a file, a URI or a daemon).
//
// Well-formed UTF-8 is that of the Unicode standard: no overlong form, no
// surrogate, nothing past U+10FFFF. Each maximal ill-formed subpart becomes
// one U+FFFD, the practice the standard recommends (and Python's "replace"
// decoding follows).
#pragma once

#include <string>
#include <string_view>

namespace tools
{
  namespace rpc_utf8
  {
    bool valid(std::string_view text) noexcept;

    // The text with every ill-formed subpart replaced.
    std::string replaced(std::string_view text);
  }
}
