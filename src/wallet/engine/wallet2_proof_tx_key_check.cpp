// What a transaction paid to an address, found by anyone who holds the
// transaction's secret keys (or, through a transaction proof, the shared
// secrets they make): the outputs the derivations lead to, and the amounts
// that open their commitments.
#include "wallet/engine/wallet2.h"

#include "crypto/crypto_ops.h"
#include "log.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // The types whose amounts are encoded in 8 bytes.
    bool compact_amounts(std::uint8_t type)
    {
      // The answer picks the layout that rct::ecdhDecode reads in check_tx_key_helper. A type of
      // this group missing here would be decoded under the other layout, and its outputs would
      // then fail the scalar checks or the commitment test there.
      return type == rct::rct_type_bulletproof2 || type == rct::rct_type_clsag ||
             type == rct::rct_type_bulletproof_plus;
    }
  }

  // Multiplies the address's public view key by each transaction secret key, which gives the same
  // derivations the recipient gets from its own view key and the transaction public keys. The
  // overload taking derivations does the rest, so a key check and a proof check share one scan.
  void wallet2::check_tx_key(const crypto::hash& txid, const crypto::secret_key& tx_key,
                             const std::vector<crypto::secret_key>& additional_tx_keys,
                             const quillstone::account_public_address& address, std::uint64_t& received,
                             bool& in_pool, std::uint64_t& confirmations)
  {
    crypto::key_derivation derivation;
    // A public key is just 32 bytes and need not decode to a curve point, so the derivation can
    // fail on a malformed address.
    RAISE_WALLET_ERROR_IF(!crypto::generate_key_derivation(address.m_view_public_key, tx_key, derivation),
                          error::wallet_internal_error, "Failed to generate key derivation from supplied parameters");
    // Keeps the order of the keys: entry i belongs to output i, because is_out_to_acc looks an
    // additional derivation up by output index.
    std::vector<crypto::key_derivation> additional_derivations(additional_tx_keys.size());
    for (std::size_t i = 0; i < additional_tx_keys.size(); ++i)
      RAISE_WALLET_ERROR_IF(!crypto::generate_key_derivation(address.m_view_public_key, additional_tx_keys[i],
                                                             additional_derivations[i]),
                            error::wallet_internal_error, "Failed to generate key derivation from supplied parameters");
    check_tx_key_helper(txid, derivation, additional_derivations, address, received, in_pool, confirmations);
  }

  void wallet2::check_tx_key_helper(const crypto::hash& txid, const crypto::key_derivation& derivation,
                                    const std::vector<crypto::key_derivation>& additional_derivations,
                                    const quillstone::account_public_address& address, std::uint64_t& received,
                                    bool& in_pool, std::uint64_t& confirmations)
  {
    // Filled in by check_connection and read again below. The major version sits in the upper 16
    // bits and the minor in the lower 16, so 3.7 is 0x30007 and 3.6, as 0x30006, compares as
    // older.
    std::uint32_t rpc_version = 0;
    RAISE_WALLET_ERROR_IF(!check_connection(&rpc_version), error::wallet_internal_error,
                          "Failed to connect to daemon: " + m_daemon.m_daemon_address);
    const fetched_tx fetched = fetch_tx_from_daemon(txid);
    const quillstone::transaction& tx = fetched.tx;
    // Either no additional derivations or exactly one per output: for a transaction with 2
    // outputs, 0 or 2 pass and 1 throws. The overload that scans a transaction does not ask for
    // this, since proofs reach it directly.
    RAISE_WALLET_ERROR_IF(!additional_derivations.empty() && additional_derivations.size() != tx.vout.size(),
                          error::wallet_internal_error, "The size of additional derivations is wrong");
    check_tx_key_helper(tx, derivation, additional_derivations, address, received);

    // An answer that carried the transaction as hex text alone tells
    // neither: it is reported as not in the pool and unconfirmed.
    in_pool = fetched.entry && fetched.entry->in_pool;
    // Stays 0 for a transaction in the pool, which no block holds yet.
    confirmations = 0;
    if (fetched.entry && !in_pool)
    {
      // Daemons from RPC version 3.7 on count the confirmations themselves.
      if (rpc_version < 0x30007)
        confirmations = confirmations_of(*fetched.entry);
      else
        confirmations = fetched.entry->confirmations;
    }
  }

  // Adds up what the transaction pays to the address, using nothing but its arguments: no daemon
  // call and no key of this wallet. `received` starts again from zero, so an earlier value in it
  // does not count, and a transaction without a matching output yields 0.
  void wallet2::check_tx_key_helper(const quillstone::transaction& tx, const crypto::key_derivation& derivation,
                                    const std::vector<crypto::key_derivation>& additional_derivations,
                                    const quillstone::account_public_address& address,
                                    std::uint64_t& received) const
  {
    received = 0;
    for (std::size_t n = 0; n < tx.vout.size(); ++n)
    {
      crypto::public_key output_public_key;
      if (!quillstone::get_output_public_key(tx.vout[n], output_public_key))
        continue;
      crypto::key_derivation found_derivation;
      // found_derivation is set on a match alone. It is needed below because the amount is
      // encrypted under the derivation that led to the output, which may be the main one or an
      // additional one.
      if (!is_out_to_acc(address, output_public_key, derivation, additional_derivations, n,
                         quillstone::get_output_view_tag(tx.vout[n]), found_derivation))
        continue;

      // Remains 0 when the output has no ecdhInfo or outPk entry, or when its commitment does not
      // open, so such an output adds nothing to the sum.
      std::uint64_t amount = 0;
      // Version 1 and null-type transactions carry the amount in the clear. In the other types the
      // real amount is hidden, and has to be decoded.
      if (tx.version == 1 || tx.rct_signatures.type == rct::rct_type_null)
      {
        amount = tx.vout[n].amount;
      }
      else if (n < tx.rct_signatures.ecdhInfo.size() && n < tx.rct_signatures.outPk.size())
      {
        crypto::secret_key scalar1;
        // The output index is hashed in with the derivation, so two outputs found through one
        // derivation still have different amount keys.
        crypto::derivation_to_scalar(found_derivation, n, scalar1);
        tools::scrubbed<rct::key> amount_key;
        static_cast<rct::key&>(amount_key) = quillstone::to_rct(scalar1);
        tools::scrubbed<rct::ecdhTuple> ecdh_info;
        // A copy, since ecdhDecode overwrites mask and amount in place and the transaction is
        // const.
        static_cast<rct::ecdhTuple&>(ecdh_info) = tx.rct_signatures.ecdhInfo[n];
        rct::ecdhDecode(ecdh_info, amount_key, compact_amounts(tx.rct_signatures.type));
        // Both decoded values must be reduced scalars before they enter the commitment arithmetic
        // below; a nonzero result of sc_check means that one is not.
        RAISE_WALLET_ERROR_IF(sc_check(ecdh_info.mask.bytes) != 0, error::wallet_internal_error, "Bad ECDH input mask");
        RAISE_WALLET_ERROR_IF(sc_check(ecdh_info.amount.bytes) != 0, error::wallet_internal_error,
                              "Bad ECDH input amount");
        // An amount that does not open the output's commitment is not
        // what the output holds.
        rct::key C;
        // C = mask·G + amount·H, the form of a Pedersen commitment. With a decoded amount of 5, C
        // equals the output's commitment if that was made with the same mask and 5.
        rct::addKeys2(C, ecdh_info.mask, ecdh_info.amount, rct::H);
        if (rct::equalKeys(C, tx.rct_signatures.outPk[n].mask))
          amount = rct::h2d(ecdh_info.amount);
      }
      // An address may own several outputs: matches worth 3 and 4 give 7, and a third whose
      // commitment does not open leaves it at 7.
      received = rules::saturating_add(received, amount);
    }
  }

  // Tries the main derivation, then the additional one at the output's own index.
  // matched_derivation is written just before a return of true, so a caller must not read it after
  // false.
  bool wallet2::is_out_to_acc(const quillstone::account_public_address& address, const crypto::public_key& out_key,
                              const crypto::key_derivation& derivation,
                              const std::vector<crypto::key_derivation>& additional_derivations,
                              std::size_t output_index, const std::optional<crypto::view_tag>& view_tag_opt,
                              crypto::key_derivation& matched_derivation) const
  {
    const auto matches = [&](const crypto::key_derivation& d) {
      // The view tag comes first because comparing it costs far less than deriving a key. Passing
      // it proves nothing by itself: the key comparison below decides.
      if (!quillstone::out_can_be_to_acc(view_tag_opt, d, output_index))
        return false;
      crypto::public_key derived_out_key;
      // Computes Hs(d, output_index)·G plus the address's spend key. The index makes each output
      // to one address have a key of its own, so the test has to use the output's real position.
      const bool r = crypto::derive_public_key(d, output_index, address.m_spend_public_key, derived_out_key);
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to derive public key");
      return out_key == derived_out_key;
    };
    if (matches(derivation))
    {
      matched_derivation = derivation;
      return true;
    }
    // A proof's entries need not match the outputs in number: an index
    // without an additional derivation has none to try.
    if (output_index < additional_derivations.size() && matches(additional_derivations[output_index]))
    {
      matched_derivation = additional_derivations[output_index];
      return true;
    }
    return false;
  }
}
