// CLSAG verification of a signature, ring and pseudo-output taken from
// arbitrary bytes, as a daemon or a co-signer could hand them over:
//   byte 0: ring size n = 1 + (byte % 16)
//   message, C_offset, c1, I, D (32 bytes each)
//   n ring members (output key, commitment), then the n responses s.
// Missing bytes read as zero. The verifier must answer (never throw or
// crash), answer the same twice, and refuse the signature once its message
// changes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rct_sigs/clsag.h"

namespace
{
  struct reader
  {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    void next(rct::key& k)
    {
      std::memset(k.bytes, 0, 32);
      if (pos < size)
        std::memcpy(k.bytes, data + pos, size - pos < 32 ? size - pos : 32);
      pos += 32;
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const std::size_t n = 1 + data[0] % 16;
  reader in{data + 1, size - 1};

  rct::key message, C_offset;
  rct::clsag sig;
  in.next(message);
  in.next(C_offset);
  in.next(sig.c1);
  in.next(sig.I);
  in.next(sig.D);
  rct::ctkeyV ring(n);
  for (auto& member : ring)
  {
    in.next(member.dest);
    in.next(member.mask);
  }
  sig.s.resize(n);
  for (auto& s : sig.s)
    in.next(s);

  const bool valid = rct::verRctCLSAGSimple(message, sig, ring, C_offset);
  if (rct::verRctCLSAGSimple(message, sig, ring, C_offset) != valid)
    abort();
  if (valid)
  {
    message.bytes[0] ^= 1;
    if (rct::verRctCLSAGSimple(message, sig, ring, C_offset))
      abort();
  }
  // A ring that is one member short or long never reads past the responses.
  ring.pop_back();
  (void)rct::verRctCLSAGSimple(message, sig, ring, C_offset);
  return 0;
}
