// The relay method's stored encoding in the pool metadata. The decoding adds
// the flags as values rather than testing them one by one: stored pools and
// other node programs rely on what that gives for damaged or combined flags
// (several flags read as broadcast, a kept_by_block of 2 as none).
#include "blockchain_db/relay.h"

#include "blockchain_db/txpool_tx_meta.h"

namespace quillstone
{
  bool matches_category(const relay_method method, const relay_category category) noexcept
  {
    switch (category)
    {
      case relay_category::broadcasted:
        return method == relay_method::broadcast || method == relay_method::block;
      case relay_category::relayable:
        return method != relay_method::none;
      case relay_category::broadcasted_or_none:
        return method == relay_method::broadcast || method == relay_method::block || method == relay_method::none;
      case relay_category::all:
        return true;
    }
    return false;
  }

  relay_method txpool_tx_meta_t::get_relay_method() const noexcept
  {
    const unsigned sum = static_cast<unsigned>(kept_by_block) + 2u * do_not_relay + (is_local ? 4u : 0u) +
                         (is_delayed ? 8u : 0u) + (is_private_hop ? 16u : 0u);
    switch (sum % 256)
    {
      case 1:
        return relay_method::block;
      case 2:
        return relay_method::none;
      case 4:
        return relay_method::local;
      case 8:
        return relay_method::delayed;
      case 16:
        return relay_method::private_hop;
      default:
        return relay_method::broadcast;
    }
  }

  void txpool_tx_meta_t::set_relay_method(const relay_method method) noexcept
  {
    kept_by_block = 0;
    do_not_relay = 0;
    is_local = 0;
    is_private_hop = 0;
    is_delayed = 0;
    switch (method)
    {
      case relay_method::none:
        do_not_relay = 1;
        break;
      case relay_method::local:
        is_local = 1;
        break;
      case relay_method::delayed:
        is_delayed = 1;
        break;
      case relay_method::private_hop:
        is_private_hop = 1;
        break;
      case relay_method::block:
        kept_by_block = 1;
        break;
      default:
        break;
    }
  }

  bool txpool_tx_meta_t::upgrade_relay_method(const relay_method method) noexcept
  {
    if (get_relay_method() >= method)
      return false;
    set_relay_method(method);
    return true;
  }
}
