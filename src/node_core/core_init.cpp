// Start and stop of the core: the settings the options give, the data
// directory and its database, the chain, the pool, the notification
// commands and the checkpoints; and the way down again.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <lmdb.h>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/hardfork.h"
#include "debug_lock_sleep.h"
#include "hex.h"
#include "log.h"
#include "node_core/core.h"
#include "node_core/core_options.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/hard_forks.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Start-up is one chain of steps in init, each relying on those before: the network type picks the
// data folder, the opened database goes to the chain, and the pool is validated against the
// chain's fork version. A step that fails is logged and ends init with false, except that missing
// compiled checkpoints throw. update_checkpoints serves start-up and later periodic calls alike,
// with its own timers and a busy flag. On the way down, stop interrupts running work and deinit
// then shuts the parts down.
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // Both periods are in seconds: an hour between DNS lookups, ten minutes between readings of
    // the JSON file.
    constexpr std::time_t dns_checkpoints_period = 3600;
    constexpr std::time_t json_checkpoints_period = 600;

    // The regression-test fork list: version 1 from the genesis block, the
    // newest mainnet version from height 1, then the end marker.
    const test_options& regtest_options()
    {
      // Both objects are static because the options refer to the fork array and init passes the
      // address of the options on to the chain; locals would leave dangling pointers.
      static const std::pair<std::uint8_t, std::uint64_t> forks[] = {
          {1, 0}, {mainnet_hard_forks[num_mainnet_hard_forks - 1].version, 1}, {0, 0}};
      static const test_options options = {forks, 0};
      return options;
    }

    // Trims blanks at both ends, then cuts at every single space or colon. Adjacent separators
    // give an empty field: "fast::100" becomes "fast", "" and "100". Even empty text yields one
    // empty field, so the caller may read fields[0] without a check.
    std::vector<std::string> split_sync_mode_fields(const std::string& text)
    {
      const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
      std::size_t b = 0, e = text.size();
      while (b < e && blank(text[b]))
        ++b;
      while (e > b && blank(text[e - 1]))
        --e;
      std::vector<std::string> fields;
      std::string field;
      for (std::size_t i = b; i < e; ++i)
      {
        if (text[i] == ' ' || text[i] == ':')
        {
          fields.push_back(field);
          field.clear();
        }
        else
          field += text[i];
      }
      fields.push_back(field);
      return fields;
    }

    // Whether `spec` names a usable command; a bad one is logged with
    // `what` and leaves no notifier.
    std::shared_ptr<tools::Notify> make_notify(const std::string& spec, const char* what)
    {
      try
      {
        return std::make_shared<tools::Notify>(spec.c_str());
      }
      catch (const std::exception& e)
      {
        MERROR("Failed to parse " << what << " notify spec: " << e.what());
        return nullptr;
      }
    }
  }

  // Reads up to three fields: mode, async or sync, and a count with an optional unit. Only a bad
  // count is refused, with bad_field set to it; an unknown word in the first two fields changes
  // nothing. "fast:async:250000000bytes" gives a threshold of 250000000 counted in bytes, not
  // blocks.
  std::optional<db_sync_settings> parse_db_sync_mode(const std::string& text, bool defaulted, std::string& bad_field)
  {
    db_sync_settings s;
    const std::vector<std::string> fields = split_sync_mode_fields(text);
    for (const std::string& f : fields)
      MDEBUG("option: " << f);

    // When the option was not given by the user, the mode stays sync_default whatever the text
    // says, so the chain can tell a default from an explicit choice.
    const db_sync_mode given = defaulted ? sync_default : sync_async;
    if (fields[0] == "safe")
    {
      // "safe" returns at once, so whatever follows it is neither used nor checked:
      // "safe:sync:junk" is accepted.
      s.db_flags = 1;
      s.mode = defaulted ? sync_default : sync_none;
      return s;
    }
    if (fields[0] == "fast")
      s.mode = given;
    else if (fields[0] == "fastest")
    {
      s.db_flags = 4;
      // This is only a starting value; a count in the third field replaces it.
      s.threshold = 1000;
      s.mode = given;
    }

    if (fields.size() > 1)
    {
      if (fields[1] == "async")
        s.mode = defaulted ? sync_default : sync_async;
      else if (fields[1] == "sync")
        s.mode = defaulted ? sync_default : sync_blocking;
    }

    if (fields.size() > 2)
    {
      const std::string& t = fields[2];
      // The unit is taken off first: "b" is also a hexadecimal digit, so
      // 0x100bytes is 0x100 in bytes.
      std::string digits = t;
      // A count without a unit means blocks.
      bool bytes = false;
      for (const char* unit : {"blocks", "bytes"})
      {
        const std::size_t n = std::strlen(unit);
        // The strict size comparison keeps at least one character in front of the unit. A bare
        // "bytes" is therefore not shortened, and is refused below because it does not start with
        // a digit.
        if (digits.size() > n && digits.compare(digits.size() - n, n, unit) == 0)
        {
          digits.resize(digits.size() - n);
          // The second letter tells the two units apart: 'y' in "bytes", 'l' in "blocks".
          bytes = unit[1] == 'y';
          break;
        }
      }
      // strtoull would take a sign or leading blanks and wrap a negative
      // number round: only digits may start the count, and every character
      // must be one.
      errno = 0;
      char* end = nullptr;
      // Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so "010" is 8, while
      // "08" stops at the 8 and is refused. When the text is empty or starts with another
      // character, strtoull is not called and end stays null, which the next test takes as a
      // failure. That also refuses "fast:async:", whose third field is empty.
      const unsigned long long n =
          digits.empty() || digits[0] < '0' || digits[0] > '9' ? 0 : std::strtoull(digits.c_str(), &end, 0);
      if (end == nullptr || *end != '\0' || errno == ERANGE)
      {
        bad_field = t;
        return std::nullopt;
      }
      s.threshold = n;
      s.sync_on_blocks = !bytes;
    }
    return s;
  }

  // Turns options into members and must run before the database is opened, since it sets the data
  // folder and the network type. Nothing on disk is opened here.
  bool core::handle_command_line(const boost::program_options::variables_map& vm)
  {
    using namespace core_options;
    // init has already chosen FAKECHAIN for tests and regtest, and the network options must not
    // override it. If both testnet and stagenet are given, testnet wins.
    if (m_nettype != FAKECHAIN)
    {
      const bool testnet = command_line::get_arg(vm, arg_testnet_on);
      const bool stagenet = command_line::get_arg(vm, arg_stagenet_on);
      m_nettype = testnet ? TESTNET : stagenet ? STAGENET : MAINNET;
    }

    m_config_folder = command_line::get_arg(vm, arg_data_dir);

    // Compiled checkpoints and the JSON file's path are set for mainnet alone; update_checkpoints
    // returns early on every other network, so the path is not needed there.
    if (m_nettype == MAINNET)
    {
      checkpoints chkpts;
      // This failure throws instead of returning false, and init does not catch it, so it reaches
      // init's caller.
      if (!chkpts.add_compiled_checkpoints(m_nettype))
        throw std::runtime_error("Failed to initialize checkpoints");
      set_checkpoints(std::move(chkpts));
      m_checkpoints_path = (boost::filesystem::path(m_config_folder) / "checkpoints.json").string();
    }

    set_enforce_dns_checkpoints(command_line::get_arg(vm, arg_dns_checkpoints));
    test_drop_download_height(command_line::get_arg(vm, arg_test_drop_download_height));
    m_offline = command_line::get_arg(vm, arg_offline);
    m_disable_dns_checkpoints = command_line::get_arg(vm, arg_disable_dns_checkpoints);

    if (!command_line::is_arg_defaulted(vm, arg_fluffy_blocks))
      MWARNING(arg_fluffy_blocks.name << " is obsolete, it is now default");

    if (command_line::get_arg(vm, arg_test_drop_download))
      test_drop_download();

    quex::debug::g_test_dbg_lock_sleep = command_line::get_arg(vm, arg_test_dbg_lock_sleep);
    return true;
  }

  // On success the caller receives the open database as a raw pointer and must hand it on; on
  // every false return out is null and the database object, if made, has been destroyed.
  bool core::open_database(const boost::program_options::variables_map& vm, BlockchainDB*& out)
  {
    using namespace core_options;
    out = nullptr;
    const bool keep_fakechain = command_line::get_arg(vm, arg_keep_fakechain);
    const bool db_salvage = command_line::get_arg(vm, arg_db_salvage);

    boost::filesystem::path folder(m_config_folder);
    // The fake chain gets its own subfolder, which keeps the data file removal further down away
    // from a real chain in the same data directory.
    if (m_nettype == FAKECHAIN)
      folder /= "fake";

    boost::system::error_code ec;
    // These overloads report through ec instead of throwing. The message after the folder name is
    // added only when ec holds an error.
    if (!boost::filesystem::exists(folder, ec) && !boost::filesystem::create_directories(folder, ec))
    {
      MERROR("Failed to create directory " << folder.string() << (ec ? ": " + ec.message() : std::string()));
      return false;
    }

    // The old file is only probed for. If the probe itself throws, the empty handler lets start-up
    // go on as if the file were absent.
    try
    {
      const boost::filesystem::path old_blockchain = folder / "blockchain.bin";
      if (boost::filesystem::exists(old_blockchain))
      {
        MWARNING("Found old-style blockchain.bin in " << old_blockchain.string());
        MWARNING("Kavrel now uses a new format. You can either remove blockchain.bin to start syncing");
        MWARNING("the blockchain anew, or use kavrel-blockchain-export and kavrel-blockchain-import to");
        MWARNING("convert your existing blockchain.bin to the new format. See README.md for instructions.");
        return false;
      }
    }
    catch (...)
    {
    }

    std::unique_ptr<BlockchainDB> db(new_db());
    if (!db)
    {
      MERROR("Failed to initialize a database");
      return false;
    }

    // The last folder level is named by the database object, which is why that object is created
    // before the full path is known.
    folder /= db->get_db_name();
    MGINFO("Loading blockchain from folder " << folder.string() << " ...");
    const std::string filename = folder.string();

    // Read before anything is removed, so a mistyped mode loses nothing.
    std::string bad_field;
    const std::optional<db_sync_settings> sync =
        parse_db_sync_mode(command_line::get_arg(vm, arg_db_sync_mode),
                           command_line::is_arg_defaulted(vm, arg_db_sync_mode), bad_field);
    if (!sync)
    {
      MERROR("Invalid db sync mode: " << bad_field);
      return false;
    }

    // A fake chain starts from nothing at each run unless asked to be kept. The removal has to
    // come before open, which would otherwise load the old data.
    if (m_nettype == FAKECHAIN && !keep_fakechain)
    {
      if (!db->remove_data_file(filename))
      {
        MERROR("Failed to remove data file in " << filename);
        return false;
      }
    }

    try
    {
      // Salvaging adds its own bit to the flags of the sync mode: "fastest" with salvage gives 4 |
      // 16 = 20.
      db->open(filename, sync->db_flags | (db_salvage ? 16 : 0));
      if (!db->is_open())
        return false;
    }
    catch (const DB_EXCEPTION& e)
    {
      MERROR("Error opening database: " << e.what());
      return false;
    }

    // The sync settings reach the chain here, before init calls its init with this database.
    m_blockchain_storage.set_user_options(command_line::get_arg(vm, arg_prep_blocks_threads), sync->sync_on_blocks,
                                          sync->threshold, sync->mode,
                                          command_line::get_arg(vm, arg_fast_block_sync) != 0);
    // Ownership is given up only after the last step that can fail; until then the unique_ptr
    // frees the database on each early return.
    out = db.release();
    return true;
  }

  void core::install_notifiers(const boost::program_options::variables_map& vm)
  {
    using namespace core_options;
    // Each command runs as a program with its arguments, never through a
    // shell, and its placeholders only ever receive hexadecimal or decimal
    // text; a command that cannot be used is reported and start-up goes on.
    const std::string block_notify = command_line::get_arg(vm, arg_block_notify);
    // An empty option means no command is wanted, and make_notify is not tried, so nothing is
    // logged.
    if (!block_notify.empty())
    {
      if (std::shared_ptr<tools::Notify> notify = make_notify(block_notify, "block"))
      {
        // The callback holds its own shared_ptr, so the notifier lives as long as the callback
        // does. The command is started once per block, in the order of the span, and a block whose
        // hash cannot be computed is passed over.
        m_blockchain_storage.add_block_notify([notify](std::uint64_t, quex::span<const block> blocks) {
          for (const block& b : blocks)
          {
            crypto::hash h;
            if (!get_block_hash(b, h))
              continue;
            // The temporary string lasts until the end of the full expression, so its c_str()
            // stays valid throughout the call.
            notify->notify("%s", quex::hex_of(h).c_str(), nullptr);
          }
        });
      }
    }

    const std::string reorg_notify = command_line::get_arg(vm, arg_reorg_notify);
    if (!reorg_notify.empty())
    {
      if (std::shared_ptr<tools::Notify> notify = make_notify(reorg_notify, "reorg"))
        m_blockchain_storage.set_reorg_notify(notify);
    }

    const std::string block_rate_notify = command_line::get_arg(vm, arg_block_rate_notify);
    // A bad command leaves this null, which check_block_rate tests before it notifies.
    if (!block_rate_notify.empty())
      m_block_rate_notify = make_notify(block_rate_notify, "block rate");
  }

  // Brings the node up in dependency order. The order matters: the notifiers are set before the
  // chain starts, and the pool's validation, the checkpoints and the pruning all work on an
  // initialised chain.
  bool core::init(const boost::program_options::variables_map& vm, const test_options* test_options,
                  const GetCheckpointsCallback& get_checkpoints, bool allow_dns)
  {
    using namespace core_options;
    m_start_time = now_s();

    const bool regtest = command_line::get_arg(vm, arg_regtest_on);
    // This has to precede handle_command_line, which leaves FAKECHAIN alone but would otherwise
    // pick a public network.
    if (test_options != nullptr || regtest)
      m_nettype = FAKECHAIN;

    handle_command_line(vm);

    // Set after handle_command_line, which assigns this member from the options and would undo an
    // earlier value.
    if (!allow_dns)
      m_disable_dns_checkpoints = true;

    // This LMDB cannot open the previous snapshot, which is what salvaging
    // means: refused before anything on disk is touched.
#ifndef MDB_PREVSNAPSHOT
    if (command_line::get_arg(vm, arg_db_salvage))
    {
      MERROR("--" << arg_db_salvage.name
                  << " is not available: this build's LMDB cannot open the previous snapshot (MDB_PREVSNAPSHOT)");
      return false;
    }
#endif

    BlockchainDB* db = nullptr;
    if (!open_database(vm, db))
      return false;

    install_notifiers(vm);

    const difficulty_type fixed_difficulty = command_line::get_arg(vm, arg_fixed_difficulty);
    // The chain receives the raw database pointer here. With the regtest option, the built-in fork
    // list takes precedence over any test options passed in.
    const bool ok = m_blockchain_storage.init(db, m_nettype, m_offline, regtest ? &regtest_options() : test_options,
                                              fixed_difficulty, get_checkpoints);
    if (!ok)
    {
      MERROR("Failed to initialize blockchain storage");
      return false;
    }

    if (!m_mempool.init(command_line::get_arg(vm, arg_max_txpool_weight), m_nettype == FAKECHAIN))
    {
      MERROR("Failed to initialize memory pool");
      return false;
    }
    // The fork version comes from the chain, so this cannot move ahead of the chain's init, which
    // the check above has confirmed.
    m_mempool.validate(m_blockchain_storage.get_hard_fork()->get_current_version());

    m_blockchain_storage.set_show_time_stats(command_line::get_arg(vm, arg_show_time_stats) != 0);

    m_block_sync_size = command_line::get_arg(vm, arg_block_sync_size);
    // The maximum itself is allowed; only a larger value stops start-up.
    if (m_block_sync_size > block_sync_size_max)
    {
      MERROR("Error --block-sync-size cannot be greater than " << block_sync_size_max);
      return false;
    }

    MGINFO("Loading checkpoints");
    // DNS is skipped unless the DNS checkpoint option was given. On a conflict update_checkpoints
    // has already called graceful_exit by the time this returns false.
    if (!update_checkpoints(!command_line::get_arg(vm, arg_dns_checkpoints)))
    {
      MERROR("One or more checkpoints loaded from json or dns conflicted with existing checkpoints.");
      return false;
    }

    const std::string check_updates = command_line::get_arg(vm, arg_check_updates);
    // Without DNS the updates are disabled whatever the option says, so an invalid word is then
    // not reported either. With DNS allowed, any word outside the four is an error.
    if (check_updates == "disabled" || !allow_dns)
      m_check_updates_level = UPDATES_DISABLED;
    else if (check_updates == "notify")
      m_check_updates_level = UPDATES_NOTIFY;
    else if (check_updates == "download")
      m_check_updates_level = UPDATES_DOWNLOAD;
    else if (check_updates == "update")
      m_check_updates_level = UPDATES_UPDATE;
    else
    {
      MERROR("Invalid argument to --check-updates: " << check_updates);
      return false;
    }

    if (!m_miner.init(vm, m_nettype))
    {
      MERROR("Failed to initialize miner instance");
      return false;
    }

    // Alternative blocks stored by an earlier run are dropped unless the option keeps them.
    if (!command_line::get_arg(vm, arg_keep_alt_blocks))
      m_blockchain_storage.drop_alternative_blocks();

    if (command_line::get_arg(vm, arg_prune_blockchain))
    {
      // A seed of 0 means the chain has not been pruned yet, so the full pruning runs. Any other
      // seed means it has, and only the blocks added since need catching up.
      if (m_blockchain_storage.get_blockchain_pruning_seed() == 0)
      {
        MGINFO("Pruning blockchain...");
        if (!m_blockchain_storage.prune_blockchain(0))
        {
          MERROR("Failed to prune blockchain");
          return false;
        }
      }
      else if (!m_blockchain_storage.update_blockchain_pruning())
      {
        MERROR("Failed to update blockchain pruning");
        return false;
      }
    }
    return true;
  }

  // Returns true also when nothing was done: wrong network, checkpoints disabled, an update
  // already running, or neither period over. False means a conflict, and the node has then been
  // told to exit.
  bool core::update_checkpoints(bool skip_dns)
  {
    if (m_nettype != MAINNET || m_disable_dns_checkpoints)
      return true;
    // test_and_set returns the flag's former value, so a second caller leaves at once instead of
    // waiting for the update in progress. Every return after this point must clear the flag first,
    // or all later updates would be skipped.
    if (m_checkpoints_updating.test_and_set())
      return true;

    const std::time_t now = now_s();
    bool res = true;
    // A DNS pass stamps both timers, as it is given the JSON path too. After one at time 0, a call
    // at 700 reads only the file, one at 900 does nothing as just 200 seconds have gone by, and
    // one at 3600 asks DNS again. With skip_dns the DNS timer is left as it was.
    if (!skip_dns && now - m_last_dns_checkpoints_update >= dns_checkpoints_period)
    {
      res = m_blockchain_storage.update_checkpoints(m_checkpoints_path, true);
      m_last_dns_checkpoints_update = now;
      m_last_json_checkpoints_update = now;
    }
    else if (now - m_last_json_checkpoints_update < json_checkpoints_period)
    {
      m_checkpoints_updating.clear();
      return true;
    }
    else
    {
      res = m_blockchain_storage.update_checkpoints(m_checkpoints_path, false);
      m_last_json_checkpoints_update = now;
    }
    // The flag is released before a possible exit, so graceful_exit does not run with the update
    // still marked as busy.
    m_checkpoints_updating.clear();

    // A new checkpoint contradicts the chain held: the node cannot go on
    // with it.
    if (!res)
      graceful_exit();
    return res;
  }

  bool core::deinit()
  {
    // The parts go down in the reverse of init's order: the miner first, then the pool, and last
    // the chain that both were started on.
    m_miner.stop();
    m_mempool.deinit();
    m_blockchain_storage.deinit();
    return true;
  }

  // Interrupts the miner, the chain's work and an update download, but deinitialises nothing; that
  // is left to deinit, which stops the miner once more.
  void core::stop()
  {
    m_miner.stop();
    m_blockchain_storage.cancel();
    cancel_update_download();
  }

  bool core::set_genesis_block(const block& b) { return m_blockchain_storage.reset_and_set_genesis_block(b); }
}
