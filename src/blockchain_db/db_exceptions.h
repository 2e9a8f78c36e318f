// The failures of the chain database. Every operation of the database
// reports a failure by throwing one of these: the class says what kind of
// failure it is, the text tells a person what happened. Catching
// DB_EXCEPTION catches them all (open's refusals included: it throws
// DB_OPEN_FAILURE as well as DB_ERROR).
#pragma once

#include <exception>
#include <string>

namespace quillstone
{
  class DB_EXCEPTION : public std::exception
  {
  public:
    const char* what() const noexcept override { return m_message.c_str(); }

  protected:
    explicit DB_EXCEPTION(const char* message) : m_message(message ? message : "") {}

  private:
    std::string m_message;
  };

#define KAVREL_DB_EXCEPTION_CLASS(name)                                   \
  class name : public DB_EXCEPTION                                        \
  {                                                                       \
  public:                                                                 \
    explicit name(const char* message) : DB_EXCEPTION(message) {}         \
    explicit name(const std::string& message) : DB_EXCEPTION(message.c_str()) {} \
  };

  KAVREL_DB_EXCEPTION_CLASS(DB_ERROR)
  KAVREL_DB_EXCEPTION_CLASS(DB_ERROR_TXN_START)
  KAVREL_DB_EXCEPTION_CLASS(DB_OPEN_FAILURE)
  KAVREL_DB_EXCEPTION_CLASS(BLOCK_DNE)
  KAVREL_DB_EXCEPTION_CLASS(BLOCK_PARENT_DNE)
  KAVREL_DB_EXCEPTION_CLASS(BLOCK_EXISTS)
  KAVREL_DB_EXCEPTION_CLASS(TX_DNE)
  KAVREL_DB_EXCEPTION_CLASS(TX_EXISTS)
  KAVREL_DB_EXCEPTION_CLASS(OUTPUT_DNE)
  KAVREL_DB_EXCEPTION_CLASS(KEY_IMAGE_EXISTS)

#undef KAVREL_DB_EXCEPTION_CLASS
}
