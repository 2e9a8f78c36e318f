// Blocks handed to the node core one at a time as peers send them, each
// with the transactions the peer sent along, through the single-block road
// (size check, parse, the chain's one-block batch, the block addition:
// prevalidation, orphans, alternative blocks and chain switches, the
// coinbase rules, the supplement). The core runs over the intake chain
// (tests/support/node_intake.h); the seeds are blocks on its top, on an
// earlier block and on none, carrying real transfers over its outputs. The
// input format is in tests/support/node_intake_inputs.h.
//
// For every block: a blob over the size limit, or sent with transactions
// no block could carry, is refused with a failed verdict and leaves the
// chain as it was; a block that joined the main chain answers true; the
// main chain never ends shorter than the fixture's; nothing a fuzzer could
// not sign gets in, byte for byte: a main-chain block lists only the seeds'
// transfers that a block on the fixture's top accepts
// (fuzz/corpus/intake_in_block.txt), the pool holds as its own only those a
// fresh node admits alone (fuzz/corpus/intake_admitted.txt), what it holds as
// given back by a block is one of the first or listed by a stored alternative
// block, and what it keeps aside is listed by one; never a coinbase; no lock
// or batch is left held (checked from another thread); and the fixture's
// reset leaves nothing for the next input.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "mlog.h"
#include "node_intake_inputs.h"

namespace
{
  using fuzz_support::check;
  using namespace kavrel_test::intake;

  node& fixture()
  {
    mlog_set_categories("*:FATAL");
    static node n;
    return n;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static node& n = fixture();
  const block_input in = read_block_input(data, size);
  const blocks_outcome out = hand_in(n, in);

  std::uint64_t height = chain_blocks;
  for (std::size_t i = 0; i < out.blocks.size(); ++i)
  {
    const block_answer& a = out.blocks[i];
    if (a.handed_in && (in.blocks[i].block.size() > a.size_limit || a.txs_over_bound))
      check(!a.answer && a.bvc.m_verification_failed && !a.bvc.m_added_to_main_chain && a.height_after == height);
    check(!a.bvc.m_added_to_main_chain || a.answer);
    check(a.height_after >= chain_blocks);
    height = a.height_after;
  }
  check(out.foreign.empty());
  return 0;
}
