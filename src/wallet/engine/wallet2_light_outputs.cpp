// Light-wallet mode: the outputs the server reports as the wallet's, each
// checked against the wallet's own keys and its commitment against its
// amount before it becomes a transfer, and the decoys it offers for rings.
#include "wallet/engine/wallet2.h"
#include "wallet/engine/wallet2_light_exchange.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "crypto/crypto_ops.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/gamma_picker.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Outputs and decoys named by the server are turned into transfers and rings here.
// light_wallet_get_unspent_outs rebuilds the transfer list from scratch, deriving each output's
// key and key image locally and using the transaction records that light_wallet_get_address_txs
// must have stored earlier. Key images are cached by transaction key and output index, and that
// cache also serves the history call's test of which spends are the wallet's.
// light_wallet_get_outs then takes indices into the rebuilt list and builds one ring for each,
// while light_wallet_parse_rct_str reads the commitment text for both.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  using namespace light_wallet_detail;

  // Compares a reported key image with the one the wallet derives for the same output. A true
  // result means the wallet's own output was spent; false covers both a foreign image and a failed
  // derivation.
  bool wallet2::light_wallet_key_image_is_ours(const crypto::key_image& key_image,
                                               const crypto::public_key& tx_public_key, std::uint64_t out_index)
  {
    auto& cache = m_light.m_light_wallet_key_images;
    const auto found = cache.find(tx_public_key);
    if (found != cache.end())
    {
      const auto image = found->second.find(out_index);
      if (image != found->second.end())
        return image->second == key_image;
    }
    const std::optional<own_output> own = derive_own_output(m_identity.m_account.get_keys(), tx_public_key, out_index);
    // A failure is not cached, so a later call derives again.
    if (!own)
      return false;
    cache[tx_public_key][out_index] = own->image;
    return own->image == key_image;
  }

  // Splits the text into a commitment (first 64 hex digits) and an encrypted mask (next 64);
  // digits after those are ignored. Returns false only for an empty string, which callers take to
  // mean that no commitment was given; malformed text raises.
  bool wallet2::light_wallet_parse_rct_str(const std::string& rct_string, const crypto::public_key& tx_pub_key,
                                           std::uint64_t internal_output_index, rct::key& decrypted_mask,
                                           rct::key& rct_commit, bool decrypt) const
  {
    if (rct_string.empty())
      return false;
    // A string too short for the commitment is refused as a bad commitment,
    // with the wallet's error rather than the string's range error.
    const std::string commit_str = rct_string.substr(0, 64);
    // substr throws when its start lies past the end, hence the size test. Text of 64 digits or
    // fewer yields an empty mask, which the check below refuses.
    const std::string mask_str = rct_string.size() > 64 ? rct_string.substr(64, 64) : std::string();
    rct::key commitment, encrypted_mask;
    RAISE_WALLET_ERROR_IF(!pod_from_hex(commit_str, commitment), error::wallet_internal_error,
                          "Invalid rct commit hash: " + commit_str);
    // The mask has to be well formed even when decrypt is false and nobody reads it.
    RAISE_WALLET_ERROR_IF(!pod_from_hex(mask_str, encrypted_mask), error::wallet_internal_error,
                          "Invalid rct mask: " + mask_str);
    rct_commit = commitment;
    // Without decrypt, decrypted_mask is left untouched, so the caller must not read it.
    if (decrypt)
    {
      crypto::key_derivation derivation;
      const bool r =
        crypto::generate_key_derivation(tx_pub_key, m_identity.m_account.get_keys().m_view_secret_key, derivation);
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key derivation");
      crypto::secret_key scalar;
      crypto::derivation_to_scalar(derivation, internal_output_index, scalar);
      memwipe(&derivation, sizeof(derivation));
      tools::scrubbed<rct::key> pad;
      static_cast<rct::key&>(pad) = rct::hash_to_scalar(quillstone::to_rct(scalar));
      // The mask was sent with a pad added to it; the pad is a hash of the secret shared through
      // the view key and the output index. Subtracting it modulo the group order gives the mask
      // back.
      sc_sub(decrypted_mask.bytes, encrypted_mask.bytes, pad.bytes);
    }
    return true;
  }

  void wallet2::light_wallet_get_unspent_outs()
  {
    MDEBUG("Getting unspent outs");
    COMMAND_RPC_GET_UNSPENT_OUTS::request req{};
    COMMAND_RPC_GET_UNSPENT_OUTS::response res{};
    req.amount = "0";
    fill_light_wallet_account(req);
    req.mixin = 0;
    req.use_dust = true;
    req.dust_threshold = "2000000000";
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, res);
    RAISE_WALLET_ERROR_IF(!ok, error::no_connection_to_daemon, "get_unspent_outs");
    // Only the exact status "error" raises here; this is a looser test than the one login and the
    // history call use.
    RAISE_WALLET_ERROR_IF(res.status == "error", error::wallet_internal_error, res.reason);

    m_light.m_light_wallet_per_kb_fee = res.per_kb_fee;
    MDEBUG("FOUND " << res.outputs.size() << " outputs");
    // An empty list returns before the clear below, so transfers already held stay; the fee has
    // been updated by then.
    if (res.outputs.empty())
      return;

    // The indices are rebuilt with the list, so none names a transfer that
    // is gone; the balances follow the list as it stands when this ends.
    struct balances_follow
    {
      wallet2& w;
      // Runs on every way out from here, a raise included, so the balances match a list that a bad
      // field cut short.
      ~balances_follow() { w.rebuild_balances(); }
    } const follow{*this};
    m_cache.owned_outputs().clear_transfers();
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();

    for (const auto& o : res.outputs)
    {
      crypto::public_key tx_pub_key, public_key;
      crypto::hash tx_hash;
      // A malformed field ends the whole call, unlike an output of someone else's, which is merely
      // skipped. Transfers added before it remain in the list.
      RAISE_WALLET_ERROR_IF(!pod_from_hex(o.tx_pub_key, tx_pub_key), error::wallet_internal_error,
                            "Invalid tx_pub_key field");
      RAISE_WALLET_ERROR_IF(!pod_from_hex(o.tx_hash, tx_hash), error::wallet_internal_error, "Invalid tx_hash field");
      RAISE_WALLET_ERROR_IF(!pod_from_hex(o.public_key, public_key), error::wallet_internal_error,
                            "Invalid public_key field");

      // An output the wallet's keys do not open cannot be spent: a server
      // listing one is wrong, and it is left out.
      const std::optional<own_output> own = derive_own_output(keys, tx_pub_key, o.index);
      // The one-time key is recomputed from the transaction key, the index and the wallet's keys,
      // so a wrong index fails here just as a foreign output does.
      if (!own || own->key != public_key)
      {
        MWARNING("Output " << o.public_key << " is not the wallet's; dropped");
        continue;
      }
      // Stored before the loop below, so that light_wallet_key_image_is_ours finds it and does not
      // repeat the derivation.
      m_light.m_light_wallet_key_images[tx_pub_key][o.index] = own->image;

      bool spent = false;
      // These are candidates: an output also appears as a decoy in other people's rings, and the
      // server cannot tell which use was the real spend. If the second of three images is the
      // wallet's, the output is spent and the third is not read.
      for (const std::string& text : o.spend_key_images)
      {
        crypto::key_image candidate;
        RAISE_WALLET_ERROR_IF(!pod_from_hex(text, candidate), error::wallet_internal_error, "Invalid key image");
        if (light_wallet_key_image_is_ours(candidate, tx_pub_key, o.index))
        {
          MTRACE("Output " << o.public_key << " is spent. Key image: " << text);
          spent = true;
          break;
        }
        MTRACE("Unspent output found. " << o.public_key);
      }

      // The list was cleared above, so a hit means this answer named the same key twice. The first
      // entry's transfer stays and takes the spent state of the later one.
      if (const std::optional<std::size_t> listed = m_cache.owned_outputs().find_output(public_key))
      {
        m_cache.m_transfers[*listed].m_spent = spent;
        continue;
      }

      // The history supplies the unlock time and the coinbase flag, which this answer is not used
      // for. Without an earlier light_wallet_get_address_txs that recorded the transaction, this
      // raises.
      const auto address_tx = m_light.m_light_wallet_address_txs.find(tx_hash);
      RAISE_WALLET_ERROR_IF(address_tx == m_light.m_light_wallet_address_txs.end(), error::wallet_internal_error,
                            "Lightwallet: tx not found in m_light_wallet_address_txs");

      transfer_details td;
      td.m_block_height = o.height;
      quillstone::transaction_prefix prefix;
      prefix.version = 1;
      prefix.unlock_time = address_tx->second.m_unlock_time;
      quillstone::add_tx_pub_key_to_extra(prefix, tx_pub_key);
      // The output has to sit at its real position, because m_internal_output_index is used to
      // find it. Index 2 makes three entries, the first two being empty fillers.
      prefix.vout.resize(o.index + 1);
      prefix.vout.back().amount = o.amount;
      prefix.vout.back().target = quillstone::txout_to_key{public_key};
      td.m_tx = std::move(prefix);
      td.m_txid = tx_hash;
      td.m_internal_output_index = o.index;
      td.m_global_output_index = o.global_index;
      td.m_spent = spent;
      td.m_frozen = false;
      td.m_key_image = own->image;
      td.m_key_image_known = !m_identity.m_watch_only && !m_identity.m_multisig;
      td.m_key_image_request = false;
      td.m_key_image_partial = m_identity.m_multisig;
      td.m_amount = o.amount;
      td.m_tx_pub_key_index = 0;
      // The identity mask is the one that belongs to an amount in the clear, and it stays for
      // outputs without RingCT data and for coinbase ones.
      td.m_mask = rct::identity;
      td.m_rct = !o.rct.empty();
      // Coinbase amounts are public, so their commitment uses the identity mask and there is
      // nothing to decrypt.
      if (td.m_rct && !address_tx->second.m_coinbase)
      {
        rct::key commitment;
        light_wallet_parse_rct_str(o.rct, tx_pub_key, o.index, td.m_mask, commitment, true);
        // A commitment binds the amount and the mask together, so a false amount from the server
        // gives a different point. The mismatch raises instead of dropping the output, which stops
        // the whole refresh.
        const rct::key computed = rct::commit(td.m_amount, td.m_mask);
        if (!rct::equalKeys(computed, commitment))
        {
          MDEBUG("output index: " << o.global_index);
          MDEBUG("calculated commit: " << quex::hex_of(computed));
          MDEBUG("expected commit: " << quex::hex_of(commitment));
          MDEBUG("amount: " << td.m_amount);
          RAISE_WALLET_ERROR_IF(true, error::wallet_internal_error, "Lightwallet: rct commit hash mismatch!");
        }
      }
      if (!spent)
        td.m_spent_height = 0;

      m_cache.owned_outputs().add_transfer(std::move(td), public_key, true);
    }
  }

  // Appends one ring to outs for each selected transfer, in the same order, holding the real
  // output and fake_outputs_count decoys.
  void wallet2::light_wallet_get_outs(std::vector<std::vector<get_outs_entry>>& outs,
                                      const std::vector<std::size_t>& selected_transfers,
                                      std::size_t fake_outputs_count)
  {
    MDEBUG("LIGHTWALLET - Getting random outs");
    // Asks for about half as many again as the ring needs, since some candidates may be refused.
    // Ten decoys need a ring of 11, and 11 * 1.5 + 1 = 17.5 is cut to 17.
    const std::size_t requested = static_cast<std::size_t>((fake_outputs_count + 1) * 1.5 + 1);
    COMMAND_RPC_GET_RANDOM_OUTS::request req{};
    COMMAND_RPC_GET_RANDOM_OUTS::response res{};
    for (std::size_t idx : selected_transfers)
    {
      const transfer_details& td = m_cache.m_transfers.at(idx);
      // RingCT outputs are grouped under amount 0, whatever they really hold, so the true amount
      // is not sent for them.
      req.amounts.push_back(std::to_string(td.is_rct() ? 0 : td.amount()));
    }
    req.count = static_cast<std::uint32_t>(requested);
    bool ok;
    {
      // No view key goes out here, so no transport check beyond the
      // daemon connection's own.
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      ok = quex::net_utils::invoke_http_json("/get_random_outs", req, res, *m_daemon.m_http_client,
                                             light_wallet_timeout, "POST");
    }
    RAISE_WALLET_ERROR_IF(!ok, error::no_connection_to_daemon, "get_random_outs");
    RAISE_WALLET_ERROR_IF(res.amount_outs.empty(), error::wallet_internal_error,
                          "No outputs received from light wallet node. Error: " + res.Error);
    for (const auto& amount_out : res.amount_outs)
    {
      // Every index in the shuffled order below is less than requested, so this check keeps the
      // reads of outputs[order[j]] within bounds.
      RAISE_WALLET_ERROR_IF(amount_out.outputs.size() < requested, error::wallet_internal_error,
                            "Not enough outputs for amount: " + std::to_string(amount_out.amount));
      MDEBUG(amount_out.outputs.size() << " outputs for amount " << amount_out.amount
                                       << " received from light wallet node");
    }
    MDEBUG("selected transfers size: " << selected_transfers.size());

    const random_words rng = buffered_random_words(m_services.random_bytes);
    std::unordered_set<crypto::public_key> valid_public_keys_cache;
    for (std::size_t idx : selected_transfers)
    {
      const transfer_details& td = m_cache.m_transfers.at(idx);
      outs.emplace_back();
      outs.back().reserve(fake_outputs_count + 1);
      // Must follow the same rule as the amounts in the request, or the lookup below finds no
      // group.
      const std::uint64_t amount = td.is_rct() ? 0 : td.amount();
      const crypto::public_key real_key = td.get_public_key();
      // The real entry is built from the wallet's own transfer and not from the server's answer,
      // so its commitment fits the amount and mask the wallet holds.
      outs.back().emplace_back(td.m_global_output_index, real_key, rct::commit(td.amount(), td.m_mask));
      MDEBUG("added real output " << quex::hex_of(real_key));

      std::vector<std::size_t> order(requested);
      std::iota(order.begin(), order.end(), 0);
      // A Fisher-Yates shuffle, drawn afresh for each ring, so the server's order does not decide
      // which candidates are tried first. With four entries, i runs 4, 3, 2, and an entry may be
      // swapped with itself.
      for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[uniform_below(i, rng)]);

      MDEBUG("Looking for " << (fake_outputs_count + 1) << " outputs with amounts " << quillstone::print_money(amount));
      MDEBUG("OUTS SIZE: " << outs.back().size());
      // A refused candidate costs one try. With 17 candidates and ten decoys wanted, up to seven
      // may be refused before the ring falls short.
      for (std::size_t j = 0; j < requested && outs.back().size() < fake_outputs_count + 1; ++j)
      {
        const auto found = std::find_if(res.amount_outs.begin(), res.amount_outs.end(),
                                        [&](const auto& a) { return a.amount == amount; });
        RAISE_WALLET_ERROR_IF(found == res.amount_outs.end(), error::wallet_internal_error,
                              "Outputs for amount " + std::to_string(amount) + " not found");
        const auto& candidate = found->outputs[order[j]];
        MDEBUG("Index " << j << "/" << requested << ": idx " << candidate.global_index << " (real "
                        << td.m_global_output_index << "), unlocked (always in light), key " << candidate.public_key);
        crypto::public_key key;
        RAISE_WALLET_ERROR_IF(!pod_from_hex(candidate.public_key, key), error::wallet_internal_error,
                              "Invalid public_key");
        rct::key mask, commitment;
        // With decrypt false the key and the index 0 only fill the parameters, and mask is not
        // used. An empty string means a plain amount, whose commitment can be computed directly.
        if (!light_wallet_parse_rct_str(candidate.rct, key, 0, mask, commitment, false))
          commitment = rct::zeroCommit(td.amount());
        if (tx_add_fake_output(outs, candidate.global_index, key, commitment, td.m_global_output_index, true,
                               valid_public_keys_cache))
        {
          MDEBUG("added fake output " << candidate.public_key);
          MDEBUG("index " << candidate.global_index);
        }
      }
      // A short ring raises, so no caller gets one with fewer decoys than it asked for.
      RAISE_WALLET_ERROR_IF(outs.back().size() < fake_outputs_count + 1, error::wallet_internal_error,
                            "Not enough fake outputs found");
      MTRACE(outs.back().size() << " outputs added. Sorting outputs by index:");
      // The real output went in first, and sorting by global index removes that telltale position.
      // Callers have to find it by its index, not at the front.
      std::sort(outs.back().begin(), outs.back().end(),
                [](const get_outs_entry& a, const get_outs_entry& b) { return std::get<0>(a) < std::get<0>(b); });
      for (const get_outs_entry& entry : outs.back())
        MTRACE(std::get<0>(entry));
    }
  }
}
