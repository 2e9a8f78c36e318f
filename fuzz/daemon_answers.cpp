// A daemon's binary answers read from any bytes into their records, the way
// the binary call helper reads them (the reply limits included): blocks by
// id and by height, block ids, outputs, output distributions and the pool's
// transaction ids (which also travel as JSON, read here in that form too).
//
// An answer that loads must write back into a document that loads again
// into a record that writes the same bytes: what the records keep of an
// answer is stable. Refused answers are expected; a crash, a leak or an
// exception past the load is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "byte_slice.h"
#include "mlog.h"
#include "net/http_abstract_invoke.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage_template_helper.h"

namespace
{
  // Refused answers are the common case here: keep their log records quiet.
  const bool quiet = [] {
    mlog_set_categories("*:FATAL");
    return true;
  }();

  template <class t_response>
  std::string written(const t_response& res)
  {
    quex::byte_slice bytes;
    if (!quex::serialization::store_t_to_binary(res, bytes))
      std::abort();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  template <class t_response>
  void round_trip(const t_response& res)
  {
    const std::string first = written(res);
    t_response again;
    try
    {
      const quex::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(first.data()), first.size()};
      if (!quex::serialization::load_t_from_binary(again, bytes))
        std::abort();
    }
    catch (const std::exception&)
    {
      std::abort();
    }
    if (written(again) != first)
      std::abort();
  }

  template <class t_command>
  void read_bin(const std::string& body)
  {
    typename t_command::response res;
    if (quex::net_utils::load_http_bin_reply(body, res))
      round_trip(res);
  }

  template <class t_command>
  void read_json(const std::string& body)
  {
    typename t_command::response res;
    if (quex::net_utils::load_http_json_reply(body, res))
      round_trip(res);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string body(reinterpret_cast<const char*>(data), size);
  read_bin<quillstone::COMMAND_RPC_GET_BLOCKS_FAST>(body);
  read_bin<quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(body);
  read_bin<quillstone::COMMAND_RPC_GET_HASHES_FAST>(body);
  read_bin<quillstone::COMMAND_RPC_GET_OUTPUTS_BIN>(body);
  read_bin<quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(body);
  read_bin<quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(body);
  read_json<quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(body);
  return 0;
}
