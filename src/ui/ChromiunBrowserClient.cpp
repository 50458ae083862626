#include "ChromiunBrowserClient.h"

#include "uMiniBrowser.h"

TChromiunBrowser::TChromiunBrowser(const std::string& m_DefaultURL)
    : FMiniBrowserFrm(std::make_unique<TMiniBrowserFrm>(m_DefaultURL)) {}

TChromiunBrowser::~TChromiunBrowser() = default;

void TChromiunBrowser::SetProxy(const TNetProxyItem& value) {
  FProxy = value;
  FMiniBrowserFrm->SetProxy(value);
}

void TChromiunBrowser::SetUserAgent(const std::string& value) {
  FUserAgent = value;
  FMiniBrowserFrm->SetUserAgent(value);
}

void TChromiunBrowser::ShowWindow() { FMiniBrowserFrm->exec(); }
