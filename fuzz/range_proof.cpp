// Range proofs as a co-signer or a daemon sends them, verified in a batch.
// Input: one byte choosing the kind (bit 0 set: Bulletproof, clear:
// Bulletproof+), then up to four proofs, each its commitments V (a varint
// count and 32-byte keys, the form the caller fills them in) followed by the
// proof's own binary form. Whatever reads writes back to the same bytes;
// the verifier answers, or throws only for a point that does not decode.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mlog.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rct_serialization.h"
#include "serialization/binary_archive.h"

namespace
{
  // Refused proofs are the common case here: keep their log records quiet.
  const bool quiet = [] {
    mlog_set_categories("*:FATAL");
    return true;
  }();

  constexpr std::size_t max_proofs = 4;

  bool read(serialization::binary_archive<false>& ar, rct::Bulletproof& p) { return serialization::read_bulletproof(ar, p); }
  bool read(serialization::binary_archive<false>& ar, rct::BulletproofPlus& p)
  {
    return serialization::read_bulletproof_plus(ar, p);
  }
  bool write(serialization::binary_archive<true>& ar, const rct::Bulletproof& p) { return serialization::write_bulletproof(ar, p); }
  bool write(serialization::binary_archive<true>& ar, const rct::BulletproofPlus& p)
  {
    return serialization::write_bulletproof_plus(ar, p);
  }
  bool verify(const std::vector<const rct::Bulletproof*>& batch) { return rct::bulletproof_VERIFY(batch); }
  bool verify(const std::vector<const rct::BulletproofPlus*>& batch) { return rct::bulletproof_plus_VERIFY(batch); }

  template <typename Proof>
  void run(const std::uint8_t* data, std::size_t size)
  {
    serialization::binary_archive<false> ar(data, size);
    std::vector<Proof> proofs;
    while (proofs.size() < max_proofs && ar.remaining() > 0)
    {
      const std::int64_t start = ar.position();
      Proof proof;
      if (!serialization::read_keyV(ar, proof.V) || !read(ar, proof))
        break;
      std::ostringstream out;
      serialization::binary_archive<true> writer(out);
      if (!serialization::write_keyV(writer, proof.V) || !write(writer, proof))
        abort();
      const std::string written = out.str();
      if (written.size() != static_cast<std::size_t>(ar.position() - start) ||
          written.compare(0, written.size(), reinterpret_cast<const char*>(data + start), written.size()) != 0)
        abort();
      proofs.push_back(std::move(proof));
    }
    if (proofs.empty())
      return;

    std::vector<const Proof*> batch;
    for (const Proof& p : proofs)
      batch.push_back(&p);
    try
    {
      verify(batch);
    }
    catch (const std::runtime_error& e)
    {
      if (std::string(e.what()).rfind("ge_frombytes_vartime failed", 0) != 0)
        abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  if (data[0] & 1)
    run<rct::Bulletproof>(data + 1, size - 1);
  else
    run<rct::BulletproofPlus>(data + 1, size - 1);
  return 0;
}
