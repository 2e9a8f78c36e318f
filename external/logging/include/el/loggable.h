// Objects of the engine that can write themselves to a stream.
#pragma once

#include <iosfwd>

namespace el
{
  class Loggable
  {
  public:
    virtual ~Loggable() = default;
    virtual void log(std::ostream& os) const = 0;
  };

  std::ostream& operator<<(std::ostream& os, const Loggable& loggable);
}
