// A public key with its secret key (held page-locked and wiped).
#pragma once

#include "crypto/crypto.h"
#include "device/device.h"

namespace quillstone
{
  struct keypair
  {
    crypto::public_key pub;
    crypto::secret_key sec;

    // A fresh random pair made by the device.
    static keypair generate(hw::device& hwdev)
    {
      keypair k;
      hwdev.generate_keys(k.pub, k.sec, crypto::secret_key(), false);
      return k;
    }
  };
}
