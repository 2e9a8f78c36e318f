// The wallet's owned outputs and the two look-ups into them: by key image
// and by one-time output key, each naming an index into the list. Every
// change to the list goes through the operations here, which keep the
// look-ups naming the outputs they did: no entry names an index past the
// list's end (transfer_indices_hold), and each indexed output is found
// under its keys. Reading the members directly is fine; changing them is
// not.
//
// The list grows, shrinks and drops records through wiped_room.h: no record
// moved or dropped leaves its mask or nonces in the list's room, and the room
// past the list's end holds none.
//
// Which key images are indexed is the caller's rule (the scan indexes an
// image it knows in full; the light-wallet list and an output import index
// the image they were given), so adding and replacing say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "wallet/files/wallet_cache_records.h"

namespace tools
{
  namespace wallet2_records
  {
    // Whether `td` goes when the chain is cut back to `height`. Transfers
    // are in the order found, which is chain order but for one case: an
    // output replaced by a larger one under the same one-time key keeps its
    // index and takes the later height. So the transfers that go are those
    // at or above the height wherever they stand, not a tail.
    inline bool detached_at(const transfer_details& td, std::uint64_t height)
    {
      return td.m_block_height >= height;
    }

    using key_image_index = std::unordered_map<crypto::key_image, std::uint64_t>;  // -> index into the list
    using output_key_index = std::unordered_map<crypto::public_key, std::uint64_t>;  // -> index into the list

    // The list and its two look-ups, as the cache holds them
    // (wallet_cache_state::owned_outputs): the members stay where the cache
    // format lays them out, and this is the one way to change them.
    class transfer_store
    {
    public:
      transfer_store(std::vector<transfer_details>& transfers, key_image_index& key_images,
                     output_key_index& pub_keys)
        : m_transfers(transfers), m_key_images(key_images), m_pub_keys(pub_keys)
      {
      }
      // Appends `td`, found under `output_key` and, when `index_key_image`,
      // under its key image; returns its index.
      std::size_t add_transfer(transfer_details td, const crypto::public_key& output_key, bool index_key_image);

      // The transfer of this output key, if the wallet holds one.
      std::optional<std::size_t> find_output(const crypto::public_key& output_key) const;

      // Gives transfer `t` its full key image: the image its entry had goes
      // (unless it names another transfer), the new one names `t`.
      void replace_key_image(std::size_t t, const crypto::key_image& key_image);

      // Files transfer `t` under its own output key again.
      void index_output_key(std::size_t t);

      // Drops the transfers detached_at `height` with their entries; when one that stays moves down, both look-ups
      // are made again from the list (a full image indexed, every output
      // key). Returns how many went.
      std::size_t truncate_from_height(std::uint64_t height);

      // Transfers [offset, offset + rebuilt.size()) become `rebuilt` but for
      // those marked kept, which stay with their entries; the list then
      // ends at `new_size` (at least offset + rebuilt.size(), else
      // std::invalid_argument and nothing changes). Entries of
      // replaced and dropped transfers go; a replacement is indexed under
      // its key image and output key.
      void replace_range(std::size_t offset, std::vector<transfer_details>&& rebuilt, const std::vector<bool>& kept,
                         std::size_t new_size);

      // Empties the list and the output-key look-up; the key-image look-up
      // too unless `keep_key_images`: a rescan that keeps what a view-only
      // wallet was given hands the images back to the same outputs once it
      // has found them again, and until then the entries name nothing.
      // The outputs' masks and nonces are wiped before they go.
      void clear_transfers(bool keep_key_images = false);

    private:
      std::vector<transfer_details>& m_transfers;
      key_image_index& m_key_images;
      output_key_index& m_pub_keys;
    };

    // Whether every index of the two look-ups names an entry of the list.
    // The cache is not authenticated beyond its encryption and the scanning
    // code follows these indices without looking: no cache, whatever reader
    // filled it, is taken unless this holds.
    bool transfer_indices_hold(const std::vector<transfer_details>& transfers, const key_image_index& key_images,
                               const output_key_index& pub_keys);
  }
}
