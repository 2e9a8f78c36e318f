// What the pending record of a built transaction tells beyond its fields:
// the payment id it carries, a short one decrypted with the transaction's
// own key.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "log.h"
#include "quillstone_basic/tx_extra_utils.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  crypto::hash wallet2::get_payment_id(const pending_tx& ptx) const
  {
    // Fields read before a malformed one still count.
    std::vector<quillstone::tx_extra_field> tx_extra_fields;
    quillstone::parse_tx_extra(ptx.tx.extra, tx_extra_fields);
    crypto::hash payment_id{};
    quillstone::tx_extra_nonce extra_nonce;
    if (!quillstone::find_tx_extra_field_by_type(tx_extra_fields, extra_nonce))
      return payment_id;
    crypto::hash8 payment_id8{};
    if (quillstone::get_encrypted_payment_id_from_tx_extra_nonce(extra_nonce.nonce, payment_id8))
    {
      if (ptx.dests.empty())
      {
        MWARNING("Encrypted payment id found, but no destinations public key, cannot decrypt");
        return payment_id;
      }
      // The same operation decrypts.
      if (m_identity.m_account.get_device().encrypt_payment_id(payment_id8, ptx.dests.front().addr.m_view_public_key,
                                                               ptx.tx_key))
        std::memcpy(payment_id.data, payment_id8.data, sizeof(payment_id8.data));
      return payment_id;
    }
    if (!quillstone::get_payment_id_from_tx_extra_nonce(extra_nonce.nonce, payment_id))
      return crypto::hash{};
    return payment_id;
  }
}
