/*
 * Runs a multisig key exchange inside one process by passing the wallets' messages around in
 * vectors, and plants outputs straight into their caches. Position ties the steps together:
 * message i belongs to wallet i, so a group must keep its order from new_wallets through make_all
 * and each exchange_all. ready_group runs that sequence to its end. give_group_output needs a
 * group in that state, because it relies on the common address and the final key shares.
 */
#include "wallet2_multisig_test_support.h"

#include <cstring>
#include <set>
#include <stdexcept>

#include "crypto/crypto_ops.h"
#include "quillstone_account/keypair.h"
#include "quillstone_basic/tx_extra_utils.h"

namespace kavrel_test
{
  using peek = tools::wallet2_test_access;

  namespace
  {
    // Copies the object's memory as it stands, so T must be trivially copyable, without pointers
    // or padding; otherwise equal values could give different bytes.
    template <class T>
    void append(std::string& out, const T& value)
    {
      out.append(reinterpret_cast<const char*>(&value), sizeof(value));
    }
  }

  wallets new_wallets(std::size_t n)
  {
    wallets group;
    for (std::size_t i = 0; i < n; ++i)
    {
      group.push_back(std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true));
      peek::identity(*group.back()).m_account.generate();
      // A small subaddress window: each conversion derives it anew.
      group.back()->set_subaddress_lookahead(1, 1);
      // No daemon: an info import applies what it can to the outputs held
      // and leaves the chain as it is.
      peek::set_offline(*group.back(), true);
    }
    return group;
  }

  // Takes two passes because make_multisig needs the whole list of first messages: no wallet can
  // convert until all have spoken.
  round_messages make_all(wallets& group, std::uint32_t threshold, const std::string& password)
  {
    round_messages first;
    for (auto& w : group)
      first.push_back(w->get_multisig_first_kex_msg());
    round_messages next;
    for (auto& w : group)
      next.push_back(w->make_multisig(password, first, threshold));
    return next;
  }

  std::vector<std::string> others(const round_messages& messages, std::size_t i)
  {
    std::vector<std::string> out;
    for (std::size_t j = 0; j < messages.size(); ++j)
      if (j != i)
        out.push_back(messages[j]);
    return out;
  }

  // The incoming messages stay untouched while the new ones collect, so every wallet works on the
  // same round.
  round_messages exchange_all(wallets& group, const round_messages& messages, const std::string& password)
  {
    round_messages next;
    for (std::size_t i = 0; i < group.size(); ++i)
      next.push_back(group[i]->exchange_multisig_keys(password, others(messages, i)));
    return next;
  }

  wallets ready_group(std::uint32_t threshold, std::size_t signers)
  {
    wallets group = new_wallets(signers);
    round_messages messages = make_all(group, threshold);
    // make_all was the first round and this loop does the rest: 2-of-2 takes 2 + 1 - 2 = 1 more,
    // 2-of-3 takes 2, and 3-of-4 also 2. The count is unsigned, so threshold must not exceed
    // signers. The last round's messages are not needed.
    for (std::size_t round = 0; round < signers + 1 - threshold; ++round)
      messages = exchange_all(group, messages);
    return group;
  }

  // Transfers, blocks and subaddresses are compared by count alone, so a replaced entry does not
  // show. A field added to the struct has to be added here too.
  bool kex_state::operator==(const kex_state& o) const
  {
    return key_bytes == o.key_bytes && address_bytes == o.address_bytes && multisig == o.multisig &&
           threshold == o.threshold && rounds == o.rounds && signers == o.signers && derivations == o.derivations &&
           original_keys == o.original_keys && transfers == o.transfers && blocks == o.blocks &&
           subaddresses == o.subaddresses;
  }

  kex_state kex_state_of(tools::wallet2& w)
  {
    const auto& id = peek::identity(w);
    const quillstone::account_keys& keys = id.m_account.get_keys();
    kex_state s;
    s.key_bytes.append(keys.m_spend_secret_key.data, sizeof(keys.m_spend_secret_key.data));
    s.key_bytes.append(keys.m_view_secret_key.data, sizeof(keys.m_view_secret_key.data));
    for (const crypto::secret_key& k : keys.m_multisig_keys)
      s.key_bytes.append(k.data, sizeof(k.data));
    append(s.key_bytes, keys.m_encryption_iv);
    append(s.address_bytes, keys.m_account_address.m_spend_public_key);
    append(s.address_bytes, keys.m_account_address.m_view_public_key);
    // The cache keeps the address apart from the account keys; recording both exposes a call that
    // changed only one before failing.
    append(s.address_bytes, peek::cache(w).m_account_public_address);
    s.multisig = id.m_multisig;
    s.threshold = id.m_multisig_threshold;
    s.rounds = id.m_multisig_rounds_passed;
    s.signers = id.m_multisig_signers;
    s.derivations = id.m_multisig_derivations;
    s.original_keys = id.m_original_keys_available;
    s.transfers = peek::cache(w).m_transfers.size();
    s.blocks = peek::cache(w).m_blockchain.size();
    s.subaddresses = peek::cache(w).m_subaddresses.size();
    return s;
  }

  // The group must not be empty, and its wallets must already share one address, which is read
  // from the first. The height is only recorded in the transfer; no block is added.
  crypto::secret_key give_group_output(wallets& group, std::uint64_t height)
  {
    const quillstone::account_public_address address = peek::get_subaddress(*group.front(), {0, 0});
    quillstone::keypair tx_key = quillstone::keypair::generate(hw::get_device("default"));
    crypto::key_derivation derivation;
    crypto::public_key out_key;
    // This is the sender's half of a one-time address. Index 0 has to agree with the output's
    // place in vout, the scalar below and m_internal_output_index, or the returned secret would
    // not match out_key.
    if (!crypto::generate_key_derivation(address.m_view_public_key, tx_key.sec, derivation) ||
        !crypto::derive_public_key(derivation, 0, address.m_spend_public_key, out_key))
      throw std::runtime_error("no output key");

    quillstone::transaction_prefix tx;
    tx.version = 2;
    tx.vout.push_back({0, quillstone::txout_to_key{out_key}});
    quillstone::add_tx_pub_key_to_extra(tx, tx_key.pub);

    // The one-time secret: the derivation scalar plus the group's spend
    // secret, the sum of every distinct multisig key of the signers.
    crypto::secret_key secret;
    crypto::derivation_to_scalar(derivation, 0, secret);
    // Signers hold overlapping keys when the threshold is below the group size, and the set counts
    // each once. In 2-of-3, three signers hold two keys each, but only three of the six are
    // distinct; adding all six would give a wrong secret.
    std::set<std::string> shares;
    for (auto& w : group)
      for (const crypto::secret_key& k : peek::identity(*w).m_account.get_keys().m_multisig_keys)
        shares.insert(std::string(k.data, sizeof(k.data)));
    for (const std::string& share : shares)
      sc_add(reinterpret_cast<unsigned char*>(secret.data), reinterpret_cast<const unsigned char*>(secret.data),
             reinterpret_cast<const unsigned char*>(share.data()));

    for (auto& w : group)
    {
      auto& cache = peek::cache(*w);
      tools::wallet2::transfer_details td;
      td.m_block_height = height;
      td.m_tx = tx;
      td.m_internal_output_index = 0;
      td.m_amount = 1000;
      td.m_rct = true;
      // The transfer goes in before its key image is computed, because that call looks it up by
      // index.
      cache.m_transfers.push_back(td);
      const std::size_t n = cache.m_transfers.size() - 1;
      // The scanner's key image of a multisig output: this signer's share.
      cache.m_transfers[n].m_key_image = peek::get_multisig_composite_key_image(*w, n);
      cache.m_transfers[n].m_key_image_known = true;
      cache.m_transfers[n].m_key_image_partial = true;
      // Both maps hold the index in this wallet's own list: 0 for its first transfer, 1 for the
      // next. The partial key image is this signer's, while out_key is the same throughout the
      // group.
      cache.m_key_images[cache.m_transfers[n].m_key_image] = n;
      cache.m_pub_keys[out_key] = n;
    }
    return secret;
  }
}
