/*
 * Encrypts and decrypts an account's secret keys in place by XORing them with a ChaCha20 stream,
 * and holds the pointer to the key device. The encrypting and decrypting methods all end in
 * xor_with_key_stream, which rebuilds the stream from the caller's key and the stored IV. Nothing
 * records whether the keys are in clear, so callers must pair the calls themselves, with the same
 * key and no new IV in between.
 */
#include "device/account_keys.h"

#include <cstring>
#include <typeinfo>
#include <vector>

#include "crypto/random.h"
#include "crypto/slow_hash.h"
#include "device/device.h"
#include "log.h"
#include "memwipe.h"
#include "mlocker.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "account"

namespace quillstone
{
  namespace
  {
    // Separates the in-memory key stream from every other use of the
    // wallet's ChaCha key.
    constexpr unsigned char key_stream_domain = 'k';

    struct stream_key_input
    {
      unsigned char data[sizeof(crypto::chacha_key_data) + 1];
    };

    void xor_key(crypto::secret_key& key, const char* stream)
    {
      for (std::size_t i = 0; i < sizeof(crypto::ec_scalar); ++i)
        key.data[i] ^= stream[i];
    }
  }

  account_keys::account_keys() : m_account_address{}, m_device(&hw::get_device("default")), m_encryption_iv{}
  {
  }

  hw::device& account_keys::get_device() const
  {
    return *m_device;
  }

  void account_keys::set_device(hw::device& hwdev)
  {
    m_device = &hwdev;
    MCDEBUG("device", "account_keys::set_device device type: " << typeid(hwdev).name());
  }

  void account_keys::xor_with_key_stream(const crypto::chacha_key& key, bool view_key_only)
  {
    // Both forms start from the same stream, so the view key alone can be
    // opened and closed while the rest stays encrypted.
    const std::size_t size = 2 * sizeof(crypto::ec_scalar) +
                             (view_key_only ? 0 : m_multisig_keys.size() * sizeof(crypto::ec_scalar));

    quex::mlocked<tools::scrubbed<stream_key_input>> input;
    std::memcpy(input.data, key.data, sizeof(crypto::chacha_key_data));
    input.data[sizeof(crypto::chacha_key_data)] = key_stream_domain;
    crypto::chacha_key derived;
    qs_slow_hash(input.data, sizeof(input.data), reinterpret_cast<char*>(derived.data), 0, 0, 0);
    memwipe(input.data, sizeof(input.data));

    std::vector<char> stream(size);
    tools::wipe_contents_on_exit wipe_stream(stream);
    // The vector starts zeroed, so encrypting it in place leaves the bare key stream.
    crypto::chacha20(stream.data(), stream.size(), derived, m_encryption_iv, stream.data());

    const char* ks = stream.data();
    if (!view_key_only)
      xor_key(m_spend_secret_key, ks);
    // The view key sits at offset 32 in both forms: a view-only call still generates 64 bytes and
    // leaves the first 32 unused.
    xor_key(m_view_secret_key, ks + sizeof(crypto::ec_scalar));
    if (!view_key_only)
    {
      // Shares follow the two fixed keys: with three shares the stream is 160 bytes and they take
      // offsets 64, 96 and 128.
      for (std::size_t i = 0; i < m_multisig_keys.size(); ++i)
        xor_key(m_multisig_keys[i], ks + (2 + i) * sizeof(crypto::ec_scalar));
    }
  }

  void account_keys::encrypt(const crypto::chacha_key& key)
  {
    // The new IV overwrites the stored one, so the keys must be in clear here: keys still
    // encrypted under the old IV could no longer be opened.
    crypto::generate_random_bytes_thread_safe(sizeof(m_encryption_iv), &m_encryption_iv);
    apply_key_stream(key);
  }

  void account_keys::decrypt(const crypto::chacha_key& key)
  {
    apply_key_stream(key);
  }

  void account_keys::apply_key_stream(const crypto::chacha_key& key)
  {
    xor_with_key_stream(key, false);
  }

  void account_keys::encrypt_viewkey(const crypto::chacha_key& key)
  {
    xor_with_key_stream(key, true);
  }

  void account_keys::decrypt_viewkey(const crypto::chacha_key& key)
  {
    xor_with_key_stream(key, true);
  }
}
