#include "wallet/rpc_server/wallet_rpc_envelope.h"

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include "wallet/engine/wiping_json.h"

namespace tools
{
  namespace rpc_envelope
  {
    namespace
    {
      using reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, wiping_allocator>;
      constexpr unsigned parse_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;

      // Follows the nesting to the top-level "id" and stops at its value.
      struct id_finder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, id_finder>
      {
        int depth = 0;
        bool id_next = false;
        bool found_null = false;

        // Any value: when it is the id's, reading stops there.
        bool Default() { return !id_next; }
        bool Null()
        {
          found_null = id_next;
          return !id_next;
        }
        bool StartObject()
        {
          ++depth;
          return Default();
        }
        bool EndObject(rapidjson::SizeType)
        {
          --depth;
          return true;
        }
        bool StartArray()
        {
          ++depth;
          return Default();
        }
        bool EndArray(rapidjson::SizeType)
        {
          --depth;
          return true;
        }
        bool Key(const char* name, rapidjson::SizeType length, bool)
        {
          id_next = depth == 1 && length == 2 && name[0] == 'i' && name[1] == 'd';
          return true;
        }
      };

      // The same walk, keeping an id of a plain kind.
      struct id_reader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, id_reader>
      {
        id_finder where;
        std::optional<quex::serialization::storage_entry> id;

        template <class t_value>
        bool keep(t_value value)
        {
          if (where.id_next)
            id = quex::serialization::storage_entry(value);
          return where.Default();
        }
        bool Default() { return where.Default(); }
        bool Null() { return where.Null(); }
        bool Bool(bool b) { return keep(b); }
        bool Int(int i) { return keep(std::int64_t(i)); }
        bool Uint(unsigned u) { return keep(std::uint64_t(u)); }
        bool Int64(std::int64_t i) { return keep(i); }
        bool Uint64(std::uint64_t u) { return keep(u); }
        bool Double(double d) { return keep(d); }
        bool String(const char* text, rapidjson::SizeType length, bool)
        {
          return keep(std::string(text, length));
        }
        bool StartObject() { return where.StartObject(); }
        bool EndObject(rapidjson::SizeType n) { return where.EndObject(n); }
        bool StartArray() { return where.StartArray(); }
        bool EndArray(rapidjson::SizeType n) { return where.EndArray(n); }
        bool Key(const char* name, rapidjson::SizeType length, bool copy) { return where.Key(name, length, copy); }
      };
    }

    batch_form batch_of(const std::string& body)
    {
      const std::size_t first = body.find_first_not_of(" \t\r\n");
      if (first == std::string::npos || body[first] != '[')
        return batch_form::none;
      rapidjson::StringStream in(body.c_str());
      rapidjson::BaseReaderHandler<> ignore;
      reader r;
      return r.Parse<parse_flags>(in, ignore) ? batch_form::batch : batch_form::not_json;
    }

    bool null_id(const std::string& body)
    {
      rapidjson::StringStream in(body.c_str());
      id_finder finder;
      reader r;
      r.Parse<parse_flags>(in, finder);
      return finder.found_null;
    }

    bool is_json(const std::string& body)
    {
      rapidjson::StringStream in(body.c_str());
      rapidjson::BaseReaderHandler<> ignore;
      reader r;
      return !r.Parse<parse_flags>(in, ignore).IsError();
    }

    std::optional<quex::serialization::storage_entry> scalar_id(const std::string& body)
    {
      rapidjson::StringStream in(body.c_str());
      id_reader found;
      reader r;
      r.Parse<parse_flags>(in, found);
      return found.id;
    }

    void make_id_null(std::string& answer)
    {
      // Text values hold no raw line break, so only a member line of the
      // envelope itself starts this way.
      static const std::string member = "\r\n  \"id\": ";
      const std::size_t at = answer.find(member);
      if (at == std::string::npos)
        return;
      const std::size_t value = at + member.size();
      const std::size_t end = answer.find_first_of(",\r", value);
      answer.replace(value, (end == std::string::npos ? answer.size() : end) - value, "null");
    }
  }
}
