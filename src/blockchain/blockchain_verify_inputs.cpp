// The admission rules of a transaction's inputs, judged before any ring is
// read: two outputs for version 2, the ring sizes the fork version allows,
// the transaction version bounds and strictly decreasing key images.
#include "blockchain/blockchain.h"

#include <cstring>
#include <limits>

#include "consensus/tx_rules.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::check_tx_admission_rules(const transaction& tx, const crypto::hash& tx_hash,
                                            std::uint8_t hf_version, tx_verification_context& tvc) const
  {
    if (hf_version >= consensus::two_outputs_from && tx.version >= 2 && tx.vout.size() < 2)
    {
      MCERROR("verify", "Tx " << quex::hex_for_log(tx_hash) << " has fewer than two outputs");
      tvc.m_too_few_outputs = true;
      return false;
    }
    if (hf_version < 2)
      return true;

    const std::uint64_t min_mixin = consensus::min_mixin(hf_version);
    std::uint64_t mixable = 0, unmixable = 0;
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max(), largest = 0;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key == nullptr)
        continue;
      if (key->amount == 0)
        ++mixable;
      else
      {
        const std::uint64_t count = m_db->get_num_outputs(key->amount);
        MDEBUG("output size " << print_money(key->amount) << ": " << count << " available");
        if (count > min_mixin)
          ++mixable;
        else
          ++unmixable;
      }
      const std::uint64_t mixin = std::uint64_t(key->key_offsets.size()) - 1;
      smallest = std::min(smallest, mixin);
      largest = std::max(largest, mixin);
    }

    MDEBUG("Mixin: " << smallest << "-" << largest);
    const std::string tx_text = "Tx " + quex::hex_for_log(tx_hash);
    switch (consensus::check_ring_sizes(hf_version, smallest, largest, mixable, unmixable))
    {
    case consensus::ring_size_verdict::ok:
      break;
    case consensus::ring_size_verdict::varying:
      MCERROR("verify", tx_text << " has varying ring size (" << smallest + 1 << "-" << largest + 1
                                << "), it should be constant");
      tvc.m_low_mixin = true;
      return false;
    case consensus::ring_size_verdict::too_low_no_unmixable:
      MCERROR("verify", tx_text << " has too low ring size (" << smallest + 1 << "), and no unmixable inputs");
      tvc.m_low_mixin = true;
      return false;
    case consensus::ring_size_verdict::too_low_many_mixable:
      MCERROR("verify", tx_text << " has too low ring size (" << smallest + 1
                                << "), and more than one mixable input with unmixable inputs");
      tvc.m_low_mixin = true;
      return false;
    case consensus::ring_size_verdict::invalid_size:
      MCERROR("verify", tx_text << " has invalid ring size (" << smallest + 1 << "), it should be " << min_mixin + 1);
      tvc.m_low_mixin = true;
      return false;
    }

    const std::uint64_t max_version = consensus::max_tx_version(hf_version);
    const std::uint64_t min_version = consensus::min_tx_version(hf_version, unmixable != 0);
    if (tx.version > max_version)
    {
      MCERROR("verify", "transaction version " << tx.version << " is higher than max accepted version "
                                               << max_version);
      tvc.m_verification_failed = true;
      return false;
    }
    if (tx.version < min_version)
    {
      MCERROR("verify", "transaction version " << tx.version << " is lower than min accepted version "
                                               << min_version);
      tvc.m_verification_failed = true;
      return false;
    }

    if (hf_version >= consensus::sorted_key_images_from)
    {
      const crypto::key_image* last = nullptr;
      for (const txin_v& in : tx.vin)
      {
        const txin_to_key* key = std::get_if<txin_to_key>(&in);
        if (key == nullptr)
          continue;
        if (last != nullptr && std::memcmp(key->k_image.data, last->data, sizeof(last->data)) >= 0)
        {
          MCERROR("verify", "transaction has unsorted inputs");
          tvc.m_verification_failed = true;
          return false;
        }
        last = &key->k_image;
      }
    }
    return true;
  }
}
