#pragma once
// The composable login: a regular-expression check of a page, a getter that shows a login window on
// the main thread, and the login that joins the two.
#include <memory>
#include <string>

#include "Auth.Check.InterfaceU.h"
#include "Auth.Get.InterfaceU.h"
#include "Auth.InterfaceU.h"
#include "Auth.LoginWindow.h"
#include "Utils.Regex.h"

class TqoroAuthCheckRegExp final : public IQoroAuthCheck {
public:
  // TAssertionError "A regular expression is required." for an empty pattern.
  explicit TqoroAuthCheckRegExp(const std::string& m_Pattern);
  // The pattern matches somewhere in the page, without regard to case.
  bool IsAuthValid(const std::string& m_HTMLPage) override;

private:
  std::string FPattern;
  TRegex FRegex;
};

class TQoroAuthGetBrowser final : public IQoroAuthGet {
public:
  // Takes ownership of the window; it is freed with the getter.
  explicit TQoroAuthGetBrowser(std::unique_ptr<IAuthLoginWindow> m_Auth_Frm_Browser_Base);
  // Runs the window's Auth on the main thread: at once on the main thread, else the caller waits.
  TQoroAuthResult Get() override;

private:
  std::unique_ptr<IAuthLoginWindow> FAuth_Frm_Browser_Base;
};

class TQoroAuth final : public IQoroAuth {
public:
  TQoroAuth(std::shared_ptr<IQoroAuthCheck> m_AuthCheck, std::shared_ptr<IQoroAuthGet> m_AuthGet);
  bool IsAuthValid(const std::string& m_HTMLPage) override { return FAuthCheck->IsAuthValid(m_HTMLPage); }
  TQoroAuthResult GetAuth() override { return FAuthGet->Get(); }

private:
  std::shared_ptr<IQoroAuthCheck> FAuthCheck;
  std::shared_ptr<IQoroAuthGet> FAuthGet;
};
