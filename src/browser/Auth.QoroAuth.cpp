#include "Auth.QoroAuth.h"

#include "Utils.Assert.h"
#include "Utils.MainThread.h"

namespace {
const std::string& RequirePattern(const std::string& pattern) {
  QoroAssert(!pattern.empty(), "A regular expression is required.");
  return pattern;
}
} // namespace

TqoroAuthCheckRegExp::TqoroAuthCheckRegExp(const std::string& m_Pattern)
    : FPattern(m_Pattern), FRegex(RequirePattern(m_Pattern), ro_IgnoreCase) {}

bool TqoroAuthCheckRegExp::IsAuthValid(const std::string& m_HTMLPage) { return FRegex.IsMatch(m_HTMLPage); }

TQoroAuthGetBrowser::TQoroAuthGetBrowser(std::unique_ptr<IAuthLoginWindow> m_Auth_Frm_Browser_Base)
    : FAuth_Frm_Browser_Base(std::move(m_Auth_Frm_Browser_Base)) {}

TQoroAuthResult TQoroAuthGetBrowser::Get() {
  TQoroAuthResult result = ar_Cancel;
  IAuthLoginWindow* window = FAuth_Frm_Browser_Base.get();
  MainThread().invoke([&result, window] { result = window->Auth(); });
  return result;
}

TQoroAuth::TQoroAuth(std::shared_ptr<IQoroAuthCheck> m_AuthCheck, std::shared_ptr<IQoroAuthGet> m_AuthGet)
    : FAuthCheck(std::move(m_AuthCheck)), FAuthGet(std::move(m_AuthGet)) {}
