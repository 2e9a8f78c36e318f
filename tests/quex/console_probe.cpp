// Started by the console colour tests: writes one warning through the
// logging set-up to standard output (no log file), as the program does.
#include "log.h"
#include "mlog.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "test.console"

int main()
{
  mlog_configure("", true, 0, 0);
  mlog_set_log("*:WARNING");
  MWARNING("console probe");
  return 0;
}
