/*
 * Turns a log record into a finished text line and handles terminal colours and console-safe
 * UTF-8. DefaultLogBuilder::build starts from a format that LogFormat has already parsed, and its
 * flags decide which specifiers are filled in for each record. Colour is kept apart from build:
 * wrapInColour edits a string, while writeColourEscape writes straight to std::cout.
 * sanitizeUtf8InPlace is the step that the dispatcher applies to message text before it reaches
 * the console.
 */
#include "el/log_builder.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "el/levels.h"
#include "el/log_record.h"
#include "el/storage.h"

namespace el
{
  namespace
  {
    bool noColorRequested()
    {
      // Read once: the answer must not change under a running program.
      static const bool requested = [] {
        const char* value = std::getenv("NO_COLOR");
        // An empty NO_COLOR counts as not set.
        return value != nullptr && value[0] != '\0';
      }();
      return requested;
    }

    // Bytes of a line that belong to its source location: a path cut to
    // its last 100 bytes, ":" and the line number still fit.
    constexpr std::size_t kSourceBufferSize = 110;
    constexpr std::size_t kSourceNameLimit = 100;
  }

  // Fatal and Error share red. Levels not listed, such as Verbose and Global, have no colour of
  // their own.
  ConsoleColor LogBuilder::levelColour(Level level)
  {
    switch (level)
    {
      case Level::Trace: return ConsoleColor::Magenta;
      case Level::Debug: return ConsoleColor::Green;
      case Level::Fatal:
      case Level::Error: return ConsoleColor::Red;
      case Level::Warning: return ConsoleColor::Yellow;
      case Level::Info: return ConsoleColor::Cyan;
      default: return ConsoleColor::Default;
    }
  }

  // Puts a colour code before the line and a reset after it. With the Default colour the level
  // chooses the code; any other colour overrides the level and is bright. If neither gives a code,
  // as for Verbose with Default, the line stays unchanged and gets no reset either.
  void LogBuilder::wrapInColour(std::string& line, Level level, ConsoleColor color) const
  {
    if (!m_termSupportsColor)
      return;
    const char* escape = nullptr;
    if (color == ConsoleColor::Default)
    {
      switch (level)
      {
        case Level::Trace: escape = "\33[35m"; break;
        case Level::Debug: escape = "\33[32m"; break;
        case Level::Fatal:
        case Level::Error: escape = "\33[31m"; break;
        case Level::Warning: escape = "\33[33m"; break;
        case Level::Info: escape = "\33[36m"; break;
        default: break;
      }
    }
    else
    {
      static const char* const kBright[] = {"\33[1;31m", "\33[1;32m", "\33[1;33m",
                                            "\33[1;34m", "\33[1;35m", "\33[1;36m"};
      const unsigned int value = static_cast<unsigned int>(color);
      // The table has six entries for colour values 1 to 6, so the check keeps the index inside
      // it.
      if (value >= 1 && value <= 6)
        escape = kBright[value - 1];
    }
    if (escape != nullptr)
      line = escape + line + "\33[0m";
  }

  // Writes nothing unless the terminal supports colour, NO_COLOR is unset or empty, and the
  // ColoredConsoleOutput flag is on.
  void LogBuilder::writeColourEscape(ConsoleColor color, bool bright) const
  {
    if (!m_termSupportsColor || noColorRequested() ||
        !base::getStorage()->hasFlag(LoggingFlag::ColoredConsoleOutput))
      return;
    const unsigned int value = static_cast<unsigned int>(color);
    // The value becomes the last digit of the code: 3 gives "\33[1;33m" when bright and
    // "\33[0;33m" when not. The leading 0 clears a bold left by an earlier escape. Values outside
    // 1 to 6 reset all attributes.
    if (value >= 1 && value <= 6)
      std::cout << (bright ? "\33[1;3" : "\33[0;3") << static_cast<char>('0' + value) << "m";
    else
      std::cout << "\33[0m";
  }

  namespace base
  {
    // Fills the format's specifiers one after another, replacing one unescaped occurrence of each.
    // Level, user and host are missing here because LogFormat puts them in when it parses the
    // format.
    std::string DefaultLogBuilder::build(const LogRecord* record, bool appendNewLine) const
    {
      Logger* logger = record->logger();
      TypedConfigurations* typed = logger->typedConfigurations();
      std::string line;
      LogFormat format;
      FractionWidth precision;
      {
        // Copies the format and the precision together, so the lock is not held during the slower
        // work below.
        threading::ScopedLock scopedLock(typed->getMutex());
        format = typed->logFormat(record->level());
        precision = typed->subsecondPrecision(record->level());
      }
      line = format.format();
      Storage* storage = getStorage();
      if (format.hasFlag(SpecifierBits::AppName))
        utils::Text::replaceFirstUnescaped(line, "%app", logger->parentApplicationName());
      if (format.hasFlag(SpecifierBits::ThreadId))
        utils::Text::replaceFirstUnescaped(line, "%thread", storage->threadLabel(currentThreadIdText()));
      if (format.hasFlag(SpecifierBits::DateTime))
        utils::Text::replaceFirstUnescaped(
          line, "%datetime", utils::Clock::nowFormatted(format.dateTimeFormat().c_str(), &precision));
      if (format.hasFlag(SpecifierBits::Function))
        utils::Text::replaceFirstUnescaped(line, "%func", record->func());
      // "%file" and "%loc" share the stripped path, so it is worked out once, and only if one of
      // them is used.
      const bool needsPath = format.hasFlag(SpecifierBits::File) || format.hasFlag(SpecifierBits::Location);
      std::string strippedPath;
      if (needsPath)
        utils::File::appendStrippedFileName(record->file().c_str(), strippedPath,
                                            storage->vRegistry()->filenameCommonPrefix(), kSourceNameLimit);
      if (format.hasFlag(SpecifierBits::File))
        utils::Text::replaceFirstUnescaped(line, "%file", strippedPath);
      if (format.hasFlag(SpecifierBits::FileBase))
      {
        std::string base;
        utils::File::appendShortBaseName(record->file().c_str(), base, kSourceNameLimit, "/");
        utils::Text::replaceFirstUnescaped(line, "%fbase", base);
      }
      std::string lineNumber = std::to_string(record->line());
      // Keeps the last 10 digits: 12345678901 becomes 2345678901.
      if (lineNumber.size() > 10)
        lineNumber.erase(0, lineNumber.size() - 10);
      if (format.hasFlag(SpecifierBits::Line))
        utils::Text::replaceFirstUnescaped(line, "%line", lineNumber);
      if (format.hasFlag(SpecifierBits::Location))
      {
        std::string location = strippedPath + ":" + lineNumber;
        // At most 109 bytes remain. The cut is made at the end, so the start of the path is kept.
        if (location.size() > kSourceBufferSize - 1)
          location.resize(kSourceBufferSize - 1);
        utils::Text::replaceFirstUnescaped(line, "%loc", location);
      }
      // At other levels "%vlevel" is left in the line by this step. The value is written as one
      // digit, the last one.
      if (record->level() == Level::Verbose && format.hasFlag(SpecifierBits::VerboseLevel))
        utils::Text::replaceFirstUnescaped(line, "%vlevel", std::string(1, static_cast<char>('0' + record->verboseLevel() % 10)));
      // The message goes in after the other built-in specifiers, so a "%line" or "%func" inside
      // the message is not taken for one and replaced.
      if (format.hasFlag(SpecifierBits::LogMessage))
        utils::Text::replaceFirstUnescaped(line, "%msg", record->message());
      storage->applyCustomSpecifiers(line, record);
      if (appendNewLine)
        line.push_back('\n');
      return line;
    }

    namespace utils
    {
      // Decodes each sequence to a code point and writes it back in its shortest form, with "?"
      // for control characters other than tab, newline and carriage return. Escape characters in a
      // message therefore lose their effect, while the dispatcher's own colour codes bypass this
      // function. On malformed input it throws, and the text may then be partly rewritten, so the
      // caller needs its own copy to recover.
      void sanitizeUtf8InPlace(std::string& text)
      {
        std::size_t in = 0;
        std::size_t out = 0;
        const std::size_t size = text.size();
        while (in < size)
        {
          const unsigned char lead = static_cast<unsigned char>(text[in]);
          std::size_t length;
          std::uint32_t cp;
          // The lead byte's high bits give the sequence length, and its remaining bits start the
          // code point. A continuation byte in this position matches no case and is rejected.
          if (lead < 0x80)
          {
            length = 1;
            cp = lead;
          }
          else if ((lead & 0xE0) == 0xC0)
          {
            length = 2;
            cp = lead & 0x1F;
          }
          else if ((lead & 0xF0) == 0xE0)
          {
            length = 3;
            cp = lead & 0x0F;
          }
          else if ((lead & 0xF8) == 0xF0)
          {
            length = 4;
            cp = lead & 0x07;
          }
          else
          {
            throw std::runtime_error("Invalid UTF-8");
          }
          // Checked before the loop, so a sequence cut off at the end of the text is not read past
          // its end.
          if (in + length > size)
            throw std::runtime_error("Invalid UTF-8");
          for (std::size_t i = 1; i < length; ++i)
          {
            const unsigned char next = static_cast<unsigned char>(text[in + i]);
            // A lead byte must not swallow what follows it, such as the
            // line's own newline.
            if ((next & 0xC0) != 0x80)
              throw std::runtime_error("Invalid UTF-8");
            // Each continuation byte adds six bits. For C3 A9, 3 shifted by six plus 0x29 gives
            // 0xE9.
            cp = (cp << 6) | (next & 0x3F);
          }
          in += length;

          char encoded[4];
          std::size_t encodedLength;
          if (cp == 9 || cp == 10 || cp == 13)
          {
            encoded[0] = static_cast<char>(cp);
            encodedLength = 1;
          }
          else if (cp < 32 || cp == 127 || (cp >= 128 && cp <= 159))
          {
            // Code points 128 to 159 are control characters too, so the two bytes C2 80 shrink to
            // one "?".
            encoded[0] = '?';
            encodedLength = 1;
          }
          else if (cp > 0x10FFFF)
          {
            // Four bytes can express more than Unicode allows: F4 90 80 80 decodes to 0x110000 and
            // is refused.
            throw std::runtime_error("Invalid code point UTF-8 transformation");
          }
          else if (cp < 0x80)
          {
            encoded[0] = static_cast<char>(cp);
            encodedLength = 1;
          }
          else if (cp < 0x800)
          {
            encoded[0] = static_cast<char>(0xC0 | (cp >> 6));
            encoded[1] = static_cast<char>(0x80 | (cp & 0x3F));
            encodedLength = 2;
          }
          else if (cp < 0x10000)
          {
            encoded[0] = static_cast<char>(0xE0 | (cp >> 12));
            encoded[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | (cp & 0x3F));
            encodedLength = 3;
          }
          else
          {
            encoded[0] = static_cast<char>(0xF0 | (cp >> 18));
            encoded[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            encoded[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            encoded[3] = static_cast<char>(0x80 | (cp & 0x3F));
            encodedLength = 4;
          }
          // The read position has already moved past this sequence, so the check keeps writes off
          // bytes not yet decoded.
          if (out + encodedLength > in)
            throw std::runtime_error(
              "In place sanitization requires replacements to not take more space than the original code points");
          for (std::size_t i = 0; i < encodedLength; ++i)
            text[out++] = encoded[i];
        }
        // Drops the leftover tail when replacements or shorter encodings made the text shrink.
        text.resize(out);
      }
    }
  }
}
