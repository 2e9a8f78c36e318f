// The inputs of the node's intake fuzz targets: bytes a fuzzer mutates,
// read as what a peer or a local submitter hands the node core, handed in
// on an intake node (node_intake.h), with what the core answered. The node
// is reset to the fixture chain after every input, so that an input's
// outcome never depends on the inputs before it.
//
// An input is one byte of settings, then byte strings, each a length
// (LEB128: seven bits a byte, low bits first, the high bit set on every
// byte but the last) and that many bytes; a length past the end takes what
// is left. A block is a string, then a count (LEB128) and that many
// transaction strings. Counts beyond the caps below are cut to them.
//
// transactions   settings: bit 0 the submitter is local (else a peer), bits
//                1-3 the relay method (its number modulo 6), bit 4 the
//                relayed flag; then transaction blobs, handed in one at a
//                time and then, on an emptied pool, as one batch.
// blocks         settings: bit 0 the caller hands in the parsed block with
//                its blob (when the blob parses), bit 1 the miner's template
//                is refreshed; then blocks, each handed in alone with its
//                transactions as the supplement a peer sends along.
// block batches  settings: bit 0 the batch ends with a forced sync, bit 1
//                the blocks the preparation parsed go along; then the
//                blocks of one batch, prepared, handed in and cleaned up as
//                a syncing peer protocol does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "blockchain/verification_context.h"
#include "node_core/core.h"
#include "node_intake.h"

namespace kavrel_test::intake
{
  constexpr std::size_t max_blobs = 32;
  constexpr std::size_t max_blocks = 8;
  constexpr std::size_t max_block_txs = 32;

  struct tx_input
  {
    quillstone::tx_source source = quillstone::tx_source::peer;
    quillstone::relay_method method = quillstone::relay_method::broadcast;
    bool relayed = false;
    std::vector<quillstone::blobdata> blobs;
  };

  struct block_item
  {
    quillstone::blobdata block;
    std::vector<quillstone::blobdata> txs;
  };

  struct block_input
  {
    bool given_parsed = false;
    bool refresh_template = false;
    std::vector<block_item> blocks;
  };

  struct batch_input
  {
    bool force_sync = false;
    bool given_parsed = false;
    std::vector<block_item> blocks;
  };

  tx_input read_tx_input(const std::uint8_t* data, std::size_t size);
  block_input read_block_input(const std::uint8_t* data, std::size_t size);
  batch_input read_batch_input(const std::uint8_t* data, std::size_t size);
  std::string write_input(const tx_input& in);
  std::string write_input(const block_input& in);
  std::string write_input(const batch_input& in);

  // A transaction blob among the seeds of the three intake targets, with
  // the first seed that holds it ("incoming_tx/clsag", say).
  struct seed_transaction
  {
    quillstone::blobdata blob;
    crypto::hash id;
    std::string seed;
  };
  // The folder of the seed folders in the source tree this was built from.
  std::filesystem::path source_corpus();
  // Every blob that parses as a transaction among those seeds, once each,
  // read from the seed folders in `corpus` (one that cannot be read
  // throws).
  std::vector<seed_transaction> corpus_transactions(const std::filesystem::path& corpus = source_corpus());
  // The lists beside the seeds, both written by intake_seeds: one
  // transaction id (hex) a line, then the first seed that holds it; lines
  // starting with '#' are comments. The transfers a fresh intake node
  // admits alone into its pool:
  std::filesystem::path admitted_list_path(const std::filesystem::path& corpus = source_corpus());
  // and those a block on the fixture's top accepts, each sent along alone
  // (the pool's policy, a fee say, binds no block):
  std::filesystem::path in_block_list_path(const std::filesystem::path& corpus = source_corpus());
  // The ids a list names, as hex text.
  std::unordered_set<std::string> read_id_list(const std::filesystem::path& path);
  // Whether `n`, reset, admits `blob` into its pool when a peer hands it in
  // alone; `n` is reset again after.
  bool admitted_alone(node& n, const quillstone::blobdata& blob);
  // Whether `n`, reset, adds to its main chain a block on its top that
  // lists `blob`'s transaction alone and comes with it; `n` is reset again
  // after.
  bool accepted_in_block(node& n, const quillstone::blobdata& blob);

  // The transfers a fuzzer may bring in, byte for byte: it cannot sign,
  // so nothing but the seeds' transfers, and of those only the ones the
  // lists name (read once: a list naming an id no seed holds, or a
  // coinbase, throws: it is stale).
  struct signed_transfer_sets
  {
    // The only transactions the pool may hold as its own.
    std::unordered_set<quillstone::blobdata> admitted;
    // The only transactions a main-chain block may list, and the pool
    // hold as given back by one.
    std::unordered_set<quillstone::blobdata> in_block;
  };
  const signed_transfer_sets& signed_transfers();
  // What `c` holds that nothing signed could have brought in: a
  // transaction in its pool as its own whose blob is not among
  // `sets.admitted`; one held as given back by a block whose blob is not
  // among `sets.in_block` and that no stored alternative block lists; a
  // copy kept aside that no stored alternative block lists; one a block of
  // its main chain lists (its own coinbase aside) whose blob is not among
  // `sets.in_block`; and any coinbase among these. A branch's record is
  // judged by what the branch lists alone: the node keeps such records
  // without checking what it cannot see from the main chain (rings that
  // reach onto the branch, a member still locked) or what only its policy
  // refuses, and a branch of a fuzzer's making may list anything.
  std::vector<crypto::hash> foreign_transactions(quillstone::core& c, const signed_transfer_sets& sets);

  // What the fixture's reset left of an input, as text ("" when nothing):
  // transactions in the pool, copies kept aside, stored alternative blocks,
  // or a height other than the fixture's. Asked through the core's public
  // queries.
  std::string left_after_reset(quillstone::core& c);

  struct tx_answer
  {
    bool answer = false;
    quillstone::tx_verification_context tvc{};
    bool in_pool = false;  // the blob's transaction, right after it was handed in
  };

  struct tx_outcome
  {
    std::vector<tx_answer> one_by_one;
    std::size_t pool_after_one_by_one = 0;
    bool batch_answer = false;
    std::vector<tx_answer> batch;
    std::size_t pool_after_batch = 0;
    // Found by foreign_transactions after each pass.
    std::vector<crypto::hash> foreign;
  };

  struct block_answer
  {
    // False when a transaction sent along does not parse: a peer protocol
    // refuses such a block itself, and the core never sees it.
    bool handed_in = false;
    bool answer = false;
    quillstone::block_verification_context bvc{};
    std::uint64_t height_after = 0;
    std::uint64_t size_limit = 0;  // the blob's limit when it was handed in
    // The transactions sent along were more than the blob could list (32
    // bytes a hash) or more bytes together than any block of a batch or a
    // branch could carry (the core's ceiling).
    bool txs_over_bound = false;
  };

  struct blocks_outcome
  {
    std::vector<block_answer> blocks;
    // At the end: stored alternative blocks, pool transactions (given
    // back by a block or the pool's own) and copies kept aside.
    std::size_t alternative_blocks = 0;
    std::size_t pool_transactions = 0;
    std::size_t copies_kept = 0;
    std::vector<crypto::hash> foreign;     // found by foreign_transactions at the end
  };

  struct batch_outcome
  {
    bool prepared = false;
    std::uint64_t size_limit = 0;
    bool txs_over_bound = false;  // for some block, as in block_answer
    std::vector<block_answer> blocks;  // handed in after a successful preparation
    bool cleaned_up = false;
    std::uint64_t height_after = 0;
    std::vector<crypto::hash> foreign;  // found by foreign_transactions at the end
  };

  // Each hands the input in on `n`, looks for foreign transactions (not
  // brought in by signed_transfers), then checks that another thread can
  // still take the core's, the pool's and the chain's locks, and resets
  // `n` and checks that the reset left nothing (left_after_reset): an
  // input after which a lock stays held or the reset leaves something
  // ends the program, as the next input would start from another node.
  tx_outcome hand_in(node& n, const tx_input& in);
  blocks_outcome hand_in(node& n, const block_input& in);
  batch_outcome hand_in(node& n, const batch_input& in);
}
