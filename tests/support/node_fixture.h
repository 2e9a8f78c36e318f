// The shared fixture of the node's tests: a chain manager of the fake chain
// (network type 3) over real LMDB in a temporary folder, with a fork list
// from the test (by default version 1 at height 0 and the last mainnet
// version from height 1), a fixed difficulty of 1, and a pool that records
// what the chain asks of it (or the pool a test makes over the chain). Blocks are coinbase-only, made by the project's
// miner-transaction code (chain_builder.h) at chosen timestamps, paying the
// reward the chain's rules give them, or carry transfers over the chain's
// own outputs built by the project's construction code (ring_building.h);
// they go in through the database's block write path, and after each the
// chain's weight limit follows, as the block addition does.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blockchain/blockchain.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_builder.h"
#include "fixture_cache.h"
#include "lmdb_dir.h"
#include "ring_building.h"
#include "tx_fixtures.h"

namespace kavrel_test
{
  // Records the pool calls the chain makes and holds the transactions the
  // chain gave back, as a pool would.
  class recording_pool : public quillstone::chain_pool_link
  {
  public:
    void lock() const override;
    void unlock() const override;
    bool add_tx(quillstone::transaction& tx, quillstone::tx_verification_context&, quillstone::relay_method method,
                bool, std::uint8_t version, std::uint8_t) override;
    bool add_tx(const crypto::hash& id, quillstone::pool_tx_details& td, quillstone::tx_verification_context& tvc,
                quillstone::relay_method method, std::uint8_t version, std::uint8_t checked_version) override;
    bool take_tx(const crypto::hash& id, quillstone::pool_tx_details& td) override;
    bool have_tx(const crypto::hash& id, quillstone::relay_category) const override;
    // Judged by the chain's shared rules, as a pool judges them.
    bool non_input_rules_hold(const quillstone::transaction& tx, quillstone::tx_verification_context& tvc,
                              std::uint8_t version) override;
    void validate(std::uint8_t version) override;
    void on_blockchain_inc(std::uint64_t height, const crypto::hash& id) override;
    void on_blockchain_dec(std::uint64_t height, const crypto::hash& id) override;
    bool fill_block_template(quillstone::block&, std::size_t, std::uint64_t, std::size_t&, std::uint64_t&,
                             std::uint64_t&, std::uint8_t, const quillstone::template_bounds*) override;
    void get_block_template_backlog(std::vector<quillstone::tx_block_template_backlog_entry>&, bool) const override;
    void get_transactions(std::vector<quillstone::transaction>& txs, bool) const override;
    bool get_transaction_info(const crypto::hash&, quillstone::pool_tx_details&, bool, bool) const override;
    std::uint64_t cookie() const override;
    bool rebuild_from_table() override;
    // It keeps nothing aside for alternative blocks.
    void forget_branch_copies() override {}
    // Forgets them: it knows nothing of what stored blocks list.
    bool withdraw_branch_records(const std::vector<crypto::hash>& ids) override;
    void serve(quillstone::pool_chain_view&) override {}

    std::size_t size() const;
    void put(const quillstone::transaction& tx);
    std::size_t lock_count() const { return m_lock_count; }
    std::size_t backlog_calls() const { return m_backlog_calls; }
    std::size_t taken() const { return m_taken; }
    std::size_t rebuilds() const { return m_rebuilds; }
    // What the template backlog answers.
    std::vector<quillstone::tx_block_template_backlog_entry> m_backlog;
    std::vector<std::pair<std::uint64_t, crypto::hash>> decs() const;
    std::vector<std::uint8_t> m_validated;
    std::vector<std::pair<quillstone::relay_method, std::uint8_t>> m_added_with;
    // The version a take hands out as the one the rules without inputs
    // held at (0: none noted, as after a restart).
    std::uint8_t m_note_on_take = 0;
    std::vector<std::pair<std::uint64_t, crypto::hash>> m_incs;

  private:
    mutable std::recursive_mutex m_lock;
    mutable std::atomic<std::size_t> m_lock_count{0};
    mutable std::atomic<std::size_t> m_backlog_calls{0};
    std::size_t m_taken = 0;
    std::size_t m_rebuilds = 0;
    std::unordered_map<crypto::hash, quillstone::transaction> m_txs;
    // Blob and weight of the transactions whose blob is known.
    std::unordered_map<crypto::hash, std::pair<quillstone::blobdata, std::size_t>> m_blobs;
    std::vector<std::pair<std::uint64_t, crypto::hash>> m_decs;
  };

  // A block as the fixture cache keeps it: its blob, its figures and its
  // transactions' blobs; read back, block and transactions are parsed.
  void save_block(fixture_writer& out, const built_block& b);
  built_block load_block(fixture_reader& in);

  // The folder node_fixture::save wrote.
  struct saved_node
  {
    std::filesystem::path folder;
  };

  class node_fixture
  {
  public:
    using fork_list = std::vector<std::pair<std::uint8_t, std::uint64_t>>;
    // Makes the pool the chain serves in place of the recording one; it
    // gets the chain before the chain is built and may only keep it.
    using pool_maker = std::function<std::shared_ptr<quillstone::chain_pool_link>(quillstone::Blockchain&)>;
    // Makes the database (a double over the real one, say) in place of a
    // plain BlockchainLMDB; the chain owns it.
    using db_maker = std::function<std::unique_ptr<quillstone::BlockchainLMDB>()>;

    // Version 1 at height 0, the last mainnet version from height 1.
    static fork_list default_forks();

    // The proof-of-work hash of a chain whose case checks no proof of work:
    // a call fails the case. A chain given it (or any hash of the test's)
    // never starts RandomX's seed thread, whose cache build costs about a
    // second of processor time per chain.
    static quillstone::Blockchain::pow_hash_fn pow_unused();

    // The genesis block (version 1, at `genesis_timestamp`) is stored and
    // the chain initialised on it, with `pow` as its proof-of-work hash
    // (null: the real RandomX hash, seeded as the chain asks).
    explicit node_fixture(fork_list forks = default_forks(), std::uint64_t genesis_timestamp = 1700000000,
                          quillstone::difficulty_type fixed_difficulty = 1, pool_maker make_pool = nullptr,
                          db_maker make_db = nullptr, quillstone::Blockchain::pow_hash_fn pow = pow_unused());
    // The fixture `save` wrote into `saved`, on a copy of its database: the
    // same blocks, miner and fork list, the chain initialised on the copy
    // with the other arguments as above.
    explicit node_fixture(const saved_node& saved, quillstone::difficulty_type fixed_difficulty = 1,
                          pool_maker make_pool = nullptr, db_maker make_db = nullptr,
                          quillstone::Blockchain::pow_hash_fn pow = pow_unused());
    node_fixture(const node_fixture&) = delete;
    node_fixture& operator=(const node_fixture&) = delete;

    // A coinbase-only block on top at `timestamp` (0: 120 s after the top),
    // of the version the fork list gives its height. Its coinbase pays the
    // full reward at the chain's current median.
    const built_block& add_block(std::uint64_t timestamp = 0);
    void add_blocks(std::size_t count);
    // The block add_block would store, made but not stored, carrying `txs`
    // (their fees paid to the miner), of `version` (0: the fork list's for
    // its height, which the miner transaction follows too); and storing a
    // block so made (after the test looked at it or changed it).
    built_block next_block(std::uint64_t timestamp = 0, const std::vector<quillstone::transaction>& txs = {},
                           std::uint8_t version = 0);
    const built_block& add_block(built_block b);
    // A block the chain itself stored (through its block addition): taken
    // into the fixture's list so the next block builds on it.
    const built_block& note_added(built_block b);

    // The coinbase outputs of the stored blocks from height 1 (version 2
    // coinbases, indexed under amount 0), all the miner's, in chain order.
    std::vector<chain_output> coinbase_outputs() const;
    // A transfer from the miner spending `inputs` in rings of `ring_size`
    // drawn from the chain's own outputs of amount 0, paying `destinations`
    // and `fee`, the change back to the miner; Bulletproof+ and CLSAG unless
    // `config` says otherwise.
    quillstone::transaction transfer(const std::vector<chain_output>& inputs,
                                     const std::vector<quillstone::tx_destination_entry>& destinations,
                                     std::uint64_t fee = 30000000, std::size_t ring_size = 16,
                                     rct::RCTConfig config = {3, 4}) const;

    // Writes into `folder` (existing, empty) what the second constructor
    // reads back: the database file, and in node.bin the fork list, the
    // miner's keys and each block as stored (blob, figures, transaction
    // blobs).
    void save(const std::filesystem::path& folder) const;

    quillstone::Blockchain& chain() { return m_chain; }
    quillstone::BlockchainLMDB& db() { return *m_db; }
    recording_pool& pool() { return m_pool; }
    const tx_test::wallet& miner() const { return m_miner; }
    const std::string& folder() const { return m_dir.path(); }
    // The blocks added so far (the genesis block first), as stored.
    const built_block& block(std::uint64_t height) const { return m_blocks.at(height); }
    std::uint64_t height() const { return m_blocks.size(); }
    std::uint8_t version_at(std::uint64_t height) const;

  private:
    fork_list m_forks;  // ended by a pair of version 0 for the chain's options
    lmdb_dir m_dir;
    tx_test::wallet m_miner;
    recording_pool m_pool;
    std::shared_ptr<quillstone::chain_pool_link> m_made_pool;  // outlives the chain
    quillstone::Blockchain m_chain{m_made_pool ? *m_made_pool : m_pool};
    quillstone::BlockchainLMDB* m_db = nullptr;
    std::vector<built_block> m_blocks;
  };
}
