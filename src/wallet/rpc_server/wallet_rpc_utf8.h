// Text a client stores in the wallet (notes, attributes, labels, tags,
// address-book descriptions) comes back in answers, which are JSON and so
// UTF-8 by rule: a strict client refuses a whole answer over one bad byte.
// Such text is refused at the door when it is not UTF-8, and answers are
// made UTF-8 before they leave, for text stored before that check (or read
// from a file, a URI or a daemon). The rules are the support library's.
#pragma once

#include "utf8_text.h"

namespace tools
{
  namespace rpc_utf8
  {
    using quex::utf8::replaced;
    using quex::utf8::valid;
  }
}
