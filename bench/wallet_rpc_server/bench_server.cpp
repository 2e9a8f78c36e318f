// The wallet RPC server under load, without a wallet: answers "/json_rpc"
// through the dispatcher and every other path with 404, behind the digest
// login, so that a load generator compares a dispatched call with the same
// server's cheapest answer.
//
//   wallet_rpc_bench_server PORT USER:PASSWORD
//
// Runs until it is killed.
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/program_options.hpp>

#include "wallet/rpc_server/wallet_rpc_server.h"

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::fprintf(stderr, "usage: %s PORT USER:PASSWORD\n", argv[0]);
    return 2;
  }
  const std::string credentials = argv[2];
  const auto colon = credentials.find(':');
  if (colon == std::string::npos)
    return 2;

  boost::program_options::options_description desc;
  tools::wallet_rpc_server::init_options(desc);
  const std::string port = std::string("--rpc-bind-port=") + argv[1];
  const char* args[] = {"bench", port.c_str(), "--rpc-max-connections-per-private-ip=100"};
  boost::program_options::variables_map vm;
  boost::program_options::store(boost::program_options::parse_command_line(3, args, desc), vm);

  tools::wallet_rpc_server_services services;
  tools::wallet_rpc_server server(services);
  tools::wallet_rpc_binding binding;
  binding.login = tools::login{credentials.substr(0, colon),
                               tools::password_container(credentials.substr(colon + 1))};
  if (!server.init(&vm, binding))
    return 1;
  std::printf("listening\n");
  std::fflush(stdout);
  return server.run() ? 0 : 1;
}
