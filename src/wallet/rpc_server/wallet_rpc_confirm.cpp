#include "wallet/rpc_server/wallet_rpc_confirm.h"

namespace tools
{
  quillstone::alias_confirm_fn rpc_alias_confirm(quex::json_rpc::error& er, std::string* chosen)
  {
    return [&er, chosen](const std::string& name, const std::vector<std::string>& addresses,
                         bool dnssec_valid) -> std::string {
      // Without DNSSEC anyone on the path could have written the records,
      // so even a full answer is refused.
      if (!dnssec_valid)
      {
        er.message = "Invalid DNSSEC for " + name;
        return {};
      }
      if (addresses.empty())
      {
        er.message = "No Kavrel address found at " + name;
        return {};
      }
      if (chosen)
        *chosen = addresses.front();
      return addresses.front();
    };
  }
}
