// The ring database: per key image, the ring a spend of it used, so that a
// later spend of the same output reuses that ring; and the set of outputs
// marked as spent elsewhere (blackballed), which decoy selection avoids.
//
// One LMDB environment in a directory that several wallets, and several
// processes, share. Two tables, named after the caller's genesis text (the
// network's genesis block hash in hex) so that networks sharing a directory
// stay apart:
//   "rings-<genesis>"        record key and value encrypted under the calling
//                            wallet's ring key (ring_record.h), so each wallet
//                            finds only its own rings;
//   "blackballs2-<genesis>"  (amount, global output index) pairs in clear,
//                            shared by every wallet of the network: integer
//                            keys, each pair stored once.
// LMDB does not store key orders: every open installs both tables' comparators
// before the first read. On a copy-on-write file system the store's files are
// made to rewrite in place (LMDB writes the lock file through a shared map,
// where a page that needs new room on a full disk ends the process), and the
// lock file's pages are held on disk before LMDB opens it.
//
// The files are created owner-only (0600), as is the directory when this
// creates it: the blackballs are neither encrypted nor authenticated, and
// whoever could write them could steer decoy choice.
//
// Every operation is one read-write LMDB transaction, committed whole or not
// at all, and nothing is cached in memory. Before a transaction begins the map
// grows, in steps of at least 100 MiB, when the data plus the operation's
// estimate would not fit, after checking the file system's free space. The
// writers of all processes sharing the directory take turns through LMDB's
// lock file. The objects of one process opened on one directory use one
// environment (ringdb_store.h), open while any of them is, and take turns
// for their operations; each object serves one thread.
//
// Failures throw tools::error::wallet_internal_error after an Error record in
// "wallet.ringdb". A false answer of get_rings, get_ring or is_blackballed is
// never a failure: a key image without a ring, an output not marked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "quillstone_basic/quillstone_basic.h"

struct MDB_env;

namespace tools
{
  namespace ringdb_detail
  {
    class shared_store;
  }

  class ringdb
  {
  public:
    // Bytes available to this process on the file system holding `path`, or
    // nothing when that cannot be told.
    using free_space_fn = std::function<std::optional<std::uint64_t>(const std::string& path)>;

    // Opens (creating it when needed) the store at `filename`: a directory, or
    // a file whose directory then holds it. `free_space` answers the space
    // query of every map growth, and of the open when the store's files are
    // new (refused, naming the directory, on a disk that cannot hold them);
    // the file system's own by default.
    ringdb(std::string filename, const std::string& genesis, free_space_fn free_space = {});
    ~ringdb();
    ringdb(const ringdb&) = delete;
    ringdb& operator=(const ringdb&) = delete;

    // Lets the store go (its environment closes with the last object of
    // this process that uses it); later operations throw. Closing twice
    // does nothing.
    void close();

    // Stores the ring of every key input of `tx` with more than one member,
    // offsets as the input carries them. Always true.
    bool add_rings(const crypto::chacha_key& key, const quillstone::transaction_prefix& tx);
    // Deletes the rings of the key images; those without one are skipped.
    // Always true.
    bool remove_rings(const crypto::chacha_key& key, const std::vector<crypto::key_image>& key_images);
    bool remove_rings(const crypto::chacha_key& key, const quillstone::transaction_prefix& tx);
    // One ring of absolute global indices per key image, in order. False at
    // the first key image without a ring: `rings` then holds those before it
    // and nothing is written.
    bool get_rings(const crypto::chacha_key& key, const std::vector<crypto::key_image>& key_images,
                   std::vector<std::vector<std::uint64_t>>& rings);
    // On false `ring` is left as it was.
    bool get_ring(const crypto::chacha_key& key, const crypto::key_image& key_image, std::vector<std::uint64_t>& ring);
    // Stores each ring, replacing an earlier one; `relative` says the rings
    // are offsets already, else absolute indices (sorted first). Always true.
    bool set_rings(const crypto::chacha_key& key,
                   const std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& rings, bool relative);
    bool set_ring(const crypto::chacha_key& key, const crypto::key_image& key_image,
                  const std::vector<std::uint64_t>& ring, bool relative);

    // Outputs as (amount, global output index); amount 0 for RingCT outputs.
    bool blackball(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& outputs);
    bool blackball(const std::pair<std::uint64_t, std::uint64_t>& output);
    // Throws when the output is not marked.
    bool unblackball(const std::pair<std::uint64_t, std::uint64_t>& output);
    bool is_blackballed(const std::pair<std::uint64_t, std::uint64_t>& output);
    // Unmarks every output, for every wallet of the network.
    bool clear_blackballs();

    // Operation codes of the worker behind the five calls above.
    enum
    {
      BLACKBALL_ADD = 0,
      BLACKBALL_REMOVE = 1,
      BLACKBALL_QUERY = 2,
      BLACKBALL_CLEAR = 3,
    };
    // One transaction over `outputs` with operation `op` (a query takes at
    // most one output; any other code throws "Invalid blackball op" for a
    // non-empty list). False only for a query of an unmarked output.
    bool blackball_worker(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& outputs, int op);

  private:
    std::string filename;
    MDB_env* env;
    // The environment and lock file this object shares with the others of
    // the process opened on the directory; null once closed.
    ringdb_detail::shared_store* store;
    unsigned int dbi_rings;
    unsigned int dbi_blackballs;
    free_space_fn free_space;
  };
}
