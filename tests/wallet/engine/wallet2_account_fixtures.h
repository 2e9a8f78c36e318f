// What the account, creation and generate-from-JSON tests share: one
// loopback daemon for the whole program, wallets bound to it or offline,
// and a fake wall clock.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "loopback_daemon.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

namespace account_test
{
  // A testnet daemon made once for the program (testnet: the address file
  // rule and the height anchor of a test network are exercised).
  kavrel_test::loopback_daemon& daemon();

  // The engine's services with the wall clock fixed at `now`.
  tools::wallet2_services clock_at(std::time_t now);

  // A testnet wallet bound to the program's daemon (plain HTTP, trusted),
  // or offline when `online` is false, looking ahead 2 accounts and 5
  // subaddresses.
  std::unique_ptr<tools::wallet2> wallet(bool online = true, const tools::wallet2_services& services = {});

  // Keys and a primary account, with no files.
  std::unique_ptr<tools::wallet2> keyed_wallet(bool online = true, const tools::wallet2_services& services = {});
}
