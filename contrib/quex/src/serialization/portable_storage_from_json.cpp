#include "storages/portable_storage_from_json.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <locale>
#include <stdexcept>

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

    bool is_space(char c) { return parse::char_class_table[static_cast<unsigned char>(c)] & parse::char_space; }
    bool is_letter(char c) { return parse::char_class_table[static_cast<unsigned char>(c)] & parse::char_word_letter; }
    bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }

    // The one kind of input byte a failure message may name: the bytes of
    // JSON's own structure. Anything else could be part of a secret that
    // was quoted badly or not at all (a password with a stray quote, a key
    // without quotes), so only its offset is given.
    bool is_punctuation(char c)
    {
      return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == '"';
    }

    // The first double quote or backslash in [p, last), or last; eight
    // bytes at a time.
    const char* find_quote_or_backslash(const char* p, const char* last)
    {
      constexpr std::uint64_t ones = 0x0101010101010101ull;
      constexpr std::uint64_t highs = 0x8080808080808080ull;
      while (last - p >= 8)
      {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        const std::uint64_t quotes = word ^ (ones * '"');
        const std::uint64_t backslashes = word ^ (ones * '\\');
        if ((((quotes - ones) & ~quotes) | ((backslashes - ones) & ~backslashes)) & highs)
          break;
        p += 8;
      }
      while (p != last && *p != '"' && *p != '\\')
        ++p;
      return p;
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
      void read_member_value(typename t_storage::hsection current_section, const std::string& name, iterator& it,
                             unsigned int level);
      void read_array(typename t_storage::hsection current_section, const std::string& name, iterator& it,
                      unsigned int level);

      // Moves `it` to the next character that is not white space; the text
      // ending first means it was cut short.
      void next_token(iterator& it) const
      {
        while (it != m_end && is_space(*it))
          ++it;
        if (it == m_end)
          fail_truncated();
      }

      // After an array element (`it` on its last character): true with `it`
      // on the next element after a comma, false with `it` on the ']'.
      bool next_element(iterator& it) const
      {
        ++it;
        next_token(it);
        if (*it == ']')
          return false;
        if (*it != ',')
          fail_wrong_char(it);
        ++it;
        next_token(it);
        return true;
      }

    private:
      std::size_t offset(iterator pos) const { return static_cast<std::size_t>(pos - m_begin); }

      [[noreturn]] void fail_wrong_char(iterator pos) const
      {
        std::string message = "Wrong JSON character at offset " + std::to_string(offset(pos));
        if (is_punctuation(*pos))
          message += std::string(": '") + *pos + "'";
        MERROR_THROW(message);
      }

      [[noreturn]] void fail_keyword(iterator pos) const
      {
        MERROR_THROW("Unknown value keyword at offset " + std::to_string(offset(pos)));
      }

      [[noreturn]] void fail_truncated() const
      {
        MERROR_THROW("Unexpected end of JSON text at offset " + std::to_string(offset(m_end)));
      }

      void match_string(iterator& it, std::string& val) const
      {
        const char* const first = &*it + 1;
        const char* const last = first + (m_end - it - 1);
        // Most strings hold no escape: the first quote or backslash is then
        // the closing quote, and the content is taken as it stands.
        const char* p = find_quote_or_backslash(first, last);
        if (p != last && *p == '"')
        {
          val.assign(first, p);
          it += (p - first) + 1;
          return;
        }
        // Find the closing quote (one not preceded by an odd run of
        // backslashes), so the scanner is only ever given a complete string.
        for (;;)
        {
          p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(last - p)));
          if (!p)
            MERROR_THROW("Failed to match string in json entry at offset " + std::to_string(offset(it)));
          std::size_t backslashes = 0;
          for (const char* b = p; b != first && *(b - 1) == '\\'; --b)
            ++backslashes;
          if (backslashes % 2 == 0)
            break;
          ++p;
        }
        parse::match_string2(it, it + (p - first) + 2, val, offset(it));
      }

      void match_word(iterator& it, boost::string_ref& word) const
      {
        if (it > m_word_safe_end)
          MERROR_THROW("failed to match word in json entry at offset " + std::to_string(offset(it)));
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
        const iterator start = it;
        if (it > m_number_safe_end)
          MERROR_THROW("wrong number in json entry at offset " + std::to_string(offset(it)));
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
            throw std::runtime_error("Invalid number at offset " + std::to_string(offset(start)));
        }
        else if (is_signed)
        {
          result.type = number::signed_int;
          if (std::from_chars(first, last, result.i).ec == std::errc::result_out_of_range)
            throw std::runtime_error("Invalid number at offset " + std::to_string(offset(start)));
        }
        else
        {
          if (std::from_chars(first, last, result.u).ec == std::errc::result_out_of_range)
            throw std::runtime_error("Invalid number at offset " + std::to_string(offset(start)));
        }
        return result;
      }

      // Keywords match in any letter case, folded in the classic locale so
      // the process's locale has no say; the usual lower-case spelling is
      // settled without the locale machinery.
      static bool keyword_is(const boost::string_ref& word, const boost::string_ref& keyword)
      {
        if (word.size() != keyword.size())
          return false;
        // The classic locale folds only the ASCII capitals; the keywords
        // are lower case.
        for (std::size_t i = 0; i < word.size(); ++i)
        {
          const char c = word[i];
          const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
          if (lower != keyword[i])
            return false;
        }
        return true;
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
        MERROR_THROW("Wrong JSON data: recursion limitation (" + std::to_string(max_json_nesting) + ") exceeded");

      iterator it = sec_buf_begin;
      next_token(it);
      if (*it != '{')
        fail_wrong_char(it);
      ++it;
      std::string name;
      for (;;)
      {
        // A member, or the closing brace (also right after a comma).
        next_token(it);
        if (*it == '}')
          break;
        if (*it != '"')
          fail_wrong_char(it);
        match_string(it, name);
        ++it;
        next_token(it);
        if (*it != ':')
          fail_wrong_char(it);
        ++it;
        next_token(it);
        read_member_value(current_section, name, it, level);
        ++it;
        next_token(it);
        if (*it == '}')
          break;
        if (*it != ',')
          fail_wrong_char(it);
        ++it;
      }
      sec_buf_begin = it;
    }

    // The value of member `name` starts at `it`; `it` is left on its last character.
    template <class t_storage>
    void reader<t_storage>::read_member_value(typename t_storage::hsection current_section, const std::string& name,
                                              iterator& it, unsigned int level)
    {
      const char c = *it;
      if (c == '"')
      {
        std::string val;
        match_string(it, val);
        m_stg.set_value(name, std::move(val), current_section);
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
          fail_keyword(word_pos);
      }
      else if (c == '[')
        read_array(current_section, name, it, level);
      else if (c == '{')
      {
        typename t_storage::hsection new_sec = m_stg.open_section(name, current_section, true);
        if (!new_sec)
          MERROR_THROW("Failed to insert new section in json at offset " + std::to_string(offset(it)));
        read_object(new_sec, it, level + 1);
      }
      else
        fail_wrong_char(it);
    }

    // An array starts at `it` (its '['); `it` is left on its ']'. The first
    // element fixes the kind of every other.
    template <class t_storage>
    void reader<t_storage>::read_array(typename t_storage::hsection current_section, const std::string& name,
                                       iterator& it, unsigned int level)
    {
      ++it;
      next_token(it);
      const char c = *it;
      typename t_storage::harray h_array = nullptr;
      if (c == '"')
      {
        std::string val;
        match_string(it, val);
        h_array = m_stg.insert_first_value(name, std::move(val), current_section);
        if (!h_array)
          MERROR_THROW(" failed to insert values entry");
        while (next_element(it))
        {
          if (*it != '"')
            fail_wrong_char(it);
          match_string(it, val);
          if (!m_stg.insert_next_value(h_array, std::move(val)))
            MERROR_THROW("failed to insert values");
        }
      }
      else if (c == '{')
      {
        typename t_storage::hsection new_sec = nullptr;
        h_array = m_stg.insert_first_section(name, new_sec, current_section);
        if (!h_array || !new_sec)
          MERROR_THROW("failed to create new section");
        read_object(new_sec, it, level + 1);
        while (next_element(it))
        {
          if (*it != '{')
            fail_wrong_char(it);
          if (!m_stg.insert_next_section(h_array, new_sec) || !new_sec)
            MERROR_THROW("failed to insert next section");
          read_object(new_sec, it, level + 1);
        }
      }
      else if (c == '[')
        MERROR_THROW("array of array not suppoerted yet :( sorry");
      else if (is_number_start(c))
      {
        number num = read_number(it);
        if (num.type == number::floating)
          h_array = m_stg.insert_first_value(name, double(num.d), current_section);
        else if (num.type == number::signed_int)
          h_array = m_stg.insert_first_value(name, std::int64_t(num.i), current_section);
        else
          h_array = m_stg.insert_first_value(name, std::uint64_t(num.u), current_section);
        if (!h_array)
          MERROR_THROW(" failed to insert values section entry");
        while (next_element(it))
        {
          if (!is_number_start(*it))
            fail_wrong_char(it);
          num = read_number(it);
          bool inserted = false;
          if (num.type == number::floating)
            inserted = m_stg.insert_next_value(h_array, double(num.d));
          else if (num.type == number::signed_int)
            inserted = m_stg.insert_next_value(h_array, std::int64_t(num.i));
          else
            inserted = m_stg.insert_next_value(h_array, std::uint64_t(num.u));
          if (!inserted)
            MERROR_THROW("Failed to insert next value");
        }
      }
      else if (c == ']')
      {
        // An empty array stores nothing.
      }
      else if (is_letter(c))
      {
        iterator word_pos = it;
        boost::string_ref word;
        match_word(it, word);
        if (keyword_is(word, "true"))
          h_array = m_stg.insert_first_value(name, true, current_section);
        else if (keyword_is(word, "false"))
          h_array = m_stg.insert_first_value(name, false, current_section);
        else
          fail_keyword(word_pos);
        if (!h_array)
          MERROR_THROW(" failed to insert values section entry");
        while (next_element(it))
        {
          if (!is_letter(*it))
            fail_wrong_char(it);
          word_pos = it;
          match_word(it, word);
          bool inserted = false;
          if (keyword_is(word, "true"))
            inserted = m_stg.insert_next_value(h_array, true);
          else if (keyword_is(word, "false"))
            inserted = m_stg.insert_next_value(h_array, false);
          else
            fail_keyword(word_pos);
          if (!inserted)
            MERROR_THROW(" failed to insert values section entry");
        }
      }
      else
        fail_wrong_char(it);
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
