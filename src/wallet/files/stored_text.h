// The user's text the wallet cache keeps (transaction notes, attributes with
// their names, address-book descriptions, subaddress labels, account tags
// with their descriptions) made UTF-8: text stored before clients' text was
// checked may hold other bytes, which answers can only show as U+FFFD, so a
// name shown that way named nothing that could be read or replaced.
//
// Each ill-formed subpart becomes one U+FFFD (quex::utf8::replaced). A name
// (an attribute's or a tag's) whose mended form another name already has,
// well formed or mended before it in byte order, is kept as stored: the two
// stay apart, and nothing stored under either is lost.
#pragma once

#include <cstddef>

#include "wallet/files/wallet_cache_format.h"

namespace tools
{
  namespace wallet2_records
  {
    struct stored_text_mending
    {
      std::size_t mended = 0;  // texts and names rewritten
      std::size_t kept = 0;    // names kept as stored, their mended form taken
    };

    // Mends the state in place; a state whose text is all UTF-8 is left
    // untouched.
    stored_text_mending mend_stored_text(wallet_cache_state& state);
  }
}
