// What the light-wallet members share: the exchange with the server (the
// request's view key wiped once it is over), the strict hex of its fields,
// and the wallet's own view of an output the server reports.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "wallet/engine/wallet2.h"
#include "wallet/node_proxy/light_wallet_requests.h"

namespace tools
{
  namespace light_wallet_detail
  {
    // Exactly 2 * sizeof(T) hex digits.
    template <class T>
    bool pod_from_hex(const std::string& text, T& out)
    {
      return text.size() == 2 * sizeof(T) &&
             quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&out), sizeof(T)}, {text.data(), text.size()});
    }

    inline bool status_is_success(const std::string& status) { return status.empty() || status == "success"; }

    // The output's own one-time public key and key image, from the wallet's
    // main keys, cached per (transaction key, index); nothing when the key
    // arithmetic fails. No secret value is logged.
    using key_image_cache = std::unordered_map<crypto::public_key, std::map<std::uint64_t, crypto::key_image>>;
    struct own_output
    {
      crypto::public_key key;
      crypto::key_image image;
    };
    inline std::optional<own_output> derive_own_output(const quillstone::account_keys& keys,
                                                       const crypto::public_key& tx_public_key, std::uint64_t out_index)
    {
      crypto::key_derivation derivation;
      if (!crypto::generate_key_derivation(tx_public_key, keys.m_view_secret_key, derivation))
      {
        MERROR("failed to generate_key_derivation(" << quex::hex_for_log(tx_public_key) << ")");
        return std::nullopt;
      }
      own_output out;
      const bool derived =
        crypto::derive_public_key(derivation, out_index, keys.m_account_address.m_spend_public_key, out.key);
      if (!derived)
      {
        memwipe(&derivation, sizeof(derivation));
        MERROR("failed to derive_public_key (" << out_index << ", "
                                               << quex::hex_for_log(keys.m_account_address.m_spend_public_key) << ")");
        return std::nullopt;
      }
      crypto::secret_key secret;
      crypto::derive_secret_key(derivation, out_index, keys.m_spend_secret_key, secret);
      memwipe(&derivation, sizeof(derivation));
      crypto::public_key check;
      if (!crypto::secret_key_to_public_key(secret, check))
      {
        MERROR("failed to secret_key_to_public_key()");
        return std::nullopt;
      }
      if (check != out.key)
      {
        MERROR("derived secret key doesn't match derived public key");
        return std::nullopt;
      }
      crypto::generate_key_image(out.key, secret, out.image);
      return out;
    }

    // One light-wallet exchange under the daemon mutex; false when offline
    // or when the server did not answer. A connection the view key may not
    // take is refused before anything is sent.
    template <class t_request, class t_response>
    bool light_wallet_exchange(quex::net_utils::http::abstract_http_client& client, std::recursive_mutex& mutex,
                               bool offline, t_request& req, t_response& res)
    {
      // The request's hex view key is wiped once the exchange is over.
      const tools::wipe_contents_on_exit<std::string> wipe_view_key(req.view_key);
      std::lock_guard<std::recursive_mutex> lock(mutex);
      if (offline)
        return false;
      return post_light_wallet_request(client, req, res);
    }
  }

  template <class t_request>
  void wallet2::fill_light_wallet_account(t_request& req) const
  {
    req.address = m_identity.m_account.get_public_address_str(m_identity.m_nettype);
    const quex::wipeable_string view_key =
      quex::to_hex::wipeable_string(quex::as_byte_span(m_identity.m_account.get_keys().m_view_secret_key));
    req.view_key.assign(view_key.data(), view_key.size());
  }
}
