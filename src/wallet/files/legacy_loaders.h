// Readers of the wallet files that older releases wrote as Boost
// serialization archives: the cache (the whole wallet object, in the
// portable binary archive or the native binary archive), and, in the
// portable archive only, the transaction sets, output and multisig exports,
// reserve proofs and pending-transaction metadata. Nothing writes these
// forms any more.
//
// Every reader throws on malformed or short input: the archives' own
// exceptions (boost::archive::archive_exception and the portable archive's
// exception, all std::exception), std::runtime_error from the records, or a
// wallet error from a transfer record that names no output of its
// transaction. What was read before the failure stays in the target.
// A forged file cannot make a reader allocate far beyond its size: string
// lengths are refused when they exceed the bytes left, collection counts when
// the bytes left could not hold that many elements at their least size, and
// no collection is sized ahead of the elements that arrive
// (legacy_containers.h).
#pragma once

#include <cstdint>
#include <vector>

#include "span.h"
#include "wallet/files/tx_set_format.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet/files/wallet_cache_records.h"
#include "wallet/files/wallet_tx_records.h"

namespace tools
{
  namespace wallet2_records
  {
    enum class legacy_archive
    {
      portable,  // the system's own portable binary archive
      native     // the archive library's native binary archive
    };

    // The wallet object as the archive's root object. Members a version does
    // not carry keep their values: start from a cleared state. A wallet whose
    // index maps point outside its transfers is refused (std::runtime_error).
    void load_legacy_cache(quex::span<const std::uint8_t> bytes, legacy_archive kind, wallet_cache_state& state);

    void load_legacy_unsigned_tx_set(quex::span<const std::uint8_t> bytes, unsigned_tx_set& set);
    void load_legacy_signed_tx_set(quex::span<const std::uint8_t> bytes, signed_tx_set& set);
    void load_legacy_multisig_tx_set(quex::span<const std::uint8_t> bytes, multisig_tx_set& set);
    void load_legacy_exported_outputs(quex::span<const std::uint8_t> bytes, legacy_exported_outputs& outs);
    // The entry vector, then the signature map, in one archive.
    void load_legacy_reserve_proof(quex::span<const std::uint8_t> bytes, std::vector<reserve_proof_entry>& entries,
                                   reserve_proof_signatures& signatures);
    void load_legacy_multisig_info(quex::span<const std::uint8_t> bytes, std::vector<multisig_info>& infos);
    void load_legacy_pending_tx(quex::span<const std::uint8_t> bytes, pending_tx& ptx);
  }
}
