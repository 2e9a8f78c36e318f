// A loopback chain for multisig spends: miner blocks enough for coinbase
// decoys to unlock, made once per program; groups pay themselves on top of
// it. Wallets of the chain's daemon that scan only from a given height.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "wallet/engine/wallet2.h"
#include "wallet2_send_test_support.h"

namespace kavrel_test
{
  struct multisig_chain
  {
    static constexpr std::uint64_t paid = 400000000000;  // to each output a group is paid
    // Coinbase outputs unlock 60 blocks after their own: with this many,
    // most decoy candidates are spendable, so a ring of 16 is always found.
    static constexpr std::size_t head_blocks = 200;
    seeded_chain& base;
    test_account& miner;
    std::unique_ptr<loopback_daemon>& daemon;

    multisig_chain();
    // Pays `count` outputs to `address` from a coinbase output not paid out
    // before, then mines the blocks that unlock them. Returns the paying
    // block's height.
    std::uint64_t pay(const quillstone::account_public_address& address, std::size_t count);
    // Blocks of what the pool holds.
    void mine(std::size_t blocks);

  private:
    std::unordered_set<crypto::public_key> m_spent;
  };
  multisig_chain& shared_multisig_chain();

  // A wallet with new keys on the daemon of the chain, scanning from
  // `from_height` (block ids only below it).
  std::unique_ptr<tools::wallet2> multisig_chain_wallet(std::uint64_t from_height);
  // The loopback chain's blocks carry old timestamps, which a wallet made
  // now would take as from before its creation.
  void scan_old_blocks(tools::wallet2& w);
}
