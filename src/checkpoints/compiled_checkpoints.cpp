/*
 * Holds one constant table of checkpoints per network and hands out the chosen table as a pointer
 * and a row count. Ids and difficulties stay as text here and are parsed only when the checkpoints
 * class adds them, so a mistyped row still compiles and makes that load fail at run time.
 */
#include "checkpoints/compiled_checkpoints.h"

namespace quillstone
{
  namespace
  {
    // Only points whose block id and cumulative difficulty are published
    // with the chain's history are compiled in: a made-up point would make
    // the wallet refuse the real chain.
    const compiled_checkpoint mainnet_points[] = {
      {1, "771fbcd656ec1464d3a02ead5e18644030007a0fc664c0a964d30922821a8148", "0x2"},
      {10, "c0e3b387e47042f72d8ccdca88071ff96bff1ac7cde09ae113dbb7ad3fe92381", "0x2a974"},
      {1000000, "a886ef5149902d8342475fee9bb296341b891ac67c4842f47a833f23c00ed721", "0x2edd71370f0e5"},
      {3541000, "74c457bed9ceef40f31f43bb8fab804077519d45c910dcad2acf4dd8556195c7", "0x76ff158c682d218"},
    };

    const compiled_checkpoint testnet_points[] = {
      {0, "48ca7cd3c8de5b6a4d53d2861fbdaedca141553559f9be9520068053cda8430b", "0x1"},
      {1000000, "46b690b710a07ea051bc4a6b6842ac37be691089c0f7758cfeec4d5fc0b4a258", "0x7aaad7153"},
      {1058600, "12904f6b4d9e60fd875674e07147d2c83d6716253f046af7b894c3e81da7e1bd", "0x971efd119"},
      {1450000, "87562ca6786f41556b8d5b48067303a57dc5ca77155b35199aedaeca1550f5a0", "0xa639e2930e"},
    };

    const compiled_checkpoint stagenet_points[] = {
      {0, "76ee3cc98646292206cd3e86f74d88b4dcc1d937088645e9b0cbca84b7ce74eb", "0x1"},
      {10000, "1f8b0ce313f8b9ba9a46108bfd285c45ad7c2176871fd41c3a690d4830ce2fd5", "0x1d73ba"},
      {550000, "409f68cddd8e74b37469b41c1e61250d81c5776b42264f416d5d27c4626383ed", "0x5f3d4d03e"},
    };

    // Taking the array by reference lets N be deduced from its length, so a new row is counted
    // without a separate constant to update. The four testnet rows give a count of 4.
    template <std::size_t N>
    const compiled_checkpoint* table(const compiled_checkpoint (&points)[N], std::size_t& count)
    {
      count = N;
      return points;
    }
  }

  // The tables have static storage: the pointer stays valid for the whole run and must not be
  // freed.
  const compiled_checkpoint* compiled_checkpoints(network_type nettype, std::size_t& count)
  {
    switch (nettype)
    {
    case TESTNET:
      return table(testnet_points, count);
    case STAGENET:
      return table(stagenet_points, count);
    default:
      return table(mainnet_points, count);
    }
  }
}
