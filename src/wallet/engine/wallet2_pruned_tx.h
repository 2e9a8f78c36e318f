// A transaction rebuilt from one entry of the daemon's "/gettransactions"
// answer: from its whole blob, or from its pruned blob and the hash of the
// prunable part. Internal to the engine's source files.
#pragma once

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace tools
{
  // False, after an Error record naming what failed, when the entry does not
  // rebuild or claims another id than its data yields; `tx` and `tx_hash` may
  // then be partly written.
  bool get_pruned_tx(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::entry& entry, quillstone::transaction& tx,
                     crypto::hash& tx_hash);

  // The request for one transaction by id, pruned, without JSON: what
  // get_pruned_tx rebuilds from. The caller signs its "client" field.
  quillstone::COMMAND_RPC_GET_TRANSACTIONS::request pruned_tx_request(const crypto::hash& txid);
}
