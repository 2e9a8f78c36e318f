// A generate-from-JSON description read from any text. The reader refuses
// or throws the wallet's own error; what it accepts holds the rules a
// description must keep (some keys, never a seed beside keys, no zero key),
// and the text it was given is wiped either way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "wallet/engine/wallet2_setup_json.h"
#include "wallet/errors/wallet_errors.h"

namespace
{
  using fuzz_support::check;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<tools::json_wallet_description> d;
  try
  {
    d = tools::read_json_wallet_description(text, quillstone::TESTNET);
  }
  catch (const tools::error::wallet_internal_error&)
  {
    check(text.empty());
    return 0;
  }
  check(text.empty());
  if (!d)
    return 0;
  check(d->has_seed || d->has_viewkey || d->has_spendkey);
  check(!(d->has_seed && (d->has_viewkey || d->has_spendkey)));
  check(!d->has_viewkey || !(d->viewkey == crypto::null_skey));
  check(!d->has_spendkey || !(d->spendkey == crypto::null_skey));
  check(d->has_seed == !d->seed_language.empty());
  check(d->scan_from_height_given || d->scan_from_height == 0);
  return 0;
}
