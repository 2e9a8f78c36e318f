// Transaction blobs as a node first meets them, from a peer or a submitter:
// the leading version, the parse, and the rules that need no inputs at
// fork versions either side of each change of those rules. The version
// reader answers or throws its one error, and a blob that parses has the
// version the reader saw; the rules never throw, and they refuse with a
// flag saying why or pass without one.
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "blockchain/blockchain.h"
#include "fuzz_check.h"
#include "large_inputs.h"
#include "quillstone_basic/tx_hashing.h"
#include "blockchain/tx_verification_utils.h"

namespace
{
  bool any_flag(const quillstone::tx_verification_context& t)
  {
    return t.m_verification_failed || t.m_invalid_input || t.m_invalid_output || t.m_too_big || t.m_overspend;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const quillstone::blobdata blob(reinterpret_cast<const char*>(data), size);
  std::optional<std::uint64_t> version;
  try
  {
    version = quillstone::Blockchain::get_tx_version_from_blob(blob);
  }
  catch (const std::runtime_error&)
  {
  }

  quillstone::transaction tx;
  if (!quillstone::parse_and_validate_tx_from_blob(blob, tx))
    return 0;
  fuzz_support::check(version && *version == tx.version);
  for (const std::uint8_t fork : {1, 4, 8, 15, 16})
  {
    quillstone::tx_verification_context tvc{};
    const bool passed = quillstone::ver_non_input_consensus(tx, tvc, fork);
    fuzz_support::check(passed != any_flag(tvc));
  }
  return 0;
}
