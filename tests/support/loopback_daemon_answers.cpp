/*
 * Builds handlers that let the daemon compute its own answer first and then alter the text on its
 * way out. Two of them decode that answer into its response type, change the fields and encode it
 * again, and hand back the original text if it does not decode; the third works on the raw bytes.
 * Handlers limited to a number of answers share one atomic count among all copies of the handler,
 * so calls that arrive together cannot alter more answers than asked for.
 */
#include "loopback_daemon_answers.h"

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "byte_slice.h"

#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage_template_helper.h"

namespace kavrel_test
{
  loopback_daemon::handler gettransactions_shape(tx_answer_shape shape)
  {
    return [shape](const std::string&, const std::function<std::string()>& builtin) {
      const std::string original = builtin();
      quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res;
      if (!quex::serialization::load_t_from_json(res, original))
        return original;
      // A pruned or split entry's text is its parts joined.
      std::vector<std::string> hex;
      // The texts are gathered before the switch, because some shapes clear the entries they come
      // from.
      for (const auto& e : res.txs)
        hex.push_back(e.as_hex.empty() ? e.pruned_as_hex + e.prunable_as_hex : e.as_hex);
      switch (shape)
      {
      case tx_answer_shape::entries:
        res.txs_as_hex.clear();
        break;
      case tx_answer_shape::hex:
        res.txs.clear();
        res.txs_as_hex = hex;
        break;
      case tx_answer_shape::both:
        res.txs_as_hex = hex;
        break;
      case tx_answer_shape::none:
        res.txs.clear();
        res.txs_as_hex.clear();
        break;
      case tx_answer_shape::twice:
      {
        // The copy is needed: a vector must not insert a range of its own elements, as growing
        // would invalidate the iterators. Two entries a, b become a, b, a, b.
        const auto entries = res.txs;
        res.txs.insert(res.txs.end(), entries.begin(), entries.end());
        res.txs_as_hex = hex;
        res.txs_as_hex.insert(res.txs_as_hex.end(), hex.begin(), hex.end());
        break;
      }
      }
      std::string body;
      quex::serialization::store_t_to_json(res, body);
      return body;
    };
  }

  loopback_daemon::handler getblocks_bent(std::function<void(quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response&)> change,
                                          std::size_t times)
  {
    // The count lives behind a shared pointer because std::function copies its target and an
    // atomic cannot be copied.
    auto left = std::make_shared<std::atomic<std::size_t>>(times);
    return [change, left](const std::string&, const std::function<std::string()>& builtin) {
      const std::string original = builtin();
      // Takes one from the count unless it is already zero. A failed exchange reloads `n`, so with
      // one left and two calls at once, one call gets it and the other sees 0 and returns the
      // original. A plain decrement could wrap below zero.
      std::size_t n = left->load();
      while (n != 0 && !left->compare_exchange_weak(n, n - 1))
      {
      }
      if (n == 0)
        return original;
      quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response res;
      // The count has been taken by now, so an answer that does not decode still uses up one of
      // `times`.
      if (!quex::serialization::load_t_from_binary(res, quex::strspan(original)))
        return original;
      change(res);
      quex::byte_slice out;
      if (!quex::serialization::store_t_to_binary(res, out))
        return original;
      return std::string(reinterpret_cast<const char*>(out.data()), out.size());
    };
  }

  loopback_daemon::handler bit_flipped(std::uint64_t seed, std::size_t times)
  {
    auto left = std::make_shared<std::atomic<std::size_t>>(times);
    return [seed, left](const std::string&, const std::function<std::string()>& builtin) {
      std::string body = builtin();
      std::size_t n = left->load();
      while (n != 0 && !left->compare_exchange_weak(n, n - 1))
      {
      }
      // An empty body has no bit to flip, and the modulo below would divide by zero.
      if (n == 0 || body.empty())
        return body;
      // The generator starts afresh on every call, so bodies of equal length have the same bit
      // flipped each time.
      std::mt19937_64 draw(seed);
      // Bits are numbered through the whole body: bit 19 is bit 3 of byte 2, flipped with the mask
      // 8.
      const std::uint64_t bit = draw() % (8 * body.size());
      body[bit / 8] = static_cast<char>(body[bit / 8] ^ (1u << (bit % 8)));
      return body;
    };
  }
}
