/*
 * Holds a small chain and its transaction pool in memory and answers a node's RPC requests from
 * them. New blocks, mined here or brought as blobs, all end in append_block, which numbers their
 * outputs, marks their key images as spent and updates the coin count; pop_block takes the same
 * steps back in reverse. The public methods take one lock and work on the state, whose own methods
 * expect it to be held and must not call the public ones, since the mutex is not recursive. All
 * that a snapshot restores sits in a plain base struct, so the chain can be kept and put back by
 * copying it. Transfers for tests are found and built from the same records that the RPC answers
 * read.
 */
#include "memory_chain.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crypto/hash.h"
#include "device/device.h"
#include "hex.h"
#include "loopback_daemon_admission.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_source_entry.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/genesis_block.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/miner_tx.h"
#include "quillstone_core/tx_construction.h"
#include "ringct/rct_commitments.h"
#include "rct_sigs/rct_decode.h"
#include "ringct/rct_ops.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "string_tools.h"

namespace kavrel_test
{
  namespace
  {
    using namespace quillstone;

    // Block h is dated this plus h * 120 unless wall-clock dates are on, so block 3 gets
    // 1600000360.
    constexpr std::uint64_t first_timestamp = 1600000000;
    constexpr std::uint64_t block_interval = 120;
    // Caps get_blocks alone; get_hashes returns its ids without a limit.
    constexpr std::uint64_t max_blocks_per_answer = 1000;
    constexpr std::uint64_t max_blocks_per_test_mine = 1000;
    // The starting rate, which set_fee_per_byte replaces. It feeds the fee estimate, the admission
    // checks and build_transfer alike.
    constexpr std::uint64_t default_fee_per_byte = 20000;
    // What build_transfer pays unless the weight asks for more.
    constexpr std::uint64_t transfer_fee = 30000000;
    // An output of block h counts as mature once the chain has h + 10 blocks. get_outs and
    // output_histogram write the same 10 out, so a change here has to be made there too.
    constexpr std::uint64_t spendable_age = 10;
    // 3 * 65536 + 14 = 196622.
    constexpr std::uint32_t rpc_version = (3u << 16) | 14u;

    std::string hex_of(const void* p, std::size_t n)
    {
      return quex::to_hex::string({static_cast<const std::uint8_t*>(p), n});
    }
    template <class T>
    std::string hex_of(const T& v)
    {
      // Reads the object's raw bytes, so it suits plain types without padding, such as hashes and
      // keys.
      return hex_of(&v, sizeof(v));
    }
    template <class T>
    bool pod_from_hex(const std::string& text, T& v)
    {
      // The length must match exactly: a 32-byte hash needs 64 digits. On false the value must not
      // be read, as callers pass it uninitialised.
      if (text.size() != 2 * sizeof(T))
        return false;
      return quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&v), sizeof(T)}, {text.data(), text.size()});
    }

    // One transaction, in the chain or in the pool. The height and the indices mean something only
    // while in_chain is true, the received time and the relayed flag only while it is false.
    struct tx_record
    {
      transaction tx;
      blobdata blob;
      crypto::hash id{};
      bool in_chain = false;
      std::uint64_t height = 0;
      std::uint64_t received_time = 0;
      bool double_spend_seen = false;
      // Turned off by send_raw_tx when the sender asks not to relay; a later submission without
      // that request turns it on.
      bool relayed = true;
      // One entry per output, in output order: its position in the list of outputs of its amount.
      std::vector<std::uint64_t> indices;
    };

    // The coinbase is kept apart: its id is in miner_txid, and txids names the other transactions
    // in block order. The transactions themselves are in state_data::txs.
    struct block_record
    {
      block b;
      blobdata blob;
      crypto::hash id{};
      crypto::hash miner_txid{};
      std::vector<crypto::hash> txids;
      // The summed blob sizes of the coinbase and the transactions, filled in by append_block.
      std::uint64_t weight = 0;
      // What the coinbase pays, fees included. Whoever builds the record sets it; append_block
      // does not.
      std::uint64_t reward = 0;
    };

    // Carries no index of its own: its place in the list is the index, so entries may only be
    // added or removed at the end.
    struct output_record
    {
      crypto::public_key key{};
      rct::key commitment{};
      std::uint64_t height = 0;
      std::uint64_t unlock_time = 0;
      crypto::hash txid{};
    };

    // A change of the pool, stamped with the daemon's pool clock, not with wall time. get_blocks
    // replays these to answer a client that asks what changed since its last visit.
    struct pool_event
    {
      std::uint64_t time;
      crypto::hash id;
      bool added;
    };



    // The amount under which an output is numbered.
    std::uint64_t index_amount(const transaction& tx, const tx_out& out)
    {
      // Outputs of version 2 share the list of amount 0, coinbase ones with a visible amount too.
      // A version-2 coinbase output of 600 is numbered under 0, a version-1 output of 600 under
      // 600.
      return tx.version >= 2 ? 0 : out.amount;
    }

    rct::key output_commitment(const transaction& tx, std::size_t i)
    {
      // A coinbase has no stored commitment, so one is made from its visible amount with mask 1.
      // find_outputs reports the matching mask for such outputs.
      if (tx.version >= 2 && tx.rct_signatures.type != rct::rct_type_null && i < tx.rct_signatures.outPk.size())
        return tx.rct_signatures.outPk[i].mask;
      return rct::zeroCommit(tx.vout[i].amount);
    }

    // A transaction as a daemon holds it: parsed back from its own blob.
    tx_record record_of(const transaction& built)
    {
      tx_record r;
      // The record keeps the parsed form, so later answers are made from what the blob says, not
      // from whatever else the built object carried.
      if (!tx_to_blob(built, r.blob) || !parse_and_validate_tx_from_blob(r.blob, r.tx, r.id))
        throw std::runtime_error("loopback daemon: a transaction that does not read back");
      return r;
    }
  }

  // Everything a daemon holds, so that it can be kept and put back whole.
  struct memory_chain::state_data
  {
    network_type net;
    // The version given to newly mined blocks; blocks already on the chain keep theirs.
    std::uint8_t hf_version;
    // (version, first height) of each fork the chain has been at, in order.
    std::vector<std::pair<std::uint8_t, std::uint64_t>> forks;
    // The index is the height. The constructor puts the genesis block in and pop_blocks refuses to
    // remove it, so back() is valid everywhere else.
    std::vector<block_record> blocks;
    // Holds pooled and mined transactions and the coinbases together; each id in pool or in a
    // block must have its record here.
    std::unordered_map<crypto::hash, tx_record> txs;
    // Lists that become empty are erased, so an amount is a key only while it has outputs.
    std::map<std::uint64_t, std::vector<output_record>> outputs;
    std::unordered_map<crypto::key_image, bool> spent;  // key image -> spent in the chain (else in the pool)
    std::vector<crypto::hash> pool;           // in arrival order
    // Grows with each change and is shortened only when the pristine chain is put back.
    std::vector<pool_event> pool_events;
    // Goes up by one with each pool event, so two events do not share a time unless the clock is
    // set back.
    std::uint64_t clock = 1000;  // the daemon's time for pool changes
    bool clock_set_back = false;  // set_pool_clock_back was called
    // The sum of base rewards without fees, from which the next block's reward is worked out.
    // append_block and pop_block must change it by the same amount.
    std::uint64_t generated_coins = 0;
    std::uint64_t fee_per_byte = default_fee_per_byte;
    bool mining = false;
    // What the running miner was started with.
    std::string mining_address;
    std::uint64_t mining_threads = 0;
    bool mining_background = false;
    bool wall_clock_dates = false;
  };

  // The lock and the snapshot stay outside the base struct, so assigning the base restores the
  // data without touching either.
  struct memory_chain::state : memory_chain::state_data
  {
    mutable std::mutex lock;
    // What chain_back_to_pristine() puts back; empty until keep_pristine_chain().
    std::unique_ptr<const state_data> pristine;

    // ---- chain bookkeeping (under the lock)

    void index_outputs(tx_record& r)
    {
      // The record may still hold numbers from an earlier place in the chain.
      r.indices.clear();
      for (std::size_t i = 0; i < r.tx.vout.size(); ++i)
      {
        output_record o;
        if (!get_output_public_key(r.tx.vout[i], o.key))
          throw std::runtime_error("loopback daemon: an output without a key");
        o.commitment = output_commitment(r.tx, i);
        // Copied from the record, so the caller must have set the height before indexing.
        o.height = r.height;
        o.unlock_time = r.tx.unlock_time;
        o.txid = r.id;
        auto& list = outputs[index_amount(r.tx, r.tx.vout[i])];
        // The list's size before the push is the new index: with 7 outputs there already, this one
        // becomes number 7.
        r.indices.push_back(list.size());
        list.push_back(o);
      }
    }

    // Takes a block that is already checked and built, and makes it the top. Outputs are numbered
    // coinbase first, then the transactions in block order; pop_block relies on exactly this
    // order.
    void append_block(block_record br, transaction miner_tx, const std::vector<tx_record>& block_txs)
    {
      // The height is the count of blocks before the push at the end.
      const std::uint64_t h = blocks.size();
      tx_record miner = record_of(miner_tx);
      miner.in_chain = true;
      miner.height = h;
      index_outputs(miner);
      br.miner_txid = miner.id;
      br.weight = miner.blob.size();
      for (const tx_record& t : block_txs)
      {
        // Works on a copy, because the fees are read from block_txs again below.
        tx_record r = t;
        r.in_chain = true;
        r.height = h;
        index_outputs(r);
        for (const auto& in : r.tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            spent[k->k_image] = true;
        br.weight += r.blob.size();
        br.txids.push_back(r.id);
        // The key images are marked as chain-spent by now, and drop_from_pool erases only pool
        // marks, so they survive. It also erases the pooled record, which the next line replaces
        // with the mined one.
        drop_from_pool(r.id);
        txs[r.id] = std::move(r);
      }
      // New coins are the base reward alone: the fees the coinbase also pays
      // were counted when they were first mined, as a node counts them (its
      // next block's reward follows from the sum).
      for (const auto& out : miner.tx.vout)
        generated_coins += out.amount;
      // With a base reward of 600 and a fee of 30 the coinbase pays 630, and 630 - 30 leaves 600
      // new coins.
      for (const tx_record& t : block_txs)
        generated_coins -= get_tx_fee(t.tx);
      txs[miner.id] = std::move(miner);
      blocks.push_back(std::move(br));
    }

    // The coinbase paying `miner` the reward and the fees, and the block
    // holding it and `block_txs`, on top of the chain.
    std::uint64_t mine_block(const account_public_address& miner, const std::vector<tx_record>& block_txs)
    {
      // Needs a block to build on, which is why the genesis block goes straight to append_block.
      // The transactions are taken as given, without a check for double spends.
      std::uint64_t fees = 0;
      for (const tx_record& r : block_txs)
        fees += get_tx_fee(r.tx);
      const std::uint64_t h = blocks.size();
      block_record br;
      // The reward depends on generated_coins, so a wrong count there would show in the next
      // coinbase.
      if (!construct_miner_tx(h, 0, generated_coins, 0, fees, miner, br.b.miner_tx, blobdata(), 10, hf_version))
        throw std::runtime_error("loopback daemon: the miner transaction was refused");
      br.b.major_version = hf_version;
      br.b.minor_version = hf_version;
      br.b.timestamp = first_timestamp + h * block_interval;
      // The later of the previous date plus one second and the present time, so dates keep rising
      // when several blocks are mined within one second: T, T + 1, T + 2.
      if (wall_clock_dates)
        br.b.timestamp = std::max<std::uint64_t>(blocks.back().b.timestamp + 1,
                                                 static_cast<std::uint64_t>(std::time(nullptr)));
      br.b.prev_id = blocks.back().id;
      // No proof of work is searched for; the height serves as the nonce.
      br.b.nonce = static_cast<std::uint32_t>(h);
      // The order has to be that of block_txs, since append_block lists the ids in that order and
      // add_block_as_is compares them one by one.
      for (const tx_record& r : block_txs)
        br.b.tx_hashes.push_back(r.id);
      br.blob = block_to_blob(br.b);
      // The block a daemon serves is the one its blob reads back as.
      if (!parse_and_validate_block_from_blob(br.blob, br.b, br.id))
        throw std::runtime_error("loopback daemon: a block that does not read back");
      // Summed from the coinbase outputs, so the reported reward includes the fees.
      for (const auto& out : br.b.miner_tx.vout)
        br.reward += out.amount;
      // Copied first: the order in which arguments are prepared is unspecified, so the block could
      // already be moved from when its coinbase is read.
      const transaction miner_tx = br.b.miner_tx;
      append_block(std::move(br), miner_tx, block_txs);
      return h;
    }

    // The pool's transactions that can go into one block, in arrival order.
    std::vector<tx_record> pool_block_txs() const
    {
      // Returns copies, so append_block can erase the pooled records while it works through them.
      std::vector<tx_record> chosen;
      std::unordered_set<crypto::key_image> used;
      for (const crypto::hash& id : pool)
      {
        const tx_record& r = txs.at(id);
        std::vector<crypto::key_image> images;
        for (const auto& in : r.tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            images.push_back(k->k_image);
        // A mark of false is the transaction's own claim from the pool and does not count against
        // it. It is passed over when an image is spent in the chain or was taken by an earlier
        // choice, and stays in the pool.
        const bool fits = std::none_of(images.begin(), images.end(), [&](const crypto::key_image& image) {
          const auto s = spent.find(image);
          return used.count(image) || (s != spent.end() && s->second);
        });
        if (!fits)
          continue;
        // Claimed at once, so of two transactions sharing a key image the one that arrived first
        // goes into the block.
        used.insert(images.begin(), images.end());
        chosen.push_back(r);
      }
      return chosen;
    }

    // The reverse of append_block. Outputs are numbered in chain order, so
    // the top block's are the last of their lists.
    void pop_block(popped_txs what)
    {
      // Expects a block above the genesis block; pop_blocks checks that for the whole count before
      // the first call.
      const block_record br = std::move(blocks.back());
      blocks.pop_back();
      const auto unindex = [this](const tx_record& r) {
        // Runs from the last output to the first: a transaction numbered 7 and 8 gives up 8 and
        // then 7. Each pop_back removes the right entry only because nothing later is left in the
        // list.
        for (std::size_t i = r.tx.vout.size(); i-- > 0;)
        {
          const auto list = outputs.find(index_amount(r.tx, r.tx.vout[i]));
          list->second.pop_back();
          // An empty list left behind would show up in the histogram as an amount with no outputs.
          if (list->second.empty())
            outputs.erase(list);
        }
      };
      std::vector<tx_record> returned;
      // Last transaction first and the coinbase after them, the mirror image of the numbering in
      // append_block.
      for (auto id = br.txids.rbegin(); id != br.txids.rend(); ++id)
      {
        const auto found = txs.find(*id);
        unindex(found->second);
        // The marks must be gone before the transaction is offered to the pool, because
        // add_pool_tx refuses any image that has one.
        for (const auto& in : found->second.tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            spent.erase(k->k_image);
        // Undoes the count: with a fee of 30 and a coinbase of 630, adding 30 and then taking 630
        // away removes the 600 that the block had added.
        generated_coins += get_tx_fee(found->second.tx);
        returned.push_back(std::move(found->second));
        txs.erase(found);
      }
      const auto miner = txs.find(br.miner_txid);
      unindex(miner->second);
      for (const auto& out : miner->second.tx.vout)
        generated_coins -= out.amount;
      txs.erase(miner);
      // The list was filled from last to first, so reading it backwards gives the pool the block's
      // own order. When several blocks are popped, the transactions of the newest block arrive
      // first.
      if (what == popped_txs::to_pool)
        for (auto r = returned.rbegin(); r != returned.rend(); ++r)
          add_pool_tx(std::move(*r));
    }

    void drop_from_pool(const crypto::hash& id)
    {
      // An id that is not pooled is ignored and makes no event; append_block relies on this for
      // transactions that were never in the pool.
      const auto it = std::find(pool.begin(), pool.end(), id);
      if (it == pool.end())
        return;
      pool.erase(it);
      const auto found = txs.find(id);
      if (found != txs.end() && !found->second.in_chain)
      {
        for (const auto& in : found->second.tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
          {
            const auto s = spent.find(k->k_image);
            // Only a pool mark is released. An image already spent in the chain stays marked when
            // the pooled copy goes.
            if (s != spent.end() && !s->second)
              spent.erase(s);
          }
        txs.erase(found);
      }
      // The clock moves before the stamp, so a client last answered at 1000 sees this event as
      // 1001, which is later than its own time.
      pool_events.push_back({++clock, id, false});
    }

    // False when a key image is spent already (the transaction is refused).
    bool add_pool_tx(tx_record r)
    {
      // All images are checked before any is marked, so a refusal leaves the state untouched.
      for (const auto& in : r.tx.vin)
        if (const auto* k = std::get_if<txin_to_key>(&in))
          if (spent.count(k->k_image))
            return false;
      for (const auto& in : r.tx.vin)
        if (const auto* k = std::get_if<txin_to_key>(&in))
          spent[k->k_image] = false;
      // A record coming back from a popped block still carries its old height and numbers; both
      // are reset.
      r.in_chain = false;
      r.height = 0;
      r.indices.clear();
      // Derived from the chain, not from the wall clock: on a chain of 5 blocks the time is
      // 1600000600.
      r.received_time = first_timestamp + blocks.size() * block_interval;
      pool.push_back(r.id);
      pool_events.push_back({++clock, r.id, true});
      txs[r.id] = std::move(r);
      return true;
    }

    // The pointer leads into the map and is good until that entry is erased, so it must not
    // outlive the lock.
    const tx_record* find_tx(const crypto::hash& id) const
    {
      const auto it = txs.find(id);
      return it == txs.end() ? nullptr : &it->second;
    }

    std::uint64_t height_of(const crypto::hash& id) const
    {
      // Searches from the genesis block up. An unknown id gives the chain's height, which no block
      // has; common_height tests for that.
      for (std::size_t h = 0; h < blocks.size(); ++h)
        if (blocks[h].id == id)
          return h;
      return blocks.size();
    }

    // ---- answers

    block_complete_entry complete_entry(std::uint64_t h, bool prune) const
    {
      const block_record& br = blocks[h];
      block_complete_entry e{};
      e.pruned = prune;
      e.block = br.blob;
      e.block_weight = br.weight;
      for (const crypto::hash& id : br.txids)
      {
        const tx_record& r = txs.at(id);
        tx_blob_entry t{};
        // A pruned entry keeps the bytes before the signatures' prunable part and adds the hash of
        // the rest, from which a receiver can still work out a version-2 transaction's id. Version
        // 1 is sent whole.
        if (prune && r.tx.version >= 2)
        {
          const std::size_t base = r.tx.unprunable_size.load();
          t.blob = r.blob.substr(0, base);
          t.prunable_hash = get_transaction_prunable_hash(r.tx);
        }
        else
          t.blob = r.blob;
        e.txs.push_back(std::move(t));
      }
      return e;
    }

    COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices block_indices(std::uint64_t h) const
    {
      COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices bi{};
      // The coinbase comes first, then the transactions in block order, so entry i + 1 belongs to
      // transaction i of the block entry.
      bi.indices.push_back({txs.at(blocks[h].miner_txid).indices});
      for (const crypto::hash& id : blocks[h].txids)
        bi.indices.push_back({txs.at(id).indices});
      return bi;
    }

    // The height of the newest id of the list that is on the chain, or none.
    std::optional<std::uint64_t> common_height(const std::vector<crypto::hash>& ids) const
    {
      // Ids are expected newest first, as a wallet's short history lists them, so the first hit is
      // the newest shared block. In a history whose shared blocks are 0 to 3, block 3 is found.
      for (const crypto::hash& id : ids)
      {
        const std::uint64_t h = height_of(id);
        if (h < blocks.size())
          return h;
      }
      return std::nullopt;
    }

    void get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req, COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) const
    {
      res.current_height = blocks.size();
      res.status = rpc_status_ok;
      // A request for the pool alone skips the blocks, and its history is not looked at.
      if (req.requested_info != COMMAND_RPC_GET_BLOCKS_FAST::POOL_ONLY)
      {
        std::uint64_t start = req.start_height;
        if (!req.block_ids.empty())
        {
          const auto common = common_height(req.block_ids);
          if (!common)
          {
            // A history with no shared block ends the whole answer; the pool part is not filled
            // either.
            res.status = "Failed";
            return;
          }
          // The shared block itself is sent first. With block 3 shared on a chain of 10, blocks 3
          // to 9 are sent, seven in all.
          start = std::max(start, *common);
        }
        res.start_height = start;
        // 0 asks for the maximum: 0 and 5000 both give 1000, while 50 stays 50.
        std::uint64_t count = req.max_block_count ? std::min(req.max_block_count, max_blocks_per_answer)
                                                  : max_blocks_per_answer;
        for (std::uint64_t h = start; h < blocks.size() && count; ++h, --count)
        {
          res.blocks.push_back(complete_entry(h, req.prune));
          res.output_indices.push_back(block_indices(h));
        }
      }
      if (req.requested_info != COMMAND_RPC_GET_BLOCKS_FAST::BLOCKS_ONLY)
      {
        // The client hands this value back as pool_info_since on its next call.
        res.daemon_time = clock;
        // A change list is given only to a client that names an earlier answer. A time ahead of
        // the clock gets the full pool, except after set_pool_clock_back, when it is taken as it
        // stands.
        const bool incremental = req.pool_info_since != 0 && (req.pool_info_since <= clock || clock_set_back);
        res.pool_info_extent = incremental ? COMMAND_RPC_GET_BLOCKS_FAST::INCREMENTAL : COMMAND_RPC_GET_BLOCKS_FAST::FULL;
        std::unordered_set<crypto::hash> added;
        if (incremental)
        {
          // Events strictly after the client's time count: for 1001 with the clock at 1003, those
          // of 1002 and 1003.
          for (const pool_event& e : pool_events)
            if (e.time > req.pool_info_since)
            {
              if (e.added)
                added.insert(e.id);
              else if (!find_tx(e.id) || find_tx(e.id)->in_chain || !std::count(pool.begin(), pool.end(), e.id))
                res.removed_pool_txids.push_back(e.id);
            }
        }
        for (const crypto::hash& id : pool)
        {
          // Going through the pool, not through the events, leaves out transactions that were
          // added and removed since. Without a change list, each pooled transaction is sent.
          if (incremental && !added.count(id))
            continue;
          const tx_record& r = txs.at(id);
          res.added_pool_txs.push_back({r.id, r.blob, r.double_spend_seen});
        }
      }
    }

    void get_hashes(const COMMAND_RPC_GET_HASHES_FAST::request_t& req, COMMAND_RPC_GET_HASHES_FAST::response_t& res) const
    {
      res.current_height = blocks.size();
      std::uint64_t start = req.start_height;
      if (!req.block_ids.empty())
      {
        const auto common = common_height(req.block_ids);
        if (!common)
        {
          res.status = "Failed";
          return;
        }
        // As in get_blocks, the shared block is the first id returned, so the client sees where
        // the two chains join.
        start = std::max(start, *common);
      }
      res.start_height = start;
      for (std::uint64_t h = start; h < blocks.size(); ++h)
        res.m_block_ids.push_back(blocks[h].id);
      res.status = rpc_status_ok;
    }

    void get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req, COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res) const
    {
      for (const get_outputs_out& o : req.outputs)
      {
        const auto list = outputs.find(o.amount);
        if (list == outputs.end() || o.index >= list->second.size())
        {
          // One unknown index fails the whole request and takes back the outputs gathered so far.
          res.outs.clear();
          res.status = "Failed";
          return;
        }
        const output_record& r = list->second[o.index];
        COMMAND_RPC_GET_OUTPUTS_BIN::outs_entry e{};
        e.key = r.key;
        e.mask = r.commitment;
        // An output of block 4 unlocks when the chain has 14 blocks. The unlock time is read as a
        // height.
        e.unlocked = r.unlock_time <= blocks.size() && r.height + 10 <= blocks.size();
        e.height = r.height;
        if (req.get_txid)
          e.txid = r.txid;
        res.outs.push_back(e);
      }
      res.status = rpc_status_ok;
    }

    void get_distribution(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                          COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res) const
    {
      // An end of 0, or one past the top, means the top block.
      const std::uint64_t to = req.to_height ? std::min<std::uint64_t>(req.to_height, blocks.size() - 1)
                                             : blocks.size() - 1;
      if (req.from_height > to)
      {
        res.status = "Failed";
        return;
      }
      for (std::uint64_t amount : req.amounts)
      {
        COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution_entry d{};
        d.amount = amount;
        d.start_height = req.from_height;
        d.binary = req.binary;
        d.compress = req.compress;
        // Counts over the whole chain, so that the outputs below from_height can be summed as
        // well. An amount without outputs yields zeros, not a failure.
        std::vector<std::uint64_t> per_height(blocks.size(), 0);
        const auto list = outputs.find(amount);
        if (list != outputs.end())
          for (const output_record& o : list->second)
            ++per_height[o.height];
        std::uint64_t before = 0;
        for (std::uint64_t h = 0; h < req.from_height; ++h)
          before += per_height[h];
        std::uint64_t sum = before;
        // With 1, 1, 1, 1 and 3 outputs in blocks 0 to 4 and a start of 2, the cumulative answer
        // is 3, 4, 7 with base 2; the plain one is 1, 1, 3 with base 0.
        for (std::uint64_t h = req.from_height; h <= to; ++h)
        {
          sum += per_height[h];
          d.distribution.push_back(req.cumulative ? sum : per_height[h]);
        }
        d.base = req.cumulative ? before : 0;
        res.distributions.push_back(std::move(d));
      }
      res.status = rpc_status_ok;
    }

    // The height is not checked here; both callers refuse one above the top first.
    block_header_response header(std::uint64_t h) const
    {
      const block_record& br = blocks[h];
      block_header_response hr{};
      hr.major_version = br.b.major_version;
      hr.minor_version = br.b.minor_version;
      hr.timestamp = br.b.timestamp;
      hr.prev_hash = hex_of(br.b.prev_id);
      hr.nonce = br.b.nonce;
      hr.height = h;
      // The top block has depth 0, the one below it 1.
      hr.depth = blocks.size() - 1 - h;
      hr.hash = hex_of(br.id);
      hr.difficulty = 1;
      hr.wide_difficulty = "0x1";
      // Each block has difficulty 1, so the sum up to block h is h + 1.
      hr.cumulative_difficulty = h + 1;
      hr.wide_cumulative_difficulty = "0x" + quex::string_tools::to_string_hex(static_cast<std::uint32_t>(h + 1));
      hr.reward = br.reward;
      hr.block_size = br.weight;
      hr.block_weight = br.weight;
      hr.num_txes = br.txids.size();
      hr.long_term_weight = br.weight;
      hr.miner_tx_hash = hex_of(br.miner_txid);
      return hr;
    }

    void get_blocks_by_height(const COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                              COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res) const
    {
      res.status = rpc_status_ok;
      for (std::uint64_t h : req.heights)
      {
        // One height past the top empties the answer, and the break keeps the failed status that
        // replaced the first one.
        if (h >= blocks.size())
        {
          res.blocks.clear();
          res.status = "Failed";
          break;
        }
        res.blocks.push_back(complete_entry(h, false));
      }
    }

    void get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                          COMMAND_RPC_GET_TRANSACTIONS::response_t& res) const
    {
      for (const std::string& text : req.txs_hashes)
      {
        crypto::hash id;
        // Text that is no hash and a hash nobody holds are treated alike: both go back as missed,
        // and the request goes on.
        const tx_record* r = pod_from_hex(text, id) ? find_tx(id) : nullptr;
        if (!r)
        {
          res.missed_tx.push_back(text);
          continue;
        }
        COMMAND_RPC_GET_TRANSACTIONS::entry e{};
        e.tx_hash = hex_of(r->id);
        // Pruning wins over splitting when both are asked for. A version-1 transaction falls
        // through to the whole blob in either case.
        if (req.prune && r->tx.version >= 2)
        {
          const std::size_t base = r->tx.unprunable_size.load();
          // The temporary string lives to the end of the statement, so the span over it is still
          // valid while the digits are made.
          e.pruned_as_hex = quex::to_hex::string(quex::strspan(r->blob.substr(0, base)));
          e.prunable_hash = hex_of(get_transaction_prunable_hash(r->tx));
        }
        else if (req.split && r->tx.version >= 2)
        {
          const std::size_t base = r->tx.unprunable_size.load();
          e.pruned_as_hex = quex::to_hex::string(quex::strspan(r->blob.substr(0, base)));
          e.prunable_as_hex = quex::to_hex::string(quex::strspan(r->blob.substr(base)));
          e.prunable_hash = hex_of(get_transaction_prunable_hash(r->tx));
        }
        else
          e.as_hex = quex::to_hex::string(quex::strspan(r->blob));
        if (req.decode_as_json)
          e.as_json = obj_to_json_str(r->tx);
        // Selects which fields follow: relay details for a pooled transaction, the place in the
        // chain for a mined one.
        e.in_pool = !r->in_chain;
        e.double_spend_seen = r->double_spend_seen;
        if (e.in_pool)
        {
          e.relayed = r->relayed;
          e.received_timestamp = r->received_time;
        }
        else
        {
          e.block_height = r->height;
          // A transaction in the top block has one confirmation: height 9 in a chain of 10 gives
          // 1.
          e.confirmations = blocks.size() - r->height;
          e.block_timestamp = blocks[r->height].b.timestamp;
          e.output_indices = r->indices;
        }
        // Must come before the entry is moved into the answer below.
        if (req.decode_as_json)
          res.txs_as_json.push_back(e.as_json);
        res.txs.push_back(std::move(e));
      }
      res.status = rpc_status_ok;
    }

    void key_images_spent(const COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                          COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res) const
    {
      for (const std::string& text : req.key_images)
      {
        crypto::key_image ki;
        // A malformed image fails the whole request, unlike get_transactions, which lists bad text
        // as missed.
        if (!pod_from_hex(text, ki))
        {
          res.spent_status.clear();
          res.status = "Failed";
          return;
        }
        const auto it = spent.find(ki);
        // No mark means unspent, true means spent in the chain, false means claimed by a pooled
        // transaction.
        res.spent_status.push_back(it == spent.end() ? COMMAND_RPC_IS_KEY_IMAGE_SPENT::UNSPENT
                                   : it->second      ? COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_BLOCKCHAIN
                                                     : COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_POOL);
      }
      res.status = rpc_status_ok;
    }

    // Defined below with the chain as the admission checks read it.
    void send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req, COMMAND_RPC_SEND_RAW_TX::response_t& res);

    std::optional<rpc_refusal> test_mine(const COMMAND_TEST_MINE::request_t& req, COMMAND_TEST_MINE::response_t& res)
    {
      address_parse_info info;
      if (!get_account_address_from_str(info, net, req.address))
        return rpc_refusal{-2, "Failed to parse wallet address"};
      if (info.is_subaddress)
        return rpc_refusal{-2, "Mining to a subaddress is not supported"};
      // All refusals come before the first block is mined, so a refused request leaves the chain
      // as it was.
      if (req.blocks == 0 || req.blocks > max_blocks_per_test_mine)
        return rpc_refusal{-3, "blocks must be 1 to " + std::to_string(max_blocks_per_test_mine)};
      // The pool is read anew for each block. The first block takes what fits, and the later ones
      // find those transactions gone.
      for (std::uint64_t i = 0; i < req.blocks; ++i)
        mine_block(info.address, pool_block_txs());
      res.height = blocks.size();
      res.status = rpc_status_ok;
      return std::nullopt;
    }

    void mining_status(const COMMAND_RPC_MINING_STATUS::request_t&, COMMAND_RPC_MINING_STATUS::response_t& res) const
    {
      // stop_mining leaves the address and the thread count in place, so each field is shown only
      // while mining is on.
      res.active = mining;
      res.threads_count = mining ? static_cast<std::uint32_t>(mining_threads) : 0;
      if (mining)
        res.address = mining_address;
      res.is_background_mining_enabled = mining && mining_background;
      res.pow_algorithm = "RandomX";
      res.block_target = block_interval;
      res.difficulty = 1;
      res.wide_difficulty = "0x1";
      res.status = rpc_status_ok;
    }

    void get_version(const COMMAND_RPC_GET_VERSION::request_t&, COMMAND_RPC_GET_VERSION::response_t& res) const
    {
      res.version = rpc_version;
      res.release = true;
      res.current_height = blocks.size();
      // Forks are listed in the order they were reached, each with its first height.
      for (const auto& fork : forks)
        res.hard_forks.push_back({fork.first, fork.second});
      res.status = rpc_status_ok;
    }

    void get_info(const COMMAND_RPC_GET_INFO::request_t&, COMMAND_RPC_GET_INFO::response_t& res) const
    {
      res.height = blocks.size();
      res.target_height = 0;
      res.difficulty = 1;
      res.wide_difficulty = "0x1";
      res.target = block_interval;
      // The map holds mined and pooled transactions, so taking the pool away leaves the mined
      // ones, coinbases included.
      res.tx_count = txs.size() - pool.size();
      res.tx_pool_size = pool.size();
      res.mainnet = net == MAINNET;
      res.testnet = net == TESTNET;
      res.stagenet = net == STAGENET;
      res.nettype = net == MAINNET ? "mainnet" : net == TESTNET ? "testnet" : "stagenet";
      res.top_block_hash = hex_of(blocks.back().id);
      res.cumulative_difficulty = blocks.size();
      res.block_size_limit = res.block_weight_limit = 600000;
      res.block_size_median = res.block_weight_median = 300000;
      // One block interval after the top block's date; the admission checks are given the same
      // time.
      res.adjusted_time = blocks.back().b.timestamp + block_interval;
      res.synchronized = true;
      res.version = "loopback";
      res.status = rpc_status_ok;
    }

    std::optional<rpc_refusal> header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                                                COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res) const
    {
      const std::uint64_t top = blocks.size() - 1;
      // The count of blocks is itself too high: on a chain of 10, height 10 is refused and 9 is
      // the top.
      if (req.height > top)
        return rpc_refusal{-2, "Requested block height: " + std::to_string(req.height) +
                                 " greater than current top block height: " + std::to_string(top)};
      res.block_header = header(req.height);
      res.status = rpc_status_ok;
      return std::nullopt;
    }

    std::optional<rpc_refusal> headers_range(const COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                                             COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res) const
    {
      const std::uint64_t top = blocks.size() - 1;
      // Both ends are included, so equal heights return one header.
      if (req.start_height > top || req.end_height > top || req.start_height > req.end_height)
        return rpc_refusal{-2, "Invalid start/end heights."};
      for (std::uint64_t h = req.start_height; h <= req.end_height; ++h)
        res.headers.push_back(header(h));
      res.status = rpc_status_ok;
      return std::nullopt;
    }

    void output_histogram(const COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                          COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res) const
    {
      for (const auto& entry : outputs)
      {
        // An empty list of amounts asks for all of them; the map gives them in ascending order.
        if (!req.amounts.empty() && !std::count(req.amounts.begin(), req.amounts.end(), entry.first))
          continue;
        COMMAND_RPC_GET_OUTPUT_HISTOGRAM::histogram_entry h{};
        h.amount = entry.first;
        h.total_instances = entry.second.size();
        for (const output_record& o : entry.second)
        {
          // The same rule as the unlocked flag in get_outs; the two should change together.
          if (o.unlock_time <= blocks.size() && o.height + 10 <= blocks.size())
            ++h.unlocked_instances;
          // A cutoff of 0 turns the recent count off. The block lookup holds because popped blocks
          // take their outputs out of the lists.
          if (req.recent_cutoff && blocks[o.height].b.timestamp >= req.recent_cutoff)
            ++h.recent_instances;
        }
        // A max_count of 0 sets no upper limit.
        if (h.total_instances < req.min_count || (req.max_count && h.total_instances > req.max_count))
          continue;
        res.histogram.push_back(h);
      }
      res.status = rpc_status_ok;
    }

    void hard_fork_info(const COMMAND_RPC_HARD_FORK_INFO::request_t& req,
                        COMMAND_RPC_HARD_FORK_INFO::response_t& res) const
    {
      // Version 0 asks about the version in force.
      res.version = req.version ? req.version : hf_version;
      res.enabled = res.version <= hf_version;
      // A fork the chain has not reached is not scheduled: a wallet reading
      // height 0 would take its rules as in force.
      res.earliest_height = std::numeric_limits<std::uint64_t>::max();
      // Takes the first fork at or above the version asked for, which relies on the list being
      // ascending. With forks (1, 0) and (16, 1), version 15 gives height 1 and version 17 keeps
      // the maximum.
      for (const auto& fork : forks)
        if (fork.first >= res.version)
        {
          res.earliest_height = fork.second;
          break;
        }
      res.state = 0;
      res.status = rpc_status_ok;
    }

    void pool_backlog(const COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t&,
                      COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res) const
    {
      for (const crypto::hash& txid : pool)
      {
        const tx_record& r = txs.at(txid);
        // Uses the transaction's weight, while block weights here are plain sums of blob sizes.
        res.backlog.push_back({get_transaction_weight(r.tx, r.blob.size()), get_tx_fee(r.tx), r.received_time});
      }
      res.status = rpc_status_ok;
    }

    void pool_hashes(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t&,
                     COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res) const
    {
      res.tx_hashes = pool;
      res.status = rpc_status_ok;
    }

    void get_height(const COMMAND_RPC_GET_HEIGHT::request_t&, COMMAND_RPC_GET_HEIGHT::response_t& res) const
    {
      // The height is the count of blocks, so the hash beside it belongs to the block at height -
      // 1.
      res.height = blocks.size();
      res.hash = hex_of(blocks.back().id);
      res.status = rpc_status_ok;
    }

    // Mining is only a state here: blocks come from the test. The refusals
    // are the node's.
    void start_mining(const COMMAND_RPC_START_MINING::request_t& req, COMMAND_RPC_START_MINING::response_t& res)
    {
      account_public_address address;
      if (const auto refusal = start_mining_refusal(req, net, address))
      {
        res.status = *refusal;
        return;
      }
      // A second start is refused and leaves the running miner's address and threads unchanged.
      if (mining)
      {
        res.status = "Failed, mining not started";
        return;
      }
      mining = true;
      mining_address = req.miner_address;
      mining_threads = req.threads_count;
      mining_background = req.do_background_mining;
      res.status = rpc_status_ok;
    }

    void stop_mining(const COMMAND_RPC_STOP_MINING::request_t&, COMMAND_RPC_STOP_MINING::response_t& res)
    {
      // Stopping when nothing is mining succeeds as well.
      mining = false;
      mining_background = false;
      res.status = rpc_status_ok;
    }

    void fee_estimate(const COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t&,
                      COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res) const
    {
      res.fee = fee_per_byte;
      // At the default rate the four tiers are 20000, 80000, 320000 and 4000000.
      res.fees = {fee_per_byte, 4 * fee_per_byte, 16 * fee_per_byte, 200 * fee_per_byte};
      res.quantization_mask = 10000;
      res.status = rpc_status_ok;
    }
  };

  namespace
  {
    using state = memory_chain::state;

    // The chain and pool as the admission checks read them.
    class admission_view : public admission_chain
    {
    public:
      // Keeps a reference and takes no lock, so it may live only while the caller holds the
      // state's lock, as send_raw_tx does with a temporary.
      explicit admission_view(const state& s) : m_s(s) {}
      std::uint8_t hf_version() const override { return m_s.hf_version; }
      std::uint64_t height() const override { return m_s.blocks.size(); }
      std::uint64_t adjusted_time() const override { return m_s.blocks.back().b.timestamp + block_interval; }
      std::uint64_t fee_per_byte() const override { return m_s.fee_per_byte; }
      key_image_use key_image(const crypto::key_image& image) const override
      {
        const auto it = m_s.spent.find(image);
        // The same three-way reading of the marks as in key_images_spent.
        return it == m_s.spent.end() ? key_image_use::unspent
               : it->second          ? key_image_use::in_chain
                                     : key_image_use::in_pool;
      }
      std::uint64_t output_count(std::uint64_t amount) const override
      {
        const auto list = m_s.outputs.find(amount);
        return list == m_s.outputs.end() ? 0 : list->second.size();
      }
      std::uint64_t mature_output_count(std::uint64_t amount) const override
      {
        const auto list = m_s.outputs.find(amount);
        if (list == m_s.outputs.end())
          return 0;
        // Looks at age alone, not at unlock times: on a chain of 14 blocks the outputs of blocks 0
        // to 4 count.
        return std::count_if(list->second.begin(), list->second.end(), [this](const output_record& o) {
          return o.height + spendable_age <= m_s.blocks.size();
        });
      }
      std::optional<ring_member> output(std::uint64_t amount, std::uint64_t index) const override
      {
        const auto list = m_s.outputs.find(amount);
        // An unknown amount or an index past the end is reported as no output, so a check can
        // refuse the ring without an exception.
        if (list == m_s.outputs.end() || index >= list->second.size())
          return std::nullopt;
        const output_record& o = list->second[index];
        return ring_member{o.key, o.commitment, o.unlock_time, o.height};
      }

    private:
      const state& m_s;
    };
  }

  void memory_chain::state::send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req,
                                           COMMAND_RPC_SEND_RAW_TX::response_t& res)
  {
    std::string blob;
    tx_record r;
    // Text that is not hex is refused here; a blob that does not parse as a transaction goes on to
    // the admission checks.
    if (!quex::from_hex::to_string(blob, {req.tx_as_hex.data(), req.tx_as_hex.size()}))
    {
      res.status = "Failed";
      res.invalid_input = true;
      res.reason = "Failed to parse transaction";
      return;
    }
    // A transaction the daemon holds already is accepted again as a node
    // accepts it, without checks: its own key images are no double spend.
    // A pooled one kept private goes out now unless asked again to keep it.
    crypto::hash held_id;
    if (parse_and_validate_tx_from_blob(blob, r.tx, held_id))
      if (const auto held = txs.find(held_id); held != txs.end())
      {
        // True only for a pooled transaction that was held back and is now sent without
        // do_not_relay. A mined one, or one already relayed, is answered "Not relayed" with an OK
        // status.
        const bool goes_out = !held->second.in_chain && !held->second.relayed && !req.do_not_relay;
        if (goes_out)
          held->second.relayed = true;
        else
        {
          res.not_relayed = true;
          res.reason = "Not relayed";
        }
        res.status = rpc_status_ok;
        return;
      }
    // The answer is handed to the checks and no status is set here on refusal. Nothing has entered
    // the pool at that point.
    if (!admit_transaction(admission_view(*this), blob, req.do_sanity_checks, res, r.tx, r.id))
      return;
    r.blob = std::move(blob);
    r.relayed = !req.do_not_relay;
    // The relayed flag must be set before this, because the record is moved into the map.
    add_pool_tx(std::move(r));
    if (req.do_not_relay)
    {
      res.not_relayed = true;
      res.reason = "Not relayed";
    }
    res.status = rpc_status_ok;
  }

  memory_chain::memory_chain(network_type net, std::uint8_t hard_fork_version)
    : m_state(std::make_unique<state>())
  {
    m_state->net = net;
    m_state->hf_version = hard_fork_version;
    // The genesis block counts as version 1, and the version asked for starts at height 1. Asking
    // for version 1 leaves the single entry.
    m_state->forks.emplace_back(1, 0);
    if (hard_fork_version > 1)
      m_state->forks.emplace_back(hard_fork_version, 1);
    const config_t& config = get_config(net);
    block_record genesis;
    // Built from the network's own settings, so two chains of the same network start from the same
    // block and one can be copied onto the other from height 1.
    if (!generate_genesis_block(genesis.b, config.genesis_tx, config.genesis_nonce))
      throw std::runtime_error("loopback daemon: no genesis block");
    genesis.blob = block_to_blob(genesis.b);
    if (!get_block_hash(genesis.b, genesis.id))
      throw std::runtime_error("loopback daemon: no genesis block id");
    for (const auto& out : genesis.b.miner_tx.vout)
      genesis.reward += out.amount;
    const transaction genesis_tx = genesis.b.miner_tx;
    // Joins through the usual path without other transactions, so its coinbase is numbered first
    // and starts the coin count. No lock is taken, as nobody else can hold the object yet.
    m_state->append_block(std::move(genesis), genesis_tx, {});
  }

  memory_chain::~memory_chain() = default;

  void memory_chain::keep_pristine_chain()
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // The cast copies the data part only. A second call replaces the earlier snapshot.
    m_state->pristine = std::make_unique<const state_data>(static_cast<const state_data&>(*m_state));
  }

  void memory_chain::chain_back_to_pristine()
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Does nothing without a snapshot. Otherwise pool, clock, fee rate, mining state and dating
    // mode go back along with the blocks, and the snapshot stays for another use.
    if (m_state->pristine)
      static_cast<state_data&>(*m_state) = *m_state->pristine;
  }

  std::uint64_t memory_chain::add_block(const account_public_address& miner, const std::vector<transaction>& txs)
  {
    // Records are made before the lock is taken, so one that does not read back throws with the
    // chain untouched.
    std::vector<tx_record> records;
    for (const transaction& tx : txs)
      records.push_back(record_of(tx));
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->mine_block(miner, records);
  }

  std::uint64_t memory_chain::add_block_as_is(const blobdata& blob, const std::vector<blobdata>& tx_blobs)
  {
    block_record br;
    br.blob = blob;
    // Each check in this method comes before append_block, so a refused block leaves the chain as
    // it was.
    if (!parse_and_validate_block_from_blob(br.blob, br.b, br.id))
      throw std::runtime_error("loopback daemon: a block that does not parse");
    if (tx_blobs.size() != br.b.tx_hashes.size())
      throw std::runtime_error("loopback daemon: a block brought with other transactions than it names");
    std::vector<tx_record> records;
    for (std::size_t i = 0; i < tx_blobs.size(); ++i)
    {
      tx_record& r = records.emplace_back();
      r.blob = tx_blobs[i];
      // Compared position by position, so the right transactions in another order are refused too.
      if (!parse_and_validate_tx_from_blob(r.blob, r.tx, r.id) || r.id != br.b.tx_hashes[i])
        throw std::runtime_error("loopback daemon: a block brought with other transactions than it names");
    }
    for (const auto& out : br.b.miner_tx.vout)
      br.reward += out.amount;
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Compared under the same lock that covers the append, so the top cannot change in between.
    if (br.b.prev_id != m_state->blocks.back().id)
      throw std::runtime_error("loopback daemon: a block that does not lie on the top block");
    const transaction miner_tx = br.b.miner_tx;
    const std::uint64_t h = m_state->blocks.size();
    m_state->append_block(std::move(br), miner_tx, records);
    return h;
  }

  void memory_chain::set_hard_fork_version(std::uint8_t version)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // The version in force is refused as well. This keeps the list of forks ascending, which
    // hard_fork_info needs.
    if (version <= m_state->hf_version)
      throw std::invalid_argument("loopback daemon: a fork goes up");
    m_state->hf_version = version;
    // The fork starts with the next block: set on a chain of 5, it is recorded at height 5.
    m_state->forks.emplace_back(version, m_state->blocks.size());
  }

  void memory_chain::date_blocks_by_the_clock()
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Affects blocks mined from now on; going back to a snapshot taken earlier turns it off again.
    m_state->wall_clock_dates = true;
  }

  std::uint64_t memory_chain::add_block_from_pool(const account_public_address& miner)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Choosing and mining happen under one lock, so the pool cannot change between them. An empty
    // pool still gives a block.
    return m_state->mine_block(miner, m_state->pool_block_txs());
  }

  void memory_chain::pop_blocks(std::size_t n, popped_txs txs)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Checked for the whole count first, so a refusal pops nothing. A chain of 105 lets 104 go and
    // keeps the genesis block.
    if (n >= m_state->blocks.size())
      throw std::out_of_range("loopback daemon: " + std::to_string(n) + " blocks cannot be popped from a chain of " +
                              std::to_string(m_state->blocks.size()));
    while (n--)
      m_state->pop_block(txs);
  }

  void memory_chain::add_to_pool(const transaction& tx, bool double_spend_seen)
  {
    tx_record r = record_of(tx);
    r.double_spend_seen = double_spend_seen;
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Skips the admission checks that send_raw_tx makes; only a key image already marked is
    // refused.
    if (!m_state->add_pool_tx(std::move(r)))
      throw std::runtime_error("loopback daemon: the pool refuses a double spend");
  }

  void memory_chain::remove_from_pool(const crypto::hash& txid)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->drop_from_pool(txid);
  }

  void memory_chain::set_pool_clock_back(std::uint64_t by)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Stops at 1, because a pool_info_since of 0 would ask for the full pool: 1000 set back by 300
    // is 700, by 5000 it is 1. Events already recorded keep their times.
    m_state->clock = m_state->clock > by ? m_state->clock - by : 1;
    m_state->clock_set_back = true;
  }

  std::uint64_t memory_chain::height() const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->blocks.size();
  }

  crypto::hash memory_chain::block_id(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // A height past the top throws std::out_of_range; the block getters below do the same.
    return m_state->blocks.at(h).id;
  }

  blobdata memory_chain::block_blob(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->blocks.at(h).blob;
  }

  block memory_chain::block_at(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->blocks.at(h).b;
  }

  std::vector<blobdata> memory_chain::block_tx_blobs(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    std::vector<blobdata> blobs;
    // Leaves the coinbase out, since the block's own blob contains it. This is the list that
    // add_block_as_is expects with the blob.
    for (const crypto::hash& id : m_state->blocks.at(h).txids)
      blobs.push_back(m_state->txs.at(id).blob);
    return blobs;
  }

  std::vector<std::uint64_t> memory_chain::output_indices(const crypto::hash& txid) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    const tx_record* r = m_state->find_tx(txid);
    // A pooled transaction has no numbers yet and gives the same empty list as an unknown one.
    return r && r->in_chain ? r->indices : std::vector<std::uint64_t>();
  }

  std::vector<crypto::hash> memory_chain::pool_ids() const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->pool;
  }

  // Scans the chain as a wallet does, with the view key and the subaddress table, and returns what
  // belongs to the keys in chain order. Spent outputs are returned too, and the pool is not
  // searched.
  std::vector<chain_output> memory_chain::find_outputs(const account_keys& keys,
                                                          const subaddress_map& subaddresses) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    hw::device& dev = hw::get_device("default");
    std::vector<chain_output> found;
    for (const block_record& br : m_state->blocks)
    {
      std::vector<crypto::hash> ids{br.miner_txid};
      ids.insert(ids.end(), br.txids.begin(), br.txids.end());
      for (const crypto::hash& id : ids)
      {
        const tx_record& r = m_state->txs.at(id);
        const crypto::public_key R = get_tx_pub_key_from_extra(r.tx);
        const std::vector<crypto::public_key> additional = get_additional_tx_pub_keys_from_extra(r.tx);
        crypto::key_derivation derivation;
        // Without a derivation from its main key the transaction is passed over whole.
        if (!dev.generate_key_derivation(R, keys.m_view_secret_key, derivation))
          continue;
        std::vector<crypto::key_derivation> additional_derivations(additional.size());
        // A key that fails leaves a zero derivation in its slot, so the others keep the position
        // of the output they belong to.
        for (std::size_t i = 0; i < additional.size(); ++i)
          if (!dev.generate_key_derivation(additional[i], keys.m_view_secret_key, additional_derivations[i]))
            additional_derivations[i] = crypto::key_derivation{};
        for (std::size_t i = 0; i < r.tx.vout.size(); ++i)
        {
          crypto::public_key out_key;
          if (!get_output_public_key(r.tx.vout[i], out_key))
            continue;
          const auto info = is_out_to_acc_precomp(subaddresses, out_key, derivation, additional_derivations, i, dev,
                                                  get_output_view_tag(r.tx.vout[i]));
          if (!info)
            continue;
          chain_output o;
          o.key = out_key;
          o.index_amount = index_amount(r.tx, r.tx.vout[i]);
          // Numbers were given one per output in order, so the output's position finds its own.
          o.global_index = r.indices[i];
          o.commitment = output_commitment(r.tx, i);
          o.txid = r.id;
          o.height = r.height;
          o.index_in_tx = i;
          o.tx_pub_key = R;
          o.additional_tx_keys = additional;
          o.subaddress = info->index;
          o.amount = r.tx.vout[i].amount;
          // Matches the commitment that output_commitment makes for a visible amount; a RingCT
          // output has both amount and mask replaced below.
          o.mask = rct::identity;
          // A version-2 coinbase output is spent as a RingCT one, of mask 1.
          o.rct = r.tx.version >= 2;
          if (r.tx.version >= 2 && r.tx.rct_signatures.type != rct::rct_type_null)
          {
            crypto::ec_scalar amount_key;
            // Uses the derivation that matched the output, which may be one of the additional
            // ones, not always the main one.
            crypto::derivation_to_scalar(info->derivation, i, amount_key);
            o.amount = rct::decodeRctSimple(r.tx.rct_signatures, to_rct(amount_key), static_cast<unsigned>(i), o.mask,
                                            dev);
          }
          found.push_back(std::move(o));
        }
      }
    }
    return found;
  }

  transaction memory_chain::build_transfer(const account_keys& keys, const subaddress_map& subaddresses,
                                              const std::vector<chain_output>& inputs,
                                              const std::vector<tx_destination_entry>& destinations,
                                              const account_public_address& change, std::size_t ring_size,
                                              std::uint64_t fee) const
  {
    std::vector<tx_source_entry> sources;
    std::uint64_t in_sum = 0;
    std::uint64_t fee_per_byte = 0;
    {
      // Held only while outputs are copied into the sources, so building the transaction does not
      // block the daemon's answers.
      std::lock_guard<std::mutex> guard(m_state->lock);
      fee_per_byte = m_state->fee_per_byte;
      const std::uint64_t height = m_state->blocks.size();
      for (const chain_output& in : inputs)
      {
        const auto list = m_state->outputs.find(in.index_amount);
        // The ring needs ring_size outputs of the same amount on the chain, the real one among
        // them.
        if (list == m_state->outputs.end() || list->second.size() < ring_size)
          throw std::runtime_error("loopback daemon: too few outputs for a ring");
        std::vector<ring_candidate> candidates;
        candidates.reserve(list->second.size());
        // The whole list goes in, in order, so a candidate's position is its global index.
        for (const output_record& o : list->second)
          candidates.push_back({o.key, o.commitment, o.height, o.unlock_time});
        sources.push_back(ring_source(in, candidates, height, ring_size));
        in_sum += in.amount;
      }
    }
    // Builds a whole new transaction on each call, so the fee can be corrected by building again
    // from the same sources.
    const auto build = [&](std::uint64_t paid) {
      return ring_transfer(keys, subaddresses, sources, in_sum, destinations, change, paid);
    };
    // A fee given by the caller is used as it is, without comparing it with the rate, so a test
    // can pay too little.
    if (fee)
      return build(fee);
    transaction tx = build(transfer_fee);
    // The trial transaction supplies the weight. Its fee of 30000000 is worth 1500 bytes at 20000
    // each, so a heavier one or a higher rate leads to a second build.
    const std::uint64_t weight = get_transaction_weight(tx);
    if (fee_is_enough(transfer_fee, weight, fee_per_byte))
      return tx;
    // A larger fee may lengthen its varint and the change's; a margin of
    // bytes keeps the weight covered.
    return build(needed_fee(weight + 16, fee_per_byte));
  }

  void memory_chain::set_fee_per_byte(std::uint64_t fee)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Changes the fee estimate, the rate the admission checks read and what build_transfer pays;
    // transactions already pooled stay.
    m_state->fee_per_byte = fee;
  }

  // ---- the daemon's answers, each under the chain's lock

#define KAVREL_MEMORY_CHAIN_ANSWER(result, name, command)                                          \
  result memory_chain::name(const command::request_t& req, command::response_t& res)             \
  {                                                                                               \
    std::lock_guard<std::mutex> guard(m_state->lock);                                             \
    return m_state->name(req, res);                                                               \
  }

  // Each line makes a public method that takes the lock and passes the request to the state's
  // method of the same name. A new answer needs that state method and a line here, and the state
  // method must not lock again.
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_blocks, COMMAND_RPC_GET_BLOCKS_FAST)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_blocks_by_height, COMMAND_RPC_GET_BLOCKS_BY_HEIGHT)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_hashes, COMMAND_RPC_GET_HASHES_FAST)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_outs, COMMAND_RPC_GET_OUTPUTS_BIN)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_distribution, COMMAND_RPC_GET_OUTPUT_DISTRIBUTION)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_transactions, COMMAND_RPC_GET_TRANSACTIONS)
  KAVREL_MEMORY_CHAIN_ANSWER(void, pool_hashes, COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN)
  KAVREL_MEMORY_CHAIN_ANSWER(void, key_images_spent, COMMAND_RPC_IS_KEY_IMAGE_SPENT)
  KAVREL_MEMORY_CHAIN_ANSWER(void, send_raw_tx, COMMAND_RPC_SEND_RAW_TX)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_height, COMMAND_RPC_GET_HEIGHT)
  KAVREL_MEMORY_CHAIN_ANSWER(void, mining_status, COMMAND_RPC_MINING_STATUS)
  KAVREL_MEMORY_CHAIN_ANSWER(void, start_mining, COMMAND_RPC_START_MINING)
  KAVREL_MEMORY_CHAIN_ANSWER(void, stop_mining, COMMAND_RPC_STOP_MINING)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_version, COMMAND_RPC_GET_VERSION)
  KAVREL_MEMORY_CHAIN_ANSWER(void, get_info, COMMAND_RPC_GET_INFO)
  KAVREL_MEMORY_CHAIN_ANSWER(void, fee_estimate, COMMAND_RPC_GET_BASE_FEE_ESTIMATE)
  KAVREL_MEMORY_CHAIN_ANSWER(std::optional<rpc_refusal>, header_by_height, COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT)
  KAVREL_MEMORY_CHAIN_ANSWER(std::optional<rpc_refusal>, headers_range, COMMAND_RPC_GET_BLOCK_HEADERS_RANGE)
  KAVREL_MEMORY_CHAIN_ANSWER(void, output_histogram, COMMAND_RPC_GET_OUTPUT_HISTOGRAM)
  KAVREL_MEMORY_CHAIN_ANSWER(void, hard_fork_info, COMMAND_RPC_HARD_FORK_INFO)
  KAVREL_MEMORY_CHAIN_ANSWER(void, pool_backlog, COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG)
  KAVREL_MEMORY_CHAIN_ANSWER(std::optional<rpc_refusal>, test_mine, COMMAND_TEST_MINE)

#undef KAVREL_MEMORY_CHAIN_ANSWER
}
