// The codes of the wallet JSON-RPC errors, by the names clients know them
// by. Every refusal of a handler carries one of these; a code of 0 never
// leaves the server, since a client reads it as success. -30 and -32 are
// not used. The dispatcher's own codes, for requests that never reach a
// handler, are the JSON-RPC 2.0 ones at the end.
#pragma once

#include <cstdint>

namespace tools
{
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR = -1;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_WRONG_ADDRESS = -2;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_DAEMON_BUSY = -3;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_TRANSFER_FAILED = -4;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID = -5;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_TRANSFER_TYPE = -6;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_RESTRICTED = -7;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_WRONG_TXID = -8;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_SIGNATURE = -9;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_KEY_IMAGE = -10;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_URI = -11;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_INDEX = -12;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NO_WALLET = -13;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_ACCOUNT_INDEX_OUT_OF_BOUND = -14;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_ADDRESS_INDEX_OUT_OF_BOUND = -15;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_TX_NOT_POSSIBLE = -16;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NOT_ENOUGH_MONEY = -17;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_TX_TOO_LARGE = -18;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NOT_ENOUGH_OUTS_TO_MIX = -19;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_ZERO_DESTINATION = -20;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_WALLET_EXISTS = -21;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_INVALID_PASSWORD = -22;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NO_WALLET_DIR = -23;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NO_TX_KEY = -24;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_TX_KEY = -25;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_HEX = -26;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_TX_METADATA = -27;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_ALREADY_MULTISIG = -28;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_WATCH_ONLY = -29;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NOT_MULTISIG = -31;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_THRESHOLD_NOT_REACHED = -33;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_MULTISIG_TX_DATA = -34;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_MULTISIG_SIGNATURE = -35;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_MULTISIG_SUBMISSION = -36;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NOT_ENOUGH_UNLOCKED_MONEY = -37;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION = -38;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA = -39;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_SIGNED_TX_DATA = -40;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_SIGNED_SUBMISSION = -41;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_SIGN_UNSIGNED = -42;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NON_DETERMINISTIC = -43;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_LOG_LEVEL = -44;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_ATTRIBUTE_NOT_FOUND = -45;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_ZERO_AMOUNT = -46;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BAD_SIGNATURE_TYPE = -47;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_MULTISIG_DISABLED = -48;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_PROXY_ALREADY_SET = -49;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_NONZERO_UNLOCK_TIME = -50;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BACKGROUND_WALLET = -51;
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_BACKGROUND_SYNCING = -52;
  // Another call, or a step of the automatic refresh, held the wallet past
  // the wait a call is given: the call did nothing and may be made again.
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_WALLET_BUSY = -53;
  // A transaction went to the daemon and its verdict did not come back:
  // the daemon may hold it, so it must not be paid again. The wallet keeps
  // it as sent (its key, its destinations) and the message names its hash;
  // those relayed before it are named too.
  constexpr std::int64_t WALLET_RPC_ERROR_CODE_TX_OUTCOME_UNKNOWN = -54;

  // The dispatcher's: the body is no JSON; no request object (a batch, a
  // "method" missing or not text); no such method; params that do not fit.
  constexpr std::int64_t JSON_RPC_ERROR_CODE_PARSE_ERROR = -32700;
  constexpr std::int64_t JSON_RPC_ERROR_CODE_INVALID_REQUEST = -32600;
  constexpr std::int64_t JSON_RPC_ERROR_CODE_METHOD_NOT_FOUND = -32601;
  constexpr std::int64_t JSON_RPC_ERROR_CODE_INVALID_PARAMS = -32602;
}
