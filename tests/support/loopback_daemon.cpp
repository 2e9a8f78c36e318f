#include "loopback_daemon.h"

#include <algorithm>
#include <ctime>
#include <atomic>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "byte_slice.h"
#include "crypto/hash.h"
#include "device/device.h"
#include "hex.h"
#include "loopback_daemon_admission.h"
#include "net/http_server_impl_base.h"
#include "net/jsonrpc_structs.h"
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
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"
#include "string_tools.h"

namespace kavrel_test
{
  namespace
  {
    namespace http = quex::net_utils::http;
    namespace kv = quex::serialization;
    using namespace quillstone;

    constexpr std::uint64_t first_timestamp = 1600000000;
    constexpr std::uint64_t block_interval = 120;
    constexpr std::uint64_t max_blocks_per_answer = 1000;
    constexpr std::uint64_t max_blocks_per_test_mine = 1000;
    constexpr std::uint64_t default_fee_per_byte = 20000;
    // What build_transfer pays unless the weight asks for more.
    constexpr std::uint64_t transfer_fee = 30000000;
    constexpr std::uint64_t spendable_age = 10;
    constexpr std::uint32_t rpc_version = (3u << 16) | 14u;

    std::string hex_of(const void* p, std::size_t n)
    {
      return quex::to_hex::string({static_cast<const std::uint8_t*>(p), n});
    }
    template <class T>
    std::string hex_of(const T& v)
    {
      return hex_of(&v, sizeof(v));
    }
    template <class T>
    bool pod_from_hex(const std::string& text, T& v)
    {
      if (text.size() != 2 * sizeof(T))
        return false;
      return quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&v), sizeof(T)}, {text.data(), text.size()});
    }

    struct tx_record
    {
      transaction tx;
      blobdata blob;
      crypto::hash id{};
      bool in_chain = false;
      std::uint64_t height = 0;
      std::uint64_t received_time = 0;
      bool double_spend_seen = false;
      bool relayed = true;
      std::vector<std::uint64_t> indices;
    };

    struct block_record
    {
      block b;
      blobdata blob;
      crypto::hash id{};
      crypto::hash miner_txid{};
      std::vector<crypto::hash> txids;
      std::uint64_t weight = 0;
      std::uint64_t reward = 0;
    };

    struct output_record
    {
      crypto::public_key key{};
      rct::key commitment{};
      std::uint64_t height = 0;
      std::uint64_t unlock_time = 0;
      crypto::hash txid{};
    };

    struct pool_event
    {
      std::uint64_t time;
      crypto::hash id;
      bool added;
    };

    // A JSON-RPC method's refusal: the code and message of its error object.
    struct rpc_refusal
    {
      std::int64_t code;
      std::string message;
    };

    struct fault_setting
    {
      daemon_fault fault = daemon_fault::none;
      std::chrono::milliseconds delay{0};
      std::size_t spare = 0;  // calls still answered as usual
    };

    // The amount under which an output is numbered.
    std::uint64_t index_amount(const transaction& tx, const tx_out& out)
    {
      return tx.version >= 2 ? 0 : out.amount;
    }

    rct::key output_commitment(const transaction& tx, std::size_t i)
    {
      if (tx.version >= 2 && tx.rct_signatures.type != rct::rct_type_null && i < tx.rct_signatures.outPk.size())
        return tx.rct_signatures.outPk[i].mask;
      return rct::zeroCommit(tx.vout[i].amount);
    }

    // A transaction as a daemon holds it: parsed back from its own blob.
    tx_record record_of(const transaction& built)
    {
      tx_record r;
      if (!tx_to_blob(built, r.blob) || !parse_and_validate_tx_from_blob(r.blob, r.tx, r.id))
        throw std::runtime_error("loopback daemon: a transaction that does not read back");
      return r;
    }
  }

  // Everything a daemon holds, so that it can be kept and put back whole.
  struct loopback_daemon::state_data
  {
    network_type net;
    std::uint8_t hf_version;
    // (version, first height) of each fork the chain has been at, in order.
    std::vector<std::pair<std::uint8_t, std::uint64_t>> forks;
    std::vector<block_record> blocks;
    std::unordered_map<crypto::hash, tx_record> txs;
    std::map<std::uint64_t, std::vector<output_record>> outputs;
    std::unordered_map<crypto::key_image, bool> spent;  // key image -> spent in the chain (else in the pool)
    std::vector<crypto::hash> pool;           // in arrival order
    std::vector<pool_event> pool_events;
    std::uint64_t clock = 1000;  // the daemon's time for pool changes
    std::uint64_t generated_coins = 0;
    std::uint64_t fee_per_byte = default_fee_per_byte;
    bool mining = false;
    bool wall_clock_dates = false;
    std::map<std::string, fault_setting> faults;
    std::map<std::string, std::size_t> counts;
    std::map<std::string, std::string> last_requests;
    std::map<std::string, loopback_daemon::handler> handlers;
  };

  struct loopback_daemon::state : loopback_daemon::state_data
  {
    mutable std::mutex lock;
    // What back_to_pristine() puts back; empty until keep_pristine().
    std::unique_ptr<const state_data> pristine;

    // ---- chain bookkeeping (under the lock)

    void index_outputs(tx_record& r)
    {
      r.indices.clear();
      for (std::size_t i = 0; i < r.tx.vout.size(); ++i)
      {
        output_record o;
        if (!get_output_public_key(r.tx.vout[i], o.key))
          throw std::runtime_error("loopback daemon: an output without a key");
        o.commitment = output_commitment(r.tx, i);
        o.height = r.height;
        o.unlock_time = r.tx.unlock_time;
        o.txid = r.id;
        auto& list = outputs[index_amount(r.tx, r.tx.vout[i])];
        r.indices.push_back(list.size());
        list.push_back(o);
      }
    }

    void append_block(block_record br, transaction miner_tx, const std::vector<tx_record>& block_txs)
    {
      const std::uint64_t h = blocks.size();
      tx_record miner = record_of(miner_tx);
      miner.in_chain = true;
      miner.height = h;
      index_outputs(miner);
      br.miner_txid = miner.id;
      br.weight = miner.blob.size();
      for (const tx_record& t : block_txs)
      {
        tx_record r = t;
        r.in_chain = true;
        r.height = h;
        index_outputs(r);
        for (const auto& in : r.tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            spent[k->k_image] = true;
        br.weight += r.blob.size();
        br.txids.push_back(r.id);
        drop_from_pool(r.id);
        txs[r.id] = std::move(r);
      }
      for (const auto& out : miner.tx.vout)
        generated_coins += out.amount;
      txs[miner.id] = std::move(miner);
      blocks.push_back(std::move(br));
    }

    // The coinbase paying `miner` the reward and the fees, and the block
    // holding it and `block_txs`, on top of the chain.
    std::uint64_t mine_block(const account_public_address& miner, const std::vector<tx_record>& block_txs)
    {
      std::uint64_t fees = 0;
      for (const tx_record& r : block_txs)
        fees += get_tx_fee(r.tx);
      const std::uint64_t h = blocks.size();
      block_record br;
      if (!construct_miner_tx(h, 0, generated_coins, 0, fees, miner, br.b.miner_tx, blobdata(), 10, hf_version))
        throw std::runtime_error("loopback daemon: the miner transaction was refused");
      br.b.major_version = hf_version;
      br.b.minor_version = hf_version;
      br.b.timestamp = first_timestamp + h * block_interval;
      if (wall_clock_dates)
        br.b.timestamp = std::max<std::uint64_t>(blocks.back().b.timestamp + 1,
                                                 static_cast<std::uint64_t>(std::time(nullptr)));
      br.b.prev_id = blocks.back().id;
      br.b.nonce = static_cast<std::uint32_t>(h);
      for (const tx_record& r : block_txs)
        br.b.tx_hashes.push_back(r.id);
      br.blob = block_to_blob(br.b);
      // The block a daemon serves is the one its blob reads back as.
      if (!parse_and_validate_block_from_blob(br.blob, br.b, br.id))
        throw std::runtime_error("loopback daemon: a block that does not read back");
      for (const auto& out : br.b.miner_tx.vout)
        br.reward += out.amount;
      const transaction miner_tx = br.b.miner_tx;
      append_block(std::move(br), miner_tx, block_txs);
      return h;
    }

    // The pool's transactions that can go into one block, in arrival order.
    std::vector<tx_record> pool_block_txs() const
    {
      std::vector<tx_record> chosen;
      std::unordered_set<crypto::key_image> used;
      for (const crypto::hash& id : pool)
      {
        const tx_record& r = txs.at(id);
        std::vector<crypto::key_image> images;
        for (const auto& in : r.tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            images.push_back(k->k_image);
        const bool fits = std::none_of(images.begin(), images.end(), [&](const crypto::key_image& image) {
          const auto s = spent.find(image);
          return used.count(image) || (s != spent.end() && s->second);
        });
        if (!fits)
          continue;
        used.insert(images.begin(), images.end());
        chosen.push_back(r);
      }
      return chosen;
    }

    // The reverse of append_block. Outputs are numbered in chain order, so
    // the top block's are the last of their lists.
    void pop_block(popped_txs what)
    {
      const block_record br = std::move(blocks.back());
      blocks.pop_back();
      const auto unindex = [this](const tx_record& r) {
        for (std::size_t i = r.tx.vout.size(); i-- > 0;)
        {
          const auto list = outputs.find(index_amount(r.tx, r.tx.vout[i]));
          list->second.pop_back();
          if (list->second.empty())
            outputs.erase(list);
        }
      };
      std::vector<tx_record> returned;
      for (auto id = br.txids.rbegin(); id != br.txids.rend(); ++id)
      {
        const auto found = txs.find(*id);
        unindex(found->second);
        for (const auto& in : found->second.tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            spent.erase(k->k_image);
        returned.push_back(std::move(found->second));
        txs.erase(found);
      }
      const auto miner = txs.find(br.miner_txid);
      unindex(miner->second);
      for (const auto& out : miner->second.tx.vout)
        generated_coins -= out.amount;
      txs.erase(miner);
      if (what == popped_txs::to_pool)
        for (auto r = returned.rbegin(); r != returned.rend(); ++r)
          add_pool_tx(std::move(*r));
    }

    void drop_from_pool(const crypto::hash& id)
    {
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
            if (s != spent.end() && !s->second)
              spent.erase(s);
          }
        txs.erase(found);
      }
      pool_events.push_back({++clock, id, false});
    }

    // False when a key image is spent already (the transaction is refused).
    bool add_pool_tx(tx_record r)
    {
      for (const auto& in : r.tx.vin)
        if (const auto* k = std::get_if<txin_to_key>(&in))
          if (spent.count(k->k_image))
            return false;
      for (const auto& in : r.tx.vin)
        if (const auto* k = std::get_if<txin_to_key>(&in))
          spent[k->k_image] = false;
      r.in_chain = false;
      r.height = 0;
      r.indices.clear();
      r.received_time = first_timestamp + blocks.size() * block_interval;
      pool.push_back(r.id);
      pool_events.push_back({++clock, r.id, true});
      txs[r.id] = std::move(r);
      return true;
    }

    const tx_record* find_tx(const crypto::hash& id) const
    {
      const auto it = txs.find(id);
      return it == txs.end() ? nullptr : &it->second;
    }

    std::uint64_t height_of(const crypto::hash& id) const
    {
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
      bi.indices.push_back({txs.at(blocks[h].miner_txid).indices});
      for (const crypto::hash& id : blocks[h].txids)
        bi.indices.push_back({txs.at(id).indices});
      return bi;
    }

    // The height of the newest id of the list that is on the chain, or none.
    std::optional<std::uint64_t> common_height(const std::vector<crypto::hash>& ids) const
    {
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
      if (req.requested_info != COMMAND_RPC_GET_BLOCKS_FAST::POOL_ONLY)
      {
        std::uint64_t start = req.start_height;
        if (!req.block_ids.empty())
        {
          const auto common = common_height(req.block_ids);
          if (!common)
          {
            res.status = "Failed";
            return;
          }
          start = std::max(start, *common);
        }
        res.start_height = start;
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
        res.daemon_time = clock;
        const bool incremental = req.pool_info_since != 0 && req.pool_info_since <= clock;
        res.pool_info_extent = incremental ? COMMAND_RPC_GET_BLOCKS_FAST::INCREMENTAL : COMMAND_RPC_GET_BLOCKS_FAST::FULL;
        std::unordered_set<crypto::hash> added;
        if (incremental)
        {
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
          res.outs.clear();
          res.status = "Failed";
          return;
        }
        const output_record& r = list->second[o.index];
        COMMAND_RPC_GET_OUTPUTS_BIN::outs_entry e{};
        e.key = r.key;
        e.mask = r.commitment;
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
        std::vector<std::uint64_t> per_height(blocks.size(), 0);
        const auto list = outputs.find(amount);
        if (list != outputs.end())
          for (const output_record& o : list->second)
            ++per_height[o.height];
        std::uint64_t before = 0;
        for (std::uint64_t h = 0; h < req.from_height; ++h)
          before += per_height[h];
        std::uint64_t sum = before;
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
      hr.depth = blocks.size() - 1 - h;
      hr.hash = hex_of(br.id);
      hr.difficulty = 1;
      hr.wide_difficulty = "0x1";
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
        const tx_record* r = pod_from_hex(text, id) ? find_tx(id) : nullptr;
        if (!r)
        {
          res.missed_tx.push_back(text);
          continue;
        }
        COMMAND_RPC_GET_TRANSACTIONS::entry e{};
        e.tx_hash = hex_of(r->id);
        if (req.prune && r->tx.version >= 2)
        {
          const std::size_t base = r->tx.unprunable_size.load();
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
          e.confirmations = blocks.size() - r->height;
          e.block_timestamp = blocks[r->height].b.timestamp;
          e.output_indices = r->indices;
        }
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
        if (!pod_from_hex(text, ki))
        {
          res.spent_status.clear();
          res.status = "Failed";
          return;
        }
        const auto it = spent.find(ki);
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
      if (req.blocks == 0 || req.blocks > max_blocks_per_test_mine)
        return rpc_refusal{-3, "blocks must be 1 to " + std::to_string(max_blocks_per_test_mine)};
      for (std::uint64_t i = 0; i < req.blocks; ++i)
        mine_block(info.address, pool_block_txs());
      res.height = blocks.size();
      res.status = rpc_status_ok;
      return std::nullopt;
    }

    void mining_status(const COMMAND_RPC_MINING_STATUS::request_t&, COMMAND_RPC_MINING_STATUS::response_t& res) const
    {
      res.active = mining;
      res.threads_count = mining ? 1 : 0;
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
      res.adjusted_time = blocks.back().b.timestamp + block_interval;
      res.synchronized = true;
      res.version = "loopback";
      res.status = rpc_status_ok;
    }

    std::optional<rpc_refusal> header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                                                COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res) const
    {
      const std::uint64_t top = blocks.size() - 1;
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
        if (!req.amounts.empty() && !std::count(req.amounts.begin(), req.amounts.end(), entry.first))
          continue;
        COMMAND_RPC_GET_OUTPUT_HISTOGRAM::histogram_entry h{};
        h.amount = entry.first;
        h.total_instances = entry.second.size();
        for (const output_record& o : entry.second)
        {
          if (o.unlock_time <= blocks.size() && o.height + 10 <= blocks.size())
            ++h.unlocked_instances;
          if (req.recent_cutoff && blocks[o.height].b.timestamp >= req.recent_cutoff)
            ++h.recent_instances;
        }
        if (h.total_instances < req.min_count || (req.max_count && h.total_instances > req.max_count))
          continue;
        res.histogram.push_back(h);
      }
      res.status = rpc_status_ok;
    }

    void hard_fork_info(const COMMAND_RPC_HARD_FORK_INFO::request_t& req,
                        COMMAND_RPC_HARD_FORK_INFO::response_t& res) const
    {
      res.version = req.version ? req.version : hf_version;
      res.enabled = res.version <= hf_version;
      // A fork the chain has not reached is not scheduled: a wallet reading
      // height 0 would take its rules as in force.
      res.earliest_height = std::numeric_limits<std::uint64_t>::max();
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
        res.backlog.push_back({get_transaction_weight(r.tx, r.blob.size()), get_tx_fee(r.tx), r.received_time});
      }
      res.status = rpc_status_ok;
    }
  };

  namespace
  {
    using state = loopback_daemon::state;

    // The chain and pool as the admission checks read them.
    class admission_view : public admission_chain
    {
    public:
      explicit admission_view(const state& s) : m_s(s) {}
      std::uint8_t hf_version() const override { return m_s.hf_version; }
      std::uint64_t height() const override { return m_s.blocks.size(); }
      std::uint64_t adjusted_time() const override { return m_s.blocks.back().b.timestamp + block_interval; }
      std::uint64_t fee_per_byte() const override { return m_s.fee_per_byte; }
      key_image_use key_image(const crypto::key_image& image) const override
      {
        const auto it = m_s.spent.find(image);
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
        return std::count_if(list->second.begin(), list->second.end(), [this](const output_record& o) {
          return o.height + spendable_age <= m_s.blocks.size();
        });
      }
      std::optional<ring_member> output(std::uint64_t amount, std::uint64_t index) const override
      {
        const auto list = m_s.outputs.find(amount);
        if (list == m_s.outputs.end() || index >= list->second.size())
          return std::nullopt;
        const output_record& o = list->second[index];
        return ring_member{o.key, o.commitment, o.unlock_time, o.height};
      }

    private:
      const state& m_s;
    };
  }

  void loopback_daemon::state::send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req,
                                           COMMAND_RPC_SEND_RAW_TX::response_t& res)
  {
    std::string blob;
    tx_record r;
    if (!quex::from_hex::to_string(blob, {req.tx_as_hex.data(), req.tx_as_hex.size()}))
    {
      res.status = "Failed";
      res.invalid_input = true;
      res.reason = "Failed to parse transaction";
      return;
    }
    if (!admit_transaction(admission_view(*this), blob, req.do_sanity_checks, res, r.tx, r.id))
      return;
    r.blob = std::move(blob);
    r.relayed = !req.do_not_relay;
    add_pool_tx(std::move(r));
    if (req.do_not_relay)
    {
      res.not_relayed = true;
      res.reason = "Not relayed";
    }
    res.status = rpc_status_ok;
  }

  namespace
  {

    // The daemon's answer to one request.
    struct reply
    {
      int code = 200;
      std::string body;
      std::string mime = "application/json";
    };

    reply plain_text(int code, const char* text)
    {
      reply r;
      r.code = code;
      r.body = text;
      r.mime = "text/plain";
      return r;
    }

    template <class t_record>
    bool load_json(const std::string& body, t_record& record)
    {
      try
      {
        return kv::load_t_from_json(record, body);
      }
      catch (const std::exception&)
      {
        return false;
      }
    }

    template <class t_record>
    bool load_bin(const std::string& body, t_record& record)
    {
      try
      {
        return kv::load_t_from_binary(record, quex::strspan(body));
      }
      catch (const std::exception&)
      {
        return false;
      }
    }

    template <class t_record>
    reply json_reply(const t_record& record)
    {
      reply r;
      kv::store_t_to_json(record, r.body);
      return r;
    }

    template <class t_record>
    reply bin_reply(const t_record& record)
    {
      reply r;
      quex::byte_slice bytes;
      kv::store_t_to_binary(record, bytes);
      r.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      r.mime = "application/octet-stream";
      return r;
    }

    template <class t_command>
    bool load_params(kv::portable_storage& envelope, typename t_command::request& params)
    {
      quex::json_rpc::request<typename t_command::request> call;
      if (!call.load(envelope))
        return false;
      params = call.params;
      return true;
    }

    template <class t_result>
    reply rpc_result(const kv::storage_entry& id, const t_result& result)
    {
      quex::json_rpc::response<t_result> envelope;
      envelope.jsonrpc = "2.0";
      envelope.id = id;
      envelope.result = result;
      return json_reply(envelope);
    }

    reply rpc_error(const kv::storage_entry& id, std::int64_t code, const std::string& message)
    {
      quex::json_rpc::error_response envelope;
      envelope.jsonrpc = "2.0";
      envelope.id = id;
      envelope.error.code = code;
      envelope.error.message = message;
      return json_reply(envelope);
    }

    // How a request is read: a binary key-value body (the ".bin" endpoints),
    // a JSON body (for a JSON-RPC method, its "params"), or not at all.
    enum class request_form
    {
      binary,
      json,
      unread,
    };

    // An endpoint's answer to a request body and a JSON-RPC method's answer
    // to the request read as JSON; both run under the daemon's lock.
    using endpoint_answer = std::function<reply(state&, const std::string& body)>;
    using method_answer =
      std::function<reply(state&, kv::portable_storage& envelope, const kv::storage_entry& id)>;

    // A row of the endpoint table. The work is a member function of the
    // state or a callable taking the state, with the command's request and
    // response; a request that does not read answers 400. The answer is in
    // the request's form (JSON for an unread request).
    template <class t_command, class t_work>
    std::pair<const std::string, endpoint_answer> endpoint_row(std::string path, request_form form, t_work work)
    {
      return {std::move(path), [form, work](state& s, const std::string& body) {
                typename t_command::request req;
                if ((form == request_form::binary && !load_bin(body, req)) ||
                    (form == request_form::json && !load_json(body, req)))
                  return plain_text(400, "Bad request");
                typename t_command::response res;
                std::invoke(work, s, req, res);
                return form == request_form::binary ? bin_reply(res) : json_reply(res);
              }};
    }

    // A row of the method table: as an endpoint row, with params that do
    // not read answered by error -32602, and a work that may refuse with an
    // error object of its own (when it returns an optional rpc_refusal).
    template <class t_command, class t_work>
    std::pair<const std::string, method_answer> method_row(std::string name, request_form form, t_work work)
    {
      return {std::move(name), [form, work](state& s, kv::portable_storage& envelope, const kv::storage_entry& id) {
                typename t_command::request req;
                if (form == request_form::json && !load_params<t_command>(envelope, req))
                  return rpc_error(id, -32602, "Invalid params");
                typename t_command::response res;
                using outcome = std::invoke_result_t<const t_work&, state&, typename t_command::request&,
                                                     typename t_command::response&>;
                if constexpr (!std::is_void_v<outcome>)
                {
                  if (const std::optional<rpc_refusal> refusal = std::invoke(work, s, req, res))
                    return rpc_error(id, refusal->code, refusal->message);
                }
                else
                  std::invoke(work, s, req, res);
                return rpc_result(id, res);
              }};
    }

    // The endpoints the daemon serves besides "/json_rpc"; adding one is a row.
    const std::map<std::string, endpoint_answer>& endpoints()
    {
      using form = request_form;
      static const std::map<std::string, endpoint_answer> table = {
        endpoint_row<COMMAND_RPC_GET_BLOCKS_FAST>("/getblocks.bin", form::binary, &state::get_blocks),
        endpoint_row<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>("/getblocks_by_height.bin", form::binary,
                                                       &state::get_blocks_by_height),
        endpoint_row<COMMAND_RPC_GET_HASHES_FAST>("/gethashes.bin", form::binary, &state::get_hashes),
        endpoint_row<COMMAND_RPC_GET_OUTPUTS_BIN>("/get_outs.bin", form::binary, &state::get_outs),
        endpoint_row<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>("/get_output_distribution.bin", form::binary,
                                                          &state::get_distribution),
        endpoint_row<COMMAND_RPC_GET_TRANSACTIONS>("/gettransactions", form::json, &state::get_transactions),
        // Answered in JSON, as the client asks for it.
        endpoint_row<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(
          "/get_transaction_pool_hashes.bin", form::json,
          [](const state& s, const auto&, auto& res) {
            res.tx_hashes = s.pool;
            res.status = rpc_status_ok;
          }),
        endpoint_row<COMMAND_RPC_IS_KEY_IMAGE_SPENT>("/is_key_image_spent", form::json, &state::key_images_spent),
        endpoint_row<COMMAND_RPC_SEND_RAW_TX>("/sendrawtransaction", form::json, &state::send_raw_tx),
        endpoint_row<COMMAND_RPC_GET_HEIGHT>("/getheight", form::unread,
                                             [](const state& s, const auto&, auto& res) {
                                               res.height = s.blocks.size();
                                               res.hash = hex_of(s.blocks.back().id);
                                               res.status = rpc_status_ok;
                                             }),
        endpoint_row<COMMAND_RPC_MINING_STATUS>("/mining_status", form::unread, &state::mining_status),
        endpoint_row<COMMAND_RPC_START_MINING>("/start_mining", form::unread,
                                               [](state& s, const auto&, auto& res) {
                                                 s.mining = true;
                                                 res.status = rpc_status_ok;
                                               }),
        endpoint_row<COMMAND_RPC_STOP_MINING>("/stop_mining", form::unread,
                                              [](state& s, const auto&, auto& res) {
                                                s.mining = false;
                                                res.status = rpc_status_ok;
                                              }),
        endpoint_row<COMMAND_RPC_GET_PUBLIC_NODES>("/get_public_nodes", form::unread,
                                                   [](const state&, const auto&, auto& res) {
                                                     res.status = rpc_status_ok;
                                                   }),
      };
      return table;
    }

    // The JSON-RPC methods of "/json_rpc"; adding one is a row.
    const std::map<std::string, method_answer>& methods()
    {
      using form = request_form;
      static const std::map<std::string, method_answer> table = {
        method_row<COMMAND_RPC_GET_VERSION>("get_version", form::unread, &state::get_version),
        method_row<COMMAND_RPC_GET_INFO>("get_info", form::unread, &state::get_info),
        method_row<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>("get_fee_estimate", form::json,
                                                      [](const state& s, const auto&, auto& res) {
                                                        const std::uint64_t fee = s.fee_per_byte;
                                                        res.fee = fee;
                                                        res.fees = {fee, 4 * fee, 16 * fee, 200 * fee};
                                                        res.quantization_mask = 10000;
                                                        res.status = rpc_status_ok;
                                                      }),
        method_row<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>("getblockheaderbyheight", form::json,
                                                           &state::header_by_height),
        method_row<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>("getblockheadersrange", form::json, &state::headers_range),
        method_row<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>("get_output_histogram", form::json, &state::output_histogram),
        method_row<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(
          "get_output_distribution", form::json,
          [](const state& s, const auto& req, auto& res) -> std::optional<rpc_refusal> {
            s.get_distribution(req, res);
            if (res.status != rpc_status_ok)
              return rpc_refusal{-1, "Failed to get output distribution"};
            return std::nullopt;
          }),
        method_row<COMMAND_RPC_HARD_FORK_INFO>("hard_fork_info", form::json, &state::hard_fork_info),
        method_row<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>("get_txpool_backlog", form::unread, &state::pool_backlog),
        method_row<COMMAND_TEST_MINE>("test_mine", form::json, &state::test_mine),
      };
      return table;
    }

    // Methods that change the chain at a caller's word: answered to
    // loopback peers only.
    bool is_control_method(const std::string& method) { return method == "test_mine"; }
  }

  class loopback_daemon::server : public quex::http_server_impl_base<loopback_daemon::server>
  {
  public:
    explicit server(loopback_daemon::state& st) : m_state(st) {}
    ~server() override
    {
      m_net_server.send_stop_signal();
      m_net_server.timed_wait_server_stop(10000);
    }

    void start(const std::string& port)
    {
      const auto rng = [](std::size_t size, std::uint8_t* out) {
        for (std::size_t i = 0; i < size; ++i)
          out[i] = static_cast<std::uint8_t>(i * 29 + 7);
      };
      if (!init(rng, port, "127.0.0.1", "::1", false, true))
        throw std::runtime_error("loopback daemon: cannot bind 127.0.0.1:" + port);
      if (!run(3, false))
        throw std::runtime_error("loopback daemon: cannot start its threads");
    }

    std::string port() { return std::to_string(m_net_server.get_binded_port()); }

    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             quex::net_utils::connection_context_base& context) override
    {
      std::string target = request.m_URI;
      const std::size_t query = target.find('?');
      if (query != std::string::npos)
        target.resize(query);

      // A JSON-RPC call is also counted and made to fail by its method.
      std::string method;
      kv::storage_entry id = std::string("0");
      if (target == "/json_rpc")
      {
        kv::portable_storage stg;
        if (stg.load_from_json(request.m_body))
        {
          try
          {
            stg.get_value("method", method, nullptr);
            stg.get_value("id", id, nullptr);
          }
          catch (const std::exception&)
          {
          }
        }
      }

      fault_setting fault;
      loopback_daemon::handler own;
      {
        std::lock_guard<std::mutex> guard(m_state.lock);
        for (const std::string& t : {target, method.empty() ? std::string() : "json_rpc:" + method})
        {
          if (t.empty())
            continue;
          ++m_state.counts[t];
          m_state.last_requests[t] = request.m_body;
          const auto f = m_state.faults.find(t);
          if (f != m_state.faults.end())
          {
            if (f->second.spare)
              --f->second.spare;
            else
              fault = f->second;
          }
          const auto h = m_state.handlers.find(t);
          if (h != m_state.handlers.end())
            own = h->second;
        }
      }

      // The peer decides before any fault or handler.
      reply r = is_control_method(method) && !context.m_peer_address.is_loopback()
                        ? rpc_error(id, -1, method + " is answered to loopback peers only")
                        : respond(fault, own, target, method, id, request.m_body);
      response.m_response_code = r.code;
      response.m_response_comment = r.code == 200 ? "OK" : r.code == 404 ? "Not found" : "Bad request";
      response.m_body = std::move(r.body);
      response.m_mime_type = r.mime;
      return true;
    }

  private:
    reply respond(const fault_setting& fault, const loopback_daemon::handler& own, const std::string& target,
                  const std::string& method, const kv::storage_entry& id, const std::string& body)
    {
      reply r;
      switch (fault.fault)
      {
      case daemon_fault::not_found:
        r.code = 404;
        r.body = "Not found";
        r.mime = "text/plain";
        break;
      case daemon_fault::empty_body:
        break;
      case daemon_fault::not_json:
        r.body = "<html>busy</html>";
        r.mime = "text/html";
        break;
      case daemon_fault::slow:
        std::this_thread::sleep_for(fault.delay);
        r = answer(target, method, id, body, false);
        break;
      case daemon_fault::rpc_error:
      case daemon_fault::none:
        if (own && fault.fault == daemon_fault::none)
          r.body = own(body, [&] { return answer(target, method, id, body, false).body; });
        else
          r = answer(target, method, id, body, fault.fault == daemon_fault::rpc_error);
        break;
      }
      return r;
    }

    reply answer(const std::string& target, const std::string& method, const kv::storage_entry& id,
                 const std::string& body, bool failed)
    {
      std::lock_guard<std::mutex> guard(m_state.lock);
      if (target == "/json_rpc")
        return json_rpc(method, id, body, failed);
      const auto found = endpoints().find(target);
      if (found == endpoints().end())
        return plain_text(404, "Not found");
      reply r = found->second(m_state, body);
      if (failed && r.code == 200)
      {
        // The same answer with the daemon's refusal in "status".
        kv::portable_storage stg;
        const bool bin = r.mime == "application/octet-stream";
        if (bin ? stg.load_from_binary(quex::strspan(r.body)) : stg.load_from_json(r.body))
        {
          stg.set_value("status", std::string("Failed"), nullptr);
          if (bin)
          {
            quex::byte_slice bytes;
            stg.store_to_binary(bytes);
            r.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          }
          else
          {
            r.body.clear();
            stg.dump_as_json(r.body);
          }
        }
      }
      return r;
    }

    reply json_rpc(const std::string& method, const kv::storage_entry& id, const std::string& body, bool failed)
    {
      kv::portable_storage envelope;
      if (!envelope.load_from_json(body))
        return rpc_error(id, -32700, "Parse error");
      if (method.empty())
        return rpc_error(id, -32600, "Invalid Request");
      if (failed)
        return rpc_error(id, -1, "injected failure");
      const auto found = methods().find(method);
      if (found == methods().end())
        return rpc_error(id, -32601, "Method not found");
      return found->second(m_state, envelope, id);
    }

    loopback_daemon::state& m_state;
  };

  loopback_daemon::loopback_daemon(network_type net, std::uint8_t hard_fork_version, const std::string& port)
    : m_state(std::make_unique<state>())
  {
    m_state->net = net;
    m_state->hf_version = hard_fork_version;
    m_state->forks.emplace_back(1, 0);
    if (hard_fork_version > 1)
      m_state->forks.emplace_back(hard_fork_version, 1);
    const config_t& config = get_config(net);
    block_record genesis;
    if (!generate_genesis_block(genesis.b, config.genesis_tx, config.genesis_nonce))
      throw std::runtime_error("loopback daemon: no genesis block");
    genesis.blob = block_to_blob(genesis.b);
    if (!get_block_hash(genesis.b, genesis.id))
      throw std::runtime_error("loopback daemon: no genesis block id");
    for (const auto& out : genesis.b.miner_tx.vout)
      genesis.reward += out.amount;
    const transaction genesis_tx = genesis.b.miner_tx;
    m_state->append_block(std::move(genesis), genesis_tx, {});
    m_server = std::make_unique<server>(*m_state);
    m_server->start(port);
  }

  namespace
  {
    // The daemons that keep a pristine state, for all_back_to_pristine().
    std::mutex pristine_daemons_lock;
    std::vector<loopback_daemon*>& pristine_daemons()
    {
      static std::vector<loopback_daemon*> list;
      return list;
    }
  }

  loopback_daemon::~loopback_daemon()
  {
    {
      std::lock_guard<std::mutex> guard(pristine_daemons_lock);
      auto& list = pristine_daemons();
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    m_server.reset();
  }

  void loopback_daemon::keep_pristine()
  {
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      m_state->pristine = std::make_unique<const state_data>(static_cast<const state_data&>(*m_state));
    }
    std::lock_guard<std::mutex> guard(pristine_daemons_lock);
    auto& list = pristine_daemons();
    if (std::find(list.begin(), list.end(), this) == list.end())
      list.push_back(this);
  }

  void loopback_daemon::back_to_pristine()
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->pristine)
      static_cast<state_data&>(*m_state) = *m_state->pristine;
  }

  void loopback_daemon::all_back_to_pristine()
  {
    std::lock_guard<std::mutex> guard(pristine_daemons_lock);
    for (loopback_daemon* daemon : pristine_daemons())
      daemon->back_to_pristine();
  }

  std::string loopback_daemon::port() const { return m_server->port(); }
  std::string loopback_daemon::url() const { return "http://" + host() + ":" + port(); }

  std::uint64_t loopback_daemon::add_block(const account_public_address& miner, const std::vector<transaction>& txs)
  {
    std::vector<tx_record> records;
    for (const transaction& tx : txs)
      records.push_back(record_of(tx));
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->mine_block(miner, records);
  }

  void loopback_daemon::set_hard_fork_version(std::uint8_t version)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (version <= m_state->hf_version)
      throw std::invalid_argument("loopback daemon: a fork goes up");
    m_state->hf_version = version;
    m_state->forks.emplace_back(version, m_state->blocks.size());
  }

  void loopback_daemon::date_blocks_by_the_clock()
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->wall_clock_dates = true;
  }

  std::uint64_t loopback_daemon::add_block_from_pool(const account_public_address& miner)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->mine_block(miner, m_state->pool_block_txs());
  }

  void loopback_daemon::pop_blocks(std::size_t n, popped_txs txs)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (n >= m_state->blocks.size())
      throw std::out_of_range("loopback daemon: " + std::to_string(n) + " blocks cannot be popped from a chain of " +
                              std::to_string(m_state->blocks.size()));
    while (n--)
      m_state->pop_block(txs);
  }

  void loopback_daemon::add_to_pool(const transaction& tx, bool double_spend_seen)
  {
    tx_record r = record_of(tx);
    r.double_spend_seen = double_spend_seen;
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (!m_state->add_pool_tx(std::move(r)))
      throw std::runtime_error("loopback daemon: the pool refuses a double spend");
  }

  void loopback_daemon::remove_from_pool(const crypto::hash& txid)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->drop_from_pool(txid);
  }

  std::uint64_t loopback_daemon::height() const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->blocks.size();
  }

  crypto::hash loopback_daemon::block_id(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->blocks.at(h).id;
  }

  blobdata loopback_daemon::block_blob(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->blocks.at(h).blob;
  }

  block loopback_daemon::block_at(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->blocks.at(h).b;
  }

  std::vector<blobdata> loopback_daemon::block_tx_blobs(std::uint64_t h) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    std::vector<blobdata> blobs;
    for (const crypto::hash& id : m_state->blocks.at(h).txids)
      blobs.push_back(m_state->txs.at(id).blob);
    return blobs;
  }

  std::vector<std::uint64_t> loopback_daemon::output_indices(const crypto::hash& txid) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    const tx_record* r = m_state->find_tx(txid);
    return r && r->in_chain ? r->indices : std::vector<std::uint64_t>();
  }

  std::vector<crypto::hash> loopback_daemon::pool_ids() const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->pool;
  }

  std::vector<chain_output> loopback_daemon::find_outputs(const account_keys& keys,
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
        if (!dev.generate_key_derivation(R, keys.m_view_secret_key, derivation))
          continue;
        std::vector<crypto::key_derivation> additional_derivations(additional.size());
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
          o.global_index = r.indices[i];
          o.commitment = output_commitment(r.tx, i);
          o.txid = r.id;
          o.height = r.height;
          o.index_in_tx = i;
          o.tx_pub_key = R;
          o.additional_tx_keys = additional;
          o.subaddress = info->index;
          o.amount = r.tx.vout[i].amount;
          o.mask = rct::identity;
          // A version-2 coinbase output is spent as a RingCT one, of mask 1.
          o.rct = r.tx.version >= 2;
          if (r.tx.version >= 2 && r.tx.rct_signatures.type != rct::rct_type_null)
          {
            crypto::ec_scalar amount_key;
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

  transaction loopback_daemon::build_transfer(const account_keys& keys, const subaddress_map& subaddresses,
                                              const std::vector<chain_output>& inputs,
                                              const std::vector<tx_destination_entry>& destinations,
                                              const account_public_address& change, std::size_t ring_size,
                                              std::uint64_t fee) const
  {
    std::vector<tx_source_entry> sources;
    std::uint64_t in_sum = 0;
    std::uint64_t fee_per_byte = 0;
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      fee_per_byte = m_state->fee_per_byte;
      const std::uint64_t height = m_state->blocks.size();
      for (const chain_output& in : inputs)
      {
        const auto list = m_state->outputs.find(in.index_amount);
        if (list == m_state->outputs.end() || list->second.size() < ring_size)
          throw std::runtime_error("loopback daemon: too few outputs for a ring");
        std::vector<ring_candidate> candidates;
        candidates.reserve(list->second.size());
        for (const output_record& o : list->second)
          candidates.push_back({o.key, o.commitment, o.height, o.unlock_time});
        sources.push_back(ring_source(in, candidates, height, ring_size));
        in_sum += in.amount;
      }
    }
    const auto build = [&](std::uint64_t paid) {
      return ring_transfer(keys, subaddresses, sources, in_sum, destinations, change, paid);
    };
    if (fee)
      return build(fee);
    transaction tx = build(transfer_fee);
    const std::uint64_t weight = get_transaction_weight(tx);
    if (fee_is_enough(transfer_fee, weight, fee_per_byte))
      return tx;
    // A larger fee may lengthen its varint and the change's; a margin of
    // bytes keeps the weight covered.
    return build(needed_fee(weight + 16, fee_per_byte));
  }

  void loopback_daemon::set_fee_per_byte(std::uint64_t fee)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->fee_per_byte = fee;
  }

  void loopback_daemon::fail(const std::string& target, daemon_fault fault, std::chrono::milliseconds delay,
                             std::size_t after)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->faults[target] = {fault, delay, after};
  }

  void loopback_daemon::clear_faults()
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->faults.clear();
  }

  std::size_t loopback_daemon::calls(const std::string& target) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    const auto it = m_state->counts.find(target);
    return it == m_state->counts.end() ? 0 : it->second;
  }

  std::string loopback_daemon::last_request(const std::string& target) const
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    const auto it = m_state->last_requests.find(target);
    return it == m_state->last_requests.end() ? std::string() : it->second;
  }

  void loopback_daemon::set_handler(const std::string& target, handler h)
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (h)
      m_state->handlers[target] = std::move(h);
    else
      m_state->handlers.erase(target);
  }
}
