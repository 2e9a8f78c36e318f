// How far scanning may grow a wallet's subaddress tables. The wallet knows
// some accounts and, per account, some subaddresses; it also watches a
// look-ahead window of unused ones beyond them. An output received at an
// index inside the window makes the wallet take that index as known and
// move the window on past it; one outside (an index the table holds for
// another reason) is recorded without moving anything.
#pragma once

#include <cstdint>

#include "quillstone_basic/subaddress_index.h"

namespace tools
{
namespace rules
{
  // The window's last account is accounts + lookahead_major - 1 and the last
  // subaddress of the receiving account subaddresses + lookahead_minor - 1
  // (`subaddresses`: what the receiving account has, 0 when the wallet has
  // no such account yet). A count of 0, or a bound beyond the 32-bit top,
  // leaves that side open up to 0xffffffff.
  bool within_subaddress_window(std::uint64_t accounts, std::uint64_t subaddresses, std::uint64_t lookahead_major,
                                std::uint64_t lookahead_minor, const quillstone::subaddress_index& index);
}
}
