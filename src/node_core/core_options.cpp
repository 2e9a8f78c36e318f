// The core's command-line options: one descriptor each, living for the
// whole process, registered together by core::init_options. Some are read
// by other modules through the exported names in core.h.
#include <boost/filesystem/path.hpp>

#include "blockchain_db/blockchain_db.h"
#include "common/files.h"
#include "node_core/core.h"
#include "node_core/core_options.h"

namespace quillstone
{
  namespace
  {
    // The data directory gets the network's subdirectory, whether it was
    // given or left at its default.
    std::string data_dir_for_network(std::array<bool, 2> testnet_stagenet, bool, std::string val)
    {
      // Element 0 is testnet and element 1 is stagenet, matching the order in which arg_data_dir
      // lists its two flags; swapping them there would send each network to the other's directory.
      // With testnet set, "/srv/q" becomes "/srv/q/testnet". The unnamed bool plays no part in the
      // result.
      if (testnet_stagenet[0])
        return (boost::filesystem::path(val) / "testnet").string();
      // Reached only with testnet off, so testnet wins when both flags are set; nothing here
      // reports the conflict.
      if (testnet_stagenet[1])
        return (boost::filesystem::path(val) / "stagenet").string();
      // With neither flag set, the path is passed back exactly as it came, with no separator added
      // and no clean-up.
      return val;
    }
  }

  const command_line::arg_descriptor<bool, false> arg_testnet_on = {
      "testnet", "Run on testnet. The wallet must be launched with --testnet flag.", false};
  const command_line::arg_descriptor<bool, false> arg_stagenet_on = {
      "stagenet", "Run on stagenet. The wallet must be launched with --stagenet flag.", false};
  // Not among the flags arg_data_dir depends on, so regtest alone adds no subdirectory to the data
  // directory.
  const command_line::arg_descriptor<bool, false> arg_regtest_on = {"regtest", "Run in a regression testing mode.",
                                                                    false};
  // The 2 must equal both the number of flags listed and the size of the array
  // data_dir_for_network takes; a third network needs all three changed together. The default path
  // is worked out once, when this object is initialised, not when the command line is parsed, and
  // it still goes through data_dir_for_network afterwards.
  const command_line::arg_descriptor<std::string, false, true, 2> arg_data_dir = {
      "data-dir", "Specify data directory", tools::get_default_data_dir(), {{&arg_testnet_on, &arg_stagenet_on}},
      data_dir_for_network};
  const command_line::arg_descriptor<difficulty_type> arg_fixed_difficulty = {
      "fixed-difficulty", "Fixed difficulty used for testing.", 0};
  // This reaches further than peers: core::check_updates returns true before any DNS lookup while
  // m_offline is set.
  const command_line::arg_descriptor<bool> arg_offline = {"offline", "Do not listen for peers, nor connect to any", false};
  const command_line::arg_descriptor<std::uint64_t> arg_block_download_max_size = {
      "block-download-max-size", "Set maximum size of block download queue in bytes (0 for default)", 0};
  const command_line::arg_descriptor<bool> arg_sync_pruned_blocks = {
      "sync-pruned-blocks", "Allow syncing from nodes with only pruned blocks", false};

  namespace core_options
  {
    const command_line::arg_descriptor<bool> arg_test_drop_download = {
        "test-drop-download",
        "For net tests: in download, discard ALL blocks instead checking/saving them (very fast)", false};
    const command_line::arg_descriptor<std::uint64_t> arg_test_drop_download_height = {
        "test-drop-download-height", "Like test-drop-download but discards only after around certain height", 0};
    const command_line::arg_descriptor<bool> arg_keep_fakechain = {
        "keep-fakechain", "Don't delete any existing database when in fakechain mode.", false};
    // The switch is named differently from the variable: it is "enforce-dns-checkpointing". It is
    // also separate from "disable-dns-checkpoints" below, and neither descriptor excludes the
    // other.
    const command_line::arg_descriptor<bool> arg_dns_checkpoints = {"enforce-dns-checkpointing",
                                                                    "checkpoints from DNS server will be enforced", false};
    const command_line::arg_descriptor<std::uint64_t> arg_prep_blocks_threads = {
        "prep-blocks-threads", "Max number of threads to use when preparing block hashes in groups.", 4};
    const command_line::arg_descriptor<std::uint64_t> arg_fast_block_sync = {
        "fast-block-sync", "Sync up most of the way by using embedded, known block hashes.", 1};
    const command_line::arg_descriptor<std::uint64_t> arg_show_time_stats = {
        "show-time-stats", "Show time-stats when processing blocks/txs and disk synchronization.", 0};
    // A request, not a guarantee: core::get_block_sync_size passes m_block_sync_size through
    // block_sync_size_for and then caps the answer. If that gives 500 and the cap is 100, peers
    // are asked for 100, with a warning the first time only.
    const command_line::arg_descriptor<std::uint64_t> arg_block_sync_size = {
        "block-sync-size", "How many blocks to sync at once during chain synchronization (0 = adaptive).", 0};
    // Held as plain text, so this descriptor does not itself limit the value to the four words. In
    // core::check_updates the disabled level returns before any lookup, and the notify level logs
    // the new version and returns before anything is downloaded.
    const command_line::arg_descriptor<std::string> arg_check_updates = {
        "check-updates", "Check for new versions of kavrel: [disabled|notify|download|update]", "notify"};
    // Dropping this descriptor would make command lines that still pass the option fail, since
    // boost::program_options rejects unknown names by default.
    const command_line::arg_descriptor<bool> arg_fluffy_blocks = {
        "fluffy-blocks", "Relay blocks as fluffy blocks (obsolete, now default)", true};
    const command_line::arg_descriptor<int> arg_test_dbg_lock_sleep = {
        "test-dbg-lock-sleep",
        "Sleep time in ms, defaults to 0 (off), used to debug before/after locking mutex. Values 100 to 1000 are "
        "good for tests.",
        0};
    const command_line::arg_descriptor<bool> arg_disable_dns_checkpoints = {"disable-dns-checkpoints",
                                                                            "Do not retrieve checkpoints from DNS", false};
    // The default is the pool's own constant, so changing it there changes the option too.
    const command_line::arg_descriptor<std::uint64_t> arg_max_txpool_weight = {
        "max-txpool-weight", "Set maximum txpool weight in bytes.", tx_memory_pool::default_max_weight};
    const command_line::arg_descriptor<std::string> arg_block_notify = {
        "block-notify", "Run a program for each new block, '%s' will be replaced by the block hash", ""};
    const command_line::arg_descriptor<bool> arg_prune_blockchain = {"prune-blockchain", "Prune blockchain", false};
    // Here '%s' is the split height, whereas in block-notify it is the block hash, so one command
    // line cannot serve both unchanged.
    const command_line::arg_descriptor<std::string> arg_reorg_notify = {
        "reorg-notify",
        "Run a program for each reorg, '%s' will be replaced by the split height, '%h' will be replaced by the new "
        "blockchain height, '%n' will be replaced by the number of new blocks in the new chain, and '%d' will be "
        "replaced by the number of blocks discarded from the old chain",
        ""};
    // If 12 blocks were seen in a 60-minute window where 30 were expected, %t becomes 60, %b 12
    // and %e 30.
    const command_line::arg_descriptor<std::string> arg_block_rate_notify = {
        "block-rate-notify",
        "Run a program when the block rate undergoes large fluctuations. This might be a sign of large amounts of "
        "hash rate going on and off the Kavrel network, and thus be of potential interest in predicting attacks. %t "
        "will be replaced by the number of minutes for the observation window, %b by the number of blocks observed "
        "within that window, and %e by the number of blocks that was expected in that window. It is suggested that "
        "this notification is used to automatically increase the number of confirmations required before a payment "
        "is acted upon.",
        ""};
    const command_line::arg_descriptor<bool> arg_keep_alt_blocks = {"keep-alt-blocks",
                                                                    "Keep alternative blocks on restart", false};
  }

  // Has to run before the command line is parsed with desc. Defining a descriptor is not enough to
  // make its option known; it also needs an add_arg line here.
  void core::init_options(boost::program_options::options_description& desc)
  {
    using namespace core_options;
    command_line::add_arg(desc, arg_data_dir);
    // Names from core_options are found through the using directive, so giving a descriptor the
    // same name in both quillstone and core_options would make its use here ambiguous and stop the
    // build.
    command_line::add_arg(desc, arg_test_drop_download);
    command_line::add_arg(desc, arg_test_drop_download_height);
    // Registered after data-dir, which depends on it; that descriptor holds only the flag's
    // address, so the order of these lines does not matter to it.
    command_line::add_arg(desc, arg_testnet_on);
    command_line::add_arg(desc, arg_stagenet_on);
    command_line::add_arg(desc, arg_regtest_on);
    command_line::add_arg(desc, arg_keep_fakechain);
    command_line::add_arg(desc, arg_fixed_difficulty);
    command_line::add_arg(desc, arg_dns_checkpoints);
    command_line::add_arg(desc, arg_prep_blocks_threads);
    command_line::add_arg(desc, arg_fast_block_sync);
    command_line::add_arg(desc, arg_show_time_stats);
    command_line::add_arg(desc, arg_block_sync_size);
    command_line::add_arg(desc, arg_check_updates);
    command_line::add_arg(desc, arg_fluffy_blocks);
    command_line::add_arg(desc, arg_test_dbg_lock_sleep);
    command_line::add_arg(desc, arg_offline);
    command_line::add_arg(desc, arg_disable_dns_checkpoints);
    command_line::add_arg(desc, arg_block_download_max_size);
    command_line::add_arg(desc, arg_sync_pruned_blocks);
    command_line::add_arg(desc, arg_max_txpool_weight);
    command_line::add_arg(desc, arg_block_notify);
    command_line::add_arg(desc, arg_prune_blockchain);
    command_line::add_arg(desc, arg_reorg_notify);
    command_line::add_arg(desc, arg_block_rate_notify);
    command_line::add_arg(desc, arg_keep_alt_blocks);

    // The miner and the database add their own options to the same description, so a new option
    // above must not reuse one of their names.
    miner::init_options(desc);
    BlockchainDB::init_options(desc);
  }
}
