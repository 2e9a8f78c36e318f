#include "el/utils.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <limits>

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#endif

namespace el
{
  namespace base
  {
    namespace utils
    {
      void reportCheck(int line, const char* condition, const std::string& message)
      {
        std::cerr << "el: check failed at line " << line << " [" << condition << "] WITH MESSAGE \"" << message
                  << "\"" << std::endl;
      }

      namespace Text
      {
        bool isSpace(char c)
        {
          return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        }

        char toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

        std::string& ltrim(std::string& text)
        {
          std::size_t i = 0;
          while (i < text.size() && isSpace(text[i]))
            ++i;
          text.erase(0, i);
          return text;
        }

        std::string& rtrim(std::string& text)
        {
          std::size_t n = text.size();
          while (n > 0 && isSpace(text[n - 1]))
            --n;
          text.erase(n);
          return text;
        }

        std::string& trim(std::string& text) { return ltrim(rtrim(text)); }

        std::string& toUpper(std::string& text)
        {
          for (char& c : text)
            c = toUpperAscii(c);
          return text;
        }

        bool startsWith(const std::string& text, const std::string& start)
        {
          return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
        }

        bool endsWith(const std::string& text, const std::string& end)
        {
          return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
        }

        bool contains(const char* text, char c)
        {
          if (text == nullptr)
            return false;
          for (; *text != '\0'; ++text)
            if (*text == c)
              return true;
          return false;
        }

        std::string& replaceAll(std::string& text, char replaceWhat, char replaceWith)
        {
          for (char& c : text)
            if (c == replaceWhat)
              c = replaceWith;
          return text;
        }

        std::string& replaceAll(std::string& text, const std::string& replaceWhat, const std::string& replaceWith)
        {
          if (replaceWhat == replaceWith || replaceWhat.empty())
            return text;
          std::size_t pos = 0;
          while ((pos = text.find(replaceWhat, pos)) != std::string::npos)
          {
            text.replace(pos, replaceWhat.size(), replaceWith);
            pos += replaceWith.size();
          }
          return text;
        }

        void replaceFirstUnescaped(std::string& text, const std::string& searched, const std::string& replacement)
        {
          if (searched.empty())
            return;
          std::size_t pos = 0;
          while ((pos = text.find(searched, pos)) != std::string::npos)
          {
            if (pos > 0 && text[pos - 1] == '%')
            {
              text.erase(pos - 1, 1);
              pos += searched.size() - 1;
              continue;
            }
            text.replace(pos, searched.size(), replacement);
            return;
          }
        }

        bool matchWildcards(const char* text, const char* pattern)
        {
          if (text == nullptr || pattern == nullptr)
            return false;
          // Iterative, remembering the last "*": a failed match after it
          // retries with the star taking one more byte, so the work stays
          // bounded by text length times pattern length.
          const char* starPattern = nullptr;
          const char* starText = nullptr;
          while (*text != '\0')
          {
            if (*pattern == '*')
            {
              starPattern = ++pattern;
              starText = text;
            }
            else if (*pattern == '?' || *pattern == *text)
            {
              ++pattern;
              ++text;
            }
            else if (starPattern != nullptr)
            {
              pattern = starPattern;
              text = ++starText;
            }
            else
            {
              return false;
            }
          }
          while (*pattern == '*')
            ++pattern;
          return *pattern == '\0';
        }

        bool textsEqual(const char* a, const char* b)
        {
          if (a == nullptr && b == nullptr)
            return true;
          if (a == nullptr || b == nullptr)
            return false;
          return std::strcmp(a, b) == 0;
        }

        bool textsEqualIgnoringCase(const char* a, const char* b)
        {
          if (a == nullptr && b == nullptr)
            return true;
          if (a == nullptr || b == nullptr)
            return false;
          for (; *a != '\0' && *b != '\0'; ++a, ++b)
            if (toUpperAscii(*a) != toUpperAscii(*b))
              return false;
          return *a == *b;
        }

        char* appendPaddedNumber(std::uint64_t number, int width, char* buffer, const char* bufferEnd,
                                 bool zeroPadding)
        {
          char digits[24];
          int count = 0;
          do
          {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
          } while (number != 0);
          int field = width < 0 ? 0 : (width > 8 ? 8 : width);
          int take = count < field ? count : field;
          int pad = zeroPadding ? field - take : 0;
          while (pad-- > 0 && buffer < bufferEnd)
            *buffer++ = '0';
          while (take > 0 && buffer < bufferEnd)
            *buffer++ = digits[--take];
          return buffer;
        }

        char* appendText(const char* text, char* buffer, const char* bufferEnd)
        {
          while (buffer < bufferEnd)
          {
            *buffer = *text;
            if (*text == '\0')
              return buffer;
            ++buffer;
            ++text;
          }
          return buffer;
        }

        void clearBuffer(char* buffer) { buffer[0] = '\0'; }

        char* wideToMultibyte(const wchar_t* text)
        {
          // Measured first: a wide character may need several bytes.
          std::mbstate_t state{};
          const wchar_t* src = text;
          std::size_t needed = std::wcsrtombs(nullptr, &src, 0, &state);
          if (needed == static_cast<std::size_t>(-1))
            needed = 0;
          char* out = new char[needed + 2];
          state = std::mbstate_t{};
          src = text;
          std::size_t written = needed == 0 ? 0 : std::wcsrtombs(out, &src, needed + 1, &state);
          if (written == static_cast<std::size_t>(-1))
            written = 0;
          out[written] = '\0';
          return out;
        }
      }

      namespace File
      {
        bool pathExists(const char* path, bool considerFile)
        {
          (void)considerFile;
          if (path == nullptr)
            return false;
          struct stat st;
          return ::stat(path, &st) == 0;
        }

        bool createPath(const std::string& path)
        {
          if (path.empty())
            return false;
          if (pathExists(path.c_str()))
            return true;
          std::string built = path[0] == '/' ? "/" : "";
          bool lastCreated = false;
          std::size_t start = 0;
          while (start <= path.size())
          {
            std::size_t slash = path.find('/', start);
            std::size_t end = slash == std::string::npos ? path.size() : slash;
            if (end > start)
            {
              built.append(path, start, end - start);
              built.push_back('/');
              // Log directories hold records of the wallet's activity:
              // owner-only, like the wallet's other files.
              lastCreated = ::mkdir(built.c_str(), 0700) == 0;
            }
            if (slash == std::string::npos)
              break;
            start = slash + 1;
          }
          return lastCreated;
        }

        std::string directoryOf(const std::string& fullPath, const char* separator)
        {
          if (fullPath.empty())
            return fullPath;
          std::size_t pos = fullPath.find_last_of(separator);
          if (pos == std::string::npos)
            return fullPath;
          if (pos == 0)
            return separator;
          return fullPath.substr(0, pos + 1);
        }

        namespace
        {
          void appendShortened(std::string part, std::string& buffer, std::size_t limit)
          {
            if (part.size() >= limit)
            {
              part.erase(0, part.size() - limit);
              bool dotAtCut = (!part.empty() && part[0] == '.') || (part.size() > 1 && part[1] == '.');
              if (!dotAtCut)
              {
                part.erase(0, part.size() < 3 ? part.size() : 3);
                buffer.append("..");
              }
            }
            buffer.append(part);
          }
        }

        void appendShortBaseName(const char* fullPath, std::string& buffer, std::size_t limit, const char* separator)
        {
          std::string path(fullPath == nullptr ? "" : fullPath);
          std::size_t pos = path.find_last_of(separator);
          std::string part;
          if (pos == std::string::npos)
            part = path;
          else if (pos == 0)
            part = path;
          else
            part = path.substr(pos + 1);
          appendShortened(part, buffer, limit);
        }

        void appendStrippedFileName(const char* filename, std::string& buffer, const std::string& commonPrefix,
                                    std::size_t limit)
        {
          std::string name(filename == nullptr ? "" : filename);
          if (!commonPrefix.empty() && Text::startsWith(name, commonPrefix))
            name.erase(0, commonPrefix.size());
          else
          {
            // A compiler cache with a base directory hands the compiler paths
            // relative to the build directory ("../../src/x.cpp"): the part
            // after the climbing steps is the path from the source root.
            std::size_t from = 0;
            while (name.compare(from, 3, "../") == 0 || name.compare(from, 2, "./") == 0)
              from += name.compare(from, 3, "../") == 0 ? 3 : 2;
            name.erase(0, from);
          }
          appendShortened(name, buffer, limit);
        }

        std::size_t streamSize(std::ofstream* stream)
        {
          if (stream == nullptr)
            return 0;
          std::streampos pos = stream->tellp();
          if (pos == std::streampos(-1))
            return std::numeric_limits<std::size_t>::max();
          return static_cast<std::size_t>(pos);
        }

        std::ofstream* openAppendStream(const std::string& filename)
        {
          std::ofstream* stream = new std::ofstream(filename.c_str(), std::ios::out | std::ios::app);
          if (!stream->is_open())
          {
            delete stream;
            return nullptr;
          }
          // Appends go to the end anyway; the seek makes tellp() tell the
          // size of what is already there.
          stream->seekp(0, std::ios::end);
          stream->flush();
          return stream;
        }
      }

      namespace Platform
      {
        std::string systemProperty(const char* name)
        {
#if defined(__ANDROID__)
          char value[PROP_VALUE_MAX + 1] = {0};
          int length = __system_property_get(name, value);
          return length > 0 ? std::string(value, static_cast<std::size_t>(length)) : std::string();
#else
          // No system properties outside Android: every property is unset.
          (void)name;
          return std::string();
#endif
        }

        std::string deviceName(PropertyReader readProperty)
        {
          std::string manufacturer = readProperty("ro.product.manufacturer");
          std::string model = readProperty("ro.product.model");
          if (manufacturer.empty() || model.empty())
            return std::string();
          return manufacturer + "-" + model;
        }

        std::string deviceName() { return deviceName(&systemProperty); }
        std::string userName() { return "android"; }
        std::string hostName() { return deviceName(); }

        std::string environmentValue(const char* name, const std::string& defaultValue,
                                     const char* alternativeCommand)
        {
          (void)alternativeCommand;
          const char* value = std::getenv(name);
          if (value == nullptr || value[0] == '\0')
            return defaultValue;
          return value;
        }

        std::string shellOutput(const char* command)
        {
          (void)command;
          return std::string();
        }

        bool terminalHasColours()
        {
          std::string term = environmentValue("TERM", "");
          return term == "xterm" || term == "xterm-color" || term == "xterm-256color" || term == "screen-256color" ||
                 term == "screen" || term == "linux" || term == "cygwin" || term == "screen.xterm-256color";
        }

        bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
      }

      void CommandLineArgs::storeArguments(int argc, const char** argv)
      {
        m_namedValues.clear();
        m_arguments.clear();
        m_argc = argc;
        m_argv = argv;
        if (argc == 0 || argv == nullptr)
          return;
        for (int i = 1; i < argc; ++i)
        {
          if (argv[i] == nullptr)
            continue;
          std::string argument(argv[i]);
          std::size_t eq = argument.find('=');
          if (eq != std::string::npos)
          {
            m_namedValues.insert(std::make_pair(argument.substr(0, eq), argument.substr(eq + 1)));
          }
          else if (!hasArgument(argument.c_str()))
          {
            m_arguments.push_back(argument);
          }
        }
      }

      bool CommandLineArgs::hasNamedValue(const char* name) const { return m_namedValues.count(name) != 0; }

      const char* CommandLineArgs::namedValue(const char* name) const
      {
        auto it = m_namedValues.find(name);
        return it == m_namedValues.end() ? "" : it->second.c_str();
      }

      bool CommandLineArgs::hasArgument(const char* argument) const
      {
        for (const std::string& a : m_arguments)
          if (a == argument)
            return true;
        return false;
      }

      bool CommandLineArgs::empty() const { return m_namedValues.empty() && m_arguments.empty(); }
      std::size_t CommandLineArgs::size() const { return m_namedValues.size() + m_arguments.size(); }

      std::ostream& operator<<(std::ostream& os, const CommandLineArgs& args)
      {
        for (int i = 1; i < args.m_argc; ++i)
        {
          if (i > 1)
            os << " ";
          os << "[" << (args.m_argv[i] == nullptr ? "" : args.m_argv[i]) << "]";
        }
        return os;
      }
    }
  }
}
