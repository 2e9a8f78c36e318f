// Relay of pool transactions to the peer protocol, relay reports, and a few chain queries.

#include "node_core/core.h"
