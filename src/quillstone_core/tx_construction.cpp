/*
 * Builds and signs transactions from chosen sources and destinations. The outer entry points get a
 * transaction key from the device, make additional keys where the recipients need them, and hand
 * over to one routine that fills extra, inputs and outputs and then signs with ring signatures
 * (version 1) or RingCT (version 2). Outside the device's dummy mode the result must serialize,
 * and a signed one must also verify after being read back. Sources and destinations are reordered
 * in place on the way, so lists indexed in parallel with them have to be moved together or made
 * afterwards.
 */
#include "quillstone_core/tx_construction.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

#include "device/device.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "quillstone_account/keypair.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/apply_permutation.h"
#include "quillstone_core/destination_classification.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/random_shuffle.h"
#include "crypto/crypto_ops.h"
#include "rct_sigs/rct_build.h"
#include "ringct/rct_ops.h"
#include "rct_sigs/rct_verify.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quillstone
{
  namespace
  {
    // Gathers the bits of all bytes instead of stopping at the first non-zero one, so the loop's
    // length does not depend on the secret.
    bool is_zero_key(const crypto::secret_key& key)
    {
      unsigned char any = 0;
      for (const char byte : key.data)
        any |= static_cast<unsigned char>(byte);
      return any == 0;
    }

    // Additional keys are needed as soon as the main transaction key cannot
    // serve every recipient: a subaddress needs R = r*D with its own D.
    bool need_additional_keys(std::size_t num_stdaddresses, std::size_t num_subaddresses)
    {
      // One subaddress alone needs none, and neither do five standard addresses; one subaddress
      // beside one standard address does, and so do two subaddresses. The counts must be of
      // distinct addresses with the change left out, as classify_addresses delivers them.
      return num_subaddresses > 0 && (num_stdaddresses > 0 || num_subaddresses > 1);
    }

    // Adds without wrapping; false when the sum would pass 2^64 - 1.
    bool add_amount(std::uint64_t& sum, std::uint64_t amount)
    {
      // Compares with the room left instead of adding first, since an unsigned sum would wrap
      // silently. On failure the sum keeps its old value.
      if (amount > UINT64_MAX - sum)
        return false;
      sum += amount;
      return true;
    }

    // The text logged with a version-1 transaction: per input its ring keys,
    // its signatures, the prefix hash and the real position. No secret goes
    // into it.
    std::string ring_signatures_text(const transaction& tx, const std::vector<tx_source_entry>& sources,
                                     const crypto::hash& prefix_hash)
    {
      // Expects one signature list per source, in the same order, so it can run only after the
      // signing loop has appended them all.
      std::ostringstream text;
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        text << "pub_keys:\n";
        for (const auto& member : sources[i].outputs)
          text << quex::hex_for_log(member.second.dest) << "\n";
        text << "signatures:\n";
        for (const crypto::signature& sig : tx.signatures[i])
          text << quex::hex_for_log(sig) << "\n";
        text << "prefix_hash:" << quex::hex_for_log(prefix_hash) << "\n";
        text << "real_output: " << sources[i].real_output << "\n";
      }
      return text.str();
    }

    std::string transaction_hash_text(const transaction& tx)
    {
      // The text is for the log, so a hash that cannot be computed is shown as zeros and does not
      // fail the construction.
      crypto::hash h{};
      if (!get_transaction_hash(tx, h))
        h = crypto::hash{};
      return quex::hex_for_log(h);
    }

    // Opens and closes the device transaction around one construction; it
    // is closed on every exit, by an exception too.
    class device_transaction
    {
    public:
      explicit device_transaction(hw::device& hwdev) : m_hwdev(hwdev) {}
      ~device_transaction()
      {
        if (!m_open)
          return;
        try
        {
          m_hwdev.close_tx();
        }
        catch (...)
        {
          // unwinding already: the first exception goes on
        }
      }
      device_transaction(const device_transaction&) = delete;
      device_transaction& operator=(const device_transaction&) = delete;

      // The device picks the transaction secret key; a key that is no
      // reduced non-zero scalar would give away every output's derivation.
      bool open(crypto::secret_key& tx_key)
      {
        // Set before the device is asked, so that the destructor closes the transaction also when
        // opening fails, throws or yields a key refused below.
        m_open = true;
        if (!m_hwdev.open_tx(tx_key))
        {
          MERROR("Failed to open a transaction on the device");
          return false;
        }
        const unsigned char* key = reinterpret_cast<const unsigned char*>(tx_key.data);
        if (sc_check(key) != 0 || sc_isnonzero(key) == 0)
        {
          MERROR("Device returned an invalid transaction secret key");
          return false;
        }
        return true;
      }

      void close()
      {
        // Cleared first: should the device throw here, the destructor does not close a second
        // time.
        m_open = false;
        m_hwdev.close_tx();
      }

    private:
      hw::device& m_hwdev;
      bool m_open = false;
    };

    // Wipes the transaction secret key the device handed out unless the
    // transaction was built.
    struct transaction_key_wiper
    {
      crypto::secret_key& tx_key;
      // Starts as false, so an early return or an exception wipes the key; the caller must set it
      // once the transaction is built.
      bool keep = false;

      explicit transaction_key_wiper(crypto::secret_key& key) : tx_key(key) {}
      ~transaction_key_wiper()
      {
        if (!keep)
          memwipe(tx_key.data, sizeof(tx_key.data));
      }
      transaction_key_wiper(const transaction_key_wiper&) = delete;
      transaction_key_wiper& operator=(const transaction_key_wiper&) = delete;
    };

    // The signatures of a transaction read back from its blob, checked as
    // a node checks them, with the rings taken from the sources (in input
    // order) and the key images from the inputs.
    bool verify_signatures(transaction& tx, const std::vector<tx_source_entry>& sources)
    {
      // Each ring is matched with its input by position, so the sources must already be in the
      // order of the sorted inputs. For version 2 the message, rings and key images are written
      // into the given transaction before the check, which is why it is not const and the caller
      // passes a parsed copy.
      if (tx.vin.size() != sources.size())
        return false;
      std::vector<crypto::key_image> images;
      for (const txin_v& in : tx.vin)
      {
        const txin_to_key* to_key = std::get_if<txin_to_key>(&in);
        if (!to_key)
          return false;
        images.push_back(to_key->k_image);
      }
      const crypto::hash prefix_hash = get_transaction_prefix_hash(tx);

      if (tx.version == 1)
      {
        if (tx.signatures.size() != sources.size())
          return false;
        for (std::size_t i = 0; i < sources.size(); ++i)
        {
          std::vector<crypto::public_key> keys;
          for (const auto& member : sources[i].outputs)
            keys.push_back(to_public_key(member.second.dest));
          std::vector<const crypto::public_key*> key_pointers;
          for (const crypto::public_key& key : keys)
            key_pointers.push_back(&key);
          // The count is compared before the raw pointer is passed on, because the check reads as
          // many signatures as there are keys.
          if (tx.signatures[i].size() != keys.size() ||
              !crypto::check_ring_signature(prefix_hash, images[i], key_pointers.data(), key_pointers.size(),
                                            tx.signatures[i].data()))
            return false;
        }
        return true;
      }

      rct::rctSig& rv = tx.rct_signatures;
      rv.message = to_rct(prefix_hash);
      if (rv.type == rct::rct_type_full)
      {
        if (sources.size() != 1 || rv.p.MGs.size() != 1)
          return false;
        // The full form stores the ring by member first and input second: one input with a ring of
        // 11 gives 11 rows of one key each. The simple forms below store it by input first, so the
        // same ring is one row of 11.
        rv.mixRing.assign(sources[0].outputs.size(), {});
        for (std::size_t n = 0; n < sources[0].outputs.size(); ++n)
          rv.mixRing[n].push_back(sources[0].outputs[n].second);
        rv.p.MGs[0].II = {to_rct(images[0])};
        // The two calls check the two halves of the proof, selected by the flag: the semantics
        // (range proofs and amount balance) and the ring signature. Both must pass.
        return rct::verRct(rv, true) && rct::verRct(rv, false);
      }
      if (!rct::is_rct_simple(rv.type))
        return false;
      rv.mixRing.assign(sources.size(), {});
      for (std::size_t i = 0; i < sources.size(); ++i)
        for (const auto& member : sources[i].outputs)
          rv.mixRing[i].push_back(member.second);
      const bool clsag = rct::is_rct_clsag(rv.type);
      // The number of ring signatures is checked against the sources before the loop below writes
      // a key image into each one by index.
      if ((clsag ? rv.p.CLSAGs.size() : rv.p.MGs.size()) != sources.size())
        return false;
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        if (clsag)
          rv.p.CLSAGs[i].I = to_rct(images[i]);
        else
          rv.p.MGs[i].II = {to_rct(images[i])};
      }
      return rct::verRctSemanticsSimple(rv) && rct::verRctNonSemanticsSimple(rv);
    }

    // What is handed on must be what a node accepts: the transaction is
    // written and read back and, once signed, its signatures verify. The
    // ring plausibility rules are not applied here: they need the real size
    // of the chain, and would refuse for good rings picked elsewhere (a
    // reused ring, a set made by another wallet) that the wallet has
    // already weighed against it.
    bool check_built_transaction(const transaction& tx, const std::vector<tx_source_entry>& sources,
                                 bool signatures)
    {
      blobdata blob;
      if (!tx_to_blob(tx, blob))
      {
        MERROR("Failed to serialize the built transaction");
        return false;
      }
      // Without signatures there is nothing to verify, so being serializable is enough.
      if (!signatures)
        return true;
      transaction parsed;
      if (!parse_and_validate_tx_from_blob(blob, parsed) || !verify_signatures(parsed, sources))
      {
        MERROR("Built transaction fails verification");
        return false;
      }
      return true;
    }

    // Signs each input over the same prefix hash, which does not cover the signatures, so
    // appending them in the loop leaves it valid. Sources, key pairs and inputs are read by one
    // index and must have been permuted together.
    bool sign_version_1(transaction& tx, const std::vector<tx_source_entry>& sources,
                        const std::vector<keypair>& in_contexts, bool watch_only)
    {
      crypto::hash prefix_hash;
      get_transaction_prefix_hash(tx, prefix_hash);
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        const tx_source_entry& src = sources[i];
        std::vector<crypto::public_key> keys(src.outputs.size());
        std::vector<const crypto::public_key*> key_pointers(src.outputs.size());
        for (std::size_t n = 0; n < src.outputs.size(); ++n)
        {
          keys[n] = to_public_key(src.outputs[n].second.dest);
          key_pointers[n] = &keys[n];
        }
        // The list is given its full size with zero signatures first. The generator writes into it
        // in place, and for a watch-only account the zeros remain as placeholders of the right
        // count.
        tx.signatures.emplace_back(src.outputs.size(), crypto::signature{});
        if (watch_only)
          continue;
        const crypto::key_image& image = std::get<txin_to_key>(tx.vin[i]).k_image;
        // A ring member that is no point would leave the signatures zero: a
        // transaction no node accepts.
        if (!crypto::generate_ring_signature(prefix_hash, image, key_pointers.data(), key_pointers.size(),
                                             in_contexts[i].sec, src.real_output, tx.signatures.back().data()))
        {
          MERROR("Failed to generate ring signature for input " << i);
          return false;
        }
      }
      MCINFO("construct_tx", "transaction_created: " << transaction_hash_text(tx) << "\n"
                                                      << obj_to_json_str(tx) << "\n"
                                                      << ring_signatures_text(tx, sources, prefix_hash));
      return true;
    }

    // Collects secrets and amounts in input and output order, clears the amounts in the
    // transaction, hashes the prefix and only then makes the RingCT signature. The order matters:
    // the amounts are needed for the commitments and the fee, but the hash must be taken of the
    // prefix as it will be sent.
    bool sign_version_2(transaction& tx, const std::vector<tx_source_entry>& sources,
                        const std::vector<keypair>& in_contexts, const std::vector<rct::key>& amount_keys,
                        const rct::RCTConfig& rct_config, hw::device& hwdev)
    {
      // The full form assumes one real position for all rings, so it serves
      // a single ring only.
      const bool use_simple_rct = sources.size() > 1 || rct_config.range_proof_type != 0;

      rct::ctkeyV inSk;
      tools::wipe_contents_on_exit wipe_inSk(inSk);
      // Room for all inputs is taken up front, since growing the list would release a buffer still
      // holding secret keys that the wiper at scope end does not reach.
      inSk.reserve(sources.size());
      std::vector<rct::kvr_amount> inamounts, outamounts;
      std::vector<unsigned int> index;
      std::uint64_t amount_in = 0, amount_out = 0;
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        rct::ctkey pair;
        pair.dest = to_rct(in_contexts[i].sec);
        pair.mask = sources[i].mask;
        inSk.push_back(pair);
        // The list has its own copy now, and the wiper covers that one alone; this local copy of
        // the one-time secret key and mask must be wiped by hand.
        memwipe(&pair, sizeof(pair));
        inamounts.push_back(sources[i].amount);
        index.push_back(static_cast<unsigned int>(sources[i].real_output));
        amount_in += sources[i].amount;
      }

      rct::keyV destination_keys;
      for (const tx_out& out : tx.vout)
      {
        crypto::public_key key;
        if (!get_output_public_key(out, key))
          return false;
        // The output keys are read back from the outputs already made, so the signature is bound
        // to the same keys, in the same order, as the transaction lists them.
        destination_keys.push_back(to_rct(key));
        outamounts.push_back(out.amount);
        amount_out += out.amount;
      }

      rct::ctkeyM mixRing;
      if (use_simple_rct)
      {
        // One row per input, holding that input's whole ring: two inputs with rings of 16 give two
        // rows of 16.
        mixRing.resize(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i)
          for (const auto& member : sources[i].outputs)
            mixRing[i].push_back(member.second);
      }
      else
      {
        // One row per ring member instead. This branch is reached with a single source, so each
        // row holds one key.
        const std::size_t ring_size = sources[0].outputs.size();
        mixRing.resize(ring_size);
        for (std::size_t n = 0; n < ring_size; ++n)
          for (const tx_source_entry& src : sources)
            mixRing[n].push_back(src.outputs[n].second);
      }

      // The full form takes the fee as one more amount after the real outputs: inputs of 100 and
      // outputs of 90 append 10. The simple form gets the same difference as an argument of its
      // own. A zero fee appends nothing.
      if (!use_simple_rct && amount_in > amount_out)
        outamounts.push_back(amount_in - amount_out);

      // The amounts are hidden from here on; inputs spending outputs of
      // the first version keep theirs in the clear.
      for (std::size_t i = 0; i < tx.vin.size(); ++i)
        if (sources[i].rct)
          std::get<txin_to_key>(tx.vin[i]).amount = 0;
      for (tx_out& out : tx.vout)
        out.amount = 0;

      // The device's hash is what the ring signatures sign; any other hash
      // than the transaction's makes signatures that no node accepts.
      crypto::hash prefix_hash{};
      // Taken after the amounts were cleared, since they are part of the prefix; an earlier hash
      // would belong to a different transaction.
      get_transaction_prefix_hash(tx, prefix_hash, hwdev);
      if (prefix_hash != get_transaction_prefix_hash(tx))
      {
        MERROR("Device returned a wrong transaction prefix hash");
        return false;
      }
      const rct::key message = to_rct(prefix_hash);

      rct::ctkeyV outSk;
      tools::wipe_contents_on_exit wipe_outSk(outSk);
      if (use_simple_rct)
        tx.rct_signatures = rct::genRctSimple(message, inSk, destination_keys, inamounts, outamounts,
                                              amount_in - amount_out, mixRing, amount_keys, index, outSk,
                                              rct_config, hwdev);
      else
        tx.rct_signatures = rct::genRct(message, inSk, destination_keys, outamounts, mixRing, amount_keys,
                                        index[0], outSk, rct_config, hwdev);

      // One secret entry is expected for each output; the fee, although listed among the amounts
      // in the full form, has none.
      if (outSk.size() != tx.vout.size())
      {
        MERROR("outSk size does not match vout");
        return false;
      }
      MCINFO("construct_tx", "transaction_created: " << transaction_hash_text(tx) << "\n"
                                                      << obj_to_json_str(tx) << "\n");
      return true;
    }
  }

  // Encrypts a short payment id found in extra, leaves a long one as it is, and otherwise tries to
  // add an encrypted dummy of zeros when there are at most two destinations. Extra that cannot be
  // parsed is logged and left alone, and that still counts as success. False means that a payment
  // id was given but is ambiguous, misplaced or cannot be encrypted.
  bool encrypt_payment_id_in_tx_extra(std::vector<std::uint8_t>& extra,
                                      const std::vector<tx_destination_entry>& destinations,
                                      const std::optional<account_public_address>& change_addr,
                                      const crypto::secret_key& tx_key, hw::device& hwdev, const char* log_category)
  {
    std::vector<tx_extra_field> tx_extra_fields;
    if (!parse_tx_extra(extra, tx_extra_fields))
    {
      MCWARNING(log_category, "Failed to parse tx extra");
      return true;
    }

    // Only the first nonce is looked at below: an id in a later one would
    // go on the chain as it stands (a short one unencrypted, beside a
    // dummy) or be dropped.
    std::size_t payment_ids = 0;
    // The second flag records that an id was found after the first nonce field. An id in the first
    // nonce leaves it false; a plain nonce followed by one with an id sets it.
    bool first_nonce = true, later_payment_id = false;
    for (const tx_extra_field& field : tx_extra_fields)
    {
      const tx_extra_nonce* nonce = std::get_if<tx_extra_nonce>(&field);
      if (!nonce)
        continue;
      crypto::hash8 id8;
      crypto::hash id;
      if (get_encrypted_payment_id_from_tx_extra_nonce(nonce->nonce, id8) ||
          get_payment_id_from_tx_extra_nonce(nonce->nonce, id))
      {
        ++payment_ids;
        later_payment_id = later_payment_id || !first_nonce;
      }
      first_nonce = false;
    }
    if (payment_ids > 1)
    {
      MCERROR(log_category, "Only one payment id is allowed in tx extra, found " << payment_ids);
      return false;
    }
    if (later_payment_id)
    {
      MCERROR(log_category, "Payment id in tx extra is not in its first nonce");
      return false;
    }

    bool add_dummy_payment_id = true;
    tx_extra_nonce extra_nonce;
    // Finds the first nonce field, the one the checks above have established as the only place
    // where an id can be.
    if (find_tx_extra_field_by_type(tx_extra_fields, extra_nonce))
    {
      crypto::hash8 payment_id8{};
      crypto::hash payment_id{};
      if (get_encrypted_payment_id_from_tx_extra_nonce(extra_nonce.nonce, payment_id8))
      {
        MCDEBUG(log_category, "Encrypting payment id " << quex::hex_for_log(payment_id8));
        const crypto::public_key view_key_pub = get_destination_view_key_pub(destinations, change_addr);
        if (view_key_pub == crypto::null_pkey)
        {
          MCERROR(log_category, "Destinations have to have exactly one output to support encrypted payment ids");
          return false;
        }
        // Encrypts in place: afterwards the variable holds the encrypted id that is written back
        // into extra.
        if (!hwdev.encrypt_payment_id(payment_id8, view_key_pub, tx_key))
        {
          MCERROR(log_category, "Failed to encrypt payment id");
          return false;
        }
        blobdata nonce;
        set_encrypted_payment_id_to_tx_extra_nonce(nonce, payment_id8);
        // The nonce with the clear id must go before the encrypted one is added, or both would end
        // up in the transaction.
        remove_field_from_tx_extra(extra, typeid(tx_extra_nonce));
        if (!add_extra_nonce_to_tx_extra(extra, nonce))
        {
          MCERROR(log_category, "Failed to add encrypted payment id to tx extra");
          return false;
        }
        MCINFO(log_category, "Encrypted payment ID: " << quex::hex_for_log(payment_id8));
        add_dummy_payment_id = false;
      }
      else if (get_payment_id_from_tx_extra_nonce(extra_nonce.nonce, payment_id))
      {
        // A long id is neither encrypted nor accompanied by a dummy.
        add_dummy_payment_id = false;
      }
    }

    // Typically one recipient and the change. Making the dummy look real takes a single
    // recipient's key, so two different paying recipients yield none. Failures here are logged but
    // do not stop the transaction, since no id of the user is lost.
    if (add_dummy_payment_id && destinations.size() <= 2)
    {
      crypto::hash8 payment_id8{};
      const crypto::public_key view_key_pub = get_destination_view_key_pub(destinations, change_addr);
      if (view_key_pub == crypto::null_pkey)
      {
        MCERROR(log_category, "Failed to get key to encrypt dummy payment id with");
      }
      else if (!hwdev.encrypt_payment_id(payment_id8, view_key_pub, tx_key))
      {
        // A clear zero id would mark the transaction; better none.
        MCWARNING(log_category, "Failed to encrypt dummy payment id, none added");
      }
      else
      {
        blobdata nonce;
        set_encrypted_payment_id_to_tx_extra_nonce(nonce, payment_id8);
        if (!add_extra_nonce_to_tx_extra(extra, nonce))
          MCERROR(log_category, "Failed to add dummy encrypted payment id to tx extra");
      }
    }
    return true;
  }

  // Does the actual construction with keys chosen by the caller. Sources are sorted and, on
  // request, destinations shuffled in the caller's own lists, so the caller sees the final order
  // afterwards. Several failures return early and leave a partly filled transaction, which must
  // not be used.
  bool construct_tx_with_tx_key(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                                std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                                const std::optional<account_public_address>& change_addr,
                                const std::vector<std::uint8_t>& extra, transaction& tx,
                                const crypto::secret_key& tx_key,
                                const std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                                const rct::RCTConfig& rct_config, bool shuffle_outs, bool use_view_tags)
  {
    hw::device& hwdev = sender_account_keys.get_device();
    if (sources.empty())
    {
      MERROR("Empty sources");
      return false;
    }

    std::vector<rct::key> amount_keys;
    // Declared right beside the list, so the amount keys are wiped on each of the many returns
    // below.
    tools::wipe_contents_on_exit wipe_amount_keys(amount_keys);

    tx.set_null();
    tx.version = rct ? 2 : 1;
    tx.unlock_time = 0;
    tx.extra = extra;

    // Runs on the transaction's own copy of extra, before the public key is put in, and leaves the
    // caller's extra as it was.
    if (!encrypt_payment_id_in_tx_extra(tx.extra, destinations, change_addr, tx_key, hwdev,
                                        QUEX_DEFAULT_LOG_CATEGORY))
      return false;

    // Inputs: the one-time key pair of each real output (kept for signing)
    // and its key image.
    std::vector<keypair> in_contexts;
    in_contexts.reserve(sources.size());
    std::uint64_t summary_inputs_money = 0;
    for (std::size_t idx = 0; idx < sources.size(); ++idx)
    {
      const tx_source_entry& src_entr = sources[idx];
      // The real output is looked up by this index further down, so it must lie inside the ring.
      // An empty ring fails here too, because no index is below zero members.
      if (src_entr.real_output >= src_entr.outputs.size())
      {
        MERROR("real_output index (" << src_entr.real_output << ")bigger than output_keys.size()="
                                     << src_entr.outputs.size());
        return false;
      }
      // The signatures take the members in list order while the offsets
      // name them in ascending order: any other order makes a transaction
      // that cannot verify.
      for (std::size_t n = 1; n < src_entr.outputs.size(); ++n)
      {
        if (src_entr.outputs[n].first < src_entr.outputs[n - 1].first)
        {
          MERROR("Ring members of input " << idx << " are not in ascending order of global index");
          return false;
        }
      }
      if (!add_amount(summary_inputs_money, src_entr.amount))
      {
        MERROR("Transaction inputs money overflows at input " << idx);
        return false;
      }

      in_contexts.emplace_back();
      keypair& in_ephemeral = in_contexts.back();
      crypto::key_image img{};
      const rct::key& real_key = src_entr.outputs[src_entr.real_output].second.dest;
      const crypto::public_key out_key = to_public_key(real_key);
      // Derives the one-time key pair for the output from the account's keys and the transaction
      // key it was received with, together with the key image. The subaddress map lets it
      // recognise outputs received on the account's subaddresses.
      if (!generate_key_image_helper(sender_account_keys, subaddresses, out_key, src_entr.real_out_tx_key,
                                     src_entr.real_out_additional_tx_keys, src_entr.real_output_in_tx_index,
                                     in_ephemeral, img, hwdev))
      {
        MERROR("Key image generation failed!");
        return false;
      }

      // The derived public key must equal the ring member claimed as real. A mismatch means that
      // the source data do not belong together or to this account, and the secret key obtained
      // could not sign for that member.
      if (!rct::equalKeys(to_rct(in_ephemeral.pub), real_key))
      {
        MERROR("derived public key mismatch with output public key at index "
               << idx << ", real out " << src_entr.real_output << "! \nderived_key:" << quex::hex_of(in_ephemeral.pub)
               << "\nreal output_public_key:" << quex::hex_of(out_key));
        MERROR("amount " << src_entr.amount << ", rct " << (src_entr.rct ? 1 : 0));
        MERROR("tx pubkey " << quex::hex_for_log(src_entr.real_out_tx_key) << ", real_output_in_tx_index "
                            << src_entr.real_output_in_tx_index);
        return false;
      }

      txin_to_key input_to_key;
      input_to_key.amount = src_entr.amount;
      input_to_key.k_image = img;
      for (const auto& member : src_entr.outputs)
        input_to_key.key_offsets.push_back(member.first);
      // Turns the global indices into steps from the previous one: 5, 9, 12 become 5, 4, 3. This
      // relies on the ascending order checked above, as a descending pair would make an unsigned
      // step wrap.
      input_to_key.key_offsets = absolute_output_offsets_to_relative(input_to_key.key_offsets);
      tx.vin.push_back(input_to_key);
    }

    // Must happen before the outputs are made: each output's key depends on its index, and
    // additional keys are matched to destinations by position, so a later shuffle would break
    // both.
    if (shuffle_outs)
      shuffle_with_crypto_random(destinations);

    // Canonical input order: key images descending as byte strings, so the
    // order tells nothing about the wallet's choice.
    std::vector<std::size_t> ins_order(sources.size());
    // Positions are sorted instead of the inputs themselves, because three parallel lists have to
    // follow the same order.
    std::iota(ins_order.begin(), ins_order.end(), 0);
    std::sort(ins_order.begin(), ins_order.end(), [&tx](std::size_t a, std::size_t b) {
      const crypto::key_image& ka = std::get<txin_to_key>(tx.vin[a]).k_image;
      const crypto::key_image& kb = std::get<txin_to_key>(tx.vin[b]).k_image;
      return std::memcmp(ka.data, kb.data, sizeof(ka.data)) > 0;
    });
    // Inputs, key pairs and sources are swapped together. If one stayed behind, an input would be
    // signed with another input's key or ring.
    tools::apply_permutation(ins_order, [&](std::size_t a, std::size_t b) {
      std::swap(tx.vin[a], tx.vin[b]);
      std::swap(in_contexts[a], in_contexts[b]);
      std::swap(sources[a], sources[b]);
    });

    // The transaction public key: r*D for a single subaddress recipient,
    // r*G otherwise.
    std::size_t num_stdaddresses = 0, num_subaddresses = 0;
    account_public_address single_dest_subaddress{};
    classify_addresses(destinations, change_addr, num_stdaddresses, num_subaddresses, single_dest_subaddress);
    const tools::scrubbed<rct::key> secret_tx_key{to_rct(tx_key)};
    rct::key txkey_pub_rct;
    // A lone subaddress is multiplied with its own spend key as D, so that its owner can find the
    // payment with the view key. Change does not affect the choice, as it was left out of the
    // counts.
    const bool txkey_pub_made =
      num_stdaddresses == 0 && num_subaddresses == 1
        ? hwdev.scalarmultKey(txkey_pub_rct, to_rct(single_dest_subaddress.m_spend_public_key), secret_tx_key)
        : hwdev.scalarmultBase(txkey_pub_rct, secret_tx_key);
    if (!txkey_pub_made)
    {
      MERROR("Device failed to make the transaction public key");
      return false;
    }
    const crypto::public_key txkey_pub = to_public_key(txkey_pub_rct);
    // An older public key in the given extra is removed first, so that recipients do not derive
    // from a key unrelated to these outputs.
    remove_field_from_tx_extra(tx.extra, typeid(tx_extra_pub_key));
    add_tx_pub_key_to_extra(tx, txkey_pub);

    const bool need_additional_txkeys = need_additional_keys(num_stdaddresses, num_subaddresses);
    // One key per destination is required, change and repeated addresses included, since the
    // device picks them by output index. Three destinations need three keys, even if two of them
    // pay one address.
    if (need_additional_txkeys && destinations.size() != additional_tx_keys.size())
    {
      MERROR("Wrong amount of additional tx keys");
      return false;
    }

    // Reserved so that the device's appends never leave an unwiped copy of
    // the amount keys behind in a released buffer.
    amount_keys.reserve(destinations.size());
    std::vector<crypto::public_key> additional_tx_public_keys;
    std::uint64_t summary_outs_money = 0;
    std::size_t output_index = 0;
    for (const tx_destination_entry& dst_entr : destinations)
    {
      // Version 1 shows amounts in the clear and refuses zero outputs; version 2 lets them pass,
      // for instance as a dummy second output.
      if (dst_entr.amount == 0 && tx.version == 1)
      {
        MERROR("Destination with wrong amount: " << dst_entr.amount);
        return false;
      }
      crypto::public_key out_eph_public_key;
      crypto::view_tag view_tag{};
      // Makes the one-time key and view tag for the output at this index, and appends its amount
      // key and, where needed, its additional public key to the lists. Calling it in output order
      // keeps those lists aligned with the outputs.
      if (!hwdev.generate_output_ephemeral_keys(tx.version, sender_account_keys, txkey_pub, tx_key, dst_entr,
                                                change_addr, output_index, need_additional_txkeys,
                                                additional_tx_keys, additional_tx_public_keys, amount_keys,
                                                out_eph_public_key, use_view_tags, view_tag))
        return false;

      tx_out out;
      set_tx_out(dst_entr.amount, out_eph_public_key, use_view_tags, view_tag, out);
      tx.vout.push_back(out);
      ++output_index;
      // Checked for overflow because a wrapped sum could look smaller than the inputs and pass the
      // balance test below.
      if (!add_amount(summary_outs_money, dst_entr.amount))
      {
        MERROR("Transaction outputs money overflows at output " << output_index - 1);
        return false;
      }
    }

    // Public and secret additional keys must pair up one to one, also in the case where none were
    // called for.
    if (additional_tx_public_keys.size() != additional_tx_keys.size())
    {
      MERROR("Internal error creating additional public keys");
      return false;
    }

    // Fields of this type carried over from the given extra are dropped even if no new ones
    // follow, since they would not match these outputs.
    remove_field_from_tx_extra(tx.extra, typeid(tx_extra_additional_pub_keys));
    MDEBUG("tx pubkey: " << quex::hex_for_log(txkey_pub));
    if (need_additional_txkeys)
    {
      MDEBUG("additional tx pubkeys: ");
      for (const crypto::public_key& key : additional_tx_public_keys)
        MDEBUG(quex::hex_for_log(key));
      add_additional_tx_pub_keys_to_extra(tx.extra, additional_tx_public_keys);
    }

    // Sorted once the last field is in, and before the prefix is hashed, as extra is part of what
    // gets signed. The size test after it therefore sees the final extra.
    if (!sort_tx_extra(tx.extra, tx.extra))
      return false;

    if (tx.extra.size() > max_tx_extra_size)
    {
      MERROR("TX extra size (" << tx.extra.size() << ") is greater than max allowed (" << max_tx_extra_size << ")");
      return false;
    }

    // Whatever the inputs hold beyond the outputs is the fee: inputs of 100 and outputs of 97
    // leave 3. Equal sums pass with no fee. The signing step subtracts the two without checking
    // again, so this test must come before it.
    if (summary_outs_money > summary_inputs_money)
    {
      MERROR("Transaction inputs money (" << summary_inputs_money << ") less than outputs money ("
                                          << summary_outs_money << ")");
      return false;
    }

    // A view-only wallet builds the transaction for a signer elsewhere.
    const bool watch_only = is_zero_key(sender_account_keys.m_spend_secret_key);
    if (watch_only)
      MDEBUG("Null secret key, skipping signatures");

    const bool signed_ok = tx.version == 1
                             ? sign_version_1(tx, sources, in_contexts, watch_only)
                             : sign_version_2(tx, sources, in_contexts, amount_keys, rct_config, hwdev);
    if (!signed_ok)
      return false;

    // Outputs, amounts and signatures were changed directly, and a hash may have been cached while
    // logging.
    tx.invalidate_hashes();

    // A transaction sized with dummy proofs is never sent; one from a
    // view-only account is signed elsewhere, and checked there.
    if (hwdev.get_mode() != hw::device::create_dummy && !check_built_transaction(tx, sources, !watch_only))
    {
      // Clears the refused transaction, so the caller is not left with something that looks
      // complete.
      tx.set_null();
      return false;
    }
    return true;
  }

  // Wraps the construction in a device transaction and supplies its keys. On success the caller
  // receives the transaction key and any additional keys made here, which are needed later to
  // prove the payment. On failure the transaction key is wiped and the caller's additional list is
  // not replaced.
  bool construct_tx_and_get_tx_key(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                                   std::vector<tx_source_entry>& sources,
                                   std::vector<tx_destination_entry>& destinations,
                                   const std::optional<account_public_address>& change_addr,
                                   const std::vector<std::uint8_t>& extra, transaction& tx, crypto::secret_key& tx_key,
                                   std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                                   const rct::RCTConfig& rct_config, bool use_view_tags)
  {
    hw::device& hwdev = sender_account_keys.get_device();
    // The keys made here reach the caller only with a transaction built
    // from them; the caller's own list is replaced only then. The made
    // additional keys wipe themselves when the local list goes.
    transaction_key_wiper key_wiper(tx_key);
    // Declared after the key wiper and so destroyed before it: on a failure the device transaction
    // is closed first and the key wiped next.
    device_transaction device_tx(hwdev);
    if (!device_tx.open(tx_key))
      return false;

    std::size_t num_stdaddresses = 0, num_subaddresses = 0;
    account_public_address single_dest_subaddress{};
    // The same classification is repeated during construction, after the shuffle. The counts do
    // not depend on the order of destinations, so both places reach the same decision about
    // additional keys.
    classify_addresses(destinations, change_addr, num_stdaddresses, num_subaddresses, single_dest_subaddress);
    const bool make_additional_keys = need_additional_keys(num_stdaddresses, num_subaddresses);
    std::vector<crypto::secret_key> made_additional_keys;
    if (make_additional_keys)
    {
      // Reserved: a reallocation would leave unwiped copies behind.
      made_additional_keys.reserve(destinations.size());
      // One independent key for each destination, in the number the construction checks for. The
      // public half is dropped, because the device makes the public keys that go into extra.
      for (std::size_t i = 0; i < destinations.size(); ++i)
        made_additional_keys.push_back(keypair::generate(hwdev).sec);
    }

    // If no additional keys are made here, the caller's list is passed through, and it must then
    // fit what the construction expects. Shuffling is always on along this path.
    const bool built = construct_tx_with_tx_key(sender_account_keys, subaddresses, sources, destinations, change_addr,
                                                extra, tx, tx_key,
                                                make_additional_keys ? made_additional_keys : additional_tx_keys, rct,
                                                rct_config, true, use_view_tags);
    // Closing comes before the key is marked to be kept: if the device throws here, the wiper
    // still clears the key.
    device_tx.close();
    key_wiper.keep = built;
    // Swapping hands over the buffer itself, so no further copy of the secret keys arises; the
    // caller's former list goes away with the local one.
    if (built && make_additional_keys)
      additional_tx_keys.swap(made_additional_keys);
    return built;
  }

  // The plain form for version 1 transactions, without RingCT and view tags. It knows the
  // account's main address alone, entered at index 0, 0, so outputs received on other subaddresses
  // are not recognised as spendable. The destinations are copied because the shuffle would reorder
  // them; the sources are still sorted in the caller's list. The transaction key is not handed
  // out.
  bool construct_tx(const account_keys& sender_account_keys, std::vector<tx_source_entry>& sources,
                    const std::vector<tx_destination_entry>& destinations,
                    const std::optional<account_public_address>& change_addr, const std::vector<std::uint8_t>& extra,
                    transaction& tx)
  {
    subaddress_map subaddresses;
    subaddresses[sender_account_keys.m_account_address.m_spend_public_key] = {0, 0};
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional_tx_keys;
    std::vector<tx_destination_entry> destinations_copy = destinations;
    return construct_tx_and_get_tx_key(sender_account_keys, subaddresses, sources, destinations_copy, change_addr,
                                       extra, tx, tx_key, additional_tx_keys, false, {0, 0}, false);
  }
}
