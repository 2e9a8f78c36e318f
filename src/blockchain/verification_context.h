// The verdicts a check hands back: one for a transaction (filled by the
// pool, the node core and the chain's input check) and one for a block
// (filled by the chain's block addition). Value-initialised, every flag is
// false and the relay method none; a check sets flags and never clears them.
#pragma once

#include "blockchain_db/relay.h"

namespace quillstone
{
  struct tx_verification_context
  {
    relay_method m_relay = relay_method::none;
    bool m_verification_failed = false;
    bool m_soft_failure = false;
    bool m_verification_impossible = false;
    bool m_added_to_pool = false;
    bool m_low_mixin = false;
    bool m_double_spend = false;
    bool m_invalid_input = false;
    bool m_invalid_output = false;
    bool m_too_big = false;
    bool m_overspend = false;
    bool m_fee_too_low = false;
    bool m_too_few_outputs = false;
    bool m_tx_extra_too_big = false;
    bool m_nonzero_unlock_time = false;
    // A ring member's unlock time, a time judged by the local clock, has
    // not come: the same transaction may pass later.
    bool m_time_locked_input = false;
  };

  struct block_verification_context
  {
    bool m_added_to_main_chain = false;
    bool m_verification_failed = false;
    bool m_marked_as_orphaned = false;
    bool m_already_exists = false;
    bool m_partial_block_reward = false;
    bool m_bad_pow = false;
    // A transaction the block lists is known nowhere: the block may pass
    // once it comes.
    bool m_missing_txs = false;
    // Refused only for a transaction's ring member still time-locked
    // against the local clock: the block may pass later.
    // Either of these two with m_verification_failed clear answers a block
    // stored beside the main chain whose branch's switch waits for what a
    // block of the branch lacks (for a block's own time, still too far
    // ahead of the local clock, neither is set).
    bool m_time_locked_input = false;
    // Not judged: this machine failed while handling the block (its store
    // refused a write or a commit, its memory ran out). No verdict on the
    // block, which is tried again when it comes again;
    // m_verification_failed stays clear.
    bool m_local_failure = false;
  };
}
