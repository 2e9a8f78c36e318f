// Seed phrase decoding. The first input byte picks the wanted length and the
// doubling flag; the rest is the phrase. Only malformed UTF-8 may throw. A
// phrase that decodes is written again in its language, and that phrase
// must decode to the same bytes whenever it is read in the same language
// (a phrase made of very few words can also be whole in a language looked
// at earlier, which is then taken instead).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "mnemonics/electrum-words.h"

namespace
{
  bool decode(const quex::wipeable_string& phrase, quex::wipeable_string& bytes, size_t len, bool duplicate,
              std::string& language, bool& threw)
  {
    threw = false;
    try
    {
      return crypto::ElectrumWords::words_to_bytes(phrase, bytes, len, duplicate, language);
    }
    catch (const std::runtime_error& e)
    {
      const std::string what = e.what();
      if (what != "Invalid UTF-8" && what != "Invalid code point UTF-8 transformation")
      {
        std::fprintf(stderr, "unexpected error: %s\n", what.c_str());
        std::abort();
      }
      threw = true;
      return false;
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  static const size_t lengths[] = {32, 16, 8, 4, 0, 30};
  const size_t len = lengths[(data[0] & 0x7F) % 6];
  const bool duplicate = (data[0] & 0x80) != 0;
  const quex::wipeable_string phrase(reinterpret_cast<const char*>(data + 1), size - 1);

  quex::wipeable_string bytes;
  std::string language;
  bool threw;
  if (!decode(phrase, bytes, len, duplicate, language, threw))
    return 0;
  if (bytes.size() != len && !(bytes.size() * 2 == len && !duplicate))
    std::abort();
  crypto::ElectrumWords::get_is_old_style_seed(phrase);

  if (!crypto::ElectrumWords::is_valid_language(language))
    return 0;  // the old English list is read, never written
  quex::wipeable_string again;
  if (!crypto::ElectrumWords::bytes_to_words(bytes.data(), bytes.size(), again, language))
    std::abort();
  quex::wipeable_string back;
  std::string back_language;
  const bool ok = decode(again, back, bytes.size(), false, back_language, threw);
  if (threw || (ok && back_language == language && back != bytes))
    std::abort();
  return 0;
}
