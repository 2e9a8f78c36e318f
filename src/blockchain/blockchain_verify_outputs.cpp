// The transaction checks that need no ring: the output and RingCT proof
// rules by fork version, the key-image double-spend checks against the
// chain, the output indices of stored transactions, and the leading version
// of a transaction blob.
#include "blockchain/blockchain.h"

#include <array>
#include <stdexcept>
#include <typeinfo>

#include "consensus/tx_rules.h"
#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Each listed entry is read as exactly 64 hex characters and compared with the transaction's
    // id; an entry that does not parse can match nothing and is passed over.
    bool is_grandfathered_tx(const transaction& tx)
    {
      const crypto::hash id = get_transaction_hash(tx);
      for (const char* text : consensus::grandfathered_tx_hashes)
      {
        crypto::hash h;
        if (quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(h.data), sizeof(h.data)}, {text, 64}) && h == id)
          return true;
      }
      return false;
    }

    // The output indices of `count` stored transactions from `tx_id` on;
    // false, logged, when the chain does not hold `tx_id`.
    bool read_output_indices(const BlockchainDB& db, const crypto::hash& tx_id, std::size_t count,
                             std::vector<std::vector<std::uint64_t>>& out)
    {
      // Filled by tx_exists, and read only after that call has reported the transaction as
      // present.
      std::uint64_t tx_index;
      if (!db.tx_exists(tx_id, tx_index))
      {
        MCERROR("verify", "get_tx_outputs_gindexs failed to find transaction with id = " << quex::hex_for_log(tx_id));
        return false;
      }
      out = db.get_tx_amount_output_indices(tx_index, count);
      return true;
    }

    const char* input_type_name(const txin_v& in)
    {
      return std::visit([](const auto& v) { return typeid(v).name(); }, in);
    }
  }

  // Judges the transaction from its own fields and the fork version, without taking the chain
  // lock. Each refusal goes through the lambda below, so a false result comes with
  // m_invalid_output set.
  bool Blockchain::check_tx_outputs(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    MTRACE("Blockchain::check_tx_outputs");
    const auto refuse = [&tvc] {
      tvc.m_invalid_output = true;
      return false;
    };
    if (hf_version >= 2 && tx.version == 1)
      for (const tx_out& o : tx.vout)
        if (!is_valid_decomposed_amount(o.amount))
          return refuse();
    // At fork version 2 a version-2 transaction with a visible amount still passes this step; from
    // 3 on, a single non-zero amount refuses it.
    if (hf_version >= 3 && tx.version >= 2)
      for (const tx_out& o : tx.vout)
        if (o.amount != 0)
          return refuse();
    if (tx.version >= 2)
    {
      const rct::rctSig& rv = tx.rct_signatures;
      // The exemption is handed over as a callable, so the hashing and the list search run only if
      // the rule check asks for them. A null result means no rule failed.
      const consensus::ringct_type_row* failed = consensus::failed_ringct_rule(
          hf_version, rv.type, !rv.p.bulletproofs.empty(), !rv.p.bulletproofs_plus.empty(), [&tx] {
            if (!is_grandfathered_tx(tx))
              return false;
            MDEBUG("Grandfathering quillstone::get_transaction_hash(tx) in");
            return true;
          });
      if (failed != nullptr)
      {
        MCERROR("verify", consensus::ringct_rule_message(*failed, rv.type));
        return refuse();
      }
    }
    if (!check_output_types(tx, hf_version))
      return refuse();
    return true;
  }

  // Each key image goes into keys_this_block before the chain is asked, so a repeat is refused
  // both inside one transaction and between transactions checked with the same container. Images
  // inserted before a refusal stay in it.
  bool Blockchain::check_for_double_spend(const transaction& tx, key_images_container& keys_this_block) const
  {
    MTRACE("Blockchain::check_for_double_spend");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    for (const txin_v& in : tx.vin)
    {
      if (std::holds_alternative<txin_gen>(in))
        continue;
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      // The order matters: the null test guards the dereferences after it, and the database is
      // asked only about an image that was new to the container.
      if (key == nullptr || !keys_this_block.insert(key->k_image).second || m_db->has_key_image(key->k_image))
      {
        MERROR("Double spend detected!");
        return false;
      }
    }
    return true;
  }

  // An input that is not a txin_to_key counts as spent, a txin_gen included, whereas
  // check_for_double_spend skips that one. A transaction without inputs gives false.
  bool Blockchain::have_tx_keyimges_as_spent(const transaction& tx) const
  {
    MTRACE("Blockchain::have_tx_keyimges_as_spent");
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key == nullptr)
      {
        MERROR("wrong variant type: " << input_type_name(in) << ", expected " << typeid(txin_to_key).name());
        return true;
      }
      if (have_tx_keyimg_as_spent(key->k_image))
        return true;
    }
    return false;
  }

  // The result is collected in a local and moved out at the end, so indexs keeps its old content
  // on failure.
  bool Blockchain::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const
  {
    MTRACE("Blockchain::get_tx_outputs_gindexs");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    std::vector<std::vector<std::uint64_t>> found;
    if (!read_output_indices(*m_db, tx_id, 1, found))
      return false;
    if (found.size() != 1)
    {
      MERROR("Wrong indices size");
      return false;
    }
    indexs = std::move(found.front());
    return true;
  }

  // Reads straight into indexs, unlike the single form: if 3 transactions are asked for and 2
  // lists come back, the call returns false but indexs holds those 2.
  bool Blockchain::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                          std::vector<std::vector<std::uint64_t>>& indexs) const
  {
    MTRACE("Blockchain::get_tx_outputs_gindexs");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (!read_output_indices(*m_db, tx_id, n_txes, indexs))
      return false;
    if (indexs.size() != n_txes)
    {
      MERROR("Wrong indexs size");
      return false;
    }
    return true;
  }

  // Decodes the leading variable-length integer, seven bits per byte with the lowest first and the
  // high bit meaning that more follow. The byte 0x02 gives 2; the bytes 0x80 0x01 give 0 + (1 <<
  // 7) = 128.
  std::uint64_t Blockchain::get_tx_version_from_blob(const blobdata& blob)
  {
    const auto fail = [] { return std::runtime_error("Internal error getting transaction version"); };
    if (blob.empty())
      throw fail();
    std::uint64_t version = 0;
    for (std::size_t k = 0; k < blob.size() && k < 10; ++k)
    {
      const std::uint8_t byte = static_cast<std::uint8_t>(blob[k]);
      // A zero byte after the first adds nothing, so 0x82 0x00 would be a second spelling of 2;
      // only the shortest form is accepted.
      if (k > 0 && byte == 0)
        throw fail();
      // The tenth byte is shifted by 63, which leaves room for one bit. Refusing 2 and above also
      // refuses a continuation bit here, so no value overflows 64 bits.
      if (k == 9 && byte >= 2)
        throw fail();
      version |= std::uint64_t(byte & 0x7f) << (7 * k);
      if ((byte & 0x80) == 0)
        return version;
    }
    return version;
  }
}
