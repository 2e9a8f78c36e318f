// The wallet's transaction records (what transaction sets and RPC metadata
// carry) read from any bytes. The first byte picks the record. What a reader
// accepts must write, read back whole, and write again to the same bytes;
// the hash sets, whose write order is their iteration order, are compared
// as sets instead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quillstone_basic/rct_record_serialization.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_entry_serialization.h"
#include "serialization/container_fields.h"
#include "fuzz_check.h"
#include "span.h"
#include "wallet/files/wallet_tx_records.h"

namespace
{
  using namespace serialization;
  using tools::wallet2_records::multisig_sig;
  using tools::wallet2_records::pending_tx;
  using tools::wallet2_records::tx_construction_data;

  using fuzz_support::check;

  // Compares the hash sets by content, then empties them in both records, so that the bytes
  // round_trip writes afterwards no longer depend on iteration order. Both arguments are changed.
  void compare_sets(multisig_sig& a, multisig_sig& b)
  {
    check(a.ignore == b.ignore && a.used_L == b.used_L && a.signing_keys == b.signing_keys);
    a.ignore.clear(), b.ignore.clear();
    a.used_L.clear(), b.used_L.clear();
    a.signing_keys.clear(), b.signing_keys.clear();
  }

  // Equal sizes are checked before the loop, which indexes `b` by the length of `a`.
  void compare_sets(std::vector<multisig_sig>& a, std::vector<multisig_sig>& b)
  {
    check(a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      compare_sets(a[i], b[i]);
  }

  void compare_sets(pending_tx& a, pending_tx& b) { compare_sets(a.multisig_sigs, b.multisig_sigs); }

  // Fallback for records without hash sets; the overloads above win for their exact types. A
  // record that gains a hash set needs its own overload, declared above round_trip, or equal sets
  // may fail the byte comparison there.
  template <class T>
  void compare_sets(T&, T&)
  {
  }

  template <class T>
  void after_read(const T&)
  {
  }

  // The text form walks the same fields with its own checks.
  void after_read(const pending_tx& ptx) { quillstone::obj_to_json_str(ptx.tx); }

  template <class T>
  std::string write(bool (*writer)(binary_archive<true>&, const T&), const T& value)
  {
    std::string blob;
    check(write_to_blob(blob, [&](binary_archive<true>& ar) { return writer(ar, value); }));
    return blob;
  }

  // Bytes left over after the first record are tolerated, so `once` is never compared with the
  // input; the reread of `once`, however, must take all of it.
  template <class T>
  void round_trip(const std::uint8_t* data, std::size_t size, bool (*reader)(binary_archive<false>&, T&),
                  bool (*writer)(binary_archive<true>&, const T&))
  {
    T first;
    binary_archive<false> ar(data, size);
    if (!reader(ar, first))
      return;
    after_read(first);
    // Taken before compare_sets empties the sets, so the second read still covers their contents.
    const std::string once = write(writer, first);
    T second;
    check(read_whole_blob(quex::strspan(once), [&](binary_archive<false>& a) { return reader(a, second); }));
    compare_sets(first, second);
    // Both records are written afresh here because `once` still holds the sets: {x, y} could be
    // written as x, y from one and y, x from the other.
    check(write(writer, first) == write(writer, second));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
    return 0;
  const std::uint8_t kind = data[0];
  // The empty input has already returned, so `size` cannot wrap below zero.
  ++data, --size;
  // Byte 10 picks case 2 and byte 15 the default. Changing the divisor gives saved inputs another
  // record: byte 8 means case 0 now, but would mean 8 under % 9.
  switch (kind % 8)
  {
  case 0:
    round_trip<pending_tx>(data, size, read_pending_tx, write_pending_tx);
    break;
  case 1:
    round_trip<tx_construction_data>(data, size, read_tx_construction_data, write_tx_construction_data);
    break;
  case 2:
    round_trip<std::vector<multisig_sig>>(data, size, read_multisig_sig, write_multisig_sig);
    break;
  case 3:
    round_trip<std::vector<quillstone::tx_source_entry>>(data, size, read_tx_source_entry, write_tx_source_entry);
    break;
  case 4:
    round_trip<std::vector<quillstone::tx_destination_entry>>(data, size, read_tx_destination_entry_vector,
                                                             write_tx_destination_entry_vector);
    break;
  case 5:
    round_trip<rct::rctSig>(data, size, read_rctSig_record, write_rctSig_record);
    break;
  case 6:
    round_trip<std::vector<crypto::secret_key>>(data, size, read_secret_key_vector, write_secret_key_vector);
    break;
  default:
    // std::set iterates in sorted order, so the fallback compare_sets is enough and the bytes are
    // compared directly.
    round_trip<std::set<std::uint32_t>>(data, size, read_uint32_set, write_uint32_set);
    break;
  }
  return 0;
}
