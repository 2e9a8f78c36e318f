// Whether an output pays the wallet, and what a hidden amount is.
//
// An output pays the wallet when its one-time key minus the derivation
// scalar's point is the spend key of one of the wallet's addresses (the
// look-ahead window included). The one-byte view tag, when the output has
// one, rejects nearly every other output before that subtraction. The
// derivations (8aR, for the main transaction key and each additional one)
// are computed by the caller, often ahead on other threads.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "log.h"
#include "memwipe.h"
#include "mlocker.h"
#include "quillstone_basic/tx_accessors.h"
#include "rct_sigs/rct_decode.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  void wallet2::check_acc_out_precomp(const quillstone::tx_out& o, const crypto::key_derivation& derivation,
                                      const std::vector<crypto::key_derivation>& additional_derivations,
                                      std::size_t i, tx_scan_info_t& tx_scan_info) const
  {
    hw::device& hwdev = m_identity.m_account.get_device();
    std::lock_guard<hw::device> lock(hwdev);
    hwdev.set_mode(hw::device::parse);
    crypto::public_key output_public_key;
    if (!quillstone::get_output_public_key(o, output_public_key))
    {
      tx_scan_info.error = true;
      MERROR("wrong type id in transaction out");
      return;
    }
    tx_scan_info.received =
      quillstone::is_out_to_acc_precomp(m_cache.m_subaddresses, output_public_key, derivation, additional_derivations,
                                        i, hwdev, quillstone::get_output_view_tag(o));
    tx_scan_info.money_transfered = tx_scan_info.received ? o.amount : 0;
    tx_scan_info.error = false;
  }

  void wallet2::check_acc_out_precomp(const quillstone::tx_out& o, const crypto::key_derivation& derivation,
                                      const std::vector<crypto::key_derivation>& additional_derivations,
                                      std::size_t i, const is_out_data* is_out_data,
                                      tx_scan_info_t& tx_scan_info) const
  {
    if (!is_out_data || i >= is_out_data->received.size())
      return check_acc_out_precomp(o, derivation, additional_derivations, i, tx_scan_info);
    tx_scan_info.received = is_out_data->received[i];
    tx_scan_info.money_transfered = tx_scan_info.received ? o.amount : 0;
    tx_scan_info.error = false;
  }

  void wallet2::check_acc_out_precomp_if_unseen(const quillstone::tx_out& o, const crypto::key_derivation& derivation,
                                                const std::vector<crypto::key_derivation>& additional_derivations,
                                                std::size_t i, const is_out_data* is_out_data,
                                                tx_scan_info_t& tx_scan_info, bool& already_seen) const
  {
    tx_scan_info.received.reset();
    if (already_seen)
      return;
    check_acc_out_precomp(o, derivation, additional_derivations, i, is_out_data, tx_scan_info);
    if (tx_scan_info.received)
      already_seen = true;
  }

  std::uint64_t decodeRct(const rct::rctSig& rv, const crypto::key_derivation& derivation, unsigned int i,
                          rct::key& mask, hw::device& hwdev)
  {
    // The amount key opens the amount and the mask: kept in locked pages and
    // wiped when the call ends.
    quex::mlocked<tools::scrubbed<crypto::ec_scalar>> scalar;
    hwdev.derivation_to_scalar(derivation, i, scalar);
    quex::mlocked<tools::scrubbed<rct::key>> amount_key;
    std::memcpy(amount_key.bytes, scalar.data, sizeof(amount_key.bytes));
    try
    {
      switch (rv.type)
      {
        case rct::rct_type_simple:
        case rct::rct_type_bulletproof:
        case rct::rct_type_bulletproof2:
        case rct::rct_type_clsag:
        case rct::rct_type_bulletproof_plus:
          return rct::decodeRctSimple(rv, amount_key, i, mask, hwdev);
        case rct::rct_type_full:
          return rct::decodeRct(rv, amount_key, i, mask, hwdev);
        default:
          // As a number: the byte comes from the transaction and may be
          // anything, a control character included.
          MERROR("Unsupported rct type: " << static_cast<unsigned>(rv.type));
          return 0;
      }
    }
    catch (const std::exception&)
    {
      MERROR("Failed to decode input " << i);
      return 0;
    }
  }
}
