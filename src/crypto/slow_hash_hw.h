// The processor's AES instructions for the slow hash: AES-NI on x86-64, the
// Armv8 cryptography extension on 64-bit ARM. Internal to the slow hash.
#pragma once

#include <stdint.h>

namespace crypto
{
  struct slow_hash_variant_state;

namespace slow_hash_hw
{
  // Built in for this processor family and reported by the processor
  // (probed once).
  bool available();

  // Fill, walk and fold the scratchpad with the processor's AES (see
  // slow_hash_core.h). Only call when available().
  void run(uint8_t* state, uint8_t* scratchpad, slow_hash_variant_state& vs);
}
}
