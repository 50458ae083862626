#include "Utils.Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>
#include <unordered_map>

namespace {

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof(buffer)) < 0)
    return "PCRE2 error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

// Per-thread match resources: a match context with its own JIT stack, and match data large enough
// for most patterns. Reused across calls so that matching allocates nothing.
struct TThreadMatchState {
  pcre2_match_context* Context = nullptr;
  pcre2_jit_stack* JitStack = nullptr;
  pcre2_match_data* Data = nullptr;
  static constexpr uint32_t DataPairs = 64;

  TThreadMatchState() {
    Context = pcre2_match_context_create(nullptr);
    JitStack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (Context && JitStack)
      pcre2_jit_stack_assign(Context, nullptr, JitStack);
    Data = pcre2_match_data_create(DataPairs, nullptr);
  }
  ~TThreadMatchState() {
    pcre2_match_data_free(Data);
    pcre2_jit_stack_free(JitStack);
    pcre2_match_context_free(Context);
  }
};

TThreadMatchState& ThreadState() {
  thread_local TThreadMatchState state;
  return state;
}

constexpr uint32_t DefaultMatchLimit = 10000000;

// The context is shared by every pattern used on this thread: each use sets its own limit.
pcre2_match_context* ContextWithLimit(uint32_t matchLimit) {
  TThreadMatchState& state = ThreadState();
  pcre2_set_match_limit(state.Context, matchLimit ? matchLimit : DefaultMatchLimit);
  return state.Context;
}

} // namespace

struct TRegex::TCode {
  pcre2_code* Code = nullptr;
  uint32_t CaptureCount = 0;
  bool Jit = false;
  ~TCode() { pcre2_code_free(Code); }
};

TRegex::TRegex(std::string_view pattern, unsigned options, uint32_t matchLimit)
    : FCode(std::make_unique<TCode>()), FPattern(pattern), FOptions(options), FMatchLimit(matchLimit) {
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (options & ro_IgnoreCase)
    flags |= PCRE2_CASELESS;
  if (options & ro_Multiline)
    flags |= PCRE2_MULTILINE;
  if (options & ro_DotAll)
    flags |= PCRE2_DOTALL;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_compile_context* context = nullptr;
  if (options & ro_AnyCrlf) {
    context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  }
  FCode->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errorCode, &errorOffset, context);
  pcre2_compile_context_free(context);
  if (!FCode->Code)
    throw TRegexError("Invalid regular expression \"" + FPattern + "\" at " + std::to_string(errorOffset) + ": " + ErrorText(errorCode));
  pcre2_pattern_info(FCode->Code, PCRE2_INFO_CAPTURECOUNT, &FCode->CaptureCount);
  FCode->Jit = pcre2_jit_compile(FCode->Code, PCRE2_JIT_COMPLETE) == 0;
}

TRegex::~TRegex() = default;
TRegex::TRegex(TRegex&&) noexcept = default;
TRegex& TRegex::operator=(TRegex&&) noexcept = default;

bool TRegex::MatchAt(std::string_view subject, size_t startOffset, TRegexMatch* out) const {
  if (startOffset > subject.size())
    return false;
  pcre2_match_context* context = ContextWithLimit(FMatchLimit);
  TThreadMatchState& state = ThreadState();
  pcre2_match_data* data = state.Data;
  pcre2_match_data* ownData = nullptr;
  if (FCode->CaptureCount + 1 > TThreadMatchState::DataPairs)
    data = ownData = pcre2_match_data_create_from_pattern(FCode->Code, nullptr);
  uint32_t flags = 0;
  if (FOptions & ro_NotEmpty)
    flags |= PCRE2_NOTEMPTY;
  const int rc = pcre2_match(FCode->Code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), startOffset, flags, data, context);
  if (rc < 0) {
    pcre2_match_data_free(ownData);
    if (rc == PCRE2_ERROR_NOMATCH)
      return false;
    throw TRegexError("Regular expression \"" + FPattern + "\" failed: " + ErrorText(rc));
  }
  if (!out) {
    pcre2_match_data_free(ownData);
    return true;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const size_t pairs = FCode->CaptureCount + 1;
  out->FSubject = subject;
  out->FCode = FCode.get();
  out->FGroups.resize(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    if (i < static_cast<size_t>(rc) && ovector[2 * i] != PCRE2_UNSET)
      out->FGroups[i] = {ovector[2 * i], ovector[2 * i + 1]};
    else
      out->FGroups[i] = {std::string_view::npos, std::string_view::npos};
  }
  pcre2_match_data_free(ownData);
  return true;
}

bool TRegex::IsMatch(std::string_view subject, size_t startOffset) const { return MatchAt(subject, startOffset, nullptr); }

std::optional<TRegexMatch> TRegex::Match(std::string_view subject, size_t startOffset) const {
  TRegexMatch m;
  if (!MatchAt(subject, startOffset, &m))
    return std::nullopt;
  return m;
}

void TRegex::ForEachMatch(std::string_view subject, const std::function<bool(const TRegexMatch&)>& visit) const {
  size_t offset = 0;
  TRegexMatch m;
  while (offset <= subject.size() && MatchAt(subject, offset, &m)) {
    if (!visit(m))
      return;
    const size_t end = m.FGroups[0].second;
    if (end > m.FGroups[0].first) {
      offset = end;
    } else {
      // Empty match: step over one code point.
      if (end >= subject.size())
        return;
      offset = end + 1;
      while (offset < subject.size() && (static_cast<unsigned char>(subject[offset]) & 0xC0) == 0x80)
        ++offset;
    }
  }
}

std::vector<TRegexMatch> TRegex::Matches(std::string_view subject) const {
  std::vector<TRegexMatch> result;
  ForEachMatch(subject, [&](const TRegexMatch& m) {
    result.push_back(m);
    return true;
  });
  return result;
}

std::string TRegex::Replace(std::string_view subject, std::string_view replacement, bool all) const {
  pcre2_match_context* context = ContextWithLimit(FMatchLimit);
  uint32_t flags = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_UNKNOWN_UNSET;
  if (all)
    flags |= PCRE2_SUBSTITUTE_GLOBAL;
  if (FOptions & ro_NotEmpty)
    flags |= PCRE2_NOTEMPTY;
  std::string out(subject.size() + replacement.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE outLength = out.size();
    const int rc = pcre2_substitute(FCode->Code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, flags, nullptr, context,
                                    reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLength);
    if (rc >= 0) {
      out.resize(outLength);
      return out;
    }
    if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
      out.assign(outLength, '\0');
      continue;
    }
    throw TRegexError("Regular expression \"" + FPattern + "\" replace failed: " + ErrorText(rc));
  }
  throw TRegexError("Regular expression \"" + FPattern + "\" replace failed");
}

std::vector<std::string> TRegex::Split(std::string_view subject) const {
  std::vector<std::string> pieces;
  size_t last = 0;
  ForEachMatch(subject, [&](const TRegexMatch& m) {
    if (m.Length() == 0 && (m.Offset() == 0 || m.Offset() == subject.size()))
      return true; // an empty match at either end splits nothing off
    pieces.emplace_back(subject.substr(last, m.Offset() - last));
    last = m.Offset() + m.Length();
    return true;
  });
  pieces.emplace_back(subject.substr(last));
  return pieces;
}

std::string TRegex::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
    case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
    case '(': case ')': case '[': case ']': case '{': case '}': case '/': case '-': case '#':
      out.push_back('\\');
      out.push_back(c);
      break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case ' ': out += "\\ "; break;
    case '\0': out += "\\x00"; break;
    default: out.push_back(c);
    }
  }
  return out;
}

int TRegex::GroupNumberIn(const TCode* code, std::string_view name) {
  const std::string key(name);
  const int n = pcre2_substring_number_from_name(code->Code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  return n < 0 ? -1 : n;
}

int TRegex::GroupNumber(std::string_view name) const { return GroupNumberIn(FCode.get(), name); }

std::string_view TRegexMatch::Group(size_t i) const {
  if (i >= FGroups.size() || FGroups[i].first == std::string_view::npos)
    return {};
  return FSubject.substr(FGroups[i].first, FGroups[i].second - FGroups[i].first);
}

std::string_view TRegexMatch::Group(std::string_view name) const {
  if (!FCode)
    return {};
  const int n = TRegex::GroupNumberIn(static_cast<const TRegex::TCode*>(FCode), name);
  return n < 0 ? std::string_view{} : Group(static_cast<size_t>(n));
}

bool TRegexMatch::GroupMatched(size_t i) const { return i < FGroups.size() && FGroups[i].first != std::string_view::npos; }

namespace QoroRegex {
bool IsMatch(std::string_view subject, std::string_view pattern, unsigned options) {
  // A small cache: patterns passed here are few and fixed at their call sites.
  static std::mutex lock;
  static std::unordered_map<std::string, std::shared_ptr<TRegex>> cache;
  std::shared_ptr<TRegex> regex;
  {
    std::lock_guard<std::mutex> guard(lock);
    const std::string key = std::to_string(options) + ":" + std::string(pattern);
    auto it = cache.find(key);
    if (it == cache.end()) {
      if (cache.size() > 256)
        cache.clear();
      it = cache.emplace(key, std::make_shared<TRegex>(pattern, options)).first;
    }
    regex = it->second;
  }
  return regex->IsMatch(subject);
}
} // namespace QoroRegex
