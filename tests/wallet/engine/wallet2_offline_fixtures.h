// Wallets for the offline tests, made in memory without a daemon: a full
// wallet from a fixed seed, its view-only copy (same address and view key),
// and transactions paying them, crafted by the key rules and handed to the
// scanner as a refresh would.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "loopback_daemon.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_scan_crafted.h"
#include "wallet2_test_access.h"

namespace offline_test
{
  using peek = tools::wallet2_test_access;

  inline std::string file_contents(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  inline void write_bytes(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  inline void connect(tools::wallet2& w, const kavrel_test::loopback_daemon& daemon)
  {
    ASSERT_TRUE(peek::init(w, daemon.url(), boost::none, "", 0, true,
                           quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
  }

  inline crypto::secret_key seed(std::uint8_t b)
  {
    crypto::secret_key s = kavrel_test::filled<crypto::secret_key>(b);
    s.data[31] = 0;  // a reduced scalar
    return s;
  }

  inline void small_window(tools::wallet2& w)
  {
    peek::settings(w).m_subaddress_lookahead_major = 2;
    peek::settings(w).m_subaddress_lookahead_minor = 3;
    peek::cache(w).m_account_public_address = peek::identity(w).m_account.get_keys().m_account_address;
    w.add_subaddress_account("Primary account");
  }

  inline std::unique_ptr<tools::wallet2> full_wallet(std::uint8_t seed_byte = 0x07)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    peek::identity(*w).m_account.generate(seed(seed_byte), true);
    small_window(*w);
    return w;
  }

  inline std::unique_ptr<tools::wallet2> view_only_of(tools::wallet2& full)
  {
    const auto& keys = peek::identity(full).m_account.get_keys();
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    peek::identity(*w).m_account.create_from_viewkey(keys.m_account_address, keys.m_view_secret_key);
    peek::identity(*w).m_watch_only = true;
    small_window(*w);
    return w;
  }

  // One transaction per amount, each paying `to` at output `index` among
  // foreign outputs; scanned by every wallet given.
  inline std::vector<scan_test::crafted> pay(const quillstone::account_public_address& to,
                                             const std::vector<std::uint64_t>& amounts,
                                             const std::vector<tools::wallet2*>& scanners, std::size_t index = 1)
  {
    std::vector<scan_test::crafted> txs;
    for (std::uint64_t amount : amounts)
    {
      scan_test::tx_key key;
      std::vector<quillstone::tx_out> outs;
      for (std::size_t i = 0; i < index; ++i)
        outs.push_back(scan_test::foreign(1));
      outs.push_back(scan_test::paying(key, to, index, amount));
      txs.emplace_back(key, std::move(outs));
      for (tools::wallet2* w : scanners)
        scan_test::process(*w, txs.back(), 10 + txs.size());
    }
    return txs;
  }

  // A view-only wallet with `n` received outputs (amounts 1000, 1001, ...),
  // the full wallet that scanned the same transactions itself (the key
  // images to expect), and a cold copy of the full wallet that never saw
  // the chain.
  struct paired
  {
    std::unique_ptr<tools::wallet2> full = full_wallet();
    std::unique_ptr<tools::wallet2> view = view_only_of(*full);
    std::unique_ptr<tools::wallet2> cold = full_wallet();

    explicit paired(std::size_t n)
    {
      std::vector<std::uint64_t> amounts;
      for (std::size_t i = 0; i < n; ++i)
        amounts.push_back(1000 + i);
      pay(scan_test::main_address(*view), amounts, {full.get(), view.get()});
    }

    const tools::wallet2::transfer_details& full_td(std::size_t t) { return peek::cache(*full).m_transfers.at(t); }
    const tools::wallet2::transfer_details& view_td(std::size_t t) { return peek::cache(*view).m_transfers.at(t); }
  };
}
