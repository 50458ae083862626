#include "Utils.Htm.h"

#include <libxml/HTMLparser.h>
#include <libxml/dict.h>
#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "Utils.Email.h"
#include "Utils.Html.h"
#include "Utils.TextCodec.h"

namespace {

void IgnoreGenericError(void*, const char*, ...) {}
void IgnoreStructuredError(void*, xmlErrorPtr) {}

// libxml2 keeps its error handlers per thread; a thread that never set them prints to stderr.
void SilenceLibxmlForThisThread() {
  thread_local bool silenced = false;
  if (silenced)
    return;
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
  silenced = true;
}

constexpr int ParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                             HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

// The text the parser gets: valid UTF-8 (the parser would hand invalid bytes through into texts, and
// every text given out is valid UTF-8), at most INT_MAX bytes (its length is an int; a larger page,
// never seen, is cut on a character boundary). storage holds a changed copy.
std::string_view PreparePage(std::string_view page, std::string& storage) {
  if (!TextCodec::IsValidUtf8(page)) {
    storage = TextCodec::SanitizeUtf8(page);
    page = storage;
  }
  if (page.size() > static_cast<size_t>(INT_MAX)) {
    size_t cut = static_cast<size_t>(INT_MAX);
    while (cut > 0 && (static_cast<unsigned char>(page[cut]) & 0xC0) == 0x80)
      --cut;
    page = page.substr(0, cut);
  }
  return page;
}

// Parses a prepared page as UTF-8, whatever it declares; sax, when given, replaces the tree builder,
// gets userData with its events and the parser's context in *contextSlot.
// Tag soup may nest elements far deeper than the parser's default limit of 256 levels, which would
// end the parse there and lose everything after it; pages are bounded by the download size cap, and
// nothing here recurses over the tree, so the limit is lifted.
xmlDocPtr RunParser(htmlParserCtxtPtr context) {
  htmlCtxtUseOptions(context, ParseOptions);
  context->options |= XML_PARSE_HUGE;
  // UTF-8 as it stands: no conversion pass, which would copy the page once more.
  xmlSwitchEncoding(context, XML_CHAR_ENCODING_UTF8);
  htmlParseDocument(context);
  xmlDocPtr doc = context->myDoc;
  context->myDoc = nullptr;
  return doc;
}

// The tree builder's parser context of a thread, kept from page to page: making a context allocates a
// dictionary (seeded under a process-wide lock) and a dozen tables, a measurable part of a page's parse,
// and more so with several threads parsing at once. Trees never point into the context (its dictionary
// is not used for the tree's names), so a tree outlives the context that built it. The context is made
// anew after a number of pages, and after a page that grew its tables (deep tag soup) or its dictionary
// (many distinct tag or attribute names) far, so that one odd page's growth is not kept for good.
class TThreadParser {
public:
  TThreadParser() = default;
  TThreadParser(const TThreadParser&) = delete;
  TThreadParser& operator=(const TThreadParser&) = delete;
  ~TThreadParser() { Drop(); }

  xmlDocPtr Parse(std::string_view page) {
    if (!FContext) {
      FContext = htmlNewParserCtxt();
      FPages = 0;
      if (!FContext)
        return nullptr;
    }
    htmlCtxtReset(FContext);
    xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateMem(page.data(), static_cast<int>(page.size()), XML_CHAR_ENCODING_NONE);
    if (!buffer)
      return nullptr;
    xmlParserInputPtr input = xmlNewIOInputStream(FContext, buffer, XML_CHAR_ENCODING_NONE);
    if (!input) {
      xmlFreeParserInputBuffer(buffer);
      return nullptr;
    }
    inputPush(FContext, input);
    FContext->html = 1;
    xmlDocPtr doc = RunParser(FContext);
    // The parser's copy of the page goes now, not with the next page.
    htmlCtxtReset(FContext);
    if (++FPages >= RenewAfterPages || FContext->nodeMax > MaxKeptLevels || FContext->nameMax > MaxKeptLevels ||
        xmlDictSize(FContext->dict) > MaxKeptNames)
      Drop();
    return doc;
  }

  void Drop() {
    if (FContext)
      htmlFreeParserCtxt(FContext);
    FContext = nullptr;
  }

private:
  static constexpr int RenewAfterPages = 1000;
  static constexpr int MaxKeptLevels = 1024;
  static constexpr int MaxKeptNames = 4096;
  htmlParserCtxtPtr FContext = nullptr;
  int FPages = 0;
};

TThreadParser& ThreadParser() {
  thread_local TThreadParser parser;
  return parser;
}

xmlDocPtr ParsePage(std::string_view page, const xmlSAXHandler* sax = nullptr, void* userData = nullptr, htmlParserCtxtPtr* contextSlot = nullptr) {
  if (!sax)
    return ThreadParser().Parse(page);
  htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(page.data(), static_cast<int>(page.size()));
  if (!context)
    return nullptr;
  *context->sax = *sax;
  context->userData = userData;
  if (contextSlot)
    *contextSlot = context;
  xmlDocPtr doc = RunParser(context);
  htmlFreeParserCtxt(context);
  if (sax && doc) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
}

const char* Text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// The match [begin, end) of "<name[\W\w]*?>" (case ignored): the first "<name", up to the first ">"
// after the name. Without such a ">" no later "<name" can match either.
bool FindTag(std::string_view page, std::string_view name, size_t& begin, size_t& end) {
  const size_t lt = TQoroHtmlUtils::FindTag(page, name);
  if (lt == std::string_view::npos)
    return false;
  const size_t gt = page.find('>', lt + 1 + name.size());
  if (gt == std::string_view::npos)
    return false;
  begin = lt;
  end = gt + 1;
  return true;
}

// Every element below top, in document order (preorder), without recursion, until visit returns false.
template <typename TVisit>
void ForEachElement(xmlNodePtr top, TVisit&& visit) {
  xmlNodePtr node = top->children;
  while (node) {
    if (node->type == XML_ELEMENT_NODE) {
      if (!visit(node))
        return;
      if (node->children) {
        node = node->children;
        continue;
      }
    }
    while (!node->next) {
      node = node->parent;
      if (!node || node == top)
        return;
    }
    node = node->next;
  }
}

bool HasName(xmlNodePtr node, std::string_view name) {
  const char* own = Text(node->name);
  return own && own[0] == name[0] && std::string_view(own) == name && !node->ns;
}

// The parse events of THTMLAnalyse::GetTitleAndLinkCount.
struct TOutlineReader {
  enum TKind : unsigned char { k_Other, k_Head, k_Title };
  htmlParserCtxtPtr Context = nullptr;
  size_t CountUpTo = 0;
  THTMLOutline Outline;
  std::vector<TKind> Open; // the elements open at the parser's position
  size_t TitleLevel = 0;   // Open.size() inside the title being read; 0 when none
  bool TitleDone = false;

  static TOutlineReader& Of(void* data) { return *static_cast<TOutlineReader*>(data); }
  static void StartElement(void* data, const xmlChar* name, const xmlChar**) {
    TOutlineReader& reader = Of(data);
    const std::string_view tag = Text(name);
    TKind kind = k_Other;
    if (tag == "a") {
      if (reader.Outline.LinkCount < reader.CountUpTo)
        ++reader.Outline.LinkCount;
      if (reader.Outline.LinkCount >= reader.CountUpTo && reader.TitleDone)
        xmlStopParser(reader.Context);
    } else if (tag == "head") {
      kind = k_Head;
    } else if (tag == "title" && !reader.TitleDone && reader.TitleLevel == 0 && !reader.Open.empty() && reader.Open.back() == k_Head) {
      kind = k_Title;
    }
    reader.Open.push_back(kind);
    if (kind == k_Title)
      reader.TitleLevel = reader.Open.size();
  }
  static void EndElement(void* data, const xmlChar*) {
    TOutlineReader& reader = Of(data);
    if (reader.Open.empty())
      return;
    if (reader.TitleLevel == reader.Open.size()) {
      reader.TitleLevel = 0;
      reader.TitleDone = true;
      if (reader.Outline.LinkCount >= reader.CountUpTo)
        xmlStopParser(reader.Context);
    }
    reader.Open.pop_back();
  }
  static void Characters(void* data, const xmlChar* chars, int length) {
    TOutlineReader& reader = Of(data);
    if (!reader.TitleLevel)
      return;
    reader.Outline.Title.append(Text(chars), static_cast<size_t>(length));
  }
};

} // namespace

THTMLDocument::THTMLDocument(std::string_view page) {
  if (page.empty())
    return;
  SilenceLibxmlForThisThread();
  std::string storage;
  FDoc = ParsePage(PreparePage(page, storage));
}

void THTMLDocument::FreeThreadParser() { ThreadParser().Drop(); }

THTMLDocument::~THTMLDocument() {
  if (FDoc)
    xmlFreeDoc(FDoc);
}

void THTMLAnalyse::EvaluateXPath(const THTMLDocument& doc, std::string_view xpath, const TNodeAction& action) {
  if (doc.IsEmpty() || xpath.empty())
    return;
  SilenceLibxmlForThisThread();
  xmlNodePtr root = xmlDocGetRootElement(doc.FDoc);
  if (!root)
    return;
  // The two paths every crawled page is asked for, walked directly: the same nodes in the same
  // (document) order as the XPath engine gives, without its node-set building and sorting.
  xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc.FDoc);
  if (xpath == "//a") {
    ForEachElement(top, [&](xmlNodePtr node) { return !HasName(node, "a") || action(node); });
    return;
  }
  if (xpath == "//head/title") {
    ForEachElement(top, [&](xmlNodePtr node) {
      const bool selected = HasName(node, "title") && node->parent && node->parent->type == XML_ELEMENT_NODE && HasName(node->parent, "head");
      return !selected || action(node);
    });
    return;
  }
  xmlXPathContextPtr context = xmlXPathNewContext(doc.FDoc);
  if (!context)
    throw std::runtime_error("Error: unable to create new XPath context");
  context->error = IgnoreStructuredError;
  context->node = root;
  const std::string expression(xpath);
  xmlXPathObjectPtr result = xmlXPathEval(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
  try {
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
      const xmlNodeSetPtr set = result->nodesetval;
      for (int i = 0; i < set->nodeNr; ++i)
        if (!action(set->nodeTab[i]))
          break;
    }
  } catch (...) {
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    throw;
  }
  if (result)
    xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
}

// Iterative, so a deeply nested page cannot exhaust the stack.
void THTMLAnalyse::AppendNodeText(xmlNodePtr node, std::string& out) const {
  switch (node->type) {
  case XML_TEXT_NODE:
    if (node->content)
      out += Text(node->content);
    return;
  case XML_ATTRIBUTE_NODE:
    if (node->children)
      AppendNodeText(node->children, out);
    return;
  case XML_ELEMENT_NODE:
    break;
  default:
    return;
  }
  if (!node->children)
    return;
  std::vector<xmlNodePtr> parents{node};
  xmlNodePtr current = node->children;
  while (true) {
    if (current->type == XML_ELEMENT_NODE && current->children) {
      parents.push_back(current);
      current = current->children;
      continue;
    }
    if (current->type == XML_TEXT_NODE && current->content)
      out += Text(current->content);
    // Next sibling (with the separator), climbing up while a level is done.
    while (!current->next) {
      current = parents.back();
      parents.pop_back();
      if (parents.empty())
        return;
    }
    out += FLineBreak;
    current = current->next;
  }
}

std::string THTMLAnalyse::GetNodeText(xmlNodePtr node) const {
  std::string out;
  AppendNodeText(node, out);
  return out;
}

std::string THTMLAnalyse::GetAttributeText(xmlNodePtr node, std::string_view name) const {
  if (node->type != XML_ELEMENT_NODE)
    return {};
  for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
    if (attr->name && TextCodec::EqualsNoCase(Text(attr->name), name))
      return attr->children ? GetNodeText(attr->children) : std::string();
  }
  return {};
}

std::vector<std::string> THTMLAnalyse::GetTextsFromPage(const THTMLDocument& doc, std::string_view m_XPath) {
  std::vector<std::string> texts;
  EvaluateXPath(doc, m_XPath, [&](xmlNodePtr node) {
    texts.push_back(GetNodeText(node));
    return true;
  });
  return texts;
}

std::vector<std::string> THTMLAnalyse::GetTextsFromPage(std::string_view m_Page, std::string_view m_XPath) {
  if (m_Page.empty() || m_XPath.empty())
    return {};
  return GetTextsFromPage(THTMLDocument(m_Page), m_XPath);
}

std::vector<std::string> THTMLAnalyse::GetHrefsFromPage(const THTMLDocument& doc, std::string_view m_XPath) {
  FLineBreak.clear();
  return GetTextsFromPage(doc, m_XPath);
}

std::vector<std::string> THTMLAnalyse::GetHrefsFromPage(std::string_view m_Page, std::string_view m_XPath) {
  FLineBreak.clear();
  return GetTextsFromPage(m_Page, m_XPath);
}

std::vector<std::string> THTMLAnalyse::GetAllHrefsFromPage(std::string_view m_Page) { return GetHrefsFromPage(m_Page, "//a/@href"); }

std::vector<TLink> THTMLAnalyse::GetLinksFromPage(const THTMLDocument& doc, std::string_view m_XPath) {
  std::vector<TLink> links;
  EvaluateXPath(doc, m_XPath, [&](xmlNodePtr node) {
    links.emplace_back(GetAttributeText(node, "href"), GetNodeText(node));
    return true;
  });
  return links;
}

std::vector<TLink> THTMLAnalyse::GetLinksFromPage(std::string_view m_Page, std::string_view m_XPath) {
  if (m_Page.empty() || m_XPath.empty())
    return {};
  return GetLinksFromPage(THTMLDocument(m_Page), m_XPath);
}

std::vector<TLink> THTMLAnalyse::GetAllLinksFromPage(const THTMLDocument& doc) { return GetLinksFromPage(doc, "//a"); }

std::vector<TLink> THTMLAnalyse::GetAllLinksFromPage(std::string_view m_Page) { return GetLinksFromPage(m_Page, "//a"); }

std::vector<std::string> THTMLAnalyse::GetAllImageSrc(std::string_view m_Page) { return GetTextsFromPage(m_Page, "//img/@src"); }

std::string THTMLAnalyse::GetTextFromPage(const THTMLDocument& doc, std::string_view m_XPath) {
  std::string text;
  EvaluateXPath(doc, m_XPath, [&](xmlNodePtr node) {
    text = GetNodeText(node);
    return false; // only the first node counts
  });
  return text;
}

std::string THTMLAnalyse::GetTextFromPage(std::string_view m_Page, std::string_view m_XPath) {
  if (m_Page.empty() || m_XPath.empty())
    return {};
  return GetTextFromPage(THTMLDocument(m_Page), m_XPath);
}

std::string THTMLAnalyse::GetTitle(const THTMLDocument& doc) {
  FLineBreak.clear();
  return GetTextFromPage(doc, "//head/title");
}

std::string THTMLAnalyse::GetTitle(std::string_view m_Page) {
  FLineBreak.clear();
  return GetTextFromPage(m_Page, "//head/title");
}

std::string THTMLAnalyse::GetBodyText(std::string_view m_Page) {
  FLineBreak.clear();
  return GetTextFromPage(m_Page, "//body");
}

std::string THTMLAnalyse::GetBodyTextWithLineBreak(std::string_view m_Page) {
  FLineBreak = "\r\n";
  return GetTextFromPage(m_Page, "//body");
}

// The opening tag is the first "<body[\W\w]*?>" (case ignored). The closing tag is optional in HTML:
// without one the body runs to the end of the text; with several, the last closes it, so that a
// "</body>" written inside an early script does not cut the page short.
std::string THTMLAnalyse::GetBody(std::string_view m_Page) { return std::string(BodyOf(m_Page)); }

std::string_view THTMLAnalyse::BodyOf(std::string_view m_Page) {
  size_t openBegin = 0, openEnd = 0;
  if (!FindTag(m_Page, "body", openBegin, openEnd))
    return {};
  size_t end = m_Page.size();
  for (size_t lt = m_Page.rfind('<'); lt != std::string_view::npos && lt >= openEnd; lt = lt == 0 ? std::string_view::npos : m_Page.rfind('<', lt - 1)) {
    if (!TextCodec::StartsWithNoCase(m_Page.substr(lt + 1), "/body"))
      continue;
    // A last "</body" without its ">" (a cut page) closes nothing.
    const size_t gt = m_Page.find('>', lt + 6);
    if (gt != std::string_view::npos)
      end = gt + 1;
    break;
  }
  return m_Page.substr(openBegin, end - openBegin);
}

size_t THTMLAnalyse::CountLinkTags(std::string_view m_Page, size_t m_StopAt) {
  size_t count = 0;
  const char* const end = m_Page.data() + m_Page.size();
  for (const char* p = m_Page.data(); count < m_StopAt;) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!p || end - p < 2)
      break;
    ++p;
    if ((*p | 0x20) != 'a')
      continue;
    // The parser reads a tag name as letters, digits, ":", "-", "_" and ".".
    const char next = p + 1 < end ? p[1] : ' ';
    const bool nameGoesOn = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
                            next == ':' || next == '-' || next == '_' || next == '.';
    if (!nameGoesOn)
      ++count;
  }
  return count;
}

THTMLOutline THTMLAnalyse::GetTitleAndLinkCount(std::string_view m_Page, size_t m_CountUpTo) {
  FLineBreak.clear();
  if (m_Page.empty())
    return {};
  SilenceLibxmlForThisThread();
  xmlSAXHandler sax{};
  sax.startElement = TOutlineReader::StartElement;
  sax.endElement = TOutlineReader::EndElement;
  sax.characters = TOutlineReader::Characters;
  std::string storage;
  const std::string_view page = PreparePage(m_Page, storage);
  TOutlineReader reader;
  reader.CountUpTo = m_CountUpTo;
  ParsePage(page, &sax, &reader, &reader.Context);
  return std::move(reader.Outline);
}

std::vector<std::string> THTMLAnalyse::GetEmails(std::string_view m_Page) { return EmailFormat::GetEmailsArray(m_Page); }
