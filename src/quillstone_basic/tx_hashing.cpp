/*
 * Turns transactions into bytes and hashes, and bytes back into transactions. Hashing writes the
 * object through the binary archive, cuts the result at the part sizes recorded on the object, and
 * hashes the pieces. get_transaction_hash and get_transaction_prunable_hash look first at the
 * caches on the transaction and count a hit or a miss; the calculate functions do the hashing
 * afresh. The caches are filled through const references, so a const transaction can still change.
 * Parsing a whole blob or its base reads, expands, and then drops the hashes of earlier contents
 * before a new one is asked for.
 */
#include "quillstone_basic/tx_hashing.h"

#include <sstream>
#include <stdexcept>

#include "log.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_expansion.h"
#include "ringct/rct_serialization.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  // Raised by get_transaction_hash and get_transaction_prunable_hash, but not by the calculate
  // functions. Atomic, so that threads hashing at the same time lose no count.
  std::atomic<std::uint64_t> tx_hash_cache_hits{0};
  std::atomic<std::uint64_t> tx_hash_cache_misses{0};

  namespace
  {
    // A view of the caller's bytes rather than a copy, so they must outlive the archive that reads
    // them.
    quex::span<const std::uint8_t> bytes_of(const blobdata_ref& blob)
    {
      return {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()};
    }

    crypto::hash hash_of(const void* data, std::size_t size) { return crypto::qs_fast_hash(data, size); }
  }

  bool tx_to_blob(const transaction& tx, blobdata& blob)
  {
    // A parsed transaction knows its size already.
    const std::size_t known_size = tx.blob_size_valid ? tx.blob_size : 0;
    // The size passed along is 0 when the transaction has none cached.
    return serialization::write_to_sized_blob(
      blob, [&tx](serialization::binary_archive<true>& ar) { return serialization::write_transaction(ar, tx); },
      known_size);
  }

  blobdata tx_to_blob(const transaction& tx)
  {
    blobdata blob;
    tx_to_blob(tx, blob);
    return blob;
  }

  // Given a whole transaction, this covers its prefix part alone and leaves the signatures out.
  // Nothing is cached, so each call writes the prefix again.
  void get_transaction_prefix_hash(const transaction_prefix& prefix, crypto::hash& h)
  {
    std::ostringstream ss;
    serialization::binary_archive<true> ar(ss);
    serialization::write_transaction_prefix(ar, prefix);
    const std::string bytes = std::move(ss).str();
    h = hash_of(bytes.data(), bytes.size());
  }

  crypto::hash get_transaction_prefix_hash(const transaction_prefix& prefix)
  {
    crypto::hash h;
    get_transaction_prefix_hash(prefix, h);
    return h;
  }

  bool calculate_transaction_prunable_hash(const transaction& tx, const blobdata_ref* blob, crypto::hash& res)
  {
    // Version 1 has no separate prunable part: its id covers the whole blob at once.
    if (tx.version == 1)
      return false;
    const std::uint32_t unprunable_size = tx.unprunable_size;
    // An unprunable size of 0 means the boundary is not known, so the part is written anew below
    // even when a blob was given.
    if (blob && unprunable_size != 0)
    {
      // Both sizes are unsigned: without this check a boundary past the end would make the tail
      // length wrap to a huge number. A boundary equal to the blob size is allowed and hashes an
      // empty tail.
      CHECK_AND_ASSERT_MES(unprunable_size <= blob->size(), false,
                           "Inconsistent transaction unprunable and blob sizes");
      res = hash_of(blob->data() + unprunable_size, blob->size() - unprunable_size);
      return true;
    }

    std::ostringstream ss;
    serialization::binary_archive<true> ar(ss);
    const auto& rct = tx.rct_signatures;
    // The input, output and ring counts come from the prefix, because the prunable part does not
    // carry them itself.
    const bool ok = serialization::write_rctSigPrunable(rct.p, ar, rct.type, tx.vin.size(), tx.vout.size(),
                                                        serialization::rct_mixin(tx));
    CHECK_AND_ASSERT_MES(ok && ar.good(), false, "Failed to serialize rct signatures prunable");
    const std::string bytes = std::move(ss).str();
    res = hash_of(bytes.data(), bytes.size());
    return true;
  }

  bool calculate_transaction_hash(const transaction& tx, crypto::hash& res, std::size_t* blob_size)
  {
    // The prunable bytes are gone from a pruned transaction, so its id needs their hash from
    // outside: see get_pruned_transaction_hash.
    CHECK_AND_ASSERT_MES(!tx.pruned, false, "Cannot calculate the hash of a pruned transaction");

    if (tx.version == 1)
    {
      const blobdata blob = tx_to_blob(tx);
      res = hash_of(blob.data(), blob.size());
      if (blob_size)
        *blob_size = blob.size();
      return true;
    }

    crypto::hash hashes[3];
    get_transaction_prefix_hash(tx, hashes[0]);
    // Writing also refreshes the part sizes the slices below are cut by.
    const blobdata blob = tx_to_blob(tx);
    // Read these only after the write above, which sets them. With prefix size 100, unprunable
    // size 250 and a blob of 900 bytes, the base is bytes 100 to 249 and the prunable part bytes
    // 250 to 899.
    const std::uint32_t prefix_size = tx.prefix_size;
    const std::uint32_t unprunable_size = tx.unprunable_size;
    // The order prefix, unprunable, blob keeps both subtractions from wrapping and both slices
    // inside the blob.
    CHECK_AND_ASSERT_MES(prefix_size <= unprunable_size && unprunable_size <= blob.size(), false,
                         "Inconsistent transaction prefix, unprunable and blob sizes");
    hashes[1] = hash_of(blob.data() + prefix_size, unprunable_size - prefix_size);
    if (tx.rct_signatures.type == rct::rct_type_null)
    {
      hashes[2] = crypto::hash{};
    }
    else
    {
      const blobdata_ref ref(blob);
      CHECK_AND_ASSERT_MES(calculate_transaction_prunable_hash(tx, &ref, hashes[2]), false,
                           "Failed to get tx prunable hash");
    }
    // The three hashes lie side by side in the array, so this hashes 96 bytes. Their order is part
    // of the id.
    res = hash_of(hashes, sizeof(hashes));

    if (blob_size)
    {
      if (tx.blob_size_valid)
        *blob_size = tx.blob_size;
      else
      {
        tx.cache_blob_size(blob.size());
        *blob_size = blob.size();
      }
    }
    return true;
  }

  crypto::hash get_transaction_prunable_hash(const transaction& tx, const blobdata_ref* blob)
  {
    if (tx.prunable_hash_valid)
    {
      ++tx_hash_cache_hits;
      return tx.prunable_hash;
    }
    // Counted before the work, so a calculation that fails is a miss too.
    ++tx_hash_cache_misses;
    crypto::hash h;
    if (!calculate_transaction_prunable_hash(tx, blob, h))
      MERROR_THROW("Failed to calculate tx prunable hash");
    tx.cache_prunable_hash(h);
    return h;
  }

  crypto::hash get_pruned_transaction_hash(const transaction& tx, const crypto::hash& pruned_data_hash)
  {
    // A version-1 id needs every byte of the blob, which no hash of the removed part can replace.
    if (tx.version < 2)
      MERROR_THROW("Hash for pruned v1 tx cannot be calculated");

    crypto::hash hashes[3];
    get_transaction_prefix_hash(tx, hashes[0]);

    std::ostringstream ss;
    serialization::binary_archive<true> ar(ss);
    // The base is written by itself here. It has to give the same bytes as the slice between
    // prefix size and unprunable size in calculate_transaction_hash, or the pruned and the full
    // transaction would get different ids.
    if (!serialization::write_rctSigBase(tx.rct_signatures, ar, tx.vin.size(), tx.vout.size()) || !ar.good())
      MERROR_THROW("Failed to serialize rct signatures base");
    const std::string base = std::move(ss).str();
    hashes[1] = hash_of(base.data(), base.size());
    // For the null type the caller's hash is ignored, matching the branch in
    // calculate_transaction_hash.
    hashes[2] = tx.rct_signatures.type == rct::rct_type_null ? crypto::hash{} : pruned_data_hash;

    const crypto::hash id = hash_of(hashes, sizeof(hashes));
    // With the id cached, get_transaction_hash can answer for a pruned transaction, which
    // calculate_transaction_hash would refuse. The given prunable hash is taken as it is, so a
    // wrong one leaves a wrong id on the object.
    tx.cache_hash(id);
    return id;
  }

  bool get_transaction_hash(const transaction& tx, crypto::hash& res, std::size_t* blob_size)
  {
    if (tx.hash_valid)
    {
      res = tx.hash;
      if (blob_size)
      {
        // An id can be cached without a size, as get_pruned_transaction_hash does; the blob is
        // then written just to be measured.
        if (tx.blob_size_valid)
          *blob_size = tx.blob_size;
        else
        {
          *blob_size = tx_to_blob(tx).size();
          tx.cache_blob_size(*blob_size);
        }
      }
      ++tx_hash_cache_hits;
      return true;
    }
    ++tx_hash_cache_misses;
    std::size_t size = 0;
    // The size is requested only when the caller wants it. On failure nothing is cached, so the
    // next call tries again.
    if (!calculate_transaction_hash(tx, res, blob_size ? &size : nullptr))
      return false;
    tx.cache_hash(res);
    if (blob_size)
    {
      tx.cache_blob_size(size);
      *blob_size = size;
    }
    return true;
  }

  bool get_transaction_hash(const transaction& tx, crypto::hash& res, std::size_t& blob_size)
  {
    return get_transaction_hash(tx, res, &blob_size);
  }

  bool get_transaction_hash(const transaction& tx, crypto::hash& res)
  {
    return get_transaction_hash(tx, res, nullptr);
  }

  crypto::hash get_transaction_hash(const transaction& tx)
  {
    crypto::hash h;
    if (!get_transaction_hash(tx, h, nullptr))
      MERROR_THROW("Failed to calculate transaction hash");
    return h;
  }

  bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx)
  {
    const bool read = serialization::read_whole_blob(
      bytes_of(blob), [&tx](serialization::binary_archive<false>& ar) { return serialization::read_transaction(ar, tx); });
    CHECK_AND_ASSERT_MES(read, false, "Failed to parse transaction from blob");
    CHECK_AND_ASSERT_MES(expand_transaction_1(tx, false), false, "Failed to expand transaction data");
    // The caller's object may have held another transaction before; a hash left from it would be
    // returned as the id of the new contents.
    tx.invalidate_hashes();
    tx.cache_blob_size(blob.size());
    return true;
  }

  bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash)
  {
    if (!parse_and_validate_tx_from_blob(blob, tx))
      return false;
    // If hashing fails, the result is false although `tx` already holds the parsed transaction.
    return get_transaction_hash(tx, tx_hash);
  }

  bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash,
                                       crypto::hash& tx_prefix_hash)
  {
    if (!parse_and_validate_tx_from_blob(blob, tx, tx_hash))
      return false;
    get_transaction_prefix_hash(tx, tx_prefix_hash);
    return true;
  }

  bool parse_and_validate_tx_base_from_blob(const blobdata_ref& blob, transaction& tx)
  {
    serialization::binary_archive<false> ar(bytes_of(blob));
    bool read = serialization::read_transaction_prefix(ar, tx);
    // Only version 2 has a RingCT base to read; for other versions the prefix is all that is taken
    // from the blob.
    if (read && tx.version == 2)
    {
      if (tx.vin.empty())
        tx.rct_signatures.type = rct::rct_type_null;  // as a whole read leaves it
      else
        read = serialization::read_rctSigBase(tx.rct_signatures, ar, tx.vin.size(), tx.vout.size());
    }
    CHECK_AND_ASSERT_MES(read && ar.good(), false, "Failed to parse transaction from blob");
    // Marks the prunable part as absent, so that calculate_transaction_hash and
    // get_transaction_weight refuse the object instead of working from incomplete data.
    tx.pruned = true;
    CHECK_AND_ASSERT_MES(expand_transaction_1(tx, true), false, "Failed to expand transaction data");
    tx.invalidate_hashes();
    return true;
  }

  bool parse_and_validate_tx_prefix_from_blob(const blobdata_ref& blob, transaction_prefix& prefix)
  {
    serialization::binary_archive<false> ar(bytes_of(blob));
    CHECK_AND_ASSERT_MES(serialization::read_transaction_prefix(ar, prefix), false,
                         "Failed to parse transaction prefix from blob");
    return true;
  }

  bool is_v1_tx(const blobdata_ref& blob)
  {
    std::uint64_t version;
    serialization::binary_archive<false> ar(bytes_of(blob));
    // The version is the first varint of the blob, so nothing after it needs to be read or valid.
    if (!ar.varint(version))
      throw std::runtime_error("Internal error getting transaction version");
    // Version 0 counts as version 1 here.
    return version <= 1;
  }

  bool is_v1_tx(const blobdata& blob) { return is_v1_tx(blobdata_ref(blob)); }
}
