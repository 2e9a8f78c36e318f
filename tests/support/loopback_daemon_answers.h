// Answers of the loopback daemon bent into shapes that a daemon may give and
// a wallet must cope with, as handlers for loopback_daemon::set_handler:
//
//   daemon.set_handler("/gettransactions", gettransactions_shape(tx_answer_shape::hex));
//
// A handler reshapes the built-in answer, so what it carries still comes
// from the chain; the target's counts and faults apply as for any handler.
#pragma once

#include "loopback_daemon.h"

namespace kavrel_test
{
  // Where a "/gettransactions" answer carries the transactions it found:
  // as entries in "txs" (the built-in answer), as hex texts in "txs_as_hex"
  // only, in both lists, in neither, or each twice in both.
  enum class tx_answer_shape
  {
    entries,
    hex,
    both,
    none,
    twice,
  };

  loopback_daemon::handler gettransactions_shape(tx_answer_shape shape);
}
