// Everything a caller needs to build, open and verify RingCT signatures: the
// ring signatures, the range proofs of outputs, the message they sign, the
// builders, the amount decoders and the verifiers.
#pragma once

#include "ringct/borromean.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/mlsag.h"
#include "rct_sigs/pre_mlsag_hash.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "rct_sigs/rct_build.h"
#include "rct_sigs/rct_decode.h"
#include "rct_sigs/rct_verify.h"
