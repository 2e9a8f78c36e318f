// Entry point of kavrel-wallet-rpc.
#include <cstring>
#include <iostream>

#include "version.h"

// Scans the arguments for --version wherever it stands, prints name and version and returns 0;
// without it, says so on stderr and returns 1.
int main(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--version") == 0)
    {
      std::cout << "Kavrel '" << KAVREL_RELEASE_NAME << "' (v" << KAVREL_VERSION_FULL << ")" << std::endl;
      return 0;
    }
  }
  std::cerr << "kavrel-wallet-rpc: the RPC server is not built yet; only --version is available" << std::endl;
  return 1;
}
