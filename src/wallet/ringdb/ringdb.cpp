#include "wallet/ringdb/ringdb.h"

#include <optional>
#include <sstream>
#include <type_traits>
#include <variant>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "common/files.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "span.h"
#include "wallet/ringdb/ring_record.h"
#include "wallet/ringdb/ringdb_env.h"
#include "wallet/ringdb/ringdb_store.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.ringdb"

static_assert(std::is_same<MDB_dbi, unsigned int>::value, "the header keeps table handles as unsigned int");

namespace tools
{
  namespace
  {
    using ringdb_detail::begin_operation;
    using ringdb_detail::status_text;
    using ringdb_detail::txn_guard;

    // Estimates handed to the map growth.
    constexpr std::size_t bytes_per_input = 32 + 1024;
    constexpr std::size_t bytes_per_ring_member = 64;

    // The directory LMDB keeps its files in: the path itself when it is a
    // directory, else its parent.
    std::string resolve_env_path(const std::string& path)
    {
      boost::system::error_code ec;
      if (boost::filesystem::is_directory(boost::filesystem::status(path, ec)))
        return path;
      return boost::filesystem::path(path).parent_path().string();
    }

    std::string key_image_text(const crypto::key_image& key_image)
    {
      return "<" + quex::to_hex::string(quex::as_byte_span(key_image)) + ">";
    }

    std::string join(const std::vector<std::uint64_t>& v)
    {
      std::ostringstream ss;
      for (std::size_t i = 0; i < v.size(); ++i)
        ss << (i ? " " : "") << v[i];
      return ss.str();
    }

    std::size_t saturating_mul(std::size_t a, std::size_t b)
    {
      std::size_t r;
      return __builtin_mul_overflow(a, b, &r) ? static_cast<std::size_t>(-1) : r;
    }

    MDB_val val_of(const std::string& s)
    {
      MDB_val v;
      v.mv_size = s.size();
      v.mv_data = const_cast<char*>(s.data());
      return v;
    }

    // The stored value of a ring, or false when the key image has none.
    bool find_ring(MDB_txn* txn, MDB_dbi dbi, MDB_val& key, MDB_val& data)
    {
      const int dbr = mdb_get(txn, dbi, &key, &data);
      RAISE_WALLET_ERROR_IF(dbr && dbr != MDB_NOTFOUND, tools::error::wallet_internal_error,
                            "Failed to look for key image in LMDB table: " + status_text(dbr));
      if (dbr == MDB_NOTFOUND)
        return false;
      RAISE_WALLET_ERROR_IF(data.mv_size <= 0, tools::error::wallet_internal_error, "Invalid ring data size");
      return true;
    }

    void store_relative_ring(MDB_txn* txn, MDB_dbi dbi, const crypto::key_image& key_image,
                             const std::vector<std::uint64_t>& relative_ring, const crypto::chacha_key& ring_key)
    {
      const std::string key = ring_record::record_key(key_image, ring_key);
      const std::string value = ring_record::encrypt(ring_record::compress_ring(relative_ring), key_image, ring_key,
                                                     ring_record::value_field);
      MDB_val k = val_of(key), v = val_of(value);
      const int dbr = mdb_put(txn, dbi, &k, &v, 0);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                            "Failed to set ring for key image in LMDB table: " + status_text(dbr));
    }
  }

  ringdb::ringdb(std::string filename_, const std::string& genesis, free_space_fn free_space_)
    : filename(std::move(filename_)), env(nullptr), store(nullptr), dbi_rings(0), dbi_blackballs(0),
      free_space(std::move(free_space_))
  {
    // A directory made here is the owner's alone, as are the files in it.
    boost::system::error_code ec;
    const bool existed = boost::filesystem::exists(filename, ec);
    tools::create_directories_if_necessary(filename);
    if (!existed && boost::filesystem::is_directory(filename, ec))
      boost::filesystem::permissions(filename, boost::filesystem::owner_all, ec);

    const ringdb_detail::store_place place = ringdb_detail::join_store(resolve_env_path(filename), genesis, free_space);
    store = place.store;
    env = place.env;
    dbi_rings = place.rings;
    dbi_blackballs = place.blackballs;
  }

  ringdb::~ringdb()
  {
    close();
  }

  void ringdb::close()
  {
    if (store)
    {
      ringdb_detail::leave_store(store);
      store = nullptr;
      env = nullptr;
    }
  }

  bool ringdb::add_rings(const crypto::chacha_key& key, const quillstone::transaction_prefix& tx)
  {
    const ringdb_detail::store_turn turn(store);
    txn_guard txn;
    begin_operation(env, filename, saturating_mul(bytes_per_input, tx.vin.size()), free_space, false, txn);

    for (const quillstone::txin_v& in : tx.vin)
    {
      const auto* txin = std::get_if<quillstone::txin_to_key>(&in);
      // A ring of one member says nothing a later spend could reuse.
      if (!txin || txin->key_offsets.size() == 1)
        continue;
      store_relative_ring(txn.get(), dbi_rings, txin->k_image, txin->key_offsets, key);
    }

    const int dbr = txn.commit();
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          "Failed to commit txn adding ring to database: " + status_text(dbr));
    return true;
  }

  bool ringdb::remove_rings(const crypto::chacha_key& key, const std::vector<crypto::key_image>& key_images)
  {
    const ringdb_detail::store_turn turn(store);
    txn_guard txn;
    begin_operation(env, filename, 0, free_space, false, txn);
    int dbr = 0;

    for (const crypto::key_image& key_image : key_images)
    {
      const std::string k = ring_record::record_key(key_image, key);
      MDB_val key_val = val_of(k), data;
      if (!find_ring(txn.get(), dbi_rings, key_val, data))
        continue;

      MDEBUG("Removing ring data for key image " << key_image_text(key_image));
      dbr = mdb_del(txn.get(), dbi_rings, &key_val, nullptr);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                            "Failed to remove ring to database: " + status_text(dbr));
    }

    dbr = txn.commit();
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          "Failed to commit txn removing ring to database: " + status_text(dbr));
    return true;
  }

  bool ringdb::remove_rings(const crypto::chacha_key& key, const quillstone::transaction_prefix& tx)
  {
    std::vector<crypto::key_image> key_images;
    key_images.reserve(tx.vin.size());
    for (const quillstone::txin_v& in : tx.vin)
    {
      const auto* txin = std::get_if<quillstone::txin_to_key>(&in);
      if (!txin || txin->key_offsets.size() == 1)
        continue;
      key_images.push_back(txin->k_image);
    }
    return remove_rings(key, key_images);
  }

  bool ringdb::get_rings(const crypto::chacha_key& key, const std::vector<crypto::key_image>& key_images,
                         std::vector<std::vector<std::uint64_t>>& rings)
  {
    rings.clear();
    rings.reserve(key_images.size());

    const ringdb_detail::store_turn turn(store);
    txn_guard txn;
    begin_operation(env, filename, 0, free_space, true, txn);

    for (const crypto::key_image& key_image : key_images)
    {
      const std::string k = ring_record::record_key(key_image, key);
      MDB_val key_val = val_of(k), data;
      if (!find_ring(txn.get(), dbi_rings, key_val, data))
        return false;

      const std::string value(static_cast<const char*>(data.mv_data), data.mv_size);
      std::vector<std::uint64_t> ring = ring_record::decode_ring_value(value, key_image, key);
      MDEBUG("Found ring for key image " << key_image_text(key_image) << ":");
      MDEBUG("Relative: " << join(ring));
      // Rings are stored as the wallet builds them; offsets that wrap past
      // the last index (a damaged record, or one written in relative form
      // by hand) would name outputs nobody picked.
      std::optional<std::vector<std::uint64_t>> absolute = quillstone::unwrapped_output_offsets_to_absolute(ring);
      RAISE_WALLET_ERROR_IF(!absolute, tools::error::wallet_internal_error,
                            "Ring offsets wrap past the last output index");
      MDEBUG("Absolute: " << join(*absolute));
      rings.push_back(std::move(*absolute));
    }

    const int dbr = txn.commit();
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          "Failed to commit txn getting ring from database: " + status_text(dbr));
    return true;
  }

  bool ringdb::get_ring(const crypto::chacha_key& key, const crypto::key_image& key_image,
                        std::vector<std::uint64_t>& ring)
  {
    std::vector<std::vector<std::uint64_t>> rings;
    if (!get_rings(key, std::vector<crypto::key_image>(1, key_image), rings))
      return false;
    ring = std::move(rings.front());
    return true;
  }

  bool ringdb::set_rings(const crypto::chacha_key& key,
                         const std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& rings,
                         bool relative)
  {
    std::size_t members = 0;
    for (const auto& ring : rings)
      members += ring.second.size();
    const ringdb_detail::store_turn turn(store);
    txn_guard txn;
    begin_operation(env, filename, saturating_mul(bytes_per_ring_member, members), free_space, true, txn);

    for (const auto& ring : rings)
    {
      if (relative)
        store_relative_ring(txn.get(), dbi_rings, ring.first, ring.second, key);
      else
        store_relative_ring(txn.get(), dbi_rings, ring.first,
                            quillstone::absolute_output_offsets_to_relative(ring.second), key);
    }

    const int dbr = txn.commit();
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          "Failed to commit txn setting ring to database: " + status_text(dbr));
    return true;
  }

  bool ringdb::set_ring(const crypto::chacha_key& key, const crypto::key_image& key_image,
                        const std::vector<std::uint64_t>& ring, bool relative)
  {
    return set_rings(key, {std::make_pair(key_image, ring)}, relative);
  }
}
