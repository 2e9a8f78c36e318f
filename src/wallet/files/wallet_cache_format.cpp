#include "wallet/files/wallet_cache_format.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <type_traits>

#include "log.h"
#include "memwipe.h"

#include "serialization/binary_fields.h"
#include "wallet/files/file_digest.h"
#include "wallet/files/wallet_cache_codec.h"
#include "wallet/files/wallet_cache_members.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace wallet2_records
  {
    using namespace serialization;

    namespace
    {
      using attribute_map = std::unordered_map<std::string, std::string>;

      // The attributes of a sealed body: the digest's entry first, its
      // digits "0" for now, then every attribute but one of the same name.
      bool write_sealed_attributes(binary_archive<true>& ar, const attribute_map& attributes, std::int64_t& digits_at)
      {
        const std::uint64_t count = attributes.size() - attributes.count(cache_digest_attribute) + 1;
        if (!(ar.varint(count) && codec::write_pair_marker(ar) && write_string(ar, cache_digest_attribute) &&
              ar.varint(static_cast<std::uint64_t>(file_digest_digits))))
          return false;
        digits_at = ar.position();
        if (!ar.raw(std::string(file_digest_digits, '0').data(), file_digest_digits))
          return false;
        for (const auto& entry : attributes)
          if (entry.first != cache_digest_attribute &&
              !(codec::write_pair_marker(ar) && write_string(ar, entry.first) && write_string(ar, entry.second)))
            return false;
        return ar.good();
      }

      // A sealed body when `digits_at` is given: it gets where the digits
      // went.
      // A watcher of the archive hears of each member once it is written.
      bool write_body(binary_archive<true>& ar, const wallet_cache_state& state, std::int64_t* digits_at)
      {
        return ar.raw(cache_magic, cache_magic_size) &&
               ar.varint(digits_at ? sealed_cache_format_version : cache_format_version) &&
               cache_members::for_each_member(state,
                                              [&](const auto& member, auto encoding, std::uint32_t) {
                                                bool written = false;
                                                if constexpr (std::is_same<std::decay_t<decltype(member)>,
                                                                           attribute_map>::value)
                                                  if (digits_at)
                                                  {
                                                    written = write_sealed_attributes(ar, member, *digits_at);
                                                    ar.report();
                                                    return written;
                                                  }
                                                written = encoding.write(ar, member);
                                                ar.report();
                                                return written;
                                              }) &&
               ar.good();
      }

      // Where the digits of a sealed body's digest entry stand, read from
      // the start of its attributes; -1 when the first entry is not the
      // digest's.
      std::int64_t digest_digits_at(quex::span<const std::uint8_t> body, std::int64_t attributes_at)
      {
        if (attributes_at < 0 || static_cast<std::uint64_t>(attributes_at) > body.size())
          return -1;
        binary_archive<false> ar(body.data() + attributes_at, body.size() - static_cast<std::size_t>(attributes_at));
        std::uint64_t count = 0, digits = 0;
        std::string name;
        if (!(ar.varint(count) && count != 0 && codec::read_pair_marker(ar) && read_string(ar, name) &&
              name == cache_digest_attribute && ar.varint(digits) && digits == file_digest_digits &&
              ar.remaining() >= file_digest_digits))
          return -1;
        return attributes_at + ar.position();
      }

      // A magic with a byte or two damaged: noise from another key never
      // comes this close.
      bool near_magic(quex::span<const std::uint8_t> body)
      {
        if (body.size() < cache_magic_size)
          return false;
        std::size_t differences = 0;
        for (std::size_t i = 0; i < cache_magic_size; ++i)
          differences += body[i] != static_cast<std::uint8_t>(cache_magic[i]);
        return differences <= 2;
      }
    }

    bool serialize_cache(binary_archive<true>& ar, const wallet_cache_state& state)
    {
      return write_body(ar, state, nullptr);
    }

    bool parse_cache(binary_archive<false>& ar, wallet_cache_state& state, cache_layout* layout)
    {
      char magic[cache_magic_size];
      if (!ar.raw(magic, sizeof(magic)) || std::memcmp(magic, cache_magic, sizeof(magic)) != 0)
        return false;
      std::uint32_t version;
      if (!ar.varint(version))
        return false;
      if (layout)
      {
        layout->version_read = true;
        layout->version = version;
      }
      // An older body ends before the first member its version lacks: that
      // member reads as new and those after it keep their values. Newer
      // versions read as the current one; what they appended stays unread.
      bool ended = false;
      return cache_members::for_each_member(state,
                                            [&](auto& member, auto encoding, std::uint32_t since) {
                                              if constexpr (std::is_same<std::decay_t<decltype(member)>,
                                                                         attribute_map>::value)
                                                if (layout)
                                                  layout->attributes_at = ar.position();
                                              if (since <= version)
                                                return encoding.read(ar, member);
                                              if (!ended)
                                                member = std::decay_t<decltype(member)>{};
                                              ended = true;
                                              return true;
                                            }) &&
             ar.good();
    }

    namespace
    {
      // An output buffer that wipes every buffer it lets go of: the body
      // carries transaction secret keys and the RPC client key in the
      // clear, and a growing string stream would leave copies behind.
      class wiping_buffer : public std::streambuf
      {
      public:
        ~wiping_buffer() override { release(); }

        const char* data() const { return m_data.get(); }
        std::size_t size() const { return static_cast<std::size_t>(pptr() - pbase()); }

      protected:
        int_type overflow(int_type ch) override
        {
          if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
          const std::size_t used = size();
          const std::size_t capacity = m_capacity ? 2 * m_capacity : 4096;
          std::unique_ptr<char[]> grown(new char[capacity]);
          if (used)
            std::memcpy(grown.get(), m_data.get(), used);
          release();
          m_data = std::move(grown);
          m_capacity = capacity;
          setp(m_data.get(), m_data.get() + m_capacity);
          for (std::size_t left = used; left != 0;)
          {
            const int step = left > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
            pbump(step);
            left -= static_cast<std::size_t>(step);
          }
          *pptr() = traits_type::to_char_type(ch);
          pbump(1);
          return ch;
        }

        // Only where the writing stands (what tellp asks).
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
        {
          if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out))
            return pos_type(static_cast<off_type>(size()));
          return pos_type(off_type(-1));
        }

      private:
        void release()
        {
          if (m_data)
            memwipe(m_data.get(), m_capacity);
          m_data.reset();
        }

        std::unique_ptr<char[]> m_data;
        std::size_t m_capacity = 0;
      };
    }

    bool dump_cache_to_str(const wallet_cache_state& state, std::string& body)
    {
      wiping_buffer buffer;
      std::ostream stream(&buffer);
      binary_archive<true> ar(stream);
      const bool ok = serialize_cache(ar, state) && ar.good();
      body.assign(buffer.data() ? buffer.data() : "", buffer.size());
      return ok;
    }

    bool load_cache_from_str(quex::span<const std::uint8_t> body, wallet_cache_state& state)
    {
      const bool read =
        read_whole_blob(body, [&](binary_archive<false>& ar) { return parse_cache(ar, state); }) &&
        transfer_indices_hold(state);
      state.m_attributes.erase(cache_digest_attribute);
      return read;
    }

    bool dump_cache_file_body(const wallet_cache_state& state, const crypto::chacha_key& digest_key,
                              std::string& body)
    {
      std::int64_t digits_at = -1;
      if (!write_to_sized_blob(body, [&](binary_archive<true>& ar) { return write_body(ar, state, &digits_at); }) ||
          digits_at < 0 || static_cast<std::uint64_t>(digits_at) + file_digest_digits > body.size())
        return false;
      const std::size_t at = static_cast<std::size_t>(digits_at);
      const std::string digits = file_digest(digest_key, quex::strspan(body), at);
      body.replace(at, file_digest_digits, digits);
      return true;
    }

    namespace
    {
      constexpr std::size_t cipher_block = 64;
      // A large body is put out in whole pieces of this size of the file,
      // from the second on: the first holds the envelope, whose length is
      // known last, and is put with the tail. Whole pieces of whole pages
      // (up to 64 KiB ones) are never written twice.
      constexpr std::size_t put_piece = 1 << 20;

      // Seals a body written whole: its digest into its digits, then the
      // body enciphered in place.
      void seal_and_encipher(char* body, std::size_t size, std::size_t digits_at,
                             const crypto::chacha_key& cipher_key, const crypto::chacha_key& digest_key,
                             const crypto::chacha_iv& iv)
      {
        const quex::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(body), size);
        const std::string digits = file_digest(digest_key, text, digits_at);
        std::memcpy(body + digits_at, digits.data(), file_digest_digits);
        crypto::chacha20(body, size, cipher_key, iv, body);
      }

      // Digests and enciphers a large body behind its writer, on threads
      // of their own: the archive's reports say how far the body is written
      // (and the writer's `digits_at`, read on its own thread at each
      // report, where the digits stand once they are). One thread digests;
      // what it has digested a second enciphers, up to the block holding
      // the digits' first byte, and hands to `put` in whole pieces of the
      // file (the body standing `body_at` bytes into it): the writer, the
      // digest and the rest each have a processor where there are three.
      // finish() waits for the rest of the digest, and the caller
      // writes the digits and enciphers from there on. The writer writes no
      // byte twice, and the threads touch only bytes reported written, the
      // second only those the first has done with.
      class body_sealer final : public binary_archive<true>::watcher
      {
      public:
        body_sealer(char* body, const crypto::chacha_key& cipher_key, const crypto::chacha_key& digest_key,
                    const crypto::chacha_iv& iv, const std::int64_t& digits_at,
                    const std::function<void(std::size_t at, const char* bytes, std::size_t size)>& put,
                    std::size_t body_at)
          : m_body(body), m_cipher_key(cipher_key), m_iv(iv), m_writer_digits_at(digits_at), m_digest(digest_key),
            m_put(put), m_body_at(body_at)
        {
          try
          {
            m_cipher_thread = std::thread([this] { encipher_behind(); });
            m_cipher_apart = true;
          }
          catch (const std::system_error&)
          {
            // The digest's thread enciphers as well.
          }
          try
          {
            m_thread = std::thread([this] { digest(); });
          }
          catch (const std::system_error&)
          {
            // No thread to be had: the digest in turn, in finish().
          }
        }
        ~body_sealer() { abandon(); }
        body_sealer(const body_sealer&) = delete;
        body_sealer& operator=(const body_sealer&) = delete;

        void reached(std::uint64_t written) override
        {
          std::lock_guard<std::mutex> hold(m_lock);
          m_published = static_cast<std::size_t>(written);
          m_digits_at = m_writer_digits_at;
          m_moved.notify_one();
        }

        // The body is `size` bytes with its digits at `digits_at`: the
        // digits into `digits`; returns how far from the start the body is
        // enciphered.
        std::size_t finish(std::size_t size, std::size_t digits_at, char* digits)
        {
          {
            std::lock_guard<std::mutex> hold(m_lock);
            m_published = size;
            m_digits_at = static_cast<std::int64_t>(digits_at);
            m_finished = true;
            m_moved.notify_one();
          }
          if (m_thread.joinable())
            m_thread.join();
          else
            digest();
          if (m_cipher_thread.joinable())
            m_cipher_thread.join();
          m_digest.end(digits);
          return m_enciphered;
        }

        // Where in the file the pieces put so far end (once finished).
        std::size_t put_to() const { return m_put_to; }

        // Stops the threads wherever they are; the body is then neither
        // sealed nor wholly enciphered.
        void abandon() noexcept
        {
          {
            std::lock_guard<std::mutex> hold(m_lock);
            m_abandoned = true;
            m_moved.notify_one();
            m_digested_moved.notify_one();
          }
          if (m_thread.joinable())
            m_thread.join();
          if (m_cipher_thread.joinable())
            m_cipher_thread.join();
        }

      private:
        void digest() noexcept
        {
          const auto* text = reinterpret_cast<const std::uint8_t*>(m_body);
          std::size_t taken = 0;
          for (;;)
          {
            std::size_t published;
            std::int64_t digits_at;
            bool finished;
            {
              std::unique_lock<std::mutex> hold(m_lock);
              // At the digits, the digest waits for all of them.
              const std::size_t wanted = m_digits_at >= 0 && taken == static_cast<std::size_t>(m_digits_at)
                                           ? taken + file_digest_digits
                                           : taken + 1;
              m_moved.wait(hold, [&] { return m_published >= wanted || m_finished || m_abandoned; });
              if (m_abandoned)
                return;
              published = m_published;
              digits_at = m_digits_at;
              finished = m_finished;
            }
            while (taken < published)
            {
              if (digits_at >= 0 && taken == static_cast<std::size_t>(digits_at))
              {
                if (published < taken + file_digest_digits)
                  break;
                m_digest.take_digits();
                taken += file_digest_digits;
                continue;
              }
              std::size_t end = published;
              if (digits_at >= 0 && taken < static_cast<std::size_t>(digits_at))
                end = std::min(end, static_cast<std::size_t>(digits_at));
              m_digest.take(text + taken, end - taken);
              taken = end;
            }
            // Whole blocks digested; none from the digits' block on (while
            // their place is unknown they lie past what was reported).
            std::size_t limit = taken / cipher_block * cipher_block;
            if (digits_at >= 0)
              limit = std::min(limit, static_cast<std::size_t>(digits_at) / cipher_block * cipher_block);
            const bool done = finished && taken >= published;
            if (m_cipher_apart)
            {
              std::lock_guard<std::mutex> hold(m_lock);
              m_digested = limit;
              m_digest_done = done;
              m_digested_moved.notify_one();
            }
            else
              encipher_to(limit);
            if (done)
              return;
          }
        }

        void encipher_behind() noexcept
        {
          for (;;)
          {
            std::size_t digested;
            bool done;
            {
              std::unique_lock<std::mutex> hold(m_lock);
              m_digested_moved.wait(hold, [&] { return m_digested > m_enciphered || m_digest_done || m_abandoned; });
              if (m_abandoned)
                return;
              digested = m_digested;
              done = m_digest_done;
            }
            encipher_to(digested);
            if (done)
              return;
          }
        }

        void encipher_to(std::size_t limit)
        {
          if (limit <= m_enciphered)
            return;
          crypto::chacha20_from_block(m_body + m_enciphered, limit - m_enciphered, m_cipher_key, m_iv,
                                      m_enciphered / cipher_block, m_body + m_enciphered);
          m_enciphered = limit;
          if (!m_put)
            return;
          const std::size_t ready = (m_body_at + m_enciphered) / put_piece * put_piece;
          if (ready <= m_put_to)
            return;
          m_put(m_put_to, m_body - m_body_at + m_put_to, ready - m_put_to);
          m_put_to = ready;
        }

        char* const m_body;
        const crypto::chacha_key& m_cipher_key;
        const crypto::chacha_iv& m_iv;
        const std::int64_t& m_writer_digits_at;
        file_digest_stream m_digest;  // the digest's thread's until it is joined
        const std::function<void(std::size_t, const char*, std::size_t)>& m_put;
        const std::size_t m_body_at;
        // The enciphering thread's (the digest's, when it has none) until
        // it is joined.
        std::size_t m_enciphered = 0;
        std::size_t m_put_to = put_piece;
        std::mutex m_lock;
        std::condition_variable m_moved;           // the writer reported
        std::condition_variable m_digested_moved;  // the digest went on
        std::size_t m_published = 0;
        std::int64_t m_digits_at = -1;
        bool m_finished = false;
        bool m_abandoned = false;
        std::size_t m_digested = 0;
        bool m_digest_done = false;
        bool m_cipher_apart = false;  // set before the digest's thread starts
        std::thread m_cipher_thread;
        std::thread m_thread;
      };
    }

    namespace
    {
      std::size_t varint_size(std::uint64_t n)
      {
        std::size_t size = 1;
        for (; n >= 0x80; n >>= 7)
          ++size;
        return size;
      }

      void put_varint(char* at, std::uint64_t n)
      {
        for (;; n >>= 7)
        {
          *at++ = static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
          if (n < 0x80)
            break;
        }
      }

      // Gives `out` at least `size` bytes, keeping what it holds when it has
      // the room; a buffer let go of is wiped first (it may hold the
      // plaintext of a write that ran out of room).
      void make_room(std::string& out, std::size_t size)
      {
        if (out.capacity() < size)
        {
          wipe_contents(out);
          std::string().swap(out);
          // Room for a wallet that grows a little between stores.
          out.reserve(size + size / 16);
        }
        if (out.size() < size)
          out.resize(size);
      }
    }

    bool write_cache_file(const wallet_cache_state& state, const crypto::chacha_key& cipher_key,
                          const crypto::chacha_key& digest_key, const crypto::chacha_iv& iv, std::string& out,
                          std::size_t size_hint, const cache_file_put& put, cache_file_range* put_range)
    {
      if (put_range)
        *put_range = cache_file_range{};
      // The owner's put, never called again once it has failed.
      bool put_failed = false;
      std::function<void(std::size_t, const char*, std::size_t)> put_out;
      if (put)
        put_out = [&](std::size_t at, const char* bytes, std::size_t size) {
          if (!put_failed && size != 0)
            put_failed = !put(at, bytes, size);
        };

      // From here on the buffer holds plaintext until it is enciphered
      // whole: wiped on every way out short of that.
      bool sealed = false;
      struct plaintext_guard
      {
        std::string& bytes;
        const bool& sealed;
        ~plaintext_guard()
        {
          if (!sealed)
            wipe_contents(bytes);
        }
      } guard{out, sealed};

      // The body is written once, straight where it goes, when its size can
      // be told beforehand within some room: the size of the file the
      // buffer holds from the last store, or the caller's. The length in
      // front of it takes the room's varint size, and the body moves down
      // the byte or two it takes less. Only a body that outgrows the room
      // (or one with nothing to go by) is counted first and written again.
      // A large body is digested and enciphered behind its writer.
      std::uint64_t body_size = 0;
      std::size_t length_size = 0;
      std::int64_t digits_at = -1;
      std::size_t body_at = 0;
      std::optional<body_sealer> sealer;
      const auto write = [&](std::size_t at, std::size_t room, bool large) {
        body_at = at;
        digits_at = -1;
        binary_archive<true> ar(&out[at], &out[at] + room);
        if (large)
        {
          sealer.emplace(&out[at], cipher_key, digest_key, iv, digits_at, put_out, at);
          ar.watch(&*sealer);
        }
        const bool whole = write_body(ar, state, &digits_at);
        body_size = ar.written();
        return whole ? 1 : ar.overflowed() ? 0 : -1;
      };
      int written = 0;
      const std::size_t guess = std::max(size_hint, out.size());
      if (guess != 0)
      {
        const std::size_t room = guess + guess / 32 + (64 << 10);
        length_size = varint_size(room);
        make_room(out, sizeof(iv.data) + length_size + room);
        written = write(sizeof(iv.data) + length_size, out.size() - sizeof(iv.data) - length_size,
                        guess >= digest_on_a_second_thread_from);
        if (written < 0)
          return false;
        if (written == 0)
          sealer.reset();  // what it took of the cut-off body is written again
      }
      if (written == 0)
      {
        binary_archive<true> counter = binary_archive<true>::counting();
        std::int64_t counted_digits_at = -1;
        if (!write_body(counter, state, &counted_digits_at))
          return false;
        const std::uint64_t counted = counter.written();
        length_size = varint_size(counted);
        make_room(out, sizeof(iv.data) + length_size + static_cast<std::size_t>(counted));
        if (write(sizeof(iv.data) + length_size, static_cast<std::size_t>(counted),
                  counted >= digest_on_a_second_thread_from) != 1 ||
            body_size != counted || digits_at != counted_digits_at)
          return false;
      }
      if (digits_at < 0 || static_cast<std::uint64_t>(digits_at) + file_digest_digits > body_size)
        return false;
      const std::size_t size = static_cast<std::size_t>(body_size);
      const std::size_t digits_place = static_cast<std::size_t>(digits_at);
      char digits[file_digest_digits];
      std::size_t enciphered = 0;
      if (sealer)
        enciphered = sealer->finish(size, digits_place, digits);
      // A body shorter than its room's varint moves down to meet its length
      // (enciphered from the body's start, its bytes keep their key stream);
      // the tail it leaves behind is plaintext past the file's end.
      bool moved = false;
      if (varint_size(body_size) < length_size)
      {
        moved = true;
        const std::size_t shorter = varint_size(body_size);
        std::memmove(&out[sizeof(iv.data) + shorter], &out[body_at], size);
        memwipe(&out[sizeof(iv.data) + shorter + size], length_size - shorter);
        length_size = shorter;
        body_at = sizeof(iv.data) + shorter;
      }
      std::memcpy(&out[0], iv.data, sizeof(iv.data));
      put_varint(&out[sizeof(iv.data)], body_size);
      // The size becomes the file's; the bytes after it stay in the buffer's
      // room, but none of them was written by this store.
      out.resize(body_at + size);
      char* const body = &out[body_at];
      if (sealer)
      {
        std::memcpy(body + digits_place, digits, file_digest_digits);
        crypto::chacha20_from_block(body + enciphered, size - enciphered, cipher_key, iv, enciphered / cipher_block,
                                    body + enciphered);
      }
      else
        seal_and_encipher(body, size, digits_place, cipher_key, digest_key, iv);
      sealed = true;
      if (put_range && sealer && !moved && !put_failed && sealer->put_to() > put_piece)
        *put_range = cache_file_range{put_piece, sealer->put_to()};
      return true;
    }

    cache_body_read load_cache_file_body(quex::span<const std::uint8_t> body, const crypto::chacha_key& digest_key,
                                         wallet_cache_state& state, const serialization::byte_arrival* arrival)
    {
      // The magic and the version's two bytes are looked at first.
      if (arrival && arrival->wait_for(cache_magic_size + 2) < std::min<std::size_t>(body.size(), cache_magic_size + 2))
        return cache_body_read::damaged;
      if (!near_magic(body))
        return cache_body_read::other_form;
      // A large sealed body has its digest worked out on a second thread
      // while this one parses it: both only read it.
      std::optional<file_digest_ahead> ahead;
      std::thread digesting;
      if (body.size() >= digest_on_a_second_thread_from && body[cache_magic_size] == (0x80 | (sealed_cache_format_version & 0x7f)) &&
          body[cache_magic_size + 1] == (sealed_cache_format_version >> 7))
      {
        ahead.emplace(digest_key, body, arrival);
        try
        {
          digesting = std::thread([&ahead] { ahead->run(); });
        }
        catch (const std::system_error&)
        {
          ahead.reset();  // no thread to be had: digested below, in turn
        }
      }
      struct joiner
      {
        std::thread& thread;
        ~joiner()
        {
          if (thread.joinable())
            thread.join();
        }
      } join_digest{digesting};
      cache_layout layout;
      const auto parse = [&](binary_archive<false>& ar) {
        return parse_cache(ar, state, &layout) && ar.good() && ar.remaining() == 0;
      };
      bool read = false;
      if (arrival)
      {
        binary_archive<false> ar(body, *arrival);
        read = parse(ar);
      }
      else
        read = read_whole_blob(body, parse);
      read = read && transfer_indices_hold(state);
      if (digesting.joinable())
        digesting.join();
      // Input that stopped short read as far as it came: nothing of it
      // stands.
      if (arrival && arrival->wait_for(body.size()) < body.size())
        return cache_body_read::damaged;
      if (!layout.version_read)
        return cache_body_read::damaged;  // the magic itself, or the version, is damaged
      if ((layout.version & sealed_cache_flag) == 0)
      {
        // A body from before digests, or one a version-2 writer wrote back
        // with the digest it could not check among its attributes.
        state.m_attributes.erase(cache_digest_attribute);
        return read ? cache_body_read::read : cache_body_read::other_form;
      }
      if (!read)
        return cache_body_read::damaged;
      const std::int64_t digits_at = digest_digits_at(body, layout.attributes_at);
      const bool sound = digits_at >= 0 && (ahead ? ahead->holds(static_cast<std::size_t>(digits_at))
                                                  : file_digest_holds(digest_key, body, static_cast<std::size_t>(digits_at)));
      if (!sound)
        return cache_body_read::damaged;
      state.m_attributes.erase(cache_digest_attribute);
      return cache_body_read::read;
    }

    bool transfer_indices_hold(const wallet_cache_state& state)
    {
      return transfer_indices_hold(state.m_transfers, state.m_key_images, state.m_pub_keys);
    }

    void wipe_cache_secrets(wallet_cache_state& state) noexcept
    {
      for (transfer_details& td : state.m_transfers)
        wipe_transfer_secrets(td);
      for (auto& entry : state.m_tx_device)
        wipe_contents(entry.second);
      state.m_tx_keys.clear();
      state.m_additional_tx_keys.clear();
      memwipe(&state.m_rpc_client_secret_key, sizeof(state.m_rpc_client_secret_key));
    }

    bool dump_cache_file_data_to_str(const cache_file_data& data, std::string& bytes)
    {
      // The layout written straight into a string of its final size: the
      // body is the whole wallet, tens of megabytes for a large one, and a
      // growing stream would copy it several times over.
      char length[10];
      std::size_t length_size = 0;
      for (std::uint64_t n = data.cache_data.size();; n >>= 7)
      {
        length[length_size++] = static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80)
          break;
      }
      bytes.clear();
      bytes.reserve(sizeof(data.iv.data) + length_size + data.cache_data.size());
      bytes.append(reinterpret_cast<const char*>(data.iv.data), sizeof(data.iv.data));
      bytes.append(length, length_size);
      bytes.append(data.cache_data);
      return true;
    }

    bool parse_cache_file_data(quex::span<const std::uint8_t> bytes, cache_file_data& data)
    {
      return read_whole_blob(bytes, [&](binary_archive<false>& ar) {
        return ar.blob(data.iv) && read_string(ar, data.cache_data);
      });
    }
  }
}
