// A batch of blocks handed to the node core as a syncing peer protocol
// hands one in: the preparation (size checks, the chain's batch, parsing,
// the proof-of-work hashes, the scan table of every ring member of every
// transaction), each block with its transactions, and the cleanup. The
// core runs over the intake chain (tests/support/node_intake.h); the seeds
// are runs of blocks on its top carrying real transfers over its outputs,
// and batches that do not attach, repeat a transaction or start with a
// known block. The input format is in tests/support/node_intake_inputs.h.
//
// For every batch: one holding a blob over the size limit, or a block sent
// with transactions no block could carry, is refused before the chain
// prepares anything; a prepared batch is cleaned up; a block that joined
// the main chain answers true; the main chain never ends shorter than the
// fixture's; nothing a fuzzer could not sign gets in, byte for byte: a
// main-chain block lists only the seeds' transfers that a block on the
// fixture's top accepts (fuzz/corpus/intake_in_block.txt), the pool holds as
// its own only those a fresh node admits alone
// (fuzz/corpus/intake_admitted.txt), what it holds as given back by a block
// is one of the first or listed by a stored alternative block, and what it
// keeps aside is listed by one; never a coinbase; no lock or batch is left
// held (checked from another thread); and the fixture's reset leaves nothing
// for the next input.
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
  const batch_input in = read_batch_input(data, size);
  const batch_outcome out = hand_in(n, in);

  bool oversized = out.txs_over_bound;
  for (const block_item& b : in.blocks)
    oversized = oversized || b.block.size() > out.size_limit;
  check(!oversized || !out.prepared);
  check(!out.prepared || out.cleaned_up);
  for (const block_answer& a : out.blocks)
    check(!a.bvc.m_added_to_main_chain || a.answer);
  check(out.height_after >= chain_blocks);
  check(out.foreign.empty());
  return 0;
}
