// A light-wallet server's answers to "/get_address_info" (first byte even)
// and "/get_address_txs" (odd) read from any JSON text. What reads must
// write back as text that reads again and writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/wallet_light_address_rpc.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace
{
  template <class t_response>
  void round_trip(const std::string& json)
  {
    t_response first{};
    if (!quex::serialization::load_t_from_json(first, json))
      return;
    std::string written;
    quex::serialization::store_t_to_json(first, written);
    t_response second{};
    if (!quex::serialization::load_t_from_json(second, written))
      std::abort();
    std::string again;
    quex::serialization::store_t_to_json(second, again);
    if (again != written)
      std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const std::string json(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0)
    round_trip<tools::COMMAND_RPC_GET_ADDRESS_INFO::response>(json);
  else
    round_trip<tools::COMMAND_RPC_GET_ADDRESS_TXS::response>(json);
  return 0;
}
