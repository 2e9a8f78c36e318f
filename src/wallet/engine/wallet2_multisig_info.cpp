// What the signers of a multisig wallet tell each other about the outputs
// they own together: partial key images (so that each can make the full key
// image and see what is spent) and nonce commitments L = kG, R = kHp(P) for
// signing. Each signer keeps the secret nonces of its latest export; a nonce
// is used at most once.
//
// The export body, inside its seal:
//   spend public key (32) | view public key (32) | signer key (32) |
//   varint count, then per owned output: signer (32), varint count of L/R
//   pairs, each L then R (32 each), varint count of partial key images (32
//   each).
// An output carries two pairs for each set of co-signers this signer can
// sign with: 2 * C(N - 1, N - M).
#include "wallet/engine/wallet2.h"

#include <limits>
#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/combinations.h"
#include "crypto/chacha.h"
#include "crypto/crypto_ops.h"
#include "log.h"
#include "memwipe.h"
#include "multisig/multisig.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "ringct/rct_ops.h"
#include "serialization/binary_archive.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/blob_headers.h"
#include "wallet/files/legacy_loaders.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    constexpr std::size_t multisig_export_header_size = 3 * sizeof(crypto::public_key);

    crypto::public_key key_at(const std::string& bytes, std::size_t offset)
    {
      crypto::public_key key;
      std::memcpy(key.data, bytes.data() + offset, sizeof(key.data));
      return key;
    }

    // x Hp(P) for the scalars of one output: the hash to the curve, the
    // costliest part after the multiplication itself, is taken once for all
    // of the output's partial key images and nonces (constant-time
    // multiplication: the scalars are secret).
    class output_hash_point
    {
    public:
      explicit output_hash_point(const crypto::public_key& out_key) { crypto::hash_to_ec(out_key, m_point); }
      void times(const unsigned char* scalar, unsigned char* out) const
      {
        ge_p2 product;
        ge_scalarmult(&product, scalar, &m_point);
        ge_tobytes(out, &product);
      }

    private:
      ge_p3 m_point;
    };

    rct::key as_rct(const crypto::public_key& key)
    {
      rct::key k;
      std::memcpy(k.bytes, key.data, sizeof(k.bytes));
      return k;
    }
  }

  rct::multisig_kLRki wallet2::get_multisig_kLRki(std::size_t n, const rct::key& k) const
  {
    CHECK_AND_ASSERT_THROW_MES(n < m_cache.m_transfers.size(), "Bad m_transfers index");
    const transfer_details& td = m_cache.m_transfers[n];
    rct::multisig_kLRki kLRki;
    kLRki.k = k;
    crypto::secret_key nonce;
    std::memcpy(nonce.data, k.bytes, sizeof(nonce.data));
    crypto::public_key L, R;
    multisig::generate_multisig_LR(td.get_public_key(), nonce, L, R);
    kLRki.L = as_rct(L);
    kLRki.R = as_rct(R);
    std::memcpy(kLRki.ki.bytes, td.m_key_image.data, sizeof(kLRki.ki.bytes));
    return kLRki;
  }

  rct::multisig_kLRki wallet2::get_multisig_composite_kLRki(std::size_t n,
                                                            const std::unordered_set<crypto::public_key>& ignore_set,
                                                            std::unordered_set<rct::key>& used_L,
                                                            std::unordered_set<rct::key>& new_used_L) const
  {
    CHECK_AND_ASSERT_THROW_MES(n < m_cache.m_transfers.size(), "Bad transfer index");
    const transfer_details& td = m_cache.m_transfers[n];

    crypto::secret_key nonce = random_scalar();
    rct::key k;
    std::memcpy(k.bytes, nonce.data, sizeof(k.bytes));
    rct::multisig_kLRki kLRki = get_multisig_kLRki(n, k);
    memwipe(&k, sizeof(k));

    std::size_t participants = 1;
    for (const multisig_info& info : td.m_multisig_info)
    {
      if (ignore_set.count(info.m_signer) != 0)
        continue;
      for (const multisig_info::LR& lr : info.m_LR)
      {
        if (used_L.count(lr.m_L) != 0)
          continue;
        used_L.insert(lr.m_L);
        new_used_L.insert(lr.m_L);
        rct::addKeys(kLRki.L, kLRki.L, lr.m_L);
        rct::addKeys(kLRki.R, kLRki.R, lr.m_R);
        ++participants;
        break;
      }
    }
    CHECK_AND_ASSERT_THROW_MES(participants >= m_identity.m_multisig_threshold, "LR not found for enough participants");
    return kLRki;
  }

  crypto::key_image wallet2::get_multisig_composite_key_image(std::size_t n) const
  {
    CHECK_AND_ASSERT_THROW_MES(n < m_cache.m_transfers.size(), "Bad output index");
    const transfer_details& td = m_cache.m_transfers[n];
    // The index of the transaction key that derives the output was found
    // when the output was scanned, and kept with it.
    const crypto::public_key tx_key = quillstone::get_tx_pub_key_from_extra(td.m_tx, td.m_tx_pub_key_index);
    const std::vector<crypto::public_key> additional_tx_keys = quillstone::get_additional_tx_pub_keys_from_extra(td.m_tx);

    std::vector<crypto::key_image> pkis;
    for (const multisig_info& info : td.m_multisig_info)
      pkis.insert(pkis.end(), info.m_partial_key_images.begin(), info.m_partial_key_images.end());

    crypto::key_image ki;
    const bool r = multisig::generate_multisig_composite_key_image(
      m_identity.m_account.get_keys(), m_cache.m_subaddresses, td.get_public_key(), tx_key, additional_tx_keys,
      td.m_internal_output_index, pkis, ki);
    RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key image");
    return ki;
  }

  std::string wallet2::make_multisig_export_plaintext()
  {
    const crypto::public_key signer = get_multisig_signer_public_key();
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    const std::uint32_t n_signers = static_cast<std::uint32_t>(m_identity.m_multisig_signers.size());
    const std::uint32_t threshold = m_identity.m_multisig_threshold;

    std::vector<multisig_info> entries(m_cache.m_transfers.size());
    for (std::size_t n = 0; n < m_cache.m_transfers.size(); ++n)
    {
      transfer_details& td = m_cache.m_transfers[n];
      multisig_info& entry = entries[n];
      // The nonces of the previous export are given up: only the pairs
      // exported now can be signed with.
      wipe_contents(td.m_multisig_k);
      // The same values as generate_multisig_key_image and get_multisig_kLRki
      // give, with Hp(P) computed once for the output.
      const output_hash_point hp(td.get_public_key());
      for (const crypto::secret_key& msk : keys.m_multisig_keys)
      {
        crypto::key_image pki;
        hp.times(reinterpret_cast<const unsigned char*>(msk.data), reinterpret_cast<unsigned char*>(pki.data));
        entry.m_partial_key_images.push_back(pki);
      }
      // Two per set of co-signers this signer can sign with: the other
      // N - M signers left out, chosen among the N - 1 others.
      const std::uint64_t pairs = 2 * combinations_count(n_signers - threshold, n_signers - 1);
      // Their room first: growing it under them would give the first ones
      // back to the heap as they are.
      td.m_multisig_k.reserve(pairs);
      for (std::uint64_t i = 0; i < pairs; ++i)
      {
        const crypto::secret_key nonce = random_scalar();
        rct::key k;
        std::memcpy(k.bytes, nonce.data, sizeof(k.bytes));
        td.m_multisig_k.push_back(k);
        multisig_info::LR lr;
        rct::scalarmultBase(lr.m_L, k);
        hp.times(k.bytes, lr.m_R.bytes);
        memwipe(&k, sizeof(k));
        entry.m_LR.push_back(lr);
      }
      entry.m_signer = signer;
    }

    std::ostringstream body;
    serialization::binary_archive<true> ar(body);
    CHECK_AND_ASSERT_THROW_MES(wallet2_records::serialize_multisig_info_vector(ar, entries) && body.good(),
                               "Failed to serialize multisig data");

    const quillstone::account_public_address& address = keys.m_account_address;
    std::string plaintext;
    plaintext.reserve(multisig_export_header_size + body.str().size());
    plaintext.append(address.m_spend_public_key.data, sizeof(crypto::public_key));
    plaintext.append(address.m_view_public_key.data, sizeof(crypto::public_key));
    plaintext.append(signer.data, sizeof(crypto::public_key));
    plaintext += body.str();
    return plaintext;
  }

  std::vector<wallet2::multisig_info> wallet2::read_multisig_export_plaintext(const std::string& plaintext,
                                                                              crypto::public_key& signer) const
  {
    RAISE_WALLET_ERROR_IF(plaintext.size() < multisig_export_header_size, error::wallet_internal_error,
                          "Bad data size");
    const quillstone::account_public_address& address = m_identity.m_account.get_keys().m_account_address;
    const crypto::public_key public_spend_key = key_at(plaintext, 0);
    const crypto::public_key public_view_key = key_at(plaintext, sizeof(crypto::public_key));
    RAISE_WALLET_ERROR_IF(public_spend_key != address.m_spend_public_key ||
                            public_view_key != address.m_view_public_key,
                          error::wallet_internal_error, "Multisig info is for a different account");
    signer = key_at(plaintext, 2 * sizeof(crypto::public_key));

    const auto* body = reinterpret_cast<const std::uint8_t*>(plaintext.data()) + multisig_export_header_size;
    const quex::span<const std::uint8_t> bytes(body, plaintext.size() - multisig_export_header_size);
    std::vector<multisig_info> entries;
    bool read = false;
    try
    {
      serialization::binary_archive<false> ar(bytes);
      read = wallet2_records::parse_multisig_info_vector(ar, entries) && ar.good() && ar.remaining() == 0;
    }
    catch (const std::exception&)
    {
      read = false;
    }
    if (!read)
    {
      CHECK_AND_ASSERT_THROW_MES(m_settings.m_load_deprecated_formats, "Failed to load output data");
      entries.clear();
      wallet2_records::load_legacy_multisig_info(bytes, entries);
    }

    for (const multisig_info& entry : entries)
    {
      for (const multisig_info::LR& lr : entry.m_LR)
        CHECK_AND_ASSERT_THROW_MES(rct::isInMainSubgroup(lr.m_L) && rct::isInMainSubgroup(lr.m_R),
                                   "Multisig value is not in the main subgroup");
      for (const crypto::key_image& pki : entry.m_partial_key_images)
      {
        rct::key k;
        std::memcpy(k.bytes, pki.data, sizeof(k.bytes));
        CHECK_AND_ASSERT_THROW_MES(rct::isInMainSubgroup(k), "Multisig partial key image is not in the main subgroup");
      }
    }
    return entries;
  }

  std::size_t wallet2::accept_multisig_infos(const std::vector<std::string>& plaintexts,
                                             std::optional<std::uint64_t>& rescan_height)
  {
    CHECK_AND_ASSERT_THROW_MES(m_identity.m_multisig, "Wallet is not multisig");
    rescan_height.reset();
    const crypto::public_key self = get_multisig_signer_public_key();
    const std::vector<crypto::public_key>& members = m_identity.m_multisig_signers;

    // Everything is read and checked into locals first: the pending data
    // the next refresh applies changes only once every blob passed, so a
    // bad blob leaves none behind.
    std::vector<std::pair<crypto::public_key, std::vector<multisig_info>>> accepted;
    for (const std::string& plaintext : plaintexts)
    {
      crypto::public_key signer;
      std::vector<multisig_info> entries = read_multisig_export_plaintext(plaintext, signer);
      if (signer == self)
      {
        MINFO("Multisig info from this wallet ignored");
        continue;
      }
      const auto seen = std::find_if(accepted.begin(), accepted.end(),
                                     [&](const auto& a) { return a.first == signer; });
      if (seen != accepted.end())
      {
        MINFO("Duplicate multisig info ignored");
        continue;
      }
      // Any signer can seal a blob (all share the view key) and may name
      // any key in its header: the header's signer must be a member, and
      // every entry must be its own, so that no signer counts twice.
      CHECK_AND_ASSERT_THROW_MES(std::find(members.begin(), members.end(), signer) != members.end(),
                                 "Signer is not a member of this multisig wallet");
      for (const multisig_info& entry : entries)
        CHECK_AND_ASSERT_THROW_MES(entry.m_signer == signer, "Mismatched signers in imported multisig info");
      MINFO(entries.size() << " outputs found");
      accepted.emplace_back(signer, std::move(entries));
    }

    const std::size_t sources = accepted.size() + 1;
    CHECK_AND_ASSERT_THROW_MES(sources <= members.size() && sources >= m_identity.m_multisig_threshold,
                               "Wrong number of multisig sources");

    std::sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) {
      return std::memcmp(a.first.data, b.first.data, sizeof(a.first.data)) < 0;
    });
    std::size_t count = m_cache.m_transfers.size();
    for (const auto& a : accepted)
      count = std::min(count, a.second.size());

    // With no output every list covers there is nothing to apply, and lists
    // of unequal length (or no nonce copies, in a wallet that owns nothing)
    // would make the next refresh fail on them: nothing is kept.
    if (count == 0)
      return 0;

    std::vector<std::vector<multisig_info>> rescan_info;
    rescan_info.reserve(accepted.size());
    for (auto& a : accepted)
    {
      a.second.resize(count);
      rescan_info.push_back(std::move(a.second));
    }
    std::vector<std::vector<rct::key>> rescan_k;
    rescan_k.reserve(m_cache.m_transfers.size());
    for (const transfer_details& td : m_cache.m_transfers)
      rescan_k.push_back(td.m_multisig_k);

    // Pending data of an earlier import was either applied by a refresh
    // since or is stale: this import's replaces it.
    for (std::vector<rct::key>& nonces : m_sync.m_multisig_rescan_k)
      wipe_contents(nonces);
    m_sync.m_multisig_rescan_info = std::move(rescan_info);
    m_sync.m_multisig_rescan_k = std::move(rescan_k);

    for (std::size_t n = 0; n < count; ++n)
    {
      if (m_cache.m_transfers[n].m_key_image_partial)
      {
        rescan_height = m_cache.m_transfers[n].m_block_height;
        MINFO("Multisig info importing from block height " << *rescan_height);
        break;
      }
    }
    return count;
  }

  std::string wallet2::export_multisig()
  {
    const std::string plaintext = make_multisig_export_plaintext();
    std::string blob =
      wallet2_records::blob_header(wallet2_records::blob_kind::multisig_info_export) +
      encrypt(plaintext.data(), plaintext.size(), m_identity.m_account.get_keys().m_view_secret_key, true);
    // The co-signers will build on these commitments: a wallet reopened
    // after a crash must hold the nonces behind them, not the older ones.
    store();
    return blob;
  }

  std::size_t wallet2::import_multisig(std::vector<std::string> blobs)
  {
    CHECK_AND_ASSERT_THROW_MES(m_identity.m_multisig, "Wallet is not multisig");
    // Pending data of an earlier import is applied by a refresh before this
    // import's replaces it.
    if (!m_sync.m_multisig_rescan_k.empty() && !m_sync.m_multisig_rescan_info.empty())
      rescan_for_multisig_import(std::nullopt, 0);

    for (std::string& blob : blobs)
      blob = open_multisig_export(blob);
    std::optional<std::uint64_t> rescan_height;
    const std::size_t count = accept_multisig_infos(blobs, rescan_height);
    if (count == 0)
      return 0;
    rescan_for_multisig_import(rescan_height, count);
    return count;
  }

  std::string wallet2::open_multisig_export(const std::string& blob) const
  {
    const std::string& magic = wallet2_records::blob_header(wallet2_records::blob_kind::multisig_info_export);
    const std::string& data = blob;  // the name the raise logs
    const std::size_t magiclen = magic.size();
    RAISE_WALLET_ERROR_IF(data.size() < magiclen || std::memcmp(data.data(), magic.data(), magiclen),
                          error::wallet_internal_error, "Bad multisig info file magic in ");

    // Sealed under the view key every signer of the group shares.
    return unseal_with_view_key(blob.substr(magiclen));
  }

  void wallet2::rescan_for_multisig_import(const std::optional<std::uint64_t>& rollback_height, std::size_t count)
  {
    // Offline there is no chain to scan again: the entries go onto the
    // outputs held now, and the pending data waits for a refresh.
    if (m_daemon.m_offline)
    {
      apply_multisig_rescan_info(count);
      return;
    }
    // The outputs whose key images were partial may have been spent without
    // the wallet seeing it (a spend shows only under the full key image):
    // the chain is scanned again from the first of them, and the outputs
    // found again get their entries as the scan adds them. The refresh
    // clears the pending data when it succeeds; when it fails, the data
    // stays for the next one, which adds the outputs removed here.
    if (rollback_height)
      handle_reorg(*rollback_height);
    apply_multisig_rescan_info(count);
    std::uint64_t blocks_fetched = 0;
    bool received_money = false;
    refresh(false, 0, blocks_fetched, received_money, true, true, UINT64_MAX);
  }

  void wallet2::apply_multisig_rescan_info(std::size_t count)
  {
    for (std::size_t n = 0; n < count && n < m_cache.m_transfers.size(); ++n)
      update_multisig_rescan_info(m_sync.m_multisig_rescan_k, m_sync.m_multisig_rescan_info, n);
  }
}
