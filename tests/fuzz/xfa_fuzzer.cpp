// XFA packets from the input: loading, XPath selection, data values, template attributes and
// sub-elements, and serialising, on the XML layer directly, on a TPDFXFA and through a form's packets.
// Input: a flag byte, a path up to the first NUL byte, then the packet text. Whatever loaded must
// serialise to a text that loads again.
#include <strings.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFXFA.h"
#include "engine/document/uPDFDocument.h"
#include "platform/pfXML.h"

using namespace kavrel;

namespace {

// The document is built on the first call and then shared by all later runs, so edits made through
// the returned form act on the same object from one input to the next.
TPDFForm& Form() {
  static std::unique_ptr<TPDFDocument> document = [] {
    auto d = std::make_unique<TPDFDocument>();
    d->NewDocument();
    d->CreateAcroForm();
    d->LoadForm();
    return d;
  }();
  return *document->Form();
}

// An empty name counts as UTF-8, the default of XML when none is declared; case is ignored.
bool IsUtf8(const std::string& encoding) {
  return encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0;
}

void XMLLayer(const std::string& path, const std::string& packet) {
  TXMLDocument doc;
  if (!doc.LoadXML(packet)) return;
  doc.RegisterNamespace("xdp", kXDPNamespace);
  doc.RegisterNamespace("xfa", kXFADataNamespace);
  // The result is not tested for a match, so the node calls below must also cope with a path that
  // selects nothing.
  TXMLNode node = doc.SelectSingleNode(path);
  TXMLNode child = node.FirstChild();
  (void)child.NodeValue();
  // A control character and a lone continuation byte, which is not valid UTF-8: the serialiser has
  // to turn even these into text that loads again.
  child.SetNodeValue("v\x01\x80");
  node.SetAttribute("a", "<&'\">");
  node.AppendChild(doc.CreateTextNode("t"));
  node.AppendChild(doc.CreateElement("e", node.NamespaceURI()));
  doc.DocumentElement().AppendChild(doc.CreateElement("f", ""));
  const std::string written = doc.Serialise();
  TXMLDocument again;
  // The encoding is tested first, so a document that declares another encoding is serialised but
  // not reloaded.
  if (IsUtf8(doc.Encoding()) && !again.LoadXML(written)) __builtin_trap();
}

void XFALayer(uint8_t flags, const std::string& path, const std::string& packet) {
  TPDFXFA xfa;
  switch (flags % 3) {
    case 0:
      xfa.SetXDP(packet);
      break;
    case 1:
      xfa.SetDatasets(packet);
      break;
    default:
      xfa.SetTemplate(packet);
  }
  (void)xfa.HasDatasets();
  (void)xfa.HasTemplate();
  (void)xfa.GetDataValue(path);
  xfa.SetDataValue(path, "value");
  xfa.SetFieldAttribute(path, "access", "open");
  // The low bits serve twice: flags 13 picks SetDatasets above (13 % 3 = 1) and here index 3,
  // wrapped to the size of the list.
  const std::string ui = std::string("ui/") + kXFAUIElements[(flags >> 2) % kXFAUIElements.size()];
  if (xfa.SubElementExists(path, ui)) {
    xfa.EnsureSubElements(path, ui + "/border/edge/color");
    xfa.SetSubElementAttribute(path, ui + "/border", "presence", "hidden");
  }
}

void FormLayer(uint8_t flags, const std::string& path, const std::string& packet) {
  TPDFForm& form = Form();
  const bool single = flags & 0x40;
  // Bit 0x40 wins over 0x80: flags 0xC0 gives the empty name, 0x80 "template" and 0 "datasets".
  form.SetXFAPacket(single ? "" : (flags & 0x80 ? "template" : "datasets"), packet);
  (void)form.GetXFAFieldValue(path);
  form.SetXFAFieldValue(path, "x");
  // Widths run from 0 to 3.75 in quarter steps; low bits of 10 give 2.5.
  form.SetXFAFieldBorderWidth(path, (flags & 0x0F) / 4.0);
  form.SetXFAFieldBorderColor(path, 1, 0.5, 0);
  form.SetXFAFieldBorderPresence(path, "visible");
  form.SetXFAFieldAccess(path, "access", "readOnly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const char* begin = reinterpret_cast<const char*>(data + 1);
  const std::string rest(begin, size - 1);
  const size_t nul = rest.find('\0');
  // Without a NUL byte the path is empty and everything after the flag byte is the packet.
  const std::string path = nul == std::string::npos ? std::string() : rest.substr(0, nul);
  const std::string packet = nul == std::string::npos ? rest : rest.substr(nul + 1);
  XMLLayer(path, packet);
  XFALayer(flags, path, packet);
  FormLayer(flags, path, packet);
  return 0;
}
