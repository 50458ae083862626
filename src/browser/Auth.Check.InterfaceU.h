#pragma once
// Whether a page shows a logged-in state.
#include <string>

class IQoroAuthCheck {
public:
  virtual ~IQoroAuthCheck() = default;
  virtual bool IsAuthValid(const std::string& m_HTMLPage) = 0;
};
