// What the multisig tests of the engine share: groups of wallets taken
// through the whole key exchange, a record of a wallet's key-exchange state
// to compare before and after a failed call, and outputs paid to a group's
// address handed to its wallets as a scan would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

namespace kavrel_test
{
  using wallets = std::vector<std::unique_ptr<tools::wallet2>>;

  // `n` unattended wallets with new keys and no files, offline.
  wallets new_wallets(std::size_t n);

  // Each wallet's message for the next round.
  using round_messages = std::vector<std::string>;

  // make_multisig on every wallet with every round-1 message (its own
  // included).
  round_messages make_all(wallets& group, std::uint32_t threshold, const std::string& password = "");
  // One exchange round: every wallet gets the others' messages.
  round_messages exchange_all(wallets& group, const round_messages& messages, const std::string& password = "");
  // The others' messages, for wallet `i`.
  std::vector<std::string> others(const round_messages& messages, std::size_t i);

  // An M-of-N group through every round.
  wallets ready_group(std::uint32_t threshold, std::size_t signers);

  // The key-exchange state of a wallet, secret key bytes included, so that
  // a failed call can be shown to have changed nothing.
  struct kex_state
  {
    std::string key_bytes;  // spend, view and multisig secret keys, the IV
    std::string address_bytes;
    bool multisig = false;
    std::uint32_t threshold = 0;
    std::uint32_t rounds = 0;
    std::vector<crypto::public_key> signers;
    std::vector<crypto::public_key> derivations;
    bool original_keys = false;
    std::size_t transfers = 0;
    std::size_t blocks = 0;
    std::size_t subaddresses = 0;
    bool operator==(const kex_state& o) const;
  };
  kex_state kex_state_of(tools::wallet2& w);

  // Pays one output to the group's address (in a transaction of its own)
  // and gives it to every wallet of the group as a scan would: key image
  // this signer's own share, marked partial. Returns the output's one-time
  // spend secret (derivation scalar plus every signer's multisig keys), from
  // which the full key image follows.
  crypto::secret_key give_group_output(wallets& group, std::uint64_t height);
}
