// Transactions made by hand for the scanning tests, paying a wallet by the
// key rules directly (as any sender would), with clear amounts unless a
// test brings RingCT data of its own. Nothing here is signed: the scanner
// does not verify, the daemon does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

namespace scan_test
{
  // A transaction key pair (r, R = rG).
  struct tx_key
  {
    crypto::secret_key r;
    crypto::public_key R;

    tx_key() { crypto::generate_keys(R, r); }
  };

  // Output i of a transaction keyed by `key`, paying `to` (a main address).
  inline quillstone::tx_out paying(const tx_key& key, const quillstone::account_public_address& to, std::size_t i,
                                   std::uint64_t amount)
  {
    crypto::key_derivation D;
    crypto::generate_key_derivation(to.m_view_public_key, key.r, D);
    crypto::public_key P;
    crypto::derive_public_key(D, i, to.m_spend_public_key, P);
    crypto::view_tag tag;
    crypto::derive_view_tag(D, i, tag);
    quillstone::tx_out o;
    o.amount = amount;
    o.target = quillstone::txout_to_tagged_key{P, tag};
    return o;
  }

  // An output of nobody the tests know.
  inline quillstone::tx_out foreign(std::uint64_t amount)
  {
    crypto::public_key P;
    crypto::secret_key p;
    crypto::generate_keys(P, p);
    quillstone::tx_out o;
    o.amount = amount;
    o.target = quillstone::txout_to_tagged_key{P, crypto::view_tag{0}};
    return o;
  }

  struct crafted
  {
    quillstone::transaction tx;
    crypto::hash id{};
    std::vector<std::uint64_t> o_indices;  // 100, 101, ...

    // Version 1 with clear amounts; one input spending `spent` (a key image
    // of nobody unless a test says so), or a coinbase input.
    crafted(const tx_key& key, std::vector<quillstone::tx_out> outputs, bool coinbase = false,
            std::optional<crypto::key_image> spent = std::nullopt)
    {
      tx.version = 1;
      if (coinbase)
        tx.vin.emplace_back(quillstone::txin_gen{10});
      else
        tx.vin.emplace_back(quillstone::txin_to_key{0, {5, 3},
                                                    spent ? *spent : kavrel_test::filled<crypto::key_image>(0x3c)});
      tx.vout = std::move(outputs);
      quillstone::add_tx_pub_key_to_extra(tx.extra, key.R);
      refresh();
    }

    void refresh()
    {
      tx.invalidate_hashes();
      id = quillstone::get_transaction_hash(tx);
      o_indices.clear();
      for (std::size_t i = 0; i < tx.vout.size(); ++i)
        o_indices.push_back(100 + i);
    }

    void add_nonce(const std::string& nonce)
    {
      quillstone::add_extra_nonce_to_tx_extra(tx.extra, nonce);
      refresh();
    }
  };

  inline void process(tools::wallet2& w, const crafted& t, std::uint64_t height = 10, std::uint8_t block_version = 16,
                      bool coinbase = false)
  {
    tools::wallet2_test_access::process_new_transaction(w, t.id, t.tx, t.o_indices, height, block_version, 1600000000,
                                                        coinbase, false, false, {});
  }

  inline void process_in_pool(tools::wallet2& w, const crafted& t)
  {
    tools::wallet2_test_access::process_new_transaction(w, t.id, t.tx, {}, 0, 0, 1600000000, false, true, false, {});
  }

  inline quillstone::account_public_address main_address(tools::wallet2& w)
  {
    return tools::wallet2_test_access::identity(w).m_account.get_keys().m_account_address;
  }
}
