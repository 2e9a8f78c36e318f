// What the tests of the loopback daemon share: accounts that own outputs of
// its chain, an HTTP client for it, a wallet's short chain history, and
// blocks mined in a row. (Hex of plain values: hex_of of test_support.h.)
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback_daemon.h"
#include "device/device.h"
#include "net/http_client.h"
#include "quillstone_account/account.h"
#include "test_support.h"

namespace kavrel_test
{
  struct daemon_account
  {
    quillstone::account_base keys;
    quillstone::subaddress_map subaddresses;

    daemon_account()
    {
      keys.generate();
      subaddresses[keys.get_keys().m_account_address.m_spend_public_key] = {0, 0};
    }
    const quillstone::account_public_address& address() const { return keys.get_keys().m_account_address; }

    // The address of subaddress `index`, watched from now on.
    quillstone::account_public_address subaddress(const quillstone::subaddress_index& index)
    {
      const quillstone::account_public_address a = keys.get_device().get_subaddress(keys.get_keys(), index);
      subaddresses[a.m_spend_public_key] = index;
      return a;
    }

    std::vector<chain_output> outputs(const loopback_daemon& daemon) const
    {
      return daemon.find_outputs(keys.get_keys(), subaddresses);
    }

    // A transfer of `amount` to `to`, with change, spending the account's
    // `skip`-th output that is larger and at least `depth` blocks deep
    // (61: unlocked, coinbase or not).
    quillstone::transaction pay(const loopback_daemon& daemon, const quillstone::account_public_address& to,
                                std::uint64_t amount, std::size_t skip = 0, std::uint64_t depth = 61) const
    {
      for (const chain_output& o : outputs(daemon))
      {
        if (o.amount > amount + 100000000 && o.height + depth <= daemon.height() && skip-- == 0)
          return daemon.build_transfer(keys.get_keys(), subaddresses, {o},
                                       {quillstone::tx_destination_entry(amount, to, false)}, address());
      }
      throw std::runtime_error("no spendable output large enough");
    }
  };

  inline void mine(loopback_daemon& daemon, const quillstone::account_public_address& miner, std::size_t blocks)
  {
    for (std::size_t i = 0; i < blocks; ++i)
      daemon.add_block(miner);
  }

  inline std::unique_ptr<quex::net_utils::http::http_simple_client> client_for(const loopback_daemon& daemon)
  {
    auto client = std::make_unique<quex::net_utils::http::http_simple_client>();
    if (!client->set_server(daemon.url(), boost::none,
                            quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}))
      throw std::runtime_error("no client for " + daemon.url());
    return client;
  }

  // The block ids a wallet sends to find where its chain and the daemon's
  // part: the newest ten, then every 2nd, 4th, 8th ... further back, and
  // the genesis block.
  inline std::vector<crypto::hash> short_history(const std::vector<crypto::hash>& ids)
  {
    std::vector<crypto::hash> history;
    std::uint64_t back = 0, step = 1;
    while (back < ids.size() - 1)
    {
      history.push_back(ids[ids.size() - 1 - back]);
      if (history.size() >= 10)
        step *= 2;
      back += step;
    }
    history.push_back(ids.front());
    return history;
  }

  inline std::vector<crypto::hash> block_ids(const loopback_daemon& daemon)
  {
    std::vector<crypto::hash> ids;
    for (std::uint64_t h = 0; h < daemon.height(); ++h)
      ids.push_back(daemon.block_id(h));
    return ids;
  }
}
