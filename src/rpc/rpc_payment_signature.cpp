#include "rpc/rpc_payment_signature.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace quillstone
{
  namespace
  {
    constexpr std::size_t key_chars = 64;
    constexpr std::size_t stamp_chars = 16;
  }

  std::uint64_t rpc_payment_clock_us()
  {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
  }

  std::string make_rpc_payment_signature(const crypto::secret_key& skey)
  {
    return make_rpc_payment_signature(skey, rpc_payment_clock_us());
  }

  std::string make_rpc_payment_signature(const crypto::secret_key& skey, std::uint64_t now_us)
  {
    crypto::public_key pkey;
    if (!crypto::secret_key_to_public_key(skey, pkey))
    {
      MERROR("Invalid client secret key");
      return {};
    }

    char stamp[stamp_chars + 1];
    const int written = std::snprintf(stamp, sizeof(stamp), "%016" PRIx64, now_us);
    if (written != static_cast<int>(stamp_chars))
    {
      MERROR("snprintf failed");
      return {};
    }
    stamp[stamp_chars] = 0;
    if (std::char_traits<char>::length(stamp) != stamp_chars)
    {
      MERROR("Invalid time conversion");
      return {};
    }

    crypto::hash h;
    crypto::qs_fast_hash(stamp, stamp_chars, h);
    crypto::signature sig;
    crypto::generate_signature(h, pkey, skey, sig);

    std::string text;
    text.reserve(rpc_payment_signature_size);
    text += quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(&pkey), sizeof(pkey)});
    text.append(stamp, stamp_chars);
    text += quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(&sig), sizeof(sig)});
    return text;
  }

  bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& client, std::uint64_t& ts)
  {
    return verify_rpc_payment_signature(message, client, ts, rpc_payment_clock_us());
  }

  bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& client, std::uint64_t& ts,
                                    std::uint64_t now_us)
  {
    if (message.size() != rpc_payment_signature_size)
    {
      MDEBUG("Bad message size: " << message.size());
      return false;
    }
    const char* const text = message.data();
    if (!quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&client), sizeof(client)},
                                   {text, key_chars}))
    {
      MDEBUG("Bad client id");
      return false;
    }
    crypto::signature sig;
    const std::size_t sig_offset = key_chars + stamp_chars;
    if (!quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&sig), sizeof(sig)},
                                   {text + sig_offset, message.size() - sig_offset}))
    {
      MDEBUG("Bad signature");
      return false;
    }
    crypto::hash h;
    crypto::qs_fast_hash(text + key_chars, stamp_chars, h);
    if (!crypto::check_signature(h, client, sig))
    {
      MDEBUG("signature does not verify");
      return false;
    }

    // Read as the standard unsigned conversion reads it; 16 digits cannot
    // overflow, but a signer may have signed any 16 characters.
    const std::string stamp(text + key_chars, stamp_chars);
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(stamp.c_str(), &end, 16);
    if (value == ~0ull && errno == ERANGE)
    {
      MDEBUG("bad timestamp");
      return false;
    }
    ts = static_cast<std::uint64_t>(value);
    // The window is clipped at both ends of the clock's range.
    const std::uint64_t latest = now_us > UINT64_MAX - rpc_payment_signature_window_us
                                   ? UINT64_MAX
                                   : now_us + rpc_payment_signature_window_us;
    const std::uint64_t earliest = now_us < rpc_payment_signature_window_us ? 0 : now_us - rpc_payment_signature_window_us;
    if (ts > latest)
    {
      MDEBUG("Timestamp is in the future");
      return false;
    }
    if (ts < earliest)
    {
      MDEBUG("Timestamp is too old");
      return false;
    }
    return true;
  }
}
