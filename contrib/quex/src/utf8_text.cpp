#include "utf8_text.h"

#include <cstdint>
#include <cstring>

namespace quex
{
  namespace utf8
  {
    namespace
    {
      // The length of the well-formed sequence at `p`, or, when there is
      // none, 0 with `bad` set to the length of its maximal ill-formed
      // subpart (at least 1).
      std::size_t sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) noexcept
      {
        const unsigned char lead = *p;
        if (lead < 0x80)
          return 1;
        std::size_t length = 0;
        // The range of the byte after the lead; the others are 80..BF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
          length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
          length = 3;
          if (lead == 0xE0)
            low = 0xA0;  // no overlong form
          else if (lead == 0xED)
            high = 0x9F;  // no surrogate
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
          length = 4;
          if (lead == 0xF0)
            low = 0x90;  // no overlong form
          else if (lead == 0xF4)
            high = 0x8F;  // nothing past U+10FFFF
        }
        else
        {
          bad = 1;
          return 0;
        }
        std::size_t i = 1;
        for (; i < length && p + i < end; ++i)
        {
          const unsigned char c = p[i];
          if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            break;
        }
        if (i == length)
          return length;
        bad = i;
        return 0;
      }

      // The length of the ASCII run at the start of [p, end), eight bytes at
      // a time.
      std::size_t ascii_run(const unsigned char* p, const unsigned char* end) noexcept
      {
        const unsigned char* q = p;
        for (; end - q >= 8; q += 8)
        {
          std::uint64_t word;
          std::memcpy(&word, q, sizeof(word));
          if (word & 0x8080808080808080ull)
            break;
        }
        while (q != end && *q < 0x80)
          ++q;
        return static_cast<std::size_t>(q - p);
      }

      // Moves `p` to the first ill-formed subpart in [p, end), with `bad`
      // set to its length, or to `end` when there is none.
      void skip_well_formed(const unsigned char*& p, const unsigned char* end, std::size_t& bad) noexcept
      {
        while (p != end)
        {
          p += ascii_run(p, end);
          if (p == end)
            return;
          const std::size_t n = sequence(p, end, bad);
          if (n == 0)
            return;
          p += n;
        }
      }
    }

    bool valid(std::string_view text) noexcept
    {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
      const unsigned char* const end = p + text.size();
      std::size_t bad = 0;
      skip_well_formed(p, end, bad);
      return p == end;
    }

    std::string replaced(std::string_view text)
    {
      static const char replacement[] = "\xEF\xBF\xBD";
      std::string out;
      // Most texts mended hold few bad bytes: room for the text and a few.
      out.reserve(text.size() + 16);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
      const unsigned char* const end = p + text.size();
      for (;;)
      {
        const unsigned char* const kept = p;
        std::size_t bad = 0;
        skip_well_formed(p, end, bad);
        out.append(reinterpret_cast<const char*>(kept), static_cast<std::size_t>(p - kept));
        if (p == end)
          return out;
        out.append(replacement, 3);
        p += bad;
      }
    }
  }
}
