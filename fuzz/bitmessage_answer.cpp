// PyBitmessage's answers read from any bytes: the XML-RPC answer reader and
// the inbox reader behind it. A string result escaped back into an answer
// reads as the same text, and every inbox message that decodes writes as
// JSON and reads back to the same JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "storages/portable_storage.h"
#include "wallet/mms/bitmessage_xml.h"

namespace
{
  using fuzz_support::check;
  namespace xml = mms::bitmessage_xml;

  std::string json_of(const mms::transport_message& m)
  {
    quex::serialization::portable_storage stg;
    m.store(stg);
    std::string json;
    check(stg.dump_as_json(json, 0, true));
    return json;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);

  const xml::answer a = xml::read_answer(input);
  if (a.kind == xml::answer_kind::result)
  {
    const xml::answer again = xml::read_answer("<methodResponse><params><param><value><string>" + xml::escape(a.text) +
                                               "</string></value></param></params></methodResponse>");
    check(again.kind == xml::answer_kind::result && again.text == a.text);
  }

  std::vector<mms::transport_message> messages;
  bool parsed = false;
  std::size_t asked = 0;
  xml::read_inbox(input, {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z", ""}, messages, parsed, [&] { return ++asked < 64; });
  for (const mms::transport_message& m : messages)
  {
    const std::string json = json_of(m);
    mms::transport_message back{};
    quex::serialization::portable_storage stg;
    check(stg.load_from_json(json) && back.load(stg));
    back.transport_id = m.transport_id;
    check(json_of(back) == json);
  }

  mms::transport_message one{};
  xml::decode_inbox_message(input, one);
  return 0;
}
