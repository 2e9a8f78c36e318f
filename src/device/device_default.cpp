/*
 * Carries out the key operations in memory, largely by passing them to the crypto and rct
 * libraries and turning the outcome into the interface's true or false. Subaddress keys start from
 * get_subaddress_secret_key, whose scalar times the base point is added to the account's spend
 * key, and generate_output_ephemeral_keys builds one output from the derivation methods. Secrets
 * are read from the account_keys passed in, so they must be in clear at the call. Beyond its name
 * and number, the device's state is the mode, held per thread; locking has no effect.
 */
#include "device/device_default.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "crypto/crypto_ops.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "mlocker.h"
#include "device/account_keys.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace hw
{
  namespace core
  {
    namespace
    {
      // Both types hold the same 32 bytes, an encoded curve point. The copy changes only the type
      // and does not check that the bytes decode.
      rct::key pk2rct(const crypto::public_key& pk)
      {
        rct::key k;
        std::memcpy(k.bytes, pk.data, sizeof(k.bytes));
        return k;
      }

      crypto::public_key rct2pk(const rct::key& k)
      {
        crypto::public_key pk;
        std::memcpy(pk.data, k.bytes, sizeof(pk.data));
        return pk;
      }

      unsigned char* uc(void* p) { return static_cast<unsigned char*>(p); }
      const unsigned char* uc(const void* p) { return static_cast<const unsigned char*>(p); }

      // Requests for the device's own keys end here: it holds none and works on the account_keys
      // given with each call. The number in the message is whatever constant the caller passes.
      [[noreturn]] void not_supported(const char* operation, int line)
      {
        throw std::runtime_error(std::string("device function not supported: ") + operation + " (device line " +
                                 std::to_string(line) + ").");
      }

      // Input of generate_chacha_key: two scalars and one tail byte, 65 bytes. A struct of one
      // char array has no padding, so its size is the exact length hashed.
      struct chacha_key_input
      {
        char data[2 * sizeof(crypto::ec_scalar) + 1];
      };

      // Input for a subaddress scalar: 8 + 32 + 4 + 4 = 48 bytes, again without padding.
      struct subaddress_key_input
      {
        char data[8 + sizeof(crypto::ec_scalar) + 2 * sizeof(uint32_t)];
      };


      // Writes the low byte first whatever the host's byte order, so an index hashes to the same
      // scalar on every machine: 258 (0x0102) becomes 02 01 00 00.
      void put_le32(char* out, uint32_t v)
      {
        for (int i = 0; i < 4; ++i)
          out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
      }
    }

    void register_software_device(std::map<std::string, std::unique_ptr<device>>& registry)
    {
      // One software device per process; the registry that owns it is made
      // once.
      static device_default* default_core_device = nullptr;
      if (!default_core_device)
      {
        default_core_device = new device_default();
        default_core_device->set_name("default_core_device");
      }
      // The table key "default" is the name the account_keys constructor looks up; get_name on the
      // same device answers "default_core_device".
      registry.emplace("default", std::unique_ptr<device>(default_core_device));
    }

    bool device_default::set_name(const std::string& name)
    {
      if (&name != &this->name)
        this->name = name;
      return true;
    }

    std::string device_default::get_name() const
    {
      return name;
    }

    // There is nothing to open or close, so the setup steps succeed without effect, and the other
    // methods do not depend on them having run.
    bool device_default::init() { return true; }
    bool device_default::release() { return true; }
    bool device_default::connect() { return true; }
    bool device_default::disconnect() { return true; }

    namespace
    {
      std::atomic<std::uint64_t> next_instance{1};

      // The modes this thread has set, by device instance, for the
      // instances not at `none`: a handful at most. Instances are told
      // apart by a number never reused, so a device made where another one
      // was never inherits its mode.
      thread_local std::vector<std::pair<std::uint64_t, device::device_mode>> thread_modes;
    }

    device_default::device_default() : instance(next_instance.fetch_add(1, std::memory_order_relaxed)) {}

    // The mode belongs to the calling thread: one thread can scan in parse while another builds in
    // create_real. A thread must set and reset its own mode, and one that has set none reads none.
    bool device_default::set_mode(device_mode m)
    {
      const auto held = std::find_if(thread_modes.begin(), thread_modes.end(),
                                     [this](const auto& entry) { return entry.first == instance; });
      if (m == none)
      {
        // Returning to none removes the entry, so the list holds only modes in force and look-ups
        // stay short.
        if (held != thread_modes.end())
          thread_modes.erase(held);
      }
      else if (held != thread_modes.end())
        held->second = m;
      else
        thread_modes.emplace_back(instance, m);
      return true;
    }

    // Reads the calling thread's list, not the base class's mode member, which set_mode here
    // leaves untouched.
    device::device_mode device_default::get_mode() const
    {
      for (const auto& entry : thread_modes)
        if (entry.first == instance)
          return entry.second;
      return none;
    }

    // Scoped guards work on this device but exclude nobody: try_lock succeeds even while another
    // thread holds a guard. Data that threads share needs a lock of its own.
    void device_default::lock() {}
    void device_default::unlock() {}
    bool device_default::try_lock() { return true; }

    bool device_default::get_public_address(quillstone::account_public_address& pubkey)
    {
      not_supported("get_public_address", 114);
    }

    bool device_default::get_secret_keys(crypto::secret_key& viewkey, crypto::secret_key& spendkey)
    {
      not_supported("get_secret_keys", 117);
    }

    // The order of the two secret keys, the tail byte and kdf_rounds all enter the result:
    // changing one gives another key, and data encrypted under the old key no longer opens. Both
    // secrets must be in clear, since encrypted bytes would be hashed just the same and yield a
    // different key without an error.
    bool device_default::generate_chacha_key(const quillstone::account_keys& keys, crypto::chacha_key& key,
                                             uint64_t kdf_rounds)
    {
      quex::mlocked<tools::scrubbed<chacha_key_input>> data;
      std::memcpy(data.data, keys.m_view_secret_key.data, sizeof(crypto::ec_scalar));
      std::memcpy(data.data + sizeof(crypto::ec_scalar), keys.m_spend_secret_key.data, sizeof(crypto::ec_scalar));
      data.data[2 * sizeof(crypto::ec_scalar)] = static_cast<char>(0x8c);
      crypto::generate_chacha_key(data.data, sizeof(data.data), key, kdf_rounds);
      return true;
    }

    // Goes the opposite way to derive_public_key: from an output's one-time key it takes away the
    // part made from the derivation and index, leaving the spend key the output was sent to.
    bool device_default::derive_subaddress_public_key(const crypto::public_key& pub,
                                                      const crypto::key_derivation& derivation,
                                                      const std::size_t output_index, crypto::public_key& derived_pub)
    {
      return crypto::derive_subaddress_public_key(pub, derivation, output_index, derived_pub);
    }

    crypto::public_key device_default::get_subaddress_spend_public_key(const quillstone::account_keys& keys,
                                                                       const quillstone::subaddress_index& index)
    {
      // Index (0, 0) is the main address, not a derived one, so its spend key is returned
      // unchanged.
      if (index.is_zero())
        return keys.m_account_address.m_spend_public_key;

      // The result is B + mG, with B the account's spend public key. The scalar m needs only the
      // view secret key, so a view-only account can compute its subaddresses too.
      const crypto::secret_key m = get_subaddress_secret_key(keys.m_view_secret_key, index);
      crypto::public_key M;
      crypto::secret_key_to_public_key(m, M);
      return rct2pk(rct::addKeys(pk2rct(keys.m_account_address.m_spend_public_key), pk2rct(M)));
    }

    // Gives the same key per index as get_subaddress_spend_public_key, in index order. An empty
    // range yields an empty vector, but the spend key is decoded first, so a malformed one is
    // reported even then.
    std::vector<crypto::public_key> device_default::get_subaddress_spend_public_keys(
      const quillstone::account_keys& keys, uint32_t account, uint32_t begin, uint32_t end)
    {
      // Must come before end - begin: in unsigned arithmetic 3 - 5 wraps to 4294967294, and the
      // reserve would ask for that many keys.
      if (begin > end)
        MERROR_THROW("begin > end");

      std::vector<crypto::public_key> pkeys;
      pkeys.reserve(end - begin);

      // Decoding the spend key once for the whole range is what makes this
      // form worth having when a wallet fills its subaddress table.
      ge_p3 p3;
      // Decoding in variable time is acceptable because the spend public key is no secret.
      if (ge_frombytes_vartime(&p3, uc(keys.m_account_address.m_spend_public_key.data)) != 0)
        MERROR_THROW("ge_frombytes_vartime failed to convert spend public key");
      // ge_add takes its second operand in cached form; converting once here spares the loop the
      // repeated work.
      ge_cached cached;
      ge_p3_to_cached(&cached, &p3);

      for (uint32_t idx = begin; idx < end; ++idx)
      {
        const quillstone::subaddress_index index{account, idx};
        // For account 0 and the range [0, 3), slot 0 gets the main spend key and slots 1 and 2 are
        // derived. Account 1 derives its minor 0 as well.
        if (index.is_zero())
        {
          pkeys.push_back(keys.m_account_address.m_spend_public_key);
          continue;
        }
        const crypto::secret_key m = get_subaddress_secret_key(keys.m_view_secret_key, index);
        ge_p3 mG;
        ge_scalarmult_base(&mG, uc(m.data));
        ge_p1p1 sum_p1p1;
        ge_add(&sum_p1p1, &mG, &cached);
        // ge_add leaves its sum in the p1p1 form, which ge_p3_tobytes does not take, hence the
        // conversion before encoding.
        ge_p3 sum;
        ge_p1p1_to_p3(&sum, &sum_p1p1);
        crypto::public_key D;
        ge_p3_tobytes(uc(D.data), &sum);
        pkeys.push_back(D);
      }
      return pkeys;
    }

    quillstone::account_public_address device_default::get_subaddress(const quillstone::account_keys& keys,
                                                                      const quillstone::subaddress_index& index)
    {
      if (index.is_zero())
        return keys.m_account_address;

      const crypto::public_key D = get_subaddress_spend_public_key(keys, index);
      // The view secret is copied because the rct call takes an rct::key; the wrapper wipes the
      // copy when it goes out of scope.
      tools::scrubbed<rct::key> a;
      std::memcpy(a.bytes, keys.m_view_secret_key.data, sizeof(a.bytes));
      quillstone::account_public_address address;
      address.m_spend_public_key = D;
      // A subaddress's view public key is aD, not aG as in the main address. A sender therefore
      // publishes rD in place of rG, and the owner's a(rD) equals the sender's r(aD).
      address.m_view_public_key = rct2pk(rct::scalarmultKey(pk2rct(D), a));
      return address;
    }

    // Hashes the view secret key and the index to the scalar m. Index (0, 0) gets no special
    // treatment here: it yields an ordinary scalar that does not belong to the main address, so
    // callers must test for it first, as the public-key methods do.
    crypto::secret_key device_default::get_subaddress_secret_key(const crypto::secret_key& a,
                                                                 const quillstone::subaddress_index& index)
    {
      // "SubAddr" and its terminating zero, the view secret key, then major
      // and minor as 4 bytes little-endian each.
      quex::mlocked<tools::scrubbed<subaddress_key_input>> data;
      std::memcpy(data.data, "SubAddr", 8);
      std::memcpy(data.data + 8, a.data, sizeof(crypto::ec_scalar));
      // With 32-byte scalars, major fills bytes 40 to 43 and minor bytes 44 to 47, which ends the
      // buffer exactly.
      put_le32(data.data + 8 + sizeof(crypto::ec_scalar), index.major);
      put_le32(data.data + 12 + sizeof(crypto::ec_scalar), index.minor);
      crypto::secret_key m;
      crypto::hash_to_scalar(data.data, sizeof(data.data), m);
      return m;
    }

    // Recomputes the public key from the secret one and compares the two. A secret key that cannot
    // be converted gives false just as a mismatch does, so the caller cannot tell them apart.
    bool device_default::verify_keys(const crypto::secret_key& secret_key, const crypto::public_key& public_key)
    {
      crypto::public_key calculated;
      if (!crypto::secret_key_to_public_key(secret_key, calculated))
        return false;
      return calculated == public_key;
    }

    // True says only that the rct call returned; anything it throws passes through to the caller.
    // The same holds for the other methods here that end in a plain return true.
    bool device_default::scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a)
    {
      rct::scalarmultKey(aP, P, a);
      return true;
    }

    bool device_default::scalarmultBase(rct::key& aG, const rct::key& a)
    {
      rct::scalarmultBase(aG, a);
      return true;
    }

    // Adds modulo the group order, so the sum is again a reduced scalar. The operands are loaded
    // before the result is written, so r may be the same object as a or b.
    bool device_default::sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a,
                                       const crypto::secret_key& b)
    {
      sc_add(uc(r.data), uc(a.data), uc(b.data));
      return true;
    }

    crypto::secret_key device_default::generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                                     const crypto::secret_key& recovery_key, bool recover)
    {
      return crypto::generate_keys(pub, sec, recovery_key, recover);
    }

    bool device_default::generate_key_derivation(const crypto::public_key& key1, const crypto::secret_key& key2,
                                                 crypto::key_derivation& derivation)
    {
      return crypto::generate_key_derivation(key1, key2, derivation);
    }

    // Derivations here are computed in full from the keys, so there is nothing to adjust: the
    // derivation stays as it came and the other arguments are not read.
    bool device_default::adjust_derivation(crypto::key_derivation& derivation, const crypto::public_key& tx_public_key,
                                           const std::vector<crypto::public_key>& additional_tx_public_keys,
                                           const crypto::key_derivation& main_derivation,
                                           const std::vector<crypto::key_derivation>& additional_derivations)
    {
      return true;
    }

    bool device_default::derivation_to_scalar(const crypto::key_derivation& derivation,
                                              const std::size_t output_index, crypto::ec_scalar& res)
    {
      crypto::derivation_to_scalar(derivation, output_index, res);
      return true;
    }

    // Secret-side partner of derive_public_key: with the same derivation and index, the result is
    // the secret key of the one-time key derived from the matching public key. For an output sent
    // to a subaddress, the scalar from get_subaddress_secret_key has to be added as well.
    bool device_default::derive_secret_key(const crypto::key_derivation& derivation, const std::size_t output_index,
                                           const crypto::secret_key& sec, crypto::secret_key& derived_sec)
    {
      crypto::derive_secret_key(derivation, output_index, sec, derived_sec);
      return true;
    }

    bool device_default::derive_public_key(const crypto::key_derivation& derivation, const std::size_t output_index,
                                           const crypto::public_key& pub, crypto::public_key& derived_pub)
    {
      return crypto::derive_public_key(derivation, output_index, pub, derived_pub);
    }

    bool device_default::secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub)
    {
      return crypto::secret_key_to_public_key(sec, pub);
    }

    // The image comes from both arguments, so sec must be the one-time secret key of pub. The
    // pairing is not tested here; verify_keys can do that beforehand.
    bool device_default::generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                                            crypto::key_image& image)
    {
      crypto::generate_key_image(pub, sec, image);
      return true;
    }

    bool device_default::derive_view_tag(const crypto::key_derivation& derivation, const std::size_t output_index,
                                         crypto::view_tag& view_tag)
    {
      crypto::derive_view_tag(derivation, output_index, view_tag);
      return true;
    }

    void device_default::generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                                           const crypto::public_key& A, const std::optional<crypto::public_key>& B,
                                           const crypto::public_key& D, const crypto::secret_key& r,
                                           crypto::signature& sig)
    {
      crypto::generate_tx_proof(prefix_hash, R, A, B, D, r, sig);
    }

    // Makes a fresh transaction key pair and returns only the secret half. The public half is
    // dropped, so the caller computes the one it publishes, which may be built on a subaddress's
    // spend key rather than on G.
    bool device_default::open_tx(crypto::secret_key& tx_key)
    {
      crypto::public_key tx_pub;
      generate_keys(tx_pub, tx_key, crypto::secret_key(), false);
      return true;
    }

    void device_default::get_transaction_prefix_hash(const quillstone::transaction_prefix& tx, crypto::hash& h)
    {
      quillstone::get_transaction_prefix_hash(tx, h);
    }

    // XORs the 8-byte id with the first 8 bytes of a hash over the derivation and a tail byte.
    // Sender and recipient reach the same pad from opposite halves: one has the transaction secret
    // key and the view public key, the other the transaction public key and the view secret key.
    bool device_default::encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                                            const crypto::secret_key& secret_key)
    {
      constexpr unsigned char encrypted_payment_id_domain = 0x8d;

      tools::scrubbed<crypto::key_derivation> derivation;
      // A public key that is not a valid point fails here, before payment_id has been touched.
      if (!generate_key_derivation(public_key, secret_key, derivation))
        return false;

      tools::scrubbed<std::array<char, sizeof(crypto::key_derivation) + 1>> data;
      std::memcpy(data.data(), derivation.data, sizeof(crypto::key_derivation));
      data[sizeof(crypto::key_derivation)] = static_cast<char>(encrypted_payment_id_domain);
      tools::scrubbed<crypto::hash> pad;
      crypto::qs_fast_hash(data.data(), data.size(), pad);
      for (std::size_t i = 0; i < sizeof(payment_id.data); ++i)
        payment_id.data[i] ^= pad.data[i];
      return true;
    }

    rct::key device_default::genCommitmentMask(const rct::key& amount_key)
    {
      return rct::genCommitmentMask(amount_key);
    }

    // Works in place, so on return the parameter named unmasked holds the encoded values. Reading
    // the amount back with ecdhDecode takes the same shared secret and the same short_amount.
    bool device_default::ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount)
    {
      rct::ecdhEncode(unmasked, sharedSec, short_amount);
      return true;
    }

    bool device_default::ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount)
    {
      rct::ecdhDecode(masked, sharedSec, short_amount);
      return true;
    }

    // Makes one output's one-time key and the data that goes with it. Call it once per output in
    // index order: the two vectors are appended to, not indexed, so entry i belongs to output i
    // only then. The last step can fail after both have grown, so on false they may already hold
    // an entry for this output.
    bool device_default::generate_output_ephemeral_keys(
      const std::size_t tx_version, const quillstone::account_keys& sender_account_keys,
      const crypto::public_key& txkey_pub, const crypto::secret_key& tx_key,
      const quillstone::tx_destination_entry& dst_entr,
      const std::optional<quillstone::account_public_address>& change_addr, const std::size_t output_index,
      const bool& need_additional_txkeys, const std::vector<crypto::secret_key>& additional_tx_keys,
      std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<rct::key>& amount_keys,
      crypto::public_key& out_eph_public_key, const bool use_view_tags, crypto::view_tag& view_tag)
    {
      crypto::secret_key additional_txkey;
      crypto::public_key additional_txkey_pub{};
      if (need_additional_txkeys)
      {
        // The caller is meant to supply one key per output; a shorter list
        // is refused rather than read past its end.
        if (output_index >= additional_tx_keys.size())
        {
          MERROR("at creation outs: no additional tx key for output " << output_index << " (only "
                                                                      << additional_tx_keys.size() << ")");
          return false;
        }
        additional_txkey = additional_tx_keys[output_index];
        tools::scrubbed<rct::key> sk;
        std::memcpy(sk.bytes, additional_txkey.data, sizeof(sk.bytes));
        // The key published for this output is sD for a subaddress with spend key D, and sG for a
        // plain address. A subaddress's view key is aD, so only with sD does the recipient's a(sD)
        // meet the sender's s(aD).
        if (dst_entr.is_subaddress)
          additional_txkey_pub = rct2pk(rct::scalarmultKey(pk2rct(dst_entr.addr.m_spend_public_key), sk));
        else
          additional_txkey_pub = rct2pk(rct::scalarmultBase(sk));
      }

      tools::scrubbed<crypto::key_derivation> derivation;
      // Change is found later by multiplying the view secret key with the published main key, so
      // the same product is taken here. Using tx_key with the sender's own view public key would
      // agree only if the main key is rG; if it was built on a recipient's spend key, the wallet
      // would miss its change.
      if (change_addr && dst_entr.addr == *change_addr)
      {
        // Sending to oneself: the sender's view key opens the main key.
        if (!generate_key_derivation(txkey_pub, sender_account_keys.m_view_secret_key, derivation))
        {
          MERROR("at creation outs: failed to generate_key_derivation("
                 << quex::hex_for_log(txkey_pub) << ", <viewkey>)");
          return false;
        }
      }
      else
      {
        // The choice must mirror the public key the recipient will use: a subaddress output with
        // additional keys goes with its own key, anything else with the shared transaction key.
        const crypto::secret_key& sec =
          (dst_entr.is_subaddress && need_additional_txkeys) ? additional_txkey : tx_key;
        if (!generate_key_derivation(dst_entr.addr.m_view_public_key, sec, derivation))
        {
          MERROR("at creation outs: failed to generate_key_derivation("
                 << quex::hex_for_log(dst_entr.addr.m_view_public_key) << ")");
          return false;
        }
      }

      // Pushed for plain addresses and change too, although their derivations do not use it,
      // because the recipient finds the key by output position.
      if (need_additional_txkeys)
        additional_tx_public_keys.push_back(additional_txkey_pub);

      // Version 1 outputs carry their amounts in clear, so nothing is pushed for them and
      // amount_keys stays as it was.
      if (tx_version > 1)
      {
        quex::mlocked<tools::scrubbed<crypto::ec_scalar>> amount_key;
        // The scalar depends only on the derivation and the output index. The recipient reaches it
        // from its own side of the derivation and can then decode the amount.
        derivation_to_scalar(derivation, output_index, amount_key);
        tools::scrubbed<rct::key> k;
        std::memcpy(k.bytes, amount_key.data, sizeof(k.bytes));
        amount_keys.push_back(k);
      }

      // When tags are off, view_tag keeps whatever the caller had in it.
      if (use_view_tags)
        derive_view_tag(derivation, output_index, view_tag);

      // The output index goes into the key, so two outputs to the same address under one
      // derivation still get different one-time keys. A spend key that does not decode makes this
      // step fail.
      if (!derive_public_key(derivation, output_index, dst_entr.addr.m_spend_public_key, out_eph_public_key))
      {
        MERROR("at creation outs: failed to derive_public_key("
               << output_index << ", " << quex::hex_for_log(dst_entr.addr.m_spend_public_key) << ")");
        return false;
      }
      return true;
    }

    // Only hashes enters the result; the blob, the sizes and outPk have no effect on this device.
    bool device_default::mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                                       const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash)
    {
      prehash = rct::qs_fast_hash(hashes);
      return true;
    }

    // Draws a random nonce a and returns aG and aHP = aH with the key image II = xx H. A nonce
    // must stay secret and serve one signature only: two responses s1 = a - c1 x and s2 = a - c2 x
    // differ by (c2 - c1) x, which gives the secret key away.
    bool device_default::mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG,
                                       rct::key& aHP, rct::key& II)
    {
      rct::keyPairGen(a, aG);
      rct::scalarmultKey(aHP, H, a);
      rct::scalarmultKey(II, H, xx);
      return true;
    }

    // For rows without a key image, where the nonce and aG are enough. The same rule against reuse
    // applies.
    bool device_default::mlsag_prepare(rct::key& a, rct::key& aG)
    {
      rct::keyPairGen(a, aG);
      return true;
    }

    bool device_default::mlsag_hash(const rct::keyV& toHash, rct::key& c_old)
    {
      c_old = rct::hash_to_scalar(toHash);
      return true;
    }

    bool device_default::mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha,
                                    const std::size_t rows, const std::size_t dsRows, rct::keyV& ss)
    {
      // dsRows is only checked against rows; the formula below is the same for rows with a key
      // image and rows without.
      if (dsRows > rows)
        MERROR_THROW("dsRows greater than rows");
      if (xx.size() != rows)
        MERROR_THROW("xx size does not match rows");
      if (alpha.size() != rows)
        MERROR_THROW("alpha size does not match rows");
      // The responses are written by index, so the caller must size ss beforehand; it is not
      // resized here.
      if (ss.size() != rows)
        MERROR_THROW("ss size does not match rows");
      // Each response is alpha - c * xx modulo the group order. With alpha 20, c 3 and xx 4 it is
      // 8, and a verifier adding 8G and 3 times the public key 4G comes back to 20G, the
      // commitment made from the nonce.
      for (std::size_t j = 0; j < rows; ++j)
        sc_mulsub(ss[j].bytes, c.bytes, xx[j].bytes, alpha[j].bytes);
      return true;
    }

    // One nonce covers both secrets, because clsag_sign folds p and z into a single scalar. The
    // products aH, I = pH and D = zH must share the same H, or the signature's two equations no
    // longer agree.
    bool device_default::clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D,
                                       const rct::key& H, rct::key& a, rct::key& aG, rct::key& aH)
    {
      rct::keyPairGen(a, aG);
      rct::scalarmultKey(aH, H, a);
      rct::scalarmultKey(I, H, p);
      rct::scalarmultKey(D, H, z);
      return true;
    }

    bool device_default::clsag_hash(const rct::keyV& data, rct::key& hash)
    {
      hash = rct::hash_to_scalar(data);
      return true;
    }

    bool device_default::clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                                    const rct::key& mu_P, const rct::key& mu_C, rct::key& s)
    {
      // s = a - c * (mu_P * p + mu_C * z)
      tools::scrubbed<rct::key> t;
      // With a 50, c 2, mu_P 3, p 4, mu_C 5 and z 2, t is first 12, then 5 * 2 + 12 = 22, and s is
      // 50 - 2 * 22 = 6. In the second step t is both operand and result, which works because the
      // operands are loaded before the write.
      sc_mul(t.bytes, mu_P.bytes, p.bytes);
      sc_muladd(t.bytes, mu_C.bytes, z.bytes, t.bytes);
      // The nonce a must be the one clsag_prepare returned for this signature, since the challenge
      // c was hashed over its aG and aH.
      sc_mulsub(s.bytes, c.bytes, t.bytes, a.bytes);
      return true;
    }

    // open_tx leaves nothing behind in this device, so there is nothing to undo here.
    bool device_default::close_tx()
    {
      return true;
    }
  }
}
