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
