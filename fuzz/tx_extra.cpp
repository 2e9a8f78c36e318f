// Extra fields of received transactions: a readable extra rewrites entry by
// entry to the same bytes, and sorting or removing entries yields an extra
// that reads again.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_extra_utils.h"

// The key lookups and the sort run on every input, parsed or not, while the rewrite and the
// removal need an extra that parsed. A broken expectation ends in abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::vector<std::uint8_t> extra(data, data + size);
  std::vector<quillstone::tx_extra_field> fields;
  const bool parsed = quillstone::parse_tx_extra(extra, fields);
  (void)quillstone::get_tx_pub_key_from_extra(extra, 1);
  (void)quillstone::get_additional_tx_pub_keys_from_extra(extra);

  std::vector<std::uint8_t> kept;
  // A refused sort is no failure. The entry count is compared only when the first parse succeeded,
  // as `fields` is no measure otherwise.
  if (quillstone::sort_tx_extra(extra, kept, true) && parsed)
  {
    std::vector<quillstone::tx_extra_field> again;
    if (!quillstone::parse_tx_extra(kept, again) || again.size() != fields.size())
      abort();
  }
  if (!parsed)
    return 0;

  std::ostringstream ss;
  serialization::binary_archive<true> ar(ss);
  for (const auto& f : fields)
    if (!serialization::write_tx_extra_field(ar, f))
      abort();
  const std::string out = ss.str();
  // The size test comes first because std::equal reads as many bytes of `extra` as `out` holds.
  // The cast matters where char is signed: byte 0xff would be -1 there and never equal 255.
  if (out.size() != extra.size() || !std::equal(out.begin(), out.end(), extra.begin(),
                                                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    abort();

  std::vector<std::uint8_t> removed = extra;
  // Must succeed for a parsed extra whether or not it holds a nonce.
  if (!quillstone::remove_field_from_tx_extra(removed, typeid(quillstone::tx_extra_nonce)))
    abort();
  std::vector<quillstone::tx_extra_field> rest;
  if (!quillstone::parse_tx_extra(removed, rest))
    abort();
  return 0;
}
