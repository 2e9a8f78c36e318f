#include "quillstone_basic/network_config.h"

#include <stdexcept>

namespace quillstone
{
  // Constant initialisation: no constructor runs, so the texts are there
  // before any static initialiser of another file could ask for them.
  const char* const genesis_tx_main_and_test =
    "013c01ff0001ffffffffffff03029b2e4c0281c0b02e7c53291a94d1d0cbff8883f8024f5142ee494ffbbd08807121017767aafcde9be00dcfd098715ebcf7f410daebc582fda69d24a28e9d0bc890d1";
  const char* const genesis_tx_stage =
    "013c01ff0001ffffffffffff0302df5d56da0c7d643ddd1ce61901c7bdc5fb1738bfe39fbe69c28a3a7032729c0f2101168d0c4ca86fb55a4cf6a36d31431be1c53a3bd7411bb24e8832410289fa6f3b";

  namespace
  {
    constexpr std::array<uint8_t, 16> network_id_with_last(uint8_t last)
    {
      return {0x12, 0x30, 0xf1, 0x71, 0x61, 0x04, 0x41, 0x61, 0x17, 0x31, 0x00, 0x82, 0x16, 0xa1, 0xa1, last};
    }
  }

  const config_t& get_config(network_type nettype)
  {
    // Function-local statics: each record is built exactly once, also when
    // the first calls race.
    switch (nettype)
    {
    case MAINNET:
    case FAKECHAIN:
    {
      static const config_t mainnet{18, 19, 42, 18080, 18081, 18082, network_id_with_last(0x10),
                                    genesis_tx_main_and_test, 10000};
      return mainnet;
    }
    case TESTNET:
    {
      static const config_t testnet{53, 54, 63, 28080, 28081, 28082, network_id_with_last(0x11),
                                    genesis_tx_main_and_test, 10001};
      return testnet;
    }
    case STAGENET:
    {
      static const config_t stagenet{24, 25, 36, 38080, 38081, 38082, network_id_with_last(0x12),
                                     genesis_tx_stage, 10002};
      return stagenet;
    }
    }
    throw std::runtime_error("Invalid network type");
  }
}
