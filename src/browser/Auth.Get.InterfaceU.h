#pragma once
// Runs a login and tells how it ended.
#include "Auth.Types.h"

class IQoroAuthGet {
public:
  virtual ~IQoroAuthGet() = default;
  virtual TQoroAuthResult Get() = 0;
};
