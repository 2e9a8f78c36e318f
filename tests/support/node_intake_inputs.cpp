/*
 * Turns the bytes of a fuzz input into transactions or blocks, hands them to a node's core and
 * records what the core did. The read functions and write_input are two directions of one format:
 * a settings byte followed by strings with their length in front. Each hand_in expects a node in
 * the fixture's state, collects the answers, asks foreign_transactions for anything held that the
 * signed seeds do not account for, then checks the locks and resets the node. The signed seeds
 * come from the corpus and two id lists, loaded once.
 */
#include "node_intake_inputs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "hex.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

namespace kavrel_test::intake
{
  namespace
  {
    // Takes values off the front of the input and never reads past its end. There is no error
    // state: missing bytes read as zero or as a shorter string, so any sequence of bytes is an
    // input. Null data counts as empty.
    class reader
    {
    public:
      reader(const std::uint8_t* data, std::size_t size) : m_p(data), m_left(data ? size : 0) {}
      bool empty() const { return m_left == 0; }
      std::uint8_t settings()
      {
        if (m_left == 0)
          return 0;
        --m_left;
        return *m_p++;
      }
      // Seven bits a byte, lowest first, with the high bit set while more follow. The bytes AC 02
      // give 44 + (2 << 7) = 300. The end of the input also ends the number.
      std::uint64_t number()
      {
        std::uint64_t v = 0;
        for (unsigned shift = 0; m_left > 0; shift += 7)
        {
          const std::uint8_t b = *m_p++;
          --m_left;
          // Shifting a 64-bit value by 64 or more is undefined, so later bytes are consumed but
          // add nothing. At shift 63 just the lowest bit of the byte fits.
          if (shift < 64)
            v |= std::uint64_t(b & 0x7f) << shift;
          if ((b & 0x80) == 0)
            break;
        }
        return v;
      }
      std::string bytes()
      {
        const std::uint64_t wanted = number();
        // The length is compared before it is narrowed, so a huge one cannot wrap. A length of 10
        // with 4 bytes left gives those 4 and empties the reader.
        const std::size_t n = wanted < m_left ? static_cast<std::size_t>(wanted) : m_left;
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_left -= n;
        return s;
      }
      // No count of blocks is stored: blocks are read until the input ends or max_blocks is
      // reached. A round consumes at least the length byte, so the loop ends.
      std::vector<block_item> blocks()
      {
        std::vector<block_item> out;
        while (!empty() && out.size() < max_blocks)
        {
          block_item b;
          b.block = bytes();
          const std::uint64_t count = number();
          // A count above max_block_txs is cut, and the bytes after the last transaction taken are
          // read as the next block. Input meant to survive writing and reading must therefore stay
          // within the limits.
          for (std::uint64_t i = 0; i < count && i < max_block_txs && !empty(); ++i)
            b.txs.push_back(bytes());
          out.push_back(std::move(b));
        }
        return out;
      }

    private:
      const std::uint8_t* m_p;
      std::size_t m_left;
    };

    // The inverse of reader::number(): 300 becomes AC 02. The loop runs at least once, so zero is
    // written as one zero byte.
    void put_number(std::string& out, std::uint64_t v)
    {
      do
      {
        std::uint8_t b = v & 0x7f;
        v >>= 7;
        if (v)
          b |= 0x80;
        out.push_back(static_cast<char>(b));
      } while (v);
    }

    void put_bytes(std::string& out, const std::string& s)
    {
      put_number(out, s.size());
      out += s;
    }

    // Writes what reader::blocks() reads. The transactions have a count in front, the blocks do
    // not, so nothing may follow them in the output.
    void put_blocks(std::string& out, const std::vector<block_item>& blocks)
    {
      for (const block_item& b : blocks)
      {
        put_bytes(out, b.block);
        put_number(out, b.txs.size());
        for (const auto& tx : b.txs)
          put_bytes(out, tx);
      }
    }

    // The transactions a peer sent with a block, keyed by their hash; false
    // when one does not parse.
    bool supplement_of(const std::vector<quillstone::blobdata>& txs, quillstone::pool_supplement& supplement)
    {
      for (const quillstone::blobdata& blob : txs)
      {
        quillstone::transaction tx;
        crypto::hash id;
        if (!quillstone::parse_and_validate_tx_from_blob(blob, tx, id))
          return false;
        // emplace keeps the first of two transactions with the same hash, so the supplement can
        // hold fewer entries than `txs`.
        supplement.txs_by_txid.emplace(id, std::make_pair(std::move(tx), blob));
      }
      return true;
    }

    // Whether `blob` parses to a transaction with a coinbase's input among
    // its inputs.
    bool has_generation_input(const quillstone::blobdata& blob)
    {
      // The prefix alone holds the inputs, so signatures are not needed for the answer. A blob
      // whose prefix does not parse gives false, which says nothing about its validity.
      quillstone::transaction_prefix tx;
      if (!quillstone::parse_and_validate_tx_prefix_from_blob(quillstone::blobdata_ref(blob), tx))
        return false;
      for (const quillstone::txin_v& in : tx.vin)
        if (std::holds_alternative<quillstone::txin_gen>(in))
          return true;
      return false;
    }

    // Parsing comes first because it yields the id to look up. The stored bytes must equal `blob`
    // too, so another encoding under the same id does not count.
    bool in_pool(quillstone::core& c, const quillstone::blobdata& blob)
    {
      quillstone::transaction tx;
      crypto::hash id;
      quillstone::blobdata held;
      return quillstone::parse_and_validate_tx_from_blob(blob, tx, id) &&
             c.get_pool_transaction(id, held, quillstone::relay_category::all) && held == blob;
    }

    // Depends on the chain's present state, so the hand_in functions read it before the blocks it
    // is recorded for.
    std::uint64_t size_limit(quillstone::core& c)
    {
      return c.get_blockchain_storage().get_current_cumulative_block_weight_limit() + 100;
    }

    // Exceeding either bound is enough. The division rounds down: a block of 100 bytes allows 3
    // transactions, and a fourth is over.
    bool txs_over_bound(quillstone::core& c, const quillstone::blobdata& block, std::size_t count,
                        std::uint64_t bytes)
    {
      return count > block.size() / 32 || bytes > c.incoming_block_txs_ceiling();
    }

    // The core's lock, the pool's and the chain's, each taken and given
    // back by another thread: an input after which one stays held (a batch
    // left open) ends the program.
    void check_unlocked(quillstone::core& c)
    {
      // A separate thread is needed because a lock that admits its holder again would not show up
      // on this one. An exception thrown there comes back through get().
      auto done = std::async(std::launch::async, [&c] {
        quillstone::tx_verification_context tvc;
        c.handle_incoming_tx({}, tvc, quillstone::relay_method::broadcast, false, quillstone::tx_source::peer);
        c.get_pool_transactions_count(true);
        c.get_tail_id();
      });
      if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      {
        // The program is ended rather than returning, since the destructor of this future would
        // wait for the thread that is stuck.
        std::fprintf(stderr, "the node core was left locked after an input\n");
        std::abort();
      }
      done.get();
    }

    // Back to the fixture, which every input starts from: a reset that
    // leaves something behind (a copy kept aside a later block could take)
    // ends the program.
    void reset_clean(node& n)
    {
      // reset() throws when a step of its own fails; what it leaves without noticing is looked for
      // separately here.
      n.reset();
      const std::string left = left_after_reset(n.core());
      if (!left.empty())
      {
        std::fprintf(stderr, "the fixture's reset left %s\n", left.c_str());
        std::abort();
      }
    }
  }

  std::filesystem::path source_corpus() { return std::filesystem::path(KAVREL_SOURCE_ROOT) / "fuzz" / "corpus"; }

  // Gives each distinct blob that parses as a transaction once, with the first seed that holds it,
  // going through the targets in the order listed below. Blobs that do not parse are passed over,
  // as seeds may hold broken ones on purpose or not.
  std::vector<seed_transaction> corpus_transactions(const std::filesystem::path& corpus)
  {
    namespace fs = std::filesystem;
    std::vector<seed_transaction> found;
    std::unordered_set<quillstone::blobdata> seen;
    const auto keep = [&](const quillstone::blobdata& blob, const std::string& seed) {
      quillstone::transaction tx;
      crypto::hash id;
      // Distinct means different bytes, not different ids: two encodings with one id would both be
      // kept.
      if (seen.count(blob) == 0 && quillstone::parse_and_validate_tx_from_blob(blob, tx, id))
      {
        seen.insert(blob);
        found.push_back({blob, id, seed});
      }
    };
    for (const std::string target : {"incoming_tx", "incoming_block", "incoming_block_batch"})
    {
      // In name order, so that a blob's first seed is the same on every
      // machine.
      std::vector<fs::path> seeds;
      for (const fs::directory_entry& e : fs::directory_iterator(corpus / target))
        seeds.push_back(e.path());
      std::sort(seeds.begin(), seeds.end());
      for (const fs::path& path : seeds)
      {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The iterators work on the stream's buffer and leave its flags alone, so what shows here
        // is a file that did not open.
        if (!in.good() && !in.eof())
          throw std::runtime_error("cannot read the seed " + path.string());
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const std::string seed = target + "/" + path.filename().string();
        if (target == "incoming_tx")
        {
          // The seed is decoded by the same reader as fuzz input, limits included. The loop's
          // reference to the member keeps the returned temporary alive until the loop ends.
          for (const auto& blob : read_tx_input(data, bytes.size()).blobs)
            keep(blob, seed);
          continue;
        }
        const std::vector<block_item> items = target == "incoming_block" ? read_block_input(data, bytes.size()).blocks
                                                                         : read_batch_input(data, bytes.size()).blocks;
        for (const block_item& item : items)
          for (const auto& blob : item.txs)
            keep(blob, seed);
      }
    }
    return found;
  }

  std::filesystem::path admitted_list_path(const std::filesystem::path& corpus)
  {
    return corpus / "intake_admitted.txt";
  }

  std::filesystem::path in_block_list_path(const std::filesystem::path& corpus)
  {
    return corpus / "intake_in_block.txt";
  }

  // An id runs to the first space and the rest of the line is free text, so "ab12 some note" gives
  // ab12. Without a space the whole line is the id. Empty lines and lines starting with # are
  // skipped, and repeated ids count once.
  std::unordered_set<std::string> read_id_list(const std::filesystem::path& path)
  {
    std::ifstream in(path);
    if (!in)
      throw std::runtime_error("cannot read " + path.string());
    std::unordered_set<std::string> ids;
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#')
        ids.insert(line.substr(0, line.find(' ')));
    return ids;
  }

  // Tried on the bare fixture, so that no other transaction influences the result. The pool is
  // asked before the second reset, which empties it.
  bool admitted_alone(node& n, const quillstone::blobdata& blob)
  {
    n.reset();
    quillstone::tx_verification_context tvc{};
    const bool answer =
        n.core().handle_incoming_tx(blob, tvc, quillstone::relay_method::broadcast, false, quillstone::tx_source::peer);
    // The answer, the flag and the pool itself must agree; the first two alone would not show that
    // these very bytes are held.
    const bool admitted = answer && tvc.m_added_to_pool && in_pool(n.core(), blob);
    n.reset();
    return admitted;
  }

  bool accepted_in_block(node& n, const quillstone::blobdata& blob)
  {
    quillstone::pool_supplement supplement;
    // Sorted out before the node is touched: a blob that does not parse has no id to list, and one
    // with a coinbase input does not count as a transfer.
    if (!supplement_of({blob}, supplement) || has_generation_input(blob))
      return false;
    // next_block refuses a pool that is not empty, and the height check below counts from the
    // fixture's 100 blocks.
    n.reset();
    // The supplement was made from one blob, so its first entry is that transaction. The id is
    // copied out, so it stays usable whatever happens to the supplement.
    const crypto::hash id = supplement.txs_by_txid.begin()->first;
    const quillstone::block b = n.next_block({supplement.txs_by_txid.begin()->second.first});
    quillstone::block_verification_context bvc{};
    const bool answer =
        n.core().handle_single_incoming_block(quillstone::block_to_blob(b), nullptr, bvc, supplement, false);
    quillstone::blobdata stored;
    // The chain must have grown to 101 blocks and the database must return the same bytes under
    // the id, not just a favourable answer.
    const bool accepted = answer && bvc.m_added_to_main_chain && n.height() == chain_blocks + 1 &&
                          n.core().get_blockchain_storage().get_db().get_tx_blob(id, stored) && stored == blob;
    n.reset();
    return accepted;
  }

  // The lists name ids, but the sets hold whole blobs, so later comparisons are by exact bytes. If
  // loading throws, the static stays unset and the next call tries again.
  const signed_transfer_sets& signed_transfers()
  {
    static const signed_transfer_sets sets = [] {
      signed_transfer_sets found;
      const std::vector<seed_transaction> seeds = corpus_transactions();
      const auto read = [&seeds](const std::filesystem::path& list, std::unordered_set<quillstone::blobdata>& blobs) {
        std::unordered_set<std::string> listed = read_id_list(list);
        for (const seed_transaction& t : seeds)
        {
          // An id leaves the set when it is found, so what remains at the end has no seed. It also
          // means that just the first blob with a given id is taken.
          if (listed.erase(quex::hex_of(t.id)) == 0)
            continue;
          if (has_generation_input(t.blob))
            throw std::runtime_error(list.filename().string() + " names the coinbase in " + t.seed +
                                     ": write it again");
          blobs.insert(t.blob);
        }
        if (!listed.empty())
          throw std::runtime_error(list.filename().string() + " names " + *listed.begin() +
                                   ", which no seed holds: write it again");
      };
      read(admitted_list_path(), found.admitted);
      read(in_block_list_path(), found.in_block);
      return found;
    }();
    return sets;
  }

  // Looks in the three places where a transaction can stay: the pool, the copies kept aside, and
  // the blocks of the main chain. An empty result means that all of them are accounted for. An id
  // may appear more than once, and the call must come before the reset, which clears what it looks
  // at.
  std::vector<crypto::hash> foreign_transactions(quillstone::core& c, const signed_transfer_sets& sets)
  {
    // A blob with a coinbase input is never accepted here, even if a set contained it.
    const auto among = [](const std::unordered_set<quillstone::blobdata>& blobs, const quillstone::blobdata& blob) {
      return blobs.count(blob) != 0 && !has_generation_input(blob);
    };
    // What the stored alternative blocks list, and whether `blob` is the
    // transaction `id` names, so listed.
    std::vector<quillstone::block> alternatives;
    c.get_alternative_blocks(alternatives);
    std::unordered_set<crypto::hash> listed;
    for (const quillstone::block& b : alternatives)
      listed.insert(b.tx_hashes.begin(), b.tx_hashes.end());
    const auto branch_listed = [&listed](const crypto::hash& id, const quillstone::blobdata& blob) {
      quillstone::transaction tx;
      crypto::hash parsed_id;
      return listed.count(id) != 0 && !has_generation_input(blob) &&
             quillstone::parse_and_validate_tx_from_blob(blob, tx, parsed_id) && parsed_id == id;
    };

    std::vector<crypto::hash> foreign;
    std::vector<crypto::hash> pooled;
    c.get_pool_transaction_hashes(pooled, true);
    std::vector<std::pair<crypto::hash, quillstone::tx_memory_pool::tx_details>> records;
    c.get_pool_transactions_info(pooled, records, true);
    std::unordered_set<crypto::hash> found;
    for (const auto& [id, record] : records)
    {
      found.insert(id);
      // A transaction that came with a block is held to the in-block set, or to being listed by a
      // stored alternative block. One that entered by itself has to be in the admitted set.
      const bool held = record.kept_by_block
                            ? among(sets.in_block, record.tx_blob) || branch_listed(id, record.tx_blob)
                            : among(sets.admitted, record.tx_blob);
      if (!held)
        foreign.push_back(id);
    }
    // An id the pool names but gives no record for cannot be checked, so it is reported instead of
    // being passed over.
    for (const crypto::hash& id : pooled)
      if (found.count(id) == 0)
        foreign.push_back(id);
    for (const auto& [id, blob] : c.get_pool().get_branch_copies())
      if (!branch_listed(id, blob))
        foreign.push_back(id);
    // Every block, whatever the count of stored transactions says: a block
    // that listed its own coinbase would have stored nothing more. A
    // block's id commits to its list, so one seen listing nothing is not
    // read again.
    static std::mutex lists_nothing_lock;
    static std::unordered_set<crypto::hash> lists_nothing;
    // Held until the function returns. The set of ids is shared by every node in the process, so
    // concurrent callers go through the blocks one after another.
    const std::lock_guard<std::mutex> lock(lists_nothing_lock);
    const quillstone::BlockchainDB& db = c.get_blockchain_storage().get_db();
    // Both ends are included: a height of 100 asks for blocks 0 to 99, so the position in the
    // result is the block's height.
    const std::vector<crypto::hash> ids = db.get_hashes_range(0, db.height() - 1);
    for (std::uint64_t h = 0; h < ids.size(); ++h)
    {
      const crypto::hash& block_id = ids[h];
      if (lists_nothing.count(block_id) != 0)
        continue;
      quillstone::block b;
      if (!quillstone::parse_and_validate_block_from_blob(db.get_block_blob_from_height(h), b))
        throw std::runtime_error("a stored block does not parse");
      crypto::hash parsed_id;
      // The id is computed again from the parsed block, and a block is remembered only when it
      // matches the id it is stored under. One that does not match is read again on the next call.
      if (b.tx_hashes.empty() && quillstone::get_block_hash(b, parsed_id) && parsed_id == block_id)
        lists_nothing.insert(block_id);
      for (const crypto::hash& id : b.tx_hashes)
      {
        quillstone::blobdata blob;
        // A listed transaction that the database does not hold is reported as well.
        if (!db.get_tx_blob(id, blob) || !among(sets.in_block, blob))
          foreign.push_back(id);
      }
    }
    return foreign;
  }

  // An empty string means the fixture's state. Otherwise the findings are joined, as in "2
  // transaction(s) in the pool, height 101".
  std::string left_after_reset(quillstone::core& c)
  {
    std::string left;
    const auto note = [&left](std::uint64_t count, const char* what) {
      if (count != 0)
        left += (left.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    note(c.get_pool_transactions_count(true), "transaction(s) in the pool");
    note(c.get_pool().get_branch_copies().size(), "copy(ies) kept aside");
    note(c.get_alternative_blocks_count(), "alternative block(s)");
    const std::uint64_t height = c.get_current_blockchain_height();
    // A shorter chain is reported as well as a longer one. The explicit std::string is needed
    // because two character pointers cannot be added.
    if (height != chain_blocks)
      left += (left.empty() ? "" : ", ") + std::string("height ") + std::to_string(height);
    return left;
  }

  // Bit 0 picks the source, bits 1 to 3 the method, bit 4 the relayed flag, and the others are
  // ignored. The settings byte 0x15 gives a local source, method 2 and relayed. The remainder
  // keeps the method within 0 to 5, so 6 and 7 become 0 and 1.
  tx_input read_tx_input(const std::uint8_t* data, std::size_t size)
  {
    reader r(data, size);
    const std::uint8_t s = r.settings();
    tx_input in;
    in.source = (s & 1) ? quillstone::tx_source::local : quillstone::tx_source::peer;
    in.method = static_cast<quillstone::relay_method>(((s >> 1) & 7) % 6);
    in.relayed = (s & 0x10) != 0;
    while (!r.empty() && in.blobs.size() < max_blobs)
      in.blobs.push_back(r.bytes());
    return in;
  }

  // Bit 0 asks for the block to be handed over parsed as well, bit 1 for a refreshed template.
  block_input read_block_input(const std::uint8_t* data, std::size_t size)
  {
    reader r(data, size);
    const std::uint8_t s = r.settings();
    block_input in;
    in.given_parsed = (s & 1) != 0;
    in.refresh_template = (s & 2) != 0;
    in.blocks = r.blocks();
    return in;
  }

  // The bits differ from those of a single block: here bit 0 is force_sync, and given_parsed moves
  // to bit 1.
  batch_input read_batch_input(const std::uint8_t* data, std::size_t size)
  {
    reader r(data, size);
    const std::uint8_t s = r.settings();
    batch_input in;
    in.force_sync = (s & 1) != 0;
    in.given_parsed = (s & 2) != 0;
    in.blocks = r.blocks();
    return in;
  }

  // Puts the settings back where read_tx_input looks for them. A method from 0 to 5 reads back
  // unchanged; one above 7 would run into the relayed bit.
  std::string write_input(const tx_input& in)
  {
    std::string out(1, static_cast<char>((in.source == quillstone::tx_source::local ? 1 : 0) |
                                         (static_cast<unsigned>(in.method) << 1) | (in.relayed ? 0x10 : 0)));
    for (const auto& blob : in.blobs)
      put_bytes(out, blob);
    return out;
  }

  std::string write_input(const block_input& in)
  {
    std::string out(1, static_cast<char>((in.given_parsed ? 1 : 0) | (in.refresh_template ? 2 : 0)));
    put_blocks(out, in.blocks);
    return out;
  }

  std::string write_input(const batch_input& in)
  {
    std::string out(1, static_cast<char>((in.force_sync ? 1 : 0) | (in.given_parsed ? 2 : 0)));
    put_blocks(out, in.blocks);
    return out;
  }

  // Runs the same blobs twice, singly and then as one batch, each time from the fixture, so that
  // the two sets of answers can be compared.
  tx_outcome hand_in(node& n, const tx_input& in)
  {
    quillstone::core& c = n.core();
    tx_outcome out;
    for (const auto& blob : in.blobs)
    {
      tx_answer a;
      a.answer = c.handle_incoming_tx(blob, a.tvc, in.method, in.relayed, in.source);
      out.one_by_one.push_back(a);
    }
    // Asked once all blobs are in, so it tells what the pool holds at the end, not what it held
    // right after each blob.
    for (std::size_t i = 0; i < in.blobs.size(); ++i)
      out.one_by_one[i].in_pool = in_pool(c, in.blobs[i]);
    out.pool_after_one_by_one = c.get_pool_transactions_count(true);
    // Collected before the reset, which would remove the evidence; the batch's findings are
    // appended to these later.
    out.foreign = foreign_transactions(c, signed_transfers());
    reset_clean(n);

    std::vector<quillstone::tx_verification_context> tvcs;
    out.batch_answer = c.handle_incoming_txs(in.blobs, tvcs, in.method, in.relayed, in.source);
    for (std::size_t i = 0; i < in.blobs.size(); ++i)
    {
      tx_answer a;
      // Should there be fewer contexts than blobs, the rest get an empty one, so both result lists
      // keep one entry for each blob. The answer is worked out from the flags, as the batch call
      // returns a single one for all.
      a.tvc = i < tvcs.size() ? tvcs[i] : quillstone::tx_verification_context{};
      a.answer = !a.tvc.m_verification_failed && !a.tvc.m_verification_impossible;
      a.in_pool = in_pool(c, in.blobs[i]);
      out.batch.push_back(a);
    }
    out.pool_after_batch = c.get_pool_transactions_count(true);
    const std::vector<crypto::hash> foreign = foreign_transactions(c, signed_transfers());
    out.foreign.insert(out.foreign.end(), foreign.begin(), foreign.end());
    // Checked before the reset, so that the locks are seen as the input left them.
    check_unlocked(c);
    reset_clean(n);
    return out;
  }

  // Unlike the batch form, this goes on after a refused block, so later blocks meet whatever state
  // the earlier ones left.
  blocks_outcome hand_in(node& n, const block_input& in)
  {
    quillstone::core& c = n.core();
    blocks_outcome out;
    for (const block_item& item : in.blocks)
    {
      block_answer a;
      quillstone::pool_supplement supplement;
      // When a transaction does not parse, the block is not handed in at all, but its entry is
      // still recorded with the height.
      a.handed_in = supplement_of(item.txs, supplement);
      if (a.handed_in)
      {
        quillstone::block parsed;
        // The parsed copy lives for this round only, and the core gets a pointer to it. A block
        // that does not parse is passed with a null pointer and its blob.
        const bool given = in.given_parsed && quillstone::parse_and_validate_block_from_blob(item.block, parsed);
        a.size_limit = size_limit(c);
        std::uint64_t bytes = 0;
        // Counted over the supplement, where repeated transactions have already merged, so a
        // duplicate adds neither to the count nor to the bytes.
        for (const auto& tx : supplement.txs_by_txid)
          bytes += tx.second.second.size();
        a.txs_over_bound = txs_over_bound(c, item.block, supplement.txs_by_txid.size(), bytes);
        a.answer = c.handle_single_incoming_block(item.block, given ? &parsed : nullptr, a.bvc, supplement,
                                                  in.refresh_template);
      }
      a.height_after = c.get_current_blockchain_height();
      out.blocks.push_back(a);
    }
    out.alternative_blocks = c.get_alternative_blocks_count();
    out.pool_transactions = c.get_pool_transactions_count(true);
    out.copies_kept = c.get_pool().get_branch_copies().size();
    out.foreign = foreign_transactions(c, signed_transfers());
    check_unlocked(c);
    reset_clean(n);
    return out;
  }

  // Preparation sees all blocks at once, then they are handed in one at a time. The size limit is
  // read once before that and recorded for each block.
  batch_outcome hand_in(node& n, const batch_input& in)
  {
    quillstone::core& c = n.core();
    batch_outcome out;
    std::vector<quillstone::block_complete_entry> entries;
    for (const block_item& item : in.blocks)
    {
      quillstone::block_complete_entry e{};
      e.block = item.block;
      std::uint64_t bytes = 0;
      for (const auto& tx : item.txs)
      {
        e.txs.push_back({tx, crypto::hash{}});
        bytes += tx.size();
      }
      // Counted over the list as sent, repeated transactions included, and one block over the
      // bound marks the whole batch.
      out.txs_over_bound = out.txs_over_bound || txs_over_bound(c, item.block, item.txs.size(), bytes);
      entries.push_back(std::move(e));
    }
    out.size_limit = size_limit(c);
    std::vector<quillstone::block> parsed;
    out.prepared = c.prepare_handle_incoming_blocks(entries, parsed);
    if (out.prepared)
    {
      // As a syncing peer protocol does: the blocks in order, each with its
      // transactions, up to the first that fails (whose sender it drops).
      for (std::size_t i = 0; i < in.blocks.size(); ++i)
      {
        block_answer a;
        quillstone::pool_supplement supplement;
        a.handed_in = supplement_of(in.blocks[i].txs, supplement);
        if (!a.handed_in)
        {
          out.blocks.push_back(a);
          break;
        }
        // The parsed blocks are matched to the entries by position, so they are used only when
        // there is one for each entry.
        const quillstone::block* given = in.given_parsed && parsed.size() == entries.size() ? &parsed[i] : nullptr;
        a.size_limit = out.size_limit;
        a.answer = c.handle_incoming_block(in.blocks[i].block, given, a.bvc, supplement, false);
        a.height_after = c.get_current_blockchain_height();
        out.blocks.push_back(a);
        // Only a failed verification stops the batch; after any other answer the next block
        // follows.
        if (a.bvc.m_verification_failed)
          break;
      }
      // Pairs with the successful preparation above. The loop leaves by break and never by return,
      // so this is reached after a refused block too; skipping it would leave the batch open.
      out.cleaned_up = c.cleanup_handle_incoming_blocks(in.force_sync);
    }
    // Read after the cleanup, so it is the height the whole batch ended at.
    out.height_after = c.get_current_blockchain_height();
    out.foreign = foreign_transactions(c, signed_transfers());
    check_unlocked(c);
    reset_clean(n);
    return out;
  }
}
