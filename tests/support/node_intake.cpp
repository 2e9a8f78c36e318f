/*
 * Makes a small chain that comes out the same on each run, and gives a node its own copy to work
 * on. A block starts as the core's template, then settle_block replaces what would differ between
 * runs with values derived from height and variant. build_chain does this for the cached database.
 * The node constructor copies that file, starts a core on the copy and records the blobs and ids
 * that reset() compares with and adds again. transfer() and next_block() only return what they
 * make; handing it to the core is left to the caller.
 */
#include "node_intake.h"

#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "fixture_cache.h"
#include "hex.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"

namespace fs = std::filesystem;

namespace kavrel_test::intake
{
  namespace
  {
    // The first block's timestamp; the fixture's blocks follow every
    // block_spacing seconds.
    constexpr std::uint64_t first_timestamp = 1700000000;
    // Heights whose coinbase outputs a transfer may spend: unlocked (60
    // blocks) and ten blocks deep on the fixture chain.
    constexpr std::uint64_t last_spendable_height = 40;
    // Names what the chain is built from; changing the recipe changes it.
    constexpr const char recipe[] = "intake chain: 100 blocks, fixed keys, one variant";

    // The same text gives the same key, which is what keeps the chain reproducible. The scalar's
    // bytes are copied because the two types are distinct, so they must have the same size.
    crypto::secret_key derived_scalar(const std::string& text)
    {
      crypto::ec_scalar s;
      crypto::hash_to_scalar(text.data(), text.size(), s);
      crypto::secret_key k;
      std::memcpy(&k, &s, sizeof(k));
      return k;
    }

    // Height 7 with variant 0 hashes "kavrel intake coinbase 7 0". The space between the numbers
    // keeps height 1, variant 11 apart from height 11, variant 1. Changing this text changes the
    // chain's output keys, and seeds signed over the old ones no longer fit.
    crypto::secret_key coinbase_tx_key(std::uint64_t height, std::uint32_t variant)
    {
      return derived_scalar("kavrel intake coinbase " + std::to_string(height) + " " + std::to_string(variant));
    }

    crypto::public_key public_of(const crypto::secret_key& k)
    {
      crypto::public_key p;
      if (!crypto::secret_key_to_public_key(k, p))
        throw std::runtime_error("a fixture key without its public key");
      return p;
    }

    // ---------------------------------------------------------------- cache

    // The program and every shared object it loaded, each by path, size,
    // inode and time of change: any rebuild of code that could build
    // another chain gives another key.
    std::string program_key()
    {
      std::string text = recipe;
      const auto add = [&text](const char* path) {
        struct stat st;
        // Entries without a file behind them are left out of the key rather than treated as
        // errors, since the loader also reports objects that have an empty name or no file on
        // disk.
        if (path == nullptr || *path == '\0' || ::stat(path, &st) != 0)
          return;
        text += '\n';
        text += path;
        text += ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_ino) + ' ' +
                std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
      };
      // The loader reports the main program with an empty name, which add() skips, so it is added
      // here by its link; stat follows the link to the executable itself. The callback below must
      // be a plain function pointer and cannot capture, so add() travels through the data pointer.
      add("/proc/self/exe");
      ::dl_iterate_phdr(
          [](dl_phdr_info* info, std::size_t, void* added) {
            (*static_cast<decltype(add)*>(added))(info->dlpi_name);
            // Zero goes on to the next object; another value would end the walk early and leave
            // libraries out of the key.
            return 0;
          },
          const_cast<void*>(static_cast<const void*>(&add)));
      const crypto::hash h = crypto::qs_fast_hash(text.data(), text.size());
      // Eight bytes of the hash give a key of 16 hex digits.
      return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(&h), 8});
    }

    std::string program_name()
    {
      // With an error code, a link that cannot be read leads to the fallback name instead of an
      // exception.
      std::error_code ec;
      const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      return ec ? std::string("program") : exe.filename().string();
    }

    // ----------------------------------------------------------------- core

    fs::path temporary_folder()
    {
      const char* base = std::getenv("TMPDIR");
      // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
      // writable string, and it holds the real path afterwards. The caller owns the folder and has
      // to remove it.
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavrel-intake-XXXXXX";
      if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
      return tmpl;
    }

    // Where the core keeps its database under the data directory on this network. build_chain
    // moves the file away from here and the node constructor copies it to here, so both depend on
    // this path matching the core's own layout.
    fs::path database_file(const fs::path& data_dir) { return data_dir / "fake" / "lmdb" / "data.mdb"; }

    // A core on the regression-test network over `data_dir`, offline,
    // without update checks or DNS, at difficulty 1 with no proof of work
    // hashed (so no RandomX seed thread either); the database kept when
    // `keep` (it is otherwise made anew).
    std::unique_ptr<quillstone::core> start_core(const fs::path& data_dir, bool keep)
    {
      quillstone::core_services services;
      services.mining_platform.prepare_randomx = [](std::uint32_t, std::size_t) {};
      auto c = std::make_unique<quillstone::core>(nullptr, std::move(services));
      // Set before init(), so that the replacement is already in place for whatever init() does
      // with blocks.
      c->get_blockchain_storage().set_pow_hash_function([](const quillstone::block&, std::uint64_t) {
        return crypto::hash{};
      });
      namespace po = boost::program_options;
      // The settings go through the core's own option descriptions, so options not named below get
      // their declared defaults when the parsed result is stored. The argument list holds no
      // program name, as this parser expects none.
      po::options_description desc;
      quillstone::core::init_options(desc);
      std::vector<std::string> args = {"--regtest", "--fixed-difficulty=1", "--offline", "--check-updates=disabled",
                                       "--data-dir=" + data_dir.string()};
      if (keep)
        args.push_back("--keep-fakechain");
      po::variables_map vm;
      po::store(po::command_line_parser(args).options(desc).run(), vm);
      po::notify(vm);
      if (!c->init(vm, nullptr, nullptr, false))
        throw std::runtime_error("the intake core did not start");
      return c;
    }

    // A true answer is not enough, because a block may also be taken as an alternative one; the
    // main chain flag must be set too. The supplement is empty, so this suits blocks that list no
    // transactions, as the fixture's do.
    void add_block(quillstone::core& c, const quillstone::blobdata& blob)
    {
      quillstone::block_verification_context bvc;
      quillstone::pool_supplement none;
      if (!c.handle_single_incoming_block(blob, nullptr, bvc, none, false) || !bvc.m_added_to_main_chain)
        throw std::runtime_error("a block of the intake chain was refused");
    }

    // A null parent means the current top. Only the block is returned; difficulty, reward and seed
    // are dropped. The result still has to go through settle_block before it is reproducible.
    quillstone::block template_on(quillstone::core& c, const crypto::hash* parent)
    {
      quillstone::block b;
      quillstone::difficulty_type difficulty;
      std::uint64_t height = 0, reward = 0, seed_height = 0;
      crypto::hash seed{};
      if (!c.create_block_template(b, parent, miner_keys().m_account_address, difficulty, height, reward, {},
                                   seed_height, seed))
        throw std::runtime_error("no block template");
      return b;
    }

    // Handed to cached_fixture as the builder, and leaves data.mdb as its result in `folder`. The
    // genesis block is there from the start, so the loop adds 99 blocks, at heights 1 to 99, to
    // reach a height of 100.
    void build_chain(const fs::path& folder)
    {
      const fs::path data_dir = folder / "build";
      std::unique_ptr<quillstone::core> c = start_core(data_dir, false);
      while (c->get_current_blockchain_height() < chain_blocks)
      {
        quillstone::block b = template_on(*c, nullptr);
        settle_block(b);
        add_block(*c, quillstone::block_to_blob(b));
      }
      // The core is shut down and destroyed before the file is moved, so that the database is
      // closed and complete. The move stays inside `folder`, and the rest of the data directory
      // goes only after it.
      c->deinit();
      c.reset();
      fs::rename(database_file(data_dir), folder / "data.mdb");
      fs::remove_all(data_dir);
    }
  }

  const quillstone::account_keys& miner_keys()
  {
    // Derived once, on first use, and kept for the life of the program, so the returned reference
    // stays valid.
    static const quillstone::account_keys keys = [] {
      quillstone::account_base a;
      a.generate(derived_scalar("kavrel intake miner"), true);
      return a.get_keys();
    }();
    return keys;
  }

  // The height is read from the coinbase input, so a block on any parent gets the values of its
  // own height. Amounts, the number of outputs and the list of transactions stay as they came, so
  // a caller changes those first.
  void settle_block(quillstone::block& b, std::uint32_t variant)
  {
    quillstone::transaction& tx = b.miner_tx;
    if (tx.vin.size() != 1 || !std::holds_alternative<quillstone::txin_gen>(tx.vin[0]))
      throw std::runtime_error("a block without a coinbase input");
    const std::uint64_t height = std::get<quillstone::txin_gen>(tx.vin[0]).height;
    const crypto::secret_key r = coinbase_tx_key(height, variant);
    const quillstone::account_public_address& miner = miner_keys().m_account_address;
    // Emptied first, so that the key derived here is the one transaction key the outputs can be
    // matched with.
    tx.extra.clear();
    quillstone::add_tx_pub_key_to_extra(tx, public_of(r));
    // The sender's side of the shared secret, from the miner's public view key and the secret r.
    // The miner reaches the same value from the private view key and the public key placed in
    // extra.
    crypto::key_derivation derivation;
    if (!crypto::generate_key_derivation(miner.m_view_public_key, r, derivation))
      throw std::runtime_error("no coinbase derivation");
    for (std::size_t i = 0; i < tx.vout.size(); ++i)
    {
      crypto::public_key key;
      if (!crypto::derive_public_key(derivation, i, miner.m_spend_public_key, key))
        throw std::runtime_error("no coinbase output key");
      // The output keeps the form the template chose, with or without a view tag, because which
      // form is valid depends on the block's version.
      const bool tagged = std::holds_alternative<quillstone::txout_to_tagged_key>(tx.vout[i].target);
      crypto::view_tag tag{};
      if (tagged)
        crypto::derive_view_tag(derivation, i, tag);
      quillstone::set_tx_out(tx.vout[i].amount, key, tagged, tag, tx.vout[i]);
    }
    // Hashes cached before the edits would describe the old contents, so they are dropped once the
    // transaction is final, and the block's own after its last change.
    tx.invalidate_hashes();
    // Height 3 gives 1700000000 + 360 = 1700000360, and variant 1 at that height 1700000361. A
    // variant below 120 stays under the next height's timestamp.
    b.timestamp = first_timestamp + height * block_spacing + variant;
    b.nonce = 0;
    b.invalidate_hashes();
  }

  node::node() : m_dir(temporary_folder())
  {
    try
    {
      const fs::path cached = cached_fixture("intake-chain-" + program_name(), program_key(), build_chain);
      fs::create_directories(database_file(m_dir).parent_path());
      fs::copy_file(cached / "data.mdb", database_file(m_dir));
      m_core = start_core(m_dir, true);
      if (m_core->get_current_blockchain_height() != chain_blocks)
        throw std::runtime_error("the cached intake chain has another height");
      const quillstone::BlockchainDB& db = m_core->get_blockchain_storage().get_db();
      for (std::uint64_t h = 0; h < chain_blocks; ++h)
      {
        // The position in both vectors is the height, which reset() and spendable_outputs() rely
        // on.
        m_blobs.push_back(db.get_block_blob_from_height(h));
        m_ids.push_back(m_core->get_block_id_by_height(h));
      }
    }
    catch (...)
    {
      // A constructor that throws does not get its destructor run, so the folder is removed here,
      // after the core that has files open in it.
      m_core.reset();
      std::error_code ec;
      fs::remove_all(m_dir, ec);
      throw;
    }
  }

  node::~node()
  {
    m_core->deinit();
    m_core.reset();
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  std::uint64_t node::height() const { return m_core->get_current_blockchain_height(); }

  // `keep` counts the leading blocks shared with the fixture. Ids are compared from the top down,
  // and since an id commits to its parent, the first match settles all below. If the fixture was
  // left after height 97 and the chain has 102 blocks, keep falls from 100 to 98, four blocks are
  // popped, and 98 and 99 are added again.
  void node::reset()
  {
    quillstone::Blockchain& chain = m_core->get_blockchain_storage();
    const std::uint64_t top = chain.get_current_blockchain_height();
    std::uint64_t keep = std::min(top, chain_blocks);
    while (keep > 1 && chain.get_block_id_by_height(keep - 1) != m_ids[keep - 1])
      --keep;
    if (keep < top)
      chain.pop_blocks(top - keep);
    // Forgotten before the fixture's blocks are added again, so that the core no longer knows one
    // of them as alternative or invalid.
    chain.drop_alternative_blocks();
    chain.flush_invalid_blocks();
    for (std::uint64_t h = keep; h < chain_blocks; ++h)
      add_block(*m_core, m_blobs[h]);
    // The pool comes last, so that transactions put there by the popping and adding above are
    // removed as well.
    std::vector<crypto::hash> pooled;
    m_core->get_pool_transaction_hashes(pooled, true);
    if (!pooled.empty() && !chain.flush_txes_from_pool(pooled))
      throw std::runtime_error("the pool could not be emptied");
  }

  std::vector<chain_output> node::spendable_outputs() const
  {
    const quillstone::BlockchainDB& db = m_core->get_blockchain_storage().get_db();
    std::vector<chain_output> found;
    const std::uint64_t count = db.get_num_outputs(0);
    for (std::uint64_t i = 0; i < count; ++i)
    {
      const quillstone::output_data_t d = db.get_output_key(0, i, true);
      // The genesis output is left out. An output of height 40 unlocks at 40 + 60 = 100, which is
      // the fixture's height.
      if (d.height < 1 || d.height > last_spendable_height)
        continue;
      // The block comes from the recorded blobs, not from the database, so the chain must be the
      // fixture's up to height 40. The real amount is read here because the index files these
      // outputs under amount 0.
      quillstone::block b;
      if (!quillstone::parse_and_validate_block_from_blob(m_blobs.at(d.height), b) || b.miner_tx.vout.size() != 1)
        throw std::runtime_error("an intake block that is not as built");
      chain_output o;
      o.amount = b.miner_tx.vout[0].amount;
      o.global_index = i;
      o.key = d.pubkey;
      // A coinbase amount is public, so its commitment uses the fixed mask 1; commitment and mask
      // must agree or the signature over them fails.
      o.commitment = rct::zeroCommit(o.amount);
      o.mask = rct::identity;
      o.rct = true;
      o.txid = quillstone::get_transaction_hash(b.miner_tx);
      o.height = d.height;
      o.index_in_tx = 0;
      o.tx_pub_key = quillstone::get_tx_pub_key_from_extra(b.miner_tx);
      found.push_back(o);
    }
    return found;
  }

  // Candidates are listed in index order, so a candidate's position is its global index. `fee`
  // must not exceed the sum of the inputs, because the subtraction below is unsigned.
  quillstone::transaction node::transfer(const std::vector<chain_output>& inputs, std::uint64_t fee,
                                         std::size_t ring_size, const ring_tweak& tweak) const
  {
    const quillstone::BlockchainDB& db = m_core->get_blockchain_storage().get_db();
    std::vector<ring_candidate> candidates;
    const std::uint64_t count = db.get_num_outputs(0);
    for (std::uint64_t i = 0; i < count; ++i)
    {
      const quillstone::output_data_t d = db.get_output_key(0, i, true);
      candidates.push_back({d.pubkey, d.commitment, d.height, d.unlock_time});
    }
    std::vector<quillstone::tx_source_entry> sources;
    std::uint64_t in_sum = 0;
    for (const chain_output& in : inputs)
    {
      sources.push_back(ring_source(in, candidates, db.height(), ring_size));
      in_sum += in.amount;
    }
    // The sum is already taken, so a tweak changes what is signed but not the amounts paid.
    if (tweak)
      tweak(sources);
    const quillstone::account_keys& keys = miner_keys();
    quillstone::subaddress_map subaddresses{{keys.m_account_address.m_spend_public_key, {0, 0}}};
    // With inputs of 1000 and a fee of 1, 499 is paid and 500 is left as change.
    const std::uint64_t paid = (in_sum - fee) / 2;
    return ring_transfer(keys, subaddresses, sources, in_sum, {{paid, keys.m_account_address, false}},
                         keys.m_account_address, fee);
  }

  std::uint64_t node::pool_fee() const
  {
    return m_core->get_blockchain_storage().get_dynamic_base_fee_estimate(0) * 4000;
  }

  quillstone::block node::next_block(const std::vector<quillstone::transaction>& txs, const crypto::hash* parent,
                                     std::uint32_t variant)
  {
    quillstone::block b = template_on(*m_core, parent);
    // Transactions the template took from the pool would be listed beside `txs`, so the pool must
    // be empty, as it is after reset().
    if (!b.tx_hashes.empty())
      throw std::runtime_error("a block template over a pool that is not empty");
    for (const quillstone::transaction& tx : txs)
    {
      b.tx_hashes.push_back(quillstone::get_transaction_hash(tx));
      // Fees of 30 and 20 raise the last coinbase output by 50. This comes before settle_block,
      // which drops the cached hashes. The transactions themselves are not checked, and whoever
      // hands in the block must supply them.
      b.miner_tx.vout.back().amount += tx.rct_signatures.txnFee;
    }
    settle_block(b, variant);
    return b;
  }
}
