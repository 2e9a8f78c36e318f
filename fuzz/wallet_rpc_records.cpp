// Every wallet RPC command record read from any JSON text: the first byte
// picks the command and whether its request envelope ("params") or its
// result envelope ("result") is read. A request is read as the server reads
// a call (a missing "params" becomes {}, counts are bounded). What reads
// must write back as text that reads again into an envelope that writes the
// same text.
//
// Only the envelopes' own operations are called, through a small table per
// envelope type: the wallet library holds them compiled, so this unit stays
// small although it covers every command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "storages/portable_storage.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

namespace
{
  // What the round trip needs of one envelope type; each is a line of code
  // per command, the rest is shared.
  struct envelope_ops
  {
    void* (*create)();
    void (*destroy)(void*);
    bool (*load)(void*, quex::serialization::portable_storage&);  // may throw
    void (*store)(const void*, quex::serialization::portable_storage&);
    quex::serialization::storage_entry& (*id)(void*);
  };

  template <class t_envelope>
  bool load_envelope(t_envelope& e, quex::serialization::portable_storage& doc)
  {
    return e.load(doc);
  }

  template <class t_request>
  bool load_envelope(quex::json_rpc::request<t_request>& e, quex::serialization::portable_storage& doc)
  {
    return tools::wallet_rpc::load_call(doc, e);
  }

  template <class t_envelope>
  envelope_ops ops_of()
  {
    return {[]() -> void* { return new t_envelope(); },
            [](void* e) { delete static_cast<t_envelope*>(e); },
            [](void* e, quex::serialization::portable_storage& doc) {
              return load_envelope(*static_cast<t_envelope*>(e), doc);
            },
            [](const void* e, quex::serialization::portable_storage& doc) {
              static_cast<const t_envelope*>(e)->store(doc);
            },
            [](void* e) -> quex::serialization::storage_entry& { return static_cast<t_envelope*>(e)->id; }};
  }

  struct envelope
  {
    envelope(const envelope_ops& ops) : ops(ops), p(ops.create()) {}
    ~envelope() { ops.destroy(p); }
    envelope(const envelope&) = delete;
    envelope& operator=(const envelope&) = delete;
    const envelope_ops& ops;
    void* p;
  };

  // A request envelope catches a refused conversion itself; a result
  // envelope lets it through.
  bool read(envelope& e, const std::string& text)
  {
    quex::serialization::portable_storage doc;
    if (!doc.load_from_json(text))
      return false;
    try
    {
      return e.ops.load(e.p, doc);
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  std::string written(const envelope& e)
  {
    quex::serialization::portable_storage doc;
    e.ops.store(e.p, doc);
    std::string json;
    doc.dump_as_json(json, 0, false);
    return json;
  }

  void round_trip(const envelope_ops& ops, const std::string& text)
  {
    envelope first(ops);
    if (!read(first, text))
      return;
    // "id" is any document entry, and the reader types a number array by its
    // first element, which a written array need not repeat (the document
    // fuzzers cover that); the records are what is checked here.
    ops.id(first.p) = quex::serialization::storage_entry();
    const std::string json = written(first);

    envelope second(ops);
    if (!read(second, json))
      std::abort();
    if (written(second) != json)
      std::abort();
  }

#define KAVREL_FUZZ_REQUEST(name, command, handler) \
  ops_of<quex::json_rpc::request<tools::wallet_rpc::command::request>>(),
#define KAVREL_FUZZ_RESPONSE(name, command, handler) \
  ops_of<quex::json_rpc::response<tools::wallet_rpc::command::response>>(),
  const envelope_ops envelopes[] = {KAVREL_WALLET_RPC_COMMANDS(KAVREL_FUZZ_REQUEST)
                                      KAVREL_WALLET_RPC_COMMANDS(KAVREL_FUZZ_RESPONSE)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const envelope_ops& ops = envelopes[data[0] % (sizeof(envelopes) / sizeof(envelopes[0]))];
  round_trip(ops, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
