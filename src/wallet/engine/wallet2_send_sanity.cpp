// The last check of freshly built transactions, from the outside: for every
// address that should receive money (each destination, less its share of
// the fee when it pays one, and the wallet's own change) the engine proves
// to itself with transaction proofs what the transactions really pay there.
#include "wallet/engine/wallet2.h"

#include <exception>

#include "log.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  bool wallet2::sanity_check(const std::vector<pending_tx>& ptx_vector,
                             const std::vector<quillstone::tx_destination_entry>& dsts,
                             const unique_index_container& subtract_fee_from_outputs) const
  {
    using quillstone::print_money;
    rules::sanity_requirements required = rules::sanity_required_amounts(
      ptx_vector.size(), ptx_vector.empty() ? 0 : ptx_vector.front().fee, dsts, subtract_fee_from_outputs);

    // Only logged: the check itself holds each change output to its own
    // amount. Wraps when the requirements exceed the inputs.
    std::uint64_t change = 0;
    for (const pending_tx& ptx : ptx_vector)
    {
      for (std::uint64_t idx : ptx.selected_transfers)
      {
        RAISE_WALLET_ERROR_IF(idx >= m_cache.m_transfers.size(), error::wallet_internal_error, "Bad transfer index");
        change += m_cache.m_transfers[idx].amount();
      }
      change -= ptx.fee;
    }
    for (const rules::required_amount& r : required.entries())
      change -= r.amount;
    MDEBUG("Adding " << print_money(change) << " expected change");

    for (const pending_tx& ptx : ptx_vector)
    {
      if (ptx.change_dts.amount == 0)
        continue;
      RAISE_WALLET_ERROR_IF(m_cache.m_subaddresses.find(ptx.change_dts.addr.m_spend_public_key) ==
                              m_cache.m_subaddresses.end(),
                            error::wallet_internal_error, "Change address is not ours");
      required.add(ptx.change_dts.addr, ptx.change_dts.amount, ptx.change_dts.is_subaddress);
    }

    for (const rules::required_amount& r : required.entries())
    {
      std::uint64_t total_received = 0;
      for (const pending_tx& ptx : ptx_vector)
      {
        std::uint64_t received = 0;
        try
        {
          const std::string proof = get_tx_proof(ptx.tx, ptx.tx_key, ptx.additional_tx_keys, r.addr, r.is_subaddress,
                                                 "automatic-sanity-check");
          check_tx_proof(ptx.tx, r.addr, r.is_subaddress, "automatic-sanity-check", proof, received);
        }
        catch (const std::exception&)
        {
          // A transaction the proof cannot be made for pays nothing here.
          received = 0;
        }
        total_received = rules::saturating_add(total_received, received);
      }
      const std::string message = "Total received by " +
                                  quillstone::get_account_address_as_str(m_identity.m_nettype, r.is_subaddress, r.addr) +
                                  ": " + print_money(total_received) + ", expected " + print_money(r.amount);
      MDEBUG(message);
      RAISE_WALLET_ERROR_IF(total_received < r.amount, error::wallet_internal_error, message);
    }
    return true;
  }
}
