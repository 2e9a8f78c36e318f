/*
 * Replays recipes into mined chains and keeps one chain per recipe key for the whole program.
 * seeded_chain_for looks the key up in a shared map and constructs the chain on a miss; the
 * constructor prepares the accounts first, then plays the steps in order, because transfers spend
 * what earlier steps paid. One lock guards the map and is held through a build, another guards a
 * chain's cached output lists. References handed out stay valid until teardown empties the map.
 */
#include "seeded_chain.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "quillstone_basic/tx_hashing.h"
#include "teardown.h"

namespace kavrel_test
{
  namespace
  {
    std::mutex chains_lock;
    // The map is a local static, so it exists from the first call on, whichever static object or
    // test makes it. Callers hold chains_lock while they use the result.
    std::map<std::string, std::unique_ptr<seeded_chain>>& chains()
    {
      static std::map<std::string, std::unique_ptr<seeded_chain>> all;
      return all;
    }

    // The daemons stop serving before the program's static objects (the
    // logger among them) go.
    [[maybe_unused]] ::testing::Environment* const seeded_chains_registered = at_teardown([] {
      std::lock_guard<std::mutex> guard(chains_lock);
      chains().clear();
    });

    // The outputs a transfer of `from` spends, as the recipe picks them.
    std::vector<chain_output> inputs_for(const chain_recipe::transfer& t, const std::vector<chain_output>& owned,
                                         const std::unordered_set<crypto::public_key>& spent,
                                         const std::vector<quillstone::transaction>& made)
    {
      std::vector<chain_output> picked;
      const chain_output* best = nullptr;
      for (const chain_output& o : owned)
      {
        if (spent.count(o.key))
          continue;
        switch (t.input)
        {
          case chain_recipe::pick::largest:
            // The strict comparison keeps the earlier of two equal amounts: from 5, 9, 9 the first
            // 9 is taken, and once that is spent the second.
            if (!best || o.amount > best->amount)
              best = &o;
            break;
          case chain_recipe::pick::first_over:
            if (!best && o.amount > t.over)
              best = &o;
            break;
          // Alone in collecting several outputs; best stays null here. A source that is not yet
          // built makes at() throw std::out_of_range.
          case chain_recipe::pick::paid_by:
            if (o.txid == quillstone::get_transaction_hash(made.at(t.source)))
              picked.push_back(o);
            break;
        }
      }
      if (best)
        picked.push_back(*best);
      if (picked.empty())
        throw std::runtime_error("seeded chain: the paying account has no output to spend");
      return picked;
    }
  }

  std::string chain_recipe::key() const
  {
    std::ostringstream k;
    // The casts print numbers; a std::uint8_t would otherwise be streamed as a character. A field
    // added to the recipe must be added here too, or recipes differing only in it would share a
    // chain. One fresh account and five blocks for it end the key in "|afresh|s0x5".
    k << name << '|' << static_cast<int>(net) << '|' << static_cast<int>(hard_fork_version) << '|' << pristine;
    for (const account& a : accounts)
    {
      k << "|a" << (a.seed ? hex_of(*a.seed) : std::string("fresh"));
      for (const auto& s : a.subaddresses)
        k << ',' << s.major << '/' << s.minor;
    }
    for (const step& s : steps)
    {
      k << "|s" << s.miner << 'x' << s.blocks;
      for (const transfer& t : s.transfers)
      {
        k << "|t" << t.from << ':' << static_cast<int>(t.input) << ':' << t.over << ':' << t.source << ':'
          << t.ring_size;
        for (const payment& p : t.pays)
          k << ',' << p.to << '@' << p.at.major << '/' << p.at.minor << '=' << p.amount << 'x' << p.count;
      }
    }
    return k.str();
  }

  seeded_chain::seeded_chain(const chain_recipe& recipe)
    : daemon(std::make_unique<loopback_daemon>(recipe.net, recipe.hard_fork_version)),
      m_accounts(recipe.accounts.size()),
      m_outputs(recipe.accounts.size())
  {
    for (std::size_t i = 0; i < recipe.accounts.size(); ++i)
    {
      daemon_account& a = m_accounts[i];
      if (recipe.accounts[i].seed)
      {
        a.keys.generate(*recipe.accounts[i].seed, true);
        // Entries made for the previous keys no longer match, so the map restarts with the new
        // main address before the watched subaddresses are added.
        a.subaddresses.clear();
        a.subaddresses[a.address().m_spend_public_key] = {0, 0};
      }
      for (const quillstone::subaddress_index& index : recipe.accounts[i].subaddresses)
        a.subaddress(index);
    }

    std::unordered_set<crypto::public_key> spent;
    for (const chain_recipe::step& s : recipe.steps)
    {
      const quillstone::account_public_address& miner = m_accounts.at(s.miner).address();
      if (s.transfers.empty())
      {
        mine(*daemon, miner, s.blocks);
        continue;
      }
      std::vector<quillstone::transaction> block;
      for (const chain_recipe::transfer& t : s.transfers)
      {
        daemon_account& from = m_accounts.at(t.from);
        const std::vector<chain_output> inputs = inputs_for(t, from.outputs(*daemon), spent, m_transfers);
        // Marked at once, as the block is added only after all its transfers are built; a second
        // transfer in it must not pick the same output.
        for (const chain_output& in : inputs)
          spent.insert(in.key);
        std::vector<quillstone::tx_destination_entry> destinations;
        for (const chain_recipe::payment& p : t.pays)
        {
          const bool main = p.at.major == 0 && p.at.minor == 0;
          const quillstone::account_public_address to = main ? m_accounts.at(p.to).address()
                                                             : m_accounts.at(p.to).subaddress(p.at);
          // An amount of 7 with count 3 becomes three separate destinations of 7.
          destinations.insert(destinations.end(), p.count, quillstone::tx_destination_entry(p.amount, to, !main));
        }
        m_transfers.push_back(daemon->build_transfer(from.keys.get_keys(), from.subaddresses, inputs, destinations,
                                                     from.address(), t.ring_size));
        block.push_back(m_transfers.back());
      }
      daemon->add_block(miner, block);
    }
    if (recipe.pristine)
      daemon->keep_pristine();
  }

  const std::vector<chain_output>& seeded_chain::outputs_of(std::size_t account)
  {
    std::lock_guard<std::mutex> guard(m_outputs_lock);
    auto& found = m_outputs.at(account);
    // An account without outputs caches an empty list, which still counts as found.
    if (!found)
      found = m_accounts.at(account).outputs(*daemon);
    return *found;
  }

  seeded_chain& seeded_chain_for(const chain_recipe& recipe)
  {
    const std::string key = recipe.key();
    std::lock_guard<std::mutex> guard(chains_lock);
    auto& chain = chains()[key];
    // If the build throws, the slot stays null and the next call tries again.
    if (!chain)
      chain = std::make_unique<seeded_chain>(recipe);
    return *chain;
  }
}
