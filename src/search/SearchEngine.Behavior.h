#pragma once
// What every search source shares: how its first result page of a keyword is reached, how it pages on,
// how its result links are read and how long it waits between two page loads. One behaviour belongs to
// one result reader and is used only on that reader's thread.
//
// Calling order for one page, as the reader uses it: MinDelay (repeatedly, while it waits); then either
// the first-page group (GetFirstSearchURL, GetFirstSearchURLResponseBody, GetFirstSearchURLResponseURL)
// or the next-page group (HowToNextPage, then GetClickNextPageJSCode, GetHowGetContent,
// GetRequestResponseURL, GetRequestBody or GetNextPageLink); then GetResultURLs once; then IsLastPage and,
// only when that is false, GetOptions.
//
// Patterns are PCRE, case-sensitive, unanchored; "" means no pattern. On a first page, with no body
// pattern the reader gets the loaded page's HTML whatever the URL pattern says.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Browser.ResponseCapture.h" // TGetContent
#include "SearchEngine.Types.h"
#include "Utils.Wrapper.h"

// How the next result page is reached.
enum THowToNextPage : std::uint8_t {
  // Run GetClickNextPageJSCode and wait for the page, or a response whose URL matches
  // GetRequestResponseURL, as GetHowGetContent says.
  htnp_JSCodeRequestURL = 0,
  // Run the script and wait for a response whose URL matches GetRequestResponseURL and whose body matches
  // GetRequestBody; the captured body is what the engine parses.
  htnp_JSCodeRequestBody = 1,
  // Load the URL that GetNextPageLink finds in the previous page.
  htnp_Link = 2,
};

enum TSearchEngineBehaviorOption : std::uint8_t {
  // The reader finishes a keyword when a page's results are dominated by one site.
  sebo_StopOnMoreSameDomain = 0,
};
struct TSearchEngineBehaviorOptions {
  std::uint8_t Bits = 0;
  constexpr TSearchEngineBehaviorOptions() = default;
  constexpr TSearchEngineBehaviorOptions(std::initializer_list<TSearchEngineBehaviorOption> options) {
    for (auto o : options)
      Bits = static_cast<std::uint8_t>(Bits | (1u << o));
  }
  constexpr bool Contains(TSearchEngineBehaviorOption o) const { return (Bits >> o) & 1u; }
  constexpr bool operator==(const TSearchEngineBehaviorOptions&) const = default;
};

class ISearchEngineBehavior {
public:
  virtual ~ISearchEngineBehavior() = default;
  virtual TSearchEngineBehaviorOptions GetOptions() = 0;
  virtual TSearchEngineType GetType() = 0;
  // The URL of the keyword's first result page.
  virtual std::string GetFirstSearchURL(const std::string& m_Keyword) = 0;
  virtual std::string GetFirstSearchURLResponseURL() = 0;
  virtual std::string GetFirstSearchURLResponseBody() = 0;
  // m_HTML: what the browser returned for the current page ("" after a failed load).
  virtual bool IsLastPage(const std::string& m_HTML) = 0;
  virtual THowToNextPage HowToNextPage() = 0;
  virtual std::string GetClickNextPageJSCode() = 0;
  virtual std::string GetRequestResponseURL() = 0;
  virtual TGetContent GetHowGetContent() = 0;
  virtual std::string GetRequestBody() = 0;
  // The absolute URL of the next page.
  virtual std::string GetNextPageLink(const std::string& m_HTML) = 0;
  // The result links of the page, in page order.
  virtual std::vector<TLink> GetResultURLs(const std::string& m_HTML) = 0;
  // Milliseconds between the starts of two page loads; asked anew at every check.
  virtual int32_t MinDelay() = 0;

  // The searching loop's stop request, handed over by the reader before it uses the behaviour for a page.
  // Work that can take long (one HTTP request per result link) checks it and gives up early.
  virtual void SetStopToken(std::stop_token stop) = 0;
};
using ISearchEngineBehaviorPtr = std::shared_ptr<ISearchEngineBehavior>;

// The base of every engine: the defaults. GetType, GetFirstSearchURL, HowToNextPage and GetResultURLs
// are left to the engine.
class TSearchEngineBehavior : public ISearchEngineBehavior {
public:
  // The random source of MinDelay; the program's own unless given (tests script it).
  explicit TSearchEngineBehavior(TQoroRandom* random = nullptr) : FRandom(random) {}

  // {}.
  TSearchEngineBehaviorOptions GetOptions() override { return {}; }
  std::string GetFirstSearchURLResponseURL() override { return {}; }
  std::string GetFirstSearchURLResponseBody() override { return {}; }
  // true: an engine that does not page reads only the first page of every keyword.
  bool IsLastPage(const std::string& m_HTML) override;
  std::string GetClickNextPageJSCode() override { return {}; }
  std::string GetRequestResponseURL() override { return {}; }
  TGetContent GetHowGetContent() override { return gc_CurrentPage; }
  std::string GetRequestBody() override { return {}; }
  std::string GetNextPageLink(const std::string& m_HTML) override;
  // 5000 plus a random 0 to 4999, drawn anew at every call.
  int32_t MinDelay() override;

  void SetStopToken(std::stop_token stop) override { FStopToken = std::move(stop); }
  const std::stop_token& StopToken() const { return FStopToken; }
  bool StopRequested() const { return FStopToken.stop_requested(); }

protected:
  TQoroRandom& Random() const { return FRandom ? *FRandom : GetQoroRandom(); }

private:
  TQoroRandom* FRandom;
  std::stop_token FStopToken;
};

// Forwards every call to another behaviour, with a fixed minimum delay (0 in tests, so a page does not
// take 5 to 20 seconds).
class TSearchEngineBehaviorFixedDelay final : public ISearchEngineBehavior {
public:
  TSearchEngineBehaviorFixedDelay(ISearchEngineBehaviorPtr inner, int32_t delayMs)
      : FInner(std::move(inner)), FDelayMs(delayMs) {}

  TSearchEngineBehaviorOptions GetOptions() override { return FInner->GetOptions(); }
  TSearchEngineType GetType() override { return FInner->GetType(); }
  std::string GetFirstSearchURL(const std::string& m_Keyword) override { return FInner->GetFirstSearchURL(m_Keyword); }
  std::string GetFirstSearchURLResponseURL() override { return FInner->GetFirstSearchURLResponseURL(); }
  std::string GetFirstSearchURLResponseBody() override { return FInner->GetFirstSearchURLResponseBody(); }
  bool IsLastPage(const std::string& m_HTML) override { return FInner->IsLastPage(m_HTML); }
  THowToNextPage HowToNextPage() override { return FInner->HowToNextPage(); }
  std::string GetClickNextPageJSCode() override { return FInner->GetClickNextPageJSCode(); }
  std::string GetRequestResponseURL() override { return FInner->GetRequestResponseURL(); }
  TGetContent GetHowGetContent() override { return FInner->GetHowGetContent(); }
  std::string GetRequestBody() override { return FInner->GetRequestBody(); }
  std::string GetNextPageLink(const std::string& m_HTML) override { return FInner->GetNextPageLink(m_HTML); }
  std::vector<TLink> GetResultURLs(const std::string& m_HTML) override { return FInner->GetResultURLs(m_HTML); }
  int32_t MinDelay() override { return FDelayMs; }
  void SetStopToken(std::stop_token stop) override { FInner->SetStopToken(std::move(stop)); }

  const ISearchEngineBehaviorPtr& Inner() const { return FInner; }

private:
  ISearchEngineBehaviorPtr FInner;
  int32_t FDelayMs;
};
