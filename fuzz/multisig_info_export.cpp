// The body of a multisig info export (the signers' multisig data, a vector
// of records) read from any bytes. What is taken whole must write back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "span.h"
#include "wallet/files/wallet_cache_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using namespace tools::wallet2_records;
  using serialization::binary_archive;
  std::vector<multisig_info> infos;
  if (!serialization::read_whole_blob(quex::span<const std::uint8_t>(data, size), [&](binary_archive<false>& ar) {
        return parse_multisig_info_vector(ar, infos);
      }))
    return 0;
  std::string bytes;
  if (!serialization::write_to_blob(bytes, [&](binary_archive<true>& ar) { return serialize_multisig_info_vector(ar, infos); }) ||
      bytes != std::string(reinterpret_cast<const char*>(data), size))
    std::abort();
  return 0;
}
