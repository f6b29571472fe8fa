// XML documents over libxml2 (see pfXML.h).
#include "platform/pfXML.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>

#include "platform/pfFiles.h"
#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// XPath steps one evaluation may take: far above what a selection of our paths needs in any real form,
// low enough that no expression can keep the processor busy for long.
constexpr unsigned long kXPathOperationLimit = 20'000'000;

// libxml2 is loaded on first use. Its error sinks are per-thread variables that the headers reach
// through accessor functions (xmlGenericError stands for *__xmlGenericError()), so the table holds those
// accessors; xmlFree is an exported variable, and the table holds its address.
// clang-format off
#define KAVREL_LIBXML2_FUNCTIONS(X) \
  X(__xmlGenericError)              \
  X(__xmlGenericErrorContext)       \
  X(__xmlStructuredError)           \
  X(__xmlStructuredErrorContext)    \
  X(xmlBufferContent)               \
  X(xmlBufferCreate)                \
  X(xmlBufferFree)                  \
  X(xmlBufferLength)                \
  X(xmlCreateMemoryParserCtxt)      \
  X(xmlCtxtUseOptions)              \
  X(xmlDocGetRootElement)           \
  X(xmlFree)                        \
  X(xmlFreeDoc)                     \
  X(xmlFreeNode)                    \
  X(xmlFreeNsList)                  \
  X(xmlFreeParserCtxt)              \
  X(xmlGetNoNsProp)                 \
  X(xmlGetNsProp)                   \
  X(xmlInitParser)                  \
  X(xmlNewDocNode)                  \
  X(xmlNewDocText)                  \
  X(xmlNewNs)                       \
  X(xmlNodeGetContent)              \
  X(xmlNodeSetContent)              \
  X(xmlParseDocument)               \
  X(xmlSaveClose)                   \
  X(xmlSaveDoc)                     \
  X(xmlSaveToBuffer)                \
  X(xmlSearchNs)                    \
  X(xmlSearchNsByHref)              \
  X(xmlSetGenericErrorFunc)         \
  X(xmlSetNs)                       \
  X(xmlSetNsProp)                   \
  X(xmlSetStructuredErrorFunc)      \
  X(xmlStopParser)                  \
  X(xmlValidateName)                \
  X(xmlValidateNCName)              \
  X(xmlXPathEvalExpression)         \
  X(xmlXPathFreeContext)            \
  X(xmlXPathFreeObject)             \
  X(xmlXPathNewContext)             \
  X(xmlXPathRegisterNs)
// clang-format on
KAVREL_LAZY_API(TLibXml2, LibXml2, KAVREL_LIBXML2_LIBRARY, KAVREL_LIBXML2_FUNCTIONS)
#undef KAVREL_LIBXML2_FUNCTIONS

// The loaded library, initialised on the first call that finds it; raises ELibraryUnavailable without it.
const TLibXml2& Xml() {
  const TLibXml2* xml = LibXml2();
  static const bool initialised = [xml] {
    xml->xmlInitParser();
    return true;
  }();
  (void)initialised;
  return *xml;
}

// xmlFree(memory): the deallocator the library's variable holds.
void FreeXml(void* memory) {
  (*Xml().xmlFree)(memory);
}

void IgnoreStructuredError(void*, xmlErrorPtr) {}
void IgnoreGenericError(void*, const char*, ...) {}

// Keeps libxml2's per-thread error sinks silent for the length of a call that has no context of its own
// to report through (serialising), and restores them afterwards.
class TSilentErrors {
 public:
  TSilentErrors()
      : FGeneric(*Xml().__xmlGenericError()),
        FGenericContext(*Xml().__xmlGenericErrorContext()),
        FStructured(*Xml().__xmlStructuredError()),
        FStructuredContext(*Xml().__xmlStructuredErrorContext()) {
    Xml().xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    Xml().xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
  }
  ~TSilentErrors() {
    Xml().xmlSetGenericErrorFunc(FGenericContext, FGeneric);
    Xml().xmlSetStructuredErrorFunc(FStructuredContext, FStructured);
  }
  TSilentErrors(const TSilentErrors&) = delete;
  TSilentErrors& operator=(const TSilentErrors&) = delete;

 private:
  xmlGenericErrorFunc FGeneric;
  void* FGenericContext;
  xmlStructuredErrorFunc FStructured;
  void* FStructuredContext;
};

const xmlChar* X(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string FromXml(const xmlChar* text) {
  if (!text) return std::string();
  return WideToAnsi(Utf8ToWide(reinterpret_cast<const char*>(text)));
}

// Windows-1252 to UTF-8, with the characters XML 1.0 cannot hold replaced by '?' (NUL included, so that
// the text libxml2 sees is the whole text).
std::string ToXml(std::string_view text) {
  std::u16string wide = AnsiToWide(text);
  for (char16_t& c : wide)
    if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) c = u'?';
  return WideToUtf8(wide);
}

// The name as UTF-8 when it holds no NUL byte (which would cut it short for libxml2); empty otherwise.
std::string NameToXml(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::string();
  return WideToUtf8(AnsiToWide(name));
}

// Whether the text opens with an XML declaration, in an 8-bit encoding or in UTF-16 either way round.
bool OpensWithDeclaration(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string_view t = text;
  if (t.size() >= 3 && t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  if (t.size() >= 6 && t.substr(0, 5) == "<?xml" && blank(t[5])) return true;
  std::string_view u = text;
  if (u.size() >= 2 && (u.substr(0, 2) == "\xFF\xFE" || u.substr(0, 2) == "\xFE\xFF")) u.remove_prefix(2);
  if (u.size() < 12) return false;
  // Every other byte of the first six characters.
  for (size_t offset : {size_t{0}, size_t{1}}) {
    std::string narrow;
    bool zeros = true;
    for (size_t i = 0; i < 6; ++i) {
      narrow += u[2 * i + offset];
      zeros = zeros && u[2 * i + 1 - offset] == '\0';
    }
    if (zeros && narrow.substr(0, 5) == "<?xml" && blank(narrow[5])) return true;
  }
  return false;
}

// A document type declaration ends the parse: the load then answers false.
void StopAtDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (ctxt->_private) *static_cast<bool*>(ctxt->_private) = true;
  Xml().xmlStopParser(ctxt);
}

int32_t DomType(xmlElementType type) {
  switch (type) {
    case XML_HTML_DOCUMENT_NODE:
      return xntDocument;
    case XML_DTD_NODE:
      return xntDocumentType;
    default:
      return type >= XML_ELEMENT_NODE && type <= XML_NOTATION_NODE ? static_cast<int32_t>(type) : xntNone;
  }
}

// The parts of a qualified name; the prefix is empty for an unprefixed one. False when it is no
// qualified name (each part an NCName).
bool SplitQName(const std::string& name, std::string& prefix, std::string& local) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) {
    prefix.clear();
    local = name;
  } else {
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    if (Xml().xmlValidateNCName(X(prefix), 0) != 0) return false;
  }
  return Xml().xmlValidateNCName(X(local), 0) == 0;
}

}  // namespace

bool IsXMLName(std::string_view name) {
  const std::string utf8 = NameToXml(name);
  return !utf8.empty() && Xml().xmlValidateName(X(utf8), 0) == 0;
}

bool IsXMLNCName(std::string_view name) {
  const std::string utf8 = NameToXml(name);
  return !utf8.empty() && Xml().xmlValidateNCName(X(utf8), 0) == 0;
}

// ---------------------------------------------------------------------------------------------------
// Nodes

int32_t TXMLNode::NodeType() const {
  return FNode ? DomType(FNode->type) : xntNone;
}

TXMLNode TXMLNode::FirstChild() const {
  if (!FNode) return {};
  switch (FNode->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
      return FNode->children ? TXMLNode(FNode->children, FDocument) : TXMLNode();
    default:
      return {};
  }
}

std::string TXMLNode::NodeValue() const {
  if (!FNode) return std::string();
  switch (FNode->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return FromXml(FNode->content);
    case XML_ATTRIBUTE_NODE: {
      xmlChar* value = Xml().xmlNodeGetContent(FNode);
      std::string result = FromXml(value);
      FreeXml(value);
      return result;
    }
    default:
      return std::string();
  }
}

bool TXMLNode::SetNodeValue(std::string_view value) {
  if (!FNode) return false;
  const std::string utf8 = ToXml(value);
  switch (FNode->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      // Both kinds take the content literally (a CDATA section is split around "]]>" when written).
      Xml().xmlNodeSetContent(FNode, X(utf8));
      return true;
    case XML_ATTRIBUTE_NODE: {
      auto* attribute = reinterpret_cast<xmlAttrPtr>(FNode);
      if (!attribute->parent) return false;
      return Xml().xmlSetNsProp(attribute->parent, attribute->ns, attribute->name, X(utf8)) != nullptr;
    }
    default:
      return false;
  }
}

std::string TXMLNode::NamespaceURI() const {
  if (!FNode || (FNode->type != XML_ELEMENT_NODE && FNode->type != XML_ATTRIBUTE_NODE)) return std::string();
  return FNode->ns ? FromXml(FNode->ns->href) : std::string();
}

std::string TXMLNode::NodeName() const {
  if (!FNode || FNode->type != XML_ELEMENT_NODE) return std::string();
  std::string name = FromXml(FNode->name);
  if (FNode->ns && FNode->ns->prefix) name = FromXml(FNode->ns->prefix) + ":" + name;
  return name;
}

bool TXMLNode::SetAttribute(std::string_view name, std::string_view value) {
  if (!FNode || FNode->type != XML_ELEMENT_NODE) return false;
  std::string prefix, local;
  if (!SplitQName(NameToXml(name), prefix, local)) return false;
  xmlNsPtr ns = nullptr;
  if (!prefix.empty()) {
    ns = Xml().xmlSearchNs(FNode->doc, FNode, X(prefix));
    if (!ns) return false;
  }
  return Xml().xmlSetNsProp(FNode, ns, X(local), X(ToXml(value))) != nullptr;
}

std::string TXMLNode::GetAttribute(std::string_view name) const {
  if (!FNode || FNode->type != XML_ELEMENT_NODE) return std::string();
  std::string prefix, local;
  if (!SplitQName(NameToXml(name), prefix, local)) return std::string();
  xmlChar* value = nullptr;
  if (prefix.empty()) {
    value = Xml().xmlGetNoNsProp(FNode, X(local));
  } else {
    xmlNsPtr ns = Xml().xmlSearchNs(FNode->doc, FNode, X(prefix));
    if (!ns) return std::string();
    value = Xml().xmlGetNsProp(FNode, X(local), ns->href);
  }
  std::string result = FromXml(value);
  FreeXml(value);
  return result;
}

bool TXMLNode::AppendChild(TXMLNode child) {
  if (!FNode || !FDocument || FNode->type != XML_ELEMENT_NODE || child.FDocument != FDocument) return false;
  std::vector<xmlNodePtr>& created = FDocument->FCreated;
  auto it = std::find(created.begin(), created.end(), child.FNode);
  if (it == created.end()) return false;
  xmlNodePtr node = child.FNode;
  if (node->parent) return false;
  created.erase(it);
  // Linked by hand: libxml2's own append merges adjacent text nodes and frees the appended one, which
  // would leave the caller's node dangling.
  node->parent = FNode;
  node->prev = FNode->last;
  node->next = nullptr;
  if (FNode->last)
    FNode->last->next = node;
  else
    FNode->children = node;
  FNode->last = node;
  if (node->type == XML_ELEMENT_NODE && node->nsDef) {
    // The element's own declaration is not needed where its namespace is in scope already.
    xmlNsPtr inScope = Xml().xmlSearchNsByHref(FNode->doc, FNode, node->nsDef->href);
    if (inScope && node->ns == node->nsDef && node->nsDef->href && node->nsDef->href[0]) {
      xmlNsPtr own = node->nsDef;
      node->nsDef = nullptr;
      node->ns = inScope;
      Xml().xmlFreeNsList(own);
    } else if (!node->ns) {
      // An element without a namespace under a default namespace: its xmlns="" stays; elsewhere it is
      // not needed.
      xmlNsPtr defaultNs = Xml().xmlSearchNs(FNode->doc, FNode, nullptr);
      if (!defaultNs || !defaultNs->href || !defaultNs->href[0]) {
        Xml().xmlFreeNsList(node->nsDef);
        node->nsDef = nullptr;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Documents

TXMLDocument::TXMLDocument() = default;

TXMLDocument::~TXMLDocument() {
  Clear();
}

void TXMLDocument::Clear() {
  // Also run by the destructor: what is held was made by the library, which is there.
  const TLibXml2* xml = LibXml2Loaded();
  for (xmlNodePtr node : FCreated)
    if (!node->parent) xml->xmlFreeNode(node);
  FCreated.clear();
  if (FXPath) xml->xmlXPathFreeContext(FXPath);
  FXPath = nullptr;
  if (FDoc) xml->xmlFreeDoc(FDoc);
  FDoc = nullptr;
  FHadDeclaration = false;
}

bool TXMLDocument::LoadXML(std::string_view text) {
  Clear();
  Xml();
  if (text.empty() || text.size() > kMaxXMLTextBytes) return false;
  TSilentErrors silent;
  xmlParserCtxtPtr ctxt = Xml().xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  if (!ctxt) return false;
  bool doctype = false;
  // No network, no entity expansion, no DTD, no huge texts; errors neither printed nor kept.
  Xml().xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ctxt->replaceEntities = 0;
  ctxt->loadsubset = 0;
  ctxt->validate = 0;
  ctxt->_private = &doctype;
  ctxt->sax->internalSubset = StopAtDoctype;
  ctxt->sax->externalSubset = StopAtDoctype;
  ctxt->sax->serror = IgnoreStructuredError;
  Xml().xmlParseDocument(ctxt);
  xmlDocPtr doc = ctxt->myDoc;
  const bool ok = doc && ctxt->wellFormed && !doctype && doc->children;
  ctxt->myDoc = nullptr;
  ctxt->_private = nullptr;
  Xml().xmlFreeParserCtxt(ctxt);
  if (!ok) {
    if (doc) Xml().xmlFreeDoc(doc);
    return false;
  }
  FDoc = doc;
  FXPath = Xml().xmlXPathNewContext(FDoc);
  if (!FXPath) {
    Clear();
    return false;
  }
  FXPath->error = IgnoreStructuredError;
  FXPath->userData = nullptr;
  FXPath->opLimit = kXPathOperationLimit;
  FHadDeclaration = OpensWithDeclaration(text);
  return true;
}

bool TXMLDocument::RegisterNamespace(std::string_view prefix, std::string_view uri) {
  if (!FXPath || !IsXMLNCName(prefix)) return false;
  return Xml().xmlXPathRegisterNs(FXPath, X(NameToXml(prefix)), X(ToXml(uri))) == 0;
}

TXMLNode TXMLDocument::SelectSingleNode(std::string_view expression) {
  if (!FXPath || expression.empty() || expression.find('\0') != std::string_view::npos) return {};
  TSilentErrors silent;
  FXPath->node = reinterpret_cast<xmlNodePtr>(FDoc);
  FXPath->opCount = 0;
  FXPath->depth = 0;
  const std::string utf8 = WideToUtf8(AnsiToWide(expression));
  xmlXPathObjectPtr result = Xml().xmlXPathEvalExpression(X(utf8), FXPath);
  if (!result) return {};
  xmlNodePtr found = nullptr;
  if (result->type == XPATH_NODESET && result->nodesetval && result->nodesetval->nodeNr > 0) {
    found = result->nodesetval->nodeTab[0];
    // Namespace nodes of a node set are copies that live only as long as the result.
    if (found && found->type == XML_NAMESPACE_DECL) found = nullptr;
  }
  Xml().xmlXPathFreeObject(result);
  return found ? TXMLNode(found, this) : TXMLNode();
}

TXMLNode TXMLDocument::DocumentElement() const {
  xmlNodePtr root = FDoc ? Xml().xmlDocGetRootElement(FDoc) : nullptr;
  return root ? TXMLNode(root, const_cast<TXMLDocument*>(this)) : TXMLNode();
}

TXMLNode TXMLDocument::CreateTextNode(std::string_view text) {
  if (!FDoc) return {};
  xmlNodePtr node = Xml().xmlNewDocText(FDoc, X(ToXml(text)));
  if (!node) return {};
  FCreated.push_back(node);
  return TXMLNode(node, this);
}

TXMLNode TXMLDocument::CreateElement(std::string_view name, std::string_view namespaceURI) {
  if (!FDoc) return {};
  std::string prefix, local;
  if (!SplitQName(NameToXml(name), prefix, local)) return {};
  if (!prefix.empty() && namespaceURI.empty()) return {};
  xmlNodePtr node = Xml().xmlNewDocNode(FDoc, nullptr, X(local), nullptr);
  if (!node) return {};
  const std::string uri = ToXml(namespaceURI);
  // A declaration of its own (xmlns="" for an element without a namespace), dropped on appending where
  // it is not needed.
  xmlNsPtr ns = Xml().xmlNewNs(node, X(uri), prefix.empty() ? nullptr : X(prefix));
  if (!ns) {
    // A reserved prefix (xml, xmlns).
    Xml().xmlFreeNode(node);
    return {};
  }
  if (!uri.empty()) Xml().xmlSetNs(node, ns);
  FCreated.push_back(node);
  return TXMLNode(node, this);
}

std::string TXMLDocument::Serialise() const {
  if (!FDoc) return std::string();
  TSilentErrors silent;
  xmlBufferPtr buffer = Xml().xmlBufferCreate();
  if (!buffer) return std::string();
  int options = XML_SAVE_AS_XML;
  if (!FHadDeclaration) options |= XML_SAVE_NO_DECL;
  // Without a declared encoding the text is UTF-8 (named, so that libxml2 writes the characters rather
  // than character references).
  const char* encoding = FDoc->encoding ? reinterpret_cast<const char*>(FDoc->encoding) : "UTF-8";
  std::string result;
  if (xmlSaveCtxtPtr save = Xml().xmlSaveToBuffer(buffer, encoding, options)) {
    Xml().xmlSaveDoc(save, FDoc);
    Xml().xmlSaveClose(save);
    result.assign(reinterpret_cast<const char*>(Xml().xmlBufferContent(buffer)),
                  static_cast<size_t>(Xml().xmlBufferLength(buffer)));
  }
  Xml().xmlBufferFree(buffer);
  return result;
}

std::string TXMLDocument::Encoding() const {
  return FDoc && FDoc->encoding ? reinterpret_cast<const char*>(FDoc->encoding) : std::string();
}

}  // namespace kavrel
