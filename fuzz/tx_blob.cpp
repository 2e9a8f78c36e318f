// Transaction blobs from the daemon: whatever parses writes back to the same
// bytes and has an id; the partial parsers never fail where the whole parse
// succeeded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "large_inputs.h"
#include "quillstone_basic/tx_hashing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const quillstone::blobdata blob(reinterpret_cast<const char*>(data), size);
  quillstone::transaction tx;
  const bool parsed = quillstone::parse_and_validate_tx_from_blob(blob, tx);

  quillstone::transaction base;
  const bool base_parsed = quillstone::parse_and_validate_tx_base_from_blob(blob, base);
  quillstone::transaction_prefix prefix;
  const bool prefix_parsed = quillstone::parse_and_validate_tx_prefix_from_blob(blob, prefix);
  if (!parsed)
    return 0;
  if (!base_parsed || !prefix_parsed)
    abort();
  if (quillstone::tx_to_blob(tx) != blob)
    abort();
  crypto::hash id;
  const bool has_id = quillstone::get_transaction_hash(tx, id);
  // Only a version-2 transaction without inputs has none.
  if (has_id != (tx.version == 1 || !tx.vin.empty()))
    abort();
  if (tx.version == 2 && !tx.vin.empty())
  {
    // The id from the base and the prunable hash is the id.
    const crypto::hash prunable =
      tx.rct_signatures.type == 0 ? crypto::hash{} : quillstone::get_transaction_prunable_hash(tx);
    if (quillstone::get_pruned_transaction_hash(base, prunable) != id)
      abort();
  }
  return 0;
}
