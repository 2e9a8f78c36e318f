// Generating a wallet from a JSON description file at start-up: the file is
// read and checked whole before any wallet object or file exists, then the
// wallet is built from the options and created by the form of generate its
// keys call for.
#include "wallet/engine/wallet2.h"
#include "wallet/engine/wallet2_setup_json.h"

#include <fstream>

#include <boost/format.hpp>
#include <boost/program_options/variables_map.hpp>

#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "mnemonics/electrum-words.h"
#include "quillstone_basic/address_text.h"
#include "wallet/engine/wiping_json.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // The JSON types a member may be asked for, named as the refusals name
    // them.
    enum class json_type
    {
      uint,
      uint64,
      int32,
      string,
    };

    const char* type_name(json_type type)
    {
      switch (type)
      {
      case json_type::uint:
        return "Uint";
      case json_type::uint64:
        return "Uint64";
      case json_type::int32:
        return "Int";
      default:
        return "String";
      }
    }

    bool is(const wiping_json_value& v, json_type type)
    {
      switch (type)
      {
      // The RapidJSON tests look at range as well as kind: 4294967296 passes as Uint64 but not as
      // Uint, and -1 passes only as Int.
      case json_type::uint:
        return v.IsUint();
      case json_type::uint64:
        return v.IsUint64();
      case json_type::int32:
        return v.IsInt();
      default:
        return v.IsString();
      }
    }

    // The member named `key` (the first of that name) when it is there and
    // of `type`. Absent: nothing, refused only when `required`. Of another
    // type: refused. A refusal is an Error record and `refused` set.
    const wiping_json_value* member(const wiping_json_value& object, const char* key, json_type type, bool required,
                                    bool& refused)
    {
      const auto found = object.FindMember(key);
      if (found == object.MemberEnd())
      {
        if (required)
        {
          MERROR("Field " << key << " not found in JSON");
          refused = true;
        }
        return nullptr;
      }
      if (!is(found->value, type))
      {
        MERROR("Field " << key << " found in JSON, but not " << type_name(type));
        refused = true;
        return nullptr;
      }
      // Points into the document and is valid only while that lives; callers copy what they keep.
      return &found->value;
    }

    quex::wipeable_string wipeable_of(const wiping_json_value& v)
    {
      // The length is given explicitly, so a zero byte inside the string does not cut it short.
      return quex::wipeable_string(v.GetString(), v.GetStringLength());
    }

    // 64 hex digits, straight into the key: no other copy of the secret.
    void read_secret_key(const wiping_json_value& v, crypto::secret_key& key, const char* parse_error,
                         const char* zero_error, const char* verify_error)
    {
      const bool parsed = quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(key.data), sizeof(key.data)},
                                                    {v.GetString(), v.GetStringLength()});
      if (!parsed)
        RAISE_WALLET_ERROR(error::wallet_internal_error, parse_error);
      // Zero is refused under its own message, before the derivation is tried.
      if (key == crypto::null_skey)
        RAISE_WALLET_ERROR(error::wallet_internal_error, zero_error);
      // Derived just to learn whether the key works; the public key itself is dropped. The callers
      // that need it use public_key_of.
      crypto::public_key pkey;
      if (!crypto::secret_key_to_public_key(key, pkey))
        RAISE_WALLET_ERROR(error::wallet_internal_error, verify_error);
    }

    crypto::public_key public_key_of(const crypto::secret_key& key, const char* verify_error)
    {
      crypto::public_key pkey;
      if (!crypto::secret_key_to_public_key(key, pkey))
        RAISE_WALLET_ERROR(error::wallet_internal_error, verify_error);
      return pkey;
    }

    // The whole file straight into `text`, which is sized once: a stream
    // buffer or a grown string would leave a copy of the description's
    // secrets in freed memory. Files above 1 GB are refused.
    bool load_description_file(const std::string& path, std::string& text)
    {
      std::ifstream file;
      // Has to come before open: the standard library may ignore a change of buffer once a file is
      // open.
      file.rdbuf()->pubsetbuf(nullptr, 0);
      // Opened at the end, so that the position read next is the file's size.
      file.open(path, std::ios::binary | std::ios::in | std::ios::ate);
      if (!file)
        return false;
      const std::streamoff size = file.tellg();
      // A failed tellg gives -1, which must not reach resize, where it would turn into a huge
      // unsigned length.
      if (size < 0 || size > 1000000000)
        return false;
      file.seekg(0, std::ios::beg);
      text.resize(static_cast<std::size_t>(size));
      if (size != 0)
        file.read(&text[0], size);
      // A short read counts as failure. An empty file loads as empty text, which the parser then
      // refuses.
      return file && file.gcount() == size;
    }

    // Named because each message is used in several places: on reading the key, on comparing it
    // with the address and on creating the wallet.
    const char view_key_verify_error[] = "failed to verify view key secret key";
    const char spend_key_verify_error[] = "failed to verify spend key secret key";
  }

  // Refuses in two ways: a member that is missing or of the wrong type is logged and gives no
  // description, while a bad value throws. The text is wiped in every case, so the caller cannot
  // use it afterwards.
  std::optional<json_wallet_description> read_json_wallet_description(std::string& text,
                                                                      quillstone::network_type nettype)
  {
    // Declared first, so the wiping happens on every return and throw below, after the document is
    // gone.
    const wipe_contents_on_exit<std::string> wipe(text);
    wiping_json_document document;
    // Iterative: nesting as deep as the text allows costs heap, not stack.
    if (document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size()).HasParseError())
      RAISE_WALLET_ERROR(error::wallet_internal_error, "Failed to parse JSON");
    if (!document.IsObject())
    {
      MERROR("The JSON document is not an object");
      return std::nullopt;
    }

    json_wallet_description d;
    bool refused = false;

    // A required member: once `refused` has been tested the pointer is not null. For an optional
    // one it may still be null and is tested again.
    const wiping_json_value* version = member(document, "version", json_type::uint, true, refused);
    if (refused)
      return std::nullopt;
    const unsigned field_version = version->GetUint();
    const unsigned current_version = 1;
    // Versions 0 and 1 are accepted, 2 and above are refused.
    RAISE_WALLET_ERROR_IF(field_version > current_version, error::wallet_internal_error,
                          (boost::format("Version %u too new, we can only grok up to %u") % field_version %
                           current_version)
                            .str());

    const wiping_json_value* filename = member(document, "filename", json_type::string, true, refused);
    if (refused)
      return std::nullopt;
    d.filename.assign(filename->GetString(), filename->GetStringLength());

    const wiping_json_value* scan_from_height =
      member(document, "scan_from_height", json_type::uint64, false, refused);
    if (refused)
      return std::nullopt;
    // The flag keeps a height of 0 that was written down apart from one that was left out.
    if (scan_from_height)
    {
      d.scan_from_height = scan_from_height->GetUint64();
      d.scan_from_height_given = true;
    }

    const wiping_json_value* password = member(document, "password", json_type::string, false, refused);
    if (refused)
      return std::nullopt;
    if (password)
      d.password = wipeable_of(*password);

    // Only the key itself is checked here. Whether the combination of keys, seed and address makes
    // sense is decided after all members were read.
    const wiping_json_value* viewkey = member(document, "viewkey", json_type::string, false, refused);
    if (refused)
      return std::nullopt;
    if (viewkey)
    {
      d.has_viewkey = true;
      read_secret_key(*viewkey, d.viewkey, "failed to parse view key secret key",
                      "view secret key may not be all zeroes", view_key_verify_error);
    }

    const wiping_json_value* spendkey = member(document, "spendkey", json_type::string, false, refused);
    if (refused)
      return std::nullopt;
    if (spendkey)
    {
      d.has_spendkey = true;
      read_secret_key(*spendkey, d.spendkey, "failed to parse spend key secret key",
                      "spend secret key may not be all zeroes", spend_key_verify_error);
    }

    const wiping_json_value* seed = member(document, "seed", json_type::string, false, refused);
    if (refused)
      return std::nullopt;
    quex::wipeable_string seed_words;
    if (seed)
    {
      d.has_seed = true;
      seed_words = wipeable_of(*seed);
      // A word that is not UTF-8 makes the word lists throw: that is a word
      // list that failed too.
      bool words_valid = false;
      try
      {
        // Fills the recovery key and also the language the words belong to, which the check for
        // deprecated seeds and the new wallet both use.
        words_valid = crypto::ElectrumWords::words_to_bytes(seed_words, d.recovery_key, d.seed_language);
      }
      catch (const std::exception&)
      {
        words_valid = false;
      }
      if (!words_valid)
        RAISE_WALLET_ERROR(error::wallet_internal_error, "Electrum-style word list failed verification");
      // Looked for only next to a seed; without one the member is neither read nor type-checked.
      const wiping_json_value* passphrase =
        member(document, "seed_passphrase", json_type::string, false, refused);
      if (refused)
        return std::nullopt;
      // An empty passphrase counts as none. Otherwise the key from the words is replaced by the
      // decrypted one, and the words alone no longer give the wallet's key.
      if (passphrase && passphrase->GetStringLength() != 0)
        d.recovery_key = quillstone::decrypt_key(d.recovery_key, wipeable_of(*passphrase));
    }

    const wiping_json_value* address = member(document, "address", json_type::string, false, refused);
    if (refused)
      return std::nullopt;
    if (address)
    {
      d.has_address = true;
      d.address.assign(address->GetString(), address->GetStringLength());
    }

    const wiping_json_value* create_address_file =
      member(document, "create_address_file", json_type::int32, false, refused);
    if (refused)
      return std::nullopt;
    // A number, not a JSON boolean: true is refused as the wrong type. Absent or 0 means no, and
    // any other number means yes.
    d.create_address_file = create_address_file && create_address_file->GetInt() != 0;

    // From here on at least one source of keys is present, which make_from_json relies on when it
    // picks the form of generate.
    if (!d.has_viewkey && !d.has_spendkey && !d.has_seed)
      RAISE_WALLET_ERROR(error::wallet_internal_error,
                         "At least one of either an Electrum-style word list, private view key, or private spend key "
                         "must be specified");
    // A seed already determines both keys, so keys given beside it could contradict it.
    if (d.has_seed && (d.has_viewkey || d.has_spendkey))
      RAISE_WALLET_ERROR(error::wallet_internal_error, "Both Electrum-style word list and private key(s) specified");

    if (d.has_address)
    {
      quillstone::address_parse_info info;
      if (!quillstone::get_account_address_from_str(info, nettype, d.address))
        RAISE_WALLET_ERROR(error::wallet_internal_error, "invalid address");
      // The presence flag is tested first, because the key holds nothing meaningful when it was
      // not given. A match is made by deriving the public key and comparing it with the one in the
      // address.
      if (d.has_viewkey && public_key_of(d.viewkey, view_key_verify_error) != info.address.m_view_public_key)
        RAISE_WALLET_ERROR(error::wallet_internal_error, "view key does not match standard address");
      if (d.has_spendkey && public_key_of(d.spendkey, spend_key_verify_error) != info.address.m_spend_public_key)
        RAISE_WALLET_ERROR(error::wallet_internal_error, "spend key does not match standard address");
    }

    if (d.has_seed)
    {
      // The language is looked at first: an old-list seed is not counted.
      const bool deprecated_wallet = d.seed_language == crypto::ElectrumWords::old_language_name ||
                                     crypto::ElectrumWords::get_is_old_style_seed(seed_words);
      RAISE_WALLET_ERROR_IF(deprecated_wallet, error::wallet_internal_error,
                            "Cannot generate deprecated wallets from JSON");
    }
    return d;
  }

  // Gives a null wallet and an empty password when a member is refused or when make_basic yields
  // none; other failures throw. On success the password comes back beside the wallet.
  std::pair<std::unique_ptr<wallet2>, password_container>
  wallet2::make_from_json(const boost::program_options::variables_map& vm, bool unattended,
                          const std::string& json_file, const password_prompter& password_prompter,
                          const wallet2_services& services)
  {
    // Testnet wins if both options are set. The same network is used for every address parsed
    // below.
    const quillstone::network_type nettype = has_testnet_option(vm)    ? quillstone::TESTNET
                                             : has_stagenet_option(vm) ? quillstone::STAGENET
                                                                       : quillstone::MAINNET;
    std::string text;
    // Covers a load that fails halfway, before the reader takes over the wiping.
    const wipe_contents_on_exit<std::string> wipe(text);
    if (!load_description_file(json_file, text))
      RAISE_WALLET_ERROR(error::wallet_internal_error, "Failed to load file " + json_file);
    std::optional<json_wallet_description> d = read_json_wallet_description(text, nettype);
    if (!d)
      return {nullptr, password_container()};

    std::unique_ptr<wallet2> wallet = make_basic(vm, unattended, password_prompter, services);
    if (!wallet)
      return {nullptr, password_container()};
    // Set before generate, so that the wallet is created with the height from the file.
    wallet->m_settings.m_refresh_from_block_height = d->scan_from_height;
    wallet->m_settings.m_explicit_refresh_from_block_height = d->scan_from_height_given;
    // Only a seed fills the language, so a wallet made from keys keeps its own default.
    if (!d->seed_language.empty())
      wallet->set_seed_language(d->seed_language);

    try
    {
      // A seed or a lone spend key is enough to recover the whole account. The remaining case
      // always has a view key, because the reader demanded at least one source: view and spend key
      // together give a full wallet, a view key alone a watch-only one.
      if (d->has_seed)
        wallet->generate(d->filename, d->password, d->recovery_key, true, false, d->create_address_file);
      else if (!d->has_viewkey && d->has_spendkey)
        wallet->generate(d->filename, d->password, d->spendkey, true, false, d->create_address_file);
      else
      {
        quillstone::account_public_address address;
        // Derived from the secret key even when an address was given; the reader has already found
        // the two equal.
        address.m_view_public_key = public_key_of(d->viewkey, view_key_verify_error);
        if (d->has_spendkey)
        {
          address.m_spend_public_key = public_key_of(d->spendkey, spend_key_verify_error);
          wallet->generate(d->filename, d->password, address, d->spendkey, d->viewkey, d->create_address_file);
        }
        else
        {
          // Tested only here, since no other combination needs the address: a public spend key
          // cannot be derived from a view key.
          if (!d->has_address)
            RAISE_WALLET_ERROR(error::wallet_internal_error,
                               "Address must be specified in order to create watch-only wallet");
          quillstone::address_parse_info info;
          if (!quillstone::get_account_address_from_str(info, nettype, d->address))
            RAISE_WALLET_ERROR(error::wallet_internal_error, "failed to parse address: " + d->address);
          // Only the spend part is taken from the parsed address.
          address.m_spend_public_key = info.address.m_spend_public_key;
          wallet->generate(d->filename, d->password, address, d->viewkey, d->create_address_file);
        }
      }
    }
    catch (const std::exception& e)
    {
      // Errors raised inside the block, such as the one for the missing address, also get this
      // prefix. The unfinished wallet object is destroyed as the exception leaves.
      RAISE_WALLET_ERROR(error::wallet_internal_error, std::string("failed to generate new wallet: ") + e.what());
    }
    return {std::move(wallet), password_container(d->password)};
  }
}
