#include "common/notify.h"

#include <cstdarg>
#include <stdexcept>

#include "common/spawn.h"
#include "file_io_utils.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "notify"

namespace tools
{
  namespace
  {
    std::vector<std::string> split_at_blanks(const std::string& text)
    {
      std::vector<std::string> words;
      std::string word;
      for (const char c : text)
      {
        if (c == ' ' || c == '\t')
        {
          if (!word.empty())
            words.push_back(std::move(word));
          word.clear();
        }
        else
        {
          word.push_back(c);
        }
      }
      if (!word.empty())
        words.push_back(std::move(word));
      return words;
    }

    void replace_all(std::string& text, const std::string& tag, const std::string& value)
    {
      if (tag.empty())
        return;
      for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
    }
  }

  Notify::Notify(const char* spec)
  {
    if (!spec)
      MERROR_THROW("Null spec");
    m_args = split_at_blanks(spec);
    if (m_args.empty())
      MERROR_THROW("Failed to parse spec");
    const std::string text(spec);
    if (text.find_first_of("'\"\\") != std::string::npos)
      MWARNING("A notification spec contains a quote or backslash: note that these are handled verbatim, which may "
               "not be the intent");
    m_filename = m_args.front();
    if (!quex::file_io_utils::is_file_exist(m_filename))
      MERROR_THROW("File not found: " + m_filename);
  }

  int Notify::notify(const char* tag, const char* value, ...) const
  {
    std::vector<std::string> args = m_args;
    va_list more;
    va_start(more, value);
    while (tag)
    {
      const std::string tag_text(tag);
      const std::string value_text(value ? value : "");
      for (std::string& arg : args)
        replace_all(arg, tag_text, value_text);
      tag = va_arg(more, const char*);
      if (tag)
        value = va_arg(more, const char*);
    }
    va_end(more);
    return spawn(m_filename, args, false);
  }
}
