// The bodies of the unsigned, signed and multisig transaction sets read from
// any bytes; the first byte picks the set. A body the reader takes whole
// must write and read back whole; the unsigned set, which holds no hash
// container, must then write the same bytes again, the others as many bytes
// (a hash container writes in its own iteration order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serialization/container_fields.h"
#include "fuzz_check.h"
#include "span.h"
#include "wallet/files/tx_set_format.h"

namespace
{
  using namespace tools::wallet2_records;
  using serialization::binary_archive;

  using fuzz_support::check;

  template <class T, class Read, class Write>
  void round_trip(quex::span<const std::uint8_t> input, Read read, Write write, bool exact)
  {
    T first;
    if (!serialization::read_whole_blob(input, [&](binary_archive<false>& ar) { return read(ar, first); }))
      return;
    std::string once;
    check(serialization::write_to_blob(once, [&](binary_archive<true>& ar) { return write(ar, first); }));
    T second;
    check(serialization::read_whole_blob(quex::strspan(once), [&](binary_archive<false>& ar) { return read(ar, second); }));
    std::string twice;
    check(serialization::write_to_blob(twice, [&](binary_archive<true>& ar) { return write(ar, second); }));
    check(exact ? once == twice : once.size() == twice.size());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
    return 0;
  const std::uint8_t kind = data[0];
  const quex::span<const std::uint8_t> input(data + 1, size - 1);
  switch (kind % 3)
  {
  case 0:
    round_trip<unsigned_tx_set>(input, parse_unsigned_tx_set, serialize_unsigned_tx_set, true);
    break;
  case 1:
    round_trip<signed_tx_set>(input, parse_signed_tx_set, serialize_signed_tx_set, false);
    break;
  default:
    round_trip<multisig_tx_set>(
      input,
      [](binary_archive<false>& ar, multisig_tx_set& s) {
        return parse_pending_tx_vector(ar, s.m_ptx) && serialization::read_public_key_unordered_set(ar, s.m_signers);
      },
      [](binary_archive<true>& ar, const multisig_tx_set& s) {
        return serialize_pending_tx_vector(ar, s.m_ptx) && serialization::write_public_key_unordered_set(ar, s.m_signers);
      },
      false);
    break;
  }
  return 0;
}
