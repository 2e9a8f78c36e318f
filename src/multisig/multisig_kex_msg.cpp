/*
 * Turns key exchange data into signed text and back, and refuses invalid input by throwing from
 * the constructor. The building constructors check their input, derive the signing public key and
 * hand over to construct_msg; the reading ones go through parse_and_validate_msg. Both directions
 * hash through get_msg_to_sign, which takes its data from the members, so these must be filled
 * before it is called. Because the text and the later-round keys are secret, wipe_text runs on
 * destruction, before an assignment and in a constructor that fails.
 */
#include "multisig/multisig_kex_msg.h"

#include <cstring>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "common/base58.h"
#include "crypto/crypto_ops.h"
#include "log.h"
#include "memwipe.h"
#include "multisig/public_key_memsafe.h"
#include "ringct/rct_ops.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "multisig"

namespace multisig
{
  // One constant, magic_size, cuts the magic off either kind of message, which works only while
  // both have the same length.
  static_assert(kex_msg_magic_v2_round1.size() == kex_msg_magic_v2_general.size(),
                "Multisig kex msg magic inconsistency.");
  // Keeps the minimum length demanded of a text long enough to hold this retired prefix as well.
  static_assert(kex_msg_magic_v2_round1.size() >= msg_magic_v1.size(), "Multisig kex msg magic inconsistency.");

  namespace
  {
    constexpr std::size_t magic_size = kex_msg_magic_v2_round1.size();
    // Round 1 body: message private key, signing public key, signature.
    constexpr std::size_t round1_body_size = 32 + 32 + 64;

    const unsigned char* bytes(const crypto::ec_scalar& s) { return reinterpret_cast<const unsigned char*>(s.data); }

    rct::key to_rct(const crypto::public_key& k)
    {
      rct::key r;
      std::memcpy(r.bytes, k.data, 32);
      return r;
    }

    // The identity belongs to the prime-order subgroup, so the subgroup test alone would let it
    // through.
    bool is_null_or_identity(const crypto::public_key& k)
    {
      return k == crypto::null_pkey || to_rct(k) == rct::identity;
    }

    // sc_check answers 0 only for a scalar reduced below the group order. Zero passes that test
    // and is refused separately, since its public key would be the identity.
    bool usable_scalar(const crypto::secret_key& k)
    {
      return sc_check(bytes(k)) == 0 && !(k == crypto::null_skey);
    }
  }

  // The keys of a list of messages that passed the subgroup test. Past round
  // 1 they are secrets shared by groups of signers: they stay on locked
  // pages and are wiped with the set.
  class multisig_kex_msg::checked_keys
  {
  public:
    // Not const, because it writes the scratch key; one set therefore cannot serve two threads at
    // once.
    bool contains(const crypto::public_key& key)
    {
      std::memcpy(m_lookup.data, key.data, sizeof(m_lookup.data));
      return m_keys.count(m_lookup) != 0;
    }

    // To be called only for a key that has just passed the subgroup test: a key added without it
    // would exempt its later copies too.
    void add(const crypto::public_key& key)
    {
      std::memcpy(m_lookup.data, key.data, sizeof(m_lookup.data));
      m_keys.insert(m_lookup);
    }

  private:
    // One locked scratch key for the look-ups rather than a temporary per
    // key, whose page would be locked and unlocked every time.
    crypto::public_key_memsafe m_lookup;
    std::unordered_set<crypto::public_key_memsafe> m_keys;
  };

  multisig_kex_msg::multisig_kex_msg(std::uint32_t round, const crypto::secret_key& signing_privkey,
                                     std::vector<crypto::public_key> msg_pubkeys,
                                     const crypto::secret_key& msg_privkey)
    : m_kex_round(round)
  {
    try
    {
      CHECK_AND_ASSERT_THROW_MES(round > 0, "Kex round must be > 0.");
      CHECK_AND_ASSERT_THROW_MES(usable_scalar(signing_privkey), "Invalid msg signing key.");

      if (round == 1)
      {
        CHECK_AND_ASSERT_THROW_MES(usable_scalar(msg_privkey), "Invalid msg privkey.");
        m_msg_privkey = msg_privkey;
      }
      else
      {
        // The whole list is tested before it is moved. If a key fails, the keys are still in the
        // parameter, where the catch wipes them; after the move wipe_text finds them in the
        // member.
        for (const crypto::public_key& pubkey : msg_pubkeys)
        {
          CHECK_AND_ASSERT_THROW_MES(!is_null_or_identity(pubkey), "Pubkey for message was invalid.");
          // The subgroup test also refuses bytes that are no point at all.
          CHECK_AND_ASSERT_THROW_MES(rct::isInMainSubgroup(to_rct(pubkey)),
                                     "Pubkey for message was not in prime subgroup.");
        }
        m_msg_pubkeys = std::move(msg_pubkeys);
      }

      // The signing public key is part of the signed data, so it has to be set before
      // construct_msg runs.
      CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(signing_privkey, m_signing_pubkey),
                                 "Failed to derive public key");
      construct_msg(signing_privkey);
    }
    catch (...)
    {
      // Past round 1 the keys are shared secrets: no copy of them is left.
      tools::wipe_contents(msg_pubkeys);
      // The destructor does not run for an object whose constructor throws, so the members are
      // wiped by hand here.
      wipe_text();
      throw;
    }
  }

  multisig_kex_msg::multisig_kex_msg(own_subgroup_keys, std::uint32_t round, const crypto::secret_key& signing_privkey,
                                     std::vector<crypto::public_key> msg_pubkeys)
    : m_kex_round(round)
  {
    try
    {
      // A round 1 message carries a private key and no key list, so this builder starts at round
      // 2.
      CHECK_AND_ASSERT_THROW_MES(round > 1, "Kex round must be > 1 for a message of keys.");
      CHECK_AND_ASSERT_THROW_MES(usable_scalar(signing_privkey), "Invalid msg signing key.");
      // Still needed for keys the account made itself: a multiple of a prime-order point is the
      // identity when the scalar is a multiple of the group order.
      for (const crypto::public_key& pubkey : msg_pubkeys)
        CHECK_AND_ASSERT_THROW_MES(!is_null_or_identity(pubkey), "Pubkey for message was invalid.");
      m_msg_pubkeys = std::move(msg_pubkeys);
      CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(signing_privkey, m_signing_pubkey),
                                 "Failed to derive public key");
      construct_msg(signing_privkey);
    }
    catch (...)
    {
      tools::wipe_contents(msg_pubkeys);
      wipe_text();
      throw;
    }
  }

  // Without a shared set, each key in the message gets its own subgroup test, repeated keys
  // included.
  multisig_kex_msg::multisig_kex_msg(std::string msg) : multisig_kex_msg(std::move(msg), nullptr) {}

  multisig_kex_msg::multisig_kex_msg(std::string msg, checked_keys* checked) : m_msg(std::move(msg))
  {
    try
    {
      parse_and_validate_msg(checked);
    }
    catch (...)
    {
      wipe_text();
      throw;
    }
  }

  std::vector<multisig_kex_msg> multisig_kex_msg::read_all(const std::vector<std::string>& texts)
  {
    // Lives for one call only. Three texts with the valid keys A and B, A and C, B and C hold six
    // keys but need three subgroup tests. The first invalid text throws and abandons the list;
    // messages already read are wiped by their destructors.
    checked_keys checked;
    std::vector<multisig_kex_msg> msgs;
    msgs.reserve(texts.size());
    for (const std::string& text : texts)
      msgs.push_back(multisig_kex_msg(text, &checked));
    return msgs;
  }

  multisig_kex_msg& multisig_kex_msg::operator=(const multisig_kex_msg& other)
  {
    // Without this test a self-assignment would wipe its own source.
    if (this != &other)
    {
      // Done before the copy, because assigning could free the old buffer, or overwrite it with a
      // shorter text and leave the tail of the old one behind.
      wipe_text();
      m_msg = other.m_msg;
      m_kex_round = other.m_kex_round;
      m_msg_pubkeys = other.m_msg_pubkeys;
      m_msg_privkey = other.m_msg_privkey;
      m_signing_pubkey = other.m_signing_pubkey;
    }
    return *this;
  }

  multisig_kex_msg& multisig_kex_msg::operator=(multisig_kex_msg&& other) noexcept
  {
    if (this != &other)
    {
      // Moving new buffers in would release the old ones with their secrets still in them. The
      // round, private key and signing key are copied, so the source keeps those.
      wipe_text();
      m_msg = std::move(other.m_msg);
      m_kex_round = other.m_kex_round;
      m_msg_pubkeys = std::move(other.m_msg_pubkeys);
      m_msg_privkey = other.m_msg_privkey;
      m_signing_pubkey = other.m_signing_pubkey;
    }
    return *this;
  }

  multisig_kex_msg::~multisig_kex_msg() { wipe_text(); }

  void multisig_kex_msg::wipe_text() noexcept
  {
    tools::wipe_contents(m_msg);
    // Past round 1 the keys are shared secrets of groups of signers.
    tools::wipe_contents(m_msg_pubkeys);
  }

  crypto::hash multisig_kex_msg::get_msg_to_sign() const
  {
    // The magic is derived from the round, so a signature also fixes the kind of message and one
    // made for round 1 does not fit a later round.
    const std::string_view magic = m_kex_round == 1 ? kex_msg_magic_v2_round1 : kex_msg_magic_v2_general;
    std::string data;
    tools::wipe_contents_on_exit wipe(data);
    // The exact final size, so that appending never reallocates and leaves an unwiped piece
    // behind: 81 bytes in round 1, or 13 + 4 + 32 + 96 = 145 for a later round with three keys.
    data.reserve(magic.size() + 4 + 32 + (m_kex_round == 1 ? 32 : 32 * m_msg_pubkeys.size()));
    data.append(magic.data(), magic.size());
    // Always four bytes here, although the body stores the round as a varint: round 258 is hashed
    // as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
      data.push_back(static_cast<char>((m_kex_round >> (8 * i)) & 0xff));
    data.append(m_signing_pubkey.data, 32);
    if (m_kex_round == 1)
      data.append(m_msg_privkey.data, 32);
    else
      for (const crypto::public_key& pubkey : m_msg_pubkeys)
        data.append(pubkey.data, 32);
    return crypto::qs_fast_hash(data.data(), data.size());
  }

  void multisig_kex_msg::construct_msg(const crypto::secret_key& signing_privkey)
  {
    crypto::signature sig;
    // The signature covers the members and not the encoded text, so it can be made before the body
    // exists.
    crypto::generate_signature(get_msg_to_sign(), m_signing_pubkey, signing_privkey, sig);

    tools::wipe_contents(m_msg);
    std::string body;
    tools::wipe_contents_on_exit wipe(body);
    if (m_kex_round == 1)
    {
      m_msg.append(kex_msg_magic_v2_round1.data(), kex_msg_magic_v2_round1.size());
      body.reserve(round1_body_size);
      // The parser reads these four parts back at offsets 0, 32, 64 and 96, so the order here and
      // there must change together.
      body.append(m_msg_privkey.data, 32);
      body.append(m_signing_pubkey.data, 32);
      body.append(sig.c.data, 32);
      body.append(sig.r.data, 32);
    }
    else
    {
      m_msg.append(kex_msg_magic_v2_general.data(), kex_msg_magic_v2_general.size());
      std::ostringstream stream;
      serialization::binary_archive<true> ar(stream);
      // The chain stops at the first write that fails. For round 2 with three keys the body is 1 +
      // 1 + 96 + 32 + 64 = 194 bytes.
      const bool ok = ar.varint(m_kex_round) &&
                      serialization::vector_field(ar, m_msg_pubkeys,
                                                  [](auto& a, const crypto::public_key& k) { return a.blob(k); }) &&
                      ar.blob(m_signing_pubkey) && ar.blob(sig);
      CHECK_AND_ASSERT_THROW_MES(ok && stream.good(), "Failed to serialize multisig kex msg");
      body = stream.str();
    }
    m_msg += tools::base58::encode(body);
  }

  void multisig_kex_msg::parse_and_validate_msg(checked_keys* checked)
  {
    // Must come first: substr with a start beyond the end would throw std::out_of_range in place
    // of the promised std::runtime_error.
    CHECK_AND_ASSERT_THROW_MES(m_msg.size() >= magic_size, "Kex message unexpectedly small.");
    const std::string_view text(m_msg);
    // The retired prefixes are shorter than magic_size, so each is compared at its own length, and
    // before decoding, to give them their own error.
    CHECK_AND_ASSERT_THROW_MES(text.substr(0, msg_magic_v1.size()) != msg_magic_v1 &&
                                 text.substr(0, kex_msg_magic_v1.size()) != kex_msg_magic_v1,
                               "V1 multisig kex messages are deprecated (unsafe).");

    std::string encoded = m_msg.substr(magic_size);
    tools::wipe_contents_on_exit wipe_encoded(encoded);
    std::string body;
    tools::wipe_contents_on_exit wipe_body(body);
    CHECK_AND_ASSERT_THROW_MES(tools::base58::decode(encoded, body), "Multisig kex msg decoding error.");

    crypto::signature sig;
    const std::string_view magic = text.substr(0, magic_size);
    if (magic == kex_msg_magic_v2_round1)
    {
      // The exact size keeps the four copies below within the body and also refuses trailing
      // bytes.
      CHECK_AND_ASSERT_THROW_MES(body.size() == round1_body_size, "Deserializing kex msg failed.");
      std::memcpy(m_msg_privkey.data, body.data(), 32);
      std::memcpy(m_signing_pubkey.data, body.data() + 32, 32);
      std::memcpy(sig.c.data, body.data() + 64, 32);
      std::memcpy(sig.r.data, body.data() + 96, 32);
      m_kex_round = 1;
      m_msg_pubkeys.clear();
    }
    else if (magic == kex_msg_magic_v2_general)
    {
      serialization::binary_archive<false> ar(body.data(), body.size());
      const bool ok = ar.varint(m_kex_round) &&
                      serialization::vector_field(ar, m_msg_pubkeys,
                                                  [](auto& a, crypto::public_key& k) { return a.blob(k); }, 32) &&
                      ar.blob(m_signing_pubkey) && ar.blob(sig);
      // The signature is checked over the parsed fields, not over the raw body, so it would not
      // notice extra bytes at the end; they are refused here.
      CHECK_AND_ASSERT_THROW_MES(ok && ar.remaining() == 0, "Deserializing kex msg failed.");
      m_msg_privkey = crypto::null_skey;
      // get_msg_to_sign chooses its contents by the round. A general body claiming round 1 would
      // be hashed with the private key and without its key list.
      CHECK_AND_ASSERT_THROW_MES(m_kex_round > 1, "Invalid kex message round (must be > 1 for the general msg type).");
    }
    else
    {
      CHECK_AND_ASSERT_THROW_MES(false, "Only v2 multisig kex messages are supported.");
    }

    for (const crypto::public_key& pubkey : m_msg_pubkeys)
    {
      CHECK_AND_ASSERT_THROW_MES(!is_null_or_identity(pubkey), "Pubkey from message was invalid.");
      // A key that passed in an earlier message of the same list passes
      // again: the test depends on the 32 bytes alone.
      if (checked != nullptr && checked->contains(pubkey))
        continue;
      CHECK_AND_ASSERT_THROW_MES(rct::isInMainSubgroup(to_rct(pubkey)), "Pubkey from message was not in prime subgroup.");
      if (checked != nullptr)
        checked->add(pubkey);
    }
    // The signing key is tested in both message kinds and for each message, without consulting the
    // shared set.
    CHECK_AND_ASSERT_THROW_MES(!is_null_or_identity(m_signing_pubkey), "Message signing key was invalid.");
    CHECK_AND_ASSERT_THROW_MES(rct::isInMainSubgroup(to_rct(m_signing_pubkey)),
                               "Message signing key was not in prime subgroup.");

    // Comes last because it hashes the fields filled above. The key is the one the message itself
    // carries: success shows that its holder signed these contents, while matching that key to an
    // expected signer is left to the caller.
    CHECK_AND_ASSERT_THROW_MES(crypto::check_signature(get_msg_to_sign(), m_signing_pubkey, sig),
                               "Multisig kex msg signature invalid.");
  }
}
