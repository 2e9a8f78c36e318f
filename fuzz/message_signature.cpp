// Message-signature texts as a verifier meets them: any bytes checked
// against one address and one signer key. Nothing may crash, and a text
// that verifies must carry a known header and 88 base58 characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "wallet/engine/wallet2.h"

namespace
{
  using fuzz_support::check;

  struct signer
  {
    tools::wallet2 wallet{quillstone::MAINNET};
    quillstone::account_public_address address{};
    crypto::public_key signer_key{};
    signer()
    {
      // Fixed keys, so that a saved input replays the same way.
      crypto::secret_key seed;
      for (unsigned i = 0; i < sizeof(seed.data); ++i)
        seed.data[i] = static_cast<char>(i + 1);
      quillstone::account_base account;
      account.generate(seed, true);
      address = account.get_keys().m_account_address;
      signer_key = address.m_spend_public_key;
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static signer s;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string message = "fuzzed";
  const auto result = s.wallet.verify(message, s.address, text);
  if (result.good)
    check(text.size() == 93 && (result.version == 1 || result.version == 2));
  else
    check(result.version == 0 && !result.old);
  if (s.wallet.verify_with_public_key(message, s.signer_key, text))
    check(text.size() == 103);
  return 0;
}
