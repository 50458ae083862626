#include "Project.Log.h"

// Until the rotating file writer exists the calls write nothing.
void QoroLogWrapper::Debug(const std::string&, const std::string&) {}
void QoroLogWrapper::Error(const std::string&) {}
