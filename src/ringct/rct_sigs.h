// Everything a caller needs to build, open and verify RingCT signatures: the
// ring signatures, the range proofs of outputs, the message they sign, the
// builders, the amount decoders and the verifiers.
#pragma once

#include "ringct/borromean.h"
#include "ringct/clsag.h"
#include "ringct/mlsag.h"
#include "ringct/pre_mlsag_hash.h"
#include "ringct/range_proof_wrappers.h"
#include "ringct/rct_build.h"
#include "ringct/rct_decode.h"
#include "ringct/rct_verify.h"
