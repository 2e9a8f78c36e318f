// The log record of one input of a transaction being built. Internal to the
// engine's source files.
#pragma once

#include "quillstone_basic/tx_source_entry.h"

namespace tools
{
  namespace detail
  {
    // At Debug in "wallet.wallet2": the amount, the real member's position
    // and the ring's global indices. Together they name the output a ring
    // hides, so they are kept out of the levels a user runs with.
    void print_source_entry(const quillstone::tx_source_entry& src);
  }
}
