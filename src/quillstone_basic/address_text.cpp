/*
 * Turns address keys into base58 text and back, and resolves an alias to an address through a
 * look-up function installed at start-up. Parsing picks the form by length, then the kind of
 * address by its prefix, and ends with a curve check of both keys. The alias path tries the text
 * as an address first and sends the answer of the look-up through the same parser. The installed
 * look-up is the only shared state and is guarded by a mutex.
 */
#include "quillstone_basic/address_text.h"

#include <cstring>
#include <mutex>

#include "common/base58.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/network_config.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // The older form: version byte 0, spend key, view key, and the low byte
    // of the sum of those 65 bytes.
    constexpr std::size_t hex_address_digits = 132;
    // Two hex digits make one byte: 132 / 2 = 66 = 1 + 32 + 32 + 1.
    constexpr std::size_t hex_address_size = 66;

    std::string address_body(const account_public_address& adr)
    {
      // Spend key first, then view key, 64 bytes in all. The parser below reads them back from
      // offsets 0 and 32, so the two must change together.
      std::string body(sizeof(adr.m_spend_public_key) + sizeof(adr.m_view_public_key), '\0');
      std::memcpy(&body[0], &adr.m_spend_public_key, sizeof(adr.m_spend_public_key));
      std::memcpy(&body[sizeof(adr.m_spend_public_key)], &adr.m_view_public_key, sizeof(adr.m_view_public_key));
      return body;
    }

    bool keys_are_points(const account_public_address& adr)
    {
      if (!crypto::check_key(adr.m_spend_public_key) || !crypto::check_key(adr.m_view_public_key))
      {
        MINFO("Failed to validate address keys");
        return false;
      }
      return true;
    }

    bool parse_hex_address(address_parse_info& info, const std::string& str)
    {
      std::string data;
      if (!quex::from_hex::to_string(data, quex::span<const char>(str.data(), str.size())))
        return false;
      if (data.size() != hex_address_size)
      {
        MINFO("Wrong public address size: " << data.size() << ", expected size: " << hex_address_size);
        return false;
      }
      if (data[0] != 0)
      {
        MINFO("Unknown version of public address: " << data[0] << ", expected " << 0);
        return false;
      }
      // The sum is meant to wrap at 256: bytes 200 and 100 add up to 300 and leave 44. The loop
      // stops one short because the last byte is the checksum itself.
      unsigned char sum = 0;
      for (std::size_t i = 0; i + 1 < data.size(); ++i)
        sum += static_cast<unsigned char>(data[i]);
      // The cast matters where char is signed: a stored byte of 200 would otherwise compare as -56
      // and never equal the sum.
      if (static_cast<unsigned char>(data.back()) != sum)
      {
        MINFO("Wrong public address checksum");
        return false;
      }
      // Offset 0 holds the version byte, so the keys start at 1 and at 1 + 32 = 33.
      std::memcpy(&info.address.m_spend_public_key, &data[1], 32);
      std::memcpy(&info.address.m_view_public_key, &data[33], 32);
      info.is_subaddress = false;
      info.has_payment_id = false;
      // The form carries no checksum of the keys themselves: a text that
      // passes the byte sum may still hold bytes that are no curve point.
      return keys_are_points(info.address);
    }
  }

  std::string get_account_address_as_str(network_type nettype, bool subaddress, const account_public_address& adr)
  {
    const config_t& config = get_config(nettype);
    return tools::base58::encode_addr(subaddress ? config.subaddress_prefix : config.address_prefix, address_body(adr));
  }

  std::string get_account_integrated_address_as_str(network_type nettype, const account_public_address& adr,
                                                     const crypto::hash8& payment_id)
  {
    std::string body = address_body(adr);
    // The payment id goes after both keys, at offset 64, which makes a body of 72 bytes. Only the
    // separate prefix tells the reader that it is there.
    body.append(payment_id.data, sizeof(payment_id.data));
    return tools::base58::encode_addr(get_config(nettype).integrated_address_prefix, body);
  }

  // On false, info may already be partly overwritten, as its flags are set before the size and the
  // keys are checked. Callers must use it only after true.
  bool get_account_address_from_str(address_parse_info& info, network_type nettype, const std::string& str)
  {
    const config_t& config = get_config(nettype);
    const uint64_t address_prefix = config.address_prefix;
    const uint64_t integrated_address_prefix = config.integrated_address_prefix;
    const uint64_t subaddress_prefix = config.subaddress_prefix;

    // The length alone selects the older form. That form starts with version byte 0 and has no
    // network prefix, so nettype plays no part in reading it.
    if (str.size() == hex_address_digits)
      return parse_hex_address(info, str);

    uint64_t prefix;
    std::string data;
    if (!tools::base58::decode_addr(str, prefix, data))
    {
      MDEBUG("Invalid address format");
      return false;
    }

    // Two 32-byte keys; an integrated address adds the 8-byte payment id, making 72. The prefix
    // fixes the size, so a 64-byte body under the integrated prefix is refused.
    std::size_t expected_size = 64;
    if (prefix == integrated_address_prefix)
    {
      info.is_subaddress = false;
      info.has_payment_id = true;
      expected_size = 64 + sizeof(info.payment_id);
    }
    else if (prefix == address_prefix)
    {
      info.is_subaddress = false;
      info.has_payment_id = false;
    }
    else if (prefix == subaddress_prefix)
    {
      info.is_subaddress = true;
      info.has_payment_id = false;
    }
    else
    {
      MINFO("Wrong address prefix: " << prefix << ", expected " << address_prefix << " or "
                                     << integrated_address_prefix << " or " << subaddress_prefix);
      return false;
    }

    // This must precede the copies, which read at fixed offsets without looking at the length.
    if (data.size() != expected_size)
    {
      MINFO("Account public address keys can't be parsed");
      return false;
    }
    std::memcpy(&info.address.m_spend_public_key, &data[0], 32);
    std::memcpy(&info.address.m_view_public_key, &data[32], 32);
    // For the other kinds payment_id keeps its earlier content, so readers must look at
    // has_payment_id first.
    if (info.has_payment_id)
      std::memcpy(info.payment_id.data, &data[64], sizeof(info.payment_id));

    return keys_are_points(info.address);
  }

  namespace detail
  {
    bool get_account_address_from_str_or_alias(address_parse_info& info, network_type nettype,
                                               const std::string& str_or_url, const alias_confirm_fn& dns_confirm,
                                               const alias_lookup_fn& lookup)
    {
      // A text that is already an address returns here, so it never causes a look-up or a question
      // to the user.
      if (get_account_address_from_str(info, nettype, str_or_url))
        return true;
      // Only the confirmation knows whether an answer DNSSEC did not
      // validate may be used; without one no alias is resolved at all.
      if (!dns_confirm)
      {
        MINFO("No confirmation given for the alias " << str_or_url << ": not resolved");
        return false;
      }
      if (!lookup)
        return false;

      // Starts as false so that a look-up which does not set it counts as not validated.
      bool dnssec_valid = false;
      std::string address_str;
      try
      {
        address_str = lookup(str_or_url, dnssec_valid, dns_confirm);
      }
      catch (const std::exception& e)
      {
        MERROR("Alias look-up of " << str_or_url << " failed: " << e.what());
        return false;
      }
      // An empty answer means that no address was obtained, and the name is treated as unresolved.
      if (address_str.empty())
        return false;
      // Only a warning: accepting an unvalidated answer is left to dns_confirm, which was handed
      // to the look-up.
      if (!dnssec_valid)
        MWARNING("Using the address of " << str_or_url << ", which DNSSEC did not validate");
      // The answer must itself be an address for this network. It is not resolved again, so one
      // alias cannot lead to another.
      return get_account_address_from_str(info, nettype, address_str);
    }
  }

  namespace
  {
    // The alias look-up of the layer that owns DNS, handed in at start-up.
    std::mutex alias_lookup_lock;
    // Read and written only under alias_lookup_lock; empty until set_alias_lookup is called.
    detail::alias_lookup_fn installed_alias_lookup;
  }

  void set_alias_lookup(detail::alias_lookup_fn lookup)
  {
    std::lock_guard<std::mutex> guard(alias_lookup_lock);
    // Replaces any earlier look-up. Installing an empty function brings back the fallback in
    // get_account_address_from_str_or_url.
    installed_alias_lookup = std::move(lookup);
  }

  bool get_account_address_from_str_or_url(address_parse_info& info, network_type nettype,
                                           const std::string& str_or_url, const alias_confirm_fn& dns_confirm)
  {
    detail::alias_lookup_fn lookup;
    {
      // The function is copied under the lock and called after it is released. A slow look-up thus
      // does not block other threads, and one that calls set_alias_lookup does not deadlock.
      std::lock_guard<std::mutex> guard(alias_lookup_lock);
      lookup = installed_alias_lookup;
    }
    if (!lookup)
    {
      // Stands in when nothing is installed: it logs and returns an empty string, which the caller
      // reads as unresolved. Plain addresses still parse, since they are tried before any look-up.
      lookup = [](const std::string& name, bool&, const alias_confirm_fn&) {
        MERROR("DNS alias look-ups are not available in this program: " << name);
        return std::string();
      };
    }
    return detail::get_account_address_from_str_or_alias(info, nettype, str_or_url, dns_confirm, lookup);
  }

  bool parse_hash256(const std::string& str_hash, crypto::hash& hash)
  {
    std::string buf;
    // The text must decode as hex and give exactly the size of a hash, so 64 digits for 32 bytes.
    // The output is written only after both tests, so it is unchanged on false.
    if (!quex::from_hex::to_string(buf, quex::span<const char>(str_hash.data(), str_hash.size())) ||
        buf.size() != sizeof(crypto::hash))
    {
      MERROR("invalid hash format: " << str_hash);
      return false;
    }
    std::memcpy(hash.data, buf.data(), sizeof(crypto::hash));
    return true;
  }
}
