// The request and result envelopes of this group's commands, compiled once.
#include "wallet/rpc_records/wallet_rpc_commands.h"

KAVREL_WALLET_RPC_PROOF_COMMANDS(KAVREL_WALLET_RPC_INSTANTIATE_ENVELOPES)
