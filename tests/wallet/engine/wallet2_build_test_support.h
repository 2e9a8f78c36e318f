// What the tests of building one transaction and of transaction keys and
// proofs share: one chain (built once per test process, on first use) on
// which an owner holds six outputs and has paid a payee twice with
// transactions its wallet engine built and the daemon admitted: one mined,
// to the payee's main address and a subaddress (so with additional keys),
// one left in the pool, to the payee's subaddress alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wallet2_send_test_support.h"

namespace kavrel_test
{
  struct build_chain : paid_owner_chain
  {
    static constexpr std::size_t owned = 6;
    static constexpr std::uint64_t paid = 1000000000000;  // to each owned output
    static constexpr std::uint64_t fee = 1000000000;     // above what the daemon asks of any transfer here
    static constexpr std::size_t ring_size = 16;
    static constexpr std::uint64_t to_main = 300000000000, to_sub = 200000000000, to_sub_alone = 100000000000;

    tools::wallet2::pending_tx mined;         // spends owned 0 and 1
    tools::wallet2::pending_tx pooled;        // spends owned 2
    std::uint64_t mined_height = 0;

    build_chain();
  };
  build_chain& build_fixture();

  // The RingCT configuration of the loopback daemon's fork (16).
  rct::RCTConfig current_rct_config();

  // The owner's wallet holding all its outputs, those the fixture's
  // transfers spend marked spent; the payee's holding its outputs.
  std::unique_ptr<tools::wallet2> owner_wallet_of(const build_chain& chain,
                                                  tools::wallet2_services services = tools::wallet2_services());
  std::unique_ptr<tools::wallet2> payee_wallet_of(const build_chain& chain);

  // One transaction by the wallet's builder at the daemon's fork, rings
  // from the daemon unless `outs` holds them.
  tools::wallet2::pending_tx build(tools::wallet2& w, const std::vector<std::size_t>& selected,
                                   const std::vector<quillstone::tx_destination_entry>& dsts,
                                   std::vector<std::vector<tools::wallet2::get_outs_entry>>& outs,
                                   std::uint64_t fee = build_chain::fee);
  tools::wallet2::pending_tx build(tools::wallet2& w, const std::vector<std::size_t>& selected,
                                   const std::vector<quillstone::tx_destination_entry>& dsts);

  // The daemon's "/sendrawtransaction" answer: its status, or its reason
  // when it refused.
  std::string submit(const loopback_daemon& daemon, const quillstone::transaction& tx);
}
