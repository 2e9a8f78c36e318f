// Output export and import: a view-only copy hands its outputs to the wallet
// holding the spend key, which rebuilds each as one of its own transfers
// (same index on both sides) and derives its key image.
//
// An import is all or nothing: every record is checked and rebuilt aside,
// and only when all of them are done do the transfer list, both index maps
// and the subaddress tables change. Entries of the maps that named a
// replaced or dropped transfer are removed, so none points past the end.
#include "wallet/engine/wallet2.h"

#include <cstring>
#include <sstream>

#include "common/perf_timer.h"
#include "memwipe.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_ops.h"
#include "serialization/binary_archive.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/blob_headers.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Far beyond any transaction's output count: refused before anything
    // is allocated for it.
    constexpr std::uint64_t max_internal_output_index = 65536;

    // Packs the transfer's state into one byte for the export record. The importer takes over the
    // other bits but not the partial one: it sets that state to false itself.
    std::uint8_t export_flags(const wallet2::transfer_details& td)
    {
      using etd = wallet2_records::exported_transfer_details;
      std::uint8_t flags = 0;
      flags |= td.m_spent ? etd::flag_spent : 0;
      flags |= td.m_frozen ? etd::flag_frozen : 0;
      flags |= td.m_rct ? etd::flag_rct : 0;
      flags |= td.m_key_image_known ? etd::flag_key_image_known : 0;
      flags |= td.m_key_image_request ? etd::flag_key_image_requested : 0;
      flags |= td.m_key_image_partial ? etd::flag_key_image_partial : 0;
      return flags;
    }

    bool output_key_is(const wallet2::transfer_details& td, const crypto::public_key& key)
    {
      // Reading the key can throw, for instance on a slot that was never filled. During an import
      // that only means the record must be derived anew, so the exception ends here.
      try
      {
        return td.get_public_key() == key;
      }
      catch (const std::exception&)
      {
        return false;  // the transfer holds no usable output: not the same one
      }
    }
  }

  // What an import has rebuilt, before it replaces the wallet's state.
  struct wallet2::output_import_plan
  {
    std::uint64_t offset = 0;
    // The length of the transfer list once the plan is applied; it is never below offset plus the
    // number of rebuilt records.
    std::size_t new_size = 0;
    std::vector<transfer_details> rebuilt;  // transfers offset, offset + 1, ...
    // Runs parallel to rebuilt: kept[i] and rebuilt[i] both describe transfer offset + i, so each
    // record must push one entry to both.
    std::vector<bool> kept;                 // already known: maps left as they are
  };

  // Copies the three subaddress tables up front, because rebuilding outputs adds to the live ones
  // while later records may still fail.
  wallet2::subaddress_tables_guard::subaddress_tables_guard(wallet2& w)
    : m_wallet(w), m_subaddresses(w.m_cache.m_subaddresses), m_labels(w.m_cache.m_subaddress_labels),
      m_account_tags(w.m_cache.m_account_tags)
  {
  }

  // Undoes the import's additions unless keep() was called. An exception thrown between two
  // records therefore restores the tables as they were on entry.
  wallet2::subaddress_tables_guard::~subaddress_tables_guard()
  {
    if (m_keep)
      return;
    m_wallet.m_cache.m_subaddresses = std::move(m_subaddresses);
    m_wallet.m_cache.m_subaddress_labels = std::move(m_labels);
    m_wallet.m_cache.m_account_tags = std::move(m_account_tags);
    // Fill work begun for the tables just discarded must not carry on over the restored ones.
    m_wallet.drop_subaddress_fill();
  }

  std::tuple<std::uint64_t, std::uint64_t, std::vector<wallet2::exported_transfer_details>> wallet2::export_outputs(
      bool all, std::uint32_t start, std::uint32_t count) const
  {
    LoggingPerformanceTimer timer("export_outputs", "perf.wallet.wallet2", 1000000, performance_timer_log_level);
    RAISE_WALLET_ERROR_IF(count == 0, error::wallet_internal_error, "Nothing requested");
    // An incremental export works out its own starting point, so a start given by the caller would
    // contradict it.
    RAISE_WALLET_ERROR_IF(!all && start > 0, error::wallet_internal_error,
                          "Incremental mode is incompatible with non-zero start");

    const auto& transfers = m_cache.m_transfers;
    std::size_t offset = 0;
    if (all)
      offset = start;
    else
      while (offset < transfers.size() && transfers[offset].m_key_image_known &&
             !transfers[offset].m_key_image_request)
        ++offset;

    std::vector<exported_transfer_details> outs;
    // count limits the records and not the last index: start 20 and count 10 give transfers 20 to
    // 29. A start past the end gives an empty list.
    for (std::size_t n = offset; n < transfers.size() && outs.size() < count; ++n)
    {
      const transfer_details& td = transfers[n];
      exported_transfer_details etd;
      etd.m_pubkey = td.get_public_key();
      etd.m_internal_output_index = td.m_internal_output_index;
      etd.m_global_output_index = td.m_global_output_index;
      // Only the transaction key that this output was received with is sent, picked by its stored
      // index. The importer can therefore put it at index 0 of the extra it builds.
      etd.m_tx_pubkey = quillstone::get_tx_pub_key_from_extra(td.m_tx, td.m_tx_pub_key_index);
      etd.m_flags = export_flags(td);
      etd.m_amount = td.m_amount;
      etd.m_additional_tx_keys = quillstone::get_additional_tx_pub_keys_from_extra(td.m_tx);
      etd.m_subaddr_index_major = td.m_subaddr_index.major;
      etd.m_subaddr_index_minor = td.m_subaddr_index.minor;
      outs.push_back(std::move(etd));
    }
    // The second value is the size of the whole list, not of this batch. The importer uses it to
    // tell a partial export from one whose sender knows fewer outputs than it does.
    return std::make_tuple(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(transfers.size()),
                           std::move(outs));
  }

  // Checks that the records join on to the known transfers without a gap, and works out the length
  // of the list after the import. Nothing is changed, so it can run first.
  std::size_t wallet2::check_output_import_range(std::uint64_t offset, std::uint64_t num_outputs, std::size_t records,
                                                 const char* omit_message) const
  {
    const bool m_has_ever_refreshed_from_node = m_cache.m_has_ever_refreshed_from_node;  // the name the raise logs
    // A wallet that has scanned the chain itself builds its own transfers, and an import would
    // overwrite them.
    RAISE_WALLET_ERROR_IF(m_has_ever_refreshed_from_node, error::wallet_internal_error,
                          "Hot wallets cannot import outputs");
    const auto& m_transfers = m_cache.m_transfers;
    // An offset past the end would leave transfers in between that nobody has described. An offset
    // equal to the size is fine and simply appends.
    RAISE_WALLET_ERROR_IF(offset > m_transfers.size(), error::wallet_internal_error, omit_message);
    RAISE_WALLET_ERROR_IF(offset + records > num_outputs, error::wallet_internal_error,
                          "Offset is larger than total outputs");
    // The records reach past the list, so it grows: ten known transfers, offset 8 and five records
    // give 13.
    if (offset + records > m_transfers.size())
      return offset + records;
    // The sender knows fewer outputs than this wallet, so the surplus is dropped: ten known here
    // and a total of 6 give 6. The earlier check ensures that this never cuts into the records
    // themselves.
    if (num_outputs < m_transfers.size())
      return num_outputs;
    return m_transfers.size();
  }

  void wallet2::derive_imported_output(transfer_details& td, const crypto::public_key& out_key,
                                       const crypto::public_key& tx_pub_key,
                                       const std::vector<crypto::public_key>& additional_tx_pub_keys, std::size_t t)
  {
    // The output's subaddress key has to be in the table before the derivation below, which looks
    // the output up there. The lookahead test keeps a record with a far-off index from growing the
    // table.
    if (within_subaddress_lookahead(td.m_subaddr_index))
      add_subaddress_key(td.m_subaddr_index);

    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    quillstone::keypair in_ephemeral;  // its secret key is page-locked and wiped
    // Writes the image straight into the transfer being rebuilt. That transfer belongs to the plan
    // and not to the wallet, so a failure here or below leaves the live list alone.
    const bool r = quillstone::generate_key_image_helper(
        keys, m_cache.m_subaddresses, out_key, tx_pub_key, additional_tx_pub_keys, td.m_internal_output_index,
        in_ephemeral, td.m_key_image, keys.get_device());
    RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key image");

    // Widening the table around the index waits until the derivation has succeeded, as only one
    // key was needed for that.
    if (within_subaddress_lookahead(td.m_subaddr_index))
      expand_subaddresses(td.m_subaddr_index);
    td.m_key_image_known = true;
    // Marks the image as still to be sent back: an incremental export_key_images starts at the
    // first transfer with this flag.
    td.m_key_image_request = true;
    td.m_key_image_partial = false;
    // Proves that the output belongs to this account: only a matching derivation gives back the
    // output's own key. A mismatch throws, and the whole import is abandoned.
    RAISE_WALLET_ERROR_IF(in_ephemeral.pub != out_key, error::wallet_internal_error,
                          "key_image generated ephemeral public key not matched with output_key at index " +
                              std::to_string(t));
  }

  // The point of no return: every record must have been rebuilt by now. The records are moved out
  // of the plan, so it cannot be applied twice.
  std::size_t wallet2::apply_output_import(output_import_plan& plan)
  {
    m_cache.owned_outputs().replace_range(plan.offset, std::move(plan.rebuilt), plan.kept, plan.new_size);
    // The list can have grown, shrunk or changed its spent flags in one go, so the balances are
    // computed afresh instead of adjusted per transfer.
    rebuild_balances();
    return m_cache.m_transfers.size();
  }

  // Imports the compact records. They carry keys, amount, indices and flags but no transaction, so
  // a minimal transaction prefix is built around each output that is not yet known.
  std::size_t wallet2::import_outputs(
      const std::tuple<std::uint64_t, std::uint64_t, std::vector<exported_transfer_details>>& outputs)
  {
    LoggingPerformanceTimer timer("import_outputs", "perf.wallet.wallet2", 1000000, performance_timer_log_level);
    const std::uint64_t offset = std::get<0>(outputs);
    const auto& output_array = std::get<2>(outputs);
    output_import_plan plan;
    // Declared after the plan, so it is destroyed before it and wipes the rebuilt records while
    // their memory still exists, also when an exception leaves the function.
    const wallet2_records::wiped_on_exit<std::vector<transfer_details>> wipe_rebuilt(plan.rebuilt);
    plan.offset = offset;
    plan.new_size = check_output_import_range(
        offset, std::get<1>(outputs), output_array.size(),
        "Imported outputs omit more outputs that we know of. Try using export_outputs all.");
    // A pass of its own before any rebuilding, because the index later sets how many outputs are
    // allocated for the prefix.
    for (const exported_transfer_details& etd : output_array)
      RAISE_WALLET_ERROR_IF(etd.m_internal_output_index >= max_internal_output_index, error::wallet_internal_error,
                            "internal output index seems outrageously high, rejecting");

    const std::size_t previous_size = m_cache.m_transfers.size();
    subaddress_tables_guard guard(*this);
    // With the full size reserved, the vector never reallocates in the loop, so no copy of a
    // record is left in freed memory where the wipe would miss it.
    plan.rebuilt.reserve(output_array.size());
    plan.kept.reserve(output_array.size());
    for (std::size_t i = 0; i < output_array.size(); ++i)
    {
      const exported_transfer_details& etd = output_array[i];
      const std::size_t t = offset + i;
      // Made where the plan keeps it, so that a failure wipes it with the rest.
      plan.rebuilt.emplace_back();
      transfer_details& td = plan.rebuilt.back();
      // Starts from the transfer now at this index, so that its transaction, output index and key
      // image can be compared with the record. Beyond the known list it starts out blank.
      if (t < previous_size)
        td = m_cache.m_transfers[t];
      // The record says nothing of block, txid or spending height, so these are reset instead of
      // kept from the earlier transfer.
      td.m_block_height = 0;
      td.m_txid = crypto::hash{};
      td.m_global_output_index = etd.m_global_output_index;
      td.m_amount = etd.m_amount;
      // From here the record's values replace the copied ones. The internal output index is left
      // alone for now: the comparison below still needs the old one.
      td.m_subaddr_index = {etd.m_subaddr_index_major, etd.m_subaddr_index_minor};
      td.m_spent = etd.m_flags & exported_transfer_details::flag_spent;
      td.m_frozen = etd.m_flags & exported_transfer_details::flag_frozen;
      td.m_rct = etd.m_flags & exported_transfer_details::flag_rct;
      td.m_key_image_known = etd.m_flags & exported_transfer_details::flag_key_image_known;
      td.m_key_image_request = etd.m_flags & exported_transfer_details::flag_key_image_requested;
      td.m_spent_height = 0;
      td.m_mask = rct::identity;
      td.m_key_image_partial = false;

      // Known on both sides already: keeps its key image, nothing derived.
      const bool known = t < previous_size && td.m_key_image_known &&
                         etd.m_internal_output_index == td.m_internal_output_index &&
                         output_key_is(td, etd.m_pubkey);
      if (!known)
      {
        quillstone::transaction_prefix prefix;
        td.m_internal_output_index = etd.m_internal_output_index;
        // Blank outputs pad the list so that the real one lands at its true index. For index 3,
        // three blanks are made and the real output becomes the fourth entry, vout[3].
        prefix.vout.resize(etd.m_internal_output_index);
        quillstone::tx_out out;
        out.amount = etd.m_amount;
        out.target = quillstone::txout_to_key{etd.m_pubkey};
        prefix.vout.push_back(std::move(out));
        // The extra built here holds a single transaction key, so the index is 0 whatever it was
        // in the real transaction.
        td.m_tx_pub_key_index = 0;
        quillstone::add_tx_pub_key_to_extra(prefix, etd.m_tx_pubkey);
        if (!etd.m_additional_tx_keys.empty())
          quillstone::add_additional_tx_pub_keys_to_extra(prefix.extra, etd.m_additional_tx_keys);
        // Replaces any transaction copied from the earlier transfer, so the output key and the
        // transaction keys now both come from the record.
        td.m_tx = std::move(prefix);
        derive_imported_output(td, etd.m_pubkey, etd.m_tx_pubkey, etd.m_additional_tx_keys, t);
      }
      plan.kept.push_back(known);
    }
    // Reached only when all records are rebuilt. From here the guard leaves the grown subaddress
    // tables in place, to go with the transfers about to be installed.
    guard.keep();
    return apply_output_import(plan);
  }

  // Imports the older export's full transfers. Unlike the compact form, each record brings its own
  // transaction, so it is taken over whole and only its key image is derived when needed.
  std::size_t wallet2::import_outputs(const std::tuple<std::uint64_t, std::uint64_t, std::vector<transfer_details>>& outputs)
  {
    LoggingPerformanceTimer timer("import_outputs", "perf.wallet.wallet2", 1000000, performance_timer_log_level);
    const std::uint64_t offset = std::get<0>(outputs);
    const auto& output_array = std::get<2>(outputs);
    output_import_plan plan;
    const wallet2_records::wiped_on_exit<std::vector<transfer_details>> wipe_rebuilt(plan.rebuilt);
    plan.offset = offset;
    plan.new_size = check_output_import_range(offset, std::get<1>(outputs), output_array.size(),
                                              "Imported outputs omit more outputs that we know of");

    const std::size_t previous_size = m_cache.m_transfers.size();
    subaddress_tables_guard guard(*this);
    plan.rebuilt.reserve(output_array.size());
    plan.kept.reserve(output_array.size());
    for (std::size_t i = 0; i < output_array.size(); ++i)
    {
      const std::size_t t = offset + i;
      plan.rebuilt.push_back(output_array[i]);
      transfer_details& td = plan.rebuilt.back();
      bool known = false;
      if (t < previous_size)
      {
        const transfer_details& current = m_cache.m_transfers[t];
        // The stored transfer must already have its key image, and transaction, output and image
        // must all agree. Comparing prefix hashes covers the whole prefix without going through
        // its fields.
        known = current.m_key_image_known && td.m_txid == current.m_txid && td.m_key_image == current.m_key_image &&
                td.m_internal_output_index == current.m_internal_output_index &&
                quillstone::get_transaction_prefix_hash(td.m_tx) == quillstone::get_transaction_prefix_hash(current.m_tx);
      }
      if (!known)
      {
        RAISE_WALLET_ERROR_IF(td.m_tx->vout.empty(), error::wallet_internal_error,
                              "tx with no outputs at index " + std::to_string(t));
        const crypto::public_key tx_pub_key = get_tx_pub_key_from_received_outs(td);
        const std::vector<crypto::public_key> additional = quillstone::get_additional_tx_pub_keys_from_extra(td.m_tx);
        // Must come before the output key is read, which uses this index. A transaction with two
        // outputs accepts 0 and 1.
        RAISE_WALLET_ERROR_IF(td.m_internal_output_index >= td.m_tx->vout.size(), error::wallet_internal_error,
                              "Internal index is out of range");
        const crypto::public_key out_key = td.get_public_key();
        derive_imported_output(td, out_key, tx_pub_key, additional, t);
        // The index maps are rebuilt from the record's own key image and key.
      }
      plan.kept.push_back(known);
    }
    guard.keep();
    return apply_output_import(plan);
  }

  std::string wallet2::export_outputs_to_str(bool all, std::uint32_t start, std::uint32_t count) const
  {
    LoggingPerformanceTimer timer("export_outputs_to_str", "perf.wallet.wallet2", 1000000,
                                  performance_timer_log_level);
    const auto outputs = export_outputs(all, start, count);

    std::ostringstream stream;
    {
      serialization::binary_archive<true> ar(stream);
      // The stream is tested as well as the serializer, since a failed write would otherwise be
      // sealed as a shortened export.
      RAISE_WALLET_ERROR_IF(!wallet2_records::serialize_exported_outputs(ar, outputs) || !stream.good(),
                            error::wallet_internal_error, "Failed to serialize output data");
    }
    const quillstone::account_public_address& address = m_identity.m_account.get_keys().m_account_address;
    // The payload is the spend key, the view key and then the serialized records.
    // import_outputs_from_str reads them back in this order.
    std::string payload(reinterpret_cast<const char*>(&address.m_spend_public_key), sizeof(crypto::public_key));
    payload.append(reinterpret_cast<const char*>(&address.m_view_public_key), sizeof(crypto::public_key));
    payload += stream.str();

    LoggingPerformanceTimer seal_timer("export_outputs_encryption", "perf.wallet.wallet2", 1000000,
                                       performance_timer_log_level);
    // The header stays readable in front of the sealed payload, so the importer can recognise the
    // format before decrypting.
    return wallet2_records::blob_header(wallet2_records::blob_kind::output_export) +
           encrypt(payload.data(), payload.size(), m_identity.m_account.get_keys().m_view_secret_key, true);
  }

  std::size_t wallet2::import_outputs_from_str(const std::string& outputs_st)
  {
    LoggingPerformanceTimer timer("import_outputs_from_str", "perf.wallet.wallet2", 1000000,
                                  performance_timer_log_level);
    const std::string magic = wallet2_records::blob_header(wallet2_records::blob_kind::output_export);
    if (outputs_st.size() < magic.size() || outputs_st.compare(0, magic.size(), magic) != 0)
      RAISE_WALLET_ERROR(error::wallet_internal_error, "Bad magic from outputs");

    // The older export's full records carry masks and nonces in the clear.
    std::string data;
    // Set up before decryption fills the string, so the plaintext is wiped on every way out,
    // including a throw from the checks below.
    const wipe_contents_on_exit<std::string> wipe_data(data);
    try
    {
      LoggingPerformanceTimer decrypt_timer("import_outputs_decrypt", "perf.wallet.wallet2", 1000000,
                                            performance_timer_log_level);
      data = unseal_with_view_key(outputs_st.substr(magic.size()), true);
    }
    catch (const std::exception& e)
    {
      RAISE_WALLET_ERROR(error::wallet_internal_error, std::string("Failed to decrypt outputs: ") + e.what());
    }

    constexpr std::size_t header_size = 2 * sizeof(crypto::public_key);
    // Must come before the key comparison and the span below: both rely on the 64 bytes of the two
    // keys being there. Exactly 64 bytes pass and leave an empty body.
    if (data.size() < header_size)
      RAISE_WALLET_ERROR(error::wallet_internal_error, "Bad data size for outputs");
    const quillstone::account_public_address& address = m_identity.m_account.get_keys().m_account_address;
    // The keys are compared before the body is parsed, so an export from another account is
    // reported as such and not as a derivation error in some record.
    if (std::memcmp(data.data(), &address.m_spend_public_key, sizeof(crypto::public_key)) != 0 ||
        std::memcmp(data.data() + sizeof(crypto::public_key), &address.m_view_public_key,
                    sizeof(crypto::public_key)) != 0)
      RAISE_WALLET_ERROR(error::wallet_internal_error, "Outputs from are for a different account");

    // A body that no reader takes is an error, not an export without news:
    // 0 means the records were read and none was new.
    bool unreadable = false;
    try
    {
      // A view into data without a copy, starting after the keys: 1000 decrypted bytes give a body
      // of 936. It is valid only while data is neither changed nor destroyed.
      const quex::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(data.data()) + header_size,
                                                data.size() - header_size);
      wallet2_records::exported_outputs outputs;
      wallet2_records::legacy_exported_outputs legacy_outputs;
      const wallet2_records::wiped_on_exit<std::vector<transfer_details>> wipe_legacy(std::get<2>(legacy_outputs));
      switch (wallet2_records::parse_output_export_body(body, m_settings.m_load_deprecated_formats, outputs,
                                                        legacy_outputs))
      {
        case wallet2_records::output_export_form::current:
          // An empty but readable export falls through to the final return of 0. A non-empty one
          // returns the size of the transfer list, which is then at least 1.
          if (!std::get<2>(outputs).empty())
            return import_outputs(outputs);
          break;
        case wallet2_records::output_export_form::legacy_binary:
        case wallet2_records::output_export_form::legacy_portable:
          if (!std::get<2>(legacy_outputs).empty())
            return import_outputs(legacy_outputs);
          break;
        case wallet2_records::output_export_form::none:
          // Only noted here and raised after the try block. Raised inside it, the error would be
          // caught below and wrapped in the message for failed imports.
          unreadable = true;
          break;
      }
    }
    catch (const std::exception& e)
    {
      RAISE_WALLET_ERROR(error::wallet_internal_error, std::string("Failed to import outputs: ") + e.what());
    }
    RAISE_WALLET_ERROR_IF(unreadable, error::wallet_internal_error, "unreadable output export");
    return 0;
  }
}
