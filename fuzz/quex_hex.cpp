// Hex text from outside: every decoder agrees with the others and what
// decodes encodes back to the same digits.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"
#include "wipeable_string.h"

namespace
{
  // Folds only A to F, so that "AB" compares equal to the lowercase digits the encoder writes.
  std::string lower(std::string s)
  {
    for (char& c : s)
      if (c >= 'A' && c <= 'F')
        c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const quex::span<const char> chars{text.data(), text.size()};

  std::string bytes;
  const bool ok = quex::from_hex::to_string(bytes, chars);
  // Holds for refused text too, as ok is not consulted: three characters must leave one byte.
  if (bytes.size() != text.size() / 2)
    std::abort();
  if (ok && quex::to_hex::string(quex::strspan(bytes)) != lower(text))
    std::abort();

  std::vector<std::uint8_t> buffer(text.size() / 2);
  // The buffer is sized up front to half the text, rounded down, so odd-length text must be
  // refused here exactly when the string decoder refuses it.
  if (quex::from_hex::to_buffer({buffer.data(), buffer.size()}, chars) != ok)
    std::abort();
  if (ok && std::string(buffer.begin(), buffer.end()) != bytes)
    std::abort();

  const auto parsed = quex::wipeable_string(text).parse_hexstr();
  // The first test settles that parsed holds a value whenever ok is true, so the dereference after
  // it is reached only with a result.
  if (bool(parsed) != ok || (ok && std::string(parsed->data(), parsed->size()) != bytes))
    std::abort();

  try
  {
    // This reader may take text the strict decoders refuse, so its bytes are compared only when ok
    // is true.
    const std::vector<std::uint8_t> separated = quex::from_hex_locale::to_vector(chars);
    if (ok && std::string(separated.begin(), separated.end()) != bytes)
      std::abort();
  }
  catch (const std::length_error&)
  {
  }
  catch (const std::range_error&)
  {
    if (ok)
      std::abort();  // plain digits are always accepted
  }
  return 0;
}
