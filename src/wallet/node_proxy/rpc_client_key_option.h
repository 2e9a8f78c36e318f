// Where the wallet's RPC client secret key (the key that signs paid daemon
// requests) comes from at start-up: the "rpc-client-secret-key" option, a
// file named by "rpc-client-secret-key-file", or the environment variable
// KAVREL_RPC_CLIENT_SECRET_KEY. A value on the command line can be read by
// every local user from the process list, so using it is warned about; the
// file and the environment keep the key out of it.
#pragma once

#include <optional>
#include <string>

#include "crypto/crypto.h"

namespace tools
{
  constexpr const char rpc_client_secret_key_env[] = "KAVREL_RPC_CLIENT_SECRET_KEY";

  struct rpc_client_key_sources
  {
    std::optional<std::string> option_value;  // "rpc-client-secret-key"
    std::optional<std::string> file_path;     // "rpc-client-secret-key-file"
    const char* env_name = rpc_client_secret_key_env;
  };

  // The key from the one source given: the option (after a Warning record
  // in "wallet.wallet2" that it is visible to other local users), else the
  // file (64 hex digits, surrounding white space ignored), else the
  // environment; absent when none gives one. Throws std::runtime_error with
  // a text naming the source when the option and the file are both given,
  // the file cannot be read, or the text is not 64 hex digits of a reduced
  // scalar. The key's text is wiped from every buffer it passed through.
  std::optional<crypto::secret_key> read_rpc_client_secret_key(const rpc_client_key_sources& sources);
}
