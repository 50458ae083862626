#include "Mock.QoroHTTPClient.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "Utils.Wrapper.h"

namespace {

std::vector<std::string> SplitAtComma(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    pieces.push_back(text.substr(start, comma - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

[[noreturn]] void NotImplemented() { throw std::logic_error("还未实现"); }

} // namespace

TQoroHTTPClientMock::TQoroHTTPClientMock(const std::string& responseStrings, int downloadDelayMs, int proportionOfSuccess)
    : TQoroHTTPClientMock(SplitAtComma(responseStrings), downloadDelayMs, proportionOfSuccess) {}

TQoroHTTPClientMock::TQoroHTTPClientMock(const std::vector<std::string>& responseStrings, int downloadDelayMs, int proportionOfSuccess)
    : FResponseStrings(responseStrings), FDownloadDelay(downloadDelayMs), FProportionOfSuccess(std::clamp(proportionOfSuccess, 0, 100)) {
  if (FResponseStrings.empty())
    FResponseStrings.emplace_back();
}

std::string TQoroHTTPClientMock::GetStringFromURL(const std::string& url, const TNameValueList&, const TNameValueList&) {
  // With 100 the call never fails; with 0 it still succeeds when the draw is 0.
  if (GetQoroRandom().Random(100) > FProportionOfSuccess)
    throw ENetError("HTTPClient mock exception");
  std::string result = FResponseStrings[static_cast<size_t>(FIPIndex)];
  FIPIndex = (FIPIndex + 1) % static_cast<int>(FResponseStrings.size());
  if (FDownloadDelay > 0) {
    const auto delay = std::chrono::milliseconds(100 + GetQoroRandom().Random(FDownloadDelay));
    std::unique_lock<std::mutex> guard(FAbortLock);
    FAbortSignal.wait_for(guard, delay, [this] { return FAborted; });
  }
  {
    std::lock_guard<std::mutex> guard(FAbortLock);
    if (FAborted)
      throw ENetError("Aborted");
  }
  FLastURL = url;
  return result;
}

std::string TQoroHTTPClientMock::GetStringFromURLWithoutException(const std::string& url, const TNameValueList& headers,
                                                                  const TNameValueList& cookies) {
  // The simulated failure is part of what the mock is for: it reaches the caller here too.
  return GetStringFromURL(url, headers, cookies);
}

void TQoroHTTPClientMock::GetStreamFromURL(const std::string& url, std::ostream& saveStream, const TNameValueList& headers,
                                           const TNameValueList& cookies) {
  const std::string text = GetStringFromURL(url, headers, cookies) + "\r\n";
  saveStream.write(text.data(), static_cast<std::streamsize>(text.size()));
  FLastURL = url;
}

void TQoroHTTPClientMock::GetFileFromURL(const std::string& url, const std::string& saveFileName, const TNameValueList& headers,
                                         const TNameValueList& cookies) {
  const std::string text = GetStringFromURL(url, headers, cookies);
  std::ofstream out(saveFileName, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("Cannot create file " + saveFileName);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string TQoroHTTPClientMock::PostAndResponseString(const std::string& url, const std::string& body, const TNameValueList& headers,
                                                       const TNameValueList& cookies) {
  FLastPostBody = body;
  return GetStringFromURL(url, headers, cookies);
}

THeadResponse TQoroHTTPClientMock::GetHeadFromURL(const std::string&, const TNameValueList&, const TNameValueList&) {
  THeadResponse head;
  head.LastModified = FHeadLastModify;
  return head;
}

std::vector<std::string> TQoroHTTPClientMock::GetValueFromBodyWithReg(const std::string&) { NotImplemented(); }
std::string TQoroHTTPClientMock::GetValueFromHead(const std::string&) { NotImplemented(); }
std::string TQoroHTTPClientMock::GetCookieValue(const std::string&) { NotImplemented(); }

void TQoroHTTPClientMock::Abort() {
  {
    std::lock_guard<std::mutex> guard(FAbortLock);
    FAborted = true;
  }
  FAbortSignal.notify_all();
}

void TQoroHTTPClientMock::ResetAbort() {
  std::lock_guard<std::mutex> guard(FAbortLock);
  FAborted = false;
}
