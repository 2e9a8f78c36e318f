// Block blobs from the daemon: whatever parses writes back to the same bytes
// and its id, taken from the blob, equals the id computed afresh.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "large_inputs.h"
#include "quillstone_basic/block_hashing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const quillstone::blobdata blob(reinterpret_cast<const char*>(data), size);
  quillstone::block b;
  crypto::hash id;
  if (!quillstone::parse_and_validate_block_from_blob(blob, b, id))
    return 0;
  if (quillstone::block_to_blob(b) != blob)
    abort();
  crypto::hash again;
  b.invalidate_hashes();
  if (!quillstone::calculate_block_hash(b, again) || again != id)
    abort();
  return 0;
}
