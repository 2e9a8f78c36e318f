// Transactions handed to the node core as peers and local submitters hand
// them in, with a relay method and relayed flag of the input's choosing:
// one at a time, then on an emptied pool as one batch (duplicates and
// double spends inside a batch, the batch's joint check and its fallback
// to each transaction alone). The core runs over the intake chain
// (tests/support/node_intake.h), whose coinbase outputs the seeds spend in
// real signed rings of 16: inputs reach the ring reading, the signature
// checks, the pool's key-image checks and the pool itself. The input
// format is in tests/support/node_intake_inputs.h.
//
// For every input: an answer says whether the verdict refused; a blob over
// the size limit is refused as too big; a transaction the pool says it
// added is in the pool; nothing enters on a relay method its submitter may
// not use; the batch gives every blob the verdict it got alone, leaving the
// pool as full; no transaction but the seeds' transfers that a fresh node
// admits alone (fuzz/corpus/intake_admitted.txt), byte for byte (a fuzzer
// cannot sign), is ever in the pool or kept aside by it, nor any coinbase;
// and the fixture's reset leaves nothing for the next input.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "mlog.h"
#include "node_intake_inputs.h"
#include "quillstone_basic/block_reward.h"

namespace
{
  using fuzz_support::check;
  using namespace kavrel_test::intake;

  bool same_verdict(const quillstone::tx_verification_context& a, const quillstone::tx_verification_context& b)
  {
    return a.m_verification_failed == b.m_verification_failed &&
           a.m_verification_impossible == b.m_verification_impossible && a.m_added_to_pool == b.m_added_to_pool &&
           a.m_low_mixin == b.m_low_mixin && a.m_double_spend == b.m_double_spend &&
           a.m_invalid_input == b.m_invalid_input && a.m_invalid_output == b.m_invalid_output &&
           a.m_too_big == b.m_too_big && a.m_overspend == b.m_overspend && a.m_fee_too_low == b.m_fee_too_low &&
           a.m_too_few_outputs == b.m_too_few_outputs && a.m_tx_extra_too_big == b.m_tx_extra_too_big &&
           a.m_nonzero_unlock_time == b.m_nonzero_unlock_time;
  }

  bool method_allowed(const tx_input& in)
  {
    using quillstone::relay_method;
    if (in.source == quillstone::tx_source::local)
      return in.method == relay_method::local || in.method == relay_method::broadcast;
    return in.method == relay_method::delayed || in.method == relay_method::private_hop ||
           in.method == relay_method::broadcast;
  }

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
  const tx_input in = read_tx_input(data, size);
  const tx_outcome out = hand_in(n, in);

  bool all_acceptable = true;
  for (std::size_t i = 0; i < in.blobs.size(); ++i)
  {
    const tx_answer& one = out.one_by_one[i];
    const tx_answer& batch = out.batch[i];
    check(one.answer != (one.tvc.m_verification_failed || one.tvc.m_verification_impossible));
    check(in.blobs[i].size() <= quillstone::get_max_tx_size() || (!one.answer && one.tvc.m_too_big));
    check(!one.tvc.m_added_to_pool || (one.answer && one.in_pool));
    check(!batch.tvc.m_added_to_pool || batch.in_pool);
    check(same_verdict(one.tvc, batch.tvc) && one.in_pool == batch.in_pool);
    check(method_allowed(in) || (!one.answer && !one.in_pool));
    all_acceptable = all_acceptable && one.answer;
  }
  check(out.batch_answer == all_acceptable);
  check(out.pool_after_one_by_one == out.pool_after_batch && out.pool_after_batch <= in.blobs.size());
  check(out.foreign.empty());
  return 0;
}
