#pragma once
// A broken precondition of the browser units: an exception that carries the message and the unit that
// raised it, so that the crash report names both. Never a silent assert().
#include <stdexcept>
#include <string>

class TBrowserAssertion : public std::logic_error {
public:
  TBrowserAssertion(const std::string& message, std::string source)
      : std::logic_error(message), FSource(std::move(source)) {}
  const std::string& Source() const { return FSource; }

private:
  std::string FSource;
};
