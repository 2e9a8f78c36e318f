// The engine's records, opened for its tests: they prepare state the
// operations under test start from (an account, a callback) and read what
// the operations left behind.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "wallet/engine/wallet2.h"

namespace tools
{
  struct wallet2_test_access
  {
    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& daemon(wallet2& w) { return w.m_daemon; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& sync(wallet2& w) { return w.m_sync; }
    static auto& settings(wallet2& w) { return w.m_settings; }
    static auto& device(wallet2& w) { return w.m_device; }
    static auto& ring_db(wallet2& w) { return w.m_ring_db; }
    static auto& light(wallet2& w) { return w.m_light; }
    static auto& background(wallet2& w) { return w.m_background; }
    static auto& tx_notify(wallet2& w) { return w.m_tx_notify; }
    static const std::string* description_attribute(const wallet2& w) { return w.m_description_attribute; }
    static void set_callback(wallet2& w, i_wallet2_callback* callback) { w.m_callback = callback; }
    // The fetch stage of decoy selection, alone.
    static auto fetch_decoy_outputs(wallet2& w, const std::vector<quillstone::get_outputs_out>& request)
    {
      return w.fetch_decoy_outputs(request);
    }
    // The multisig info exchange without its seal.
    static std::string multisig_export_plaintext(wallet2& w) { return w.make_multisig_export_plaintext(); }
    static std::size_t accept_multisig_infos(wallet2& w, const std::vector<std::string>& plaintexts,
                                             std::optional<std::uint64_t>& rescan_height)
    {
      return w.accept_multisig_infos(plaintexts, rescan_height);
    }
    static void apply_multisig_rescan_info(wallet2& w, std::size_t count) { w.apply_multisig_rescan_info(count); }
    static auto multisig_ignore_sets(wallet2& w) { return w.multisig_ignore_sets(); }
    // The balance book made again from the records a test set by hand.
    static void rebuild_balances(wallet2& w) { w.rebuild_balances(); }
    static bool balance_book_fits(const wallet2& w) { return w.balance_book_fits(); }
    // What the balance book answers differs from a count of every output:
    // each account's balances, strict and not, unlocked balances with
    // their waits, and unspent counts. Empty when they agree (and the book
    // fits the list).
    static std::string balances_against_recount(wallet2& w)
    {
      if (!w.balance_book_fits())
        return "the balance book does not fit the output list";
      std::string differences;
      const std::uint32_t accounts = static_cast<std::uint32_t>(std::max<std::size_t>(w.get_num_subaddress_accounts(), 1));
      for (std::uint32_t major = 0; major <= accounts; ++major)
        for (const bool strict : {false, true})
        {
          const std::string where = " of account " + std::to_string(major) + (strict ? " (strict)" : "");
          if (w.balance_per_subaddress(major, strict) != w.recount_balance_per_subaddress(major, strict))
            differences += "balances" + where + "; ";
          if (w.unlocked_balance_per_subaddress(major, strict) != w.recount_unlocked_balance_per_subaddress(major, strict))
            differences += "unlocked balances" + where + "; ";
          std::map<std::uint32_t, std::uint64_t> counts;
          for (const auto& td : w.m_cache.m_transfers)
            if (!td.m_spent && td.m_subaddr_index.major == major)
              ++counts[td.m_subaddr_index.minor];
          if (!strict && w.unspent_outputs_per_subaddress(major) != counts)
            differences += "unspent counts" + where + "; ";
        }
      return differences;
    }
    static void set_default_daemon_address(const std::string& address)
    {
      std::lock_guard<std::mutex> lock(wallet2::default_daemon_address_lock);
      wallet2::default_daemon_address = address;
    }
  };
}

namespace kavrel_test
{
  // The wallet's options as the program would parse `args`.
  inline boost::program_options::variables_map wallet_options(const std::vector<std::string>& args)
  {
    boost::program_options::options_description desc;
    tools::wallet2::init_options(desc);
    std::vector<const char*> argv{"kavrel-wallet-rpc"};
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    boost::program_options::variables_map vm;
    boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
    boost::program_options::notify(vm);
    return vm;
  }
}
