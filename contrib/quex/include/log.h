// Log sites. Every log statement asks the category gate first and formats its
// message only when the gate says yes; the writer then binds the category's
// logger and dispatches the record when it goes out of scope.
//
// A source file names its category once, after its includes:
//   #undef QUEX_DEFAULT_LOG_CATEGORY
//   #define QUEX_DEFAULT_LOG_CATEGORY "net.http"
// and then logs with MERROR(...), MWARNING(...), MINFO(...), MDEBUG(...),
// MTRACE(...), or with an explicit category: MCERROR("wallet.rpc", ...).
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

#include "el/logging.h"

#ifndef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"
#endif

#define QUEX_LOG_RECORD(level, cat, color, kind, x)                                         \
  do                                                                                      \
  {                                                                                       \
    if (el::Loggers::allowed(level, cat))                                                 \
    {                                                                                     \
      std::ostringstream quex_log_ss_;                                                    \
      quex_log_ss_ << x;                                                                  \
      el::base::Writer(level, color, __FILE__, __LINE__, __PRETTY_FUNCTION__, kind)       \
          .construct(cat)                                                                 \
        << quex_log_ss_.str();                                                            \
    }                                                                                     \
  } while (0)

#define MCLOG_COLOR(level, cat, color, x) \
  QUEX_LOG_RECORD(level, cat, color, el::base::DispatchKind::ConsoleAndFile, x)
#define MCLOG(level, cat, x) MCLOG_COLOR(level, cat, el::ConsoleColor::Default, x)
#define MCLOG_FILE(level, cat, x) \
  QUEX_LOG_RECORD(level, cat, el::ConsoleColor::Default, el::base::DispatchKind::FileOnly, x)

#define MCFATAL(cat, x)   MCLOG(el::Level::Fatal, cat, x)
#define MCERROR(cat, x)   MCLOG(el::Level::Error, cat, x)
#define MCWARNING(cat, x) MCLOG(el::Level::Warning, cat, x)
#define MCINFO(cat, x)    MCLOG(el::Level::Info, cat, x)
#define MCDEBUG(cat, x)   MCLOG(el::Level::Debug, cat, x)
#define MCTRACE(cat, x)   MCLOG(el::Level::Trace, cat, x)

#define MCLOG_RED(level, cat, x)    MCLOG_COLOR(level, cat, el::ConsoleColor::Red, x)
#define MCLOG_GREEN(level, cat, x)  MCLOG_COLOR(level, cat, el::ConsoleColor::Green, x)
#define MCLOG_YELLOW(level, cat, x) MCLOG_COLOR(level, cat, el::ConsoleColor::Yellow, x)
#define MCLOG_CYAN(level, cat, x)   MCLOG_COLOR(level, cat, el::ConsoleColor::Cyan, x)

#define MFATAL(x)   MCFATAL(QUEX_DEFAULT_LOG_CATEGORY, x)
#define MERROR(x)   MCERROR(QUEX_DEFAULT_LOG_CATEGORY, x)
#define MWARNING(x) MCWARNING(QUEX_DEFAULT_LOG_CATEGORY, x)
#define MINFO(x)    MCINFO(QUEX_DEFAULT_LOG_CATEGORY, x)
#define MDEBUG(x)   MCDEBUG(QUEX_DEFAULT_LOG_CATEGORY, x)
#define MTRACE(x)   MCTRACE(QUEX_DEFAULT_LOG_CATEGORY, x)

// The "global" category carries the few lines every user sees.
#define MGINFO(x)        MCINFO("global", x)
#define MGINFO_RED(x)    MCLOG_RED(el::Level::Info, "global", x)
#define MGINFO_GREEN(x)  MCLOG_GREEN(el::Level::Info, "global", x)
#define MGINFO_YELLOW(x) MCLOG_YELLOW(el::Level::Info, "global", x)
#define MGINFO_CYAN(x)   MCLOG_CYAN(el::Level::Info, "global", x)

// Levels 0 to 4 of the default category.
#define LOG_PRINT_L0(x) MWARNING(x)
#define LOG_PRINT_L1(x) MINFO(x)
#define LOG_PRINT_L2(x) MDEBUG(x)
#define LOG_PRINT_L3(x) MTRACE(x)
#define LOG_PRINT_L4(x) MTRACE(x)
#define LOG_ERROR(x) MERROR(x)

// The "logs and returns" convention of the format, storage and network code.
#define CHECK_AND_ASSERT_MES(expr, fail_ret_val, message) \
  do { if (!(expr)) { MERROR(message); return fail_ret_val; } } while (0)
#define CHECK_AND_ASSERT_MES_NO_RET(expr, message) \
  do { if (!(expr)) { MERROR(message); return; } } while (0)
#define CHECK_AND_ASSERT(expr, fail_ret_val) \
  do { if (!(expr)) { MERROR("Failed: " #expr); return fail_ret_val; } } while (0)
#define CHECK_AND_NO_ASSERT_MES(expr, fail_ret_val, message) \
  do { if (!(expr)) { MWARNING(message); return fail_ret_val; } } while (0)

// Logs a message and throws it as a std::runtime_error with the same text.
// A macro, so that the record keeps the caller's category, file and line.
#define QUEX_LOG_THROW(level, cat, x)                             \
  do                                                              \
  {                                                               \
    std::ostringstream quex_throw_ss_;                            \
    quex_throw_ss_ << x;                                          \
    const std::string quex_throw_text_ = quex_throw_ss_.str();    \
    MCLOG(level, cat, quex_throw_text_);                          \
    throw std::runtime_error(quex_throw_text_);                   \
  } while (0)
#define MCERROR_THROW(cat, x) QUEX_LOG_THROW(el::Level::Error, cat, x)
#define MERROR_THROW(x)       MCERROR_THROW(QUEX_DEFAULT_LOG_CATEGORY, x)
#define MWARNING_THROW(x)     QUEX_LOG_THROW(el::Level::Warning, QUEX_DEFAULT_LOG_CATEGORY, x)

// A failed precondition logged at Error and thrown as a runtime error with
// the same text.
#define CHECK_AND_ASSERT_THROW_MES(expr, message) \
  do                                              \
  {                                               \
    if (!(expr))                                  \
      MERROR_THROW(message);                      \
  } while (0)

// The catch-all guard of operations that must not throw.
#define QUEX_TRY_ENTRY() try {
#define QUEX_CATCH_ENTRY(location, return_val)                                        \
  }                                                                                  \
  catch (const std::exception& quex_ex_)                                             \
  {                                                                                  \
    MERROR("Exception at [" << location << "], what=" << quex_ex_.what());          \
    return return_val;                                                               \
  }                                                                                  \
  catch (...)                                                                        \
  {                                                                                  \
    MERROR("Exception at [" << location << "], generic exception \"...\"");         \
    return return_val;                                                               \
  }
#define QUEX_CATCH_ENTRY_L0(location, return_val) QUEX_CATCH_ENTRY(location, return_val)
