// The two halves of a reserve proof (entries, then signatures, in one
// archive) read from any bytes. What is taken whole must write and read
// back whole, and write again to as many bytes (the signature map writes in
// its own iteration order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "span.h"
#include "wallet/files/tx_set_format.h"

namespace
{
  using namespace tools::wallet2_records;
  using serialization::binary_archive;

  using fuzz_support::check;

  struct reserve_proof
  {
    std::vector<reserve_proof_entry> entries;
    reserve_proof_signatures signatures;
  };

  bool read(quex::span<const std::uint8_t> bytes, reserve_proof& p)
  {
    return serialization::read_whole_blob(bytes, [&](binary_archive<false>& ar) {
      return parse_reserve_proof_entries(ar, p.entries) && parse_reserve_proof_signatures(ar, p.signatures);
    });
  }

  std::string write(const reserve_proof& p)
  {
    std::string bytes;
    check(serialization::write_to_blob(bytes, [&](binary_archive<true>& ar) {
      return serialize_reserve_proof_entries(ar, p.entries) && serialize_reserve_proof_signatures(ar, p.signatures);
    }));
    return bytes;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  reserve_proof first;
  if (!read(quex::span<const std::uint8_t>(data, size), first))
    return 0;
  const std::string once = write(first);
  reserve_proof second;
  check(read(quex::strspan(once), second));
  check(write(second).size() == once.size());
  check(second.entries.size() == first.entries.size() && second.signatures == first.signatures);
  return 0;
}
