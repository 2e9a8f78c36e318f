// What the proof tests share: one small chain, made on first use, in which
// the owner received outputs of known amounts on its main address and
// subaddresses, and a transaction of the owner's spending two of them (kept
// out of the chain: a test puts it in the pool while it needs it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "wallet/engine/wallet2.h"
#include "wallet2_send_test_support.h"

namespace kavrel_test
{
  struct proof_chain
  {
    // Account 0 holds these (10 and 8 on the main address, 5 and 3 on
    // subaddress 0/1); account 1
    // holds two large outputs on subaddress 1/0, which the spend spends.
    static constexpr std::uint64_t small_amounts[] = {10, 8, 5, 3};
    static constexpr std::uint64_t large = 1000000000000;

    seeded_chain& base;
    test_account& miner;
    test_account& owner;
    test_account& cheat;
    std::unique_ptr<loopback_daemon>& daemon;
    std::vector<chain_output> owned;            // the owner's, in chain order
    quillstone::transaction fund_tx;            // the miner's, paying the owner
    // The owner's, spending the two large outputs: two key inputs of ring
    // 16. Built on first use (few tests need it).
    const quillstone::transaction& spend_tx();
    crypto::hash spend_txid();
    // The cheat's output whose encrypted amount says more than its
    // commitment holds, as the cheat's wallet knows it (true amount).
    chain_output inflated;
    static constexpr std::uint64_t inflated_true = 1000;
    static constexpr std::uint64_t inflated_claim = 1000000;

    proof_chain();

  private:
    std::optional<quillstone::transaction> m_spend_tx;
  };
  proof_chain& shared_proof_chain();

  // A wallet of the owner (or the cheat) holding its outputs of the chain.
  std::unique_ptr<tools::wallet2> proof_owner_wallet();
  std::unique_ptr<tools::wallet2> proof_cheat_wallet();

  // The spend transaction sits in the daemon's pool for the object's life.
  class spend_in_pool
  {
  public:
    spend_in_pool();
    ~spend_in_pool();
    spend_in_pool(const spend_in_pool&) = delete;
    spend_in_pool& operator=(const spend_in_pool&) = delete;
  };
}
