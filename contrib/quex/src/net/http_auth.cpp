/*
 * Carries out both ends of HTTP Digest login with MD5. One parser turns a header value into an
 * auth_message of views into that text; the server half feeds it the Authorization field, the
 * client half the WWW-authenticate fields. The server computes the digest it expects from its own
 * login, compares, and only then spends the nonce, which sits in a table under the same mutex as
 * the table of failing hosts. Whatever it turns away gets a 401 with a new nonce. On the client,
 * handle_401 must accept a challenge before get_auth_field yields a header; the two share the
 * session's nonce, kind and counter.
 */
#include "net/http_auth.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "memwipe.h"
#include "net/http_head_parser.h"
#include "string_encoding.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      namespace
      {
        // ---- the header value grammar ----

        bool is_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

        // strchr also finds the terminating NUL of its list, so a zero byte has to be ruled out
        // separately or it would count as a separator.
        bool is_separator(unsigned char c)
        {
          return std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr && c != 0;
        }

        // Visible ASCII without the separators: a space, a control byte or a byte from 0x7f up
        // ends a token.
        bool is_token_char(unsigned char c) { return c >= 0x21 && c <= 0x7e && !is_separator(c); }

        bool is_hex(unsigned char c)
        {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }

        char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

        // The size test comes first because text.size() - suffix.size() would wrap around for a
        // text shorter than the suffix.
        bool ends_with_no_case(boost::string_ref text, boost::string_ref suffix)
        {
          return text.size() >= suffix.size() && equal_no_case(text.substr(text.size() - suffix.size()), suffix);
        }

        // A read position in text that it does not own. peek() needs a byte left, so callers test
        // for the end first; take() does that itself. A reader that fails may leave `at` advanced,
        // which does no harm because parse gives up at the first failure.
        struct cursor
        {
          const char* at;
          const char* end;

          bool done() const { return at == end; }
          unsigned char peek() const { return static_cast<unsigned char>(*at); }
          void skip_lws()
          {
            while (!done() && is_space(peek()))
              ++at;
          }
          bool take(char c)
          {
            if (done() || *at != c)
              return false;
            ++at;
            return true;
          }
        };

        // '"' then one or more elements, then '"'. An element is the pair
        // backslash-quote (tried first) or one byte below 0x80 other than a
        // quote; backslashes stay in the value.
        bool quoted_value(cursor& c, boost::string_ref& value)
        {
          if (!c.take('"'))
            return false;
          const char* const begin = c.at;
          while (!c.done())
          {
            // Taking the pair in one step keeps an escaped quote from ending the value: "a\"b"
            // yields the four characters a\"b. The length test keeps at[1] inside the text.
            if (c.peek() == '\\' && c.end - c.at >= 2 && c.at[1] == '"')
              c.at += 2;
            else if (c.peek() != '"' && c.peek() < 0x80)
              ++c.at;
            else
              break;
          }
          const char* const finish = c.at;
          if (finish == begin || !c.take('"'))
            return false;
          value = boost::string_ref(begin, static_cast<std::size_t>(finish - begin));
          return true;
        }

        // Reads a bare token or, when the first byte cannot start one, a quoted value. So qop=auth
        // and qop="auth" both yield auth, and a missing value fails in quoted_value.
        bool token_value(cursor& c, boost::string_ref& value)
        {
          if (c.done() || !is_token_char(c.peek()))
            return quoted_value(c, value);
          const char* const begin = c.at;
          while (!c.done() && is_token_char(c.peek()))
            ++c.at;
          value = boost::string_ref(begin, static_cast<std::size_t>(c.at - begin));
          return true;
        }

        // Takes exactly eight hex digits without quotes. A ninth would stay at the cursor, where
        // parse expects a comma or the end, and so the header would be refused.
        bool nc_value(cursor& c, boost::string_ref& value)
        {
          if (c.end - c.at < 8)
            return false;
          for (int i = 0; i < 8; ++i)
            if (!is_hex(static_cast<unsigned char>(c.at[i])))
              return false;
          value = boost::string_ref(c.at, 8);
          c.at += 8;
          return true;
        }

        // '"', pairs of hex digits, '"'.
        bool response_value(cursor& c, boost::string_ref& value)
        {
          if (!c.take('"'))
            return false;
          const char* const begin = c.at;
          // Stepping by pairs leaves an odd last digit where the closing quote is expected: "abc"
          // stops at c and fails. The length is left open here; same_digest insists on 32.
          while (c.end - c.at >= 2 && is_hex(c.peek()) && is_hex(static_cast<unsigned char>(c.at[1])))
            c.at += 2;
          const char* const finish = c.at;
          if (finish == begin || !c.take('"'))
            return false;
          value = boost::string_ref(begin, static_cast<std::size_t>(finish - begin));
          return true;
        }

        // The value grammar of a parameter, by which parse picks the function that reads it.
        enum class reader
        {
          token,
          string,
          nc,
          response,
        };

        // One row of the table below. The pointer to member lets parse store any value with the
        // same assignment.
        struct parameter
        {
          const char* name;
          reader read;
          boost::string_ref detail::auth_message::*field;  // null: value dropped
        };

        using message = detail::auth_message;
        // Names must be in lower case, because parameter_name folds only the input. A name without
        // a row makes parse refuse the whole header, so domain needs one although its value is
        // dropped.
        const parameter parameters[] = {
          {"algorithm", reader::token, &message::algorithm}, {"cnonce", reader::string, &message::cnonce},
          {"domain", reader::string, nullptr},               {"nc", reader::nc, &message::nc},
          {"nonce", reader::string, &message::nonce},        {"opaque", reader::string, &message::opaque},
          {"qop", reader::token, &message::qop},             {"realm", reader::string, &message::realm},
          {"response", reader::response, &message::response}, {"stale", reader::token, &message::stale},
          {"uri", reader::string, &message::uri},            {"username", reader::string, &message::username},
        };

        // The longest parameter name at the cursor, letters read in lower case.
        const parameter* parameter_name(cursor& c)
        {
          // Skipping names no longer than the best so far makes the result independent of the
          // table's order. The cursor moves only on a match, and just past the name: for "realmx="
          // it stops at the x, and parse then fails because no '=' follows.
          const parameter* best = nullptr;
          std::size_t best_length = 0;
          const std::size_t left = static_cast<std::size_t>(c.end - c.at);
          for (const auto& p : parameters)
          {
            const std::size_t length = std::strlen(p.name);
            // Skipping names longer than the text left also keeps c.at[i] below in range.
            if (length <= best_length || length > left)
              continue;
            bool same = true;
            for (std::size_t i = 0; i < length && same; ++i)
              same = ascii_lower(c.at[i]) == p.name[i];
            if (same)
            {
              best = &p;
              best_length = length;
            }
          }
          if (best)
            c.at += best_length;
          return best;
        }

        // ---- digests ----

        // MD5 of the concatenated pieces as 32 lower-case hex characters.
        class md5_hex
        {
        public:
          // A constructed object is ready for input. If the library cannot provide MD5, the
          // exception passes out through do_get_response or get_auth_field.
          md5_hex() : m_ctx(EVP_MD_CTX_new())
          {
            if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) != 1)
              throw std::runtime_error("MD5 is not available");
          }
          // Returning *this lets a chain run on a temporary, and the pieces are hashed as one text
          // without a joined copy, password included, being built in memory.
          md5_hex& operator<<(boost::string_ref piece)
          {
            EVP_DigestUpdate(m_ctx.get(), piece.data(), piece.size());
            return *this;
          }
          // Writes the hex text into `out` and wipes the raw digest.
          void finish(std::array<char, 32>& out)
          {
            // Room for the largest digest the library knows; MD5 fills the first 16 bytes.
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            EVP_DigestFinal_ex(m_ctx.get(), digest, &size);
            static const char hex[] = "0123456789abcdef";
            // The high half of each byte comes first: 0xa7 becomes 'a', then '7'. Lower case
            // matters, because this text is hashed again in later steps and compared byte for
            // byte.
            for (unsigned i = 0; i < 16; ++i)
            {
              out[2 * i] = hex[digest[i] >> 4];
              out[2 * i + 1] = hex[digest[i] & 15];
            }
            memwipe(digest, sizeof(digest));
          }

        private:
          struct ctx_free
          {
            void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
          };
          std::unique_ptr<EVP_MD_CTX, ctx_free> m_ctx;
        };

        // A 32-character hex digest that is wiped when it goes: the first
        // digest of the login stands in for the password.
        struct hex_digest
        {
          std::array<char, 32> text{};
          ~hex_digest() { memwipe(text.data(), text.size()); }
          boost::string_ref view() const { return boost::string_ref(text.data(), text.size()); }
        };

        // A view, so no further copy of the password is made here; it must not outlive the
        // credentials.
        boost::string_ref password_view(const login& credentials)
        {
          return boost::string_ref(credentials.password.data(), credentials.password.size());
        }

        // The received response against the expected one, letter case of the
        // hex digits ignored, in time that does not depend on where they
        // differ.
        bool same_digest(boost::string_ref received, const hex_digest& expected)
        {
          // The loop and the comparison read 32 characters, so any other length is refused first,
          // including the empty view of a header without a response.
          if (received.size() != expected.text.size())
            return false;
          std::array<char, 32> folded;
          for (std::size_t i = 0; i < folded.size(); ++i)
            folded[i] = ascii_lower(received[i]);
          const bool same = CRYPTO_memcmp(folded.data(), expected.text.data(), folded.size()) == 0;
          memwipe(folded.data(), folded.size());
          return same;
        }

        const char unauthorized_body[] =
          "<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>";
      }

      // Reads "Digest name=value, name=value" and returns views into `text`, which must outlive
      // the result. At least one parameter is needed, and a repeated one keeps its last value. A
      // parameter that is absent stays an empty view; callers can rely on that as the sign of
      // absence, since none of the readers accepts an empty value.
      boost::optional<detail::auth_message> detail::auth_message::parse(boost::string_ref text) noexcept
      {
        cursor c{text.data(), text.data() + text.size()};
        c.skip_lws();
        static const char scheme[] = "digest";
        if (c.end - c.at < 6)
          return boost::none;
        for (int i = 0; i < 6; ++i)
          if (ascii_lower(c.at[i]) != scheme[i])
            return boost::none;
        c.at += 6;
        c.skip_lws();

        auth_message result{};
        for (;;)
        {
          const parameter* const p = parameter_name(c);
          if (!p)
            return boost::none;
          c.skip_lws();
          if (!c.take('='))
            return boost::none;
          c.skip_lws();

          boost::string_ref value;
          bool read = false;
          switch (p->read)
          {
          case reader::token:
            read = token_value(c, value);
            break;
          case reader::string:
            read = quoted_value(c, value);
            break;
          case reader::nc:
            read = nc_value(c, value);
            break;
          case reader::response:
            read = response_value(c, value);
            break;
          }
          if (!read)
            return boost::none;
          if (p->field)
            result.*(p->field) = value;

          c.skip_lws();
          // Without a comma the list is over, and the check after the loop refuses leftover text.
          // After a comma another name must follow, so a trailing comma fails in parameter_name.
          if (c.done() || c.peek() != ',')
            break;
          ++c.at;
          c.skip_lws();
        }
        if (!c.done())
          return boost::none;
        return result;
      }

      // ---- server side ----

      namespace
      {
        using clock_type = std::chrono::steady_clock;

        // A map that keeps at most a given number of entries, dropping the
        // least recently touched one to make room.
        template <class value_type>
        class lru_table
        {
        public:
          // At least one entry, because with a capacity of 0 the first insert would call
          // erase_oldest on an empty list.
          explicit lru_table(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

          // A lookup counts as a touch and moves the entry to the end. splice relinks the node
          // without moving it in memory, so the iterator in the index and pointers handed out
          // earlier stay valid.
          value_type* find(const std::string& key)
          {
            const auto found = m_index.find(key);
            if (found == m_index.end())
              return nullptr;
            m_order.splice(m_order.end(), m_order, found->second);
            return &found->second->second;
          }

          // Replaces the value of a known key. For a new key it makes room first, so the entry
          // just added is never the one dropped. The reference holds until the entry leaves the
          // table.
          value_type& insert(const std::string& key, value_type value)
          {
            if (value_type* existing = find(key))
            {
              *existing = std::move(value);
              return *existing;
            }
            if (m_index.size() >= m_capacity)
              erase_oldest();
            m_order.emplace_back(key, std::move(value));
            m_index.emplace(key, std::prev(m_order.end()));
            return m_order.back().second;
          }

          void erase(const std::string& key)
          {
            const auto found = m_index.find(key);
            if (found == m_index.end())
              return;
            m_order.erase(found->second);
            m_index.erase(found);
          }

          // Drops entries from the oldest on while `stale` says so.
          template <class predicate>
          void expire(predicate stale)
          {
            // Stops at the first entry that is not stale instead of searching the whole table, so
            // it relies on the oldest times being at the front.
            while (!m_order.empty() && stale(m_order.front().second))
              erase_oldest();
          }

        private:
          void erase_oldest()
          {
            // The index goes first: the key handed to it lives in the list node that pop_front
            // destroys. The list must not be empty.
            m_index.erase(m_order.front().first);
            m_order.pop_front();
          }

          using entry = std::pair<std::string, value_type>;
          std::size_t m_capacity;
          std::list<entry> m_order;  // least recently touched first
          std::unordered_map<std::string, typename std::list<entry>::iterator> m_index;
        };

        // The counts a nonce has been used with: the highest one, and a
        // window of the 64 counts up to it. A count at or below the window
        // is refused: the server cannot tell whether it was used.
        struct nonce_record
        {
          clock_type::time_point last_use;
          bool used = false;
          // Set once the nonce has served a request without qop; from then on counted uses are
          // refused as well.
          bool used_without_count = false;
          std::uint32_t highest = 0;
          std::uint64_t window = 0;  // bit i: highest - i was used

          // Records a count and tells whether it is new. With highest 5 and window 1, taking 7
          // shifts by 2 and leaves binary 101; 6 then has age 1 and fills the gap, giving 111; a
          // second 5 has age 2, finds its bit set and is refused. Requests may thus arrive out of
          // order within the window.
          bool take(std::uint32_t nc)
          {
            if (!used || nc > highest)
            {
              // Shifting a 64-bit value by 64 or more is undefined, so the first use and any jump
              // that far set the window to 0 instead.
              const std::uint64_t shift = used ? std::uint64_t(nc) - highest : 64;
              window = shift >= 64 ? 0 : window << shift;
              window |= 1;
              highest = nc;
              used = true;
              return true;
            }
            const std::uint32_t age = highest - nc;
            // The age is tested before it is used as a shift, for the same reason as above.
            if (age >= 64 || (window >> age) & 1)
              return false;
            window |= std::uint64_t(1) << age;
            return true;
          }
        };

        // Failures of one host. The record goes when the host has been quiet for longer than
        // failure_memory, when its failures are forgiven, or when the table needs the room.
        struct host_record
        {
          clock_type::time_point last_failure;
          std::size_t failures = 0;
        };

        // Relies on nc_value having checked the digits. Only the length is tested, because a
        // header without nc leaves an empty view. "0000001f" gives 31.
        bool parse_nc(boost::string_ref text, std::uint32_t& out)
        {
          if (text.size() != 8)
            return false;
          std::uint32_t value = 0;
          for (const char c : text)
          {
            const unsigned char u = static_cast<unsigned char>(c);
            // Setting bit 0x20 folds a letter to lower case: 'F' and 'f' both give 0x66 - 0x61 +
            // 10 = 15.
            const int digit = u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
            value = (value << 4) | static_cast<std::uint32_t>(digit);
          }
          out = value;
          return true;
        }
      }

      // What the server keeps between requests. Login, limits and random source are const and read
      // without the lock. Apart from expire, the methods take the lock themselves, and a
      // std::mutex cannot be locked twice by one thread, so they must not be called while it is
      // held.
      struct http_server_auth::state
      {
        state(const login& credentials_, random_source rng_, const digest_limits& limits_)
          : credentials(credentials_), rng(std::move(rng_)), limits(limits_), nonces(limits_.max_nonces),
            hosts(limits_.max_hosts)
        {}

        const login credentials;
        const random_source rng;
        const digest_limits limits;
        std::mutex lock;  // guards the two tables
        lru_table<nonce_record> nonces;
        lru_table<host_record> hosts;

        // Under the lock.
        void expire(clock_type::time_point now)
        {
          nonces.expire([&](const nonce_record& r) { return now - r.last_use > limits.nonce_lifetime; });
          hosts.expire([&](const host_record& r) { return now - r.last_failure > limits.failure_memory; });
        }

        http_response_info challenge(bool stale)
        {
          std::array<std::uint8_t, 16> bytes{};
          // Drawn before the lock is taken, so a slow source holds up no other request; in return
          // the source has to bear calls from several threads when requests are served in
          // parallel.
          rng(bytes.size(), bytes.data());
          const std::string nonce = string_encoding::base64_encode(bytes.data(), bytes.size());
          {
            const auto now = clock_type::now();
            std::lock_guard<std::mutex> guard(lock);
            expire(now);
            // A nonce drawn twice (only a broken random source does that)
            // keeps the counts it has: a reset would let used ones pass.
            if (nonce_record* const existing = nonces.find(nonce))
              existing->last_use = now;
            else
            {
              nonce_record record;
              record.last_use = now;
              // On a full table this drops the least recently touched nonce. A client that still
              // uses it with the right password is told stale=true and can go on with the new one.
              nonces.insert(nonce, record);
            }
          }

          http_response_info response;
          response.m_response_code = 401;
          response.m_response_comment = "Unauthorized";
          response.m_mime_type = "text/html";
          response.m_body = unauthorized_body;
          // One field per algorithm, both with the same nonce, so the client can pick either.
          // stale=true tells it that the password was right and only the nonce has to be replaced.
          for (const char* algorithm : {"MD5", "MD5-sess"})
          {
            std::string value = "Digest qop=\"auth\",algorithm=";
            value += algorithm;
            value += ",realm=\"";
            value += http_server_auth::realm;
            value += "\",nonce=\"" + nonce + "\",stale=";
            value += stale ? "true" : "false";
            response.m_additional_fields.emplace_back("WWW-authenticate", std::move(value));
          }
          return response;
        }

        // True when the nonce is known and this use of it is new.
        bool take_nonce(boost::string_ref nonce, boost::string_ref qop, boost::string_ref nc)
        {
          const auto now = clock_type::now();
          std::lock_guard<std::mutex> guard(lock);
          // Expiring before the lookup makes a nonce past its lifetime look unknown even if
          // nothing had removed it until now.
          expire(now);
          nonce_record* const record = nonces.find(std::string(nonce));
          if (!record)
            return false;
          bool fresh = false;
          if (qop.empty())
          {
            // Without a count the request could be replayed: such a nonce
            // serves one request only.
            fresh = !record->used && !record->used_without_count;
            record->used_without_count = true;
          }
          else
          {
            std::uint32_t count = 0;
            // The order counts: a missing nc fails before anything is recorded, and take(), which
            // marks the count, runs only when the other tests have passed.
            fresh = parse_nc(nc, count) && !record->used_without_count && record->take(count);
          }
          // Renewed for a refused use too, so the lifetime runs from the last attempt that had the
          // right password.
          record->last_use = now;
          return fresh;
        }

        // Adds one failure and returns the wait the caller should impose; nothing sleeps here. The
        // wait doubles from the first failure past the free ones: with free_failures 3 and
        // first_delay 100 ms, failures 4, 5 and 6 give 100, 200 and 400 ms, up to max_delay.
        std::chrono::milliseconds count_failure(const std::string& host)
        {
          const auto now = clock_type::now();
          std::lock_guard<std::mutex> guard(lock);
          expire(now);
          host_record* record = hosts.find(host);
          if (!record)
            record = &hosts.insert(host, host_record{});
          record->last_failure = now;
          const std::size_t failures = ++record->failures;
          if (failures <= limits.free_failures)
            return std::chrono::milliseconds(0);
          // The return above keeps this subtraction from wrapping, and the limit of 30 keeps the
          // shift within 64 bits however many failures pile up.
          const std::size_t doublings = std::min<std::size_t>(failures - limits.free_failures - 1, 30);
          return std::min(limits.max_delay, limits.first_delay * (std::int64_t(1) << doublings));
        }

        // Takes back only the failures of the connection that has now logged in: a host at 5, of
        // which 2 are from this connection, stays at 3, so those made over its other connections
        // still count.
        void forgive_failures(const std::string& host, std::size_t count)
        {
          if (count == 0)
            return;
          std::lock_guard<std::mutex> guard(lock);
          host_record* const record = hosts.find(host);
          if (!record)
            return;
          // The record may have expired and begun anew since, so `count` can be larger than what
          // it holds; erasing it then keeps the unsigned number from wrapping.
          if (record->failures <= count)
            hosts.erase(host);
          else
            record->failures -= count;
        }
      };

      http_server_auth::http_server_auth(const login& credentials, random_source rng, const digest_limits& limits)
        : m_state(std::make_shared<state>(credentials, std::move(rng), limits))
      {}

      // With an empty host no failure is kept between calls, and the count, the flag and the delay
      // are discarded.
      boost::optional<http_response_info> http_server_auth::do_get_response(const http_request_info& request)
      {
        bool failed = false;
        std::chrono::milliseconds delay{0};
        std::size_t connection_failures = 0;
        return do_get_response(request, std::string(), connection_failures, failed, delay);
      }

      // Returns none when the request may go on, otherwise the 401 to send. The caller keeps
      // connection_failures for the length of a connection: each refusal adds to it and a login
      // sets it back to 0. `failed` becomes true for wrong or unreadable credentials, but not for
      // a missing header or a spent nonce.
      boost::optional<http_response_info> http_server_auth::do_get_response(const http_request_info& request,
                                                                            const std::string& host,
                                                                            std::size_t& connection_failures,
                                                                            bool& failed,
                                                                            std::chrono::milliseconds& delay)
      {
        failed = false;
        delay = std::chrono::milliseconds(0);
        // Without a state no login is asked for, and the request passes.
        if (!m_state)
          return boost::none;
        state& s = *m_state;
        // Wrong credentials: counted against the host (when one is named),
        // and answered with a fresh challenge.
        const auto refuse = [&] {
          failed = true;
          ++connection_failures;
          if (!host.empty())
            delay = s.count_failure(host);
          return s.challenge(false);
        };

        const std::string* field = nullptr;
        for (const auto& f : request.m_header_info.m_etc_fields)
        {
          if (equal_no_case(f.first, "Authorization"))
          {
            field = &f.second;
            break;
          }
        }
        if (!field)
          return s.challenge(false);

        const boost::optional<detail::auth_message> parsed = detail::auth_message::parse(*field);
        if (!parsed)
          return refuse();
        const detail::auth_message& m = *parsed;
        const login& credentials = s.credentials;

        if (m.username != boost::string_ref(credentials.username))
          return refuse();
        // A missing algorithm is taken as MD5. The suffix test further down chooses between the
        // plain and the session form.
        if (!m.algorithm.empty() && !(m.algorithm.size() >= 3 && equal_no_case(m.algorithm.substr(0, 3), "MD5")))
          return refuse();

        // Built with the server's own realm, not the one in the header, so a client that hashed
        // another realm fails the comparison.
        hex_digest a;
        (md5_hex() << credentials.username << ":" << realm << ":" << password_view(credentials)).finish(a.text);
        // The session form mixes nonce and cnonce into the first digest; the steps after it are
        // the same for both forms.
        if (ends_with_no_case(m.algorithm, "-sess"))
        {
          hex_digest session;
          (md5_hex() << a.view() << ":" << m.nonce << ":" << m.cnonce).finish(session.text);
          a.text = session.text;
        }
        hex_digest b;
        (md5_hex() << request.m_http_method_str << ":" << m.uri).finish(b.text);

        hex_digest expected;
        // The form without qop leaves out the count and the cnonce. The other one hashes nc,
        // cnonce and qop as the client wrote them, so a client that sent and hashed AUTH still
        // matches.
        if (m.qop.empty())
          (md5_hex() << a.view() << ":" << m.nonce << ":" << b.view()).finish(expected.text);
        else if (equal_no_case(m.qop, "auth"))
          (md5_hex() << a.view() << ":" << m.nonce << ":" << m.nc << ":" << m.cnonce << ":" << m.qop << ":" << b.view())
            .finish(expected.text);
        else
          return refuse();

        // Compared before the nonce is touched, so a request with a wrong password cannot use up a
        // count.
        if (!same_digest(m.response, expected))
          return refuse();

        // The right password on an unknown, expired or spent nonce, or on a
        // count already used.
        if (!s.take_nonce(m.nonce, m.qop, m.nc))
          return s.challenge(true);
        if (!host.empty())
          s.forgive_failures(host, connection_failures);
        connection_failures = 0;
        return boost::none;
      }

      // ---- client side ----

      http_client_auth::http_client_auth(login credentials) : m_user(session(std::move(credentials))) {}

      // Picks the first challenge it can answer: plain MD5, named or implied, with no qop or with
      // one that offers auth. A server that lists MD5 and MD5-sess is therefore answered with MD5.
      http_client_auth::status http_client_auth::handle_401(const http_response_info& response)
      {
        if (!m_user)
          return bad_credentials;  // nothing to answer a challenge with
        // accepted sets the counter to 0 and get_auth_field raises it, so a value above 0 means
        // that a header has already been made from a challenge.
        const bool first_attempt = m_user->counter == 0;

        boost::optional<detail::auth_message> chosen;
        generator_kind kind = no_generator;
        for (const auto& field : response.m_header_info.m_etc_fields)
        {
          if (!equal_no_case(field.first, "WWW-authenticate"))
            continue;
          const boost::optional<detail::auth_message> parsed = detail::auth_message::parse(field.second);
          if (!parsed)
            continue;
          if (!parsed->algorithm.empty() && !equal_no_case(parsed->algorithm, "MD5"))
            continue;
          generator_kind usable = no_generator;
          if (parsed->qop.empty())
            usable = old_algorithm;
          else
          {
            // Offered values are separated by commas or white space.
            const boost::string_ref qop = parsed->qop;
            std::size_t start = 0;
            // For "auth-int, auth" the pieces are auth-int, an empty one between comma and blank,
            // and auth, which matches. `start` may equal the size, where substr gives an empty
            // piece; one further ends the loop.
            while (start <= qop.size() && usable == no_generator)
            {
              std::size_t stop = start;
              while (stop < qop.size() && qop[stop] != ',' && !is_space(static_cast<unsigned char>(qop[stop])))
                ++stop;
              if (equal_no_case(qop.substr(start, stop - start), "auth"))
                usable = auth_algorithm;
              start = stop + 1;
            }
          }
          if (usable == no_generator)
            continue;
          // These are still views into `response`; the strings assigned below outlast it.
          chosen = parsed;
          kind = usable;
          break;
        }

        // Once a header has been made, only stale=true earns another try; otherwise a wrong
        // password would be offered again on each 401. Clearing the generator makes get_auth_field
        // return none. A first challenge with nothing usable is bad_challenge, the other cases are
        // bad_credentials.
        if ((!first_attempt && !(chosen && equal_no_case(chosen->stale, "true"))) || !chosen)
        {
          m_user->nonce.clear();
          m_user->opaque.clear();
          m_user->realm.clear();
          m_user->generator = no_generator;
          return chosen || !first_attempt ? bad_credentials : bad_challenge;
        }

        m_user->nonce = std::string(chosen->nonce);
        m_user->opaque = std::string(chosen->opaque);
        m_user->realm = std::string(chosen->realm);
        m_user->generator = kind;
        // A new nonce starts its own counts: the next header carries nc=00000001.
        m_user->counter = 0;
        return accepted;
      }

      // Makes the header for one request from the accepted challenge. Method and uri both enter
      // the digest, so they must be the ones the request is sent with. Each call uses up a count,
      // so a repeated request needs a new header.
      boost::optional<std::pair<std::string, std::string>> http_client_auth::get_auth_field(boost::string_ref method,
                                                                                             boost::string_ref uri)
      {
        if (!m_user || m_user->generator == no_generator)
          return boost::none;
        session& s = *m_user;
        // Raised for old_algorithm too, which sends no count, because handle_401 recognises a
        // first attempt by it.
        ++s.counter;

        hex_digest a;
        (md5_hex() << s.credentials.username << ":" << s.realm << ":" << password_view(s.credentials)).finish(a.text);
        hex_digest b;
        (md5_hex() << method << ":" << uri).finish(b.text);

        // Eight digits and the terminator: a counter of 26 gives 0000001a.
        char nc[9];
        std::snprintf(nc, sizeof(nc), "%08x", static_cast<unsigned>(s.counter));
        hex_digest response;
        // The two colons after nc enclose an empty cnonce. The header below sends no cnonce
        // either, so do_get_response hashes the same text.
        if (s.generator == auth_algorithm)
          (md5_hex() << a.view() << ":" << s.nonce << ":" << boost::string_ref(nc, 8) << "::auth:" << b.view())
            .finish(response.text);
        else
          (md5_hex() << a.view() << ":" << s.nonce << ":" << b.view()).finish(response.text);

        std::string value;
        value.reserve(512);
        value += "Digest algorithm=MD5,nonce=\"";
        value += s.nonce;
        value += "\",realm=\"";
        value += s.realm;
        value += "\",response=\"";
        value.append(response.text.data(), response.text.size());
        value += "\",uri=\"";
        value.append(uri.data(), uri.size());
        value += "\",username=\"";
        value += s.credentials.username;
        value += "\"";
        // Like nonce and realm, opaque was stored with its backslashes, so it can go between
        // quotes again unchanged.
        if (!s.opaque.empty())
          value += ",opaque=\"" + s.opaque + "\"";
        if (s.generator == auth_algorithm)
        {
          value += ",qop=auth,nc=";
          value.append(nc, 8);
        }
        return std::make_pair(std::string("Authorization"), std::move(value));
      }
    }
  }
}
