// Balances, addresses, subaddresses, accounts with their labels and tags,
// and building, splitting and checking address texts. None contacts the
// daemon.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include "crypto/hash.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/address_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet/rpc_server/wallet_rpc_text.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    // Subaddresses made by one call: the bound of a client's count.
    constexpr std::uint32_t max_new_addresses = 65536;
    // Keys of a lookahead window a client may ask for: thirteen times the
    // usual window, a few seconds of key derivation.
    constexpr std::uint64_t max_lookahead_keys = std::uint64_t(1) << 17;
    // Compared when compiling: raising the client's bound of 2^17 = 131072 keys above the one in
    // wallet_rpc stops the build.
    static_assert(max_lookahead_keys <= wallet_rpc::max_subaddress_lookahead_keys, "");

    using rpc_text::tr;
  }

  // Collects the per-subaddress figures of the accounts asked about, forms the totals, then writes
  // one entry per subaddress. The totals cover whole accounts: address_indices narrows the list of
  // entries, not the sums.
  bool wallet_rpc_server::on_getbalance(const wallet_rpc::COMMAND_RPC_GET_BALANCE::request& req,
                                        wallet_rpc::COMMAND_RPC_GET_BALANCE::response& res, quex::json_rpc::error& er,
                                        const connection_context*)
  {
    // The guards are asked before m_wallet is dereferenced, because the pointer is null while no
    // wallet is open.
    if (refused(er, "get_balance", {guard::wallet}))
      return false;
    try
    {
      wallet2& w = *m_wallet;
      // Decided before anything is written to res. A call being answered at once is given up when
      // it wants all accounts, names more than at_once_subaddresses indices, or the engine does
      // not report the account's balance as ready within that bound.
      if (answering_at_once() && (req.all_accounts || req.address_indices.size() > at_once_subaddresses ||
                                  !w.balance_answers_at_once(req.account_index, at_once_subaddresses)))
        throw call_handed_over{};
      // Each index asked for costs a key derivation: only the account's
      // subaddresses are answered for, as get_address does.
      if (!req.all_accounts)
        for (const std::uint32_t i : req.address_indices)
          RAISE_WALLET_ERROR_IF(i >= w.get_num_subaddresses(req.account_index), error::address_index_outofbound);
      res.multisig_import_needed = w.multisig() && w.has_multisig_partial_key_images();

      // Both maps go from account to subaddress index. The second one's value is the unlocked
      // amount, paired with the blocks and the time still to wait.
      std::map<std::uint32_t, std::map<std::uint32_t, std::uint64_t>> balance_per_subaddress_per_account;
      std::map<std::uint32_t, std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>>
        unlocked_balance_per_subaddress_per_account;
      // Fills both maps for one account with the same req.strict, so that they hold the same
      // accounts and their figures can be set side by side below.
      const auto collect = [&](std::uint32_t account) {
        balance_per_subaddress_per_account[account] = w.balance_per_subaddress(account, req.strict);
        unlocked_balance_per_subaddress_per_account[account] = w.unlocked_balance_per_subaddress(account, req.strict);
      };
      // With all_accounts set, account_index and address_indices play no part in what is
      // collected.
      if (req.all_accounts)
        for (std::uint32_t account = 0; account < w.get_num_subaddress_accounts(); ++account)
          collect(account);
      else
        collect(req.account_index);

      // The totals are the sums of the subaddresses' figures (and the
      // longest wait), as the engine's totals are; a light wallet's come
      // from its server.
      if (w.light_wallet())
      {
        // The calls for the unlocked balance also write the two waiting times through the
        // pointers, so these need no separate step here.
        res.balance = req.all_accounts ? w.balance_all(req.strict) : w.balance(req.account_index, req.strict);
        res.unlocked_balance =
          req.all_accounts ? w.unlocked_balance_all(req.strict, &res.blocks_to_unlock, &res.time_to_unlock)
                           : w.unlocked_balance(req.account_index, req.strict, &res.blocks_to_unlock,
                                                &res.time_to_unlock);
      }
      else
      {
        // The loops below add to these fields and take maxima of them, so they must start at zero.
        // Two subaddresses with 3 and 5 unlocked and waits of 2 and 7 blocks give 8 unlocked and 7
        // blocks to unlock.
        res.balance = res.unlocked_balance = res.blocks_to_unlock = res.time_to_unlock = 0;
        for (const auto& per_account : balance_per_subaddress_per_account)
          for (const auto& entry : per_account.second)
            res.balance += entry.second;
        for (const auto& per_account : unlocked_balance_per_subaddress_per_account)
          for (const auto& entry : per_account.second)
          {
            res.unlocked_balance += entry.second.first;
            res.blocks_to_unlock = std::max(res.blocks_to_unlock, entry.second.second.first);
            res.time_to_unlock = std::max(res.time_to_unlock, entry.second.second.second);
          }
      }

      // Unspent outputs per subaddress of the accounts asked about, from
      // the totals the wallet keeps.
      std::map<std::uint32_t, std::map<std::uint32_t, std::uint64_t>> unspent_outputs;
      // Asked once per account and kept, so that the entries below only look their number up.
      for (const auto& per_account : balance_per_subaddress_per_account)
        unspent_outputs[per_account.first] = w.unspent_outputs_per_subaddress(per_account.first);
      for (const auto& per_account : balance_per_subaddress_per_account)
      {
        const std::uint32_t account = per_account.first;
        const auto& balances = per_account.second;
        const auto& unlocked = unlocked_balance_per_subaddress_per_account[account];
        // A list in the request is followed as it stands, even for a subaddress without any
        // figures; without one, only the subaddresses in the balance map are listed. Asking for 0
        // and 4 when only 0 has a balance gives two entries, the one for 4 with balance 0. The set
        // puts the entries of an account in ascending order.
        std::set<std::uint32_t> address_indices;
        if (!req.all_accounts && !req.address_indices.empty())
          address_indices = req.address_indices;
        else
          for (const auto& entry : balances)
            address_indices.insert(entry.first);
        for (const std::uint32_t i : address_indices)
        {
          wallet_rpc::COMMAND_RPC_GET_BALANCE::per_subaddress_info info{};
          info.account_index = account;
          info.address_index = i;
          const quillstone::subaddress_index index = {account, i};
          info.address = w.get_subaddress_as_str(index);
          const auto found = balances.find(i);
          info.balance = found == balances.end() ? 0 : found->second;
          const auto found_unlocked = unlocked.find(i);
          // A subaddress missing here keeps the zeros that info{} gave it.
          if (found_unlocked != unlocked.end())
          {
            info.unlocked_balance = found_unlocked->second.first;
            info.blocks_to_unlock = found_unlocked->second.second.first;
            info.time_to_unlock = found_unlocked->second.second.second;
          }
          info.label = w.get_subaddress_label(index);
          const auto& account_outputs = unspent_outputs[account];
          const auto outputs = account_outputs.find(i);
          info.num_unspent_outputs = outputs == account_outputs.end() ? 0 : outputs->second;
          res.per_subaddress.push_back(std::move(info));
        }
      }
      return true;
    }
    catch (const std::exception&)
    {
      // current_exception passes on the object as it was thrown, so its own type is not lost
      // behind the std::exception reference caught here.
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_getaddress(const wallet_rpc::COMMAND_RPC_GET_ADDRESS::request& req,
                                        wallet_rpc::COMMAND_RPC_GET_ADDRESS::response& res, quex::json_rpc::error& er,
                                        const connection_context*)
  {
    if (refused(er, "get_address", {guard::wallet}))
      return false;
    try
    {
      wallet2& w = *m_wallet;
      // The account is checked first, because the subaddress count and the address at the end are
      // asked for with this index.
      RAISE_WALLET_ERROR_IF(req.account_index >= m_wallet->get_num_subaddress_accounts(), error::account_index_outofbound);
      res.addresses.clear();
      // An empty list stands for every subaddress of the account. A list that was sent keeps its
      // order and its repeats: 2, 2, 0 is answered with three entries in that order.
      std::vector<std::uint32_t> indices = req.address_index;
      if (indices.empty())
        for (std::uint32_t i = 0; i < w.get_num_subaddresses(req.account_index); ++i)
          indices.push_back(i);
      // The account's subaddresses that received anything, in one pass.
      std::set<std::uint32_t> used;
      // The transfers are walked once and the indices found are kept in a set, so the cost does
      // not grow to transfers times addresses when a long list is asked for.
      for (std::size_t n = 0; n < w.get_num_transfer_details(); ++n)
      {
        const wallet2::transfer_details& td = w.get_transfer_details(n);
        if (td.m_subaddr_index.major == req.account_index)
          used.insert(td.m_subaddr_index.minor);
      }
      for (const std::uint32_t i : indices)
      {
        // One index out of range fails the whole call, even when entries before it have already
        // been put in the answer. This check also covers the indices a client sent, which nothing
        // above has looked at.
        RAISE_WALLET_ERROR_IF(i >= m_wallet->get_num_subaddresses(req.account_index), error::address_index_outofbound);
        const quillstone::subaddress_index index = {req.account_index, i};
        wallet_rpc::COMMAND_RPC_GET_ADDRESS::address_info info{};
        info.address = w.get_subaddress_as_str(index);
        info.label = w.get_subaddress_label(index);
        info.address_index = i;
        info.used = used.count(i) != 0;
        res.addresses.push_back(std::move(info));
      }
      // The single address is the account's subaddress 0, whichever indices were asked for.
      res.address = w.get_subaddress_as_str({req.account_index, 0});
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_getaddress_index(const wallet_rpc::COMMAND_RPC_GET_ADDRESS_INDEX::request& req,
                                              wallet_rpc::COMMAND_RPC_GET_ADDRESS_INDEX::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_address_index", {guard::wallet}))
      return false;
    // The address text is read for the network in this state, so an address of another network is
    // refused as invalid rather than as one of a stranger.
    const std::optional<wallet_rpc_engine_state> state = engine_state(er, "get_address_index");
    if (!state)
      return false;
    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str(info, state->nettype, req.address))
      return fail(er, WALLET_RPC_ERROR_CODE_WRONG_ADDRESS, "Invalid address");
    // Only the spend key decides the match. A payment id inside the text is not looked at, so an
    // integrated address leads to the same index as the plain address with that key.
    const auto index = m_wallet->get_subaddress_index(info.address.m_spend_public_key);
    if (!index)
      return fail(er, WALLET_RPC_ERROR_CODE_WRONG_ADDRESS, "Address doesn't belong to the wallet");
    res.index = *index;
    return true;
  }

  // The keys file is written again with the new window.
  bool wallet_rpc_server::on_set_subaddr_lookahead(const wallet_rpc::COMMAND_RPC_SET_SUBADDR_LOOKAHEAD::request& req,
                                                   wallet_rpc::COMMAND_RPC_SET_SUBADDR_LOOKAHEAD::response&,
                                                   quex::json_rpc::error& er, const connection_context*)
  {
    // The guards come before the size check, so a server that refuses the method does so whatever
    // window was asked for.
    if (refused(er, "set_subaddress_lookahead", {guard::wallet, guard::restricted, guard::background}))
      return false;
    // Each key of the window is derived whenever it grows and whenever the
    // wallet loads, on the server's only worker: the window is bounded as a
    // whole, not per count, to what derives in a few seconds.
    if (std::uint64_t(req.major_idx) * req.minor_idx > max_lookahead_keys)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                  "Subaddress lookahead may hold at most " + std::to_string(max_lookahead_keys) +
                    " keys (accounts times addresses)");
    // Reached only with a window within the bound: 50 accounts times 200 addresses make 10000 keys
    // and pass, 1000 times 200 make 200000 and do not. The product is formed in 64 bits, since
    // 65536 times 65536 would come to 0 in 32.
    try
    {
      // The name is read once and used twice: to tell whether there is a file whose password must
      // match, and as the target of the rewrite.
      const std::string wallet_file = m_wallet->get_wallet_file();
      const quex::wipeable_string password(req.password);
      if (!wallet_file.empty() && !m_wallet->verify_password(password))
        return fail(er, WALLET_RPC_ERROR_CODE_INVALID_PASSWORD, "Invalid password.");
      // The password has been checked before this first change, so a wrong one leaves the window
      // as it was. The window is set before the rewrite because the file is to carry the new one.
      m_wallet->set_subaddress_lookahead(req.major_idx, req.minor_idx);
      m_wallet->rewrite(wallet_file, password);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_create_address(const wallet_rpc::COMMAND_RPC_CREATE_ADDRESS::request& req,
                                            wallet_rpc::COMMAND_RPC_CREATE_ADDRESS::response& res,
                                            quex::json_rpc::error& er, const connection_context*)
  {
    // The tests run from left to right and stop at the first that refuses, so er describes one
    // fault. The label comes back in the JSON answers of get_address and get_balance, hence the
    // demand for UTF-8 on the way in.
    if (refused(er, "create_address", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "label", req.label))
      return false;
    try
    {
      // Checked before the reserve calls, so an oversized count never sizes a vector. The lower
      // bound matters too: front() below needs at least one element.
      if (req.count < 1 || req.count > max_new_addresses)
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Count must be between 1 and 65536.");
      std::vector<std::string> addresses;
      std::vector<std::uint32_t> indices;
      addresses.reserve(req.count);
      indices.reserve(req.count);
      for (std::uint32_t i = 0; i < req.count; ++i)
      {
        // Every address made by this call gets the same label.
        m_wallet->add_subaddress(req.account_index, req.label);
        // The new subaddress is the account's last one. An account holding 0 to 2 that is asked
        // for two more answers with 3 and then 4.
        const std::uint32_t index = static_cast<std::uint32_t>(m_wallet->get_num_subaddresses(req.account_index) - 1);
        indices.push_back(index);
        addresses.push_back(m_wallet->get_subaddress_as_str({req.account_index, index}));
      }
      // The first address and index are copied out before the vectors are moved from; after the
      // moves, front() would have nothing to rely on.
      res.address = addresses.front();
      res.address_index = indices.front();
      res.addresses = std::move(addresses);
      res.address_indices = std::move(indices);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_label_address(const wallet_rpc::COMMAND_RPC_LABEL_ADDRESS::request& req,
                                           wallet_rpc::COMMAND_RPC_LABEL_ADDRESS::response&, quex::json_rpc::error& er,
                                           const connection_context*)
  {
    if (refused(er, "label_address", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "label", req.label))
      return false;
    try
    {
      // The index carries both account and address, so this also reaches subaddress 0, whose label
      // get_accounts shows as the account's own.
      m_wallet->set_subaddress_label(req.index, req.label);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  // Lists accounts in one of three ways: all of them when tag is empty, those whose tag equals it,
  // or, with regexp set, those whose tag matches it as a pattern.
  bool wallet_rpc_server::on_get_accounts(const wallet_rpc::COMMAND_RPC_GET_ACCOUNTS::request& req,
                                          wallet_rpc::COMMAND_RPC_GET_ACCOUNTS::response& res,
                                          quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_accounts", {guard::wallet}))
      return false;
    try
    {
      wallet2& w = *m_wallet;
      // Zeroed here because the loop adds to them; they end as the sums over the listed accounts,
      // not over the wallet.
      res.total_balance = 0;
      res.total_unlocked_balance = 0;
      const auto account_tags = w.get_account_tags();
      // A plain tag must be registered, so a misspelt one is an error and not an empty list. A
      // pattern is exempt, since it need not be the name of any tag.
      if (!req.tag.empty() && account_tags.first.count(req.tag) == 0 && !req.regexp)
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                    (boost::format(tr("Tag %s is unregistered.")) % req.tag).str());
      // Boost.Regex bounds its own backtracking (it throws past a limit), so
      // a client's pattern cannot hold the worker for long.
      std::optional<boost::regex> pattern;
      // Compiled once for all accounts. A malformed pattern makes Boost throw here, inside the
      // try, and so ends as an error answer.
      if (req.regexp && !req.tag.empty())
        pattern.emplace(req.tag);
      for (std::uint32_t account = 0; account < w.get_num_subaddress_accounts(); ++account)
      {
        // The second part of the tags is indexed by account number and holds one tag for each.
        const std::string& tag = account_tags.second[account];
        if (!req.tag.empty())
        {
          // regex_match wants the whole tag to fit: "sav" does not list "savings", while "sav.*"
          // does. A pattern that fits empty text, such as ".*", lists accounts with an empty tag
          // as well.
          const bool listed = pattern ? boost::regex_match(tag, *pattern) : tag == req.tag;
          if (!listed)
            continue;
        }
        wallet_rpc::COMMAND_RPC_GET_ACCOUNTS::subaddress_account_info info{};
        info.account_index = account;
        info.base_address = w.get_subaddress_as_str({account, 0});
        info.balance = w.balance(account, req.strict_balances);
        info.unlocked_balance = w.unlocked_balance(account, req.strict_balances);
        info.label = w.get_subaddress_label({account, 0});
        info.tag = tag;
        // Added after the filter, so an account that was skipped does not count.
        res.total_balance += info.balance;
        res.total_unlocked_balance += info.unlocked_balance;
        res.subaddress_accounts.push_back(std::move(info));
      }
      // Only a pattern without a match is an error. A registered tag that no account carries gives
      // an empty list and success.
      if (res.subaddress_accounts.empty() && req.regexp)
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                    (boost::format(tr("No matches for regex filter %s .")) % req.tag).str());
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_create_account(const wallet_rpc::COMMAND_RPC_CREATE_ACCOUNT::request& req,
                                            wallet_rpc::COMMAND_RPC_CREATE_ACCOUNT::response& res,
                                            quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "create_account", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "label", req.label))
      return false;
    try
    {
      m_wallet->add_subaddress_account(req.label);
      // The new account is the last one, so its index is the count less one: in a wallet that had
      // two accounts it is 2.
      res.account_index = static_cast<std::uint32_t>(m_wallet->get_num_subaddress_accounts() - 1);
      // An account's address is that of its subaddress 0, as get_accounts also reports it.
      res.address = m_wallet->get_subaddress_as_str({res.account_index, 0});
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_label_account(const wallet_rpc::COMMAND_RPC_LABEL_ACCOUNT::request& req,
                                           wallet_rpc::COMMAND_RPC_LABEL_ACCOUNT::response&, quex::json_rpc::error& er,
                                           const connection_context*)
  {
    if (refused(er, "label_account", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "label", req.label))
      return false;
    try
    {
      // An account has no label of its own here: it is the label of its subaddress 0, which is
      // where get_accounts and get_address read it.
      m_wallet->set_subaddress_label({req.account_index, 0}, req.label);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  // Turns the wallet's list of one tag per account round into a list of accounts per tag.
  bool wallet_rpc_server::on_get_account_tags(const wallet_rpc::COMMAND_RPC_GET_ACCOUNT_TAGS::request&,
                                              wallet_rpc::COMMAND_RPC_GET_ACCOUNT_TAGS::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_account_tags", {guard::wallet, guard::background}))
      return false;
    const auto tags = m_wallet->get_account_tags();
    // The walk goes over the registered tags, so one without accounts still appears, with an empty
    // list. If accounts 0 to 2 carry "a", nothing and "a", the entry for "a" lists 0 and 2, and
    // account 1 is listed nowhere.
    for (const auto& registered : tags.first)
    {
      wallet_rpc::COMMAND_RPC_GET_ACCOUNT_TAGS::account_tag_info info{};
      info.tag = registered.first;
      info.label = registered.second;
      for (std::size_t account = 0; account < tags.second.size(); ++account)
        if (tags.second[account] == registered.first)
          info.accounts.push_back(static_cast<std::uint32_t>(account));
      res.account_tags.push_back(std::move(info));
    }
    return true;
  }

  bool wallet_rpc_server::on_tag_accounts(const wallet_rpc::COMMAND_RPC_TAG_ACCOUNTS::request& req,
                                          wallet_rpc::COMMAND_RPC_TAG_ACCOUNTS::response&, quex::json_rpc::error& er,
                                          const connection_context*)
  {
    if (refused(er, "tag_accounts", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "tag", req.tag))
      return false;
    try
    {
      // As there is room for one tag per account, tagging an account again replaces the tag it
      // had.
      m_wallet->set_account_tag(req.accounts, req.tag);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_untag_accounts(const wallet_rpc::COMMAND_RPC_UNTAG_ACCOUNTS::request& req,
                                            wallet_rpc::COMMAND_RPC_UNTAG_ACCOUNTS::response&,
                                            quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "untag_accounts", {guard::wallet, guard::restricted, guard::background}))
      return false;
    try
    {
      // The empty text stands for no tag, and removing goes the same way as setting. It is also
      // why get_accounts can take an empty tag to mean no filter.
      m_wallet->set_account_tag(req.accounts, "");
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_set_account_tag_description(
    const wallet_rpc::COMMAND_RPC_SET_ACCOUNT_TAG_DESCRIPTION::request& req,
    wallet_rpc::COMMAND_RPC_SET_ACCOUNT_TAG_DESCRIPTION::response&, quex::json_rpc::error& er,
    const connection_context*)
  {
    // Both texts are tested before either reaches the wallet, so a bad description does not leave
    // a half-made change.
    if (refused(er, "set_account_tag_description", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "tag", req.tag) || not_utf8(er, "description", req.description))
      return false;
    try
    {
      m_wallet->set_account_tag_description(req.tag, req.description);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  // Joins a payment id, the client's or a random one, to the client's standard address or, when
  // none is sent, to the wallet's own.
  bool wallet_rpc_server::on_make_integrated_address(
    const wallet_rpc::COMMAND_RPC_MAKE_INTEGRATED_ADDRESS::request& req,
    wallet_rpc::COMMAND_RPC_MAKE_INTEGRATED_ADDRESS::response& res, quex::json_rpc::error& er,
    const connection_context*)
  {
    if (refused(er, "make_integrated_address", {guard::wallet}))
      return false;
    try
    {
      // Left unset here: each branch below either fills all eight bytes or ends the call. A text
      // that does not parse is refused and never replaced by a random id.
      crypto::hash8 payment_id;
      if (req.payment_id.empty())
        m_services.random(sizeof(payment_id), reinterpret_cast<std::uint8_t*>(&payment_id));
      else if (!wallet2::parse_short_payment_id(req.payment_id, payment_id))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID, "Invalid payment ID");

      if (req.standard_address.empty())
      {
        // The wallet's own address needs no parsing, so the engine state with its network is asked
        // for only in the other branch.
        res.integrated_address = m_wallet->get_integrated_address_as_str(payment_id);
      }
      else
      {
        const std::optional<wallet_rpc_engine_state> state = engine_state(er, "make_integrated_address");
        if (!state)
          return false;
        quillstone::address_parse_info info;
        if (!quillstone::get_account_address_from_str(info, state->nettype, req.standard_address))
          return fail(er, WALLET_RPC_ERROR_CODE_WRONG_ADDRESS, "Invalid address");
        // The call that builds the result takes the keys and the payment id but no subaddress
        // mark, so a subaddress would come out as if it were a standard address.
        if (info.is_subaddress)
          return fail(er, WALLET_RPC_ERROR_CODE_WRONG_ADDRESS, "Subaddress shouldn't be used");
        // Going on would drop the payment id already in the text and put another in its place
        // without telling the client.
        if (info.has_payment_id)
          return fail(er, WALLET_RPC_ERROR_CODE_WRONG_ADDRESS, "Already integrated address");
        res.integrated_address =
          quillstone::get_account_integrated_address_as_str(state->nettype, info.address, payment_id);
      }
      // Always answered, since a client that sent no id learns the random one only from here.
      // Eight bytes make 16 hex digits.
      res.payment_id = quex::hex_of(payment_id);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  // The reverse of make_integrated_address: gives back the address and the payment id that were
  // joined in one text.
  bool wallet_rpc_server::on_split_integrated_address(
    const wallet_rpc::COMMAND_RPC_SPLIT_INTEGRATED_ADDRESS::request& req,
    wallet_rpc::COMMAND_RPC_SPLIT_INTEGRATED_ADDRESS::response& res, quex::json_rpc::error& er,
    const connection_context*)
  {
    if (refused(er, "split_integrated_address", {guard::wallet}))
      return false;
    try
    {
      const std::optional<wallet_rpc_engine_state> state = engine_state(er, "split_integrated_address");
      if (!state)
        return false;
      quillstone::address_parse_info info;
      if (!quillstone::get_account_address_from_str(info, state->nettype, req.integrated_address))
        return fail(er, WALLET_RPC_ERROR_CODE_WRONG_ADDRESS, "Invalid address");
      // Tested before info.payment_id is used, because a text without one has nothing to split
      // off.
      if (!info.has_payment_id)
        return fail(er, WALLET_RPC_ERROR_CODE_WRONG_ADDRESS, "Address is not an integrated address");
      // The subaddress mark found in the text is passed on, so that the address written is of the
      // same kind as the one read.
      res.standard_address = quillstone::get_account_address_as_str(state->nettype, info.is_subaddress, info.address);
      res.payment_id = quex::hex_of(info.payment_id);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  // Tries the address on one network or on all and reports the first that takes it. An address
  // that fits none is a successful answer with valid false; the call itself fails only when the
  // wallet's network is wanted and cannot be had.
  bool wallet_rpc_server::on_validate_address(const wallet_rpc::COMMAND_RPC_VALIDATE_ADDRESS::request& req,
                                              wallet_rpc::COMMAND_RPC_VALIDATE_ADDRESS::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    struct network
    {
      quillstone::network_type type;
      const char* name;
    };
    // The order counts: the networks are tried from first to last and the search ends at the first
    // match.
    static const network networks[] = {
      {quillstone::MAINNET, "mainnet"}, {quillstone::TESTNET, "testnet"}, {quillstone::STAGENET, "stagenet"}};

    // Empty means that every network is tried; otherwise only the wallet's own is.
    std::optional<quillstone::network_type> only;
    if (!req.any_net_type)
    {
      // There is no guard at the top of this method, so the wallet is tested here, and only here
      // is it needed: with any_net_type set, the call works with no wallet open.
      if (!m_wallet)
        return not_open(er);
      const std::optional<wallet_rpc_engine_state> state = engine_state(er, "validate_address");
      if (!state)
        return false;
      only = state->nettype;
    }

    for (const network& net : networks)
    {
      if (only && *only != net.type)
        continue;
      // Fresh for each network, so nothing from a failed attempt can show in the answer.
      quillstone::address_parse_info info;
      if (req.allow_openalias)
      {
        // Filled by confirm when it accepts a record; it stays empty otherwise, and
        // openalias_address is then empty too.
        std::string alias_address;
        // An alias counts only with DNSSEC-validated records.
        const auto confirm = [&alias_address](const std::string&, const std::vector<std::string>& found,
                                              bool dnssec_valid) -> std::string {
          // Returning empty text turns the alias down. When several addresses were found, the
          // first is taken without asking anyone.
          if (!dnssec_valid || found.empty())
            return {};
          alias_address = found.front();
          return alias_address;
        };
        res.valid = quillstone::get_account_address_from_str_or_url(info, net.type, req.address, confirm);
        if (res.valid)
          res.openalias_address = alias_address;
      }
      else
      {
        res.valid = quillstone::get_account_address_from_str(info, net.type, req.address);
      }
      if (res.valid)
      {
        // These fields are written only for a valid address, from the attempt that succeeded, so
        // they and the network's name belong together.
        res.integrated = info.has_payment_id;
        res.subaddress = info.is_subaddress;
        res.nettype = net.name;
        return true;
      }
    }
    res.valid = false;
    return true;
  }
}
