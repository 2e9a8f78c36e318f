// The update check: release records from DNS, the download and its digest check.

#include "node_core/core.h"
