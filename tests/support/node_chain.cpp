/*
 * Runs a node core inside the test process on a private regtest chain and answers the daemon's
 * calls from that core's chain, pool and miner. The constructor starts the core and then an idle
 * thread. Each idle turn lets the core do its periodic work, then reports the transactions the
 * recording protocol was handed back to the core as broadcast. Answers that combine several chain
 * reads hold the chain lock, and they ask the pool before taking it or after letting it go. Blocks
 * that are mined or submitted here go through one mining lock. Shutdown runs in the order idle
 * thread, miner, core.
 */
#include "node_chain.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "blockchain_db/blockchain_db.h"
#include "crypto/hash.h"
#include "hex.h"
#include "node_core/core.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/difficulty.h"
#include "quillstone_basic/nonce_search.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/block_pow.h"
#include "string_tools.h"

namespace kavrel_test
{
  namespace
  {
    using namespace quillstone;

    // Caps on what one call may return or mine. The first three bound the block and pool halves of
    // get_blocks, the fourth bounds a single test_mine request.
    constexpr std::uint64_t max_blocks_per_answer = 1000;
    constexpr std::uint64_t max_txs_per_answer = 100000;
    constexpr std::uint64_t max_pool_txs_per_answer = 1000;
    constexpr std::uint64_t max_blocks_per_test_mine = 1000;
    // Reported by mining_status and get_info; nothing in this code paces blocks by it.
    constexpr std::uint64_t block_target = 120;
    // The major number sits above the low 16 bits and the minor number in them: 3 * 65536 + 14 =
    // 196622.
    constexpr std::uint32_t rpc_version = (3u << 16) | 14u;

    std::string hex_of(const void* p, std::size_t n)
    {
      return quex::to_hex::string({static_cast<const std::uint8_t*>(p), n});
    }
    // Writes the object's bytes in memory order, so it suits plain byte types such as hashes. A
    // type with padding or pointers would give text that means nothing.
    template <class T>
    std::string hex_of(const T& v)
    {
      return hex_of(&v, sizeof(v));
    }
    // The text must have exactly two digits for each byte of T, so a 32-byte hash takes 64
    // characters; shorter or longer text is turned down before anything is decoded. Callers must
    // not use `v` after a false result.
    template <class T>
    bool pod_from_hex(const std::string& text, T& v)
    {
      if (text.size() != 2 * sizeof(T))
        return false;
      return quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&v), sizeof(T)}, {text.data(), text.size()});
    }

    // Saturates instead of cutting off the high bits: 2^64 + 5 is reported as 2^64 - 1, not as 5.
    // The answers that use it carry the full value in the wide_ field beside it.
    std::uint64_t low_64(const difficulty_type& d)
    {
      return d > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(d);
    }

    // The chain lock for reads that span several calls, so that they see
    // one chain. It is the innermost of the core's locks: nothing taken
    // under it may reach the pool.
    class chain_read
    {
    public:
      explicit chain_read(Blockchain& chain) : m_chain(chain) { m_chain.lock(); }
      ~chain_read() { m_chain.unlock(); }
      // A copy would unlock the chain a second time when it is destroyed.
      chain_read(const chain_read&) = delete;
      chain_read& operator=(const chain_read&) = delete;

    private:
      Blockchain& m_chain;
    };
  }

  // The peer protocol of a node alone: it keeps what the core hands it.
  // Transactions handed to it are reported back as relayed in public by
  // the next take_due_reports, unless kept private.
  class recording_protocol final : public i_quillstone_protocol
  {
  public:
    bool is_synchronized() override { return true; }
    // There are no peers, so the block is dropped, and true tells the core that nothing went
    // wrong.
    bool relay_block(block_relay_request&, peer_connection_context&) override { return true; }
    bool relay_transactions(tx_relay_request& arg, const boost::uuids::uuid&, network_zone,
                            relay_method) override
    {
      // The core may call this from the idle thread while a test or server thread is in
      // send_raw_tx or relayed(), so the lists and the private set share one lock.
      std::lock_guard<std::mutex> guard(m_lock);
      for (blobdata& blob : arg.txs)
      {
        // Copied before the blob may be moved into m_due below. The request's own blobs are
        // therefore used up by this call, and a caller must not read them afterwards.
        m_relayed.push_back(blob);
        transaction tx;
        crypto::hash id;
        // A private transaction, or a blob that does not parse, still shows up in relayed() but is
        // not reported back to the core.
        if (parse_and_validate_tx_from_blob(blob, tx, id) && !m_private.count(id))
          m_due.push_back(std::move(blob));
      }
      return true;
    }

    // Has to be called before the core sees the transaction. Once it is in the pool, an idle turn
    // on the other thread could hand it to relay_transactions and put it on the due list. An id
    // stays private for the life of the object.
    void keep_private(const crypto::hash& id)
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_private.insert(id);
    }
    std::vector<blobdata> take_due_reports()
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Taking the list and emptying it under one lock means that a blob is reported once, and
      // that one arriving during the report waits for the next turn.
      return std::exchange(m_due, {});
    }
    std::vector<blobdata> relayed() const
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // A copy of everything handed over so far, in order of arrival. The same transaction appears
      // again when it was relayed again.
      return m_relayed;
    }

  private:
    mutable std::mutex m_lock;
    std::vector<blobdata> m_relayed;
    std::vector<blobdata> m_due;
    std::unordered_set<crypto::hash> m_private;
  };

  // The state shared by the answers, the idle thread and the mining calls. The order of the
  // members matters: the core keeps a pointer to `protocol`, and since `core` is declared after
  // it, the core is destroyed first.
  struct node_chain::parts
  {
    node_chain_options options;
    recording_protocol protocol;
    std::unique_ptr<quillstone::core> core;
    // Mining by "test_mine" and block submissions, one at a time.
    std::mutex mine_lock;
    // Guards `stopping` and goes with `idle_wake`. It is not held while a turn runs; turn_lock
    // covers that.
    std::mutex idle_lock;
    std::condition_variable idle_wake;
    bool stopping = false;
    std::thread idle;

    // Usable only once `core` is set. The reference is good for as long as the core lives.
    Blockchain& chain() { return core->get_blockchain_storage(); }

    // The periodic turn, from the idle thread and from callers that need it
    // now: one at a time, as a node runs it.
    std::mutex turn_lock;

    // One turn: on_idle first, so that whatever it hands to the protocol is already on the due
    // list when the list is taken, and is reported as broadcast in this same turn instead of the
    // next one.
    void idle_once()
    {
      std::lock_guard<std::mutex> turn(turn_lock);
      core->on_idle();
      // `due` owns the blobs that the span below points into, so it has to stay alive until
      // on_transactions_relayed returns.
      const std::vector<blobdata> due = protocol.take_due_reports();
      if (!due.empty())
        core->on_transactions_relayed(quex::to_span(due), relay_method::broadcast);
    }

    // The first turn runs at once, and later ones come after idle_interval. The interval counts
    // from the end of a turn, so a slow turn delays the next one and turns do not pile up.
    void idle_loop()
    {
      std::unique_lock<std::mutex> lock(idle_lock);
      while (!stopping)
      {
        // Released for the turn so that the destructor can set `stopping` while the core is busy.
        // Holding it here would also make the waiting below pointless, as the lock would hardly
        // ever be free.
        lock.unlock();
        idle_once();
        lock.lock();
        // The predicate is checked before sleeping. A stop set while the turn was running, whose
        // notify nobody was waiting for, therefore ends the wait at once, and a spurious wakeup
        // does not start an early turn.
        idle_wake.wait_for(lock, options.idle_interval, [this] { return stopping; });
      }
    }

    // The hash for the nonce search. It captures the chain by reference and must not outlive the
    // core.
    get_pow_hash_t pow() const
    {
      const Blockchain& c = core->get_blockchain_storage();
      return [&c](const block& b, std::uint64_t height, const crypto::hash* seed, unsigned int, crypto::hash& h) {
        // Follows the chain's own choice of hash: with cheap_pow the replaced function is set, so
        // the search finds nonces under the same hash as the one given to the chain. The seed is
        // of use only to the other branch.
        if (c.has_pow_hash_function())
          h = c.block_pow_hash(b, height);
        else if (!get_block_longhash(&c, b, h, height, seed))
          return false;
        return true;
      };
    }

    // Both callers hold the chain lock and have checked that h is below the height. Without the
    // lock, the many reads below could mix two states of the chain.
    block_header_response header(std::uint64_t h)
    {
      BlockchainDB& db = chain().get_db();
      const block b = db.get_block_from_height(h);
      block_header_response hr{};
      hr.major_version = b.major_version;
      hr.minor_version = b.minor_version;
      hr.timestamp = b.timestamp;
      hr.prev_hash = hex_of(b.prev_id);
      hr.nonce = b.nonce;
      hr.height = h;
      // Blocks above this one: in a chain of 10 blocks, the top block 9 has depth 0 and block 4
      // has depth 5.
      hr.depth = db.height() - 1 - h;
      hr.hash = hex_of(db.get_block_hash_from_height(h));
      const difficulty_type diff = db.get_block_difficulty(h);
      const difficulty_type cumulative = db.get_block_cumulative_difficulty(h);
      hr.difficulty = low_64(diff);
      hr.wide_difficulty = difficulty_to_hex(diff);
      hr.cumulative_difficulty = low_64(cumulative);
      hr.wide_cumulative_difficulty = difficulty_to_hex(cumulative);
      // Sums what the coinbase pays out, so fees claimed by the miner are part of the reward.
      for (const auto& out : b.miner_tx.vout)
        hr.reward += out.amount;
      hr.block_size = hr.block_weight = db.get_block_weight(h);
      hr.long_term_weight = db.get_block_long_term_weight(h);
      hr.num_txes = b.tx_hashes.size();
      hr.miner_tx_hash = hex_of(get_transaction_hash(b.miner_tx));
      return hr;
    }

    // The height the answer starts from: the newest id of the history on
    // the main chain, or the asked height when that is higher. None when no
    // id of the history is on the chain.
    std::optional<std::uint64_t> start_of(const std::vector<crypto::hash>& ids, std::uint64_t asked)
    {
      // Without a history, the asked height is returned unchecked. It may lie at or above the
      // chain's height, and callers have to cope with that.
      if (ids.empty())
        return asked;
      const std::list<crypto::hash> history(ids.begin(), ids.end());
      std::uint64_t split = 0;
      if (!chain().find_blockchain_supplement(history, split))
        return std::nullopt;
      // With the newest known block at 40, an asked height of 50 gives 50 and an asked height of 0
      // gives 40.
      return std::max(split, asked);
    }
  };

  // The order is fixed: services go into the core as it is built, the proof of work is replaced
  // before init starts the chain, and the idle thread comes last because its first turn already
  // uses the running core.
  node_chain::node_chain(const node_chain_options& options) : m_parts(std::make_unique<parts>())
  {
    parts& p = *m_parts;
    p.options = options;
    quillstone::core_services services;
    // The miner's workers would otherwise build the RandomX dataset (2 GiB,
    // a minute of processor time, far longer in the sanitizer builds) before
    // their first hash, which the cheap proof of work never reads.
    if (options.cheap_pow)
      services.mining_platform.prepare_randomx = [](std::uint32_t, std::size_t) {};
    // The core keeps the address of the protocol. It stays valid because `parts` is on the heap
    // and is not moved.
    p.core = std::make_unique<quillstone::core>(&p.protocol, std::move(services));
    // Set before the chain starts, which then builds no RandomX cache (256
    // MiB and seconds of processor time) for a hash it never computes.
    if (options.cheap_pow)
      p.chain().set_pow_hash_function([](const block& b, std::uint64_t) {
        // One fast hash over the block's hashing blob, which takes in the nonce, so the search
        // still has something to vary. The height is ignored.
        const blobdata blob = get_block_hashing_blob(b);
        return crypto::qs_fast_hash(blob.data(), blob.size());
      });
    boost::program_options::options_description desc;
    quillstone::core::init_options(desc);
    // Not fastest: its writable map holds its whole map on disk, a gigabyte
    // for each of the many nodes the tests start, often side by side (a
    // smaller first map is grown by half a gigabyte at the first batch of
    // blocks, which asks for some 90 MB of room in the map). The chain
    // database's own tests hold and fill that map.
    std::vector<std::string> args = {"--regtest",
                                     "--offline",
                                     "--check-updates=disabled",
                                     "--db-sync-mode=fast:async:1000blocks",
                                     "--fixed-difficulty=" + options.fixed_difficulty.str(),
                                     "--data-dir=" + options.data_dir};
    if (options.keep_chain)
      args.push_back("--keep-fakechain");
    boost::program_options::variables_map vm;
    // The arguments go through the core's own option parser, so one it does not know throws here
    // instead of being ignored.
    boost::program_options::store(boost::program_options::command_line_parser(args).options(desc).run(), vm);
    boost::program_options::notify(vm);
    // Checked before the thread starts: if this throws, there is no running thread in `parts`,
    // whose destruction would end the program.
    if (!p.core->init(vm, nullptr, nullptr, false))
      throw std::runtime_error("node chain: the core did not start in " + options.data_dir);
    p.idle = std::thread([&p] { p.idle_loop(); });
  }

  // The idle thread is joined before the miner and the core are shut down, since a turn still
  // running would call into a core that is closing. A turn in progress is waited for, not cut
  // short.
  node_chain::~node_chain()
  {
    parts& p = *m_parts;
    {
      std::lock_guard<std::mutex> guard(p.idle_lock);
      // Set under the lock so that the loop cannot test `stopping`, miss the change, and then go
      // to sleep just after the notify below.
      p.stopping = true;
    }
    p.idle_wake.notify_all();
    p.idle.join();
    p.core->get_miner().stop();
    p.core->deinit();
  }

  quillstone::core& node_chain::core() { return *m_parts->core; }
  std::uint64_t node_chain::height() const { return m_parts->core->get_current_blockchain_height(); }
  crypto::hash node_chain::top_id() const { return m_parts->core->get_tail_id(); }
  // Runs on the caller's thread, after waiting for any turn already running. When it returns, at
  // least one full turn has begun and ended since the call.
  void node_chain::idle_now() { m_parts->idle_once(); }
  std::vector<blobdata> node_chain::relayed() const { return m_parts->protocol.relayed(); }

  // The block comes back unsolved: solve() has to find its nonce before it is submitted. The
  // height, reward and seed that the core also reports are dropped, as solve() reads the height
  // from the block.
  block node_chain::block_template(const account_public_address& miner)
  {
    block b;
    difficulty_type diff;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed{};
    if (!m_parts->core->create_block_template(b, miner, diff, height, reward, {}, seed_height, seed))
      throw std::runtime_error("node chain: no block template");
    return b;
  }

  // A difficulty of 0 stands for what the chain asks of its next block. A block meant for another
  // place in the chain needs its own difficulty passed in, while the height is taken from the
  // block itself in either case.
  void node_chain::solve(block& b, difficulty_type difficulty)
  {
    const std::uint64_t height = get_block_height(b);
    if (difficulty == 0)
      difficulty = m_parts->chain().get_difficulty_for_next_block();
    // Starting from 0, not from what the template or an earlier search left, searches the nonces
    // from the beginning.
    b.nonce = 0;
    if (!find_nonce_for_given_block(m_parts->pow(), b, difficulty, height))
      throw std::runtime_error("node chain: no nonce solves the block");
  }

  // Reports the outcome through the context and does not throw for a refused block. The
  // transactions are parsed first, so one bad blob fails the call before the core has seen the
  // block.
  block_verification_context node_chain::submit_block(const blobdata& blob, const std::vector<blobdata>& txs)
  {
    block_verification_context bvc{};
    pool_supplement brought;
    for (const blobdata& t : txs)
    {
      transaction tx;
      crypto::hash id;
      if (!parse_and_validate_tx_from_blob(t, tx, id))
      {
        bvc.m_verification_failed = true;
        return bvc;
      }
      // Keyed by id, so a transaction given twice is kept once, in its first form. The blob is
      // stored beside the parsed transaction.
      brought.txs_by_txid.emplace(id, std::make_pair(std::move(tx), t));
    }
    std::lock_guard<std::mutex> guard(m_parts->mine_lock);
    // The result is left unread because `bvc` says what became of the block.
    m_parts->core->handle_single_incoming_block(blob, nullptr, bvc, brought, true);
    return bvc;
  }

  // The lock is held for all n blocks, so a submission from another thread waits for the whole
  // run. The mutex is not recursive: nothing called from here may come back to mine() or
  // submit_block(). With n = 0 nothing is mined and the present height is returned.
  std::uint64_t node_chain::mine(const account_public_address& miner, std::uint64_t n)
  {
    std::lock_guard<std::mutex> guard(m_parts->mine_lock);
    for (std::uint64_t i = 0; i < n; ++i)
    {
      // A fresh template for each round, because the next block has to build on the one just
      // added.
      block b = block_template(miner);
      solve(b);
      block_verification_context bvc{};
      // A block the core takes but does not put on the main chain counts as refused too, since the
      // caller expects the chain to have grown. Blocks mined in earlier rounds stay on the chain
      // when this throws.
      if (!m_parts->core->handle_block_found(b, bvc) || !bvc.m_added_to_main_chain)
        throw std::runtime_error("node chain: a mined block was refused");
    }
    return height();
  }

  // ---- the daemon's answers

  void node_chain::get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                              COMMAND_RPC_GET_BLOCKS_FAST::response_t& res)
  {
    parts& p = *m_parts;
    res.status = rpc_status_ok;
    // The block half and the pool half are chosen independently: POOL_ONLY skips this one,
    // BLOCKS_ONLY skips the one below, and any other value gets both.
    if (req.requested_info != COMMAND_RPC_GET_BLOCKS_FAST::POOL_ONLY)
    {
      Blockchain& chain = p.chain();
      chain_read lock(chain);
      res.current_height = chain.get_current_blockchain_height();
      const std::optional<std::uint64_t> start = p.start_of(req.block_ids, req.start_height);
      if (!start)
      {
        res.status = "Failed";
        return;
      }
      res.start_height = *start;
      // 0 asks for as many as allowed: 0 and 5000 both give 1000, while 50 gives 50.
      const std::uint64_t count =
          req.max_block_count ? std::min(req.max_block_count, max_blocks_per_answer) : max_blocks_per_answer;
      std::vector<Blockchain::supplement_entry> blocks;
      std::uint64_t chain_height = 0, from = 0;
      // A start at or above the height skips the lookup and gives an OK answer without blocks,
      // which is what a caller that is up to date gets. With the genesis block alone, start 0 also
      // skips it (1 < 1 is false), and the insertion below supplies the one block.
      if (std::max<std::uint64_t>(*start, 1) < res.current_height &&
          !chain.find_blockchain_supplement(std::max<std::uint64_t>(*start, 1), {}, blocks, chain_height, from,
                                            req.prune, true, count, max_txs_per_answer))
      {
        res.status = "Failed";
        return;
      }
      // The supplement starts above the genesis block; an answer from 0
      // puts it first.
      if (*start == 0)
      {
        BlockchainDB& db = chain.get_db();
        const block genesis = db.get_block_from_height(0);
        // An entry is the block's blob with its coinbase id, then its other transactions, of which
        // this entry has none.
        blocks.insert(blocks.begin(), {{db.get_block_blob_from_height(0), get_transaction_hash(genesis.miner_tx)}, {}});
        // The extra block in front may exceed the limit. With a count of 1000 the lookup may have
        // brought blocks 1 to 1000; adding block 0 makes 1001, and dropping the last leaves 0 to
        // 999.
        if (blocks.size() > count)
          blocks.pop_back();
      }
      BlockchainDB& db = chain.get_db();
      for (std::size_t i = 0; i < blocks.size(); ++i)
      {
        const auto& [head, txs] = blocks[i];
        block_complete_entry e{};
        e.pruned = req.prune;
        e.block = head.first;
        // Entry i is the block at *start + i. For a start of 0 this holds because the genesis
        // block was put in front.
        e.block_weight = db.get_block_weight(*start + i);
        for (const auto& [id, blob] : txs)
        {
          tx_blob_entry t{};
          t.blob = blob;
          // Sent with a pruned blob because the receiver cannot compute this hash without the part
          // that was cut off.
          if (req.prune)
            db.get_prunable_tx_hash(id, t.prunable_hash);
          e.txs.push_back(std::move(t));
        }
        res.blocks.push_back(std::move(e));
        COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices bi{};
        std::vector<std::vector<std::uint64_t>> indices;
        // Asks for the coinbase and the transactions after it, so a block with 3 transactions must
        // give 4 lists. On a mismatch both result lists are emptied, so that blocks and their
        // indices are not sent half paired.
        if (!chain.get_tx_outputs_gindexs(head.second, txs.size() + 1, indices) || indices.size() != txs.size() + 1)
        {
          res.blocks.clear();
          res.output_indices.clear();
          res.status = "Failed";
          return;
        }
        for (auto& list : indices)
          bi.indices.push_back({std::move(list)});
        res.output_indices.push_back(std::move(bi));
      }
    }
    else
      res.current_height = p.core->get_current_blockchain_height();

    // The chain lock went out of scope with the block half, as the pool must not be reached under
    // it. The two halves may therefore describe slightly different moments.
    if (req.requested_info != COMMAND_RPC_GET_BLOCKS_FAST::BLOCKS_ONLY)
    {
      std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> added;
      std::vector<crypto::hash> remaining, removed;
      bool incremental = false;
      std::int64_t pool_time = 0;
      // A mark beyond what a signed time holds is ahead of any pool time.
      const std::int64_t since = static_cast<std::int64_t>(
          std::min<std::uint64_t>(req.pool_info_since, std::uint64_t(std::numeric_limits<std::int64_t>::max())));
      p.core->get_pool_info(since, false, max_pool_txs_per_answer, added, remaining, removed, incremental, pool_time);
      // The pool's own mark, which never goes back: the wall clock read
      // here does when the machine's clock is stepped, and a wallet handed
      // it would ask from before what the pool added since.
      res.daemon_time = static_cast<std::uint64_t>(pool_time);
      res.pool_info_extent =
          incremental ? COMMAND_RPC_GET_BLOCKS_FAST::INCREMENTAL : COMMAND_RPC_GET_BLOCKS_FAST::FULL;
      for (auto& [id, details] : added)
        res.added_pool_txs.push_back({id, std::move(details.tx_blob), details.double_spend_seen});
      res.remaining_added_pool_txids = std::move(remaining);
      // Removals are meaningful against a pool the caller already knows; a full answer replaces
      // that pool, so it carries none.
      if (incremental)
        res.removed_pool_txids = std::move(removed);
    }
  }

  // All or nothing: one height that is missing empties the answer and fails it. Blocks come in the
  // order asked, and a repeated height is answered again.
  void node_chain::get_blocks_by_height(const COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                                        COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res)
  {
    Blockchain& chain = m_parts->chain();
    chain_read lock(chain);
    res.status = rpc_status_ok;
    for (std::uint64_t h : req.heights)
    {
      std::vector<Blockchain::block_entry> blocks;
      std::vector<blobdata> txs;
      // The height is compared first, so a height beyond the top does not reach get_blocks.
      if (h >= chain.get_current_blockchain_height() || !chain.get_blocks(h, 1, blocks, txs) || blocks.size() != 1)
      {
        res.blocks.clear();
        res.status = "Failed";
        return;
      }
      block_complete_entry e{};
      e.block = blocks[0].first;
      e.block_weight = chain.get_db().get_block_weight(h);
      // These blobs are whole, so the prunable hash is left at zero. The coinbase is not among
      // them, as it is part of the block's blob.
      for (blobdata& blob : txs)
        e.txs.push_back({std::move(blob), crypto::hash{}});
      res.blocks.push_back(std::move(e));
    }
  }

  void node_chain::get_hashes(const COMMAND_RPC_GET_HASHES_FAST::request_t& req,
                              COMMAND_RPC_GET_HASHES_FAST::response_t& res)
  {
    Blockchain& chain = m_parts->chain();
    chain_read lock(chain);
    res.current_height = chain.get_current_blockchain_height();
    const std::optional<std::uint64_t> start = m_parts->start_of(req.block_ids, req.start_height);
    if (!start)
    {
      res.status = "Failed";
      return;
    }
    res.start_height = *start;
    // A start at or above the height gives an OK answer without ids.
    if (*start < res.current_height)
    {
      // `last` is one past the end, while get_hashes_range takes an inclusive end, hence the - 1.
      // With height 100 and start 90, and a limit of at least 10, the ids are those of blocks 90
      // to 99.
      const std::uint64_t last = std::min<std::uint64_t>(res.current_height, *start + Blockchain::max_ids_per_answer);
      res.m_block_ids = chain.get_db().get_hashes_range(*start, last - 1);
    }
    res.status = rpc_status_ok;
  }

  void node_chain::get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req,
                            COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res)
  {
    COMMAND_RPC_GET_OUTPUTS_BIN::request asked;
    // The core takes the full request type, whereas the caller has its base part; the fields are
    // copied into that part of a fresh request.
    static_cast<COMMAND_RPC_GET_OUTPUTS_BIN::request_t&>(asked) = req;
    COMMAND_RPC_GET_OUTPUTS_BIN::response answer;
    if (!m_parts->core->get_outs(asked, answer))
    {
      res.outs.clear();
      res.status = "Failed";
      return;
    }
    // Copies the response_t part back. The status is set afterwards because this assignment
    // overwrites it.
    res = answer;
    res.status = rpc_status_ok;
  }

  void node_chain::get_distribution(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res)
  {
    Blockchain& chain = m_parts->chain();
    chain_read lock(chain);
    const std::uint64_t top = chain.get_current_blockchain_height() - 1;
    // 0 stands for the top block, and a height above the top is cut down to it. A from_height
    // beyond the result is a failure.
    const std::uint64_t to = req.to_height ? std::min(req.to_height, top) : top;
    if (req.from_height > to)
    {
      res.status = "Failed";
      return;
    }
    for (std::uint64_t amount : req.amounts)
    {
      // Outputs up to each height from the genesis block on, cut to the
      // asked range below.
      std::uint64_t start = 0, base = 0;
      std::vector<std::uint64_t> cumulative;
      // The code below uses a height as an index into `cumulative`, which works only if the series
      // starts at block 0 and reaches `to`. Anything else fails the whole answer, including
      // amounts already done.
      if (!chain.get_output_distribution(amount, 0, to, start, cumulative, base) || start != 0 ||
          cumulative.size() < to + 1)
      {
        res.distributions.clear();
        res.status = "Failed";
        return;
      }
      COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution_entry d{};
      d.amount = amount;
      d.start_height = req.from_height;
      d.binary = req.binary;
      d.compress = req.compress;
      // With cumulative counts {1, 3, 6, 10} and a range of 2 to 3, `before` is 3. A cumulative
      // answer is then {6, 10} with base 3, and a per-block answer is {3, 4} with base 0.
      const std::uint64_t before = req.from_height ? cumulative[req.from_height - 1] : 0;
      for (std::uint64_t h = req.from_height; h <= to; ++h)
        d.distribution.push_back(req.cumulative ? cumulative[h] : cumulative[h] - (h ? cumulative[h - 1] : 0));
      d.base = req.cumulative ? before : 0;
      res.distributions.push_back(std::move(d));
    }
    res.status = rpc_status_ok;
  }

  // Each hash is looked up in the chain and then, if not there, in the pool. Unknown ones go to
  // missed_tx, so positions in `txs` need not match the request; the tx_hash of an entry tells
  // which one it is.
  void node_chain::get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                                    COMMAND_RPC_GET_TRANSACTIONS::response_t& res)
  {
    parts& p = *m_parts;
    for (const std::string& text : req.txs_hashes)
    {
      crypto::hash id;
      // Text that is no hash is returned as missed, just as it came, and does not fail the other
      // hashes.
      if (!pod_from_hex(text, id))
      {
        res.missed_tx.push_back(text);
        continue;
      }
      COMMAND_RPC_GET_TRANSACTIONS::entry e{};
      e.tx_hash = text;
      blobdata blob;
      transaction tx;
      bool found = false;
      {
        Blockchain& chain = p.chain();
        // Held for the chain's reads alone; its scope ends before the pool is asked.
        chain_read lock(chain);
        BlockchainDB& db = chain.get_db();
        if (db.get_tx_blob(id, blob))
        {
          found = true;
          e.in_pool = false;
          e.block_height = db.get_tx_block_height(id);
          // A transaction in the top block has one confirmation: height 10 less block 9.
          e.confirmations = db.height() - e.block_height;
          e.block_timestamp = db.get_block_timestamp(e.block_height);
          chain.get_tx_outputs_gindexs(id, e.output_indices);
        }
      }
      if (!found)
      {
        std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> pool;
        p.core->get_pool_transactions_info({id}, pool, false);
        if (pool.size() == 1)
        {
          found = true;
          blob = std::move(pool[0].second.tx_blob);
          e.in_pool = true;
          e.double_spend_seen = pool[0].second.double_spend_seen;
          e.relayed = pool[0].second.relayed;
          e.received_timestamp = static_cast<std::uint64_t>(pool[0].second.receive_time);
        }
      }
      if (!found || !parse_and_validate_tx_from_blob(blob, tx))
      {
        res.missed_tx.push_back(text);
        continue;
      }
      // Version 1 transactions are sent whole even when pruning or splitting is asked.
      if ((req.prune || req.split) && tx.version >= 2)
      {
        // Parsing recorded where the prunable part begins. A 2000-byte blob with 400 here gives
        // 800 hex digits in pruned_as_hex and, if pruning was not asked, 3200 in prunable_as_hex.
        const std::size_t base = tx.unprunable_size.load();
        e.pruned_as_hex = quex::to_hex::string(quex::strspan(blob.substr(0, base)));
        if (!req.prune)
          e.prunable_as_hex = quex::to_hex::string(quex::strspan(blob.substr(base)));
        e.prunable_hash = hex_of(get_transaction_prunable_hash(tx));
      }
      else
        e.as_hex = quex::to_hex::string(quex::strspan(blob));
      if (req.decode_as_json)
      {
        // Built from the fully parsed transaction, so the JSON is complete even when the hex is
        // pruned.
        e.as_json = obj_to_json_str(tx);
        res.txs_as_json.push_back(e.as_json);
      }
      res.txs.push_back(std::move(e));
    }
    res.status = rpc_status_ok;
  }

  void node_chain::pool_hashes(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t&,
                               COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res)
  {
    m_parts->core->get_pool_transaction_hashes(res.tx_hashes, false);
    res.status = rpc_status_ok;
  }

  void node_chain::key_images_spent(const COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                                    COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res)
  {
    // All images are decoded before any is looked up, so one malformed text fails the request
    // without a partial list of results.
    std::vector<crypto::key_image> images(req.key_images.size());
    for (std::size_t i = 0; i < images.size(); ++i)
      if (!pod_from_hex(req.key_images[i], images[i]))
      {
        res.status = "Failed";
        return;
      }
    std::vector<bool> in_chain, in_pool;
    m_parts->core->are_key_images_spent(images, in_chain);
    m_parts->core->are_key_images_spent_in_pool(images, in_pool);
    // The chain is looked at first: an image found in both places is reported as spent in the
    // blockchain.
    for (std::size_t i = 0; i < images.size(); ++i)
      res.spent_status.push_back(in_chain[i]  ? COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_BLOCKCHAIN
                                 : in_pool[i] ? COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_POOL
                                              : COMMAND_RPC_IS_KEY_IMAGE_SPENT::UNSPENT);
    res.status = rpc_status_ok;
  }

  // Takes the transaction into the pool and then, unless the caller asked otherwise, hands it to
  // the protocol. The next idle turn reports it to the core as broadcast.
  void node_chain::send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req,
                               COMMAND_RPC_SEND_RAW_TX::response_t& res)
  {
    blobdata blob;
    if (!quex::from_hex::to_string(blob, {req.tx_as_hex.data(), req.tx_as_hex.size()}))
    {
      res.status = "Failed";
      res.invalid_input = true;
      res.reason = "Failed to parse transaction";
      return;
    }
    transaction tx;
    crypto::hash id;
    // Marked before the core gets the transaction, since an idle turn could otherwise relay it in
    // between. A blob that does not parse is left for the core to refuse below.
    if (req.do_not_relay && parse_and_validate_tx_from_blob(blob, tx, id))
      m_parts->protocol.keep_private(id);
    tx_verification_context tvc{};
    // Handed out below unless kept back: the pool learns which, so that a
    // stop before the protocol's report leaves the way out to the restart.
    const bool accepted =
        m_parts->core->handle_incoming_tx(blob, tvc, relay_method::local, !req.do_not_relay, tx_source::local);
    // The flags are copied before the refusal is decided, because describe_tx_rejection builds its
    // reason from `res`.
    res.low_mixin = tvc.m_low_mixin;
    res.double_spend = tvc.m_double_spend;
    res.invalid_input = tvc.m_invalid_input;
    res.invalid_output = tvc.m_invalid_output;
    res.too_big = tvc.m_too_big;
    res.overspend = tvc.m_overspend;
    res.fee_too_low = tvc.m_fee_too_low;
    res.too_few_outputs = tvc.m_too_few_outputs;
    res.tx_extra_too_big = tvc.m_tx_extra_too_big;
    res.nonzero_unlock_time = tvc.m_nonzero_unlock_time;
    // A transaction the node holds already is accepted without being added
    // again: it is no refusal.
    if (!accepted || tvc.m_verification_failed)
    {
      res.status = "Failed";
      res.reason = describe_tx_rejection(res);
      // A refusal with no flag to describe still gets a reason, which tells a failed verification
      // from a transaction the pool did not add.
      if (res.reason.empty())
        res.reason = tvc.m_verification_failed ? "Transaction verification failed" : "Transaction not added to the pool";
      return;
    }
    // Nothing to hand on when it was kept private, or when the node had it
    // in public already (the pool recorded no method for it).
    if (req.do_not_relay || tvc.m_relay == relay_method::none)
    {
      res.not_relayed = true;
      res.reason = "Not relayed";
    }
    else
    {
      // Handed to the peers at once, as a node does with its own
      // submissions; the pool's schedule would wait for its next scan.
      tx_relay_request relay;
      // The blob's last use, so it can be moved.
      relay.txs.push_back(std::move(blob));
      m_parts->protocol.relay_transactions(relay, boost::uuids::uuid{}, network_zone::public_zone,
                                           relay_method::local);
    }
    res.status = rpc_status_ok;
  }

  void node_chain::get_height(const COMMAND_RPC_GET_HEIGHT::request_t&, COMMAND_RPC_GET_HEIGHT::response_t& res)
  {
    std::uint64_t top = 0;
    crypto::hash id{};
    // Height and id come from one call and so belong to the same top block. The height counts
    // blocks, hence one more than the top block's index.
    m_parts->core->get_blockchain_top(top, id);
    res.height = top + 1;
    res.hash = hex_of(id);
    res.status = rpc_status_ok;
  }

  void node_chain::mining_status(const COMMAND_RPC_MINING_STATUS::request_t&,
                                 COMMAND_RPC_MINING_STATUS::response_t& res)
  {
    const miner& m = m_parts->core->get_miner();
    // Read once, so that the thread count and address below agree with the `active` flag even if
    // mining stops meanwhile.
    res.active = m.is_mining();
    res.threads_count = res.active ? m.get_thread_count() : 0;
    res.speed = m.get_hash_rate();
    if (res.active)
      res.address = get_account_address_as_str(FAKECHAIN, false, m.get_mining_address());
    res.pow_algorithm = m_parts->options.cheap_pow ? "fast hash" : "RandomX";
    res.block_target = block_target;
    const difficulty_type diff = m_parts->chain().get_difficulty_for_next_block();
    res.difficulty = low_64(diff);
    res.wide_difficulty = difficulty_to_hex(diff);
    res.is_background_mining_enabled = m.is_background_enabled();
    res.status = rpc_status_ok;
  }

  void node_chain::start_mining(const COMMAND_RPC_START_MINING::request_t& req,
                                COMMAND_RPC_START_MINING::response_t& res)
  {
    account_public_address address;
    // The shared check also fills in `address`, which may be used only when there is no refusal.
    // The refusal travels as the status text.
    if (const auto refusal = start_mining_refusal(req, FAKECHAIN, address))
    {
      res.status = *refusal;
      return;
    }
    if (!m_parts->core->get_miner().start(address, req.threads_count, req.do_background_mining, req.ignore_battery))
    {
      res.status = "Failed, mining not started";
      return;
    }
    res.status = rpc_status_ok;
  }

  void node_chain::stop_mining(const COMMAND_RPC_STOP_MINING::request_t&, COMMAND_RPC_STOP_MINING::response_t& res)
  {
    m_parts->core->get_miner().stop();
    res.status = rpc_status_ok;
  }

  // Finds the forks by asking the version at every height and noting each change. With version 1
  // at block 0 and 16 from block 1, the list is {1, 0}, {16, 1}. The work grows with the length of
  // the chain.
  void node_chain::get_version(const COMMAND_RPC_GET_VERSION::request_t&, COMMAND_RPC_GET_VERSION::response_t& res)
  {
    quillstone::core& c = *m_parts->core;
    res.version = rpc_version;
    res.release = true;
    res.current_height = c.get_current_blockchain_height();
    // Starting from 0 makes the first block's version count as a change, so the list begins at
    // height 0.
    std::uint8_t last = 0;
    for (std::uint64_t h = 0; h < res.current_height; ++h)
    {
      const std::uint8_t v = c.get_hard_fork_version(h);
      if (v != last)
        res.hard_forks.push_back({v, h});
      last = v;
    }
    res.status = rpc_status_ok;
  }

  void node_chain::get_info(const COMMAND_RPC_GET_INFO::request_t&, COMMAND_RPC_GET_INFO::response_t& res)
  {
    parts& p = *m_parts;
    // Counted before the chain lock is taken, since the pool must not be reached under it.
    const std::size_t pool = p.core->get_pool_transactions_count(false);
    Blockchain& chain = p.chain();
    chain_read lock(chain);
    res.height = chain.get_current_blockchain_height();
    res.target_height = 0;
    const difficulty_type diff = chain.get_difficulty_for_next_block();
    res.difficulty = low_64(diff);
    res.wide_difficulty = difficulty_to_hex(diff);
    res.target = block_target;
    // Leaves out the coinbase transactions, one for each block: 105 transactions in 100 blocks are
    // reported as 5.
    res.tx_count = chain.get_total_transactions() - res.height;
    res.tx_pool_size = pool;
    res.nettype = "fakechain";
    res.top_block_hash = hex_of(chain.get_tail_id());
    const difficulty_type cumulative = chain.get_db().get_block_cumulative_difficulty(res.height - 1);
    res.cumulative_difficulty = low_64(cumulative);
    res.wide_cumulative_difficulty = difficulty_to_hex(cumulative);
    res.block_size_limit = res.block_weight_limit = chain.get_current_cumulative_block_weight_limit();
    res.block_size_median = res.block_weight_median = chain.get_current_cumulative_block_weight_median();
    res.adjusted_time = chain.get_adjusted_time(res.height);
    res.start_time = static_cast<std::uint64_t>(p.core->get_start_time());
    res.offline = true;
    res.synchronized = true;
    res.version = "node core";
    res.status = rpc_status_ok;
  }

  void node_chain::fee_estimate(const COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t& req,
                                COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res)
  {
    const Blockchain& chain = m_parts->chain();
    // More than 100 grace blocks are treated as 100, for both estimates below.
    const std::uint64_t grace = std::min<std::uint64_t>(req.grace_blocks, 100);
    res.fee = chain.get_dynamic_base_fee_estimate(grace);
    chain.get_dynamic_base_fee_estimate_2021_scaling(grace, res.fees);
    res.quantization_mask = 10000;
    res.status = rpc_status_ok;
  }

  std::optional<rpc_refusal> node_chain::header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                                                          COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res)
  {
    Blockchain& chain = m_parts->chain();
    chain_read lock(chain);
    const std::uint64_t top = chain.get_current_blockchain_height() - 1;
    // Checked under the same lock as the read that follows, so the block cannot leave the chain in
    // between. A returned refusal is the caller's error; nullopt means that `res` holds the
    // answer.
    if (req.height > top)
      return rpc_refusal{-2, "Requested block height: " + std::to_string(req.height) +
                               " greater than current top block height: " + std::to_string(top)};
    res.block_header = m_parts->header(req.height);
    res.status = rpc_status_ok;
    return std::nullopt;
  }

  std::optional<rpc_refusal> node_chain::headers_range(const COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                                                       COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res)
  {
    Blockchain& chain = m_parts->chain();
    chain_read lock(chain);
    const std::uint64_t top = chain.get_current_blockchain_height() - 1;
    // Both ends are inclusive and must exist: with top block 9, a range of 3 to 5 gives three
    // headers, 4 to 4 gives one, and 5 to 3 is refused.
    if (req.start_height > top || req.end_height > top || req.start_height > req.end_height)
      return rpc_refusal{-2, "Invalid start/end heights."};
    for (std::uint64_t h = req.start_height; h <= req.end_height; ++h)
      res.headers.push_back(m_parts->header(h));
    res.status = rpc_status_ok;
    return std::nullopt;
  }

  void node_chain::output_histogram(const COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                                    COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res)
  {
    const auto histogram =
        m_parts->chain().get_output_histogram(req.amounts, req.unlocked, req.recent_cutoff, req.min_count);
    for (const auto& [amount, counts] : histogram)
    {
      const auto& [total, unlocked, recent] = counts;
      // A max_count of 0 means no upper limit. With a minimum of 2 and a maximum of 10, amounts
      // with 2 to 10 outputs are kept, both ends included.
      if (total < req.min_count || (req.max_count && total > req.max_count))
        continue;
      res.histogram.push_back({amount, total, unlocked, recent});
    }
    res.status = rpc_status_ok;
  }

  void node_chain::hard_fork_info(const COMMAND_RPC_HARD_FORK_INFO::request_t& req,
                                  COMMAND_RPC_HARD_FORK_INFO::response_t& res)
  {
    const Blockchain& chain = m_parts->chain();
    const std::uint8_t current = chain.get_hard_fork()->get_current_version();
    // Version 0 asks about the current fork. With 16 current, asking for 17 gives enabled = false
    // along with 17's voting figures.
    const std::uint8_t version = req.version ? req.version : current;
    res.version = version;
    res.enabled = version <= current;
    chain.get_hard_fork_voting_info(version, res.window, res.votes, res.threshold, res.earliest_height, res.voting);
    res.state = static_cast<std::uint32_t>(chain.get_hard_fork_state());
    res.status = rpc_status_ok;
  }

  void node_chain::pool_backlog(const COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t&,
                                COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res)
  {
    m_parts->core->get_txpool_backlog(res.backlog, false);
    res.status = rpc_status_ok;
  }

  // The request is checked in full before the first block, so a refusal with -2 or -3 leaves the
  // chain as it was. A refusal with -4 can come midway, and the blocks mined by then stay.
  std::optional<rpc_refusal> node_chain::test_mine(const COMMAND_TEST_MINE::request_t& req,
                                                   COMMAND_TEST_MINE::response_t& res)
  {
    address_parse_info info;
    if (!get_account_address_from_str(info, FAKECHAIN, req.address))
      return rpc_refusal{-2, "Failed to parse wallet address"};
    if (info.is_subaddress)
      return rpc_refusal{-2, "Mining to a subaddress is not supported"};
    if (req.blocks == 0 || req.blocks > max_blocks_per_test_mine)
      return rpc_refusal{-3, "blocks must be 1 to " + std::to_string(max_blocks_per_test_mine)};
    try
    {
      // Each block stands for minutes of a node's life, in which its
      // periodic turn runs many times: a transaction submitted before the
      // call is relayed and mined as a real node would, not left out of
      // every block of a call that mines them all at once.
      for (std::uint64_t i = 0; i < req.blocks; ++i)
      {
        // Called without mine_lock, which mine() takes for its one block and releases again.
        // Another thread's submission can therefore land between two blocks of the same request.
        m_parts->idle_once();
        res.height = mine(info.address, 1);
      }
    }
    catch (const std::exception& e)
    {
      return rpc_refusal{-4, e.what()};
    }
    res.status = rpc_status_ok;
    return std::nullopt;
  }

  // Hex that does not decode is refused with an error. A block the core does not take is a normal
  // answer instead, with its own status text and the flags that say why.
  std::optional<rpc_refusal> node_chain::test_submit_block(const COMMAND_TEST_SUBMIT_BLOCK::request_t& req,
                                                           COMMAND_TEST_SUBMIT_BLOCK::response_t& res)
  {
    blobdata blob;
    if (!quex::from_hex::to_string(blob, {req.block_as_hex.data(), req.block_as_hex.size()}))
      return rpc_refusal{-6, "Wrong block blob"};
    std::vector<blobdata> txs(req.txs_as_hex.size());
    for (std::size_t i = 0; i < txs.size(); ++i)
      if (!quex::from_hex::to_string(txs[i], {req.txs_as_hex[i].data(), req.txs_as_hex[i].size()}))
        return rpc_refusal{-6, "Wrong transaction blob"};
    const block_verification_context bvc = submit_block(blob, txs);
    res.added = bvc.m_added_to_main_chain;
    res.verification_failed = bvc.m_verification_failed;
    res.marked_as_orphaned = bvc.m_marked_as_orphaned;
    res.already_exists = bvc.m_already_exists;
    // Read after the submission, so it includes the block if it was added.
    res.height = height();
    res.status = bvc.m_added_to_main_chain ? rpc_status_ok : "Block not accepted";
    return std::nullopt;
  }

  // The front is built on a reference to the chain, so the chain has to exist before the front and
  // outlive it.
  node_daemon::node_daemon(const node_chain_options& options, const std::string& port)
    : m_chain(std::make_unique<node_chain>(options)), m_front(std::make_unique<daemon_front>(*m_chain, port))
  {
  }
}
