// XML documents over libxml2, with what the XFA layer needs of a DOM: loading from text with a success
// answer, XPath 1.0 selection of one node with prefixes bound to namespace URIs, the first child, node
// types and values, new text and element nodes, appending a new node, attributes, namespace URIs and
// serialising the whole document.
//
// Texts that cross this interface (node values, names, attribute values, XPath expressions, namespace
// URIs) are Windows-1252; inside, libxml2 works in UTF-8. A character without a Windows-1252 byte comes
// out as '?'. The document text itself is bytes in the document's own encoding, as the XML declaration
// (or a byte-order mark) names it; it is serialised back in that encoding, and with an XML declaration
// only when the loaded text had one.
//
// Loading is safe for untrusted text: nothing is fetched from the network, no entity is expanded, no DTD
// is loaded and a document type declaration ends the load (it answers false); the text is bounded by
// kMaxXMLTextBytes and nesting by libxml2's default depth limit; XPath evaluation by an operation limit.
// Parser and XPath errors go to handlers of the context and are never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;
struct _xmlXPathContext;

namespace kavrel {

// Node types as the DOM numbers them.
enum : int32_t {
  xntNone = 0,
  xntElement = 1,
  xntAttribute = 2,
  xntText = 3,
  xntCData = 4,
  xntEntityReference = 5,
  xntProcessingInstruction = 7,
  xntComment = 8,
  xntDocument = 9,
  xntDocumentType = 10
};

// The longest document text that LoadXML accepts.
constexpr size_t kMaxXMLTextBytes = 64u << 20;

// True when the Windows-1252 text is an XML name (Name production; colons allowed) / a name without
// colons (NCName). An empty text, or one holding a NUL byte, is neither (and so is every text when
// libxml2 cannot be loaded).
bool IsXMLName(std::string_view name);
bool IsXMLNCName(std::string_view name);

class TXMLDocument;

// A node of a TXMLDocument, valid while the document lives and until it loads again. A default node
// (no node) answers false, and every operation on it does nothing and answers the empty value.
class TXMLNode {
 public:
  TXMLNode() = default;
  explicit operator bool() const { return FNode != nullptr; }
  bool operator==(const TXMLNode& other) const { return FNode == other.FNode; }

  // One of the xnt... types (xntNone for no node; other libxml2 kinds keep their DOM numbers).
  int32_t NodeType() const;
  // The first child; no node for a node without children.
  TXMLNode FirstChild() const;
  // The value of a text, CDATA, comment or processing-instruction node, or an attribute's value; empty
  // for other kinds.
  std::string NodeValue() const;
  // Replaces the value of a text or CDATA node, or of an attribute; false (nothing changed) for other
  // kinds. Characters XML 1.0 cannot hold (control characters other than tab, line feed and carriage
  // return) become '?'.
  bool SetNodeValue(std::string_view value);
  // The namespace URI of an element or attribute; empty for none.
  std::string NamespaceURI() const;
  // The element's qualified name; empty for other kinds.
  std::string NodeName() const;
  // Sets the attribute of an element (the value taken literally, characters as in SetNodeValue); false
  // when this is no element or the name is no XML name. A prefixed name uses the namespace its prefix
  // names at the element, when one is in scope.
  bool SetAttribute(std::string_view name, std::string_view value);
  // The attribute's value; empty when missing or when this is no element.
  std::string GetAttribute(std::string_view name) const;
  // Appends a node made by CreateTextNode or CreateElement of the same document that has no parent yet,
  // to this element; false (nothing changed) otherwise.
  bool AppendChild(TXMLNode child);

 private:
  friend class TXMLDocument;
  TXMLNode(_xmlNode* node, TXMLDocument* document) : FNode(node), FDocument(document) {}
  _xmlNode* FNode = nullptr;
  TXMLDocument* FDocument = nullptr;
};

class TXMLDocument {
 public:
  TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;
  ~TXMLDocument();

  // Parses the text (bytes in the encoding its declaration or byte-order mark names, UTF-8 otherwise).
  // False, and the document empty, when the text is empty, too long, not well-formed, or holds a
  // document type declaration, and when libxml2 cannot be loaded. Namespace bindings of an earlier load
  // are dropped.
  bool LoadXML(std::string_view text);
  bool Loaded() const { return FDoc != nullptr; }

  // Binds the prefix to the namespace URI for SelectSingleNode (a second binding of a prefix replaces
  // the first). False without a loaded document or when the prefix is no NCName.
  bool RegisterNamespace(std::string_view prefix, std::string_view uri);
  // The first node, in document order, of the node set the XPath expression selects; no node when the
  // expression is invalid, uses an unbound prefix, answers no node set, or selects nothing.
  TXMLNode SelectSingleNode(std::string_view expression);

  TXMLNode DocumentElement() const;
  // New nodes, without a parent until they are appended; freed with the document when never appended.
  // CreateElement answers no node when the name is no XML name; a non-empty namespace URI puts the
  // element into that namespace (its own declaration is dropped when appended where the URI is in
  // scope already).
  TXMLNode CreateTextNode(std::string_view text);
  TXMLNode CreateElement(std::string_view name, std::string_view namespaceURI);

  // The whole document in its own encoding; with an XML declaration only when the loaded text had one.
  // Empty without a loaded document.
  std::string Serialise() const;
  // The encoding name of the loaded text's declaration; empty when it named none.
  std::string Encoding() const;

 private:
  friend class TXMLNode;
  void Clear();

  _xmlDoc* FDoc = nullptr;
  _xmlXPathContext* FXPath = nullptr;
  bool FHadDeclaration = false;
  // Nodes made by the Create... operations; those still without a parent are freed with the document.
  std::vector<_xmlNode*> FCreated;
};

}  // namespace kavrel
