// The small utilities of this folder in one include: files and locks,
// process settings and platform queries, text formatting, address and
// version tests, digests, sync-weight estimates and combinations. Each has
// its own header for callers that need only one.
#pragma once

#include "common/combinations.h"
#include "common/files.h"
#include "common/formatting.h"
#include "common/local_address.h"
#include "common/process_settings.h"
#include "common/sha256sum.h"
#include "common/sync_weight.h"
#include "common/text_parsing.h"
