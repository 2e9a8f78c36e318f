// One chain for the scanning tests, made once per test program on a
// loopback daemon, and wallets that watch it.
//
// The chain (heights):
//   1      coinbase paying the wallet's main address
//   2-4    coinbases paying the funder (their outputs, with the wallet's,
//          are the decoys of every ring)
//   5      A: funder -> wallet main 3 KVR
//          B: funder -> wallet main 1 KVR and subaddress (0,2) 2 KVR
//             (additional transaction keys: two addresses are paid)
//   6      C: the wallet spends A's output: 1 KVR to the funder, the change
//             back to its main address
//   7      D: funder -> wallet subaddress (0,1) 0.5 KVR
// The wallet has one address and watches a look-ahead of 2 accounts and 3
// subaddresses: accounts 0-1, subaddresses 0-2. (0,2) lies at the window's
// edge: finding it moves the window on to subaddress 4.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "loopback_daemon.h"
#include "loopback_daemon_fixtures.h"
#include "quillstone_basic/quillstone_basic.h"
#include "seeded_chain.h"
#include "served_chain.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

namespace scan_test
{
  using peek = tools::wallet2_test_access;

  constexpr std::uint64_t kvr = 1000000000000ull;

  struct chain_tx
  {
    crypto::hash id{};
    quillstone::transaction tx;
    std::vector<std::uint64_t> o_indices;
    bool coinbase = false;
  };

  struct chain_block
  {
    std::uint64_t height = 0;
    crypto::hash id{};
    std::uint8_t major_version = 0;
    std::uint64_t timestamp = 0;
    std::vector<chain_tx> txs;  // the coinbase first
  };

  struct scan_chain
  {
    kavrel_test::seeded_chain& base;
    kavrel_test::loopback_daemon& daemon;
    kavrel_test::daemon_account& funder;
    quillstone::account_base& wallet_account;  // the watching wallets' keys
    std::vector<chain_block> blocks;
    // The transactions of the story, by letter.
    chain_tx a, b, c, d;
    std::uint64_t a_height = 5, c_height = 6, d_height = 7;

    scan_chain();

    // The chain served by `on`: the loopback daemon itself, or a node
    // holding its blocks up to the story's end, made when first asked for.
    kavrel_test::served_chain& served(kavrel_test::back_end on);

  private:
    std::unique_ptr<kavrel_test::served_chain> m_memory, m_node;
    std::mutex m_served_lock;
  };

  // Made on first use, released when the program's tests end.
  scan_chain& chain();

  // The wallet's account: fixed keys, known to every wallet made here.
  crypto::secret_key wallet_seed();

  // A wallet with the chain's wallet keys, its primary account and the
  // story's look-ahead, made as the server makes wallets (unattended).
  std::unique_ptr<tools::wallet2> watching_wallet();

  // The wallet's subaddress table, for the daemon's output search.
  quillstone::subaddress_map subaddresses_of(tools::wallet2& w);

  // What block processing prepares for a transaction ahead (the parsed
  // extra, each key's derivation and each output's ownership result), as
  // the refresh loop hands it over.
  tools::wallet2_test_access::tx_cache_data precomputed(tools::wallet2& w, const chain_tx& tx);

  // The block's transactions (but those in `skip`) through the wallet, then
  // its id onto the wallet's chain; with `precompute`, each with its
  // prepared scan data.
  void feed(tools::wallet2& w, const chain_block& block, const std::unordered_set<crypto::hash>& skip = {},
            bool precompute = false);
  void feed_up_to(tools::wallet2& w, std::uint64_t end_height, const std::unordered_set<crypto::hash>& skip = {},
                  bool precompute = false);
  // A transaction seen in the pool, as pool tracking hands it over.
  void feed_pool(tools::wallet2& w, const chain_tx& tx, std::uint64_t now = 1700000000);

  // The wallet's cache as it would be stored (plain, before enciphering).
  std::string cache_bytes(tools::wallet2& w);
  // The transfer list in its stored form.
  std::string transfers_bytes(tools::wallet2& w);
  // The owned outputs as sortable text: what an answer can prove of them
  // (transaction, output, amount, height, spent), not the output index the
  // daemon numbers them by, which nothing in the chain's data confirms.
  std::vector<std::string> outputs_text(tools::wallet2& w);
}
