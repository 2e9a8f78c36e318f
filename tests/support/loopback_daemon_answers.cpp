#include "loopback_daemon_answers.h"

#include <string>
#include <vector>

#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage_template_helper.h"

namespace kavrel_test
{
  loopback_daemon::handler gettransactions_shape(tx_answer_shape shape)
  {
    return [shape](const std::string&, const std::function<std::string()>& builtin) {
      const std::string original = builtin();
      quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res;
      if (!quex::serialization::load_t_from_json(res, original))
        return original;
      // A pruned or split entry's text is its parts joined.
      std::vector<std::string> hex;
      for (const auto& e : res.txs)
        hex.push_back(e.as_hex.empty() ? e.pruned_as_hex + e.prunable_as_hex : e.as_hex);
      switch (shape)
      {
      case tx_answer_shape::entries:
        res.txs_as_hex.clear();
        break;
      case tx_answer_shape::hex:
        res.txs.clear();
        res.txs_as_hex = hex;
        break;
      case tx_answer_shape::both:
        res.txs_as_hex = hex;
        break;
      case tx_answer_shape::none:
        res.txs.clear();
        res.txs_as_hex.clear();
        break;
      case tx_answer_shape::twice:
      {
        const auto entries = res.txs;
        res.txs.insert(res.txs.end(), entries.begin(), entries.end());
        res.txs_as_hex = hex;
        res.txs_as_hex.insert(res.txs_as_hex.end(), hex.begin(), hex.end());
        break;
      }
      }
      std::string body;
      quex::serialization::store_t_to_json(res, body);
      return body;
    };
  }
}
