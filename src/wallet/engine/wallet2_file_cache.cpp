// The cache file: reading it in its current form or any older one, checking
// that it belongs to the keys, building the enciphered record to store, and
// the hash chain's genesis check, trimming and import.
#include "wallet/engine/wallet2.h"

#include <sched.h>

#include <boost/filesystem/operations.hpp>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <sodium/utils.h>

#include "checkpoints/checkpoints.h"
#include "common/files.h"
#include "common/wiped_file_bytes.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_core/genesis_block.h"
#include "serialization/binary_archive.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/legacy_loaders.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    using wallet2_records::legacy_archive;
    using wallet2_records::wallet_cache_state;

    // The envelope of the current form: the IV, the body's length, the body
    // to the end. Armour never reads as one: its ninth byte, text, would be
    // a length below 0x80, and no armoured cache is that short.
    bool is_cache_envelope(const std::string& bytes)
    {
      crypto::chacha_iv iv;
      std::uint64_t body_size = 0;
      serialization::binary_archive<false> header(quex::strspan(bytes));
      return header.blob(iv) && header.varint(body_size) && header.remaining() == body_size;
    }

    bool same_cache_key(const crypto::chacha_key& a, const crypto::chacha_key& b)
    {
      return sodium_memcmp(a.data, b.data, sizeof(a.data)) == 0;
    }

    quex::span<const std::uint8_t> span_of(std::string_view b)
    {
      return quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    }

    // Whether the file, or the caller's buffer, holds a cache at all: a
    // file the file system cannot tell about is taken as none.
    bool cache_present(bool use_fs, const std::string& wallet_file, const std::string& cache_buf)
    {
      if (!use_fs)
        return !cache_buf.empty();
      boost::system::error_code ec;
      return boost::filesystem::exists(wallet_file, ec) && !ec;
    }

    // Whether a form's reader went through; any exception is a form that
    // does not read, and the next is tried.
    template <typename Read>
    bool form_reads(const Read& read)
    {
      try
      {
        read();
        return true;
      }
      catch (...)
      {
        return false;
      }
    }

    // The processors this process may run on.
    unsigned processors_to_run_on() noexcept
    {
      cpu_set_t set;
      if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
      return std::thread::hardware_concurrency();
    }
  }

  // The plaintext buffer and the reading a cache load holds: outside the
  // anonymous namespace, as wallet2::cache_load, the record that holds
  // them, is a type every unit may name.
  namespace cache_load_parts
  {
    // A byte buffer for plaintext that holds secret keys.
    struct wiped_text
    {
      std::string bytes;
      ~wiped_text() { wipe_contents(bytes); }
    };

    // A copy of the wallet's state for a form to read into: a form may fail
    // after it has read secrets into it, so the copy is wiped when it goes,
    // whatever became of it (taken by the wallet, it is left empty).
    struct state_copy
    {
      explicit state_copy(const wallet_cache_state& from) : state(from) {}
      explicit state_copy(wallet_cache_state&& from) : state(std::move(from)) {}
      state_copy(state_copy&&) = default;
      state_copy(const state_copy&) = delete;
      state_copy& operator=(const state_copy&) = delete;
      ~state_copy() { wallet2_records::wipe_cache_secrets(state); }

      wallet_cache_state state;
    };

    // The cache file read on a thread of its own and, when it is an envelope
    // of the current form, its body deciphered under the key piece by piece
    // as the pieces land, while each is still in the processor's cache. The
    // body's parse and its digest follow the deciphered bytes as they come
    // (wait_for counts them from the body's start), so that an open costs
    // about the longest of the three, not the read and the parse in turn.
    // That takes three processors: with fewer, the three only take turns on
    // them, at the cost of their hand-overs, so the read is made in turn
    // before the parse (the digest beside it), as a whole read would be.
    // The buffer is the caller's and must outlive this object, whose end
    // stops the read and waits for its thread.
    class cache_reading final : public serialization::byte_arrival
    {
    public:
      cache_reading(const crypto::chacha_key& key, tools::wiped_bytes& bytes) : m_key(key), m_bytes(bytes) {}
      ~cache_reading()
      {
        m_stop.store(true, std::memory_order_relaxed);
        if (m_thread.joinable())
          m_thread.join();
      }
      cache_reading(const cache_reading&) = delete;
      cache_reading& operator=(const cache_reading&) = delete;

      // Opens the file and starts reading it (in turn, on fewer than three
      // processors or when no thread is to be had); false when it cannot be
      // opened whole.
      bool start(const std::string& path)
      {
        if (m_file.open(path, std::numeric_limits<std::size_t>::max(), m_bytes) != tools::whole_file_read::read)
          return false;
        if (processors_to_run_on() >= 3)
          try
          {
            m_thread = std::thread([this] { run(); });
            return true;
          }
          catch (const std::system_error&)
          {
          }
        run();
        return true;
      }

      // Waits until the file's form is known: whether it is an envelope of
      // the current form, being deciphered as it is read.
      bool envelope()
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_formed.wait(hold, [&] { return m_seen != form::undecided; });
        return m_seen == form::envelope;
      }

      // Waits for the end of the read: whether the whole file was read.
      bool finish()
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_formed.wait(hold, [&] { return m_ended; });
        return m_result == tools::whole_file_read::read;
      }

      std::uint64_t wait_for(std::uint64_t wanted) const noexcept override
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_moved.wait(hold, [&] { return m_deciphered >= wanted || m_ended; });
        return m_deciphered;
      }

    private:
      enum class form
      {
        undecided,
        envelope,
        other
      };
      struct stopped
      {
      };

      void run() noexcept
      {
        tools::whole_file_read result = tools::whole_file_read::failed;
        try
        {
          result = m_file.read(m_bytes, [this](tools::wiped_bytes& b, std::size_t, std::size_t to) { landed(b, to); });
        }
        catch (...)
        {
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_result = result;
        m_ended = true;
        if (m_seen == form::undecided)
          m_seen = form::other;
        m_formed.notify_all();
        m_moved.notify_all();
      }

      // Bytes [.., to) of the file have landed.
      void landed(tools::wiped_bytes& b, std::size_t to)
      {
        if (m_stop.load(std::memory_order_relaxed))
          throw stopped{};
        // The IV and the body's length (a varint of at most ten bytes).
        constexpr std::size_t longest_header = sizeof(crypto::chacha_iv::data) + 10;
        constexpr std::size_t block = 64;
        if (m_seen_here == form::undecided)
        {
          std::uint64_t body_size = 0;
          const quex::span<const std::uint8_t> landed_so_far(reinterpret_cast<const std::uint8_t*>(b.data()), to);
          serialization::binary_archive<false> header(landed_so_far);
          if (header.blob(m_iv) && header.varint(body_size))
          {
            m_body_at = to - header.remaining();
            m_seen_here = body_size == b.size() - m_body_at ? form::envelope : form::other;
          }
          else if (to < b.size() && to < longest_header)
            return;
          else
            m_seen_here = form::other;
          std::lock_guard<std::mutex> hold(m_lock);
          m_seen = m_seen_here;
          m_formed.notify_all();
        }
        if (m_seen_here != form::envelope || to <= m_body_at)
          return;
        // Whole blocks while more is to come; the tail with the last piece.
        std::size_t end = to - m_body_at;
        if (to != b.size())
          end -= end % block;
        if (end > m_deciphered_here)
        {
          char* at = b.data() + m_body_at + m_deciphered_here;
          crypto::chacha20_from_block(at, end - m_deciphered_here, m_key, m_iv, m_deciphered_here / block, at);
          m_deciphered_here = end;
          std::lock_guard<std::mutex> hold(m_lock);
          m_deciphered = end;
          m_moved.notify_all();
        }
      }

      const crypto::chacha_key& m_key;
      tools::wiped_bytes& m_bytes;
      tools::whole_file_reader m_file;
      // The reading thread's own.
      form m_seen_here = form::undecided;
      crypto::chacha_iv m_iv;
      std::size_t m_body_at = 0;
      std::size_t m_deciphered_here = 0;
      // What it publishes.
      mutable std::mutex m_lock;
      // Apart: whoever waits for the form or the end is not woken by every
      // piece.
      std::condition_variable m_formed;
      mutable std::condition_variable m_moved;  // the deciphered bytes
      form m_seen = form::undecided;
      std::uint64_t m_deciphered = 0;  // of the body, from its start
      bool m_ended = false;
      tools::whole_file_read m_result = tools::whole_file_read::failed;
      std::atomic<bool> m_stop{false};
      std::thread m_thread;
    };
  }

  namespace
  {
    using cache_load_parts::cache_reading;
    using cache_load_parts::state_copy;
    using cache_load_parts::wiped_text;

    void apply_stream(bool chacha8, const wallet2_records::cache_file_data& data, const crypto::chacha_key& key,
                      std::string& plain)
    {
      plain.assign(data.cache_data.size(), '\0');
      if (data.cache_data.empty())
        return;
      if (chacha8)
        crypto::chacha8(data.cache_data.data(), data.cache_data.size(), key, data.iv, &plain[0]);
      else
        crypto::chacha20(data.cache_data.data(), data.cache_data.size(), key, data.iv, &plain[0]);
    }
  }

  bool wallet2::make_genesis_block(quillstone::block& b) const
  {
    const quillstone::config_t& config = quillstone::get_config(m_identity.m_nettype);
    // Only its id and coinbase are wanted: no proof-of-work hash.
    return quillstone::assemble_genesis_block(b, config.genesis_tx, config.genesis_nonce);
  }

  crypto::hash wallet2::genesis_hash(std::uint64_t* reward) const
  {
    quillstone::block genesis;
    RAISE_WALLET_ERROR_IF(!make_genesis_block(genesis), error::wallet_internal_error,
                          "Failed to build the genesis block");
    if (reward)
      *reward = quillstone::get_outs_money_amount(genesis.miner_tx);
    return quillstone::get_block_hash(genesis);
  }

  // What one cache load shares between its phases: the key, the bytes and
  // where the body lies in them, and the state as it was before the load.
  // The bytes hold secret keys once deciphered: every buffer here wipes
  // itself, so a load that fails anywhere leaves none of them behind.
  struct wallet2::cache_load
  {
    cache_load(bool use_fs, const std::string& wallet_file, const std::string& cache_buf,
               const wallet_cache_state& base)
      : use_fs(use_fs), wallet_file(wallet_file), bytes(cache_buf), base(base)
    {
    }

    const bool use_fs;
    const std::string& wallet_file;
    // The key the current form is under; a wallet that has none reads the
    // older forms alone.
    std::optional<crypto::chacha_key> key;
    // A file of the current form is deciphered as it is read (`as_read`,
    // the key's stream then on its body), and parsed behind the read; one
    // of another form is read again as it stands (`file`).
    tools::wiped_bytes as_read;
    // Declared after the buffer it fills: its end stops the read and waits
    // for it before the buffer goes, on every way out.
    std::optional<cache_reading> reading;
    bool read_failed = false;
    wiped_text file;
    // The cache bytes: the file's, or the caller's buffer.
    std::string_view bytes;
    // The body being read, and the key whose stream is on it (none: it is
    // as the file holds it). `plain` holds a copy where the body cannot be
    // deciphered where it lies, and what the older forms read.
    wiped_text plain;
    char* text = nullptr;
    std::size_t text_size = 0;
    crypto::chacha_iv iv;
    std::optional<crypto::chacha_key> stream_on;
    // Every form reads into a copy of this, which replaces the wallet's
    // state only once the whole form has read and its indices hold: a form
    // that fails part-way leaves nothing behind for the next one, nor its
    // secrets in the memory it frees.
    const state_copy base;
    bool keep_unportable = false;

    // The file, whole.
    void read_file()
    {
      if (key)
      {
        reading.emplace(*key, as_read);
        RAISE_WALLET_ERROR_IF(!reading->start(wallet_file), error::file_read_error, wallet_file);
        if (reading->envelope())
        {
          bytes = std::string_view(as_read.data(), as_read.size());
          stream_on = key;
          return;
        }
        settle();
        as_read.release();
      }
      const bool read =
        load_from_file(wallet_file, file.bytes, std::numeric_limits<std::size_t>::max(), is_cache_envelope);
      RAISE_WALLET_ERROR_IF(!read, error::file_read_error, wallet_file);
      bytes = file.bytes;
    }

    // Waits for the read behind the parse: from here on the buffer is
    // whole, or the open fails as a file that cannot be read (before the
    // state read from it is taken).
    void settle()
    {
      if (reading)
      {
        read_failed = !reading->finish();
        reading.reset();
      }
      RAISE_WALLET_ERROR_IF(read_failed, error::file_read_error, wallet_file);
    }

    // The envelope: the IV, the body's length, the body to the end. The
    // body is deciphered in place: in the bytes the read returned, or (a
    // buffer the caller keeps) in one copy of them.
    void open_envelope()
    {
      std::uint64_t body_size = 0;
      serialization::binary_archive<false> header(span_of(bytes));
      const bool envelope = header.blob(iv) && header.varint(body_size) && header.remaining() == body_size;
      RAISE_WALLET_ERROR_IF(!envelope || !key, error::wallet_internal_error,
                            "internal error: failed to deserialize \"" + wallet_file + '"');
      const std::size_t offset = bytes.size() - static_cast<std::size_t>(body_size);
      if (!as_read.empty())
        text = as_read.data() + offset;
      else if (use_fs)
        text = &file.bytes[offset];
      else
      {
        plain.bytes.assign(bytes.substr(offset));
        text = &plain.bytes[0];
      }
      text_size = static_cast<std::size_t>(body_size);
    }

    // The body under `stream_key`'s stream, from whichever it was under.
    void decipher(const crypto::chacha_key& stream_key)
    {
      if (stream_on && same_cache_key(*stream_on, stream_key))
        return;
      restore();
      apply(stream_key);
      stream_on = stream_key;
    }

    // Back to the bytes the file holds, for a reading of another form.
    void restore()
    {
      if (stream_on)
        apply(*stream_on);
      stream_on.reset();
    }

    void apply(const crypto::chacha_key& stream_key)
    {
      if (text_size != 0)
        crypto::chacha20(text, text_size, stream_key, iv, text);
    }

    // Hands the body, under the cache key's stream, to `plain`, which the
    // older forms read and overwrite in turn: a copy of the file's bytes,
    // or, from a buffer the caller keeps, the copy the body already lies
    // in, which the record then lets go of (nothing is left to restore:
    // the caller's buffer is as it came).
    void hand_body_to_older_forms()
    {
      if (use_fs)
      {
        plain.bytes.assign(text, text_size);
        return;
      }
      text = nullptr;
      text_size = 0;
      stream_on.reset();
    }

    // The state an archive of an older form holds, refused unless its
    // indices hold: the scanning code follows them without looking.
    state_copy archived_state(std::string_view archive, legacy_archive kind) const
    {
      state_copy copy(base.state);
      wallet2_records::load_legacy_cache(span_of(archive), kind, copy.state);
      if (!wallet2_records::transfer_indices_hold(copy.state))
        throw std::runtime_error("wallet cache refused: an index names no owned output");
      return copy;
    }
  };

  // Loading the cache tries its forms from the newest to the oldest and
  // stops at the first that reads:
  //   the read         the file whole (a file that cannot be read fails the
  //                    open); one of the current form is deciphered as it
  //                    is read and parsed behind the read;
  //   encrypted forms  the envelope's body under the cache key: the current
  //                    body (under the previous password's key as well,
  //                    after a password change that did not finish), then
  //                    the portable archive, the same under the older key
  //                    from the secret keys (ChaCha20, then ChaCha8), and the
  //                    unportable archive;
  //   unencrypted      the bytes as they stand: the portable archive, then
  //                    the unportable one;
  //   the owner        the cache must be of the keys just loaded.
  // A failure anywhere in the encrypted forms goes on to the unencrypted
  // ones, except a file that stopped arriving and a current body that is
  // damaged, which are refused as they stand. A refused file is left as it
  // is, with nothing added beside it.
  void wallet2::load_wallet_cache(bool use_fs, const std::string& cache_buf)
  {
    const std::string& wallet_file = m_identity.m_wallet_file;
    if (!cache_present(use_fs, wallet_file, cache_buf))
    {
      MWARNING("wallet cache missing: " << wallet_file << ", starting with empty blockchain");
      m_cache.m_account_public_address = m_identity.m_account.get_keys().m_account_address;
      return;
    }

    cache_load load(use_fs, wallet_file, cache_buf, m_cache);
    try
    {
      load.key = get_cache_key();
    }
    catch (...)
    {
    }
    if (use_fs)
      load.read_file();
    m_cache_file_size_read = load.bytes.size();

    wallet2_records::cache_body_read form = wallet2_records::cache_body_read::other_form;
    try
    {
      form = read_encrypted_cache(load);
    }
    catch (...)
    {
      read_unencrypted_cache(load);
    }
    // A body of the current form that is damaged is refused as it stands:
    // no older form is tried on it, and it is never stored over.
    if (form == wallet2_records::cache_body_read::damaged)
      m_identity.m_open_failed = true;
    RAISE_WALLET_ERROR_IF(form == wallet2_records::cache_body_read::damaged, error::file_damaged, wallet_file);

    check_cache_owner();
    // The unportable archive is kept beside the file as it came, once the
    // file opens: the next store writes the current form over the file. A
    // file that does not open is left alone, and nothing is added beside it
    // (each failed open would add another copy of it). A copy that cannot
    // be made fails the open.
    if (load.keep_unportable)
      tools::copy_file(wallet_file, wallet_file + ".unportable");
  }

  wallet2_records::cache_body_read wallet2::read_encrypted_cache(cache_load& load)
  {
    MINFO("Trying to decrypt cache data");
    load.open_envelope();
    const wallet2_records::cache_body_read form = read_current_cache_body(load);
    if (form == wallet2_records::cache_body_read::other_form)
      read_older_cache_forms(load);
    return form;
  }

  wallet2_records::cache_body_read wallet2::read_current_cache_body(cache_load& load)
  {
    const bool password_key = !(m_background.m_background_sync_type == BackgroundSyncCustomPassword &&
                                m_background.m_background_syncing);
    wallet2_records::cache_body_read form = read_cache_body_under(load, *load.key);
    // Read under the current key, the cache needs no older one: a keys
    // file may still name one when a change stopped just short of writing
    // the keys file again.
    if (form == wallet2_records::cache_body_read::read && password_key)
      m_identity.m_previous_cache_key.reset();
    // A password change stores the keys file first: when the cache could
    // not follow, it is still under the key of the password before, which
    // the keys file keeps until a cache under the new key is stored.
    if (form == wallet2_records::cache_body_read::other_form && m_identity.m_previous_cache_key && password_key)
    {
      form = read_cache_body_under(load, *m_identity.m_previous_cache_key);
      if (form == wallet2_records::cache_body_read::read)
        MWARNING("Read the wallet cache under the key of the previous password: a password change did not "
                 "finish; the next store writes it under the current one");
      else
        load.decipher(*load.key);
    }
    return form;
  }

  wallet2_records::cache_body_read wallet2::read_cache_body_under(cache_load& load, const crypto::chacha_key& key)
  {
    load.decipher(key);
    crypto::chacha_key digest_key;
    derive_domain_key(key, cache_digest_key_domain, digest_key);
    state_copy read(load.base.state);
    const wallet2_records::cache_body_read form = wallet2_records::load_cache_file_body(
      {reinterpret_cast<const std::uint8_t*>(load.text), load.text_size}, digest_key, read.state,
      load.reading ? &*load.reading : nullptr);
    load.settle();
    if (form == wallet2_records::cache_body_read::read)
      adopt_cache_state(std::move(read.state));
    return form;
  }

  void wallet2::read_older_cache_forms(cache_load& load)
  {
    // The older forms read from strings of their own: the body as the file
    // holds it, and the body under the cache key.
    wallet2_records::cache_file_data data;
    data.iv = load.iv;
    data.cache_data.assign(load.text, load.text_size);
    if (load.stream_on && load.text_size != 0)
      crypto::chacha20(&data.cache_data[0], load.text_size, *load.stream_on, load.iv, &data.cache_data[0]);
    load.hand_body_to_older_forms();
    std::string& plain = load.plain.bytes;

    if (form_reads([&] { read_portable_cache(load, plain); }))
      return;
    // Older wallets keyed the cache with a key from the secret keys.
    crypto::chacha_key older_key;
    chacha_key_from_secret_keys(older_key);
    if (form_reads([&] {
          apply_stream(false, data, older_key, plain);
          read_portable_cache(load, plain);
        }))
      return;
    apply_stream(true, data, older_key, plain);
    if (form_reads([&] { read_portable_cache(load, plain); }))
      return;
    read_unportable_cache(load, plain);
  }

  void wallet2::read_unencrypted_cache(cache_load& load)
  {
    load.settle();
    load.restore();
    MINFO("Failed to load encrypted cache, trying unencrypted");
    if (form_reads([&] { read_portable_cache(load, load.bytes); }))
      return;
    try
    {
      read_unportable_cache(load, load.bytes);
    }
    catch (const std::exception& e)
    {
      // No form reads it: the file is refused by its name.
      MERROR("No form of wallet cache reads " << load.wallet_file << ": " << e.what());
      m_identity.m_open_failed = true;
      RAISE_WALLET_ERROR(error::file_read_error, load.wallet_file);
    }
  }

  void wallet2::read_portable_cache(cache_load& load, std::string_view archive)
  {
    adopt_cache_state(std::move(load.archived_state(archive, legacy_archive::portable).state));
  }

  void wallet2::read_unportable_cache(cache_load& load, std::string_view archive)
  {
    MWARNING("Failed to open portable binary, trying unportable");
    adopt_cache_state(std::move(load.archived_state(archive, legacy_archive::native).state));
    load.keep_unportable = load.use_fs;
  }

  void wallet2::adopt_cache_state(wallet_cache_state&& state)
  {
    // What the state replaces goes wiped as well.
    const state_copy replaced(std::exchange(m_cache, std::move(state)));
    drop_subaddress_fill();
    rebuild_balances();
  }

  void wallet2::check_cache_owner() const
  {
    const quillstone::account_public_address& recorded = m_cache.m_account_public_address;
    const quillstone::account_public_address& keys = m_identity.m_account.get_keys().m_account_address;
    RAISE_WALLET_ERROR_IF(recorded.m_spend_public_key != keys.m_spend_public_key ||
                            recorded.m_view_public_key != keys.m_view_public_key,
                          error::wallet_files_doesnt_correspond, m_identity.m_keys_file, m_identity.m_wallet_file);
  }

  void wallet2::check_genesis(const crypto::hash& genesis_hash) const
  {
    RAISE_WALLET_ERROR_IF(genesis_hash != m_cache.m_blockchain.genesis(), error::wallet_internal_error,
                          "Genesis block mismatch. You probably use wallet without testnet (or stagenet) flag with "
                          "blockchain from test (or stage) network or vice versa");
  }

  void wallet2::trim_hashchain()
  {
    hashchain& chain = m_cache.m_blockchain;
    std::uint64_t height = m_daemon.m_checkpoints->get_max_height();
    for (const transfer_details& td : m_cache.m_transfers)
      if (td.m_block_height < height)
        height = td.m_block_height;

    if (chain.offset() > 0 && chain.m_hashes.empty())
    {
      MINFO("Fixing empty hashchain");
      bool fixed = false;
      try
      {
        quillstone::block_header_response header{};
        const NodeRPCProxy::error failure =
          m_daemon.m_node_rpc_proxy.get_block_header_by_height(chain.size() - 1, header);
        crypto::hash id;
        if (!failure && quex::from_hex::to_buffer(quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(id.data), sizeof(id.data)),
                                                  quex::span<const char>(header.hash.data(), header.hash.size())))
        {
          chain.refill(id);
          fixed = true;
        }
      }
      catch (...)
      {
      }
      if (!fixed)
        MERROR("Failed to request block header from daemon, hash chain may be unable to sync till the wallet is "
               "loaded with a usable daemon");
    }

    if (height > 0 && chain.size() > height)
    {
      MDEBUG("trimming to " << height - 1 << ", offset " << chain.offset());
      chain.trim(height - 1);
    }
  }

  void wallet2::import_hashchain(const std::tuple<std::uint64_t, crypto::hash, std::vector<crypto::hash>>& snapshot)
  {
    hashchain& chain = m_cache.m_blockchain;
    chain.clear();
    const std::uint64_t count = std::get<0>(snapshot);
    if (count != 0)
    {
      // The snapshot's id stands at height count - 1, alone after the ids
      // dropped below it, and is taken as the genesis id as well (as if
      // pushed count times onto the empty chain and trimmed to one).
      chain.m_genesis = std::get<1>(snapshot);
      chain.m_offset = count - 1;
      chain.m_hashes.assign(1, std::get<1>(snapshot));
    }
    for (const crypto::hash& id : std::get<2>(snapshot))
      chain.push_back(id);
    std::uint64_t reward = 0;
    check_genesis(genesis_hash(&reward));
    m_cache.m_last_block_reward = reward;
  }

  bool wallet2::serialize_cache_body(std::string& body, const crypto::chacha_key& cache_key) const
  {
    // Counted first, then written into one buffer of its final size: no
    // growing buffer leaves copies of the plaintext (it holds secret keys)
    // or costs fresh pages on every growth of a large wallet. The body is
    // sealed under a key of its own, derived from the cache key.
    crypto::chacha_key digest_key;
    derive_domain_key(cache_key, cache_digest_key_domain, digest_key);
    return wallet2_records::dump_cache_file_body(m_cache, digest_key, body);
  }

  boost::optional<wallet2::cache_file_data> wallet2::get_cache_file_data()
  {
    trim_hashchain();
    try
    {
      wiped_text body;
      const crypto::chacha_key key = get_cache_key();
      if (!serialize_cache_body(body.bytes, key))
        return boost::none;
      cache_file_data data;
      m_services.random_bytes(sizeof(data.iv.data), data.iv.data);
      if (!body.bytes.empty())
        crypto::chacha20(body.bytes.data(), body.bytes.size(), key, data.iv, &body.bytes[0]);
      // Enciphered in place: what is handed on holds no plaintext.
      data.cache_data = std::move(body.bytes);
      body.bytes.clear();
      return data;
    }
    catch (...)
    {
      return boost::none;
    }
  }

  bool wallet2::cache_file_bytes(std::string& bytes, const wallet2_records::cache_file_put& put,
                                 wallet2_records::cache_file_range* put_range)
  {
    // The record of get_cache_file_data, laid out as the file holds it
    // (wallet2_records::write_cache_file): the body serialized once
    // straight after the envelope and enciphered in place. `bytes` keeps
    // its capacity and size between stores (holding only the ciphertext
    // the last store wrote), so a store of a large wallet neither zeroes
    // nor faults in a fresh buffer, and its size tells the next store how
    // much room the body takes; the plaintext never outlives the call. The
    // caller (the store) has trimmed the hash chain.
    try
    {
      const crypto::chacha_key key = get_cache_key();
      crypto::chacha_key digest_key;
      derive_domain_key(key, cache_digest_key_domain, digest_key);
      crypto::chacha_iv iv;
      m_services.random_bytes(sizeof(iv.data), iv.data);
      if (!wallet2_records::write_cache_file(m_cache, key, digest_key, iv, bytes, m_cache_file_size_read, put,
                                              put_range))
      {
        wipe_contents(bytes);
        return false;
      }
      return true;
    }
    catch (...)
    {
      wipe_contents(bytes);
      return false;
    }
  }
}
