// Small helpers of the logging engine: text, files and paths, platform
// queries and the holder of program arguments. Text helpers work on bytes
// and never depend on the process locale.
#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

namespace el
{
  namespace base
  {
    namespace utils
    {
      // The engine's internal check report: one line on standard error with
      // the source line, the failed condition and the message; the caller
      // goes on.
      void reportCheck(int line, const char* condition, const std::string& message);

      namespace Text
      {
        // White space of the C locale: blank, \t, \n, \v, \f, \r.
        bool isSpace(char c);
        char toUpperAscii(char c);
        std::string& ltrim(std::string& text);
        std::string& rtrim(std::string& text);
        std::string& trim(std::string& text);
        std::string& toUpper(std::string& text);
        bool startsWith(const std::string& text, const std::string& start);
        bool endsWith(const std::string& text, const std::string& end);
        bool contains(const char* text, char c);
        std::string& replaceAll(std::string& text, char replaceWhat, char replaceWith);
        std::string& replaceAll(std::string& text, const std::string& replaceWhat, const std::string& replaceWith);
        // Replaces the first occurrence not preceded by "%"; each escaped
        // occurrence met before it loses its escaping "%".
        void replaceFirstUnescaped(std::string& text, const std::string& searched, const std::string& replacement);
        // Whole-text match; "*" any run of bytes, "?" exactly one byte.
        bool matchWildcards(const char* text, const char* pattern);
        bool textsEqual(const char* a, const char* b);
        bool textsEqualIgnoringCase(const char* a, const char* b);
        // At most `width` (never more than 8) digits from the right; never
        // writes at or past `bufferEnd`; answers the position after the last
        // byte written.
        char* appendPaddedNumber(std::uint64_t number, int width, char* buffer, const char* bufferEnd,
                                 bool zeroPadding = true);
        char* appendText(const char* text, char* buffer, const char* bufferEnd);
        void clearBuffer(char* buffer);
        // Newly allocated with new[]; the caller deletes it.
        char* wideToMultibyte(const wchar_t* text);
      }

      namespace File
      {
        bool pathExists(const char* path, bool considerFile = false);
        // Creates every missing directory of the path, owner-only.
        bool createPath(const std::string& path);
        std::string directoryOf(const std::string& fullPath, const char* separator = "/");
        void appendShortBaseName(const char* fullPath, std::string& buffer, std::size_t limit,
                                 const char* separator = "/");
        void appendStrippedFileName(const char* filename, std::string& buffer, const std::string& commonPrefix,
                                    std::size_t limit);
        // File size of an append-mode stream; a failed query gives the
        // largest size, so that a broken stream is always rolled again.
        std::size_t streamSize(std::ofstream* stream);
        std::ofstream* openAppendStream(const std::string& filename);
      }

      namespace Platform
      {
        using PropertyReader = std::string (*)(const char* name);
        std::string systemProperty(const char* name);
        // "manufacturer-model" when both properties are set, else empty.
        std::string deviceName();
        std::string deviceName(PropertyReader readProperty);
        std::string userName();
        std::string hostName();
        std::string environmentValue(const char* name, const std::string& defaultValue,
                                     const char* alternativeCommand = nullptr);
        std::string shellOutput(const char* command);
        // Whether TERM names a terminal that shows colours.
        bool terminalHasColours();
        // Whether standard output is a terminal (not a file or a pipe).
        bool standardOutputIsTerminal();
      }

      class CommandLineArgs
      {
      public:
        CommandLineArgs() = default;
        void storeArguments(int argc, const char** argv);
        bool hasNamedValue(const char* name) const;
        const char* namedValue(const char* name) const;
        bool hasArgument(const char* argument) const;
        bool empty() const;
        std::size_t size() const;
        friend std::ostream& operator<<(std::ostream& os, const CommandLineArgs& args);

      private:
        int m_argc = 0;
        const char** m_argv = nullptr;
        std::unordered_map<std::string, std::string> m_namedValues;
        std::vector<std::string> m_arguments;
      };
    }
  }
}
