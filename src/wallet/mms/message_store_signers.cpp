// The store's signers: set-up, lookups, the signer configuration that one
// wallet sends the others with its checksum, and auto-configuration tokens.
//
// Token: "mms" and 10 lower-case hex digits of 5 bytes, 4 random ones and
// the first byte of their Keccak hash as a check against typing errors.
#include "wallet/mms/message_store.h"

#include <cctype>
#include <cstring>
#include <exception>

#include "crypto/random.h"
#include "hex.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/mms/bitmessage_xml.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Keeps the list of signers, in which entry 0 is this wallet and an entry's position equals its
// index. setup_store builds the list and must come first; entries are then filled by hand, from a
// config sent by another signer, or through auto-config. Labels and transport addresses pass a
// size limit and a check on the way in. Auto-config gives the other signers tokens from which
// temporary keys and transport addresses are derived, and end_auto_config removes all of these
// again. The checksum lets signers compare their configurations.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  namespace
  {
    constexpr std::size_t token_hex_size = 10;
    constexpr const char token_prefix[] = "mms";

    // Reads exactly 4 bytes, so the caller must supply at least that many; both making and
    // validating a token use it.
    std::uint8_t token_check_byte(const void* four_bytes)
    {
      return static_cast<std::uint8_t>(crypto::qs_fast_hash(four_bytes, 4).data[0]);
    }

    // Bytewise sum, modulo 256 per byte: the order of the signers'
    // contributions matters only through what they hash.
    void add_hash(crypto::hash& sum, const void* data, std::size_t size)
    {
      const crypto::hash h = crypto::qs_fast_hash(data, size);
      // The detour through uint8_t keeps signed char values out of the sum. 200 + 100 is stored as
      // 44, with no carry into the next byte.
      for (std::size_t i = 0; i < sizeof(sum.data); ++i)
        sum.data[i] = static_cast<char>(static_cast<std::uint8_t>(sum.data[i]) + static_cast<std::uint8_t>(h.data[i]));
    }

    void add_u32(crypto::hash& sum, std::uint32_t v)
    {
      // Written lowest byte first by shifting, so wallets on machines of different byte order hash
      // the same bytes: 258 becomes 2, 1, 0, 0.
      const std::uint8_t bytes[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
      add_hash(sum, bytes, sizeof(bytes));
    }
  }

  // An empty address passes and stands for "not set yet"; signer_config_is_complete reports it as
  // missing. Callers must store the returned text, not their argument, because the check was made
  // on the sanitized form.
  std::string message_store::checked_transport_address(const std::string& address)
  {
    const std::string clean = sanitize_text(address, max_transport_address_size);
    // The address reaches every request to PyBitmessage and decides where
    // messages go: only what a Bitmessage address can look like is kept.
    const bool valid = clean.empty() || bitmessage_xml::is_bitmessage_address(clean);
    RAISE_WALLET_ERROR_IF(!valid, tools::error::wallet_internal_error,
                          "Not a Bitmessage address: " + clean.substr(0, 64));
    return clean;
  }

  void message_store::setup_store(const multisig_wallet_state& state, const std::string& own_label,
                                  const std::string& own_transport_address, std::uint32_t num_authorized_signers,
                                  std::uint32_t num_required_signers)
  {
    // Checked before anything is cleared, so a refused address leaves the existing store
    // untouched.
    const std::string own_address = checked_transport_address(own_transport_address);
    // Set before the call of set_signer below, which tests its index against this count.
    m_num_authorized_signers = num_authorized_signers;
    m_num_required_signers = num_required_signers;
    m_signers.clear();
    m_messages.clear();
    m_next_message_id = 1;
    for (std::uint32_t i = 0; i < num_authorized_signers; ++i)
    {
      m_signers.emplace_back();
      m_signers.back().index = i;
      m_signers.back().is_me = i == 0;
    }
    // Without signers there is no entry 0, and set_signer would throw.
    if (num_authorized_signers > 0)
      set_signer(state, 0, own_label, own_address, state.address);
    m_active = true;
    m_nettype = static_cast<std::uint8_t>(state.nettype);
    m_filename = state.state_file;
    save_state(state);
  }

  // An argument that is not set leaves its field alone, whereas an empty string overwrites the
  // field and makes the config incomplete again.
  void message_store::set_signer(const multisig_wallet_state& state, std::uint32_t index,
                                 const boost::optional<std::string>& label,
                                 const boost::optional<std::string>& transport_address,
                                 const boost::optional<quillstone::account_public_address>& kavrel_address)
  {
    RAISE_WALLET_ERROR_IF(index >= m_num_authorized_signers, tools::error::wallet_internal_error,
                          "Invalid signer index " + std::to_string(index));
    // Checked first, so that a refused address changes nothing.
    const std::string address = transport_address ? checked_transport_address(*transport_address) : std::string();
    authorized_signer& m = m_signers[index];
    if (label)
      m.label = sanitize_text(*label, max_label_size);
    if (transport_address)
      m.transport_address = address;
    if (kavrel_address)
    {
      // The flag and the address are set together, as other functions consult the flag before
      // using the address.
      m.kavrel_address_known = true;
      m.kavrel_address = *kavrel_address;
    }
    save_state(state);
  }

  const authorized_signer& message_store::get_signer(std::uint32_t index) const
  {
    RAISE_WALLET_ERROR_IF(index >= m_num_authorized_signers, tools::error::wallet_internal_error,
                          "Invalid signer index " + std::to_string(index));
    return m_signers[index];
  }

  // A signer needs all three: label, transport address and Kavrel address. An empty list counts as
  // complete.
  bool message_store::signer_config_is_complete() const
  {
    for (const authorized_signer& m : m_signers)
      if (m.label.empty() || m.transport_address.empty() || !m.kavrel_address_known)
        return false;
    return true;
  }

  // Asks for less than signer_config_is_complete: auto-config data brings both addresses of a
  // signer, but processing it does not set a label.
  bool message_store::signer_labels_are_complete() const
  {
    for (const authorized_signer& m : m_signers)
      if (m.label.empty())
        return false;
    return true;
  }

  bool message_store::get_signer_index_by_kavrel_address(const quillstone::account_public_address& address,
                                                         std::uint32_t& index) const
  {
    // Spend and view key must both match. Without a match `index` is left unset, so callers must
    // test the result first.
    for (const authorized_signer& m : m_signers)
      if (std::memcmp(&m.kavrel_address.m_spend_public_key, &address.m_spend_public_key, 32) == 0 &&
          std::memcmp(&m.kavrel_address.m_view_public_key, &address.m_view_public_key, 32) == 0)
      {
        index = m.index;
        return true;
      }
    MWARNING("No authorized signer with Kavrel address " << kavrel_address_text(address));
    return false;
  }

  // The comparison is exact, including case; if two signers share a label, the one with the lower
  // index is found.
  bool message_store::get_signer_index_by_label(const std::string& label, std::uint32_t& index) const
  {
    for (const authorized_signer& m : m_signers)
      if (m.label == label)
      {
        index = m.index;
        return true;
      }
    MWARNING("No authorized signer with label " << label);
    return false;
  }

  void message_store::get_signer_config(std::string& config) const
  {
    RAISE_WALLET_ERROR_IF(!signers_to_bytes(m_signers, config), tools::error::wallet_internal_error,
                          "Failed to serialize signer config");
  }

  void message_store::unpack_signer_config(const std::string& config, std::vector<authorized_signer>& signers) const
  {
    bool parsed = false;
    try
    {
      // Malformed input may make the parser return false or throw, and both become the same error
      // below.
      parsed = parse_signers(config, signers);
    }
    catch (const std::exception&)
    {
    }
    RAISE_WALLET_ERROR_IF(!parsed, tools::error::wallet_internal_error, "Invalid structure of signer config");
    const std::size_t num_signers = signers.size();
    // apply_signer_config spreads the records over the existing entries, so the number of records
    // has to agree with the list.
    RAISE_WALLET_ERROR_IF(num_signers != m_num_authorized_signers, tools::error::wallet_internal_error,
                          "Wrong number of signers in config: " + std::to_string(num_signers));
    for (authorized_signer& m : signers)
    {
      m.label = sanitize_text(m.label, max_label_size);
      // A refused address throws here, while the records are still in the caller's own vector, so
      // m_signers has not been touched.
      m.transport_address = checked_transport_address(m.transport_address);
      m.auto_config_token = sanitize_text(m.auto_config_token, max_auto_config_token_size);
    }
  }

  void message_store::apply_signer_config(const multisig_wallet_state& state, const std::string& config)
  {
    std::vector<authorized_signer> signers;
    unpack_signer_config(config, signers);
    // Unmatched records fill the other signers' entries from 1 on, not this wallet's own. Example
    // with 3 signers where just the own address is known: records A, B, me put A at 1 and B at 2,
    // while "me" is matched by address and goes to 0.
    std::uint32_t next = 1;
    for (const authorized_signer& record : signers)
    {
      std::uint32_t target;
      if (!get_signer_index_by_kavrel_address(record.kavrel_address, target))
      {
        target = next;
        // Surplus unmatched records all land on the last entry.
        if (next + 1 < m_num_authorized_signers)
          ++next;
      }
      authorized_signer& m = m_signers[target];
      m.label = sanitize_text(record.label, max_label_size);
      // From the record for this wallet only the label is taken, so a config from another signer
      // cannot replace the wallet's own addresses.
      if (!m.is_me)
      {
        m.transport_address = record.transport_address;
        m.kavrel_address_known = record.kavrel_address_known;
        if (record.kavrel_address_known)
          m.kavrel_address = record.kavrel_address;
      }
    }
    save_state(state);
  }

  // Labels are left out, so signers who name each other differently still get the same checksum.
  // Since the hashes are added up, it also does not matter that each wallet has itself at index 0.
  std::string message_store::signer_config_checksum() const
  {
    crypto::hash sum{};
    add_u32(sum, m_num_authorized_signers);
    add_u32(sum, m_num_required_signers);
    for (const authorized_signer& m : m_signers)
    {
      add_hash(sum, m.transport_address.data(), m.transport_address.size());
      if (m.kavrel_address_known)
      {
        add_hash(sum, &m.kavrel_address.m_spend_public_key, 32);
        add_hash(sum, &m.kavrel_address.m_view_public_key, 32);
      }
    }
    // Shortened to the first 4 bytes, 8 hex digits, which people can compare by eye.
    return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(sum.data), 4});
  }

  std::string message_store::make_auto_config_token()
  {
    std::uint8_t bytes[5];
    crypto::generate_random_bytes_thread_safe(4, bytes);
    // Computed from the 4 random bytes just written, so it has to follow them. The finished token
    // has 3 + 10 = 13 characters.
    bytes[4] = token_check_byte(bytes);
    return token_prefix + quex::to_hex::string({bytes, sizeof(bytes)});
  }

  // Accepts the token with or without its prefix, that is 13 or 10 characters, in any case.
  // `adjusted_token` is written on success alone.
  bool message_store::validate_auto_config_token(const std::string& raw_token, std::string& adjusted_token)
  {
    std::string hex;
    if (raw_token.size() == token_hex_size)
      hex = raw_token;
    else if (raw_token.size() == token_hex_size + 3)
    {
      std::string prefix = raw_token.substr(0, 3);
      for (char& c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (prefix != token_prefix)
        return false;
      hex = raw_token.substr(3);
    }
    else
      return false;
    // Letters people confuse with digits when they type a token over.
    for (char& c : hex)
    {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c == 'o')
        c = '0';
      else if (c == 'i' || c == 'l')
        c = '1';
    }
    std::string bytes;
    if (!quex::from_hex::to_string(bytes, {hex.data(), hex.size()}) || bytes.size() != 5)
      return false;
    // One check byte catches most typing errors, but about one wrong token in 256 still matches by
    // chance.
    if (static_cast<std::uint8_t>(bytes[4]) != token_check_byte(bytes.data()))
      return false;
    // The uniform spelling matters because the keys are hashed from the token's text: the same
    // digits in upper case would give different keys.
    adjusted_token = token_prefix + hex;
    return true;
  }

  void message_store::begin_auto_config(const multisig_wallet_state& state)
  {
    // This wallet's own entry gets no token here; add_auto_config_data_message sets one there when
    // the wallet joins with a token it was given.
    for (authorized_signer& m : m_signers)
      if (!m.is_me)
        setup_signer_for_auto_config(m.index, make_auto_config_token());
    // A separate loop, run after all tokens are set up: if one of them fails with an exception, no
    // signer has been flagged as running.
    for (authorized_signer& m : m_signers)
      m.auto_config_running = true;
    save_state(state);
  }

  void message_store::setup_signer_for_auto_config(std::uint32_t index, const std::string& token)
  {
    RAISE_WALLET_ERROR_IF(index >= m_num_authorized_signers, tools::error::wallet_internal_error,
                          "Invalid signer index " + std::to_string(index));
    authorized_signer& m = m_signers[index];
    m.auto_config_token = token;
    // The secret key depends on the token text alone, so two wallets holding the same token arrive
    // at the same key pair without exchanging it.
    crypto::hash_to_scalar(token.data(), token.size(), m.auto_config_secret_key);
    crypto::secret_key_to_public_key(m.auto_config_secret_key, m.auto_config_public_key);
    m.auto_config_transport_address = m_transporter.make_chan_address(token);
  }

  void message_store::end_auto_config()
  {
    // The chans are left first, because the loop below clears the addresses needed for that.
    for (const authorized_signer& m : m_signers)
      if (!m.auto_config_transport_address.empty())
        m_transporter.leave_chan(m.auto_config_transport_address);
    // Removes the temporary data only; labels, regular transport addresses and Kavrel addresses
    // gained through auto-config stay.
    for (authorized_signer& m : m_signers)
    {
      m.auto_config_token.clear();
      m.auto_config_public_key = crypto::null_pkey;
      m.auto_config_secret_key = crypto::null_skey;
      m.auto_config_transport_address.clear();
      m.auto_config_running = false;
    }
  }
}
