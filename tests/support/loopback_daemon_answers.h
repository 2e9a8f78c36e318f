// Answers of the loopback daemon bent into shapes that a daemon may give and
// a wallet must cope with, as handlers for loopback_daemon::set_handler:
//
//   daemon.set_handler("/gettransactions", gettransactions_shape(tx_answer_shape::hex));
//   daemon.set_handler("/getblocks.bin", getblocks_bent([](auto& res) { res.start_height += 100; }, 1));
//
// A handler reshapes the built-in answer, so what it carries still comes
// from the chain; the target's counts and faults apply as for any handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "loopback_daemon.h"
#include "rpc/core_rpc_server_commands_defs.h"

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

  // "/getblocks.bin" answers decoded, changed by `change` and encoded again:
  // the first `times` answers (then the built-in ones). An answer that does
  // not decode passes as it is.
  loopback_daemon::handler getblocks_bent(std::function<void(quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response&)> change,
                                          std::size_t times = std::numeric_limits<std::size_t>::max());

  // The body of the first `times` answers with one bit flipped, as a relay
  // that damages what passes through: the bit is drawn from `seed` (the
  // same seed flips the same bit of the same body).
  loopback_daemon::handler bit_flipped(std::uint64_t seed, std::size_t times = 1);
}
