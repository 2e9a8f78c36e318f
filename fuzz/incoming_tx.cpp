// Transaction blobs handed to the node core as a peer hands them in, on a
// small core of its own: a regression-test chain of two blocks (the second
// of today's fork version, so today's rules apply) in a temporary folder,
// offline. The single entry and the batch entry give the same answer and
// verdict for every blob; a refusal always says so; a blob over the size
// limit is refused as too big; and nothing can enter the pool, since no
// transaction can spend outputs of this chain.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "fuzz_check.h"
#include "large_inputs.h"
#include "node_core/core.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/nonce_search.h"

// The chain's init hands the seed block to the RandomX code, which builds
// its cache in a detached thread: one still allocating at exit is not a
// leak of the core.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace
{
  bool same_verdict(const quillstone::tx_verification_context& a, const quillstone::tx_verification_context& b)
  {
    return a.m_verification_failed == b.m_verification_failed &&
           a.m_verification_impossible == b.m_verification_impossible && a.m_added_to_pool == b.m_added_to_pool &&
           a.m_low_mixin == b.m_low_mixin && a.m_double_spend == b.m_double_spend &&
           a.m_invalid_input == b.m_invalid_input && a.m_invalid_output == b.m_invalid_output &&
           a.m_too_big == b.m_too_big && a.m_overspend == b.m_overspend && a.m_fee_too_low == b.m_fee_too_low &&
           a.m_too_few_outputs == b.m_too_few_outputs && a.m_tx_extra_too_big == b.m_tx_extra_too_big &&
           a.m_nonzero_unlock_time == b.m_nonzero_unlock_time;
  }

  class small_core
  {
  public:
    quillstone::core core{nullptr};

    small_core()
    {
      const char* base = std::getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavrel-fuzz-core-XXXXXX";
      if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
      m_dir = tmpl;

      namespace po = boost::program_options;
      po::options_description desc;
      quillstone::core::init_options(desc);
      const std::vector<std::string> args = {"--regtest", "--fixed-difficulty=1", "--offline",
                                             "--check-updates=disabled", "--data-dir=" + m_dir};
      po::variables_map vm;
      po::store(po::command_line_parser(args).options(desc).run(), vm);
      po::notify(vm);
      if (!core.init(vm, nullptr, nullptr, false))
        throw std::runtime_error("the fuzzing core did not start");

      // One block on the genesis block, of the newest fork version. Any
      // hash meets difficulty 1: the proof of work is skipped.
      quillstone::Blockchain& chain = core.get_blockchain_storage();
      chain.set_pow_hash_function([](const quillstone::block&, std::uint64_t) { return crypto::hash{}; });
      quillstone::account_base miner;
      miner.generate();
      quillstone::block b;
      quillstone::difficulty_type difficulty;
      std::uint64_t height = 0, reward = 0, seed_height = 0;
      crypto::hash seed{};
      if (!core.create_block_template(b, miner.get_keys().m_account_address, difficulty, height, reward, {},
                                      seed_height, seed))
        throw std::runtime_error("no block template");
      quillstone::block_verification_context bvc;
      quillstone::pool_supplement none;
      if (!core.add_new_block(b, bvc, none) || !bvc.m_added_to_main_chain)
        throw std::runtime_error("the second block was not added");
    }

    ~small_core()
    {
      core.deinit();
      std::error_code ec;
      std::filesystem::remove_all(m_dir, ec);
    }

  private:
    std::string m_dir;
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static small_core fixture;
  quillstone::core& c = fixture.core;
  const quillstone::blobdata blob(reinterpret_cast<const char*>(data), size);

  quillstone::tx_verification_context single;
  const bool accepted = c.handle_incoming_tx(blob, single, quillstone::relay_method::broadcast, false,
                                             quillstone::tx_source::peer);
  fuzz_support::check(accepted != (single.m_verification_failed || single.m_verification_impossible));
  fuzz_support::check(size <= quillstone::get_max_tx_size() || (!accepted && single.m_too_big));

  std::vector<quillstone::tx_verification_context> batch;
  const bool batch_accepted = c.handle_incoming_txs({blob}, batch, quillstone::relay_method::broadcast, false,
                                                    quillstone::tx_source::peer);
  fuzz_support::check(batch.size() == 1 && batch_accepted == accepted && same_verdict(batch[0], single));
  fuzz_support::check(c.get_pool_transactions_count(true) == 0);
  return 0;
}
