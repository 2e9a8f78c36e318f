// Key images between the full wallet and its view-only copy. The full wallet
// signs each of its outputs' key images with the output's one-time key (a
// ring of one); the view-only copy checks every signature and the subgroup
// of every image before it changes anything, records them, asks the daemon
// which are spent, and rebuilds the outgoing transactions it could not
// recognise before.
//
// A transfer holds one key image at a time: when an import replaces it, the
// older image's entry in m_key_images goes (transfer_store), so a later
// spend of that image is never taken for a spend of the transfer.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "common/i18n.h"
#include "common/perf_timer.h"
#include "hex.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // The length is given explicitly and counts the final version byte: 23 characters of text plus
    // one make 24.
    const std::string key_image_export_magic("Kavrel key image export\x03", 24);
    // The header is a 4-byte offset followed by the spend and view public keys, 4 + 2 * 32 = 68
    // bytes. With 32 bytes of image and 64 of signature per record, a decrypted export of two
    // images is 68 + 2 * 96 = 260 bytes.
    constexpr std::size_t key_image_header_size = 4 + 2 * sizeof(crypto::public_key);
    constexpr std::size_t key_image_record_size = sizeof(crypto::key_image) + sizeof(crypto::signature);

    void append_bytes(std::string& out, const void* data, std::size_t size)
    {
      out.append(static_cast<const char*>(data), size);
    }

    // Compares the spend key, then the view key, straight from the buffer. It does no bounds
    // check: the caller must already know that two whole keys follow position at.
    bool same_account(const std::string& data, std::size_t at, const quillstone::account_public_address& address)
    {
      return std::memcmp(data.data() + at, &address.m_spend_public_key, sizeof(crypto::public_key)) == 0 &&
             std::memcmp(data.data() + at + sizeof(crypto::public_key), &address.m_view_public_key,
                         sizeof(crypto::public_key)) == 0;
    }
  }

  // ------------------------------------------------------------------ export

  std::pair<std::uint64_t, std::vector<std::pair<crypto::key_image, crypto::signature>>> wallet2::export_key_images(
      bool all) const
  {
    LoggingPerformanceTimer timer("export_key_images_raw", "perf.wallet.wallet2", 1000000,
                                  performance_timer_log_level);
    const auto& transfers = m_cache.m_transfers;
    std::size_t offset = 0;
    // An incremental export starts at the first transfer whose image was requested and then takes
    // everything after it, requested or not, because the receiver matches records by position.
    // With five transfers and the first request at index 3, records 3 and 4 go out with offset 3.
    // With no request, the offset equals the list size and no record is made.
    if (!all)
      while (offset < transfers.size() && !transfers[offset].m_key_image_request)
        ++offset;

    std::vector<std::pair<crypto::key_image, crypto::signature>> ski;
    ski.reserve(transfers.size() - offset);
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    for (std::size_t n = offset; n < transfers.size(); ++n)
    {
      const transfer_details& td = transfers[n];
      const crypto::public_key pkey = td.get_public_key();
      const crypto::public_key tx_pub_key = get_tx_pub_key_from_received_outs(td);
      const std::vector<crypto::public_key> additional_tx_pub_keys =
          quillstone::get_additional_tx_pub_keys_from_extra(td.m_tx);

      quillstone::keypair in_ephemeral;  // its secret key is page-locked and wiped
      crypto::key_image ki;
      // Derives the one-time key pair of this output and its key image from the account keys. The
      // subaddress table and the additional keys are passed so that outputs received on
      // subaddresses can be derived too.
      const bool r = quillstone::generate_key_image_helper(keys, m_cache.m_subaddresses, pkey, tx_pub_key,
                                                           additional_tx_pub_keys, td.m_internal_output_index,
                                                           in_ephemeral, ki, keys.get_device());
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key image");
      // A complete image stored earlier must agree with the one just derived. A partial image is
      // exempt, since it is not yet the final value and would differ.
      RAISE_WALLET_ERROR_IF(td.m_key_image_known && !td.m_key_image_partial && ki != td.m_key_image,
                            error::wallet_internal_error, "key_image generated not matched with cached key image");
      // The derived public key must be the output's own key. Otherwise the secret key belongs to
      // another output, and the signature below would not verify against pkey.
      RAISE_WALLET_ERROR_IF(in_ephemeral.pub != pkey, error::wallet_internal_error,
                            "key_image generated ephemeral public key not matched with output_key");

      // The image just computed is the one signed and sent: the stored one
      // may not be known yet (or be partial), and a signature over it would
      // make the whole export fail its import.
      const crypto::public_key* ring[] = {&pkey};
      crypto::signature signature;
      // The signed message is the key image itself, reinterpreted as a hash of the same size. The
      // ring has one member, so the secret index is 0. The importer has to check with the same
      // message and ring.
      crypto::generate_ring_signature(reinterpret_cast<const crypto::hash&>(ki), ki, ring, 1, in_ephemeral.sec, 0,
                                      &signature);
      ski.emplace_back(ki, signature);
    }
    // The offset travels with the records because they carry no index of their own: record n
    // belongs to transfer offset + n.
    return std::make_pair(static_cast<std::uint64_t>(offset), std::move(ski));
  }

  bool wallet2::export_key_images(const std::string& filename, bool all) const
  {
    LoggingPerformanceTimer timer("export_key_images", "perf.wallet.wallet2", 1000000, performance_timer_log_level);
    const auto ski = export_key_images(all);

    std::string data;
    data.reserve(key_image_header_size + ski.second.size() * key_image_record_size);
    const std::uint32_t offset = static_cast<std::uint32_t>(ski.first);
    // The offset is written byte by byte, lowest first, so the file does not depend on the host's
    // byte order. An offset of 258 becomes the bytes 2, 1, 0, 0.
    const unsigned char offset_le[4] = {static_cast<unsigned char>(offset), static_cast<unsigned char>(offset >> 8),
                                        static_cast<unsigned char>(offset >> 16),
                                        static_cast<unsigned char>(offset >> 24)};
    append_bytes(data, offset_le, sizeof(offset_le));
    const quillstone::account_public_address& address = m_identity.m_account.get_keys().m_account_address;
    // Both public keys go in front of the records so that the importer can tell whether the file
    // belongs to its account before it reads any image.
    append_bytes(data, &address.m_spend_public_key, sizeof(crypto::public_key));
    append_bytes(data, &address.m_view_public_key, sizeof(crypto::public_key));
    for (const auto& i : ski.second)
    {
      append_bytes(data, &i.first, sizeof(i.first));
      append_bytes(data, &i.second, sizeof(i.second));
    }

    LoggingPerformanceTimer seal_timer("export_key_images_encrypt", "perf.wallet.wallet2", 1000000,
                                       performance_timer_log_level);
    // Sealed with the view secret key, which the view-only copy also holds, so it can open the
    // file without the spend key.
    const std::string sealed =
        encrypt(data.data(), data.size(), m_identity.m_account.get_keys().m_view_secret_key, true);
    // The magic stays outside the sealed part, which lets the importer reject a wrong kind of file
    // before it tries to decrypt.
    return save_to_file(filename, key_image_export_magic + sealed);
  }

  // ------------------------------------------------------------------ import

  std::uint64_t wallet2::import_key_images(const std::string& filename, std::uint64_t& spent, std::uint64_t& unspent)
  {
    LoggingPerformanceTimer timer("import_key_images_fsu", "perf.wallet.wallet2", 1000000,
                                  performance_timer_log_level);
    std::string data;
    const bool r = load_from_file(filename, data);
    RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error,
                          std::string(i18n_translate("failed to read file ", "tools::wallet2")) + filename);
    // The size is tested first, so a file shorter than the magic is refused like one that starts
    // with other bytes.
    if (data.size() < key_image_export_magic.size() ||
        data.compare(0, key_image_export_magic.size(), key_image_export_magic) != 0)
      RAISE_WALLET_ERROR(error::wallet_internal_error, std::string("Bad key image export file magic in ") + filename);

    try
    {
      LoggingPerformanceTimer decrypt_timer("import_key_images_decrypt", "perf.wallet.wallet2", 1000000,
                                            performance_timer_log_level);
      // Only the part after the magic was sealed. From here on data holds the plain header and
      // records, no longer the file's contents.
      data = unseal_with_view_key(data.substr(key_image_export_magic.size()), true);
    }
    catch (const std::exception& e)
    {
      RAISE_WALLET_ERROR(error::wallet_internal_error, std::string("Failed to decrypt ") + filename + ": " + e.what());
    }

    const std::size_t headerlen = key_image_header_size;
    const std::size_t record_size = key_image_record_size;
    // Must come before the offset is assembled and the account compared, since both read the fixed
    // header without a bounds check of their own.
    RAISE_WALLET_ERROR_IF(data.size() < headerlen, error::wallet_internal_error,
                          std::string("Bad data size from file ") + filename);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::uint32_t offset = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                 std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    // The keys start at byte 4, right after the offset. Images of another account would be matched
    // to unrelated outputs, so they are refused here with a clear message instead of failing later
    // at a signature.
    if (!same_account(data, 4, m_identity.m_account.get_keys().m_account_address))
      RAISE_WALLET_ERROR(error::wallet_internal_error,
                         std::string("Key images from ") + filename + " are for a different account");
    const auto& m_transfers = m_cache.m_transfers;  // the name the raise logs
    RAISE_WALLET_ERROR_IF(offset > m_transfers.size(), error::wallet_internal_error,
                          "Offset larger than known outputs");
    // The records must fill the rest exactly. For example, 260 bytes leave 192 after the header,
    // which is two records, while 250 would leave 182 and is refused as a cut or damaged file.
    RAISE_WALLET_ERROR_IF((data.size() - headerlen) % record_size, error::wallet_internal_error,
                          std::string("Bad data size from file ") + filename);

    const std::size_t nki = (data.size() - headerlen) / record_size;
    std::vector<std::pair<crypto::key_image, crypto::signature>> ski(nki);
    for (std::size_t n = 0; n < nki; ++n)
    {
      const char* record = data.data() + headerlen + n * record_size;
      // Copied with memcpy because a record can start at any byte of the string, with no regard
      // for the alignment of the types.
      std::memcpy(&ski[n].first, record, sizeof(crypto::key_image));
      std::memcpy(&ski[n].second, record + sizeof(crypto::key_image), sizeof(crypto::signature));
    }
    // The signatures have not been looked at yet; the overload called here checks them. A file
    // import passes true for check_spent, so it always asks the daemon.
    return import_key_images(ski, offset, spent, unspent, true);
  }

  // Collects the transfer indices that the signed transactions spend and limits the import to
  // those. Without only_selected the set stays absent, which means no filter; an empty set would
  // instead let nothing through.
  bool wallet2::import_key_images(signed_tx_set& signed_tx, std::size_t offset, bool only_selected)
  {
    boost::optional<std::unordered_set<std::size_t>> selected;
    if (only_selected)
    {
      selected.emplace();
      for (const pending_tx& ptx : signed_tx.ptx)
        selected->insert(ptx.selected_transfers.begin(), ptx.selected_transfers.end());
    }
    return import_key_images(signed_tx.key_images, offset, selected);
  }

  bool wallet2::import_key_images(std::vector<crypto::key_image> key_images, std::size_t offset,
                                  boost::optional<std::unordered_set<std::size_t>> selected_transfers)
  {
    // The room left is computed by subtraction after the offset has been checked, so the
    // comparison cannot wrap. With ten transfers and offset 8, two images fit and three return
    // false with nothing changed.
    if (offset > m_cache.m_transfers.size() || key_images.size() > m_cache.m_transfers.size() - offset)
    {
      MINFO("More key images returned that we know outputs for");
      return false;
    }
    for (std::size_t i = 0; i < key_images.size(); ++i)
    {
      const std::size_t t = offset + i;
      // Skipped images still use up their position: t is derived from i, so leaving one out does
      // not shift the ones after it.
      if (selected_transfers && selected_transfers->find(t) == selected_transfers->end())
        continue;
      const transfer_details& td = m_cache.m_transfers[t];
      if (td.m_key_image_known && !td.m_key_image_partial && td.m_key_image != key_images[i])
        MWARNING("WARNING: imported key image differs from previously known key image at index " << i
                                                                                                   << ": trusting imported one");
      // Goes through the owner of the transfer list instead of setting the field, so that the
      // lookup map and the transfer change together.
      m_cache.owned_outputs().replace_key_image(t, key_images[i]);
      m_cache.owned_outputs().index_output_key(t);
    }
    return true;
  }

  // Runs in fixed stages: verify everything, record the images, ask the daemon, update the spent
  // flags, sum the amounts, and rebuild outgoing transactions. A failed check in the first stage
  // throws before any transfer has changed.
  std::uint64_t wallet2::import_key_images(
      const std::vector<std::pair<crypto::key_image, crypto::signature>>& signed_key_images, std::size_t offset,
      std::uint64_t& spent, std::uint64_t& unspent, bool check_spent)
  {
    LoggingPerformanceTimer timer("import_key_images_lots", "perf.wallet.wallet2", 1000000,
                                  performance_timer_log_level);
    const auto& m_transfers = m_cache.m_transfers;  // the name the raises log
    RAISE_WALLET_ERROR_IF(offset > m_transfers.size(), error::wallet_internal_error,
                          "Offset larger than known outputs");
    // More images than outputs from the offset on means that this copy has not scanned as far as
    // the signer. The check also bounds each later access to offset + n.
    RAISE_WALLET_ERROR_IF(signed_key_images.size() > m_transfers.size() - offset, error::wallet_internal_error,
                          "The blockchain is out of date compared to the signed key images");
    // Nothing to import and nothing before it: both totals are zero. Returning here also protects
    // the last line, whose index would otherwise be 0 + 0 - 1.
    if (offset == 0 && signed_key_images.empty())
    {
      spent = 0;
      unspent = 0;
      return 0;
    }

    quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request req{};
    quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response daemon_resp{};
    req.key_images.reserve(signed_key_images.size());
    {
      LoggingPerformanceTimer check_timer("import_key_images_A", "perf.wallet.wallet2", 1000000, el::Level::Info);
      for (std::size_t n = 0; n < signed_key_images.size(); ++n)
      {
        const transfer_details& td = m_transfers[offset + n];
        const crypto::key_image& key_image = signed_key_images[n].first;
        const crypto::signature& signature = signed_key_images[n].second;
        const crypto::public_key pkey = td.get_public_key();
        // An image equal to the one already stored brings nothing new, so the two costly checks
        // are skipped for it. It is still sent to the daemon, because its spent state may have
        // changed.
        if (!td.m_key_image_known || !(key_image == td.m_key_image))
        {
          // A point outside the prime-order subgroup would let one output
          // pass under several key images.
          rct::key image_point;
          std::memcpy(image_point.bytes, &key_image, sizeof(image_point.bytes));
          RAISE_WALLET_ERROR_IF(
              !rct::isInMainSubgroup(image_point),
              error::wallet_internal_error,
              "Key image out of validity domain: input " + std::to_string(offset + n) + "/" +
                  std::to_string(signed_key_images.size()) + ", key image " + quex::hex_of(key_image));
          const crypto::public_key* pkeys[] = {&pkey};
          // Ties the image to this very output: the signature verifies only if it was made with
          // the secret key of pkey over the same image. The message and the ring of one mirror
          // what export_key_images signs.
          RAISE_WALLET_ERROR_IF(
              !crypto::check_ring_signature((const crypto::hash&)key_image, key_image, pkeys, 1, &signature),
              error::signature_check_failed,
              std::to_string(offset + n) + "/" + std::to_string(signed_key_images.size()) + ", key image " +
                  quex::hex_of(key_image) + ", signature " + quex::hex_of(signature) + ", pubkey " +
                  quex::hex_of(pkey));
        }
        // One entry per image, in order, whether it was verified now or known before. The daemon's
        // answers are matched back by this position alone.
        req.key_images.push_back(quex::hex_of(key_image));
      }
    }

    {
      LoggingPerformanceTimer record_timer("import_key_images_B", "perf.wallet.wallet2", 1000000, el::Level::Info);
      // A separate loop, so that a bad record at the end of the list cannot leave the earlier ones
      // half imported.
      for (std::size_t n = 0; n < signed_key_images.size(); ++n)
        m_cache.owned_outputs().replace_key_image(offset + n, signed_key_images[n].first);
    }

    if (check_spent)
    {
      LoggingPerformanceTimer rpc_timer("import_key_images_RPC", "perf.wallet.wallet2", 1000000,
                                        performance_timer_log_level);
      // The images are already recorded at this point. If the call or one of its checks throws,
      // they stay recorded while the spent flags keep their old values.
      daemon_call::json(
        make_daemon_link(), "/is_key_image_spent", "is_key_image_spent", req, daemon_resp,
        [&](const auto&) {
          RAISE_WALLET_ERROR_IF(daemon_resp.status != CORE_RPC_STATUS_OK, error::wallet_generic_rpc_error,
                                "is_key_image_spent", daemon_resp.status);
          // The answers are indexed by n below, so a shorter list would be read past its end and a
          // longer one could not be matched.
          RAISE_WALLET_ERROR_IF(daemon_resp.spent_status.size() != signed_key_images.size(),
                                error::wallet_internal_error,
                                "daemon returned wrong response for is_key_image_spent, wrong amounts count = " +
                                  std::to_string(daemon_resp.spent_status.size()) + ", expected " +
                                  std::to_string(signed_key_images.size()));
        },
        [&](const auto&) { return 0.01 * static_cast<double>(daemon_resp.spent_status.size()); },
        "/is_key_image_spent");
    }
    if (check_spent)
      for (std::size_t n = 0; n < signed_key_images.size(); ++n)
      {
        // Every non-zero status counts as spent here, while the rebuild further down takes up only
        // status 1. The flag is also cleared again when the daemon reports 0.
        m_cache.m_transfers[offset + n].m_spent = daemon_resp.spent_status[n] != 0;
        balance_changed(offset + n);
      }

    spent = 0;
    unspent = 0;
    spent_reconstruction rebuild;
    {
      LoggingPerformanceTimer spender_timer("import_key_images_C", "perf.wallet.wallet2", 1000000, el::Level::Info);
      // The map is built once for all transfers before the loops, so that each spent image can be
      // looked up in it instead of searching the list again.
      rebuild.map_spenders(m_transfers);
    }
    // Transfers before the offset were not part of this import, but they count in the totals with
    // their stored flags. Frozen ones go into neither sum. With offset 2 and three images, the
    // sums cover indices 0 to 4.
    for (std::size_t i = 0; i < offset; ++i)
    {
      const transfer_details& td = m_transfers[i];
      if (td.m_frozen)
        continue;
      (td.m_spent ? spent : unspent) += td.amount();
    }
    {
      LoggingPerformanceTimer totals_timer("import_key_images_D", "perf.wallet.wallet2", 1000000, el::Level::Info);
      for (std::size_t n = 0; n < signed_key_images.size(); ++n)
      {
        const transfer_details& td = m_transfers[offset + n];
        if (td.m_frozen)
          continue;
        (td.m_spent ? spent : unspent) += td.amount();
        MDEBUG("Transfer " << n << ": " << quillstone::print_money(td.amount()) << " (" << td.m_global_output_index
                           << "): " << (td.m_spent ? "spent" : "unspent") << " (key image " << req.key_images[n]
                           << ")");
        // When check_spent is false the status list is empty, so the size test is what keeps this
        // from reading it.
        if (n < daemon_resp.spent_status.size() && daemon_resp.spent_status[n] == 1)
          rebuild.classify(td.m_key_image, offset + n);
      }
    }
    MDEBUG("Total: " << quillstone::print_money(spent) << " spent, " << quillstone::print_money(unspent)
                     << " unspent");

    // Without fresh answers from the daemon nothing was classified above, so there is nothing to
    // rebuild.
    if (check_spent)
      rebuild_spending_transactions(rebuild);
    // The block height of the last transfer covered, not a count. With an empty list and offset 5
    // it is that of transfer 4; the case of offset 0 has already returned.
    return m_transfers[offset + signed_key_images.size() - 1].m_block_height;
  }
}
