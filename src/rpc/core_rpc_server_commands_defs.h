// Request and response records of every daemon call the wallet makes, with
// their key-value field maps. Each command is a record holding `request_t`
// and `response_t`; callers use the value-initialised `request` and
// `response`, so a key the peer leaves out reads as 0, false or empty.
//
// Wire rules shared by all of them: a key is the field's name; a field with a
// default (the _OPT forms) is written only when it differs from it and takes
// it back when absent; a 32-byte value travels as a string of its raw bytes,
// and a list of them as one string of all their bytes back to back. Maps
// that test a field read earlier (GET_BLOCKS_FAST's pool part, a
// transaction entry's "in_pool", a distribution's "binary" and "compress")
// run in the order written here.
//
// A map's `load` throws when a value cannot be converted to its field, and
// when a blob has the wrong length (a 32-byte value of another size, a list
// whose length is not a whole number of elements): such an answer is not
// what a daemon sends, and reading it as empty or zero would hide that. The
// call helpers (net/http_abstract_invoke.h) catch the exception, log it and
// fail the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "misc_language.h"
#include "quillstone_basic/quillstone_basic.h"
#include "ringct/rct_types.h"
#include "serialization/keyvalue_serialization.h"

namespace quillstone
{
  namespace rpc_detail
  {
    // False when the key is absent. A stored blob of another length than
    // `size` logs the blob-size record ("serialization") and throws.
    bool load_checked_blob(quex::serialization::portable_storage& stg, quex::serialization::hsection parent,
                           const char* name, void* out, std::size_t size, const char* type_name);
    // The stored bytes (read in place, or converted into `converted`); null
    // when the key is absent. A length that is not a multiple of
    // `element_size` logs the blob-length record ("serialization") and throws.
    const std::string* load_checked_blob_list(quex::serialization::portable_storage& stg,
                                              quex::serialization::hsection parent, const char* name,
                                              std::string& converted, std::size_t element_size,
                                              const char* type_name);

    // Moves the string stored under the name into `out` instead of copying
    // it, leaving the document's entry empty: for the blocks and
    // transactions of an answer, whose document is read once and dropped.
    // False when the key is absent; an entry of another kind is refused by
    // the converters (throws).
    bool take_stored_string(quex::serialization::portable_storage& stg, quex::serialization::hsection parent,
                            const char* name, std::string& out);

    // Lets a field map name a large string once for both directions: storing copies it into the
    // document like an ordinary field, loading takes it out of there. With an absent key the
    // result is false and `member` keeps the value it had.
    template <bool is_store, class t_string>
    bool taken_string(t_string& member, quex::serialization::portable_storage& stg,
                      quex::serialization::hsection parent, const char* name)
    {
      // The branch not chosen is discarded at compile time, so a const member can be stored
      // although the loader needs a writable std::string.
      if constexpr (is_store)
        return quex::serialization::kv_field<true>(member, stg, parent, name);
      else
        return take_stored_string(stg, parent, name, member);
    }

    // Loading writes sizeof(t_pod) bytes straight over the member, so the type's bytes must be its
    // whole value, as in a 32-byte hash. Nothing is written when the key is absent or the length
    // is wrong, since the length is checked before the copy. The type's name is passed on for the
    // log record only.
    template <bool is_store, class t_pod>
    bool checked_blob(t_pod& member, quex::serialization::portable_storage& stg,
                      quex::serialization::hsection parent, const char* name)
    {
      if constexpr (is_store)
        return quex::serialization::serialize_t_val_as_blob(member, stg, parent, name);
      else
        return load_checked_blob(stg, parent, name, &member, sizeof(t_pod), typeid(t_pod).name());
    }

    // The container has to keep its elements in one contiguous block, as std::vector does, because
    // loading fills it with a single copy through data(). Storing may be called with a const
    // container, hence the remove_const before the element type is taken.
    template <bool is_store, class t_container>
    bool checked_blob_list(t_container& member, quex::serialization::portable_storage& stg,
                           quex::serialization::hsection parent, const char* name)
    {
      using t_value = typename std::remove_const<t_container>::type::value_type;
      // The check stands before the branch, so it covers storing as well as loading. Elements
      // holding a std::string or a vector would otherwise have their internal pointers sent as
      // data.
      static_assert(std::is_trivially_copyable<t_value>::value, "a blob is the bytes of plain values");
      if constexpr (is_store)
        return quex::serialization::serialize_stl_container_pod_val_as_blob(member, stg, parent, name);
      else
      {
        // Cleared before the lookup, so an absent key leaves an empty list and not the elements of
        // an earlier load. The same goes for a load that throws on a bad length.
        member.clear();
        // `bytes` may point into this string, so it has to live in this scope until the copy below
        // is done.
        std::string converted;
        const std::string* bytes =
          load_checked_blob_list(stg, parent, name, converted, sizeof(t_value), typeid(t_value).name());
        if (!bytes)
          return false;
        // The division is exact because the loader has refused any remainder: 96 bytes of 32-byte
        // hashes give 3 elements. An empty blob is a present but empty list and returns true; the
        // copy is skipped then because data() of an empty vector may be null.
        member.resize(bytes->size() / sizeof(t_value));
        if (!bytes->empty())
          std::memcpy(member.data(), bytes->data(), bytes->size());
        return true;
      }
    }
  }
}

// A fixed-size value, or a list of them, as a blob whose length must be
// right (see above).
#define KV_SERIALIZE_CHECKED_BLOB_N(variable, val_name) \
  quillstone::rpc_detail::checked_blob<is_store>(this_ref.variable, stg, hparent_section, val_name);
// Uses the member's own name as the key, so renaming the member changes the wire format; the _N
// form takes the key separately. These macros rely on the names `is_store`, `this_ref`, `stg` and
// `hparent_section` of the surrounding map, and bring their own semicolon. They drop the returned
// bool, so an absent key does not fail the load.
#define KV_SERIALIZE_CHECKED_BLOB(variable) KV_SERIALIZE_CHECKED_BLOB_N(variable, #variable)
// A large string (a block or transaction blob) moved out of the document
// being read rather than copied.
#define KV_SERIALIZE_TAKEN(variable) \
  quillstone::rpc_detail::taken_string<is_store>(this_ref.variable, stg, hparent_section, #variable);
// The explicit key is needed where a map has to spell out the name itself, as the distribution
// entry does below.
#define KV_SERIALIZE_CHECKED_BLOB_LIST_N(variable, val_name) \
  quillstone::rpc_detail::checked_blob_list<is_store>(this_ref.variable, stg, hparent_section, val_name);
#define KV_SERIALIZE_CHECKED_BLOB_LIST(variable) KV_SERIALIZE_CHECKED_BLOB_LIST_N(variable, #variable)

namespace quillstone
{
  // Status words of a daemon answer.
  constexpr const char rpc_status_ok[] = "OK";
  constexpr const char rpc_status_busy[] = "BUSY";
  constexpr const char rpc_status_payment_required[] = "PAYMENT REQUIRED";

  // Leading field of a request a paying daemon may charge for: the client
  // signature (rpc_payment_signature.h), or empty.
  struct client_request_base
  {
    // A plain field and not an _OPT one, so it is written even when empty.
    std::string client;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(client)
    END_KV_SERIALIZE_MAP()
  };
  using paid_request_base = client_request_base;

  // The members have no initialisers, here and in the records below. They start as zero, false or
  // empty because `request` and `response` value-initialise the record; a bare local `response_t`
  // would start with indeterminate numbers and flags, and an absent key would leave them so.
  struct status_response_base
  {
    std::string status;
    bool untrusted;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(status)
      KV_SERIALIZE(untrusted)
    END_KV_SERIALIZE_MAP()
  };
  using daemon_reply_base = status_response_base;

  // Answers of paid calls also report the caller's credit balance.
  struct credits_response_base : status_response_base
  {
    std::uint64_t credits;
    // Travels as an ordinary string, so unlike the blob hashes it gets no length check while
    // loading.
    std::string top_hash;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_BASE(status_response_base)
      KV_SERIALIZE(credits)
      KV_SERIALIZE(top_hash)
    END_KV_SERIALIZE_MAP()
  };
  using paid_reply_base = credits_response_base;

  // ------------------------------------------------------------ blocks and hashes

  struct tx_blob_entry
  {
    blobdata blob;
    // Zero when the entry came from a whole block, whose transactions are sent without this hash.
    // Look at the block's `pruned` flag before giving the value a meaning.
    crypto::hash prunable_hash;

    // Loading uses the document up: `blob` is moved out, so a second load from the same document
    // would find an empty string.
    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_TAKEN(blob)
      KV_SERIALIZE_CHECKED_BLOB(prunable_hash)
    END_KV_SERIALIZE_MAP()
  };

  // One block. Pruned, its transactions are sections of blob and prunable
  // hash; whole, they are an array of plain blob strings.
  struct block_complete_entry
  {
    // Decides how "txs" is laid out on the wire, and is left out when false, so an answer without
    // the key is read as whole blocks.
    bool pruned;
    blobdata block;
    // Zero is not written, so a loaded 0 also stands for a weight the peer did not give.
    std::uint64_t block_weight;
    // Holds the transactions in both forms, so code that only needs the blobs need not care which
    // one was sent.
    std::vector<tx_blob_entry> txs;

    // `pruned` has to be loaded before the test below. If it came after "txs", the branch would be
    // chosen by the value the record held before loading.
    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_OPT(pruned, false)
      KV_SERIALIZE_TAKEN(block)
      KV_SERIALIZE_OPT(block_weight, (std::uint64_t)0)
      if (this_ref.pruned)
      {
        // Here each transaction is a section of its own, which is how its prunable hash gets
        // across.
        KV_SERIALIZE(txs)
      }
      else if constexpr (is_store)
      {
        // Only the blobs are sent in this form. A prunable hash set in a whole block's entry is
        // lost on storing and comes back as zero. The blobs are copied because the record being
        // stored has to stay intact.
        std::vector<blobdata> blobs;
        blobs.reserve(this_ref.txs.size());
        for (const tx_blob_entry& tx : this_ref.txs)
          blobs.push_back(tx.blob);
        // The key is the same "txs" as in the pruned form, so a reader can tell the two apart only
        // by `pruned`.
        quex::serialization::kv_field<true>(blobs, stg, hparent_section, "txs");
      }
      else
      {
        // Starts empty, so an absent "txs" ends as a block without transactions.
        std::vector<blobdata> blobs;
        quex::serialization::kv_field<false>(blobs, stg, hparent_section, "txs");
        // Drops the entries of an earlier load; without it the new transactions would be appended
        // to the old ones.
        this_ref.txs.clear();
        this_ref.txs.reserve(blobs.size());
        // The loop variable is a non-const reference so that each blob can be moved into its
        // entry; with a const one the std::move would quietly copy.
        for (blobdata& blob : blobs)
          this_ref.txs.push_back(tx_blob_entry{std::move(blob), crypto::hash{}});
      }
    END_KV_SERIALIZE_MAP()
  };

  // One call serves blocks, pool contents or both. The request asks through `requested_info`, and
  // the answer states through `pool_info_extent` how much pool data it really carries; readers
  // should go by the latter. Both fields are plain 8-bit numbers and not the enum types.
  struct COMMAND_RPC_GET_BLOCKS_FAST
  {
    // requested_info: 0 blocks only, 1 blocks and pool, 2 pool only.
    enum requested_info_t : std::uint8_t
    {
      BLOCKS_ONLY = 0,
      BLOCKS_AND_POOL = 1,
      POOL_ONLY = 2
    };
    // pool_info_extent: 0 none, 1 the changes since pool_info_since, any
    // other value the whole pool.
    enum pool_info_extent_t : std::uint8_t
    {
      // Equal to the field's default, so an answer that leaves the key out reads as one without
      // pool data.
      NONE = 0,
      INCREMENTAL = 1,
      // The map tests only for NONE and INCREMENTAL, so a value such as 3 is read in the same way
      // as this one.
      FULL = 2
    };

    struct request_t : client_request_base
    {
      // Left out of the request when it is 0, which is the same as asking for blocks only.
      std::uint8_t requested_info;
      // Sent as one blob: three hashes make a string of 96 bytes. The order of the list is kept.
      std::vector<crypto::hash> block_ids;
      std::uint64_t start_height;
      // Written even when false, unlike `no_miner_tx`, which is sent only when true.
      bool prune;
      bool no_miner_tx;
      std::uint64_t pool_info_since;
      // Zero is not written, so the peer cannot tell a limit of 0 from no limit given.
      std::uint64_t max_block_count;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE_OPT(requested_info, (std::uint8_t)0)
        KV_SERIALIZE_CHECKED_BLOB_LIST(block_ids)
        KV_SERIALIZE(start_height)
        KV_SERIALIZE(prune)
        KV_SERIALIZE_OPT(no_miner_tx, false)
        KV_SERIALIZE_OPT(pool_info_since, (std::uint64_t)0)
        KV_SERIALIZE_OPT(max_block_count, (std::uint64_t)0)
      END_KV_SERIALIZE_MAP()
    };
    // `request_t` has no constructor of its own, so value-initialisation zeroes every number and
    // flag. Those zeros and false values are also the _OPT defaults in its map, so an untouched
    // request leaves the optional keys out.
    typedef quex::misc_utils::struct_init<request_t> request;

    // The innermost of three levels: `output_indices[b].indices[t].indices[o]` goes from block to
    // transaction to output. Both inner levels use the key "indices", so take care which one is
    // meant.
    struct transaction_output_indices
    {
      std::vector<std::uint64_t> indices;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(indices)
      END_KV_SERIALIZE_MAP()
    };

    struct block_output_indices
    {
      // One element per transaction, each with a list of its own, so transactions with different
      // numbers of outputs fit.
      std::vector<transaction_output_indices> indices;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(indices)
      END_KV_SERIALIZE_MAP()
    };

    // A pool transaction sent in full. Those given by hash alone are in
    // `remaining_added_pool_txids` of the answer.
    struct added_pool_tx
    {
      crypto::hash tx_hash;
      // Moved out of the document on loading, so it is there for one read only.
      blobdata tx_blob;
      bool double_spend_seen;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_CHECKED_BLOB(tx_hash)
        KV_SERIALIZE_TAKEN(tx_blob)
        KV_SERIALIZE(double_spend_seen)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t : credits_response_base
    {
      std::vector<block_complete_entry> blocks;
      std::uint64_t start_height;
      std::uint64_t current_height;
      // Runs beside `blocks`, but the map does not compare the two lengths; code that walks both
      // in step has to do so first.
      std::vector<block_output_indices> output_indices;
      // Zero is not written and is also what an absent key gives, so it means that no time was
      // sent.
      std::uint64_t daemon_time;
      // Has to be loaded before the pool lists, since it decides which of them are looked up at
      // all.
      std::uint8_t pool_info_extent;
      std::vector<added_pool_tx> added_pool_txs;
      // Ids without the transactions themselves: a caller that needs their contents has to fetch
      // them by another call.
      std::vector<crypto::hash> remaining_added_pool_txids;
      std::vector<crypto::hash> removed_pool_txids;

      // By extent, 0 reads none of the pool lists, 1 reads all three, and 2 reads the two lists of
      // additions. A list that is not looked up keeps what it held, which is empty in a fresh
      // `response`.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(blocks)
        KV_SERIALIZE(start_height)
        KV_SERIALIZE(current_height)
        KV_SERIALIZE(output_indices)
        KV_SERIALIZE_OPT(daemon_time, (std::uint64_t)0)
        KV_SERIALIZE_OPT(pool_info_extent, (std::uint8_t)0)
        if (this_ref.pool_info_extent != NONE)
        {
          KV_SERIALIZE(added_pool_txs)
          KV_SERIALIZE_CHECKED_BLOB_LIST(remaining_added_pool_txids)
        }
        if (this_ref.pool_info_extent == INCREMENTAL)
        {
          // Removals make sense only against an earlier state. When the whole pool is sent,
          // whatever is not listed is gone, so there is nothing to subtract.
          KV_SERIALIZE_CHECKED_BLOB_LIST(removed_pool_txids)
        }
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_BLOCKS_BY_HEIGHT
  {
    struct request_t : client_request_base
    {
      // Travels as an array of numbers, not as a blob like the hash lists, so no length rule
      // applies to it.
      std::vector<std::uint64_t> heights;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(heights)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : credits_response_base
    {
      // An entry has no height field, and the map does not compare this list with the requested
      // heights; the caller has to check the count and match the blocks itself.
      std::vector<block_complete_entry> blocks;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(blocks)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_HASHES_FAST
  {
    struct request_t : client_request_base
    {
      // The same blob form as the list of that name in GET_BLOCKS_FAST, 32 bytes per hash.
      std::vector<crypto::hash> block_ids;
      std::uint64_t start_height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE_CHECKED_BLOB_LIST(block_ids)
        KV_SERIALIZE(start_height)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : credits_response_base
    {
      // The wire key is "m_block_ids", prefix included, because the macro takes it from the
      // member's name. It differs from the request's "block_ids"; renaming the member to match
      // would make the list read as empty.
      std::vector<crypto::hash> m_block_ids;
      // The daemon's own value, held apart from the one in the request; place the hashes by this
      // one.
      std::uint64_t start_height;
      std::uint64_t current_height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE_CHECKED_BLOB_LIST(m_block_ids)
        KV_SERIALIZE(start_height)
        KV_SERIALIZE(current_height)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // ------------------------------------------------------------ transactions, pool, key images, relay

  struct COMMAND_RPC_GET_TRANSACTIONS
  {
    struct request_t : client_request_base
    {
      std::vector<std::string> txs_hashes;  // 64 hex digits each
      // Always written, while `prune` and `split` are sent only when true.
      bool decode_as_json;
      bool prune;
      bool split;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(txs_hashes)
        KV_SERIALIZE(decode_as_json)
        KV_SERIALIZE_OPT(prune, false)
        KV_SERIALIZE_OPT(split, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // Which fields carry meaning depends on `in_pool`: relay state and arrival time for a pool
    // transaction, block data and output indices for the others.
    struct entry
    {
      // This and the other hashes of the entry are ordinary strings, so the map does not check
      // their length or digits. Code turning them into binary hashes has to do it.
      std::string tx_hash;
      // The forms of the transaction are separate fields that are all looked up; one the daemon
      // leaves out is empty. Test for an empty string before decoding.
      std::string as_hex;
      std::string pruned_as_hex;
      std::string prunable_as_hex;
      std::string prunable_hash;
      std::string as_json;
      bool in_pool;
      bool double_spend_seen;
      bool relayed;
      std::uint64_t received_timestamp;
      // Not read for a pool transaction and then 0 in a fresh entry, which looks just like the
      // first block's height. Test `in_pool`, not this value.
      std::uint64_t block_height;
      std::uint64_t confirmations;
      std::uint64_t block_timestamp;
      std::vector<std::uint64_t> output_indices;

      // `in_pool` has to come before the branch that tests it. Storing takes the same branch, so
      // fields of the other kind that happen to be set are not sent.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_hash)
        KV_SERIALIZE(as_hex)
        KV_SERIALIZE(pruned_as_hex)
        KV_SERIALIZE(prunable_as_hex)
        KV_SERIALIZE(prunable_hash)
        KV_SERIALIZE(as_json)
        KV_SERIALIZE(in_pool)
        KV_SERIALIZE(double_spend_seen)
        if (this_ref.in_pool)
        {
          // Looked up for pool transactions only; for others `relayed` stays false even if the
          // peer sent the key.
          KV_SERIALIZE(relayed)
          KV_SERIALIZE(received_timestamp)
        }
        else
        {
          // An entry without "in_pool" also comes here, because the flag then reads as false.
          KV_SERIALIZE(block_height)
          KV_SERIALIZE(confirmations)
          KV_SERIALIZE(block_timestamp)
          KV_SERIALIZE(output_indices)
        }
      END_KV_SERIALIZE_MAP()
    };

    struct response_t : credits_response_base
    {
      // Loaded on its own beside `txs`; the map neither fills one list from the other nor checks
      // that they agree.
      std::vector<std::string> txs_as_hex;
      std::vector<std::string> txs_as_json;
      std::vector<entry> txs;
      // Transactions named here have to be taken into account before the results are matched to
      // the request by position.
      std::vector<std::string> missed_tx;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(txs_as_hex)
        KV_SERIALIZE(txs_as_json)
        KV_SERIALIZE(txs)
        KV_SERIALIZE(missed_tx)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Sent and answered as JSON, although the endpoint's name ends in ".bin".
  struct COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN
  {
    struct request_t : client_request_base
    {
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : credits_response_base
    {
      // Even in this JSON answer the hashes are raw bytes, 32 for each, and not hex digits. A
      // length such as 33 fails the call.
      std::vector<crypto::hash> tx_hashes;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE_CHECKED_BLOB_LIST(tx_hashes)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_IS_KEY_IMAGE_SPENT
  {
    // The answer holds plain 32-bit integers and not this type, so a number without a name here
    // still gets through. Comparing with UNSPENT treats such a number as spent.
    enum spent_status_t : std::int32_t
    {
      UNSPENT = 0,
      SPENT_IN_BLOCKCHAIN = 1,
      SPENT_IN_POOL = 2
    };

    struct request_t : client_request_base
    {
      std::vector<std::string> key_images;  // 64 hex digits each

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(key_images)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : credits_response_base
    {
      // Matched to `key_images` by position, since no image is repeated in the answer. The map
      // does not compare the counts, so a caller has to do it before indexing.
      std::vector<std::int32_t> spent_status;  // one per key image; nonzero is spent

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(spent_status)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_SEND_RAW_TX
  {
    struct request_t : client_request_base
    {
      std::string tx_as_hex;
      bool do_not_relay;
      // The one flag of this request that is on by default, which is why the record needs a
      // constructor.
      bool do_sanity_checks;

      // Zeroing would leave `do_sanity_checks` false, and the map would then write that false and
      // switch the checks off. The initial value here and the default in the map have to agree:
      // true is left out of the request, false is sent.
      request_t() : client_request_base(), tx_as_hex(), do_not_relay(false), do_sanity_checks(true) {}

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(tx_as_hex)
        KV_SERIALIZE_OPT(do_not_relay, false)
        KV_SERIALIZE_OPT(do_sanity_checks, true)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : credits_response_base
    {
      // Free text from the daemon. describe_tx_rejection does not use it, so a caller that wants
      // it shown has to add it.
      std::string reason;
      // One of several independent flags, more than one of which may be set. An absent flag reads
      // as false, so all of them being false does not prove acceptance; `status` has to be looked
      // at too.
      bool not_relayed;
      bool low_mixin;
      bool double_spend;
      bool invalid_input;
      bool invalid_output;
      bool too_big;
      bool overspend;
      bool fee_too_low;
      bool too_few_outputs;
      bool sanity_check_failed;
      bool tx_extra_too_big;
      bool nonzero_unlock_time;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(reason)
        KV_SERIALIZE(not_relayed)
        KV_SERIALIZE(low_mixin)
        KV_SERIALIZE(double_spend)
        KV_SERIALIZE(invalid_input)
        KV_SERIALIZE(invalid_output)
        KV_SERIALIZE(too_big)
        KV_SERIALIZE(overspend)
        KV_SERIALIZE(fee_too_low)
        KV_SERIALIZE(too_few_outputs)
        KV_SERIALIZE(sanity_check_failed)
        KV_SERIALIZE(tx_extra_too_big)
        KV_SERIALIZE(nonzero_unlock_time)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // The reasons a daemon gave for refusing a transaction, as the wallet words
  // them: the set flags in a fixed order, joined by ", ". Empty when none is set.
  std::string describe_tx_rejection(const COMMAND_RPC_SEND_RAW_TX::response_t& res);

  // ------------------------------------------------------------ mining and height

  struct COMMAND_RPC_MINING_STATUS
  {
    // Has no base and so no `client` field: nothing in this request can identify a paying caller.
    // The other requests without a base are alike in this.
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // Built on the plain status record, so there is no credit balance to read from this answer.
    struct response_t : status_response_base
    {
      bool active;
      std::uint64_t speed;
      std::uint32_t threads_count;
      std::string address;
      std::string pow_algorithm;
      bool is_background_mining_enabled;
      std::uint8_t bg_idle_threshold;
      std::uint8_t bg_min_idle_seconds;
      bool bg_ignore_battery;
      std::uint8_t bg_target;
      std::uint32_t block_target;
      std::uint64_t block_reward;
      // The difficulty comes in three fields, this one, `wide_difficulty` and `difficulty_top64`.
      // Each is loaded by itself, and the map does not check that they agree.
      std::uint64_t difficulty;
      std::string wide_difficulty;
      std::uint64_t difficulty_top64;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(status_response_base)
        KV_SERIALIZE(active)
        KV_SERIALIZE(speed)
        KV_SERIALIZE(threads_count)
        KV_SERIALIZE(address)
        KV_SERIALIZE(pow_algorithm)
        KV_SERIALIZE(is_background_mining_enabled)
        KV_SERIALIZE(bg_idle_threshold)
        KV_SERIALIZE(bg_min_idle_seconds)
        KV_SERIALIZE(bg_ignore_battery)
        KV_SERIALIZE(bg_target)
        KV_SERIALIZE(block_target)
        KV_SERIALIZE(block_reward)
        KV_SERIALIZE(difficulty)
        KV_SERIALIZE(wide_difficulty)
        KV_SERIALIZE(difficulty_top64)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_START_MINING
  {
    struct request_t
    {
      std::string miner_address;
      // 64 bits wide, while the mining status reports its `threads_count` in 32.
      std::uint64_t threads_count;
      bool do_background_mining;
      bool ignore_battery;

      // No field has a default here, so all four keys are written, zero and false included.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(miner_address)
        KV_SERIALIZE(threads_count)
        KV_SERIALIZE(do_background_mining)
        KV_SERIALIZE(ignore_battery)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // There are no fields beyond the base, so the outcome can be read from `status` alone.
    struct response_t : status_response_base
    {
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(status_response_base)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Nothing is sent but the call itself, and as with starting, the result is only in `status`.
  struct COMMAND_RPC_STOP_MINING
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : status_response_base
    {
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(status_response_base)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_HEIGHT
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : status_response_base
    {
      std::uint64_t height;
      // An ordinary string: the map does not check that it has the length of a hash or consists of
      // hex digits.
      std::string hash;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(status_response_base)
        KV_SERIALIZE(height)
        KV_SERIALIZE(hash)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // ------------------------------------------------------------ outputs, distributions, block headers

  // The counts of a distribution as consecutive unsigned LEB128 varints.
  std::string compress_integer_array(const std::vector<std::uint64_t>& values);
  // Replaces `values`; on a malformed text logs "Error decompressing data"
  // (Error, "net.http") and throws std::runtime_error with that text.
  void decompress_integer_array(const std::string& text, std::vector<std::uint64_t>& values);

  struct COMMAND_RPC_GET_OUTPUT_DISTRIBUTION
  {
    struct request_t : client_request_base
    {
      std::vector<std::uint64_t> amounts;
      std::uint64_t from_height;
      std::uint64_t to_height;
      bool cumulative;
      // Asks for the packed form by default. The flags in the answer decide how the counts are
      // read, so the two need not agree.
      bool binary;
      bool compress;

      // Written out because `binary` starts as true, which zeroing would not give. It has to match
      // the default in the map: a request with `binary` false sends the key, one with true leaves
      // it out.
      request_t()
        : client_request_base(), amounts(), from_height(0), to_height(0), cumulative(false), binary(true),
          compress(false)
      {}

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(amounts)
        KV_SERIALIZE_OPT(from_height, (std::uint64_t)0)
        KV_SERIALIZE_OPT(to_height, (std::uint64_t)0)
        KV_SERIALIZE_OPT(cumulative, false)
        KV_SERIALIZE_OPT(binary, true)
        KV_SERIALIZE_OPT(compress, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // The counts travel in one of three forms, chosen by the two flags read
    // before them: an array of numbers (not binary), a packed blob of
    // little-endian 64-bit values (binary), or varint text (binary and compress).
    struct distribution_entry
    {
      // Receives the counts whichever form was sent, so callers need not look at the flags.
      std::vector<std::uint64_t> distribution;
      std::uint64_t start_height;
      std::uint64_t base;
      std::uint64_t amount;
      // Filled on loading only, and it keeps the varint text after decoding. Storing builds the
      // text afresh from `distribution` and ignores whatever is here.
      std::string compressed_data;
      // A plain field, unlike the request's flag of that name: an absent key means false here,
      // hence an array of numbers.
      bool binary;
      bool compress;

      // The flags have to be loaded before the branches that test them. The counts 1 and 300
      // travel as the array 1, 300, as a blob of 16 bytes, or as the three varint bytes 0x01 0xAC
      // 0x02.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount)
        KV_SERIALIZE(start_height)
        KV_SERIALIZE(binary)
        KV_SERIALIZE(compress)
        if (!this_ref.binary)
        {
          // `binary` is tested first, so `compress` has no effect when `binary` is false.
          KV_SERIALIZE(distribution)
        }
        else if (this_ref.compress)
        {
          if constexpr (is_store)
          {
            // A local string is used because storing must not change the record, not even its
            // `compressed_data`.
            const std::string text = compress_integer_array(this_ref.distribution);
            quex::serialization::kv_field<true>(text, stg, hparent_section, "compressed_data");
          }
          else
          {
            // With the key absent the text stays empty in a fresh entry and decodes to no counts.
            // Malformed text throws out of the map, which fails the whole load.
            KV_SERIALIZE(compressed_data)
            decompress_integer_array(this_ref.compressed_data, this_ref.distribution);
          }
        }
        else
        {
          // Uses the same key as the array of numbers, so only the `binary` flag tells a reader
          // which of the two is there. A length that is not a multiple of 8 throws.
          KV_SERIALIZE_CHECKED_BLOB_LIST_N(distribution, "distribution")
        }
        // No branch depends on `base`, so it can be read after the counts.
        KV_SERIALIZE(base)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t : credits_response_base
    {
      std::vector<distribution_entry> distributions;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(distributions)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Shared by the header range and the single-header call, so a change to this map alters both
  // answers.
  struct block_header_response
  {
    std::uint8_t major_version;
    std::uint8_t minor_version;
    std::uint64_t timestamp;
    std::string prev_hash;
    std::uint32_t nonce;
    bool orphan_status;
    std::uint64_t height;
    std::uint64_t depth;
    std::string hash;
    // As in the mining status, three separate fields give this value, and the cumulative
    // difficulty below has three of its own. None is derived from another while loading.
    std::uint64_t difficulty;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64;
    std::uint64_t cumulative_difficulty;
    std::string wide_cumulative_difficulty;
    std::uint64_t cumulative_difficulty_top64;
    std::uint64_t reward;
    std::uint64_t block_size;
    // An absent key gives 0 and is not replaced by `block_size`; a reader wanting that fallback
    // has to apply it. `long_term_weight` also reads as 0 when absent.
    std::uint64_t block_weight;
    std::uint64_t num_txes;
    // May be empty; the requests for headers carry `fill_pow_hash`, off by default, to ask for it.
    std::string pow_hash;
    std::uint64_t long_term_weight;
    std::string miner_tx_hash;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(major_version)
      KV_SERIALIZE(minor_version)
      KV_SERIALIZE(timestamp)
      KV_SERIALIZE(prev_hash)
      KV_SERIALIZE(nonce)
      KV_SERIALIZE(orphan_status)
      KV_SERIALIZE(height)
      KV_SERIALIZE(depth)
      KV_SERIALIZE(hash)
      KV_SERIALIZE(difficulty)
      KV_SERIALIZE(wide_difficulty)
      KV_SERIALIZE(difficulty_top64)
      KV_SERIALIZE(cumulative_difficulty)
      KV_SERIALIZE(wide_cumulative_difficulty)
      KV_SERIALIZE(cumulative_difficulty_top64)
      KV_SERIALIZE(reward)
      KV_SERIALIZE(block_size)
      KV_SERIALIZE_OPT(block_weight, (std::uint64_t)0)
      KV_SERIALIZE(num_txes)
      KV_SERIALIZE(pow_hash)
      KV_SERIALIZE_OPT(long_term_weight, (std::uint64_t)0)
      KV_SERIALIZE(miner_tx_hash)
    END_KV_SERIALIZE_MAP()
  };

  struct COMMAND_RPC_GET_BLOCK_HEADERS_RANGE
  {
    struct request_t : client_request_base
    {
      // Both ends are plain fields and are sent even when 0. The record does not check that the
      // start lies at or below the end.
      std::uint64_t start_height;
      std::uint64_t end_height;
      bool fill_pow_hash;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(start_height)
        KV_SERIALIZE(end_height)
        KV_SERIALIZE_OPT(fill_pow_hash, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : credits_response_base
    {
      // Each header has its own `height`, so entries can be placed by that and not by their
      // position.
      std::vector<block_header_response> headers;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(headers)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_OUTPUT_HISTOGRAM
  {
    struct request_t : client_request_base
    {
      std::vector<std::uint64_t> amounts;
      // None of these limits has a default in the map, so a 0 is sent as a 0 and not left out.
      std::uint64_t min_count;
      std::uint64_t max_count;
      bool unlocked;
      std::uint64_t recent_cutoff;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(amounts)
        KV_SERIALIZE(min_count)
        KV_SERIALIZE(max_count)
        KV_SERIALIZE(unlocked)
        KV_SERIALIZE(recent_cutoff)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // The amount is repeated in each entry, so results can be matched by `amount` even if the
    // daemon sends fewer entries than were asked for or orders them differently.
    struct histogram_entry
    {
      std::uint64_t amount;
      std::uint64_t total_instances;
      std::uint64_t unlocked_instances;
      std::uint64_t recent_instances;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount)
        KV_SERIALIZE(total_instances)
        KV_SERIALIZE(unlocked_instances)
        KV_SERIALIZE(recent_instances)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t : credits_response_base
    {
      std::vector<histogram_entry> histogram;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(histogram)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // An output is named by the pair: `index` means nothing without its `amount`.
  struct get_outputs_out
  {
    std::uint64_t amount;
    std::uint64_t index;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(amount)
      KV_SERIALIZE(index)
    END_KV_SERIALIZE_MAP()
  };

  struct COMMAND_RPC_GET_OUTPUTS_BIN
  {
    struct request_t : client_request_base
    {
      std::vector<get_outputs_out> outputs;
      // On by default; only a false is written to the request.
      bool get_txid;

      // Needed for the one default that is not zero. Without it a fresh request would hold false
      // and send it, and so ask for no transaction ids.
      request_t() : client_request_base(), outputs(), get_txid(true) {}

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(client_request_base)
        KV_SERIALIZE(outputs)
        KV_SERIALIZE_OPT(get_txid, true)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // Carries neither amount nor index, so an entry can be tied to its request only by position.
    // The caller has to compare the counts first.
    struct outs_entry
    {
      crypto::public_key key;
      rct::key mask;  // the output's commitment
      bool unlocked;
      std::uint64_t height;
      // An absent key is not an error and leaves the value as it was, zero in a fresh entry. A
      // zero id can therefore mean that none was sent, for instance when `get_txid` was false.
      crypto::hash txid;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_CHECKED_BLOB(key)
        KV_SERIALIZE_CHECKED_BLOB(mask)
        KV_SERIALIZE(unlocked)
        KV_SERIALIZE(height)
        KV_SERIALIZE_CHECKED_BLOB(txid)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t : credits_response_base
    {
      std::vector<outs_entry> outs;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(credits_response_base)
        KV_SERIALIZE(outs)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // ------------------------------------------------------------ version and info

  struct COMMAND_RPC_GET_VERSION
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // A version number and a height; the map imposes no order on the list and does not look for
    // repeated versions.
    struct hard_fork_entry
    {
      std::uint8_t hf_version;
      std::uint64_t height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(hf_version)
        KV_SERIALIZE(height)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t : daemon_reply_base
    {
      // A number here, while the `version` of GET_INFO is a string; the two cannot be compared
      // directly.
      std::uint32_t version;
      bool release;
      // This and `target_height` read as 0 when the daemon does not send them, so treat 0 as
      // unknown and not as an empty chain.
      std::uint64_t current_height;
      std::uint64_t target_height;
      std::vector<hard_fork_entry> hard_forks;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(daemon_reply_base)
        KV_SERIALIZE(version)
        KV_SERIALIZE(release)
        KV_SERIALIZE_OPT(current_height, (std::uint64_t)0)
        KV_SERIALIZE_OPT(target_height, (std::uint64_t)0)
        KV_SERIALIZE(hard_forks)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_INFO
  {
    // `paid_request_base` is another name for `client_request_base`, so this request carries the
    // same `client` field as those above.
    struct request_t : paid_request_base
    {
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_request_base)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // A member reaches the wire only through its line in the map, so a new field needs both. One
    // left out of the map compiles and simply reads as zero or empty.
    struct response_t : paid_reply_base
    {
      std::uint64_t height;
      std::uint64_t target_height;
      std::uint64_t difficulty;
      std::string wide_difficulty;
      std::uint64_t difficulty_top64;
      std::uint64_t target;
      std::uint64_t tx_count;
      std::uint64_t tx_pool_size;
      std::uint64_t alt_blocks_count;
      std::uint64_t outgoing_connections_count;
      std::uint64_t incoming_connections_count;
      std::uint64_t rpc_connections_count;
      std::uint64_t white_peerlist_size;
      std::uint64_t grey_peerlist_size;
      // The network is given by three flags and by `nettype`. They are loaded independently, and
      // nothing here ensures that just one flag is set or that the name agrees.
      bool mainnet;
      bool testnet;
      bool stagenet;
      std::string nettype;
      std::string top_block_hash;
      std::uint64_t cumulative_difficulty;
      std::string wide_cumulative_difficulty;
      std::uint64_t cumulative_difficulty_top64;
      std::uint64_t block_size_limit;
      // Reads as 0 when absent, as does `block_weight_median`. The size fields beside them are
      // loaded separately and do not stand in for them, so check for 0 before using a weight as a
      // limit.
      std::uint64_t block_weight_limit;
      std::uint64_t block_size_median;
      std::uint64_t block_weight_median;
      std::uint64_t adjusted_time;
      std::uint64_t start_time;
      std::uint64_t free_space;
      bool offline;
      std::string bootstrap_daemon_address;
      std::uint64_t height_without_bootstrap;
      bool was_bootstrap_ever_used;
      std::uint64_t database_size;
      bool update_available;
      bool busy_syncing;
      std::string version;
      bool synchronized;
      bool restricted;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_reply_base)
        KV_SERIALIZE(height)
        KV_SERIALIZE(target_height)
        KV_SERIALIZE(difficulty)
        KV_SERIALIZE(wide_difficulty)
        KV_SERIALIZE(difficulty_top64)
        KV_SERIALIZE(target)
        KV_SERIALIZE(tx_count)
        KV_SERIALIZE(tx_pool_size)
        KV_SERIALIZE(alt_blocks_count)
        KV_SERIALIZE(outgoing_connections_count)
        KV_SERIALIZE(incoming_connections_count)
        KV_SERIALIZE(rpc_connections_count)
        KV_SERIALIZE(white_peerlist_size)
        KV_SERIALIZE(grey_peerlist_size)
        KV_SERIALIZE(mainnet)
        KV_SERIALIZE(testnet)
        KV_SERIALIZE(stagenet)
        KV_SERIALIZE(nettype)
        KV_SERIALIZE(top_block_hash)
        KV_SERIALIZE(cumulative_difficulty)
        KV_SERIALIZE(wide_cumulative_difficulty)
        KV_SERIALIZE(cumulative_difficulty_top64)
        KV_SERIALIZE(block_size_limit)
        KV_SERIALIZE_OPT(block_weight_limit, (std::uint64_t)0)
        KV_SERIALIZE(block_size_median)
        KV_SERIALIZE_OPT(block_weight_median, (std::uint64_t)0)
        KV_SERIALIZE(adjusted_time)
        KV_SERIALIZE(start_time)
        KV_SERIALIZE(free_space)
        KV_SERIALIZE(offline)
        KV_SERIALIZE(bootstrap_daemon_address)
        KV_SERIALIZE(height_without_bootstrap)
        KV_SERIALIZE(was_bootstrap_ever_used)
        KV_SERIALIZE(database_size)
        KV_SERIALIZE(update_available)
        KV_SERIALIZE(busy_syncing)
        KV_SERIALIZE(version)
        KV_SERIALIZE(synchronized)
        KV_SERIALIZE(restricted)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // ------------------------------------------------------------ fee estimate and block header

  struct COMMAND_RPC_GET_BASE_FEE_ESTIMATE
  {
    struct request_t : paid_request_base
    {
      // Always sent, zero included, because the field has no default in the map.
      std::uint64_t grace_blocks;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_request_base)
        KV_SERIALIZE(grace_blocks)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : paid_reply_base
    {
      std::uint64_t fee;
      // The default is 1 and not 0: an absent key loads as 1, which changes nothing when rounding
      // to a multiple, while 0 would be a division by zero. A fresh record still holds 0 until it
      // is loaded, and storing leaves out a 1.
      std::uint64_t quantization_mask;
      // Empty when the daemon sends no list, with `fee` still loaded on its own; check the size
      // before picking an element.
      std::vector<std::uint64_t> fees;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_reply_base)
        KV_SERIALIZE(fee)
        KV_SERIALIZE_OPT(quantization_mask, (std::uint64_t)1)
        KV_SERIALIZE(fees)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT
  {
    struct request_t : paid_request_base
    {
      std::uint64_t height;
      bool fill_pow_hash;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_request_base)
        KV_SERIALIZE(height)
        KV_SERIALIZE_OPT(fill_pow_hash, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : paid_reply_base
    {
      // A section of its own under the key "block_header", not fields mixed in with the status. If
      // it is absent, a fresh answer keeps a header of zeros and empty strings, so test `status`
      // first.
      block_header_response block_header;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_reply_base)
        KV_SERIALIZE(block_header)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // ------------------------------------------------------------ hard-fork info and pool backlog

  struct COMMAND_RPC_HARD_FORK_INFO
  {
    struct request_t : paid_request_base
    {
      // Sent even when 0. The answer has a `version` of its own, which the map does not compare
      // with this one.
      std::uint8_t version;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_request_base)
        KV_SERIALIZE(version)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : paid_reply_base
    {
      std::uint8_t version;
      bool enabled;
      std::uint32_t window;
      std::uint32_t votes;
      std::uint32_t threshold;
      std::uint8_t voting;
      // Kept as a bare number, so values unknown to the reader still load.
      std::uint32_t state;
      std::uint64_t earliest_height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_reply_base)
        KV_SERIALIZE(version)
        KV_SERIALIZE(enabled)
        KV_SERIALIZE(window)
        KV_SERIALIZE(votes)
        KV_SERIALIZE(threshold)
        KV_SERIALIZE(voting)
        KV_SERIALIZE(state)
        KV_SERIALIZE(earliest_height)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // One pool transaction of the backlog. The list travels as one blob of
  // these records back to back, each field little-endian (the byte order of
  // every platform this runs on), 24 bytes per record.
  struct tx_backlog_entry
  {
    // The order of the three members is the wire order, because records are copied as raw memory:
    // bytes 0 to 7 are the weight, 8 to 15 the fee, 16 to 23 the time.
    std::uint64_t weight;
    std::uint64_t fee;
    std::uint64_t pool_time;
  };
  // Stops a build in which a new member or padding changes the record size. Swapping two members
  // would still pass, so the order has to be kept by hand.
  static_assert(sizeof(tx_backlog_entry) == 24, "backlog records are 24 bytes on the wire");

  struct COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG
  {
    struct request_t : paid_request_base
    {
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_request_base)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : paid_reply_base
    {
      // A blob of 48 bytes gives two entries, one of 50 throws, and an absent key or an empty blob
      // gives none.
      std::vector<tx_backlog_entry> backlog;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_reply_base)
        KV_SERIALIZE_CHECKED_BLOB_LIST(backlog)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // ------------------------------------------------------------ public nodes

  struct public_node
  {
    std::string host;
    std::uint64_t last_seen;
    // 16 bits wide, the full range of a port number; 0 is also what an absent key gives.
    std::uint16_t rpc_port;
    std::uint32_t rpc_credits_per_hash;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(host)
      KV_SERIALIZE(last_seen)
      KV_SERIALIZE(rpc_port)
      KV_SERIALIZE(rpc_credits_per_hash)
    END_KV_SERIALIZE_MAP()
  };

  struct COMMAND_RPC_GET_PUBLIC_NODES
  {
    // Has no `client` field, so this call carries no payment signature.
    struct request_t
    {
      bool gray;
      bool white;
      bool include_blocked;

      // Asks for the white list alone unless told otherwise. Each initial value equals its default
      // in the map, so an untouched request writes no keys at all.
      request_t() : gray(false), white(true), include_blocked(false) {}

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(gray, false)
        KV_SERIALIZE_OPT(white, true)
        KV_SERIALIZE_OPT(include_blocked, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : status_response_base
    {
      // The answer reuses the names `gray` and `white` for lists, while in the request they are
      // flags. A list not sent is simply empty.
      std::vector<public_node> gray;
      std::vector<public_node> white;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(status_response_base)
        KV_SERIALIZE(gray)
        KV_SERIALIZE(white)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // ------------------------------------------------------------ paid access

  struct COMMAND_RPC_ACCESS_INFO
  {
    struct request_t : paid_request_base
    {
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_request_base)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t : paid_reply_base
    {
      // Loaded as text without a check; the hex has to be decoded, and refused if malformed, by
      // the code that hashes it.
      std::string hashing_blob;  // hex
      std::uint64_t seed_height;
      std::string seed_hash;       // 64 hex digits, or empty
      std::string next_seed_hash;  // likewise
      // The nonce submission has a field of the same name and width, which ties a nonce to the
      // answer it was found for.
      std::uint32_t cookie;
      // An absent key also reads as 0, so check `status` before concluding that nothing is to be
      // paid.
      std::uint64_t diff;  // 0: the daemon asks no payment
      std::uint64_t credits_per_hash_found;
      std::uint64_t height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_reply_base)
        KV_SERIALIZE(hashing_blob)
        KV_SERIALIZE(seed_height)
        KV_SERIALIZE(seed_hash)
        KV_SERIALIZE(next_seed_hash)
        KV_SERIALIZE(cookie)
        KV_SERIALIZE(diff)
        KV_SERIALIZE(credits_per_hash_found)
        KV_SERIALIZE(height)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_ACCESS_SUBMIT_NONCE
  {
    struct request_t : paid_request_base
    {
      // Sent as a number together with `cookie`; neither has a default, so both are written even
      // when 0.
      std::uint32_t nonce;
      std::uint32_t cookie;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_request_base)
        KV_SERIALIZE(nonce)
        KV_SERIALIZE(cookie)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // Adds no fields of its own: the result is in the inherited `status`, and the balance after
    // the call in the inherited `credits`.
    struct response_t : paid_reply_base
    {
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_BASE(paid_reply_base)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
