/*
 * Converts three enums to and from their names, writes record objects as one-line JSON text, reads
 * such lines back into records, and keeps a registry of origin kinds by qualified name. A record's
 * WriteGraphFields calls the TGraphWriter field methods, and each appends "name":value followed by
 * a comma. WriteObject wraps those fields in a type, an id and a "fields" object, which it closes
 * with a member of its own. Reading goes the other way: FromJsonStr parses the line into a
 * TGraphDocument and ReadExact checks the "type". ReadGraphFields then pulls each member by name
 * through a TGraphReader. Nested origins are built from the factory registered under their type
 * name.
 */
#include "DataModule.Types.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "DataProcess.PageAnalyse.Types.h"
#include "Pub.Func.h"
#include "Utils.TextCodec.h"
#include "Utils.URL.h"

// ---- Enumerations --------------------------------------------------------------------------------------

namespace {

// NameOf and ValueOf use an array position as the enum's underlying value, so the name at index i
// stands for value i.
constexpr std::array<const char*, 3> ModuleTypeNames{"mt_URLFilter", "mt_DownloadPage", "mt_PageAnalyse"};
constexpr std::array<const char*, 3> DataCacheTypeNames{"dct_OriginalURL", "dct_URL", "dct_Page"};
constexpr std::array<const char*, 3> ModuleStatusNames{"ms_Unknown", "ms_StartProcessing", "ms_Stopped"};

// A value outside the array gives an empty name instead of reading past the end; with three names,
// value 3 gives "".
template <class TEnum, size_t N> const char* NameOf(const std::array<const char*, N>& names, TEnum value) {
  const auto index = static_cast<size_t>(value);
  return index < N ? names[index] : "";
}

// Linear search with an exact, case-sensitive match; on false, value keeps what the caller put in
// it.
template <class TEnum, size_t N> bool ValueOf(const std::array<const char*, N>& names, std::string_view name, TEnum& value) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) {
      value = static_cast<TEnum>(i);
      return true;
    }
  }
  return false;
}

} // namespace

const char* EnumName(TModuleType value) { return NameOf(ModuleTypeNames, value); }
const char* EnumName(TDataCacheType value) { return NameOf(DataCacheTypeNames, value); }
const char* EnumName(TModuleStatus value) { return NameOf(ModuleStatusNames, value); }
bool TryEnumValue(std::string_view name, TModuleType& value) { return ValueOf(ModuleTypeNames, name, value); }
bool TryEnumValue(std::string_view name, TDataCacheType& value) { return ValueOf(DataCacheTypeNames, name, value); }
bool TryEnumValue(std::string_view name, TModuleStatus& value) { return ValueOf(ModuleStatusNames, name, value); }

// ---- Writer --------------------------------------------------------------------------------------------

namespace {

// The escapes of the cache files: \b \t \n \f \r, \" \/ \\. Every other byte is written as it is (UTF-8
// text, and also the remaining control characters), so a record is always exactly one line.
struct TEscapeTable {
  // A null entry means the byte is written unchanged.
  std::array<const char*, 256> Escape{};
  // The constructor is constexpr, so the table is built at compile time.
  constexpr TEscapeTable() {
    Escape['\b'] = "\\b";
    Escape['\t'] = "\\t";
    Escape['\n'] = "\\n";
    Escape['\f'] = "\\f";
    Escape['\r'] = "\\r";
    Escape['"'] = "\\\"";
    Escape['/'] = "\\/";
    Escape['\\'] = "\\\\";
  }
};
constexpr TEscapeTable EscapeTable;

// Unescaped bytes are copied in runs, and start marks the first byte not yet copied; for a"b the
// output is "a", then \", then "b", all inside quotes.
void AppendGraphString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* escape = EscapeTable.Escape[static_cast<unsigned char>(text[i])];
    if (!escape)
      continue;
    out.append(text.data() + start, i - start);
    out.append(escape);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

void AppendNumber(std::string& out, long long value) {
  // A 64-bit long long needs at most 20 characters (-9223372036854775808), so 24 always holds it
  // and to_chars cannot run out of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, result.ptr);
}

} // namespace

// The name goes out without escaping.
void TGraphWriter::Name(std::string_view name) {
  FOut.push_back('"');
  FOut.append(name);
  FOut.append("\":");
}

// Each field writer leaves a trailing comma; WriteObject closes every field list with the
// "FRefCount" member, so the comma is never the last character before the brace.
void TGraphWriter::String(std::string_view name, std::string_view value) {
  Name(name);
  AppendGraphString(FOut, value);
  FOut.push_back(',');
}

void TGraphWriter::Integer(std::string_view name, long long value) {
  Name(name);
  AppendNumber(FOut, value);
  FOut.push_back(',');
}

void TGraphWriter::Boolean(std::string_view name, bool value) {
  Name(name);
  FOut.append(value ? "true" : "false");
  FOut.push_back(',');
}

void TGraphWriter::Strings(std::string_view name, const std::vector<std::string>& values) {
  Name(name);
  FOut.push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0)
      FOut.push_back(',');
    AppendGraphString(FOut, values[i]);
  }
  FOut.append("],");
}

// A null pointer is written as JSON null, which TGraphReader::Member treats as absent, so it reads
// back as nullptr.
void TGraphWriter::Object(std::string_view name, const TGraphObject* value) {
  Name(name);
  if (value)
    WriteObject(*value);
  else
    FOut.append("null");
  FOut.push_back(',');
}

// The object takes its id before its fields are written, so a parent's id is lower than the ids of
// the objects nested in it; FNextId keeps counting across every object this writer emits. The
// reader never reads "id" back.
void TGraphWriter::WriteObject(const TGraphObject& object) {
  FOut.append("{\"type\":");
  AppendGraphString(FOut, object.GraphTypeName());
  FOut.append(",\"id\":");
  AppendNumber(FOut, FNextId++);
  FOut.append(",\"fields\":{");
  object.WriteGraphFields(*this);
  FOut.append("\"FRefCount\":0}}");
}

std::string TTypeHelper::ToJsonStr(const TGraphObject& object) {
  std::string out;
  out.reserve(256);
  AppendJsonStr(out, object);
  return out;
}

// Appends to out without clearing it, so several records can share one buffer.
void TTypeHelper::AppendJsonStr(std::string& out, const TGraphObject& object) {
  TGraphWriter writer(out);
  writer.WriteObject(object);
}

// ---- Reader --------------------------------------------------------------------------------------------

// One value of a parsed line. Strings and names are views into the line or into the document's arena.
struct TGraphNode {
  // Nodes refer to each other by index into FNodes: First is the first child, Next the next
  // sibling, and NoNode ends a chain. Indexes stay valid while the vector grows; pointers would
  // not.
  enum TKind : uint8_t { Null, False, True, Number, String, Array, Object };
  static constexpr uint32_t NoNode = UINT32_MAX;
  TKind Kind = Null;
  // Set only for a literal with no fraction or exponent whose value fits in a long long.
  bool IsInteger = false;
  long long Integer = 0;
  uint32_t First = NoNode; // first element or member
  uint32_t Next = NoNode;  // next sibling
  std::string_view Name;   // the member name, inside an object
  std::string_view Text;   // a string's value, a number's literal
};

// A small JSON reader made for the cache files: it takes raw control characters inside strings as they are
// (older writers left them raw), reads invalid UTF-8 as U+FFFD, accepts \u escapes with surrogate pairs (a
// lone surrogate becomes U+FFFD) and builds no more than a flat table of nodes, so a million lines load fast.
class TGraphDocument {
public:
  // Strings and numbers stay views into the text. Valid UTF-8 input is not copied, so the caller's
  // text must outlive the document. Invalid input is replaced by a sanitized copy in FValid, and
  // the views point into that copy.
  explicit TGraphDocument(std::string_view text) {
    if (!TextCodec::IsValidUtf8(text)) {
      FValid = TextCodec::SanitizeUtf8(text);
      text = FValid;
    }
    FText = text;
    // Decoding never makes a string longer than its source, so the arena never moves.
    FArena.reserve(text.size());
    FNodes.reserve(32);
    SkipBlanks();
    // The text must hold exactly one value, with blanks allowed around it.
    ParseValue(0);
    SkipBlanks();
    if (FPos != FText.size())
      Fail("text after the end");
  }

  // ParseValue at depth 0 creates the first node before any child, and the constructor throws
  // unless parsing succeeds, so node 0 exists and is the root.
  const TGraphNode& Root() const { return FNodes[0]; }

  // The last member of that name (as later members replace earlier ones); nullptr when absent.
  const TGraphNode* Find(const TGraphNode& object, std::string_view name) const {
    // A linear scan over all members, so its cost grows with the number of members.
    const TGraphNode* found = nullptr;
    for (uint32_t i = object.First; i != TGraphNode::NoNode; i = FNodes[i].Next)
      if (FNodes[i].Name == name)
        found = &FNodes[i];
    return found;
  }

  // Visits the children in document order.
  template <class TVisit> void ForEachChild(const TGraphNode& node, TVisit visit) const {
    for (uint32_t i = node.First; i != TGraphNode::NoNode; i = FNodes[i].Next)
      visit(FNodes[i]);
  }

private:
  // Bounds the recursion between ParseValue and ParseContainer: a 33rd level of nesting throws.
  static constexpr int MaxDepth = 32;

  // The offset is FPos, counted in the sanitized text when the input was replaced.
  [[noreturn]] void Fail(const char* what) const {
    throw TGraphReadError(std::string("Not JSON: ") + what + " at offset " + std::to_string(FPos));
  }

  // Any byte up to 0x20 counts as a blank, so control characters between tokens are skipped.
  void SkipBlanks() {
    while (FPos < FText.size() && static_cast<unsigned char>(FText[FPos]) <= 0x20)
      ++FPos;
  }

  // substr stops at the end of the text, so a remainder shorter than word simply does not match.
  // For "trueX", "true" is taken and the X then fails in the caller.
  bool Take(std::string_view word) {
    if (FText.substr(FPos, word.size()) != word)
      return false;
    FPos += word.size();
    return true;
  }

  // Returns an index. A reference into FNodes must be taken again after any NewNode call, because
  // emplace_back may reallocate; this is why callers write through FNodes[node] after parsing.
  uint32_t NewNode(TGraphNode::TKind kind) {
    FNodes.emplace_back();
    FNodes.back().Kind = kind;
    return static_cast<uint32_t>(FNodes.size() - 1);
  }

  uint32_t ParseValue(int depth) {
    if (depth > MaxDepth)
      Fail("nesting too deep");
    if (FPos >= FText.size())
      Fail("unexpected end");
    const char c = FText[FPos];
    if (c == '{' || c == '[')
      return ParseContainer(depth, c == '{');
    if (c == '"') {
      // The node is created before its text is parsed, so nodes appear in document order.
      const uint32_t node = NewNode(TGraphNode::String);
      const std::string_view text = ParseString();
      FNodes[node].Text = text;
      return node;
    }
    if (c == '-' || (c >= '0' && c <= '9'))
      return ParseNumber();
    if (Take("true"))
      return NewNode(TGraphNode::True);
    if (Take("false"))
      return NewNode(TGraphNode::False);
    if (Take("null"))
      return NewNode(TGraphNode::Null);
    // Fail never returns, so no return value is needed here.
    Fail("unexpected character");
  }

  // The container's node is created before its children, so a parent's index is always lower than
  // its children's.
  uint32_t ParseContainer(int depth, bool isObject) {
    const uint32_t node = NewNode(isObject ? TGraphNode::Object : TGraphNode::Array);
    const char close = isObject ? '}' : ']';
    ++FPos;
    SkipBlanks();
    // An empty container: the closing bracket comes right after the opening one and any blanks.
    if (FPos < FText.size() && FText[FPos] == close) {
      ++FPos;
      return node;
    }
    uint32_t last = TGraphNode::NoNode;
    for (;;) {
      std::string_view name;
      if (isObject) {
        // After a comma the loop expects another member, so a trailing comma such as [1,] fails.
        if (FPos >= FText.size() || FText[FPos] != '"')
          Fail("a member name expected");
        name = ParseString();
        SkipBlanks();
        if (FPos >= FText.size() || FText[FPos] != ':')
          Fail("':' expected");
        ++FPos;
        SkipBlanks();
      }
      const uint32_t child = ParseValue(depth + 1);
      // Array elements keep an empty Name.
      FNodes[child].Name = name;
      if (last == TGraphNode::NoNode)
        FNodes[node].First = child;
      else
        FNodes[last].Next = child;
      last = child;
      SkipBlanks();
      if (FPos >= FText.size())
        Fail("unexpected end");
      if (FText[FPos] == ',') {
        ++FPos;
        SkipBlanks();
        continue;
      }
      if (FText[FPos] == close) {
        ++FPos;
        return node;
      }
      Fail(isObject ? "',' or '}' expected" : "',' or ']' expected");
    }
  }

  uint32_t ParseNumber() {
    const size_t start = FPos;
    if (FText[FPos] == '-')
      ++FPos;
    const auto digits = [this] {
      const size_t from = FPos;
      while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9')
        ++FPos;
      return FPos > from;
    };
    if (!digits())
      Fail("digits expected");
    bool integer = true;
    if (FPos < FText.size() && FText[FPos] == '.') {
      integer = false;
      ++FPos;
      if (!digits())
        Fail("digits expected");
    }
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      integer = false;
      ++FPos;
      if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-'))
        ++FPos;
      if (!digits())
        Fail("digits expected");
    }
    const uint32_t node = NewNode(TGraphNode::Number);
    TGraphNode& number = FNodes[node];
    number.Text = FText.substr(start, FPos - start);
    // A literal that overflows, such as 9223372036854775808, leaves IsInteger false with Integer
    // at 0. TGraphReader::Integer then rejects it as not an integer.
    if (integer) {
      const auto result = std::from_chars(number.Text.data(), number.Text.data() + number.Text.size(), number.Integer);
      number.IsInteger = result.ec == std::errc();
    }
    return node;
  }

  unsigned ParseHex4() {
    // Exactly four hexadecimal digits, in either case; fewer than four left in the text fails.
    if (FPos + 4 > FText.size())
      Fail("bad \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FPos++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        Fail("bad \\u escape");
    }
    return value;
  }

  // At the opening quote; returns the decoded text.
  std::string_view ParseString() {
    // Fast path: with no backslash before the closing quote, the string is returned as a view into
    // FText without copying. Otherwise the decoded text goes into the arena and a view of it is
    // returned.
    ++FPos;
    size_t stop = NextQuoteOrEscape(FPos);
    if (stop >= FText.size())
      Fail("unterminated string");
    if (FText[stop] == '"') {
      const std::string_view text = FText.substr(FPos, stop - FPos);
      FPos = stop + 1;
      return text;
    }
    const size_t arenaStart = FArena.size();
    for (;;) {
      FArena.append(FText.substr(FPos, stop - FPos));
      FPos = stop;
      // Running out of text here, or right after a backslash, ends the loop and fails as
      // unterminated.
      if (FPos >= FText.size())
        break;
      if (FText[FPos++] == '"')
        return std::string_view(FArena).substr(arenaStart);
      if (FPos >= FText.size())
        break;
      const char e = FText[FPos++];
      switch (e) {
      case '"': case '\\': case '/': FArena.push_back(e); break;
      case 'b': FArena.push_back('\b'); break;
      case 'f': FArena.push_back('\f'); break;
      case 'n': FArena.push_back('\n'); break;
      case 'r': FArena.push_back('\r'); break;
      case 't': FArena.push_back('\t'); break;
      case 'u': {
        char32_t cp = ParseHex4();
        if (cp >= 0xD800 && cp <= 0xDBFF && FText.substr(FPos, 2) == "\\u") {
          const size_t save = FPos;
          FPos += 2;
          const unsigned low = ParseHex4();
          if (low >= 0xDC00 && low <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          else
            FPos = save; // a lone high surrogate; the next escape stands on its own
        }
        TextCodec::AppendUtf8(FArena, cp); // a lone surrogate becomes U+FFFD
        break;
      }
      // Any other escaped character, such as \x, is rejected.
      default: Fail("bad escape");
      }
      stop = NextQuoteOrEscape(FPos);
    }
    Fail("unterminated string");
  }

  // The position of the next '"' or '\\' at or after from (FText.size() when there is none). The next
  // quote is remembered until the reading passes it: searching for it anew after every escape would
  // scan the rest of a long string again and again.
  size_t NextQuoteOrEscape(size_t from) {
    const char* const text = FText.data();
    // The quote search runs again only once the reading has passed the remembered quote. An
    // escaped \" is itself the remembered quote; once its escape is consumed, FQuoteAt falls
    // behind from and the next quote is looked up. The next string of the line always starts past
    // the last quote, so it searches anew.
    if (FQuoteAt == std::string_view::npos || FQuoteAt < from) {
      const void* quote = std::memchr(text + from, '"', FText.size() - from);
      FQuoteAt = quote ? static_cast<size_t>(static_cast<const char*>(quote) - text) : FText.size();
    }
    // The backslash search stops at the quote, so a backslash after the string's closing quote is
    // never returned.
    const void* escape = std::memchr(text + from, '\\', FQuoteAt - from);
    return escape ? static_cast<size_t>(static_cast<const char*>(escape) - text) : FQuoteAt;
  }

  // Filled only when the input was not valid UTF-8.
  std::string FValid;
  std::string_view FText;
  size_t FPos = 0;
  size_t FQuoteAt = std::string_view::npos; // the next '"' at or after the reading position, once known
  std::string FArena;
  std::vector<TGraphNode> FNodes;
};

namespace {

// The "type" of an object node, after checking its shape; fields receives its "fields" object (or null).
std::string_view NodeType(const TGraphDocument& document, const TGraphNode& node, const TGraphNode*& fields) {
  // "ref" objects are rejected because the reader builds trees only. A "fields" that is null or
  // absent gives nullptr, and TGraphReader then treats every member as absent, so fallbacks apply.
  if (node.Kind != TGraphNode::Object)
    throw TGraphReadError("A record must be a JSON object");
  if (document.Find(node, "ref"))
    throw TGraphReadError("Shared objects (\"ref\") are not supported");
  const TGraphNode* type = document.Find(node, "type");
  if (!type || type->Kind != TGraphNode::String)
    throw TGraphReadError("A record has no \"type\"");
  fields = document.Find(node, "fields");
  if (fields && fields->Kind == TGraphNode::Null)
    fields = nullptr;
  if (fields && fields->Kind != TGraphNode::Object)
    throw TGraphReadError("\"fields\" must be an object");
  return type->Text;
}

// The "type" must equal T::TypeName exactly; no other name is accepted for T.
template <class T> std::unique_ptr<T> ReadExact(const TGraphDocument& document, const TGraphNode& node) {
  const TGraphNode* fields = nullptr;
  const std::string_view type = NodeType(document, node, fields);
  if (type != T::TypeName)
    throw TGraphReadError("Expected " + std::string(T::TypeName) + " but found " + std::string(type));
  auto object = std::make_unique<T>();
  object->ReadGraphFields(TGraphReader(document, fields));
  return object;
}

// Only the two named result-item kinds are accepted; any other type throws.
std::unique_ptr<TResultData> ReadResultItem(const TGraphDocument& document, const TGraphNode& node) {
  const TGraphNode* fields = nullptr;
  const std::string_view type = NodeType(document, node, fields);
  std::unique_ptr<TResultData> item;
  if (type == TEmailData::TypeName)
    item = std::make_unique<TEmailData>();
  else if (type == TMultiFieldsData::TypeName)
    item = std::make_unique<TMultiFieldsData>();
  else
    throw TGraphReadError("Expected a result item but found " + std::string(type));
  item->ReadGraphFields(TGraphReader(document, fields));
  return item;
}

// The origin kind must already be registered under the object's type name; otherwise the read
// throws.
std::unique_ptr<TSourceData> ReadSource(const TGraphDocument& document, const TGraphNode& node) {
  const TGraphNode* fields = nullptr;
  const std::string_view type = NodeType(document, node, fields);
  const TSourceDataType* kind = FindSourceDataType(type);
  if (!kind)
    throw TGraphReadError("Expected an origin kind but found " + std::string(type));
  std::unique_ptr<TSourceData> origin = kind->CreateEmpty();
  origin->ReadGraphFields(TGraphReader(document, fields));
  return origin;
}

[[noreturn]] void WrongKind(std::string_view name, const char* expected) {
  throw TGraphReadError(std::string(name) + " must be " + expected);
}

} // namespace

// A member that is JSON null counts as absent, so "FSource":null reads as nullptr and a null
// scalar falls back like a missing one.
const TGraphNode* TGraphReader::Member(std::string_view name) const {
  if (!FFields)
    return nullptr;
  const TGraphNode* found = FDocument.Find(*FFields, name);
  return found && found->Kind != TGraphNode::Null ? found : nullptr;
}

bool TGraphReader::Has(std::string_view name) const { return Member(name) != nullptr; }

// A present value of the wrong kind throws instead of falling back; for example, "FURL":3 gives
// "FURL must be a string".
std::string TGraphReader::String(std::string_view name, std::string_view fallback) const {
  const TGraphNode* value = Member(name);
  if (!value)
    return std::string(fallback);
  if (value->Kind != TGraphNode::String)
    WrongKind(name, "a string");
  return std::string(value->Text);
}

long long TGraphReader::Integer(std::string_view name, long long fallback) const {
  const TGraphNode* value = Member(name);
  if (!value)
    return fallback;
  // Literals such as 1.0 or 1e3 have IsInteger false and are rejected.
  if (value->Kind != TGraphNode::Number || !value->IsInteger)
    WrongKind(name, "an integer");
  return value->Integer;
}

bool TGraphReader::Boolean(std::string_view name, bool fallback) const {
  const TGraphNode* value = Member(name);
  if (!value)
    return fallback;
  if (value->Kind != TGraphNode::True && value->Kind != TGraphNode::False)
    WrongKind(name, "true or false");
  return value->Kind == TGraphNode::True;
}

// An absent or null member gives an empty vector; one non-string element makes the whole read
// throw.
std::vector<std::string> TGraphReader::Strings(std::string_view name) const {
  const TGraphNode* value = Member(name);
  std::vector<std::string> out;
  if (!value)
    return out;
  if (value->Kind != TGraphNode::Array)
    WrongKind(name, "an array of strings");
  FDocument.ForEachChild(*value, [&](const TGraphNode& element) {
    if (element.Kind != TGraphNode::String)
      WrongKind(name, "an array of strings");
    out.emplace_back(element.Text);
  });
  return out;
}

std::unique_ptr<TSourceData> TGraphReader::Source(std::string_view name) const {
  const TGraphNode* value = Member(name);
  return value ? ReadSource(FDocument, *value) : nullptr;
}

std::unique_ptr<TURL> TGraphReader::URL(std::string_view name) const {
  const TGraphNode* value = Member(name);
  return value ? ReadExact<TURL>(FDocument, *value) : nullptr;
}

std::unique_ptr<THTMLPageDetail> TGraphReader::PageDetail(std::string_view name) const {
  const TGraphNode* value = Member(name);
  return value ? ReadExact<THTMLPageDetail>(FDocument, *value) : nullptr;
}

std::unique_ptr<TResultData> TGraphReader::ResultItem(std::string_view name) const {
  const TGraphNode* value = Member(name);
  return value ? ReadResultItem(FDocument, *value) : nullptr;
}

// The template is defined only in this file; the explicit instantiations below are the six types
// FromJsonStr can be used with from elsewhere.
template <class T> std::unique_ptr<T> TTypeHelper::FromJsonStr(std::string_view text) {
  const TGraphDocument document(text);
  return ReadExact<T>(document, document.Root());
}

template std::unique_ptr<TURL> TTypeHelper::FromJsonStr<TURL>(std::string_view);
template std::unique_ptr<THTMLPage> TTypeHelper::FromJsonStr<THTMLPage>(std::string_view);
template std::unique_ptr<THTMLPageDetail> TTypeHelper::FromJsonStr<THTMLPageDetail>(std::string_view);
template std::unique_ptr<TDigResult> TTypeHelper::FromJsonStr<TDigResult>(std::string_view);
template std::unique_ptr<TEmailData> TTypeHelper::FromJsonStr<TEmailData>(std::string_view);
template std::unique_ptr<TMultiFieldsData> TTypeHelper::FromJsonStr<TMultiFieldsData>(std::string_view);

// ---- Origin kinds --------------------------------------------------------------------------------------

namespace {

struct TSourceRegistry {
  std::mutex Lock;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::unique_ptr<TSourceDataType>, std::less<>> Kinds;
};

// A function-local static is constructed on the first call, thread-safely, whatever the order of
// static initialization.
TSourceRegistry& SourceRegistry() {
  static TSourceRegistry registry;
  return registry;
}

// Record type names cannot be registered as origin kinds, so a type name never means both a record
// and an origin.
bool IsRecordTypeName(std::string_view name) {
  return name == TURL::TypeName || name == THTMLPage::TypeName || name == THTMLPageDetail::TypeName ||
         name == TDigResult::TypeName || name == TEmailData::TypeName || name == TMultiFieldsData::TypeName;
}

} // namespace

TSourceDataType::TSourceDataType(std::string qualifiedName, std::function<std::unique_ptr<TSourceData>()> createEmpty)
    : FQualifiedName(std::move(qualifiedName)), FCreateEmpty(std::move(createEmpty)) {}

const TSourceDataType& RegisterSourceDataType(const std::string& qualifiedName,
                                              std::function<std::unique_ptr<TSourceData>()> createEmpty) {
  // The name needs a dot that is neither first nor last: "a.b" passes, but ".b", "a." and "ab" do
  // not.
  const size_t dot = qualifiedName.rfind('.');
  QoroAssert(dot != std::string::npos && dot > 0 && dot + 1 < qualifiedName.size(),
             "An origin kind needs a qualified name: " + qualifiedName);
  QoroAssert(!IsRecordTypeName(qualifiedName), "A record class is no origin kind: " + qualifiedName);
  QoroAssert(static_cast<bool>(createEmpty), "An origin kind needs a factory: " + qualifiedName);
  TSourceRegistry& registry = SourceRegistry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Registering the same name again keeps the first factory and drops the new one; both calls
  // return the same object. The object sits behind a unique_ptr held in the map, so the returned
  // reference stays valid.
  auto& slot = registry.Kinds[qualifiedName];
  if (!slot)
    slot = std::make_unique<TSourceDataType>(qualifiedName, std::move(createEmpty));
  return *slot;
}

// Entries are never removed here, so the returned pointer stays usable after the lock is released.
const TSourceDataType* FindSourceDataType(std::string_view qualifiedName) {
  TSourceRegistry& registry = SourceRegistry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  const auto found = registry.Kinds.find(qualifiedName);
  return found == registry.Kinds.end() ? nullptr : found->second.get();
}

// ---- Records -------------------------------------------------------------------------------------------

TURL::TURL(std::string url, std::string text, const TSourceData* source, int32_t depth)
    : FURL(std::move(url)), FText(std::move(text)), FSource(source ? source->CreateClone() : nullptr), FDepth(depth) {
  // FURL already holds the moved address when it is passed to QoroURL::MakePageAddress. The source
  // is cloned, so each TURL owns its own origin, and a null source stays null.
  QoroURL::MakePageAddress(FURL);
}

// FSource is cloned rather than shared, and FRedirects is copied with the rest.
TURL::TURL(const TURL& other)
    : TGraphObject(other), FURL(other.FURL), FText(other.FText), FSource(other.FSource ? other.FSource->CreateClone() : nullptr),
      FDepth(other.FDepth), FRedirects(other.FRedirects) {}

TURL& TURL::operator=(const TURL& other) {
  if (this != &other) {
    FURL = other.FURL;
    FText = other.FText;
    FSource = other.FSource ? other.FSource->CreateClone() : nullptr;
    FDepth = other.FDepth;
    FRedirects = other.FRedirects;
  }
  return *this;
}

// FRedirects is not among the written fields, so it does not survive a write and a read.
void TURL::WriteGraphFields(TGraphWriter& writer) const {
  writer.String("FURL", FURL);
  writer.String("FText", FText);
  writer.Object("FSource", FSource.get());
  writer.Integer("FDepth", FDepth);
}

void TURL::ReadGraphFields(const TGraphReader& reader) {
  FURL = reader.String("FURL");
  FText = reader.String("FText");
  FSource = reader.Source("FSource");
  // The depth is read as a long long and checked against int32_t; 3000000000, for example, throws.
  const long long depth = reader.Integer("FDepth");
  if (depth < std::numeric_limits<int32_t>::min() || depth > std::numeric_limits<int32_t>::max())
    throw TGraphReadError("FDepth is out of range");
  FDepth = static_cast<int32_t>(depth);
}

void THTMLPage::WriteGraphFields(TGraphWriter& writer) const {
  writer.Object("FURL", &FURL);
  writer.String("FContent", Content());
}

void THTMLPage::ReadGraphFields(const TGraphReader& reader) {
  std::unique_ptr<TURL> url = reader.URL("FURL");
  // An absent or null FURL gives a default TURL.
  FURL = url ? std::move(*url) : TURL();
  SetContent(reader.String("FContent"));
}

// One static empty string that lives as long as the program, so a reference to it never dangles.
const std::string& THTMLPage::EmptyContent() {
  static const std::string empty;
  return empty;
}

void THTMLPageDetail::WriteGraphFields(TGraphWriter& writer) const { writer.String("FTitle", FTitle); }

void THTMLPageDetail::ReadGraphFields(const TGraphReader& reader) { FTitle = reader.String("FTitle"); }

// FItem is cloned, so copies never share a result item.
TDigResult::TDigResult(const TDigResult& other)
    : TGraphObject(other), FItem(other.FItem ? other.FItem->CreateClone() : nullptr), FURL(other.FURL),
      FHTMLPageDetail(other.FHTMLPageDetail) {}

TDigResult& TDigResult::operator=(const TDigResult& other) {
  if (this != &other) {
    FItem = other.FItem ? other.FItem->CreateClone() : nullptr;
    FURL = other.FURL;
    FHTMLPageDetail = other.FHTMLPageDetail;
  }
  return *this;
}

void TDigResult::WriteGraphFields(TGraphWriter& writer) const {
  writer.Object("FItem", FItem.get());
  writer.Object("FURL", &FURL);
  writer.Object("FHTMLPageDetail", &FHTMLPageDetail);
}

void TDigResult::ReadGraphFields(const TGraphReader& reader) {
  // An absent FItem stays null, while an absent FURL or FHTMLPageDetail becomes a default object.
  FItem = reader.ResultItem("FItem");
  std::unique_ptr<TURL> url = reader.URL("FURL");
  FURL = url ? std::move(*url) : TURL();
  std::unique_ptr<THTMLPageDetail> detail = reader.PageDetail("FHTMLPageDetail");
  FHTMLPageDetail = detail ? std::move(*detail) : THTMLPageDetail();
}
