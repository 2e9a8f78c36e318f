// Translation catalogues (".qm" files). The reader must agree with the
// plain reading of the format, one index entry after the other, which is
// written out below: same result, same table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/i18n.h"

namespace
{
  // The caller must ensure that p + 3 lies inside d. Going through uint8_t stops a signed char
  // such as 0xFF from spreading its sign into the upper bits.
  uint32_t be32(const std::string& d, size_t p)
  {
    return uint32_t(uint8_t(d[p])) << 24 | uint32_t(uint8_t(d[p + 1])) << 16 | uint32_t(uint8_t(d[p + 2])) << 8 |
           uint32_t(uint8_t(d[p + 3]));
  }

  void put_utf8(std::string& out, uint32_t cp)
  {
    if (cp < 0x80)
      out += char(cp);
    else if (cp < 0x800)
      out += {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
    else if (cp < 0x10000)
      out += {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
    else
      out += {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)),
              char(0x80 | (cp & 0x3F))};
  }

  // Joins a high and a low surrogate into one code point: D83D DE00 gives 0x10000 + 61 * 1024 +
  // 512 = 0x1F600. A high surrogate without its partner is written alone, and the unit after it is
  // read afresh. An odd last byte is dropped.
  std::string utf8_of_utf16be(const std::string& s)
  {
    std::string out;
    for (size_t i = 0; i + 2 <= s.size();)
    {
      uint32_t u = uint32_t(uint8_t(s[i])) << 8 | uint8_t(s[i + 1]);
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF && i + 2 <= s.size())
      {
        const uint32_t v = uint32_t(uint8_t(s[i])) << 8 | uint8_t(s[i + 1]);
        if (v >= 0xDC00 && v <= 0xDFFF)
        {
          u = 0x10000 + (u - 0xD800) * 1024 + (v - 0xDC00);
          i += 2;
        }
      }
      put_utf8(out, u);
    }
    return out;
  }

  // Returns 0 on success and -1 on malformed input. Entries stored before a bad one stay in the
  // table, and the caller compares them too.
  int plain_reading(const std::string& d, std::map<std::string, std::string>& table)
  {
    static const char magic[] = "\x3C\xB8\x64\x18\xCA\xEF\x9C\x95\xCD\x21\x1C\xBF\x60\xA1\xBD\xDD";
    const uint64_t size = d.size();
    if (size <= 16 || std::memcmp(d.data(), magic, 16) != 0)
      return -1;
    uint64_t pos = 16, index = 0, entries = 0, messages = 0;
    bool have_index = false, have_messages = false;
    while (pos < size)
    {
      if (size - pos < 5)
        return -1;
      const uint64_t len = be32(d, pos + 1);
      // At least five bytes remain here, so the unsigned subtraction cannot wrap.
      if (len >= size || size - pos - 5 < len)
        return -1;
      // A later section with the same tag replaces the earlier one, and unknown tags are skipped.
      // Division drops a partial entry: 20 bytes hold 2.
      if (uint8_t(d[pos]) == 0x42)
        have_index = true, index = pos + 5, entries = len / 8;
      else if (uint8_t(d[pos]) == 0x69)
        have_messages = true, messages = pos + 5;
      pos += 5 + len;
    }
    if (!have_index || !have_messages)
      return -1;
    for (uint64_t e = 0; e < entries; ++e)
    {
      // Of each 8-byte entry only the last four bytes are used, as an offset from the start of the
      // messages. The sum is 64-bit, so it cannot wrap, and it is checked against the whole file,
      // not the section's length.
      pos = messages + be32(d, index + 8 * e + 4);
      if (pos >= size)
        return -1;
      std::string context, source, translation;
      for (;;)
      {
        // This comes before the end tag test, so an end tag with fewer than four bytes after it in
        // the file is refused.
        if (size - pos < 5)
          return -1;
        const uint8_t tag = uint8_t(d[pos]);
        if (tag == 0x01)
          break;
        const uint64_t len = be32(d, pos + 1);
        if (len >= size || size - pos - 5 < len)
          return -1;
        const std::string payload = d.substr(pos + 5, len);
        if (tag == 0x07)
          context = payload;
        else if (tag == 0x06)
          source = payload;
        else if (tag == 0x03)
          translation = utf8_of_utf16be(payload);
        pos += 5 + len;
      }
      // The NUL keeps "ab" with "c" apart from "a" with "bc". A repeated key takes the last
      // translation, and absent fields count as empty.
      table[context + '\0' + source] = translation;
    }
    return 0;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string catalogue(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> read, expected;
  const int result = i18n_detail::read_catalogue(catalogue, read);
  // Tables are compared even when both readings fail, so the reader must also leave the same
  // partial entries behind.
  if (result != plain_reading(catalogue, expected) || read != expected)
    std::abort();
  return 0;
}
