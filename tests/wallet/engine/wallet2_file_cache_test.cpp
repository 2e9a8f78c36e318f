// The hash chain's repair against a loopback daemon: a chain trimmed down to
// no stored id asks the daemon for the id below its offset.
#include <gtest/gtest.h>

#include <memory>

#include "log_capture.h"
#include "loopback_daemon.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

namespace
{
  using peek = tools::wallet2_test_access;

  TEST(wallet2_file_cache, a_chain_without_stored_ids_gets_its_last_id_from_the_daemon)
  {
    kavrel_test::loopback_daemon daemon;
    quillstone::account_base miner;
    miner.generate();
    for (int i = 0; i < 4; ++i)
      daemon.add_block(miner.get_keys().m_account_address);

    tools::wallet2 w;
    ASSERT_TRUE(peek::init(w, daemon.url(), boost::none, "", 0, true,
                           quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    auto& chain = peek::cache(w).m_blockchain;
    chain.m_offset = 4;

    {
      // The daemon fails: the chain stays as it was, and says why.
      daemon.fail("json_rpc:getblockheaderbyheight", kavrel_test::daemon_fault::rpc_error);
      kavrel_test::log_capture logs;
      peek::trim_hashchain(w);
      EXPECT_EQ(logs.count("Failed to request block header from daemon, hash chain may be unable to sync till the "
                           "wallet is loaded with a usable daemon"),
                1u);
      EXPECT_EQ(chain.offset(), 4u);
      EXPECT_TRUE(chain.m_hashes.empty());
      daemon.clear_faults();
    }

    kavrel_test::log_capture logs;
    peek::trim_hashchain(w);
    EXPECT_EQ(logs.count("Fixing empty hashchain"), 1u);
    EXPECT_EQ(chain.offset(), 3u);
    ASSERT_EQ(chain.m_hashes.size(), 1u);
    EXPECT_EQ(chain.m_hashes.front(), daemon.block_id(3));
  }
}
