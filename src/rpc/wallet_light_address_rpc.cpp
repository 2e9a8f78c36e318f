#include "rpc/wallet_light_address_rpc.h"

#include <exception>

#include "log.h"
#include "rpc/wallet_light_rpc.h"

namespace tools
{
  namespace light_wallet_detail
  {
    account_request::~account_request()
    {
      wipe_view_key(view_key);
    }

    bool guarded_load(bool (*load)(void*, quex::serialization::portable_storage&, quex::serialization::hsection),
                      void* record, quex::serialization::portable_storage& stg,
                      quex::serialization::hsection hparent_section)
    {
      try
      {
        return load(record, stg, hparent_section);
      }
      catch (const std::exception& e)
      {
        MCERROR("wallet.mms", "Exception on unserializing: " << e.what());
        return false;
      }
    }
  }
}
