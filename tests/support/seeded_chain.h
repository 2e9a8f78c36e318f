// One fixture for the chains the wallet engine's tests stand on: a loopback
// daemon whose chain a recipe describes, built once per recipe and program.
//
// A recipe names the chain's accounts (fresh keys, or keys made from a fixed
// seed, with the subaddresses each one watches) and its blocks in order:
// runs of blocks whose coinbases pay one account, and blocks holding
// transfers between the accounts, each built by the daemon's transfer
// builder from an input the recipe picks. What differs between the tests'
// chains (owners, block counts, transfers) is a recipe's content; a helper
// that adds blocks, pool transactions or a pristine state of its own on top
// gives its recipe a name of its own, so that no other helper shares that
// chain.
//
// The chains are released when the program's tests end (a test environment
// of this library), before the program's static objects go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "loopback_daemon.h"
#include "loopback_daemon_fixtures.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/subaddress_index.h"

namespace kavrel_test
{
  struct chain_recipe
  {
    struct account
    {
      std::optional<crypto::secret_key> seed;  // none: fresh keys
      // Watched besides the main address (0, 0).
      std::vector<quillstone::subaddress_index> subaddresses;
    };

    // `count` outputs of `amount` to the address `at` of account `to`.
    struct payment
    {
      std::size_t to = 0;
      quillstone::subaddress_index at{0, 0};
      std::uint64_t amount = 0;
      std::size_t count = 1;
    };

    // Which outputs of the paying account a transfer spends. Outputs an
    // earlier transfer of the recipe spent are never picked again.
    enum class pick
    {
      largest,     // its largest output (the first such in chain order)
      first_over,  // its first output in chain order whose amount is above `over`
      paid_by,     // every output that the recipe's transfer number `source` paid it
    };

    struct transfer
    {
      std::size_t from = 0;
      pick input = pick::largest;
      std::uint64_t over = 0;
      std::size_t source = 0;  // transfers numbered in recipe order from 0
      std::vector<payment> pays;
      std::size_t ring_size = 16;
    };

    // `blocks` blocks whose coinbases pay account `miner`; a step with
    // transfers is one block holding them in order.
    struct step
    {
      std::size_t miner = 0;
      std::size_t blocks = 1;
      std::vector<transfer> transfers;
    };

    std::string name;  // names the chain's user: a chain is shared by equal recipes
    quillstone::network_type net = quillstone::MAINNET;
    std::uint8_t hard_fork_version = 16;
    std::vector<account> accounts;
    std::vector<step> steps;
    // Once built, the daemon's state is what back_to_pristine() restores.
    bool pristine = false;

    // The recipe in one text, equal for equal recipes.
    std::string key() const;
  };

  class seeded_chain
  {
  public:
    explicit seeded_chain(const chain_recipe& recipe);

    daemon_account& account(std::size_t i) { return m_accounts.at(i); }
    // The account's outputs in chain order as they were when first asked
    // for (helpers ask right after the chain is built).
    const std::vector<chain_output>& outputs_of(std::size_t account);
    // The transfers the recipe made, in recipe order.
    const std::vector<quillstone::transaction>& transfers() const { return m_transfers; }

    std::unique_ptr<loopback_daemon> daemon;

  private:
    std::vector<daemon_account> m_accounts;
    std::vector<quillstone::transaction> m_transfers;
    std::vector<std::optional<std::vector<chain_output>>> m_outputs;
    std::mutex m_outputs_lock;
  };

  // The chain of `recipe`, built when first asked for in this program.
  seeded_chain& seeded_chain_for(const chain_recipe& recipe);
}
