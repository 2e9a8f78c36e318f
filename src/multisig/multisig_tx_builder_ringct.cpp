/*
 * Builds the unsigned transaction of a multisig spend in one pass. `init` fixes the fee, sorts the
 * inputs, derives the transaction secret keys from a hashed seed, makes the output keys, extra
 * field and inputs, and then hands over to `set_tx_rct_signatures`. The order is binding: the seed
 * hashes the key images in sorted order, the output keys depend on the shuffled destination
 * positions, and the prefix must be complete before the signature step hashes it. Helpers report
 * failure by returning false, which `init` passes on, and `m_initialized` becomes true only at the
 * end, so partial signing is refused until a build has succeeded. Reconstruction takes the same
 * path but keeps the given order and entropy, and compares the derived keys with the given ones.
 */
#include "multisig/multisig_tx_builder_ringct.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include "device/device.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "quillstone_account/keypair.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_core/destination_classification.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/random_shuffle.h"
#include "quillstone_core/tx_construction.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "multisig"

namespace multisig
{
  namespace signing
  {
    namespace
    {
      using quillstone::to_public_key;
      using quillstone::to_rct;
      using quillstone::to_secret_key;

      // Callers pass `sizeof(domain) - 1`, so the terminating zero is not hashed: the 25
      // characters of the seed domain are hashed as 25 bytes, not 26. Changing that would change
      // every key derived from it.
      rct::key hash_of_text(const char* text, std::size_t length)
      {
        rct::key h;
        rct::qs_fast_hash(h, text, length);
        return h;
      }

      // a + b over two 64-bit words.
      struct u128
      {
        std::uint64_t high = 0;
        std::uint64_t low = 0;

        void add(std::uint64_t amount)
        {
          // Unsigned addition wraps, and the sum is smaller than the addend exactly when it did.
          // With low at 2^64 - 1, adding 2 leaves low at 1, which is below 2, so high goes up by
          // one.
          low += amount;
          if (low < amount)
            ++high;
        }
      };

      // The fee, when the inputs cover the outputs and the difference fits
      // in 64 bits; sums of any size are exact.
      bool compute_fee(const std::vector<quillstone::tx_source_entry>& sources,
                       const std::vector<quillstone::tx_destination_entry>& destinations, std::uint64_t& fee)
      {
        u128 in, out;
        for (const auto& src : sources)
          in.add(src.amount);
        for (const auto& dst : destinations)
          out.add(dst.amount);
        // Equal sums pass and give a fee of 0. Once this test has passed, the subtraction of the
        // high words below, borrow included, cannot go under zero.
        if (in.high < out.high || (in.high == out.high && in.low < out.low))
          return false;
        // Subtraction by words. For inputs of 2^64 + 5 and outputs of 7, the low words 5 and 7
        // need a borrow, the high words give 1 - 0 - 1 = 0, and 5 - 7 wraps to 2^64 - 2, the exact
        // fee. A high word left over means the fee does not fit and the build is refused.
        const std::uint64_t borrow = in.low < out.low ? 1 : 0;
        if (in.high - out.high - borrow != 0)
          return false;
        fee = in.low - out.low;
        return true;
      }

      struct address_hash
      {
        std::size_t operator()(const quillstone::account_public_address& a) const noexcept
        {
          // The shift makes the two keys count differently, so swapping them, or using one key for
          // both, does not simply cancel out in the XOR. A collision costs only time, since the
          // set still compares whole addresses.
          return std::hash<crypto::public_key>()(a.m_spend_public_key) ^
                 (std::hash<crypto::public_key>()(a.m_view_public_key) << 1);
        }
      };

      // The payment-id handling, the transaction public key and the
      // additional public keys of the extra field, re-serialized in
      // canonical order at the end.
      bool set_tx_extra(const quillstone::account_keys& account_keys,
                        const std::vector<quillstone::tx_destination_entry>& destinations,
                        const quillstone::tx_destination_entry& change, const crypto::secret_key& tx_secret_key,
                        const crypto::public_key& tx_public_key,
                        const std::vector<crypto::public_key>& tx_aux_public_keys,
                        const std::vector<std::uint8_t>& extra, quillstone::transaction& tx)
      {
        hw::device& hwdev = account_keys.get_device();
        const std::optional<quillstone::account_public_address> change_addr = change.addr;
        // Both modes start again from the caller's bytes. In reconstruction this replaces the
        // extra field that came with the transaction, so the prefix hash covers what this signer
        // derived itself.
        tx.extra = extra;

        if (!quillstone::encrypt_payment_id_in_tx_extra(tx.extra, destinations, change_addr, tx_secret_key, hwdev,
                                                        QUEX_DEFAULT_LOG_CATEGORY))
          return false;

        // Key fields already present in the caller's bytes are taken out before the new ones go
        // in, so that an old key does not stand beside the current one. The additional keys are
        // removed even when none replace them.
        quillstone::remove_field_from_tx_extra(tx.extra, typeid(quillstone::tx_extra_pub_key));
        quillstone::add_tx_pub_key_to_extra(tx.extra, tx_public_key);
        quillstone::remove_field_from_tx_extra(tx.extra, typeid(quillstone::tx_extra_additional_pub_keys));
        MDEBUG("tx pubkey: " << quex::hex_for_log(tx_public_key));
        if (!tx_aux_public_keys.empty())
        {
          MDEBUG("additional tx pubkeys: ");
          for (const crypto::public_key& key : tx_aux_public_keys)
            MDEBUG(quex::hex_for_log(key));
          quillstone::add_additional_tx_pub_keys_to_extra(tx.extra, tx_aux_public_keys);
        }
        // Source and result are the same vector. The extra bytes enter the prefix hash, so all
        // signers have to arrive at the same field order or their shares would be made for
        // different messages.
        return quillstone::sort_tx_extra(tx.extra, tx.extra);
      }

      // Transaction secret keys, one-time output keys, amount keys and view
      // tags for the destinations in their current order, then the extra
      // field.
      bool compute_keys_for_destinations(const quillstone::account_keys& account_keys, std::uint32_t subaddr_account,
                                         const std::vector<quillstone::tx_destination_entry>& destinations,
                                         const quillstone::tx_destination_entry& change,
                                         const std::vector<std::uint8_t>& extra, bool use_view_tags,
                                         bool reconstruction, const crypto::secret_key& seed,
                                         crypto::secret_key& tx_secret_key,
                                         std::vector<crypto::secret_key>& tx_aux_secret_keys,
                                         rct::keyV& output_public_keys, rct::keyV& output_amount_secret_keys,
                                         std::vector<crypto::view_tag>& view_tags, quillstone::transaction& tx)
      {
        hw::device& hwdev = account_keys.get_device();

        // Change goes only to the account's own main address of the
        // spending account, and only as one of the destinations.
        if (change.amount != 0)
        {
          const quillstone::account_public_address own = hwdev.get_subaddress(account_keys, {subaddr_account, 0});
          if (own != change.addr)
            return false;
          const bool listed =
            std::any_of(destinations.begin(), destinations.end(),
                        [&](const quillstone::tx_destination_entry& d) { return d.addr == change.addr; });
          if (!listed)
            return false;
        }

        std::unordered_set<quillstone::account_public_address, address_hash> subaddress_recipients, std_recipients;
        for (const auto& dst : destinations)
        {
          // The change address is left out of the count even when `change.amount` is 0. The sets
          // also merge repeated payments to one address, so what is counted below is distinct
          // recipients, not outputs.
          if (dst.addr == change.addr)
            continue;
          if (dst.is_subaddress)
            subaddress_recipients.insert(dst.addr);
          else
            std_recipients.insert(dst.addr);
        }
        // Standard recipients share one transaction key however many they are, while each distinct
        // subaddress needs its own. Three standard addresses count as 0 + 1 and need no additional
        // keys; one subaddress alone counts as 1 + 0 and needs none either; one subaddress with
        // one standard address counts as 2 and does.
        const bool need_additional_keys =
          subaddress_recipients.size() + (std_recipients.empty() ? 0 : 1) > 1;
        // When additional keys are needed there is one per output, change included, after the main
        // key: three destinations take four keys, with `keys[0]` the main one and `keys[i + 1]`
        // belonging to output i.
        const std::size_t num_keys = need_additional_keys ? destinations.size() + 1 : 1;

        std::vector<crypto::secret_key> keys;
        make_tx_secret_keys(seed, num_keys, keys);
        if (!reconstruction)
        {
          tx_secret_key = keys[0];
          tx_aux_secret_keys.assign(keys.begin() + 1, keys.end());
        }
        else
        {
          // The length is compared before the loop indexes the list. A mismatch here or below
          // means that the given keys were not derived from this entropy and these inputs, and the
          // build stops before any output key is made.
          if (!(tx_secret_key == keys[0]) || tx_aux_secret_keys.size() != num_keys - 1)
            return false;
          for (std::size_t i = 1; i < num_keys; ++i)
            if (!(tx_aux_secret_keys[i - 1] == keys[i]))
              return false;
        }

        const tools::scrubbed<rct::key> secret_tx_key{to_rct(tx_secret_key)};
        rct::key tx_public_key_rct;
        // A sole recipient that is a subaddress gets r * D, with D its spend public key, because
        // its owner cannot derive the shared secret from r * G. In the other cases the public key
        // is the usual r * G.
        const bool tx_public_key_made =
          std_recipients.empty() && subaddress_recipients.size() == 1
            ? hwdev.scalarmultKey(tx_public_key_rct, to_rct(subaddress_recipients.begin()->m_spend_public_key),
                                  secret_tx_key)
            : hwdev.scalarmultBase(tx_public_key_rct, secret_tx_key);
        if (!tx_public_key_made)
        {
          MERROR("Device failed to make the transaction public key");
          return false;
        }
        const crypto::public_key tx_public_key = to_public_key(tx_public_key_rct);

        const std::optional<quillstone::account_public_address> change_addr = change.addr;
        std::vector<crypto::public_key> tx_aux_public_keys;
        output_public_keys.resize(destinations.size());
        view_tags.resize(destinations.size());
        // The position i goes into the derivation, so the same destinations in another order give
        // other one-time keys. This is why a reconstructing signer must receive the list already
        // shuffled.
        for (std::size_t i = 0; i < destinations.size(); ++i)
        {
          crypto::public_key output_public_key;
          if (!hwdev.generate_output_ephemeral_keys(2, account_keys, tx_public_key, tx_secret_key, destinations[i],
                                                    change_addr, i, need_additional_keys, tx_aux_secret_keys,
                                                    tx_aux_public_keys, output_amount_secret_keys,
                                                    output_public_key, use_view_tags, view_tags[i]))
            return false;
          output_public_keys[i] = to_rct(output_public_key);
        }

        // The device call fills the amount keys and the additional public keys as it goes. Their
        // counts are checked here because `commit_to_outputs` later reads one amount key per
        // destination without a bounds check.
        if (output_amount_secret_keys.size() != destinations.size())
          return false;
        if (tx_aux_public_keys.size() != tx_aux_secret_keys.size())
        {
          MERROR("Internal error creating additional public keys");
          return false;
        }

        return set_tx_extra(account_keys, destinations, change, tx_secret_key, tx_public_key, tx_aux_public_keys,
                            extra, tx);
      }

      bool set_tx_outputs(const rct::keyV& output_public_keys, bool use_view_tags,
                          const std::vector<crypto::view_tag>& view_tags, quillstone::transaction& tx)
      {
        // Two equal one-time keys would make one of the outputs unspendable.
        for (std::size_t i = 0; i < output_public_keys.size(); ++i)
          for (std::size_t j = i + 1; j < output_public_keys.size(); ++j)
            if (output_public_keys[i] == output_public_keys[j])
              return false;

        // The tags are read by output index below, so their count matters only when they are in
        // use; otherwise an empty tag is passed on.
        if (use_view_tags && view_tags.size() != output_public_keys.size())
        {
          MERROR("multisig signing protocol: internal error, view tag size mismatch.");
          return false;
        }
        // Outputs carry a plain amount of 0, as the real amounts live in the commitments and
        // encrypted fields of the signature part. In reconstruction the received outputs are
        // overwritten by the derived ones.
        tx.vout.resize(output_public_keys.size());
        for (std::size_t i = 0; i < output_public_keys.size(); ++i)
          quillstone::set_tx_out(0, to_public_key(output_public_keys[i]), use_view_tags,
                                 use_view_tags ? view_tags[i] : crypto::view_tag{}, tx.vout[i]);
        return true;
      }
    }

    void make_tx_secret_key_seed(const crypto::secret_key& tx_secret_key_entropy,
                                 const std::vector<quillstone::tx_source_entry>& sources, crypto::secret_key& seed)
    {
      // Hashing the key images along with the entropy ties the keys to this set of inputs: the
      // same entropy with other inputs gives other keys. The sources must already be in the order
      // `init` sorts them into, because swapping two changes the seed.
      static const char domain[] = "multisig_tx_privkeys_seed";
      rct::keyV hash_context;
      tools::wipe_contents_on_exit wipe_context(hash_context);
      // The exact size is reserved up front, four entries for two inputs. A vector that grew would
      // leave the entropy behind in a freed buffer that `wipe_context` cannot reach.
      hash_context.reserve(2 + sources.size());
      hash_context.push_back(hash_of_text(domain, sizeof(domain) - 1));
      hash_context.push_back(to_rct(tx_secret_key_entropy));
      for (const auto& src : sources)
        hash_context.push_back(src.multisig_kLRki.ki);
      const tools::scrubbed<rct::key> seed_key{rct::qs_fast_hash(hash_context)};
      seed = to_secret_key(seed_key);
    }

    void make_tx_secret_keys(const crypto::secret_key& seed, std::size_t count, std::vector<crypto::secret_key>& keys)
    {
      static const char domain[] = "multisig_tx_privkeys";
      rct::keyV hash_context(2);
      tools::wipe_contents_on_exit wipe_context(hash_context);
      hash_context[0] = to_rct(seed);
      hash_context[1] = hash_of_text(domain, sizeof(domain) - 1);
      keys.clear();
      keys.reserve(count);
      // Each key feeds the next: key 0 is Hs(seed, H(domain)), key 1 is Hs(seed, key 0), key 2 is
      // Hs(seed, key 1). The count does not enter the hash, so asking for one key or for four
      // gives the same `keys[0]`.
      for (std::size_t j = 0; j < count; ++j)
      {
        const tools::scrubbed<rct::key> key{rct::hash_to_scalar(hash_context)};
        keys.push_back(to_secret_key(key));
        hash_context[1] = key;
      }
    }

    // Freeing a vector does not clear its memory, so the weighted secrets are wiped explicitly.
    tx_builder_ringct_t::~tx_builder_ringct_t() { tools::wipe_contents(m_cached_w); }

    // The in-out arguments are changed along the way. After a false return the sources may be
    // sorted, the destinations shuffled and `unsigned_tx` partly rebuilt, so a caller should drop
    // them all rather than go on with them.
    bool tx_builder_ringct_t::init(const quillstone::account_keys& account_keys, const std::vector<std::uint8_t>& extra,
                                   std::uint32_t subaddr_account, const std::set<std::uint32_t>& subaddr_minor_indices,
                                   std::vector<quillstone::tx_source_entry>& sources,
                                   std::vector<quillstone::tx_destination_entry>& destinations,
                                   const quillstone::tx_destination_entry& change, const rct::RCTConfig& rct_config,
                                   bool use_rct, bool reconstruction, crypto::secret_key& tx_secret_key,
                                   std::vector<crypto::secret_key>& tx_aux_secret_keys,
                                   crypto::secret_key& tx_secret_key_entropy, quillstone::transaction& unsigned_tx)
    {
      m_reconstruction = reconstruction;
      // Cleared before anything can fail, so that after an unsuccessful second call the contexts
      // of an earlier build cannot be used for signing.
      m_initialized = false;
      // A previous fresh build's weighted secrets have no use any more.
      tools::wipe_contents(m_cached_w);
      if (!use_rct || sources.empty())
        return false;

      // In reconstruction the received transaction is kept, because its range proof,
      // pseudo-outputs and CLSAG frames are still read in `set_tx_rct_signatures`.
      if (!reconstruction)
        unsigned_tx.set_null();

      std::uint64_t fee = 0;
      if (!compute_fee(sources, destinations, fee))
        return false;

      // Set in both modes, so a received transaction's own version and unlock time do not reach
      // the prefix hash.
      unsigned_tx.version = 2;
      unsigned_tx.unlock_time = 0;

      // Every later per-input list follows this order.
      std::sort(sources.begin(), sources.end(),
                [](const quillstone::tx_source_entry& a, const quillstone::tx_source_entry& b) {
                  // Byte-wise descending: a key image starting with 0x9f goes before one starting
                  // with 0x12. The order feeds the seed, the inputs and the signature frames
                  // alike, so callers must pair nonces and shares with the sources as they come
                  // back, not as they were passed in.
                  return std::memcmp(a.multisig_kLRki.ki.bytes, b.multisig_kLRki.ki.bytes, 32) > 0;
                });

      if (!reconstruction)
        tx_secret_key_entropy = to_secret_key(rct::skGen());
      if (tx_secret_key_entropy == crypto::null_skey)
        return false;

      crypto::secret_key seed;
      make_tx_secret_key_seed(tx_secret_key_entropy, sources, seed);

      hw::device& hwdev = account_keys.get_device();
      // Maps each listed spend public key to its index, so the lookup below can recognise the
      // owner of an input. `subaddr_minor_indices` therefore has to cover the addresses on which
      // the inputs were received.
      quillstone::subaddress_map subaddresses;
      for (const std::uint32_t minor : subaddr_minor_indices)
        subaddresses[hwdev.get_subaddress_spend_public_key(account_keys, {subaddr_account, minor})] = {
          subaddr_account, minor};

      rct::keyV input_secret_keys;
      tools::wipe_contents_on_exit wipe_input_secret_keys(input_secret_keys);
      // Reserved in full so that appending never moves the secrets and leaves an unwiped copy
      // behind.
      input_secret_keys.reserve(sources.size());
      for (const auto& src : sources)
      {
        if (src.real_output >= src.outputs.size())
          return false;
        quillstone::keypair in_ephemeral;
        crypto::key_image unused_key_image;
        // Only the one-time secret is kept. The key image computed here comes from this signer's
        // keys alone, while the input has to carry the account's joint key image, taken from
        // `multisig_kLRki.ki` below.
        if (!quillstone::generate_key_image_helper(account_keys, subaddresses,
                                                   to_public_key(src.outputs[src.real_output].second.dest),
                                                   src.real_out_tx_key, src.real_out_additional_tx_keys,
                                                   src.real_output_in_tx_index, in_ephemeral, unused_key_image, hwdev))
          return false;
        input_secret_keys.push_back(to_rct(in_ephemeral.sec));
      }

      // Must come before the output keys are made, since they depend on position. A reconstructing
      // signer skips it, as a new order would give different outputs.
      if (!reconstruction)
        quillstone::shuffle_with_crypto_random(destinations);

      // Version 3 builds outputs without view tags and version 4 with them. Other versions are not
      // refused until `set_tx_rct_signatures`.
      const bool use_view_tags = rct_config.bp_version > 3;
      rct::keyV output_public_keys;
      rct::keyV output_amount_secret_keys;
      tools::wipe_contents_on_exit wipe_amount_keys(output_amount_secret_keys);
      std::vector<crypto::view_tag> view_tags;
      if (!compute_keys_for_destinations(account_keys, subaddr_account, destinations, change, extra, use_view_tags,
                                         reconstruction, seed, tx_secret_key, tx_aux_secret_keys, output_public_keys,
                                         output_amount_secret_keys, view_tags, unsigned_tx))
        return false;

      // Rebuilt from the sources in both modes, so inputs that came with a received transaction
      // are not carried over or doubled.
      unsigned_tx.vin.clear();
      for (const auto& src : sources)
      {
        quillstone::txin_to_key input;
        input.amount = 0;
        for (const auto& member : src.outputs)
          input.key_offsets.push_back(member.first);
        // The first index stays absolute and the others become distances: 100, 105, 112 is stored
        // as 100, 5, 7. `finalize_tx` repeats this conversion to check that its ring matches the
        // input.
        input.key_offsets = quillstone::absolute_output_offsets_to_relative(input.key_offsets);
        input.k_image = quillstone::to_key_image(src.multisig_kLRki.ki);
        unsigned_tx.vin.push_back(input);
      }

      if (!set_tx_outputs(output_public_keys, use_view_tags, view_tags, unsigned_tx))
        return false;

      // Comes last because it hashes the prefix: version, unlock time, inputs, outputs and extra
      // must all be final by now.
      if (!set_tx_rct_signatures(fee, sources, destinations, input_secret_keys, output_public_keys,
                                 output_amount_secret_keys, rct_config, reconstruction, unsigned_tx))
        return false;

      m_initialized = true;
      return true;
    }
  }
}
