// The multisig transaction set as it travels between the signers: the
// pending transactions with their signing attempts and the signers so far.
//
//   "Kavrel multisig unsigned tx set" | 0x01 | body sealed under the view key
//
// The 32 bytes in front are compared as one unit: no other version exists.
// The body holds transaction secret keys, so it is never logged and the
// buffers that held it in the clear are wiped; it carries no secret nonce.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "log.h"
#include "memwipe.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_hashing.h"
#include "serialization/binary_archive.h"
#include "serialization/container_fields.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/blob_headers.h"
#include "wallet/files/legacy_loaders.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Shared by writing and parsing, so both sides agree on the same bytes. The string is built on
    // first use and lives until the program ends, which makes returning a reference valid.
    const std::string& multisig_tx_set_header()
    {
      static const std::string header = wallet2_records::blob_header(wallet2_records::blob_kind::multisig_tx_set);
      return header;
    }

    std::string set_too_large(std::uint32_t threshold, std::size_t signers, std::size_t size, std::size_t limit)
    {
      std::ostringstream what;
      what << "A multisig transaction set of this " << threshold << "-of-" << signers << " group takes " << size
           << " bytes, more than the " << limit << " bytes an RPC answer may carry";
      return what.str();
    }
  }

  // Used for a set that already went through signing. Passing false lifts the size limit, because
  // the signer's nonces are spent by then and refusing the set would lose its responses.
  std::string wallet2::save_multisig_tx(multisig_tx_set txs) { return write_multisig_tx_set(std::move(txs), false); }

  std::string wallet2::save_multisig_tx(const std::vector<pending_tx>& ptx_vector)
  {
    return write_multisig_tx_set(build_multisig_tx_set(ptx_vector), true);
  }

  // Turns a set into its sealed form and uses up the nonces behind it. The order matters:
  // serialization, sealing and the size check come first, so a failure in any of them leaves the
  // stored nonces in place. The closing loop skips indexes beyond m_transfers, on which
  // drop_multisig_nonces would throw.
  std::string wallet2::write_multisig_tx_set(multisig_tx_set txs, bool new_set)
  {
    MWARNING("saving " << txs.m_ptx.size() << " multisig transactions");
    // The set was passed by value, so this clears the nonces in the local copy and not in the
    // caller's. It must happen before serialization, or the secrets would travel to the other
    // signers.
    for (pending_tx& ptx : txs.m_ptx)
      for (quillstone::tx_source_entry& src : ptx.construction_data.sources)
        memwipe(&src.multisig_kLRki.k, sizeof(src.multisig_kLRki.k));
    hw::device& hwdev = m_identity.m_account.get_device();
    for (pending_tx& ptx : txs.m_ptx)
      ptx.construction_data = get_construction_data_with_decrypted_short_payment_id(ptx, hwdev);

    std::string body;
    // Bound before anything is written to body, so the clear text is wiped on every way out,
    // including the early returns and the size refusal.
    const wipe_contents_on_exit<std::string> wipe_body(body);
    try
    {
      // The transactions come first and the signers second. read_multisig_tx_body reads them in
      // the same order, so the two must change together.
      const bool written = serialization::write_to_sized_blob(body, [&](serialization::binary_archive<true>& ar) {
        return wallet2_records::serialize_pending_tx_vector(ar, txs.m_ptx) && ar.good() &&
               serialization::write_public_key_unordered_set(ar, txs.m_signers) && ar.good();
      });
      // An empty string is the failure signal here and in the catch below. The overloads that
      // write files test for it and return false without touching the file.
      if (!written)
        return std::string();
    }
    catch (const std::exception&)
    {
      return std::string();
    }
    MDEBUG("Saving multisig unsigned tx data: ");
    // The header stays in clear in front of the sealed body, so parse_multisig_tx_from_str can
    // compare it before decrypting and then cut off exactly header.size() bytes.
    std::string blob = multisig_tx_set_header() +
                       encrypt(body.data(), body.size(), m_identity.m_account.get_keys().m_view_secret_key, true);

    // Every attempt lists the signing keys of its signers, so a set grows
    // with the square of the number of signer subsets: a set that no answer
    // can carry is refused while the nonces are still there to build a
    // smaller one (fewer inputs, or a group of another size).
    const std::size_t limit = m_settings.m_max_multisig_set_size;
    // The size compared includes the header and the sealing overhead. A blob of exactly limit
    // bytes still passes.
    RAISE_WALLET_ERROR_IF(new_set && blob.size() > limit, error::wallet_internal_error,
                          set_too_large(m_identity.m_multisig_threshold, m_identity.m_multisig_signers.size(),
                                        blob.size(), limit));

    // The nonces of the spent outputs are used up by this set: signing with
    // these outputs again needs fresh ones from an info exchange.
    for (const pending_tx& ptx : txs.m_ptx)
      for (std::uint64_t idx : ptx.construction_data.selected_transfers)
        if (idx < m_cache.m_transfers.size())
          drop_multisig_nonces(idx);
    return blob;
  }

  // Exceptions pass through to the caller here, unlike in the overload for a new set. The nonces
  // are dropped before the file is written, so a false result does not mean they can be used
  // again.
  bool wallet2::save_multisig_tx(const multisig_tx_set& txs, const std::string& filename)
  {
    const std::string blob = save_multisig_tx(txs);
    if (blob.empty())
      return false;
    return save_to_file(filename, blob);
  }

  // Reports a refused set, such as one over the size limit, as false with a log entry instead of
  // an exception.
  bool wallet2::save_multisig_tx(const std::vector<pending_tx>& ptx_vector, const std::string& filename)
  {
    std::string blob;
    try
    {
      blob = save_multisig_tx(ptx_vector);
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to save multisig transactions: " << e.what());
      return false;
    }
    if (blob.empty())
      return false;
    return save_to_file(filename, blob);
  }

  // Checks the header, decrypts with the view key and hands the clear bytes on for parsing. Bad
  // data at any of these steps yields false and a log line. The nonces are not touched.
  bool wallet2::parse_multisig_tx_from_str(std::string multisig_tx_st, multisig_tx_set& exported_txs) const
  {
    const std::string& header = multisig_tx_set_header();
    // The length test runs first, so memcmp never reads beyond a short input.
    if (multisig_tx_st.size() < header.size() || std::memcmp(multisig_tx_st.data(), header.data(), header.size()))
    {
      MWARNING("Bad magic from multisig tx data");
      return false;
    }

    quex::wipeable_string plaintext;
    try
    {
      plaintext = decrypt<quex::wipeable_string>(multisig_tx_st.substr(header.size()),
                                                 m_identity.m_account.get_keys().m_view_secret_key, true);
    }
    catch (const std::exception& e)
    {
      MWARNING("Failed to decrypt multisig tx data: " << e.what());
      return false;
    }

    // A view into plaintext, not a copy, so plaintext must outlive the parsing call below.
    const quex::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                               plaintext.size());
    return read_multisig_tx_body(bytes, exported_txs);
  }

  // Parses the clear body and then checks it against this wallet. On false, exported_txs may be
  // partly filled and must not be used.
  bool wallet2::read_multisig_tx_body(quex::span<const std::uint8_t> bytes, multisig_tx_set& exported_txs) const
  {
    bool read = false;
    try
    {
      read = serialization::read_whole_blob(bytes, [&](serialization::binary_archive<false>& ar) {
        return wallet2_records::parse_pending_tx_vector(ar, exported_txs.m_ptx) && ar.good() &&
               serialization::read_public_key_unordered_set(ar, exported_txs.m_signers);
      });
    }
    catch (...)
    {
      read = false;
    }
    // The older format is tried only when the setting allows it and the current one did not parse.
    if (!read && m_settings.m_load_deprecated_formats)
    {
      try
      {
        // Discards whatever the failed first attempt left behind, so the legacy loader starts from
        // an empty set.
        exported_txs = multisig_tx_set();
        wallet2_records::load_legacy_multisig_tx_set(bytes, exported_txs);
        read = true;
      }
      catch (...)
      {
        read = false;
      }
    }
    if (!read)
    {
      MWARNING("Failed to parse multisig tx data");
      return false;
    }

    // Only members sign: a stranger counted among the signers would bring
    // a set to the threshold that its members have not reached.
    if (m_identity.m_multisig)
    {
      const std::vector<crypto::public_key>& members = m_identity.m_multisig_signers;
      for (const crypto::public_key& signer : exported_txs.m_signers)
        CHECK_AND_ASSERT_MES(std::find(members.begin(), members.end(), signer) != members.end(), false,
                             "Signer is not a member of this multisig wallet");
    }
    // The checks below protect later indexing: signing looks up transfers by these indexes and
    // drops their nonces. With 10 transfers, index 9 passes and 10 is refused. A transaction with
    // 3 inputs needs 3 entries in both selected_transfers lists and 3 sources.
    const std::size_t transfers = m_cache.m_transfers.size();
    for (const pending_tx& ptx : exported_txs.m_ptx)
    {
      const std::size_t inputs = ptx.tx.vin.size();
      CHECK_AND_ASSERT_MES(ptx.selected_transfers.size() == inputs, false, "Mismatched selected_transfers/vin sizes");
      for (std::uint64_t idx : ptx.selected_transfers)
        CHECK_AND_ASSERT_MES(idx < transfers, false, "Transfer index out of range");
      CHECK_AND_ASSERT_MES(ptx.construction_data.selected_transfers.size() == inputs, false,
                           "Mismatched cd selected_transfers/vin sizes");
      for (std::uint64_t idx : ptx.construction_data.selected_transfers)
        CHECK_AND_ASSERT_MES(idx < transfers, false, "Transfer index out of range");
      CHECK_AND_ASSERT_MES(ptx.construction_data.sources.size() == inputs, false, "Mismatched sources/vin sizes");
    }
    return true;
  }

  bool wallet2::load_multisig_tx(quillstone::blobdata blob, multisig_tx_set& exported_txs,
                                 const multisig_accept_func& accept_func)
  {
    if (!parse_multisig_tx_from_str(std::move(blob), exported_txs))
    {
      MWARNING("Failed to parse multisig transaction from string");
      return false;
    }
    MINFO("Loaded multisig tx unsigned data from binary: " << exported_txs.m_ptx.size() << " transactions");
    for (const pending_tx& ptx : exported_txs.m_ptx)
      MWARNING(quillstone::obj_to_json_str(ptx.tx));

    // An empty callback accepts the set. A rejection returns before any transaction key is stored,
    // though exported_txs stays filled.
    if (accept_func && !accept_func(exported_txs))
    {
      MINFO("Transactions rejected by callback");
      return false;
    }

    // Keys are kept under the transaction hash once enough signers have signed. In a 2-of-3 group,
    // a set with one signer stores nothing here; the signer that completes it stores them in
    // add_multisig_signatures, after finalize_tx.
    if (exported_txs.m_signers.size() >= m_identity.m_multisig_threshold && m_settings.m_store_tx_info)
    {
      for (const pending_tx& ptx : exported_txs.m_ptx)
      {
        const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
        m_cache.m_tx_keys[txid] = ptx.tx_key;
        m_cache.m_additional_tx_keys[txid] = ptx.additional_tx_keys;
      }
    }
    return true;
  }

  bool wallet2::load_multisig_tx_from_file(const std::string& filename, multisig_tx_set& exported_txs,
                                           const multisig_accept_func& accept_func)
  {
    boost::system::error_code errcode;
    // The overload taking an error code reports a failed lookup through errcode instead of
    // throwing, so it ends as false like a missing file.
    if (!boost::filesystem::exists(filename, errcode))
    {
      MWARNING("File " << filename << " does not exist: " << errcode.category().name() << ":" << errcode.value());
      return false;
    }
    std::string s;
    if (!load_from_file(filename, s))
    {
      MWARNING("Failed to load from " << filename);
      return false;
    }
    // The callback runs inside this call. sign_multisig_tx_from_file passes none here and asks its
    // own callback afterwards, so the user is not asked twice.
    if (!load_multisig_tx(std::move(s), exported_txs, accept_func))
    {
      MWARNING("Failed to parse multisig tx data from " << filename);
      return false;
    }
    return true;
  }
}
