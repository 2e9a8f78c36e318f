// The loaders of older Boost-archive wallet files on any bytes; the first
// byte picks the loader. They may only fail by exception. Nothing writes
// the older forms, so what they load is written in the current form
// instead, which must not fail in any other way.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "span.h"
#include "wallet/files/legacy_loaders.h"

namespace
{
  using namespace tools::wallet2_records;
  using serialization::binary_archive;

  // Runs a writer against a scratch string that is dropped on return. The result of write_to_blob
  // is not looked at, so only an exception or a crash makes a difference to the caller.
  template <class Write>
  void rewrite(Write&& write)
  {
    std::string bytes;
    serialization::write_to_blob(bytes, write);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
    return 0;
  // The first byte is a selector and not part of the archive, so a one-byte input hands the loader
  // an empty span.
  const std::uint8_t kind = data[0];
  const quex::span<const std::uint8_t> input(data + 1, size - 1);
  // Loading and rewriting share one try block: a std::exception from either ends this input
  // quietly, while anything else thrown escapes and stops the run.
  try
  {
    // Every byte value reaches a loader: 31 % 9 is 4 and loads a multisig set, while remainder 8
    // falls to the default case.
    switch (kind % 9)
    {
    case 0:
    case 1:
    {
      wallet_cache_state state;
      // Remainder 0 reads the bytes as a portable archive and 1 as a native one; both fill the
      // same state and go through the same writer.
      load_legacy_cache(input, kind % 9 == 0 ? legacy_archive::portable : legacy_archive::native, state);
      std::string body;
      dump_cache_to_str(state, body);
      break;
    }
    case 2:
    {
      unsigned_tx_set set;
      load_legacy_unsigned_tx_set(input, set);
      rewrite([&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, set); });
      break;
    }
    case 3:
    {
      signed_tx_set set;
      load_legacy_signed_tx_set(input, set);
      rewrite([&](binary_archive<true>& ar) { return serialize_signed_tx_set(ar, set); });
      break;
    }
    case 4:
    {
      multisig_tx_set set;
      load_legacy_multisig_tx_set(input, set);
      // Only the pending transactions of the set are written; its other contents are loaded but
      // not rewritten.
      rewrite([&](binary_archive<true>& ar) { return serialize_pending_tx_vector(ar, set.m_ptx); });
      break;
    }
    case 5:
    {
      legacy_exported_outputs outs;
      load_legacy_exported_outputs(input, outs);
      // The third tuple element holds the transfers, the only part written back.
      rewrite([&](binary_archive<true>& ar) { return serialize_transfer_details_vector(ar, std::get<2>(outs)); });
      break;
    }
    case 6:
    {
      std::vector<reserve_proof_entry> entries;
      reserve_proof_signatures signatures;
      load_legacy_reserve_proof(input, entries, signatures);
      // The signatures are written only if the entries were, because && stops at the first false.
      rewrite([&](binary_archive<true>& ar) {
        return serialize_reserve_proof_entries(ar, entries) && serialize_reserve_proof_signatures(ar, signatures);
      });
      break;
    }
    case 7:
    {
      std::vector<multisig_info> infos;
      load_legacy_multisig_info(input, infos);
      rewrite([&](binary_archive<true>& ar) { return serialize_multisig_info_vector(ar, infos); });
      break;
    }
    default:
    {
      pending_tx ptx;
      load_legacy_pending_tx(input, ptx);
      rewrite([&](binary_archive<true>& ar) { return serialization::write_pending_tx(ar, ptx); });
      break;
    }
    }
  }
  catch (const std::exception&)
  {
  }
  return 0;
}
