// The names the wallet cache keeps for its user's text (attribute names,
// account tags) made UTF-8: text stored before clients' text was checked
// may hold other bytes, which answers can only show as U+FFFD, so a name
// shown that way named nothing that could be read or replaced.
//
// Only names change. The values (transaction notes, attribute values,
// address-book descriptions, subaddress labels, tag descriptions) stay as
// stored, byte for byte: they are reached by a key or an index, and an
// answer shows their bad bytes as U+FFFD on its way out.
//
// Each ill-formed subpart becomes one U+FFFD (quex::utf8::replaced). A name
// whose mended form another name already has, well formed or mended before
// it in byte order, is kept as stored: the two stay apart, and nothing
// stored under either is lost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wallet/files/wallet_cache_format.h"

namespace tools
{
  namespace wallet2_records
  {
    struct stored_name_mending
    {
      std::size_t renamed = 0;  // names given their mended form
      // Names that are not UTF-8 kept as stored, their mended form taken.
      std::vector<std::string> kept_attribute_names;
      std::vector<std::string> kept_tag_names;
    };

    // Mends the names in place; a state whose names are all UTF-8 is left
    // untouched, and no value is ever changed.
    stored_name_mending mend_stored_names(wallet_cache_state& state);
  }
}
