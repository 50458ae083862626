#pragma once
// A composable login: a check of a page and a getter that runs the login.
#include <memory>
#include <string>

#include "Auth.Types.h"

class IQoroAuth {
public:
  virtual ~IQoroAuth() = default;
  virtual bool IsAuthValid(const std::string& m_HTMLPage) = 0;
  virtual TQoroAuthResult GetAuth() = 0;
};
