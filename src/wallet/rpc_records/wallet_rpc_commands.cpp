#include "wallet/rpc_records/wallet_rpc_commands.h"

#include "storages/portable_storage.h"

namespace tools
{
namespace wallet_rpc
{
  void insert_missing_params(quex::serialization::portable_storage& call)
  {
    if (!call.find_storage_entry("params", call.root_section()))
      call.set_value("params", quex::serialization::storage_entry(quex::serialization::section()), nullptr);
  }
}
}
