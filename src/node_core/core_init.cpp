// Start and stop of the core: settings from the options, the database, the chain, the pool, notifiers and checkpoints.

#include "node_core/core.h"
