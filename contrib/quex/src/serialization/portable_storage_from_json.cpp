#include "storages/portable_storage_from_json.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <locale>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/utility/string_ref.hpp>

#include "log.h"
#include "parserse_base_utils.h"
#include "storages/portable_storage_templates.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quex
{
namespace serialization
{
namespace json
{
  namespace
  {
    using iterator = std::string::const_iterator;
    namespace parse = quex::misc_utils::parse;

    constexpr unsigned int max_json_nesting = 100;
    constexpr std::size_t excerpt_length = 24;

    enum reader_state
    {
      want_object_open,
      want_key,
      want_colon,
      want_value,
      want_member_end,
      want_first_element,
      want_element_end,
      want_next_element
    };

    enum element_kind
    {
      kind_none,
      kind_section,
      kind_string,
      kind_number,
      kind_boolean
    };

    bool is_space(char c) { return parse::char_class_table[static_cast<unsigned char>(c)] & parse::char_space; }
    bool is_letter(char c) { return parse::char_class_table[static_cast<unsigned char>(c)] & parse::char_word_letter; }
    bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }

    [[noreturn]] void fail(const std::string& message)
    {
      MERROR(message);
      throw std::runtime_error(message);
    }

    // A few bytes from `pos` on, with everything inside string literals
    // replaced by '*' and other unprintable bytes by '?'.
    std::string masked_excerpt(iterator pos, iterator end)
    {
      std::string out;
      bool in_string = false;
      bool escaped = false;
      for (std::size_t n = 0; pos != end && n < excerpt_length; ++pos, ++n)
      {
        const unsigned char c = static_cast<unsigned char>(*pos);
        if (in_string)
        {
          if (escaped)
            escaped = false;
          else if (c == '\\')
            escaped = true;
          else if (c == '"')
          {
            in_string = false;
            out.push_back('"');
            continue;
          }
          out.push_back('*');
          continue;
        }
        if (c == '"')
          in_string = true;
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
      }
      return out;
    }

    // strtod follows LC_NUMERIC; numbers are read in the C locale whatever
    // locale the process runs in.
    locale_t c_numeric_locale()
    {
      static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
      return loc;
    }

    template <class t_storage>
    class reader
    {
    public:
      reader(iterator begin, iterator end, t_storage& stg) : m_begin(begin), m_end(end), m_stg(stg)
      {
        // The scanners fail, with the rest of the text in their message, only
        // where a number or a word runs into the end; those spots are known
        // up front and refused here instead.
        // Every number and word follows at least one other character (the
        // outermost '{'), so the start of the text is a safe default.
        m_number_safe_end = m_begin;
        m_word_safe_end = m_begin;
        bool number_found = false;
        bool word_found = false;
        for (iterator it = m_end; it != m_begin && !(number_found && word_found);)
        {
          --it;
          const std::uint8_t cls = parse::char_class_table[static_cast<unsigned char>(*it)];
          if (!number_found && !(cls & parse::char_number))
          {
            m_number_safe_end = it;
            number_found = true;
          }
          if (!word_found && !(cls & parse::char_word_letter))
          {
            m_word_safe_end = it;
            word_found = true;
          }
        }
      }

      void read_object(typename t_storage::hsection current_section, iterator& sec_buf_begin, unsigned int level);

    private:
      std::size_t offset(iterator pos) const { return static_cast<std::size_t>(pos - m_begin); }

      [[noreturn]] void fail_wrong_char(iterator pos) const
      {
        fail("Wrong JSON character at offset " + std::to_string(offset(pos)) + ": " + masked_excerpt(pos, m_end));
      }

      [[noreturn]] void fail_keyword(iterator pos, const boost::string_ref& word) const
      {
        // A bare word may be a secret someone forgot to quote: only its place.
        fail("Unknown value keyword at offset " + std::to_string(offset(pos)) + " (" + std::to_string(word.size()) +
             " letters)");
      }

      void match_string(iterator& it, std::string& val) const
      {
        // Find the closing quote first (one not preceded by an odd run of
        // backslashes), so the scanner is only ever given a complete string.
        const char* const first = &*it + 1;
        const char* const last = first + (m_end - it - 1);
        const char* p = first;
        for (;;)
        {
          p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(last - p)));
          if (!p)
            fail("Failed to match string in json entry at offset " + std::to_string(offset(it)));
          std::size_t backslashes = 0;
          for (const char* b = p; b != first && *(b - 1) == '\\'; --b)
            ++backslashes;
          if (backslashes % 2 == 0)
            break;
          ++p;
        }
        parse::match_string2(it, it + (p - first) + 2, val);
      }

      void match_word(iterator& it, boost::string_ref& word) const
      {
        if (it > m_word_safe_end)
          fail("failed to match word in json entry at offset " + std::to_string(offset(it)));
        parse::match_word2(it, m_end, word);
      }

      // The value of a number text by the reader's typing rules.
      struct number
      {
        enum { unsigned_int, signed_int, floating } type;
        std::uint64_t u;
        std::int64_t i;
        double d;
      };

      number read_number(iterator& it) const
      {
        if (it > m_number_safe_end)
          fail("wrong number in json entry at offset " + std::to_string(offset(it)));
        boost::string_ref text;
        bool is_float = false;
        bool is_signed = false;
        parse::match_number2(it, m_end, text, is_float, is_signed);

        number result{number::unsigned_int, 0, 0, 0.0};
        const char* const first = text.data();
        const char* const last = first + text.size();
        if (is_float)
        {
          // strtod needs a terminated copy; the conversion takes the longest
          // prefix that is a number, as for the integers.
          char small[64];
          std::string large;
          const char* ctext = small;
          if (text.size() < sizeof(small))
          {
            std::memcpy(small, first, text.size());
            small[text.size()] = '\0';
          }
          else
          {
            large.assign(first, last);
            ctext = large.c_str();
          }
          errno = 0;
          result.type = number::floating;
          result.d = strtod_l(ctext, nullptr, c_numeric_locale());
          if (errno)
            throw std::runtime_error("Invalid number: " + std::string(first, last));
        }
        else if (is_signed)
        {
          result.type = number::signed_int;
          if (std::from_chars(first, last, result.i).ec == std::errc::result_out_of_range)
            throw std::runtime_error("Invalid number: " + std::string(first, last));
        }
        else
        {
          if (std::from_chars(first, last, result.u).ec == std::errc::result_out_of_range)
            throw std::runtime_error("Invalid number: " + std::string(first, last));
        }
        return result;
      }

      // Keywords match in any letter case, folded in the classic locale so
      // the process's locale has no say; the usual lower-case spelling is
      // settled without the locale machinery.
      static bool keyword_is(const boost::string_ref& word, const boost::string_ref& keyword)
      {
        if (word == keyword)
          return true;
        static const std::locale classic = std::locale::classic();
        return word.size() == keyword.size() && boost::algorithm::iequals(word, keyword, classic);
      }

      iterator m_begin;
      iterator m_end;
      iterator m_number_safe_end;
      iterator m_word_safe_end;
      t_storage& m_stg;
    };

    template <class t_storage>
    void reader<t_storage>::read_object(typename t_storage::hsection current_section, iterator& sec_buf_begin,
                                        unsigned int level)
    {
      if (level >= max_json_nesting)
        fail("Wrong JSON data: recursion limitation (" + std::to_string(max_json_nesting) + ") exceeded");

      iterator it = sec_buf_begin;
      std::string name;
      reader_state state = want_object_open;
      element_kind kind = kind_none;
      typename t_storage::harray h_array = nullptr;

      for (; it != m_end; ++it)
      {
        const char c = *it;
        if (is_space(c))
          continue;
        switch (state)
        {
        case want_object_open:
          if (c != '{')
            fail_wrong_char(it);
          state = want_key;
          break;

        case want_key:
          if (c == '"')
          {
            match_string(it, name);
            state = want_colon;
          }
          else if (c == '}')
          {
            sec_buf_begin = it;
            return;
          }
          else
            fail_wrong_char(it);
          break;

        case want_colon:
          if (c != ':')
            fail_wrong_char(it);
          state = want_value;
          break;

        case want_value:
          if (c == '"')
          {
            std::string val;
            match_string(it, val);
            m_stg.set_value(name, std::move(val), current_section);
            state = want_member_end;
          }
          else if (is_number_start(c))
          {
            const number num = read_number(it);
            if (num.type == number::floating)
              m_stg.set_value(name, double(num.d), current_section);
            else if (num.type == number::signed_int)
              m_stg.set_value(name, std::int64_t(num.i), current_section);
            else
              m_stg.set_value(name, std::uint64_t(num.u), current_section);
            state = want_member_end;
          }
          else if (is_letter(c))
          {
            const iterator word_pos = it;
            boost::string_ref word;
            match_word(it, word);
            if (keyword_is(word, "null"))
            {
            }
            else if (keyword_is(word, "true"))
              m_stg.set_value(name, true, current_section);
            else if (keyword_is(word, "false"))
              m_stg.set_value(name, false, current_section);
            else
              fail_keyword(word_pos, word);
            state = want_member_end;
          }
          else if (c == '[')
            state = want_first_element;
          else if (c == '{')
          {
            typename t_storage::hsection new_sec = m_stg.open_section(name, current_section, true);
            if (!new_sec)
              fail("Failed to insert new section in json at offset " + std::to_string(offset(it)));
            read_object(new_sec, it, level + 1);
            state = want_member_end;
          }
          else
            fail_wrong_char(it);
          break;

        case want_member_end:
          if (c == ',')
            state = want_key;
          else if (c == '}')
          {
            sec_buf_begin = it;
            return;
          }
          else
            fail_wrong_char(it);
          break;

        case want_first_element:
          if (c == '"')
          {
            std::string val;
            match_string(it, val);
            h_array = m_stg.insert_first_value(name, std::move(val), current_section);
            if (!h_array)
              fail(" failed to insert values entry");
            state = want_element_end;
            kind = kind_string;
          }
          else if (c == '{')
          {
            typename t_storage::hsection new_sec = nullptr;
            h_array = m_stg.insert_first_section(name, new_sec, current_section);
            if (!h_array || !new_sec)
              fail("failed to create new section");
            read_object(new_sec, it, level + 1);
            state = want_element_end;
            kind = kind_section;
          }
          else if (c == '[')
            fail("array of array not suppoerted yet :( sorry");
          else if (is_number_start(c))
          {
            const number num = read_number(it);
            if (num.type == number::floating)
              h_array = m_stg.insert_first_value(name, double(num.d), current_section);
            else if (num.type == number::signed_int)
              h_array = m_stg.insert_first_value(name, std::int64_t(num.i), current_section);
            else
              h_array = m_stg.insert_first_value(name, std::uint64_t(num.u), current_section);
            if (!h_array)
              fail(" failed to insert values section entry");
            state = want_element_end;
            kind = kind_number;
          }
          else if (c == ']')
          {
            // An empty array stores nothing.
            state = want_member_end;
            kind = kind_none;
          }
          else if (is_letter(c))
          {
            const iterator word_pos = it;
            boost::string_ref word;
            match_word(it, word);
            if (keyword_is(word, "true"))
              h_array = m_stg.insert_first_value(name, true, current_section);
            else if (keyword_is(word, "false"))
              h_array = m_stg.insert_first_value(name, false, current_section);
            else
              fail_keyword(word_pos, word);
            if (!h_array)
              fail(" failed to insert values section entry");
            state = want_element_end;
            kind = kind_boolean;
          }
          else
            fail_wrong_char(it);
          break;

        case want_element_end:
          if (c == ',')
            state = want_next_element;
          else if (c == ']')
          {
            h_array = nullptr;
            state = want_member_end;
            kind = kind_none;
          }
          else
            fail_wrong_char(it);
          break;

        case want_next_element:
          if (kind == kind_section && c == '{')
          {
            typename t_storage::hsection new_sec = nullptr;
            if (!m_stg.insert_next_section(h_array, new_sec) || !new_sec)
              fail("failed to insert next section");
            read_object(new_sec, it, level + 1);
          }
          else if (kind == kind_string && c == '"')
          {
            std::string val;
            match_string(it, val);
            if (!m_stg.insert_next_value(h_array, std::move(val)))
              fail("failed to insert values");
          }
          else if (kind == kind_number && is_number_start(c))
          {
            const number num = read_number(it);
            bool inserted = false;
            if (num.type == number::floating)
              inserted = m_stg.insert_next_value(h_array, double(num.d));
            else if (num.type == number::signed_int)
              inserted = m_stg.insert_next_value(h_array, std::int64_t(num.i));
            else
              inserted = m_stg.insert_next_value(h_array, std::uint64_t(num.u));
            if (!inserted)
              fail("Failed to insert next value");
          }
          else if (kind == kind_boolean && is_letter(c))
          {
            const iterator word_pos = it;
            boost::string_ref word;
            match_word(it, word);
            bool inserted = false;
            if (keyword_is(word, "true"))
              inserted = m_stg.insert_next_value(h_array, true);
            else if (keyword_is(word, "false"))
              inserted = m_stg.insert_next_value(h_array, false);
            else
              fail_keyword(word_pos, word);
            if (!inserted)
              fail(" failed to insert values section entry");
          }
          else
            fail_wrong_char(it);
          state = want_element_end;
          break;
        }
      }
      // The end of the text inside this object: the caller's position stays
      // where it was.
    }
  }

  template <class t_storage>
  void run_handler(typename t_storage::hsection current_section, std::string::const_iterator& sec_buf_begin,
                   std::string::const_iterator buf_end, t_storage& stg, unsigned int recursion)
  {
    reader<t_storage>(sec_buf_begin, buf_end, stg).read_object(current_section, sec_buf_begin, recursion);
  }

  template <class t_storage>
  bool load_from_json(const std::string& buff_json, t_storage& stg)
  {
    try
    {
      std::string::const_iterator pos = buff_json.begin();
      reader<t_storage>(buff_json.begin(), buff_json.end(), stg).read_object(nullptr, pos, 0);
      return true;
    }
    catch (const std::exception& ex)
    {
      MERROR("Failed to parse json, what: " << ex.what());
      return false;
    }
    catch (...)
    {
      MERROR("Failed to parse json");
      return false;
    }
  }

  template void run_handler<portable_storage>(portable_storage::hsection, std::string::const_iterator&,
                                              std::string::const_iterator, portable_storage&, unsigned int);
  template bool load_from_json<portable_storage>(const std::string&, portable_storage&);
}

  bool portable_storage::load_from_json(const std::string& source)
  {
    return detail::guarded("serialization", "portable_storage::load_from_json", false,
                           [&]() { return json::load_from_json(source, *this); });
  }
}
}
