#include "wallet/rules/payment_id_choice.h"

#include "quillstone_basic/tx_extra_utils.h"

namespace tools
{
namespace rules
{
  payment_id_choice choose_payment_id(const std::vector<quillstone::tx_extra_field>& fields,
                                      std::uint8_t block_version)
  {
    payment_id_choice choice;
    quillstone::tx_extra_nonce nonce;
    if (!quillstone::find_tx_extra_field_by_type(fields, nonce))
      return choice;
    if (quillstone::get_encrypted_payment_id_from_tx_extra_nonce(nonce.nonce, choice.short_id))
      choice.kind = payment_id_choice::encrypted;
    else if (quillstone::get_payment_id_from_tx_extra_nonce(nonce.nonce, choice.long_id))
    {
      if (block_version >= plain_payment_id_ignored_from_version)
      {
        choice.kind = payment_id_choice::plain_ignored;
        choice.long_id = crypto::hash{};
      }
      else
        choice.kind = payment_id_choice::plain;
    }
    return choice;
  }
}
}
