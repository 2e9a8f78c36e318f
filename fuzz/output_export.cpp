// An output export body (the bytes after the two account keys) read from
// any bytes, in every form an importer tries: the current tuple, the older
// full-record tuple and the older portable archive. A body taken in the
// current form must write back to a body taken in that form again, which
// writes the same bytes once more (a newer record version is written as the
// current one); one taken as full records must write back to a body that
// the same reader takes whole again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "span.h"
#include "wallet/files/tx_set_format.h"

namespace
{
  using namespace tools::wallet2_records;
  using serialization::binary_archive;

  using fuzz_support::check;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const quex::span<const std::uint8_t> input(data, size);
  exported_outputs outs;
  legacy_exported_outputs legacy;
  const output_export_form form = parse_output_export_body(input, true, outs, legacy);
  if (form == output_export_form::current)
  {
    // A newer record version is written back as the current one: compare
    // the second writing with the first.
    std::string once;
    check(serialization::write_to_blob(once, [&](binary_archive<true>& ar) { return serialize_exported_outputs(ar, outs); }));
    exported_outputs again;
    legacy_exported_outputs unused;
    check(parse_output_export_body(quex::strspan(once), false, again, unused) == output_export_form::current);
    std::string twice;
    check(serialization::write_to_blob(twice, [&](binary_archive<true>& ar) { return serialize_exported_outputs(ar, again); }));
    check(once == twice);
  }
  else if (form == output_export_form::legacy_binary)
  {
    std::string bytes;
    check(serialization::write_to_blob(bytes, [&](binary_archive<true>& ar) {
      return ar.varint(std::uint64_t(3)) && ar.varint(std::get<0>(legacy)) && ar.varint(std::get<1>(legacy)) &&
             serialize_transfer_details_vector(ar, std::get<2>(legacy));
    }));
    legacy_exported_outputs again;
    check(serialization::read_whole_blob(quex::strspan(bytes), [&](binary_archive<false>& ar) {
      return parse_legacy_exported_outputs(ar, again);
    }));
    check(std::get<2>(again).size() == std::get<2>(legacy).size());
  }
  return 0;
}
