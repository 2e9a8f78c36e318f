// The transaction-construction utilities in one include: destination
// classification, building signed transactions, the miner transaction, the
// genesis block and the proof-of-work hash of a block.
#pragma once

#include "quillstone_core/block_pow.h"
#include "quillstone_core/destination_classification.h"
#include "quillstone_core/genesis_block.h"
#include "quillstone_core/miner_tx.h"
#include "quillstone_core/tx_construction.h"
