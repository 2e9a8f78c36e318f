// The wallet object of older caches, in either legacy archive.
#include <istream>
#include <stdexcept>

#include "wallet/files/legacy_binary_iarchive.h"
#include "wallet/files/legacy_loaders.h"
#include "wallet/files/legacy_wallet_layouts.h"
#include "wallet/files/portable_binary_iarchive.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      template <class Archive>
      void load_root(quex::span<const std::uint8_t> bytes, wallet_cache_state& state)
      {
        span_streambuf buffer(bytes);
        std::istream stream(&buffer);
        Archive ar(stream, 0);
        ar >> state;
      }
    }

    void load_legacy_cache(quex::span<const std::uint8_t> bytes, legacy_archive kind, wallet_cache_state& state)
    {
      if (kind == legacy_archive::portable)
        load_root<boost::archive::portable_binary_iarchive>(bytes, state);
      else
        load_root<boost::archive::legacy_binary_iarchive>(bytes, state);
      // The same check as for the current form: no index may point past
      // the transfers.
      if (!transfer_indices_hold(state))
        throw std::runtime_error("wallet cache index maps point outside the transfer list");
    }
  }
}
