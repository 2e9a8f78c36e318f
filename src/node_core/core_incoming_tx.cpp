// Incoming transactions: size and parse checks, semantic checks and admission to the pool.

#include "node_core/core.h"
