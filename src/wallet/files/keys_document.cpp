/*
 * Turns the wallet's settings into the JSON document of a keys file and back, and seals that
 * document with a keyed digest at its end. Writing and reading walk the same member list: each
 * member has a form tag, which picks the overload of member_writer or member_reader that knows its
 * JSON type and its rule for absence. Some readers look at settings that other members fill, so
 * the order of the list matters. Sealing comes after writing, and the seal is checked on the exact
 * bytes of the text.
 */
#include "wallet/files/keys_document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "quillstone_basic/address_text.h"
#include "span.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/file_digest.h"
#include "wallet/files/keys_document_members.h"
#include "wallet/files/keys_file_format.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Undefined first, so that a category set by an included header does not clash with this one.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      using json_value = rapidjson::Value;

      // Whether the brackets outside strings nest deeper than `limit`: a
      // lexical pass that needs no stack, run before the parser builds
      // anything.
      bool nests_deeper_than(const std::string& text, std::size_t limit)
      {
        // Brackets are only counted, not matched: "[}" comes back to depth 0 and is left for the
        // parser to reject. A closing bracket at depth 0 is ignored, so the count cannot wrap.
        std::size_t depth = 0;
        bool in_string = false;
        for (std::size_t i = 0; i < text.size(); ++i)
        {
          const char c = text[i];
          if (in_string)
          {
            // Steps over the escaped character. Otherwise an escaped quote would end the string
            // early and brackets in the rest of it would be counted.
            if (c == '\\')
              ++i;
            else if (c == '"')
              in_string = false;
          }
          else if (c == '"')
            in_string = true;
          else if (c == '{' || c == '[')
          {
            // With a limit of 2, the text {"a":[{ is refused at its third opening bracket,
            // whatever follows.
            if (++depth > limit)
              return true;
          }
          else if ((c == '}' || c == ']') && depth != 0)
            --depth;
        }
        return false;
      }

      // The document parsed in place over a private copy of the text (up to
      // its first NUL), so that its strings are never copied into the
      // parser's own memory; the copy is wiped at the end. The parse is
      // iterative and a text nesting deeper than any document is not parsed
      // at all: a keys file's content never costs stack in proportion to
      // its length.
      class parsed_text
      {
      public:
        // The depth pass has to come before the parse, since ParseInsitu rewrites the buffer: it
        // decodes escapes and ends strings with NULs in place. The caller's text is not changed.
        explicit parsed_text(const std::string& text) : m_buffer(text.c_str())
        {
          m_too_deep = nests_deeper_than(m_buffer, max_keys_document_nesting);
          if (!m_too_deep)
            m_doc.ParseInsitu<rapidjson::kParseIterativeFlag>(&m_buffer[0]);
        }
        // Strings of the document point into this buffer, so whatever is taken from doc() must be
        // copied out while the object lives.
        ~parsed_text() { wipe_contents(m_buffer); }
        // The values in a copied document would still point into the first object's buffer.
        parsed_text(const parsed_text&) = delete;
        parsed_text& operator=(const parsed_text&) = delete;

        bool too_deep() const { return m_too_deep; }
        // A text refused for its depth was never given to the parser, and such a document reports
        // no parse error, so the flag must be asked as well.
        bool parsed() const { return !m_too_deep && !m_doc.HasParseError(); }
        // To be asked before members are looked up in doc(): FindMember needs an object.
        bool is_object() const { return parsed() && m_doc.IsObject(); }
        const rapidjson::Document& doc() const { return m_doc; }

      private:
        // Declared before m_doc, so that the document pointing into it is destroyed first.
        std::string m_buffer;
        bool m_too_deep = false;
        rapidjson::Document m_doc;
      };

      // The outcome of looking for one member. Absence is kept apart from a wrong form because
      // most readers answer absence with a default, while a wrong form fails the whole read.
      enum class got
      {
        absent,
        ok,
        bad
      };

      // Null when there is no such member. If a name occurs twice, the first one counts.
      const json_value* find(const json_value& obj, const char* key)
      {
        const auto it = obj.FindMember(key);
        return it == obj.MemberEnd() ? nullptr : &it->value;
      }

      // Logs and returns got::bad in one step, so that the readers can return its result directly.
      got wrong_form(const char* key, const char* word)
      {
        MERROR("Field " << key << " found in JSON, but not " << word);
        return got::bad;
      }

      // Returns false so that a reader of a required member can end with it.
      bool missing(const char* key)
      {
        MERROR("Field " << key << " not found in JSON");
        return false;
      }

      // Accepts only integers that fit 32 signed bits: 2147483648 and 1.0 are both of the wrong
      // form. As in the other read functions here, `out` is written only for got::ok, so a caller
      // can preset it.
      got read_int(const json_value& obj, const char* key, std::int32_t& out)
      {
        const json_value* v = find(obj, key);
        if (!v)
          return got::absent;
        if (!v->IsInt())
          return wrong_form(key, "Int");
        out = v->GetInt();
        return got::ok;
      }

      // Accepts 0 to 4294967295; -1 is of the wrong form.
      got read_uint(const json_value& obj, const char* key, std::uint32_t& out)
      {
        const json_value* v = find(obj, key);
        if (!v)
          return got::absent;
        if (!v->IsUint())
          return wrong_form(key, "Uint");
        out = v->GetUint();
        return got::ok;
      }

      // Accepts any non-negative integer up to 64 bits; a small one passes too.
      got read_uint64(const json_value& obj, const char* key, std::uint64_t& out)
      {
        const json_value* v = find(obj, key);
        if (!v)
          return got::absent;
        if (!v->IsUint64())
          return wrong_form(key, "Uint64");
        out = v->GetUint64();
        return got::ok;
      }

      // What member_writer puts with Double() passes here, because the writer gives whole values a
      // fraction as well: -1 is written as -1.0.
      got read_double(const json_value& obj, const char* key, double& out)
      {
        const json_value* v = find(obj, key);
        if (!v)
          return got::absent;
        // Only numbers written with a fraction or an exponent are kept as
        // reals by the parser: a plain integer is another form.
        if (!v->IsDouble())
          return wrong_form(key, "Double");
        out = v->GetDouble();
        return got::ok;
      }

      // Bytes: the whole string, NUL bytes included. Text: up to the first
      // NUL.
      got read_string(const json_value& obj, const char* key, bool whole, std::string& out)
      {
        const json_value* v = find(obj, key);
        if (!v)
          return got::absent;
        if (!v->IsString())
          return wrong_form(key, "String");
        // GetString() alone stops at a NUL inside the string. Raw key bytes may contain one, so
        // they need the stored length.
        if (whole)
          out.assign(v->GetString(), v->GetStringLength());
        else
          out.assign(v->GetString());
        return got::ok;
      }

      // The readers of one member with a plain default: false only for a
      // member of the wrong form.
      bool flag(const json_value& o, const char* key, bool& out, bool fallback)
      {
        // Any integer other than 0 counts as true, so 2 or -1 reads as a set flag.
        std::int32_t v = 0;
        switch (read_int(o, key, v))
        {
          case got::bad: return false;
          case got::absent: out = fallback; return true;
          case got::ok: out = v != 0; return true;
        }
        // No enumerator leads here; it gives the function a return value on every path.
        return false;
      }

      template <class T>
      bool int32(const json_value& o, const char* key, T& out, T fallback)
      {
        std::int32_t v = 0;
        switch (read_int(o, key, v))
        {
          case got::bad: return false;
          case got::absent: out = fallback; return true;
          case got::ok: out = static_cast<T>(v); return true;
        }
        return false;
      }

      // T may be wider than the 32 bits read: the uint32_cut form fills 64-bit settings through
      // it.
      template <class T>
      bool uint32(const json_value& o, const char* key, T& out, T fallback)
      {
        std::uint32_t v = 0;
        switch (read_uint(o, key, v))
        {
          case got::bad: return false;
          case got::absent: out = fallback; return true;
          case got::ok: out = static_cast<T>(v); return true;
        }
        return false;
      }

      bool uint64(const json_value& o, const char* key, std::uint64_t& out, std::uint64_t fallback)
      {
        // Reads straight into `out`: on absence it is untouched and then takes the fallback.
        switch (read_uint64(o, key, out))
        {
          case got::bad: return false;
          case got::absent: out = fallback; return true;
          case got::ok: return true;
        }
        return false;
      }

      // A member that falls back on an older name when absent.
      bool flag_or_older(const json_value& o, const char* key, const char* older, bool& out, bool fallback)
      {
        // A member under the newer name decides alone: if its form is wrong, the older name is not
        // tried. The fallback applies only when both names are absent.
        std::int32_t v = 0;
        switch (read_int(o, key, v))
        {
          case got::bad: return false;
          case got::ok: out = v != 0; return true;
          case got::absent: return flag(o, older, out, fallback);
        }
        return false;
      }

      bool uint32_or_older(const json_value& o, const char* key, const char* older, std::uint32_t& out,
                           std::uint32_t fallback)
      {
        // The same order as in flag_or_older(): newer name, older name, fallback.
        switch (read_uint(o, key, out))
        {
          case got::bad: return false;
          case got::ok: return true;
          case got::absent: return uint32(o, older, out, fallback);
        }
        return false;
      }

      // A key list in its binary form; missing is left to the caller.
      got key_list(const json_value& o, const char* key, std::vector<crypto::public_key>& out)
      {
        std::string blob;
        const got g = read_string(o, key, true, blob);
        if (g != got::ok)
          return g;
        // Parsed into a list of its own and moved over only on success, so a damaged member leaves
        // the keys in `out` as they were.
        std::vector<crypto::public_key> keys;
        if (!parse_key_vector(quex::strspan(blob), keys))
        {
          MERROR("Field " << key << " found in JSON, but failed to parse");
          return got::bad;
        }
        out = std::move(keys);
        return got::ok;
      }

      // Only for messages. Every value other than mainnet and testnet is named as stagenet.
      const char* network_name(std::uint32_t nettype, bool capital)
      {
        switch (nettype)
        {
          case quillstone::MAINNET: return capital ? "Mainnet" : "mainnet";
          case quillstone::TESTNET: return capital ? "Testnet" : "testnet";
          default: return capital ? "Stagenet" : "stagenet";
        }
      }

      bool read_previous_cache_key(const json_value& o, keys_settings& s)
      {
        // Cleared first, so that a document without the member leaves no key from earlier settings
        // behind.
        s.previous_cache_key.reset();
        const json_value* v = find(o, "previous_cache_key");
        if (!v)
          return true;
        if (!v->IsString())
        {
          MERROR("Field previous_cache_key found in JSON, but not String");
          return false;
        }
        // The key is stored as raw bytes. The stored length counts NUL bytes too, and it must
        // match exactly, which also bounds the copy below.
        if (v->GetStringLength() != sizeof(crypto::chacha_key_data))
        {
          MERROR("Field previous_cache_key found in JSON, but not correct length");
          return false;
        }
        s.previous_cache_key.emplace();
        std::memcpy(s.previous_cache_key->data, v->GetString(), sizeof(crypto::chacha_key_data));
        return true;
      }

      // `expected` tells whether these settings call for the key. If so, its absence is an error;
      // if not, a key found in the document is logged and ignored, and the setting stays empty.
      bool read_custom_background_key(const json_value& o, bool expected, keys_settings& s)
      {
        s.custom_background_key.reset();
        const json_value* v = find(o, "custom_background_key");
        if (!expected)
        {
          if (v)
            MERROR("Unexpected field custom_background_key found in JSON");
          return true;
        }
        if (!v)
          return missing("custom_background_key");
        if (!v->IsString())
        {
          MERROR("Field custom_background_key found in JSON, but not String");
          return false;
        }
        // The same exact length rule as for the previous cache key, again on raw bytes.
        if (v->GetStringLength() != sizeof(crypto::chacha_key_data))
        {
          MERROR("Field custom_background_key found in JSON, but not correct length");
          return false;
        }
        s.custom_background_key.emplace();
        std::memcpy(s.custom_background_key->data, v->GetString(), sizeof(crypto::chacha_key_data));
        MINFO("Loaded custom background key derived from custom password");
        return true;
      }

      // The writer's buffer holds the whole text: wiped when done.
      struct wiped_buffer : rapidjson::StringBuffer
      {
        // StringBuffer has no virtual destructor, so the wipe happens only where the object is
        // held as this type, as in write_keys_document().
        ~wiped_buffer()
        {
          if (GetSize() != 0)
            memwipe(const_cast<char*>(GetString()), GetSize());
        }
      };
    }

    // memwipe is used because a plain memset on an object about to die may be dropped by the
    // optimizer.
    keys_settings::~keys_settings()
    {
      wipe_contents(key_data);
      memwipe(&original_view_secret_key, sizeof(original_view_secret_key));
    }

    // Only the seed language and the network are taken from `current`. All its other settings are
    // left behind, so that they do not pass for something the old file said.
    keys_settings oldest_form_settings(const keys_settings& current)
    {
      keys_settings s;
      s.seed_language = current.seed_language;
      s.nettype = current.nettype;
      s.key_on_device = 0;
      s.always_confirm_transfers = false;
      s.print_ring_members = false;
      s.encrypted_secret_keys = false;
      s.auto_mine_for_rpc_payment = -1.0f;
      // Everything else is the record's default, which is what the oldest
      // files imply (no multisig, no device, background sync off).
      return s;
    }

    namespace
    {
      namespace km = keys_members;

      // Writes each member of the list in its form.
      struct member_writer
      {
        // The overloads below are told apart by the form tag in their last parameter. Apart from
        // multisig_keys, none of them reads the tag's value: fallbacks and older names matter only
        // when reading.
        rapidjson::Writer<rapidjson::StringBuffer>& w;
        const keys_settings& s;
        // The network the caller names; it is used for the network member and the address text in
        // place of s.nettype.
        quillstone::network_type nettype;

        // The length is passed along so that bytes after a NUL are written too. The writer escapes
        // control bytes and, with its default flags, does not check the encoding, so raw key bytes
        // can go through a JSON string and come back.
        void string(const char* key, const char* data, std::size_t size)
        {
          w.Key(key);
          w.String(data, static_cast<rapidjson::SizeType>(size));
        }

        bool operator()(const char* key, bool v, km::flag)
        {
          w.Key(key);
          w.Int(v ? 1 : 0);
          return true;
        }
        // In the text this looks the same as the plain flag. The two forms differ on reading: this
        // one refuses negative numbers, the other one refuses numbers from 2147483648 up.
        bool operator()(const char* key, bool v, km::uint_flag)
        {
          w.Key(key);
          w.Uint(v ? 1 : 0);
          return true;
        }
        bool operator()(const char* key, std::int32_t v, km::int32)
        {
          w.Key(key);
          w.Int(v);
          return true;
        }
        bool operator()(const char* key, std::uint32_t v, km::uint32)
        {
          w.Key(key);
          w.Uint(v);
          return true;
        }
        bool operator()(const char* key, std::uint64_t v, km::uint64)
        {
          w.Key(key);
          w.Uint64(v);
          return true;
        }
        // 32 bits on disk: the wider members are cut to their low half.
        bool operator()(const char* key, std::uint64_t v, km::uint32_cut)
        {
          // For example 4294967301, which is 2^32 + 5, is written as 5.
          w.Key(key);
          w.Uint(static_cast<std::uint32_t>(v));
          return true;
        }
        bool operator()(const char* key, const std::string& v, km::text)
        {
          string(key, v.data(), v.size());
          return true;
        }

        bool operator()(const char* key, const std::string& v, km::key_record)
        {
          string(key, v.data(), v.size());
          return true;
        }
        // An empty language is left out, and the reader then keeps the language it already has.
        bool operator()(const char* key, const std::string& v, km::seed_language)
        {
          if (!v.empty())
            string(key, v.data(), v.size());
          return true;
        }
        // The tag built here only selects the int32 overload; the number in it has no effect.
        bool operator()(const char* key, std::int32_t v, km::device_kind) { return (*this)(key, v, km::int32{0}); }
        bool operator()(const char* key, std::uint32_t v, km::multisig_threshold)
        {
          return (*this)(key, v, km::uint32{0});
        }
        // The only overload that can fail, which makes write_keys_document() return false. A
        // wallet that is not multisig gets no such member, and the reader skips it in the same
        // case.
        bool operator()(const char* key, const std::vector<crypto::public_key>& v, km::multisig_keys form)
        {
          if (!s.multisig)
            return true;
          std::string blob;
          if (!dump_key_vector_to_str(v, blob))
          {
            MERROR("failed to serialize wallet multisig " << form.what);
            return false;
          }
          string(key, blob.data(), blob.size());
          return true;
        }
        bool operator()(const char* key, std::uint32_t v, km::multisig_rounds)
        {
          // Without multisig nothing is written and the result is still true, since omission is no
          // failure.
          return !s.multisig || (*this)(key, v, km::uint32{0});
        }
        bool operator()(const char* key, std::int32_t v, km::refresh_kind) { return (*this)(key, v, km::int32{1}); }
        // The setting's own value is ignored, so that the document states the network it is
        // written for.
        bool operator()(const char* key, std::uint32_t, km::network)
        {
          w.Key(key);
          w.Uint(static_cast<std::uint8_t>(nettype));
          return true;
        }
        bool operator()(const char* key, const std::string& v, km::device_name)
        {
          string(key, v.data(), v.size());
          return true;
        }
        // One entry of the list stands for two members: the address under `key` and the view
        // secret key under a fixed name. Both or neither are written, as the reader demands both
        // when original_keys_available is set.
        bool operator()(const char* key, const quillstone::account_public_address& v, km::original_keys)
        {
          if (!s.original_keys_available)
            return true;
          const std::string address = quillstone::get_account_address_as_str(nettype, false, v);
          string(key, address.data(), address.size());
          std::string view_key = quex::to_hex::string(quex::as_byte_span(s.original_view_secret_key));
          string("original_view_secret_key", view_key.data(), view_key.size());
          // The hex text is as secret as the key itself, so this copy of it is wiped at once.
          wipe_contents(view_key);
          return true;
        }
        bool operator()(const char* key, float v, km::mining_threshold)
        {
          w.Key(key);
          // The JSON writer refuses NaN and infinities and would leave the member without a value,
          // breaking the document. The largest float takes their place.
          const float threshold = std::isfinite(v) ? v : std::numeric_limits<float>::max();
          w.Double(static_cast<double>(threshold));
          return true;
        }
        bool operator()(const char* key, const std::optional<crypto::chacha_key>& v, km::background_key)
        {
          // An unset key gives no member at all, which is what the reader of the previous cache
          // key takes as "none".
          if (v)
            string(key, reinterpret_cast<const char*>(v->data), sizeof(crypto::chacha_key_data));
          return true;
        }
        // Both keys have the same form on disk; only their readers differ.
        bool operator()(const char* key, const std::optional<crypto::chacha_key>& v, km::cache_key)
        {
          return (*this)(key, v, km::background_key{});
        }
      };

      // Reads each member of the list in its form: false on a member of the
      // wrong form (or a required one missing).
      struct member_reader
      {
        // The overloads write into `s` as they go and consult it for multisig,
        // original_keys_available, key_on_device and background_sync_type. The list must therefore
        // visit each of these before the members that depend on it.
        const json_value& o;
        keys_settings& s;
        quillstone::network_type nettype;
        // Whether the file being read belongs to a background wallet; it decides if
        // custom_background_key is expected.
        bool background_wallet;

        bool operator()(const char* key, bool& v, km::flag form)
        {
          return form.older ? flag_or_older(o, key, form.older, v, form.fallback) : flag(o, key, v, form.fallback);
        }
        bool operator()(const char* key, bool& v, km::uint_flag form)
        {
          // Read as a number first, with the fallback turned into 1 or 0; any other non-zero
          // number counts as true.
          std::uint32_t value = 0;
          if (!uint32(o, key, value, form.fallback ? 1u : 0u))
            return false;
          v = value != 0;
          return true;
        }
        bool operator()(const char* key, std::int32_t& v, km::int32 form) { return int32(o, key, v, form.fallback); }
        bool operator()(const char* key, std::uint32_t& v, km::uint32 form)
        {
          return form.older ? uint32_or_older(o, key, form.older, v, form.fallback) : uint32(o, key, v, form.fallback);
        }
        bool operator()(const char* key, std::uint64_t& v, km::uint64 form) { return uint64(o, key, v, form.fallback); }
        bool operator()(const char* key, std::uint64_t& v, km::uint32_cut form)
        {
          return uint32(o, key, v, form.fallback);
        }
        bool operator()(const char* key, std::string& v, km::text)
        {
          // Stays empty when the member is absent, so absence clears the setting. The seed
          // language below behaves differently.
          std::string value;
          if (read_string(o, key, false, value) == got::bad)
            return false;
          v = value;
          return true;
        }

        // The record is binary, so it is read whole, and it is required: no default could stand in
        // for the keys.
        bool operator()(const char* key, std::string& v, km::key_record)
        {
          switch (read_string(o, key, true, v))
          {
            case got::bad: return false;
            case got::absent: return missing(key);
            case got::ok: break;
          }
          return true;
        }
        // Kept as they are when absent.
        bool operator()(const char* key, std::string& v, km::seed_language)
        {
          return read_string(o, key, false, v) != got::bad;
        }
        // An absent member is no failure and leaves the value that was there before the read.
        bool operator()(const char* key, std::int32_t& v, km::device_kind) { return read_int(o, key, v) != got::bad; }
        bool operator()(const char* key, std::uint32_t& v, km::multisig_threshold)
        {
          // Required for a multisig wallet only. For others absence sets 0, so that no earlier
          // threshold remains.
          switch (read_uint(o, key, v))
          {
            case got::bad: return false;
            case got::absent:
              if (s.multisig)
                return missing(key);
              v = 0;
              break;
            case got::ok: break;
          }
          return true;
        }
        bool operator()(const char* key, std::vector<crypto::public_key>& v, km::multisig_keys form)
        {
          // Without multisig the member is not even looked at, and the list in `v` stays as it is.
          if (!s.multisig)
            return true;
          // Older multisig files lack the derivations: the held ones stay.
          switch (key_list(o, key, v))
          {
            case got::bad: return false;
            // The form says whether the list may be missing. A required one fails the read.
            case got::absent: return !form.required || missing(key);
            case got::ok: break;
          }
          return true;
        }
        // Absent means 0 here even for a multisig wallet, unlike the threshold.
        bool operator()(const char* key, std::uint32_t& v, km::multisig_rounds) { return uint32(o, key, v, 0u); }
        bool operator()(const char* key, std::int32_t& v, km::refresh_kind)
        {
          std::int32_t refresh_type = 1;
          if (!int32(o, key, refresh_type, 1))
            return false;
          // The cast lets one comparison catch both ends: -1 becomes 4294967295 and is above 2 as
          // well. An unknown value is replaced by 1 with a warning and does not fail the read.
          if (static_cast<std::uint32_t>(refresh_type) > 2)
          {
            MWARNING("Unknown refresh-type value (" << refresh_type << "), using default");
            refresh_type = 1;
          }
          v = refresh_type;
          return true;
        }
        bool operator()(const char* key, std::uint32_t& v, km::network)
        {
          // An absent member takes the caller's network and so passes the check below.
          if (!uint32(o, key, v, static_cast<std::uint32_t>(nettype)))
            return false;
          const std::uint8_t read_nettype = static_cast<std::uint8_t>(v);
          // A document of another network is reported by an error of its own, not by returning
          // false. Opening a mainnet file as testnet gives "Mainnet wallet cannot be opened as
          // testnet wallet".
          RAISE_WALLET_ERROR_IF(read_nettype != static_cast<std::uint8_t>(nettype), error::wallet_internal_error,
                                std::string(network_name(read_nettype, true)) + " wallet cannot be opened as " +
                                  network_name(nettype, false) + " wallet");
          return true;
        }
        bool operator()(const char* key, std::string& v, km::device_name)
        {
          // Read into a local first, because a name already in `v` must survive. The order is: the
          // name given, then the file's, then a default chosen by key_on_device. The default is
          // for an absent member only.
          std::string device_name;
          switch (read_string(o, key, false, device_name))
          {
            case got::bad: return false;
            case got::absent:
              if (v.empty())
                v = s.key_on_device == 1 ? "Ledger" : "default";
              break;
            case got::ok:
              // A name the wallet was given (from the options) wins.
              if (v.empty())
                v = device_name;
              break;
          }
          return true;
        }
        bool operator()(const char* key, quillstone::account_public_address& v, km::original_keys)
        {
          // When the flag is off, both members are passed over and the settings keep what they
          // have.
          if (!s.original_keys_available)
            return true;
          std::string address;
          switch (read_string(o, key, false, address))
          {
            case got::bad: return false;
            case got::absent: return missing(key);
            case got::ok: break;
          }
          quillstone::address_parse_info info;
          // The text is parsed for the caller's network, and a failure ends the read before the
          // secret key is touched.
          if (!quillstone::get_account_address_from_str(info, nettype, address))
          {
            MERROR("Failed to parse original_address from JSON");
            return false;
          }
          v = info.address;
          std::string view_key;
          switch (read_string(o, "original_view_secret_key", false, view_key))
          {
            case got::bad: return false;
            case got::absent: return missing("original_view_secret_key");
            case got::ok: break;
          }
          crypto::secret_key secret;
          const bool ok = quex::from_hex::to_buffer(
            quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(secret.data), sizeof(secret.data)),
            quex::span<const char>(view_key.data(), view_key.size()));
          // Wiped before the result is looked at, so that the failing path leaves no hex copy of
          // the secret either.
          wipe_contents(view_key);
          if (!ok)
          {
            memwipe(&secret, sizeof(secret));
            MERROR("Failed to parse original_view_secret_key from JSON");
            return false;
          }
          // The setting is assigned only after the whole key has been decoded; the local copy is
          // then wiped here, as it is on failure.
          s.original_view_secret_key = secret;
          memwipe(&secret, sizeof(secret));
          return true;
        }
        bool operator()(const char* key, float& v, km::mining_threshold)
        {
          // An absent member leaves this preset, so the default threshold is the largest float.
          double threshold = std::numeric_limits<float>::max();
          if (read_double(o, key, threshold) == got::bad)
            return false;
          // Narrowed to the float the wallet keeps: a double beyond its
          // range would become infinite, which JSON cannot hold, and the
          // next write of the keys file would be unreadable. It is held at
          // the largest float.
          const double largest = std::numeric_limits<float>::max();
          // Clamped while still a double: 1e300 becomes the largest float and -1e300 its negative,
          // while 0.5 passes unchanged.
          v = static_cast<float>(std::max(-largest, std::min(largest, threshold)));
          return true;
        }
        bool operator()(const char*, std::optional<crypto::chacha_key>&, km::background_key)
        {
          // The key belongs to sync type 2 in a wallet that is not itself a background wallet. The
          // parameters are unused, since the function called knows its member and fills `s`
          // directly.
          return read_custom_background_key(o, s.background_sync_type == 2 && !background_wallet, s);
        }
        bool operator()(const char*, std::optional<crypto::chacha_key>&, km::cache_key)
        {
          return read_previous_cache_key(o, s);
        }
      };
    }

    // On failure `json` is left empty, because it is cleared at the start and assigned only once
    // the object is closed. The text carries no seal yet; seal_keys_document() adds it.
    bool write_keys_document(const keys_settings& s, quillstone::network_type nettype, std::string& json)
    {
      json.clear();
      // Declared before the writer that refers to it, so it outlives the writer and is wiped on
      // both ways out.
      wiped_buffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
      w.StartObject();
      if (!keys_members::for_each_member(s, member_writer{w, s, nettype}))
        return false;
      w.EndObject();
      json.assign(buffer.GetString(), buffer.GetSize());
      return true;
    }

    // Fills `s` member by member. After a false result, or an error raised for the network, `s`
    // may already hold some of the document's values, so it is not to be taken for the old
    // settings or the new ones.
    bool read_keys_document(const std::string& json, quillstone::network_type nettype, bool background_wallet,
                            keys_settings& s)
    {
      // The member reader works on this object's document, so it has to live until the walk has
      // ended.
      const parsed_text text(json);
      // Asked before is_object(), which is false for such a text too and would give the less exact
      // message.
      if (text.too_deep())
      {
        MERROR("Keys document nests deeper than " << max_keys_document_nesting << " levels");
        return false;
      }
      if (!text.is_object())
      {
        MERROR("Keys document is not a JSON object");
        return false;
      }
      return keys_members::for_each_member(s, member_reader{text.doc(), s, nettype, background_wallet});
    }

    // Fetches only the key record and the flag that goes with it, without the checks on the other
    // members. A text that is not an object leaves both outputs untouched.
    bool read_key_data(const std::string& json, std::string& key_data, bool& encrypted_secret_keys)
    {
      const parsed_text text(json);
      if (!text.is_object())
        return false;
      const json_value& o = text.doc();
      // A key_data member that is absent or not a string gives an empty result and still returns
      // true, so the caller has to look at the content.
      key_data.clear();
      if (const json_value* v = find(o, "key_data"))
        if (v->IsString())
          key_data.assign(v->GetString(), v->GetStringLength());
      // Absent reads as 0, so the keys are then reported as not encrypted. The wrong form fails,
      // with `key_data` already replaced.
      std::uint32_t encrypted = 0;
      if (read_uint(o, "encrypted_secret_keys", encrypted) == got::bad)
        return false;
      encrypted_secret_keys = encrypted != 0;
      return true;
    }

    namespace
    {
      // The sealed document's last bytes: this, the 64 digits, then "}.
      constexpr char seal_head[] = ",\"document_digest_version\":1,\"document_digest\":\"";
      // sizeof counts the closing NUL, which is not part of the document: 48 bytes remain.
      constexpr std::size_t seal_head_size = sizeof(seal_head) - 1;
      constexpr char seal_end[] = "\"}";
      // 48 bytes of head, 64 digits and 2 closing bytes make a tail of 114 bytes.
      constexpr std::size_t seal_tail_size = seal_head_size + file_digest_digits + 2;
      // A deciphered text that differs from the fixed bytes of the tail in
      // no more places than this is a sealed document: noise matches 46 of
      // 50 given bytes with odds below 2^-300.
      constexpr std::size_t seal_tail_tolerance = 4;
    }

    // Puts the digest members at the end of a finished object, in the fixed layout the check looks
    // for. Nothing may be changed or appended afterwards, as the digest covers the whole text.
    bool seal_keys_document(std::string& json, const crypto::chacha_key& digest_key)
    {
      // The tail begins with a comma, so the object must have a member before it; "{}" is refused
      // for that reason. `json` is unchanged when false is returned.
      if (json.size() < 3 || json.front() != '{' || json.back() != '}')
        return false;
      // The closing brace goes and seal_end brings it back: {"a":1} becomes
      // {"a":1,"document_digest_version":1 and so on.
      json.pop_back();
      json.append(seal_head);
      // For the 7 characters of {"a":1} this is 6 + 48 = 54, and the sealed text has 54 + 64 + 2 =
      // 120.
      const std::size_t digits_at = json.size();
      json.append(file_digest_digits, '0');
      json.append(seal_end);
      const std::string digits = file_digest(digest_key, quex::strspan(json), digits_at);
      // Digits replace zeros one for one, so no byte moves. The reader gets the same digest
      // because file_digest() reads this place as zeros.
      json.replace(digits_at, file_digest_digits, digits);
      return true;
    }

    // Tells from the fixed bytes of the tail alone whether a text was sealed; the 64 digits are
    // not looked at. Tolerating a few differences lets a sealed document with a damaged tail count
    // as damaged and not as one that never had a seal.
    bool ends_as_sealed_document(const std::string& text)
    {
      // Keeps the subtraction below from wrapping for short texts.
      if (text.size() < seal_tail_size)
        return false;
      const std::size_t at = text.size() - seal_tail_size;
      // Each comparison adds 0 or 1 over 50 positions: with 4 differing bytes the text still
      // counts as sealed, with 5 it does not.
      std::size_t differences = 0;
      for (std::size_t i = 0; i < seal_head_size; ++i)
        differences += text[at + i] != seal_head[i];
      for (std::size_t i = 0; i < 2; ++i)
        differences += text[text.size() - 2 + i] != seal_end[i];
      return differences <= seal_tail_tolerance;
    }

    document_seal check_keys_document_seal(const std::string& text, const crypto::chacha_key& digest_key)
    {
      // Parsing works on a copy, so `text` still has the exact bytes that the digest below is
      // taken over.
      const parsed_text parsed(text);
      bool sealed = ends_as_sealed_document(text);
      // Either seal member, wherever it stands, marks the document as sealed. One with spaces
      // after its last brace is thus found here and then reported as damaged, because its tail is
      // out of place.
      if (parsed.is_object())
        sealed = sealed || find(parsed.doc(), "document_digest") || find(parsed.doc(), "document_digest_version");
      if (!sealed)
        return document_seal::absent;
      // Sealed: the tail must be exactly as written and the digest must
      // hold over the whole text; the text must then also parse, whole.
      const std::size_t at = text.size() - seal_tail_size;
      // For a text shorter than the tail `at` has wrapped, so the length is tested first and keeps
      // compare() from being reached with it.
      const bool tail = text.size() >= seal_tail_size && text.compare(at, seal_head_size, seal_head) == 0 &&
                        text.compare(text.size() - 2, 2, seal_end) == 0;
      // The cheap tail test comes first, and it also ensures that the digits' place lies within
      // the text. One failure of the three is enough for damaged.
      if (!tail || !file_digest_holds(digest_key, quex::strspan(text), at + seal_head_size) || !parsed.is_object())
        return document_seal::damaged;
      return document_seal::sound;
    }

    // Sorts a text for callers that need to know why it is no keys document. Depth is asked first,
    // as parsed() is false for a too deep text as well and would make it look like broken JSON.
    json_text classify_json(const std::string& text)
    {
      const parsed_text parsed(text);
      if (parsed.too_deep())
        return json_text::too_deep;
      if (!parsed.parsed())
        return json_text::not_json;
      return parsed.is_object() ? json_text::object : json_text::other_value;
    }

    // False for broken JSON, for other kinds of value and for an object that nests too deep. The
    // temporary copy is wiped before the function returns.
    bool is_json_object(const std::string& text)
    {
      return parsed_text(text).is_object();
    }

    // Any JSON value will do, a bare number included. A text over the nesting limit gives false,
    // even if it is well formed; classify_json() tells the two cases apart.
    bool is_json(const std::string& text)
    {
      return parsed_text(text).parsed();
    }
  }
}
