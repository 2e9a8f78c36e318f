#include "wallet/rpc_server/wallet_rpc_envelope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <rapidjson/reader.h>

#include "hex.h"
#include "utf8_text.h"
#include "wallet/engine/wiping_json.h"
#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
  namespace rpc_envelope
  {
    namespace
    {
      using reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, wiping_allocator>;
      // Strict JSON: one value and nothing after it but white space, no
      // trailing comma, no comment. Texts are decoded in place, in a copy of
      // the body: several times faster than through the reader's own stack.
      constexpr unsigned parse_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;

      // Nesting the key-value reader refuses anyway (it reads objects 100
      // deep at most, and no list of lists): nothing deeper is tracked.
      constexpr std::size_t tracked_depth = 256;

      using wallet_rpc::wipe_secret_text;

      struct wiped_copy
      {
        std::string text;
        ~wiped_copy() { wipe_secret_text(text); }
      };

      bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

      // The code unit of the escape "\uXXXX" at `at`, or -1.
      long escaped_unit(const std::string& text, std::size_t at)
      {
        if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u')
          return -1;
        std::uint8_t unit[2];
        if (!quex::from_hex::to_buffer(unit, quex::span<const char>(text.data() + at + 2, 4)))
          return -1;
        return long(unit[0]) << 8 | unit[1];
      }

      // Where each escaped surrogate without its partner starts. In a JSON
      // text every backslash is in a string, and escapes there are read
      // from its start on, so reading them from the start of the body finds
      // the same ones; what is no JSON is refused by the reader anyway.
      std::vector<std::size_t> lone_surrogate_escapes(const std::string& body)
      {
        std::vector<std::size_t> found;
        const char* const begin = body.data();
        const char* p = begin;
        const char* const end = begin + body.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)))))
        {
          const std::size_t at = static_cast<std::size_t>(p - begin);
          const long unit = escaped_unit(body, at);
          if (unit >= 0xD800 && unit <= 0xDBFF)
          {
            const long next = escaped_unit(body, at + 6);
            if (next >= 0xDC00 && next <= 0xDFFF)
            {
              p += 12;
              continue;
            }
          }
          if (unit >= 0xD800 && unit <= 0xDFFF)
          {
            found.push_back(at);
            p += 6;
            continue;
          }
          // Any other escape is two characters long, or longer with no
          // backslash after the first two.
          p += std::min<std::ptrdiff_t>(2, end - p);
        }
        return found;
      }

      // rapidjson's in-place stream without its traits: the reader then
      // reads this object itself rather than a copy it writes back after
      // each value, so that Tell() at an event is where the value ends.
      class insitu_body
      {
      public:
        using Ch = char;
        explicit insitu_body(char* text) : m_head(text), m_src(text) {}
        Ch Peek() const { return *m_src; }
        Ch Take() { return *m_src++; }
        std::size_t Tell() const { return static_cast<std::size_t>(m_src - m_head); }
        Ch* PutBegin() { return m_dst = m_src; }
        void Put(Ch c) { *m_dst++ = c; }
        std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(m_dst - begin); }
        void Flush() {}

      private:
        char* m_head;
        char* m_src;
        char* m_dst = nullptr;
      };

      // Walks the events of one JSON text and fills in a reading.
      class walker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, walker>
      {
      public:
        walker(const std::string& text, const insitu_body& in, const std::vector<std::size_t>& lone,
               reading& out)
          : m_text(text), m_in(in), m_lone(lone), m_out(out)
        {
        }

        bool Default()
        {
          value_starts();
          value_ends(m_in.Tell());
          return true;
        }
        bool String(const char*, rapidjson::SizeType, bool)
        {
          value_starts();
          if (holds_lone_surrogate() && value_in_params())
            fault(reading::params_fault::lone_surrogate, member_name());
          value_ends(m_in.Tell());
          return true;
        }
        bool Key(const char* name, rapidjson::SizeType length, bool)
        {
          const bool lone = holds_lone_surrogate();
          if (m_depth > tracked_depth)
            return true;
          frame& f = m_frames.back();
          f.key.assign(name, length);
          if (f.in_params && lone)
            fault(reading::params_fault::lone_surrogate, f.key);
          if (m_depth == 1)
            top_level_key(f);
          else if (f.in_params && !first_time(f))
            fault(reading::params_fault::repeated_key, f.key);
          return true;
        }
        bool StartObject() { return open(true); }
        bool StartArray() { return open(false); }
        bool EndObject(rapidjson::SizeType) { return close(); }
        bool EndArray(rapidjson::SizeType) { return close(); }

        // How many times the object names "id", and the place in the text
        // of the last one's value.
        unsigned ids() const { return m_ids; }
        std::size_t id_begin() const { return m_id_begin; }
        std::size_t id_end() const { return m_id_end; }

      private:
        struct frame
        {
          bool object = false;
          bool in_params = false;       // this list or object is "params" or inside it
          std::uint64_t serial = 0;     // tells its keys from those of other objects
          std::string name;             // the member it is the value of
          std::string key;              // an object's member being read
        };

        // The member name of the value being read, an element of a list by
        // the list's name.
        const std::string& member_name() const
        {
          const frame& f = m_frames.back();
          return f.object ? f.key : f.name;
        }

        bool value_in_params() const
        {
          if (m_depth == 0 || m_depth > tracked_depth)
            return false;
          const frame& f = m_frames.back();
          return m_depth == 1 ? f.key == "params" : f.in_params;
        }

        void value_starts()
        {
          if (m_depth == 0)
            m_out.form = body_form::lone_value;
          if (m_depth == 1 && m_id_next)
          {
            // From the end of the key over the colon and the blanks.
            std::size_t at = m_id_key_end;
            while (at < m_text.size() && (json_blank(m_text[at]) || m_text[at] == ':'))
              ++at;
            m_id_begin = at;
          }
        }

        void value_ends(std::size_t end)
        {
          if (m_depth == 1 && m_id_next)
          {
            m_id_end = end;
            m_id_next = false;
          }
        }

        bool open(bool object)
        {
          value_starts();
          if (m_depth == 0)
            m_out.form = object ? body_form::object : body_form::batch;
          if (m_depth < tracked_depth)
          {
            frame f;
            f.object = object;
            f.in_params = value_in_params();
            f.serial = m_serials++;
            if (m_depth != 0)
              f.name = member_name();
            m_frames.push_back(std::move(f));
          }
          ++m_depth;
          return true;
        }

        bool close()
        {
          // The bracket is still ahead of the stream.
          if (m_depth <= tracked_depth)
            m_frames.pop_back();
          --m_depth;
          value_ends(m_in.Tell() + 1);
          return true;
        }

        void top_level_key(frame& f)
        {
          if (!first_time(f) && m_out.repeated_key.empty())
            m_out.repeated_key = f.key;
          if (f.key == "id")
          {
            ++m_ids;
            m_id_next = true;
            m_id_key_end = m_in.Tell();
          }
        }

        // Whether an object's key is new to it.
        bool first_time(const frame& f)
        {
          std::string entry(reinterpret_cast<const char*>(&f.serial), sizeof(f.serial));
          entry += f.key;
          return m_seen.insert(std::move(entry)).second;
        }

        // Whether the string that ends here holds a lone surrogate escape:
        // between the end of the last event and here there is no backslash
        // outside this string.
        bool holds_lone_surrogate()
        {
          bool found = false;
          while (m_next_lone < m_lone.size() && m_lone[m_next_lone] < m_in.Tell())
          {
            found = true;
            ++m_next_lone;
          }
          return found;
        }

        void fault(reading::params_fault kind, const std::string& name)
        {
          if (m_out.fault != reading::params_fault::none)
            return;
          m_out.fault = kind;
          m_out.fault_name = name;
        }

        const std::string& m_text;  // the body as sent: the stream's copy is decoded in place
        const insitu_body& m_in;
        const std::vector<std::size_t>& m_lone;
        reading& m_out;
        std::vector<frame> m_frames;
        std::size_t m_depth = 0;
        std::uint64_t m_serials = 0;
        std::unordered_set<std::string> m_seen;
        std::size_t m_next_lone = 0;
        unsigned m_ids = 0;
        bool m_id_next = false;
        std::size_t m_id_key_end = 0;
        std::size_t m_id_begin = 0;
        std::size_t m_id_end = 0;
      };

      // Reads `body` through `scratch`, a copy of it with its lone surrogate
      // escapes (at `lone`) made U+FFFD, which the reader decodes in place.
      void read_text(const std::string& body, std::string& scratch, const std::vector<std::size_t>& lone,
                     reading& out)
      {
        insitu_body in(&scratch[0]);
        walker events(body, in, lone, out);
        reader r;
        // rapidjson's stream ends at a zero byte: such a body is no JSON.
        const bool zero_byte = std::memchr(body.data(), '\0', body.size()) != nullptr;
        if (zero_byte || r.Parse<parse_flags>(in, events).IsError())
        {
          const bool blank = std::all_of(body.begin(), body.end(), json_blank);
          out = reading();
          out.form = blank ? body_form::blank : body_form::not_json;
          return;
        }
        if (out.form != body_form::object)
        {
          out.repeated_key.clear();
          out.fault = reading::params_fault::none;
          out.fault_name.clear();
          return;
        }
        if (events.ids() != 1)
        {
          out.id = events.ids() == 0 ? "0" : "null";
          return;
        }
        out.id_offset = events.id_begin();
        out.id_length = events.id_end() - events.id_begin();
        out.id.assign(body, out.id_offset, out.id_length);
        for (const std::size_t at : lone)
          if (at >= out.id_offset && at < out.id_offset + out.id_length)
            out.id.replace(at - out.id_offset + 2, 4, "FFFD");
        if (!quex::utf8::valid(out.id))
          out.id = quex::utf8::replaced(out.id);
      }
    }

    reading::~reading() { wipe_secret_text(id); }

    reading read(const std::string& body)
    {
      reading out;
      const std::vector<std::size_t> lone = lone_surrogate_escapes(body);
      wiped_copy scratch{body};
      for (const std::size_t at : lone)
        std::memcpy(&scratch.text[at + 2], "FFFD", 4);
      read_text(body, scratch.text, lone, out);
      return out;
    }

    void put_id(std::string& answer, const std::string& id)
    {
      // Text values hold no raw line break, so only a member line of the
      // envelope itself starts this way.
      static const std::string member = "\r\n  \"id\": ";
      const std::size_t at = answer.find(member);
      if (at == std::string::npos)
        return;
      const std::size_t value = at + member.size();
      const std::size_t end = answer.find_first_of(",\r", value);
      const std::size_t written = (end == std::string::npos ? answer.size() : end) - value;
      const std::size_t size = answer.size() - written + id.size();
      if (size <= answer.capacity())
      {
        answer.replace(value, written, id);
        return;
      }
      // Replaced in place, a longer id would move the answer into a larger
      // buffer and give the old one back as it was, secrets and all: the
      // answer is made anew at its size and the old one wiped.
      std::string with_id;
      with_id.reserve(size);
      with_id.append(answer, 0, value).append(id).append(answer, value + written, std::string::npos);
      wipe_secret_text(answer);
      answer.swap(with_id);
    }
  }
}
