// The core object's construction, its default outside services, and the
// operations that only pass a call on to the chain, the pool or the
// chain's hard-fork object.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "blockchain_db/hardfork.h"
#include "quillstone_basic/block_hashing.h"
#include "common/dns_resolver.h"
#include "log.h"
#include "node_core/core.h"
#include "quillstone_core/block_pow.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Set after the includes, so that a category defined by one of the headers gives way to this one
// for the log lines below.
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // The clock service counts microseconds, while the pool and the chain are given whole seconds.
    // Integer division drops the rest: 1,700,000,000,999,999 us becomes 1,700,000,000 s.
    constexpr std::uint64_t us_per_s = 1000000;

    // Reads the wall clock, not a steady one, so two readings can go backwards when the system
    // time is changed. Code that subtracts readings has to allow for that, because the result is
    // unsigned.
    std::uint64_t system_clock_us()
    {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    }

    // Fills every empty service with the common library's own.
    core_services complete(core_services s)
    {
      // A full default set is built on each call and then robbed field by field. Moving out of `d`
      // is fine because it is local and each of its members is taken at most once. A service the
      // caller supplied is left as it came, so a test can replace just one of them. A service
      // added to the struct needs its own check here, or it stays empty when the caller leaves it
      // out.
      core_services d = default_core_services();
      if (!s.clock_us)
        s.clock_us = std::move(d.clock_us);
      if (!s.dns_txt)
        s.dns_txt = std::move(d.dns_txt);
      if (!s.update_records)
        s.update_records = std::move(d.update_records);
      if (!s.download)
        s.download = std::move(d.download);
      if (!s.download_cancel)
        s.download_cancel = std::move(d.download_cancel);
      if (!s.free_space)
        s.free_space = std::move(d.free_space);
      if (!s.raise_sigterm)
        s.raise_sigterm = std::move(d.raise_sigterm);
      // This must come after the clock has been settled above, because it copies `s.clock_us`
      // rather than the default. With a caller's fake clock and no `wall_us`, the miner therefore
      // runs on the same fake time as the rest of the core. An empty clock copied here would leave
      // the miner with an empty function too.
      if (!s.mining_platform.wall_us)
        s.mining_platform.wall_us = s.clock_us;
      // `random` stays empty: the pool then draws from the cryptographic
      // generator.
      return s;
    }
  }

  // Gives a set in which `mining_platform` and `random` are left as the struct creates them.
  // complete() later fills `mining_platform.wall_us` from the chosen clock, so code that uses this
  // set directly has to provide for that itself.
  core_services default_core_services()
  {
    core_services s;
    s.clock_us = system_clock_us;
    // The shared resolver is fetched inside the lambda, at each lookup, so building the services
    // does not touch DNS. The two flags are references and carry the resolver's DNSSEC findings
    // back to the caller.
    s.dns_txt = [](const std::string& host, bool& dnssec_available, bool& dnssec_valid) {
      return tools::DNSResolver::shared_resolver().lookup_txt(host, dnssec_available, dnssec_valid);
    };
    s.update_records = [](std::vector<std::string>& records, const std::vector<std::string>& hosts) {
      return tools::dns_utils::load_txt_records_from_dns(records, hosts);
    };
    // The callbacks arrive by value and are moved on, which spares a copy of whatever they
    // captured. The handle returned is the kind that `download_cancel` takes.
    s.download = [](const std::string& path, const std::string& url, tools::download_result_callback result,
                    tools::download_progress_callback progress) {
      return tools::download_async(path, url, std::move(result), std::move(progress));
    };
    s.download_cancel = [](const tools::download_async_handle& handle) { return tools::download_cancel(handle); };
    // An empty optional means that the space could not be read, for example because the path does
    // not exist. It must be kept apart from 0, which is a real answer for a full disk.
    s.free_space = [](const std::string& path) -> std::optional<std::uint64_t> {
      std::error_code ec;
      // The overload with an error code reports a failed query through `ec` instead of throwing,
      // so the check below is what catches it.
      const std::filesystem::space_info si = std::filesystem::space(path, ec);
      if (ec)
        return std::nullopt;
      // `available` is the space an unprivileged process can use, which may be less than the
      // `free` figure of the same structure.
      return static_cast<std::uint64_t>(si.available);
    };
    // The signal is raised in the calling thread, and an installed handler runs before the call
    // returns. The result is 0 on success and nonzero on failure. Without a handler, SIGTERM's
    // default action ends the process.
    s.raise_sigterm = [] { return std::raise(SIGTERM); };
    return s;
  }

  // Members are initialised in the order the class declares them, whatever the order written here.
  // `m_services` must be declared before the pool and the miner, whose arguments read it, and the
  // pool before the chain, which takes the pool's link. The lambdas capture `this`, so the object
  // has to stay at one address for its whole life. They read the clock at each call, not once at
  // construction.
  core::core(i_quillstone_protocol* pprotocol, core_services services)
    : m_services(complete(std::move(services))),
      m_mempool([this] { return static_cast<std::int64_t>(m_services.clock_us() / us_per_s); },
                m_services.random),
      m_blockchain_storage(m_mempool.chain_link()),
      m_protocol(pprotocol ? pprotocol : &m_protocol_stub),
      m_miner(this,
              [this](const block& b, std::uint64_t height, const crypto::hash* seed_hash, unsigned int threads,
                     crypto::hash& hash) { return pow_hash(b, height, seed_hash, threads, hash); },
              m_services.mining_platform)
  {
    // The stub is built after m_protocol is set; only its address is taken.
    const std::uint64_t now = now_us();
    // The lengths are in microseconds, the unit of the clock service: 12 hours is 43,200 s, or
    // 43,200,000,000 us. The update, disk space and pruning intervals start from 0, while the
    // block rate and difficulty intervals start from the construction time in `now`.
    m_check_updates_interval = {0, 12ull * 3600 * us_per_s};
    m_check_disk_space_interval = {0, 10ull * 60 * us_per_s};
    m_block_rate_interval = {now, 90ull * us_per_s};
    m_blockchain_pruning_interval = {0, 5ull * 3600 * us_per_s};
    m_diff_recalc_interval = {now, 7ull * 24 * 3600 * us_per_s};
    // The chain gets its time in seconds from the same service as the pool, so a replaced clock
    // moves both together.
    m_blockchain_storage.set_clock([this] { return m_services.clock_us() / us_per_s; });
    m_blockchain_storage.set_dns_txt_lookup(m_services.dns_txt);
  }

  // Members are destroyed in reverse order of declaration, so the services, declared ahead of the
  // pool and the miner, outlive both of them and the callbacks they hold.
  core::~core() = default;

  // The miner's hash callback ends here. The thread count is left unnamed because neither path
  // uses it.
  bool core::pow_hash(const block& b, std::uint64_t height, const crypto::hash* seed_hash, unsigned int,
                      crypto::hash& hash) const
  {
    // A hash function installed in the chain takes precedence over the standard one. On this path
    // `seed_hash` is ignored and the result is true unless the call throws; on the other path,
    // success is whatever get_block_longhash() reports.
    if (m_blockchain_storage.has_pow_hash_function())
    {
      hash = m_blockchain_storage.block_pow_hash(b, height);
      return true;
    }
    return get_block_longhash(&m_blockchain_storage, b, hash, height, seed_hash);
  }

  bool core::create_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                                   std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                   std::uint64_t& seed_height, crypto::hash& seed_hash)
  {
    return m_blockchain_storage.create_block_template(b, adr, diffic, height, expected_reward, ex_nonce, seed_height,
                                                      seed_hash);
  }

  // Differs from the overload above by taking `prev_block`, the block to build on. The pointer is
  // handed to the chain unchanged, null included.
  bool core::create_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                                   difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                                   const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash)
  {
    return m_blockchain_storage.create_block_template(b, prev_block, adr, diffic, height, expected_reward, ex_nonce,
                                                      seed_height, seed_hash);
  }

  std::uint64_t core::get_current_blockchain_height() const
  {
    return m_blockchain_storage.get_current_blockchain_height();
  }

  // No null check is needed, because the constructor and set_quillstone_protocol() both replace a
  // null pointer with the stub.
  bool core::is_synchronized() const { return m_protocol->is_synchronized(); }

  // The core keeps a plain pointer and does not own the object, which must therefore outlive its
  // use here. Passing null puts the built-in stub back, which is the way to detach a protocol
  // object before it is destroyed.
  void core::set_quillstone_protocol(i_quillstone_protocol* pprotocol)
  {
    m_protocol = pprotocol ? pprotocol : &m_protocol_stub;
  }

  const checkpoints& core::get_checkpoints() const { return m_blockchain_storage.get_checkpoints(); }

  void core::set_checkpoints(checkpoints&& chk_pts) { m_blockchain_storage.set_checkpoints(std::move(chk_pts)); }

  void core::set_checkpoints_file_path(const std::string& path) { m_checkpoints_path = path; }

  void core::set_enforce_dns_checkpoints(bool enforce_dns)
  {
    m_blockchain_storage.set_enforce_dns_checkpoints(enforce_dns);
  }

  // Only requests the shutdown by running the signal service and returning its result. With the
  // default service, 0 means that the signal was raised.
  int core::graceful_exit() { return m_services.raise_sigterm(); }

  // Clears the flag, despite what the name suggests: after this call get_test_drop_download()
  // answers false.
  void core::test_drop_download() { m_test_drop_download = false; }

  void core::test_drop_download_height(std::uint64_t height) { m_test_drop_download_height = height; }

  bool core::get_test_drop_download() const { return m_test_drop_download; }

  // True means that the height limit does not stand in the way. A limit of 0 stands for no limit.
  // With a limit of 100, chain heights up to and including 100 give true and 101 gives false.
  bool core::get_test_drop_download_height() const
  {
    if (m_test_drop_download_height == 0)
      return true;
    return get_current_blockchain_height() <= m_test_drop_download_height;
  }

  void core::get_blockchain_top(std::uint64_t& height, crypto::hash& top_id) const
  {
    // One chain call yields both values: the id is returned and the height is written through the
    // reference. Two separate calls could describe different blocks if the top moved between them.
    top_id = m_blockchain_storage.get_tail_id(height);
  }

  bool core::get_blocks(std::uint64_t start_offset, std::size_t count,
                        std::vector<std::pair<blobdata, block>>& blocks, std::vector<blobdata>& txs) const
  {
    return m_blockchain_storage.get_blocks(start_offset, count, blocks, txs);
  }

  bool core::get_blocks(std::uint64_t start_offset, std::size_t count,
                        std::vector<std::pair<blobdata, block>>& blocks) const
  {
    return m_blockchain_storage.get_blocks(start_offset, count, blocks);
  }

  // Drops the raw blobs and keeps the parsed blocks. They are appended, so what the caller's
  // vector already held stays in front of them.
  bool core::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block>& blocks) const
  {
    std::vector<std::pair<blobdata, block>> bs;
    const bool r = m_blockchain_storage.get_blocks(start_offset, count, bs);
    // Runs whatever `r` is, so blocks delivered before a failure reach the caller along with the
    // false result.
    for (const auto& b : bs)
      blocks.push_back(b.second);
    return r;
  }

  // Gives the transactions as blobs; the overload further down gives them parsed. The type of
  // `txs` alone selects between the two, since the other parameters are the same.
  bool core::get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                              std::vector<crypto::hash>& missed_txs, bool pruned) const
  {
    return m_blockchain_storage.get_transactions_blobs(txs_ids, txs, missed_txs, pruned);
  }

  bool core::get_split_transactions_blobs(
      const std::vector<crypto::hash>& txs_ids,
      std::vector<std::tuple<crypto::hash, blobdata, crypto::hash, blobdata>>& txs,
      std::vector<crypto::hash>& missed_txs) const
  {
    return m_blockchain_storage.get_split_transactions_blobs(txs_ids, txs, missed_txs);
  }

  bool core::get_txpool_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive_txes) const
  {
    m_mempool.get_transaction_backlog(backlog, include_sensitive_txes);
    // The pool's call gives no verdict here, so the result is true for an empty pool as well.
    // Callers should look at `backlog` to see whether there was anything.
    return true;
  }

  bool core::get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                              std::vector<crypto::hash>& missed_txs, bool pruned) const
  {
    return m_blockchain_storage.get_transactions(txs_ids, txs, missed_txs, pruned);
  }

  bool core::get_alternative_blocks(std::vector<block>& blocks) const
  {
    return m_blockchain_storage.get_alternative_blocks(blocks);
  }

  std::size_t core::get_alternative_blocks_count() const
  {
    return m_blockchain_storage.get_alternative_blocks_count();
  }

  // Does no work and reports success, so a true result says nothing about the state of the chain
  // or the pool.
  bool core::load_state_data() { return true; }

  bool core::is_key_image_spent(const crypto::key_image& key_im) const
  {
    return m_blockchain_storage.have_tx_keyimg_as_spent(key_im);
  }

  // Asks the pool alone; is_key_image_spent() asks the chain. An image can be absent from one and
  // present in the other, so a full answer needs both.
  bool core::are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_im,
                                          std::vector<bool>& spent) const
  {
    // Emptied first so that flags from an earlier call cannot mix with the new ones when the
    // caller reuses the vector.
    spent.clear();
    return m_mempool.check_for_key_images(key_im, spent);
  }

  std::size_t core::get_blockchain_total_transactions() const
  {
    return m_blockchain_storage.get_total_transactions();
  }

  bool core::get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                            crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                            std::uint64_t& already_generated_coins,
                            std::vector<tx_block_template_backlog_entry>& tx_backlog)
  {
    return m_blockchain_storage.get_miner_data(major_version, height, prev_id, seed_hash, difficulty, median_weight,
                                               already_generated_coins, tx_backlog);
  }

  // This overload fills a protocol message for a peer's list of block ids. The one below takes an
  // explicit start block and size limits, and returns the blocks with the total and start heights.
  bool core::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                        NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const
  {
    return m_blockchain_storage.find_blockchain_supplement(qblock_ids, clip_pruned, resp);
  }

  bool core::find_blockchain_supplement(std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                        std::vector<Blockchain::supplement_entry>& blocks,
                                        std::uint64_t& total_height, std::uint64_t& start_height, bool pruned,
                                        bool get_miner_tx_hash, std::size_t max_block_count,
                                        std::size_t max_tx_count) const
  {
    return m_blockchain_storage.find_blockchain_supplement(req_start_block, qblock_ids, blocks, total_height,
                                                           start_height, pruned, get_miner_tx_hash,
                                                           max_block_count, max_tx_count);
  }

  bool core::get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request& req,
                      COMMAND_RPC_GET_OUTPUTS_BIN::response& res) const
  {
    return m_blockchain_storage.get_outs(req, res);
  }

  bool core::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                     std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                     std::uint64_t& base) const
  {
    return m_blockchain_storage.get_output_distribution(amount, from_height, to_height, start_height, distribution,
                                                        base);
  }

  bool core::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const
  {
    return m_blockchain_storage.get_tx_outputs_gindexs(tx_id, indexs);
  }

  bool core::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                    std::vector<std::vector<std::uint64_t>>& indexs) const
  {
    return m_blockchain_storage.get_tx_outputs_gindexs(tx_id, n_txes, indexs);
  }

  void core::pause_mine() { m_miner.pause(); }

  void core::resume_mine() { m_miner.resume(); }

  bool core::update_miner_block_template()
  {
    // Work that follows what the node took in (a transfer, a block, a
    // switch) and answers for none of it: a template the chain cannot make
    // now is logged, and the miner asks again at its next refresh.
    try
    {
      // A false from the miner itself is returned as it is and not logged here. The caller
      // therefore cannot tell a refusal from an exception by the result, only by the log.
      return m_miner.on_block_chain_update();
    }
    catch (const std::exception& e)
    {
      MERROR("No new block template for the miner, it is asked for again at the next refresh: " << e.what());
    }
    catch (...)
    {
      // Reached for thrown objects not derived from std::exception, which carry no text to log.
      // Without this handler they would escape into the code that had just taken in a block or a
      // transaction.
      MERROR("No new block template for the miner, it is asked for again at the next refresh");
    }
    return false;
  }

  void core::on_synchronized() { m_miner.on_synchronized(); }

  void core::safesyncmode(bool onoff) { m_blockchain_storage.safesyncmode(onoff); }

  bool core::add_new_block(const block& b, block_verification_context& bvc, pool_supplement& extra_block_txs)
  {
    return m_blockchain_storage.add_new_block(b, bvc, extra_block_txs);
  }

  crypto::hash core::get_tail_id() const { return m_blockchain_storage.get_tail_id(); }

  difficulty_type core::get_block_cumulative_difficulty(std::uint64_t height) const
  {
    return m_blockchain_storage.get_block_cumulative_difficulty(height);
  }

  std::size_t core::get_pool_transactions_count(bool include_sensitive_txes) const
  {
    return m_mempool.get_transactions_count(include_sensitive_txes);
  }

  // This layer takes no lock, here or in have_block(); the two differ only in the chain method
  // they reach. `where` is passed on unchecked, null included.
  bool core::have_block_unlocked(const crypto::hash& id, int* where) const
  {
    return m_blockchain_storage.have_block_unlocked(id, where);
  }

  bool core::have_block(const crypto::hash& id, int* where) const { return m_blockchain_storage.have_block(id, where); }

  bool core::get_pool_transactions_info(const std::vector<crypto::hash>& txids,
                                        std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& txs,
                                        bool include_sensitive_txes) const
  {
    return m_mempool.get_transactions_info(txids, txs, include_sensitive_txes);
  }

  bool core::get_pool_transactions(std::vector<transaction>& txs, bool include_sensitive_txes) const
  {
    m_mempool.get_transactions(txs, include_sensitive_txes);
    // True also when the pool is empty or the filter leaves nothing; the vector shows which. The
    // hash list and the statistics below follow the same rule.
    return true;
  }

  bool core::get_pool_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive_txes) const
  {
    m_mempool.get_transaction_hashes(txs, include_sensitive_txes);
    return true;
  }

  bool core::get_pool_info(std::int64_t start_time, bool include_sensitive_txes, std::size_t max_tx_count,
                           std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& added_txs,
                           std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs,
                           bool& incremental, std::int64_t& pool_time) const
  {
    return m_mempool.get_pool_info(start_time, include_sensitive_txes, max_tx_count, added_txs, remaining_added_txids,
                                   removed_txs, incremental, pool_time);
  }

  bool core::get_pool_transaction_stats(txpool_stats& stats, bool include_sensitive_txes) const
  {
    m_mempool.get_transaction_stats(stats, include_sensitive_txes);
    return true;
  }

  bool core::get_pool_transaction(const crypto::hash& id, blobdata& tx, relay_category tx_category) const
  {
    return m_mempool.get_transaction(id, tx, tx_category);
  }

  // The category is fixed here, so the answer covers only what the pool counts under
  // `broadcasted_or_none`. Use get_pool_transaction() when the caller has to choose the category,
  // as it passes its own through.
  bool core::pool_has_tx(const crypto::hash& txid) const
  {
    return m_mempool.have_tx(txid, relay_category::broadcasted_or_none);
  }

  bool core::get_pool_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                       std::vector<spent_key_image_info>& key_image_infos,
                                                       bool include_sensitive_txes) const
  {
    return m_mempool.get_transactions_and_spent_keys_info(tx_infos, key_image_infos, include_sensitive_txes);
  }

  bool core::get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos,
                              rpc::key_images_with_tx_hashes& key_image_infos) const
  {
    return m_mempool.get_pool_for_rpc(tx_infos, key_image_infos);
  }

  bool core::get_short_chain_history(std::list<crypto::hash>& ids) const
  {
    return m_blockchain_storage.get_short_chain_history(ids);
  }

  bool core::handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                NOTIFY_RESPONSE_GET_OBJECTS::request& rsp)
  {
    return m_blockchain_storage.handle_get_objects(arg, rsp);
  }

  crypto::hash core::get_block_id_by_height(std::uint64_t height) const
  {
    return m_blockchain_storage.get_block_id_by_height(height);
  }

  bool core::get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan) const
  {
    return m_blockchain_storage.get_block_by_hash(h, blk, orphan);
  }

  std::string core::print_pool(bool short_format) const { return m_mempool.print_pool(short_format); }

  bool core::update_blockchain_pruning() { return m_blockchain_storage.update_blockchain_pruning(); }

  bool core::recalculate_difficulties()
  {
    m_blockchain_storage.recalculate_difficulties();
    // The result is true whenever the chain's call returns normally; a failure can reach the
    // caller only as an exception.
    return true;
  }

  // This and the three methods below dereference the chain's hard-fork object without a check, so
  // that object must exist before any of them is called. The versions are 8-bit integers, which
  // C++ streams print as characters unless they are converted to a wider type.
  std::uint8_t core::get_ideal_hard_fork_version() const
  {
    return m_blockchain_storage.get_hard_fork()->get_ideal_version();
  }

  std::uint8_t core::get_ideal_hard_fork_version(std::uint64_t height) const
  {
    return m_blockchain_storage.get_hard_fork()->get_ideal_version(height);
  }

  std::uint8_t core::get_hard_fork_version(std::uint64_t height) const
  {
    return m_blockchain_storage.get_hard_fork()->get(height);
  }

  std::uint64_t core::get_earliest_ideal_height_for_version(std::uint8_t version) const
  {
    return m_blockchain_storage.get_hard_fork()->get_earliest_ideal_height_for_version(version);
  }

  void core::flush_invalid_blocks() { m_blockchain_storage.flush_invalid_blocks(); }

  bool core::get_pool_complement(const std::vector<crypto::hash>& hashes, std::vector<blobdata>& txes) const
  {
    return m_mempool.get_complement(hashes, txes);
  }

  bool core::check_blockchain_pruning() { return m_blockchain_storage.check_blockchain_pruning(); }

  // Stores the value as given, without comparing it with the present chain height. The target may
  // thus lie below the current height, and a caller that subtracts the two unsigned numbers must
  // check their order first.
  void core::set_target_blockchain_height(std::uint64_t target_blockchain_height)
  {
    m_target_blockchain_height = target_blockchain_height;
  }

  std::uint64_t core::get_target_blockchain_height() const { return m_target_blockchain_height; }

  std::uint64_t core::prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                               const std::vector<std::uint64_t>& weights)
  {
    return m_blockchain_storage.prevalidate_block_hashes(height, hashes, weights);
  }

  std::uint32_t core::get_blockchain_pruning_seed() const
  {
    return m_blockchain_storage.get_blockchain_pruning_seed();
  }

  bool core::prune_blockchain(std::uint32_t pruning_seed) { return m_blockchain_storage.prune_blockchain(pruning_seed); }

  bool core::is_within_compiled_block_hash_area(std::uint64_t height) const
  {
    return m_blockchain_storage.is_within_compiled_block_hash_area(height);
  }

  bool core::has_block_weights(std::uint64_t height, std::uint64_t nblocks) const
  {
    return m_blockchain_storage.has_block_weights(height, nblocks);
  }

  std::time_t core::get_start_time() const { return m_start_time; }

  // Uses a double because the product soon outgrows the integer types: 21! no longer fits in 64
  // bits. Values are exact up to 22! and rounded beyond that. 170! is the largest finite result,
  // and from 171 on the result is infinity.
  double core::factorial(unsigned int n)
  {
    double f = 1.0;
    // Counts down to 2, so 5 gives 5 * 4 * 3 * 2 = 120, while 0 and 1 skip the loop and give 1.
    // Stopping above 1 also keeps the unsigned counter from wrapping below zero.
    for (unsigned int i = n; i > 1; --i)
      f *= i;
    return f;
  }
}
