// XFA form data (see uPDFXFA.h).
#include "engine/content/uPDFXFA.h"

#include <cstdint>
#include <vector>

#include "platform/pfXML.h"

namespace kavrel {

namespace {

// Every separator ends a part, so empty parts are kept: "a..b" split at a dot gives "a", "" and
// "b", and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The index inside brackets as a number: an optional sign and decimal digits, 0 for anything else
// (and for a number beyond 32 bits).
int64_t BracketIndex(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // The sign is consumed while it is tested, so a lone "+" or "-" leaves nothing to read and
  // counts as 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however long the text is.
    // One more than INT32_MAX passes here because -2147483648 needs that magnitude; the range test
    // after the sign turns the positive one into 0.
    if (value > INT32_MAX + int64_t{1}) return 0;
  }
  value = negative ? -value : value;
  return value < INT32_MIN || value > INT32_MAX ? 0 : value;
}

// A part of a dotted path: its name and its XPath position ("[n]", or empty without an index).
void SplitPart(const std::string& part, std::string& name, std::string& position) {
  // Callers reuse the same strings for part after part, so an index left from the previous part
  // must go.
  position.clear();
  const size_t open = part.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : part.find(']', open);
  // Without a closing bracket after the opening one the whole part is the name, as in "Row[2", and
  // the callers' name checks then refuse the bracket.
  if (close == std::string::npos) {
    name = part;
    return;
  }
  name = part.substr(0, open);
  position = '[';
  // Path indexes count from 0 and XPath positions from 1: "Row[2]" gives "[3]", and "Row[*]" reads
  // as index 0 and gives "[1]". A negative index gives a position that selects nothing.
  position += std::to_string(BracketIndex(part.substr(open + 1, close - open - 1)) + 1);
  position += ']';
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Paths

bool TPDFXFA::DataPath(const std::string& path, bool xdp, std::string& xpath) {
  // For example "form1.#subform[0].Name[1]" becomes "/xfa:datasets/xfa:data/form1/Name[2]". After
  // a false return xpath holds an unfinished path and must not be used.
  xpath = xdp ? "/xdp:xdp/xfa:datasets/xfa:data" : "/xfa:datasets/xfa:data";
  std::string name, position;
  for (const std::string& part : Split(path, '.')) {
    // A "#" part adds no level to the data path, whereas TemplateFieldPath turns it into a step of
    // its own.
    if (!part.empty() && part[0] == '#') continue;
    SplitPart(part, name, position);
    if (!IsXMLNCName(name)) return false;
    xpath += "/" + name + position;
  }
  return true;
}

// The same "form1.#subform[0].Name[1]" becomes
// "/xfa:template/xfa:subform[@name='form1']/xfa:subform[1]/xfa:field[@name='Name'][2]" here. The
// last part is always a field, the named parts before it are subforms.
bool TPDFXFA::TemplateFieldPath(const std::string& path, bool xdp, std::string& xpath) {
  xpath = xdp ? "/xdp:xdp/xfa:template" : "/xfa:template";
  const std::vector<std::string> parts = Split(path, '.');
  std::string name, position;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // A last part starting with "#" is not taken as an element name; it falls through to the name
    // check, which refuses it since no XML name holds "#".
    if (!last && !parts[i].empty() && parts[i][0] == '#') {
      SplitPart(parts[i].substr(1), name, position);
      if (!IsXMLNCName(name)) return false;
      xpath += "/xfa:" + name + position;
      continue;
    }
    SplitPart(parts[i], name, position);
    // A name inside the quotes of a predicate: an XML name holds no quote.
    if (!IsXMLName(name)) return false;
    // The position follows the name predicate, so it counts only among siblings of the same name.
    xpath += (last ? "/xfa:field[@name='" : "/xfa:subform[@name='") + name + "']" + position;
  }
  return true;
}

// The result is a suffix for a field path: "/ui/textEdit" gives "/xfa:ui/xfa:textEdit". An empty
// path or a single slash gives an empty suffix, which means the field itself.
bool TPDFXFA::SubElementPath(const std::string& subPath, std::string& xpath) {
  xpath.clear();
  const std::string steps = !subPath.empty() && subPath[0] == '/' ? subPath.substr(1) : subPath;
  if (steps.empty()) return true;
  for (const std::string& step : Split(steps, '/')) {
    if (!IsXMLNCName(step)) return false;
    xpath += "/xfa:" + step;
  }
  return true;
}

std::string TPDFXFA::TemplateNamespace(TXMLDocument& document, bool xdp) {
  // The search goes by local name because the "xfa" prefix can't be bound before this method has
  // found the namespace.
  const TXMLNode node =
      document.SelectSingleNode(xdp ? "/xdp:xdp/*[local-name()='template']" : "/*[local-name()='template']");
  const std::string uri = node.NamespaceURI();
  const std::string stem = kXFATemplateNamespaceStem;
  // The length test demands at least one character between the stem and the final slash, so the
  // length of the version below is never negative.
  if (uri.size() > stem.size() + 1 && uri.compare(0, stem.size(), stem) == 0 && uri.back() == '/') {
    const std::string version = uri.substr(stem.size(), uri.size() - stem.size() - 1);
    bool digits = false, valid = true;
    for (char c : version) {
      digits = digits || (c >= '0' && c <= '9');
      valid = valid && ((c >= '0' && c <= '9') || c == '.');
    }
    // A version such as "3.0" is accepted, dots alone are not; any other namespace falls back to
    // the default one.
    if (digits && valid) return uri;
  }
  return kXFATemplateNamespace;
}

// ---------------------------------------------------------------------------------------------------
// Loading and saving

std::unique_ptr<TXMLDocument> TPDFXFA::Load(TWork work) const {
  // In XDP form both kinds of work share one text. Each call parses it afresh, so changes to the
  // returned document are lost unless Save is called with the same kind of work.
  const std::string& text = IsXDP() ? FXDP : work == TWork::Template ? FTemplate : FDatasets;
  auto document = std::make_unique<TXMLDocument>();
  if (!document->LoadXML(text)) return nullptr;
  // The "xdp" prefix must be bound first, as TemplateNamespace uses it in its query.
  if (IsXDP()) document->RegisterNamespace("xdp", kXDPNamespace);
  document->RegisterNamespace(
      "xfa", work == TWork::Template ? TemplateNamespace(*document, IsXDP()) : std::string(kXFADataNamespace));
  return document;
}

void TPDFXFA::Save(TWork work, const TXMLDocument& document) {
  std::string text = document.Serialise();
  // An empty serialisation leaves the stored text as it was.
  if (text.empty()) return;
  if (IsXDP())
    FXDP = std::move(text);
  else if (work == TWork::Template)
    FTemplate = std::move(text);
  else
    FDatasets = std::move(text);
}

// ---------------------------------------------------------------------------------------------------
// Operations

bool TPDFXFA::HasDatasets() const {
  auto document = Load(TWork::Datasets);
  return document && document->SelectSingleNode(IsXDP() ? "/xdp:xdp/xfa:datasets" : "/xfa:datasets");
}

bool TPDFXFA::HasTemplate() const {
  auto document = Load(TWork::Template);
  return document && document->SelectSingleNode(IsXDP() ? "/xdp:xdp/xfa:template" : "/xfa:template");
}

std::string TPDFXFA::GetDataValue(const std::string& path) const {
  std::string xpath;
  if (!DataPath(path, IsXDP(), xpath)) return std::string();
  auto document = Load(TWork::Datasets);
  if (!document) return std::string();
  // Only the first child counts: an element that begins with another element reads as empty, even
  // if text follows.
  const TXMLNode child = document->SelectSingleNode(xpath).FirstChild();
  return child.NodeType() == xntText ? child.NodeValue() : std::string();
}

void TPDFXFA::SetDataValue(const std::string& path, const std::string& value) {
  std::string xpath;
  if (!DataPath(path, IsXDP(), xpath)) return;
  auto document = Load(TWork::Datasets);
  if (!document) return;
  if (TXMLNode node = document->SelectSingleNode(xpath)) {
    // Text is replaced and an empty element gets a new text node, but a first child of another
    // kind stays untouched. A data element that doesn't exist is not created.
    if (TXMLNode child = node.FirstChild()) {
      if (child.NodeType() == xntText) child.SetNodeValue(value);
    } else {
      node.AppendChild(document->CreateTextNode(value));
    }
  }
  Save(TWork::Datasets, *document);
}

void TPDFXFA::SetFieldAttribute(const std::string& path, const std::string& attribute, const std::string& value) {
  SetSubElementAttribute(path, std::string(), attribute, value);
}

void TPDFXFA::SetSubElementAttribute(const std::string& path, const std::string& subPath, const std::string& attribute,
                                     const std::string& value) {
  std::string field, sub;
  if (!TemplateFieldPath(path, IsXDP(), field) || !SubElementPath(subPath, sub)) return;
  auto document = Load(TWork::Template);
  if (!document) return;
  // No element is created here; EnsureSubElements does that for steps that may be missing.
  document->SelectSingleNode(field + sub).SetAttribute(attribute, value);
  Save(TWork::Template, *document);
}

bool TPDFXFA::SubElementExists(const std::string& path, const std::string& subPath) const {
  std::string field, sub;
  if (!TemplateFieldPath(path, IsXDP(), field) || !SubElementPath(subPath, sub)) return false;
  auto document = Load(TWork::Template);
  return document && document->SelectSingleNode(field + sub);
}

void TPDFXFA::EnsureSubElements(const std::string& path, const std::string& subPath) {
  std::string current, sub;
  if (!TemplateFieldPath(path, IsXDP(), current) || !SubElementPath(subPath, sub)) return;
  auto document = Load(TWork::Template);
  if (!document) return;
  const std::string steps = !subPath.empty() && subPath[0] == '/' ? subPath.substr(1) : subPath;
  if (!steps.empty()) {
    for (const std::string& step : Split(steps, '/')) {
      // Each step is looked up below the one before, so only the missing tail is created: with
      // "ui" present, "ui/textEdit" adds just "textEdit".
      const std::string next = current + "/xfa:" + step;
      if (!document->SelectSingleNode(next)) {
        // The new element takes its parent's namespace, which lets the "xfa:" query of the next
        // step find it. If the field itself is missing there is no parent, and nothing is added.
        if (TXMLNode node = document->SelectSingleNode(current))
          node.AppendChild(document->CreateElement(step, node.NamespaceURI()));
      }
      current = next;
    }
  }
  Save(TWork::Template, *document);
}

}  // namespace kavrel
