#pragma once
// An HTTP client without any network for debug runs: every GET answers with the next canned text,
// in turn, after a random delay, and fails with a given probability.
//
// Like the network client, one object serves one caller at a time.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Utils.Net.h"

class TQoroHTTPClientMock final : public IQoroHTTPClient {
public:
  // The text is split at "," into the canned answers.
  TQoroHTTPClientMock(const std::string& responseStrings, int downloadDelayMs, int proportionOfSuccess);
  // An empty list answers with one empty text; the percentage is clamped to 0..100.
  TQoroHTTPClientMock(const std::vector<std::string>& responseStrings, int downloadDelayMs, int proportionOfSuccess);

  void SetNetHeaderParam(const TNetHeaderParam&) override {}
  void SetCustomHeaderValue(const std::string&, const std::string&) override {}
  void SetProxy(const TNetProxyItem&) override {}
  void SetTimeOut(int) override {}
  // The canned answers are short and come from nowhere: nothing to limit.
  void SetMaxBodySize(int64_t) override {}
  void SetAllowedOrigin(const std::string&) override {}

  void GetFileFromURL(const std::string& url, const std::string& saveFileName, const TNameValueList& headers = {},
                      const TNameValueList& cookies = {}) override;
  void GetStreamFromURL(const std::string& url, std::ostream& saveStream, const TNameValueList& headers = {},
                        const TNameValueList& cookies = {}) override;
  std::string GetStringFromURL(const std::string& url, const TNameValueList& headers = {}, const TNameValueList& cookies = {}) override;
  std::string GetStringFromURLWithoutException(const std::string& url, const TNameValueList& headers = {},
                                               const TNameValueList& cookies = {}) override;
  std::string PostAndResponseString(const std::string& url, const std::string& body, const TNameValueList& headers = {},
                                    const TNameValueList& cookies = {}) override;
  std::vector<std::string> GetValueFromBodyWithReg(const std::string& pattern) override;
  std::string GetValueFromHead(const std::string& name) override;
  std::string GetCookieValue(const std::string& cookieName) override;
  THeadResponse GetHeadFromURL(const std::string& url, const TNameValueList& headers = {}, const TNameValueList& cookies = {}) override;
  std::string GetRealURL() override { return FLastURL; }
  // The mock knows no status: 200 once a GET succeeded, else 0.
  int GetStatusCode() override { return FLastURL.empty() ? 0 : 200; }
  // Ends the simulated delay at once.
  void Abort() override;
  void ResetAbort() override;

  int IPIndex() const { return FIPIndex; }
  const std::string& LastURL() const { return FLastURL; }
  const std::string& LastPostBody() const { return FLastPostBody; }
  const std::string& HeadLastModified() const { return FHeadLastModify; }
  void SetHeadLastModified(const std::string& value) { FHeadLastModify = value; }

private:
  std::mutex FAbortLock;
  std::condition_variable FAbortSignal;
  bool FAborted = false;
  std::vector<std::string> FResponseStrings;
  int FIPIndex = 0;
  std::string FLastURL;
  int FDownloadDelay = 0;
  int FProportionOfSuccess = 100;
  std::string FHeadLastModify;
  std::string FLastPostBody;
};
