#include "Auth.LoginWindow.h"

#include <mutex>

#include "Utils.Assert.h"

namespace {
std::mutex GMakerLock;
TAuthLoginWindowMaker GMaker;
} // namespace

void SetAuthLoginWindowMaker(TAuthLoginWindowMaker maker) {
  std::lock_guard<std::mutex> guard(GMakerLock);
  GMaker = std::move(maker);
}

std::unique_ptr<IAuthLoginWindow> CreateAuthLoginWindow(const TAuthBrowserInitParam& m_Param,
                                                        TQoroAuthBuildHTTP& m_AuthBulidHTTP) {
  TAuthLoginWindowMaker maker;
  {
    std::lock_guard<std::mutex> guard(GMakerLock);
    maker = GMaker;
  }
  QoroAssert(static_cast<bool>(maker), "No login window is available.");
  auto window = maker(m_Param, m_AuthBulidHTTP);
  QoroAssert(window != nullptr, "No login window is available.");
  return window;
}
