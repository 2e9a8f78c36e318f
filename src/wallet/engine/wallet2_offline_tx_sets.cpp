// The two transaction sets of offline signing as sealed blobs: the unsigned
// set a view-only wallet writes and its signer reads, and the signed set
// going back. Both are "<magic><version><sealed body>" (blob_headers.h);
// the body is the binary archive of tx_set_format.h, authenticated under the
// view secret key, so only a holder of that key can make one the other side
// accepts. The bodies carry masks and amounts of the wallet's outputs: they
// never reach a log.
#include "wallet/engine/wallet2.h"

#include <boost/filesystem/operations.hpp>

#include "memwipe.h"
#include "quillstone_basic/transaction_json.h"
#include "span.h"
#include "serialization/binary_archive.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/blob_headers.h"
#include "wallet/files/legacy_loaders.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Writes and reads the two sealed sets of offline signing. Each writer serializes into a string
// that is wiped on exit, encrypts it under the view secret key and puts a clear header in front;
// an empty string reports failure. Each reader classifies the header, unseals the body unless it
// is the plain legacy form, and parses it with the binary or the legacy loader. An unsigned set
// ends in the caller's object, while a signed one goes through accept_signed_tx_set, which asks
// the caller's callback before it touches the wallet's key images.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    quex::span<const std::uint8_t> bytes_of(const std::string& s) { return quex::strspan(s); }

    // What a set reader needs of the blob's header: where the body starts,
    // or the line to refuse it with.
    struct set_header
    {
      wallet2_records::blob_body body;
      // Offset of the body within the blob, past magic and version. The readers use it only after
      // header_usable has accepted the header.
      std::size_t size = 0;
    };

    // Classifies the blob without decrypting anything. `deprecated` carries the wallet's setting
    // on old formats to read_blob_header, which also fills in the size; a bare magic never gets
    // that far and keeps the size at 0.
    set_header read_set_header(wallet2_records::blob_kind kind, const std::string& blob, bool deprecated)
    {
      set_header h{};
      const std::string& magic = wallet2_records::blob_magic(kind);
      // The magic alone: no version byte to read.
      if (blob.size() == magic.size() && blob == magic)
      {
        h.body = wallet2_records::blob_body::unsupported_version;
        return h;
      }
      h.body = wallet2_records::read_blob_header(kind, bytes_of(blob), deprecated, h.size);
      return h;
    }

    // False, with the reader's line naming `what` ("unsigned tx", "signed
    // transaction"), for a header no reader takes.
    bool header_usable(const set_header& h, const char* what)
    {
      using wallet2_records::blob_body;
      // There is no default case: a kind not named here would leave the switch and count as
      // usable, so a new refusal needs its own case.
      switch (h.body)
      {
        case blob_body::bad_magic:
          MWARNING("Bad magic from " << what);
          return false;
        case blob_body::unsupported_version:
          MWARNING("Unsupported version in " << what);
          return false;
        case blob_body::deprecated_refused:
          MWARNING("Not loading deprecated format");
          return false;
        case blob_body::binary_sealed:
        case blob_body::legacy_sealed:
        case blob_body::legacy_plain:
          break;
      }
      return true;
    }

    // True when the existence of the file could be learned and it is there;
    // otherwise the reader's line.
    bool file_present(const std::string& filename)
    {
      // With an error_code the call reports trouble through `ec` instead of throwing, so a path
      // that cannot be examined ends in the same false as a missing file.
      boost::system::error_code ec;
      if (boost::filesystem::exists(filename, ec) && !ec)
        return true;
      MWARNING("File " << filename << " does not exist: " << ec.category().name() << ":" << ec.value());
      return false;
    }

    // Written straight into `out` sized once: a growing stream would give
    // back copies of the body, masks and all, as it grew.
    template <class Write>
    bool serialize_set(std::string& out, Write&& write)
    {
      try
      {
        return serialization::write_to_sized_blob(out, write);
      }
      catch (const std::exception&)
      {
        return false;
      }
    }
  }

  // ------------------------------------------------------------ unsigned set

  std::string wallet2::dump_tx_to_str(const std::vector<pending_tx>& ptx_vector) const
  {
    MWARNING("saving " << ptx_vector.size() << " transactions");
    unsigned_tx_set txs;
    hw::device& hwdev = m_identity.m_account.get_device();
    for (const pending_tx& ptx : ptx_vector)
      txs.txes.push_back(get_construction_data_with_decrypted_short_payment_id(ptx, hwdev));
    txs.new_transfers = export_outputs(false, 0, 0xffffffff);

    std::string body;
    // Declared after `body`, so it is destroyed first and still finds the string alive. It runs on
    // the failed serialization, on the normal return and when encrypt throws.
    const wipe_contents_on_exit<std::string> wipe_body(body);
    if (!serialize_set(body, [&](serialization::binary_archive<true>& ar) {
          return wallet2_records::serialize_unsigned_tx_set(ar, txs);
        }))
      return std::string();
    MDEBUG("Saving unsigned tx data: " << body.size() << " bytes");
    // Only the body is encrypted. The header stays readable so that read_set_header can tell the
    // kind and version before any key is used.
    return wallet2_records::blob_header(wallet2_records::blob_kind::unsigned_tx_set) +
           encrypt(body.data(), body.size(), m_identity.m_account.get_keys().m_view_secret_key, true);
  }

  bool wallet2::save_tx(const std::vector<pending_tx>& ptx_vector, const std::string& filename) const
  {
    MWARNING("saving " << ptx_vector.size() << " transactions");
    const std::string blob = dump_tx_to_str(ptx_vector);
    if (blob.empty())
      return false;
    return save_to_file(filename, blob);
  }

  bool wallet2::parse_unsigned_tx_from_str(const std::string& unsigned_tx_st, unsigned_tx_set& exported_txs) const
  {
    using wallet2_records::blob_body;
    // Failures of unsealing or parsing come back as false with a log line, not as exceptions.
    // exported_txs is filled in place by the parser, so its contents count only after a true
    // return.
    const set_header h =
        read_set_header(wallet2_records::blob_kind::unsigned_tx_set, unsigned_tx_st, m_settings.m_load_deprecated_formats);
    if (!header_usable(h, "unsigned tx"))
      return false;

    std::string plain;
    const wipe_contents_on_exit<std::string> wipe_plain(plain);
    // legacy_plain is the one accepted kind without encryption; binary_sealed and legacy_sealed
    // are both unsealed here and part ways only at the parser.
    if (h.body == blob_body::legacy_plain)
      plain = unsigned_tx_st.substr(h.size);
    else
    {
      try
      {
        // The `true` asks for authentication, matching the `true` given to encrypt in
        // dump_tx_to_str. A blob sealed under another view key, or altered on the way, throws and
        // is refused before any parsing.
        plain = unseal_with_view_key(unsigned_tx_st.substr(h.size), true);
      }
      catch (const std::exception& e)
      {
        MWARNING("Failed to decrypt unsigned tx: " << e.what());
        return false;
      }
    }

    try
    {
      // The two loaders fail differently: the binary one returns false, the legacy one has no
      // result and can only throw. `read` and the catch-all below bring both to the same log line.
      bool read = false;
      if (h.body == blob_body::binary_sealed)
        read = read_unsigned_tx_body(plain, exported_txs);
      else
      {
        wallet2_records::load_legacy_unsigned_tx_set(bytes_of(plain), exported_txs);
        read = true;
      }
      if (!read)
      {
        MWARNING("Failed to parse data from unsigned tx");
        return false;
      }
    }
    catch (...)
    {
      MWARNING("Failed to parse data from unsigned tx");
      return false;
    }
    MINFO("Loaded tx unsigned data from binary: " << exported_txs.txes.size() << " transactions");
    return true;
  }

  bool wallet2::read_unsigned_tx_body(const std::string& plain, unsigned_tx_set& exported_txs) const
  {
    return serialization::read_whole_blob(bytes_of(plain), [&](serialization::binary_archive<false>& ar) {
      return wallet2_records::parse_unsigned_tx_set(ar, exported_txs);
    });
  }

  bool wallet2::load_unsigned_tx(const std::string& unsigned_filename, unsigned_tx_set& exported_txs) const
  {
    if (!file_present(unsigned_filename))
      return false;
    std::string s;
    if (!load_from_file(unsigned_filename, s))
    {
      MWARNING("Failed to load from " << unsigned_filename);
      return false;
    }
    return parse_unsigned_tx_from_str(s, exported_txs);
  }

  // -------------------------------------------------------------- signed set

  std::string wallet2::seal_with_view_key(const std::string& text, bool authenticated) const
  {
    return encrypt(text.data(), text.size(), m_identity.m_account.get_keys().m_view_secret_key, authenticated);
  }

  std::string wallet2::sign_tx_dump_to_str(unsigned_tx_set& exported_txs, std::vector<pending_tx>& ptx,
                                           signed_tx_set& signed_txes)
  {
    // Signing comes first and works on both `ptx` and `signed_txes`; only the latter is
    // serialized. If serialization then fails, the result is empty although the signing has
    // already been done.
    sign_tx(exported_txs, ptx, signed_txes);

    std::string body;
    const wipe_contents_on_exit<std::string> wipe_body(body);
    if (!serialize_set(body, [&](serialization::binary_archive<true>& ar) {
          return wallet2_records::serialize_signed_tx_set(ar, signed_txes);
        }))
      return std::string();
    MTRACE("Saving signed tx data (with encryption)");
    return wallet2_records::blob_header(wallet2_records::blob_kind::signed_tx_set) + seal_with_view_key(body, true);
  }

  bool wallet2::parse_tx_from_str(const std::string& signed_tx_st, std::vector<pending_tx>& ptx,
                                  std::function<bool(const signed_tx_set&)> accept_func)
  {
    using wallet2_records::blob_body;
    // The header is judged before decryption, so a blob with the wrong magic is refused without
    // using the view key.
    const set_header h =
        read_set_header(wallet2_records::blob_kind::signed_tx_set, signed_tx_st, m_settings.m_load_deprecated_formats);
    if (!header_usable(h, "signed transaction"))
      return false;

    // Parsed into a local set, so a failure before accept_signed_tx_set leaves `ptx` and the
    // wallet's cache as they were.
    signed_tx_set signed_txs;
    if (h.body == blob_body::binary_sealed)
    {
      try
      {
        std::string plain = unseal_with_view_key(signed_tx_st.substr(h.size), true);
        const wipe_contents_on_exit<std::string> wipe_plain(plain);
        if (!read_signed_tx_body(plain, signed_txs))
        {
          MWARNING("Failed to deserialize signed transaction");
          return false;
        }
      }
      catch (const std::exception& e)
      {
        MWARNING("Failed to decrypt signed transaction: " << e.what());
        return false;
      }
    }
    else
    {
      std::string plain;
      const wipe_contents_on_exit<std::string> wipe_plain(plain);
      // A legacy body reaches the loader by two ways: unsealed, or copied as it stands behind the
      // header. Both land in `plain`, so the guard above wipes either one.
      if (h.body == blob_body::legacy_sealed)
      {
        try
        {
          plain = unseal_with_view_key(signed_tx_st.substr(h.size), true);
        }
        catch (const std::exception& e)
        {
          MWARNING("Failed to decrypt signed transaction: " << e.what());
          return false;
        }
      }
      else
        plain = signed_tx_st.substr(h.size);
      try
      {
        wallet2_records::load_legacy_signed_tx_set(bytes_of(plain), signed_txs);
      }
      catch (...)
      {
        MWARNING((h.body == blob_body::legacy_sealed ? "Failed to parse decrypted data from signed transaction"
                                                     : "Failed to parse data from signed transaction"));
        return false;
      }
    }

    return accept_signed_tx_set(signed_txs, ptx, accept_func);
  }

  bool wallet2::read_signed_tx_body(const std::string& plain, signed_tx_set& signed_txs) const
  {
    return serialization::read_whole_blob(bytes_of(plain), [&](serialization::binary_archive<false>& ar) {
      return wallet2_records::parse_signed_tx_set(ar, signed_txs);
    });
  }

  bool wallet2::accept_signed_tx_set(signed_tx_set& signed_txs, std::vector<pending_tx>& ptx,
                                     const std::function<bool(const signed_tx_set&)>& accept_func)
  {
    // A set can hold many large transactions: their text goes to the debug
    // log only.
    MWARNING("Loaded signed tx data from binary: " << signed_txs.ptx.size() << " transactions");
    for (const pending_tx& p : signed_txs.ptx)
      MDEBUG(quillstone::obj_to_json_str(p.tx));

    // The callback sees the whole set before the wallet changes, so a refusal leaves no key image
    // imported. An empty function counts as consent.
    if (accept_func && !accept_func(signed_txs))
    {
      MINFO("Transactions rejected by callback");
      return false;
    }

    // A refused import ends here, before the cold key images are recorded and before `ptx` is
    // replaced. The caller's `ptx` therefore changes only on success.
    if (!import_key_images(signed_txs.key_images, 0, boost::none))
      return false;

    for (const auto& e : signed_txs.tx_key_images)
      m_cache.m_cold_key_images.insert(e);

    // The signer keeps the transaction keys; what stands in their place is
    // not a key of the transaction, and committing must not record it as one.
    for (pending_tx& p : signed_txs.ptx)
      if (p.tx_key == signed_tx_key_placeholder())
      {
        // null_skey marks the main key as absent, and the additional keys go with it. A
        // transaction whose key is not the placeholder keeps both untouched.
        p.tx_key = crypto::null_skey;
        p.additional_tx_keys.clear();
      }
    ptx = std::move(signed_txs.ptx);
    return true;
  }

  bool wallet2::load_tx(const std::string& signed_filename, std::vector<pending_tx>& ptx,
                        std::function<bool(const signed_tx_set&)> accept_func)
  {
    if (!file_present(signed_filename))
      return false;
    std::string s;
    if (!load_from_file(signed_filename, s))
    {
      MWARNING("Failed to load from " << signed_filename);
      return false;
    }
    return parse_tx_from_str(s, ptx, std::move(accept_func));
  }
}
