// Where the chain is: by the clock alone, and by the daemon through the
// node proxy's cache. A daemon's own error text reaches the caller only
// when the daemon is trusted, so a remote daemon cannot put its words in
// front of the user.
#include "wallet/engine/wallet2.h"

#include "log.h"
#include "wallet/rules/unlock_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  std::uint64_t wallet2::get_approximate_blockchain_height() const
  {
    const std::uint64_t height =
      rules::approximate_blockchain_height(m_identity.m_nettype, static_cast<std::int64_t>(m_services.clock()));
    MDEBUG("Calculated blockchain height: " << height);
    return height;
  }

  std::uint64_t wallet2::get_daemon_blockchain_height(std::string& err)
  {
    std::uint64_t height = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_height(height);
    if (result)
    {
      err = m_daemon.m_trusted_daemon ? *result : "daemon error";
      return 0;
    }
    err.clear();
    return height;
  }

  std::uint64_t wallet2::get_daemon_blockchain_target_height(std::string& err)
  {
    err.clear();
    std::uint64_t target_height = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_target_height(target_height);
    if (result && *result != "OK")
    {
      err = m_daemon.m_trusted_daemon ? *result : "daemon error";
      return 0;
    }
    return target_height;
  }
}
