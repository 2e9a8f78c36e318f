// Transaction sets, exports, reserve proofs and transaction metadata in the
// portable archive of older releases.
#include "wallet/files/legacy_loaders.h"

#include <istream>

#include "wallet/files/legacy_binary_iarchive.h"
#include "wallet/files/legacy_wallet_layouts.h"
#include "wallet/files/portable_binary_iarchive.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      // Reads the root objects in order from one archive over the bytes.
      template <class... T>
      void load_portable(quex::span<const std::uint8_t> bytes, T&... roots)
      {
        // Built in this order because the archive reads through the stream and the stream through
        // the buffer; on return they go in the reverse order.
        span_streambuf buffer(bytes);
        std::istream stream(&buffer);
        // One archive serves the whole call: Boost stores a class's version once per archive, at
        // its first use, so a later root may rely on what an earlier one brought in.
        boost::archive::portable_binary_iarchive ar(stream, 0);
        (ar >> ... >> roots);
      }
    }

    void load_legacy_unsigned_tx_set(quex::span<const std::uint8_t> bytes, unsigned_tx_set& set)
    {
      // Loads class version 0 only; for a later one the set's routine throws once txes is filled.
      load_portable(bytes, set);
    }

    void load_legacy_signed_tx_set(quex::span<const std::uint8_t> bytes, signed_tx_set& set)
    {
      // A version 0 set has no tx_key_images, so the caller's value stays there.
      load_portable(bytes, set);
    }

    void load_legacy_multisig_tx_set(quex::span<const std::uint8_t> bytes, multisig_tx_set& set)
    {
      load_portable(bytes, set);
    }

    void load_legacy_exported_outputs(quex::span<const std::uint8_t> bytes, legacy_exported_outputs& outs)
    {
      load_portable(bytes, outs);
    }

    void load_legacy_reserve_proof(quex::span<const std::uint8_t> bytes, std::vector<reserve_proof_entry>& entries,
                                   reserve_proof_signatures& signatures)
    {
      load_portable(bytes, entries, signatures);
    }

    void load_legacy_multisig_info(quex::span<const std::uint8_t> bytes, std::vector<multisig_info>& infos)
    {
      load_portable(bytes, infos);
    }

    void load_legacy_pending_tx(quex::span<const std::uint8_t> bytes, pending_tx& ptx)
    {
      // Below version 3, multisig_sigs keeps what ptx held, so pass a fresh record.
      load_portable(bytes, ptx);
    }
  }
}
