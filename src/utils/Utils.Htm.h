#pragma once
// Values of an HTML page: the nodes an XPath selects (their texts, or links), the title, the raw body
// and the e-mail addresses. Pages are parsed with libxml2's HTML parser as UTF-8 whatever charset they
// declare; parser and XPath messages are never printed.
//
// libxml2 must have been initialised once (xmlInitParser) by the program before threads use this.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

struct TLink {
  std::string Href; // the node's href attribute, "" without one
  std::string Text; // the node's text
  TLink() = default;
  TLink(std::string m_Href, std::string m_Text) : Href(std::move(m_Href)), Text(std::move(m_Text)) {}
  bool operator==(const TLink&) const = default;
};

// What page analysis needs of a page with too many links to follow.
struct THTMLOutline {
  std::string Title;    // as THTMLAnalyse::GetTitle gives it
  size_t LinkCount = 0; // "a" elements, counted up to the limit asked for
};

// A page parsed once, for several queries on it (each query on the page text parses it anew; the
// results are the same).
class THTMLDocument {
public:
  explicit THTMLDocument(std::string_view page);
  ~THTMLDocument();
  THTMLDocument(const THTMLDocument&) = delete;
  THTMLDocument& operator=(const THTMLDocument&) = delete;
  // The parser made nothing of the page (empty text).
  bool IsEmpty() const { return FDoc == nullptr; }

  // Each thread keeps one parser context for the pages it parses, freed when the thread ends. The
  // program's main thread frees its own with this before libxml2 is cleaned up (xmlCleanupParser).
  static void FreeThreadParser();

private:
  friend class THTMLAnalyse;
  _xmlDoc* FDoc = nullptr;
};

// One instance per user and thread. The separator put between the texts of an element's children
// (LineBreak) is instance state: GetTitle, GetBodyText, GetHrefsFromPage and GetAllHrefsFromPage empty
// it, GetBodyTextWithLineBreak sets it to CR LF, every other query uses it as the last call left it.
class THTMLAnalyse {
public:
  std::vector<std::string> GetTextsFromPage(std::string_view m_Page, std::string_view m_XPath);
  std::vector<std::string> GetHrefsFromPage(std::string_view m_Page, std::string_view m_XPath);
  std::vector<std::string> GetAllHrefsFromPage(std::string_view m_Page);
  std::vector<TLink> GetLinksFromPage(std::string_view m_Page, std::string_view m_XPath);
  std::vector<TLink> GetAllLinksFromPage(std::string_view m_Page);
  std::vector<std::string> GetAllImageSrc(std::string_view m_Page);
  std::string GetTextFromPage(std::string_view m_Page, std::string_view m_XPath);
  std::string GetTitle(std::string_view m_Page);
  std::string GetBodyText(std::string_view m_Page);
  std::string GetBodyTextWithLineBreak(std::string_view m_Page);

  // The same queries on a page parsed once.
  std::vector<std::string> GetTextsFromPage(const THTMLDocument& doc, std::string_view m_XPath);
  std::vector<std::string> GetHrefsFromPage(const THTMLDocument& doc, std::string_view m_XPath);
  std::vector<TLink> GetLinksFromPage(const THTMLDocument& doc, std::string_view m_XPath);
  std::vector<TLink> GetAllLinksFromPage(const THTMLDocument& doc);
  std::string GetTextFromPage(const THTMLDocument& doc, std::string_view m_XPath);
  std::string GetTitle(const THTMLDocument& doc);

  // The title and the number of "a" elements, read without building the page's tree; the reading
  // stops once the title is read and m_CountUpTo elements are counted. Empties LineBreak.
  THTMLOutline GetTitleAndLinkCount(std::string_view m_Page, size_t m_CountUpTo);
  // An upper bound of the "a" elements the parser makes of the page, without parsing it: the "<a" start
  // tags of the text, also those in scripts, comments or attribute values; counting stops at m_StopAt.
  static size_t CountLinkTags(std::string_view m_Page, size_t m_StopAt);

  // The raw HTML from the first "<body...>" to the last "</body...>" after it (case ignored), both
  // tags included; to the end of the text when no closing tag follows; "" without an opening tag.
  static std::string GetBody(std::string_view m_Page);
  // The same part as a view of the text.
  static std::string_view BodyOf(std::string_view m_Page);
  // The e-mail addresses of the text, scanned as plain text.
  static std::vector<std::string> GetEmails(std::string_view m_Page);

  const std::string& LineBreak() const { return FLineBreak; }

private:
  // Returns false to stop before the next node.
  using TNodeAction = std::function<bool(_xmlNode*)>;
  // Calls action for every node the XPath selects from the root element, in document order. An XPath
  // that does not compile selects nothing.
  static void EvaluateXPath(const THTMLDocument& doc, std::string_view xpath, const TNodeAction& action);
  // Element: its children's texts joined by LineBreak; attribute: its value; text: its content.
  void AppendNodeText(_xmlNode* node, std::string& out) const;
  std::string GetNodeText(_xmlNode* node) const;
  std::string GetAttributeText(_xmlNode* node, std::string_view name) const;

  std::string FLineBreak;
};
