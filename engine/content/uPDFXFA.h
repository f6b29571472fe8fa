// XFA form data: the datasets and template packets of a form's XFA description (or the whole XDP
// document), the value of a data element and the attributes of a field element and of the elements under
// it. A TPDFXFA holds packet texts only; every operation loads its text into a new XML document, works
// on it and, when it changes something, serialises it back into the text it came from.
//
// Paths. A field is named by a dotted path of parts (form1.page1.name); a part may end with a 0-based
// index in brackets (row[2]), which becomes the 1-based XPath position [3]; bracket contents that are not
// a number count as 0, and a "[" without "]" stays part of the name.
// - Data path: /xdp:xdp/xfa:datasets/xfa:data (or /xfa:datasets/xfa:data for a datasets packet alone),
//   then "/" + part for every part except those beginning with "#".
// - Template field path: /xdp:xdp/xfa:template (or /xfa:template); every part but the last adds
//   /xfa:subform[@name='part'] (a part "#name" adds /xfa:name, an unnamed element such as a subform
//   set), the last adds /xfa:field[@name='part'], each followed by its position.
// - Sub-element path: "/"-separated steps (a leading "/" ignored), each adding /xfa:step.
// Every name that enters an expression must be an XML name (element steps and sub-element steps
// without a colon): a path with any other part selects nothing, and the operations given it change
// nothing.
//
// Namespaces: xdp is the published XDP namespace (bound only when the whole XDP document is loaded); xfa
// is the XFA data namespace 1.0 for datasets work, and for template work the namespace of the packet's
// template element when that is an XFA template namespace of any version, the template namespace 2.1
// otherwise. Prefixes are bound by URI, so a packet may use any prefixes of its own.
//
// Texts (paths, values, attribute names and values) are Windows-1252; the packet texts are bytes in the
// packet's own encoding.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace kavrel {

class TXMLDocument;

inline constexpr const char* kXDPNamespace = "http://ns.adobe.com/xdp/";
inline constexpr const char* kXFADataNamespace = "http://www.xfa.org/schema/xfa-data/1.0/";
inline constexpr const char* kXFATemplateNamespace = "http://www.xfa.org/schema/xfa-template/2.1/";
// The start of every version's template namespace (a version of digits and points and a "/" follow).
inline constexpr const char* kXFATemplateNamespaceStem = "http://www.xfa.org/schema/xfa-template/";

// The UI elements of a field, in the order they are looked for.
inline constexpr std::array<const char*, 6> kXFAUIElements = {"checkButton", "choiceList",   "dateTimeEdit",
                                                              "numericEdit", "passwordEdit", "textEdit"};

class TPDFXFA {
 public:
  TPDFXFA() = default;

  // The packet texts. Whenever the XDP text is not empty it is the one loaded and saved; otherwise the
  // datasets packet for data work and the template packet for template work.
  void SetXDP(std::string text) { FXDP = std::move(text); }
  void SetDatasets(std::string text) { FDatasets = std::move(text); }
  void SetTemplate(std::string text) { FTemplate = std::move(text); }
  const std::string& XDP() const { return FXDP; }
  const std::string& Datasets() const { return FDatasets; }
  const std::string& Template() const { return FTemplate; }

  // Whether the text loads and holds the datasets / template element; false when it does not load.
  bool HasDatasets() const;
  bool HasTemplate() const;

  // The text of the data element's first child when that is a text node; empty otherwise.
  std::string GetDataValue(const std::string& path) const;
  // The data element's first child, when it is a text node, takes the value (a first child of another
  // kind is left alone); an element without children gets a new text node. The text is saved back also
  // when the path selects nothing (but not when it holds a part that is no XML name).
  void SetDataValue(const std::string& path, const std::string& value);
  // The field element (or the element at the sub path under it) gets the attribute; the template text
  // is saved back.
  void SetFieldAttribute(const std::string& path, const std::string& attribute, const std::string& value);
  void SetSubElementAttribute(const std::string& path, const std::string& subPath, const std::string& attribute,
                              const std::string& value);
  bool SubElementExists(const std::string& path, const std::string& subPath) const;
  // Creates each missing element of the sub path under the field (in its parent's namespace), as far as
  // the field exists; the template text is saved back.
  void EnsureSubElements(const std::string& path, const std::string& subPath);

  // The path rules (see the top of this file). False when a part is no XML name.
  static bool DataPath(const std::string& path, bool xdp, std::string& xpath);
  static bool TemplateFieldPath(const std::string& path, bool xdp, std::string& xpath);
  static bool SubElementPath(const std::string& subPath, std::string& xpath);
  // The namespace bound to xfa for template work on the loaded document (xdp bound when it is the XDP).
  static std::string TemplateNamespace(TXMLDocument& document, bool xdp);

 private:
  enum class TWork { Datasets, Template };
  // The loaded text of the work with its prefixes bound; nullptr when it does not load.
  std::unique_ptr<TXMLDocument> Load(TWork work) const;
  void Save(TWork work, const TXMLDocument& document);
  bool IsXDP() const { return !FXDP.empty(); }

  std::string FXDP;
  std::string FDatasets;
  std::string FTemplate;
};

}  // namespace kavrel
