// Transactions from the daemon through the wallet's scanner. The first byte
// chooses how the transaction arrives (pool or block, coinbase or not, the
// refresh type, a daemon that answers one global index short) and whether
// its outputs are first rewritten to pay the wallet under the transaction's
// own key, so that the owned-output paths (key images, hidden amounts,
// repeated keys) see the same bytes; the rest is the transaction blob.
//
// Whatever the transaction holds, processing it either records it or throws
// a wallet error with nothing recorded, and the records it leaves name
// their transfers consistently.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "fuzz_check.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet/engine/wallet2.h"
#include "wallet_access.h"
#include "wallet/errors/wallet_errors.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using fuzz_support::check;

  struct scanner
  {
    std::unique_ptr<tools::wallet2> wallet;
    tools::wallet2_records::wallet_cache_state fresh;

    scanner()
    {
      wallet = fuzz_support::seeded_wallet(quillstone::MAINNET, 7);
      fresh = peek::cache(*wallet);
    }
  };

  scanner& the_scanner()
  {
    static scanner s;
    return s;
  }

  // Every keyed output becomes output i of the wallet's main address under
  // the transaction's first key, its view tag (if it has one) to match.
  void pay_the_wallet(quillstone::transaction& tx, const quillstone::account_keys& keys)
  {
    const crypto::public_key R = quillstone::get_tx_pub_key_from_extra(tx);
    crypto::key_derivation D;
    if (!crypto::generate_key_derivation(R, keys.m_view_secret_key, D))
      return;
    for (std::size_t i = 0; i < tx.vout.size(); ++i)
    {
      crypto::public_key P;
      if (!crypto::derive_public_key(D, i, keys.m_account_address.m_spend_public_key, P))
        return;
      auto& target = tx.vout[i].target;
      if (auto* tagged = std::get_if<quillstone::txout_to_tagged_key>(&target))
      {
        tagged->key = P;
        crypto::derive_view_tag(D, i, tagged->view_tag);
      }
      else if (auto* plain = std::get_if<quillstone::txout_to_key>(&target))
        plain->key = P;
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const std::uint8_t how = data[0];
  quillstone::transaction tx;
  if (!quillstone::parse_and_validate_tx_from_blob(
        quillstone::blobdata(reinterpret_cast<const char*>(data) + 1, size - 1), tx))
    return 0;

  scanner& s = the_scanner();
  tools::wallet2& w = *s.wallet;
  auto& cache = peek::cache(w);
  cache = s.fresh;
  const bool pool = how & 1;
  const bool miner_tx = how & 2;
  if (how & 4)
    pay_the_wallet(tx, peek::identity(w).m_account.get_keys());
  peek::settings(w).m_refresh_type = static_cast<tools::wallet2_test_access::RefreshType>((how >> 3) % 3);
  std::vector<std::uint64_t> o_indices;
  if (!pool)
    for (std::size_t i = 0; i < tx.vout.size(); ++i)
      o_indices.push_back(100 + i);
  if ((how & 0x40) && !o_indices.empty())
    o_indices.pop_back();
  crypto::hash id;
  crypto::qs_fast_hash(data, size, id);

  try
  {
    peek::process_new_transaction(w, id, tx, o_indices, pool ? 0 : 10, 16, 1600000000, miner_tx, pool, false, {});
  }
  catch (const tools::error::wallet_logic_error&)
  {
    check(cache.m_transfers.empty() && cache.m_payments.empty() && cache.m_unconfirmed_payments.empty());
    return 0;
  }
  catch (const tools::error::wallet_runtime_error&)
  {
    check(cache.m_transfers.empty() && cache.m_payments.empty() && cache.m_unconfirmed_payments.empty());
    return 0;
  }

  check(pool ? cache.m_transfers.empty() : cache.m_transfers.size() <= tx.vout.size());
  check(cache.m_pub_keys.size() == cache.m_transfers.size());
  for (const auto& [key, index] : cache.m_pub_keys)
    check(index < cache.m_transfers.size() && cache.m_transfers[index].get_public_key() == key);
  for (const auto& [ki, index] : cache.m_key_images)
    check(index < cache.m_transfers.size() && cache.m_transfers[index].m_key_image == ki &&
          cache.m_transfers[index].m_key_image_known);
  for (const auto& td : cache.m_transfers)
    check(td.m_txid == id && !td.m_spent && td.m_amount > 0);
  return 0;
}
