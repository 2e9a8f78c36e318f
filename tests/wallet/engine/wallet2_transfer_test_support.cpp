#include "wallet2_transfer_test_support.h"

#include <stdexcept>
#include <unordered_set>
#include <variant>

#include "device/device.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace kavrel_test
{
  transfer_chain::transfer_chain()
    : paid_owner_chain(paid_owner_recipe("transfer", send_chain::head_blocks, owned, paid, tail_blocks, true),
                       owned)
  {
  }

  std::unique_ptr<tools::wallet2> transfer_chain::owner_wallet()
  {
    if (!daemon->pool_ids().empty())
      mine();
    auto w = narrow_wallet_for(*daemon);
    give_outputs(*w, *daemon, owner, owned_outputs);
    // The outputs earlier tests of this process spent: their key images sit
    // in the chain (the pool was mined above), which every wallet shares.
    auto& transfers = peek::cache(*w).m_transfers;
    std::unordered_set<crypto::key_image> spent;
    std::vector<quillstone::transaction> seen;
    for (std::uint64_t h = send_chain::head_blocks + 1; h < daemon->height(); ++h)
      for (const quillstone::blobdata& blob : daemon->block_tx_blobs(h))
      {
        quillstone::transaction tx;
        crypto::hash id;
        if (quillstone::parse_and_validate_tx_from_blob(blob, tx, id))
          seen.push_back(tx);
      }
    for (const quillstone::transaction& tx : seen)
      for (const quillstone::txin_v& in : tx.vin)
        if (const auto* to_key = std::get_if<quillstone::txin_to_key>(&in))
          spent.insert(to_key->k_image);
    for (auto& td : transfers)
      td.m_spent = spent.count(td.m_key_image) != 0;
    return w;
  }

  std::unique_ptr<tools::wallet2> transfer_chain::payee_wallet()
  {
    auto w = narrow_wallet_for(*daemon);
    give_outputs(*w, *daemon, payee, {});
    return w;
  }

  std::uint64_t transfer_chain::mine()
  {
    return daemon->add_block_from_pool(miner.address());
  }

  void transfer_chain::feed(tools::wallet2& w, const quillstone::transaction& tx, std::uint64_t height)
  {
    feed_mined(w, *daemon, tx, height);
  }

  std::unique_ptr<tools::wallet2> narrow_wallet_for(const loopback_daemon& daemon)
  {
    auto w = wallet_for(daemon);
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 3;
    return w;
  }

  void feed_mined(tools::wallet2& w, const loopback_daemon& daemon, const quillstone::transaction& tx,
                  std::uint64_t height)
  {
    const crypto::hash txid = quillstone::get_transaction_hash(tx);
    peek::process_new_transaction(w, txid, tx, daemon.output_indices(txid), height,
                                  daemon.block_at(height).major_version, daemon.block_at(height).timestamp, false,
                                  false, false, {});
  }

  transfer_chain& transfer_fixture()
  {
    static transfer_chain chain;
    return chain;
  }

  std::string refusal(const std::vector<std::string>& flags, const std::string& status)
  {
    std::string body = "{\"status\": \"" + status + "\", \"untrusted\": false, \"credits\": 0";
    for (const std::string& flag : flags)
      body += ", \"" + flag + "\": true";
    return body + "}";
  }
}
