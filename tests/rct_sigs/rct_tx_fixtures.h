// The secret and public side of a small transaction for the RingCT builder
// and verifier tests: owned inputs placed in rings of decoys, and outputs
// with their amount keys.
#pragma once

#include <numeric>
#include <vector>

#include "rct_fixtures.h"
#include "rct_sigs/rct_build.h"

namespace rct_test
{
  struct tx_parts
  {
    rct::key message;
    rct::ctkeyV inSk;
    std::vector<rct::kvr_amount> inamounts;
    rct::ctkeyM rings;  // one per input
    std::vector<unsigned int> index;
    rct::keyV destinations, amount_keys;
    std::vector<rct::kvr_amount> outamounts;
    rct::kvr_amount fee = 0;
  };

  // Inputs of the given amounts in rings of `ring_size`, the real member at
  // a different position in each ring; outputs of the given amounts; the fee
  // is what the inputs leave over.
  inline tx_parts make_tx(const std::vector<rct::kvr_amount>& in, const std::vector<rct::kvr_amount>& out,
                          std::size_t ring_size)
  {
    tx_parts t;
    t.message = random_message();
    t.inamounts = in;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
      const owned_output o = make_output(in[i]);
      t.inSk.push_back(o.sk);
      const std::size_t index = (i * 5 + ring_size - 1) % ring_size;
      t.index.push_back(static_cast<unsigned int>(index));
      t.rings.push_back(make_ring(o.pk, ring_size, index));
    }
    t.outamounts = out;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
      t.destinations.push_back(random_point());
      t.amount_keys.push_back(random_scalar());
    }
    const rct::kvr_amount total_in = std::accumulate(in.begin(), in.end(), rct::kvr_amount(0));
    const rct::kvr_amount total_out = std::accumulate(out.begin(), out.end(), rct::kvr_amount(0));
    t.fee = total_in - total_out;
    return t;
  }

  inline rct::rctSig build_simple(const tx_parts& t, const rct::RCTConfig& config, hw::device& dev,
                                  rct::ctkeyV* outSk = nullptr)
  {
    rct::ctkeyV local;
    return rct::genRctSimple(t.message, t.inSk, t.destinations, t.inamounts, t.outamounts, t.fee, t.rings,
                             t.amount_keys, t.index, outSk ? *outSk : local, config, dev);
  }
}
