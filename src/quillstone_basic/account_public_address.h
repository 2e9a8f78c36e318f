// A public address: the two public keys a payer needs.
#pragma once

#include "crypto/crypto.h"

namespace quillstone
{
  struct account_public_address
  {
    crypto::public_key m_spend_public_key;
    crypto::public_key m_view_public_key;
  };

  inline bool operator==(const account_public_address& a, const account_public_address& b)
  {
    return a.m_spend_public_key == b.m_spend_public_key && a.m_view_public_key == b.m_view_public_key;
  }
  inline bool operator!=(const account_public_address& a, const account_public_address& b) { return !(a == b); }
}
