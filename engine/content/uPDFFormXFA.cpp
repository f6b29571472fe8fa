// The form's XFA operations: the packets of the AcroForm's XFA entry, and the data values and template
// attributes worked on through a short-lived TPDFXFA.
#include <cmath>
#include <cstdio>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFXFA.h"

namespace kavrel {

namespace {

constexpr const char* kDatasetsPacket = "datasets";
constexpr const char* kTemplatePacket = "template";

// A border thickness: 3 decimals without trailing zeros and point, a blank and the unit.
std::string Thickness(double points) {
  const int length = std::snprintf(nullptr, 0, "%.3f", points);
  std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::snprintf(value.data(), value.size() + 1, "%.3f", points);
  if (!value.empty() && value.find('.') != std::string::npos) {
    while (value.back() == '0') value.pop_back();
    if (value.back() == '.') value.pop_back();
  }
  return value + " pt";
}

// A colour component 0..1 as 0..255, rounded halves to even; out-of-range components are clamped.
int32_t ColorByte(double component) {
  if (!(component > 0)) return 0;
  if (component >= 1) return 255;
  return static_cast<int32_t>(std::nearbyint(component * 255));
}

// The position of the packet's name in the XFA array, -1 when it names none.
int32_t FindPacket(const TPDFArray* array, const std::string& name) {
  for (int32_t i = 0; array && i < array->Count() - 1; i += 2) {
    const auto* entry = PDFCast<TPDFString>(PDFResolved(array->GetItem(i)));
    if (entry && entry->Value == name) return i;
  }
  return -1;
}

// The stream an item refers to; nullptr when it is no reference to a stream.
TPDFStream* ReferredStream(TPDFObject* item) {
  auto* ref = PDFCast<TPDFIndRef>(item);
  return ref ? PDFCast<TPDFStream>(ref->Resolve()) : nullptr;
}

}  // namespace

std::string TPDFForm::GetXFAPacket(const std::string& name) {
  TPDFObject* xfa = FAcroForm->GetValue("XFA", true);
  if (name.empty()) {
    auto* stream = PDFCast<TPDFStream>(xfa);
    return stream ? stream->GetDecodedData() : std::string();
  }
  auto* array = PDFCast<TPDFArray>(xfa);
  const int32_t at = FindPacket(array, name);
  if (at < 0) return std::string();
  TPDFStream* stream = ReferredStream(array->GetItem(at + 1));
  return stream ? stream->GetDecodedData() : std::string();
}

void TPDFForm::SetXFAPacket(const std::string& name, const std::string& text) {
  TPDFObject* xfa = FAcroForm->GetValue("XFA", true);
  if (name.empty()) {
    if (auto* stream = PDFCast<TPDFStream>(xfa)) {
      stream->StoreData(text, true);
      return;
    }
    TPDFStream* stream = FStructure->NewStream(std::string());
    stream->StoreData(text, true);
    if (TPDFIndRef* ref = MakeIndirect(stream))
      FAcroForm->SetValue("XFA", ref);
    else
      FStructure->RemoveObject(stream);
    return;
  }
  auto* array = PDFCast<TPDFArray>(xfa);
  if (!array) {
    array = FStructure->NewArray();
    FAcroForm->SetValue("XFA", array);
  }
  const int32_t at = FindPacket(array, name);
  if (at >= 0) {
    if (TPDFStream* stream = ReferredStream(array->GetItem(at + 1))) {
      stream->StoreData(text, true);
      return;
    }
  }
  TPDFStream* stream = FStructure->NewStream(std::string());
  stream->StoreData(text, true);
  TPDFIndRef* ref = MakeIndirect(stream);
  if (!ref) {
    FStructure->RemoveObject(stream);
    return;
  }
  if (at >= 0) {
    // The name is there without a stream: its partner becomes the new stream, so that the first pair of
    // the name (the one that is read) holds the text.
    array->Replace(at + 1, ref);
  } else {
    array->Add(FStructure->NewString(name, skLiteral));
    array->Add(ref);
  }
}

bool TPDFForm::IsSingleStreamXFA() {
  return PDFCast<TPDFStream>(FAcroForm->GetValue("XFA", true)) != nullptr;
}

std::string TPDFForm::GetXFAFieldValue(const std::string& path) {
  TPDFXFA xfa;
  if (IsSingleStreamXFA())
    xfa.SetXDP(GetXFAPacket(std::string()));
  else
    xfa.SetDatasets(GetXFAPacket(kDatasetsPacket));
  return xfa.HasDatasets() ? xfa.GetDataValue(path) : std::string();
}

bool TPDFForm::SetXFAFieldValue(const std::string& path, const std::string& value) {
  TPDFXFA xfa;
  const bool single = IsSingleStreamXFA();
  if (single)
    xfa.SetXDP(GetXFAPacket(std::string()));
  else
    xfa.SetDatasets(GetXFAPacket(kDatasetsPacket));
  if (!xfa.HasDatasets()) return false;
  xfa.SetDataValue(path, value);
  if (single)
    SetXFAPacket(std::string(), xfa.XDP());
  else
    SetXFAPacket(kDatasetsPacket, xfa.Datasets());
  return true;
}

namespace {

// The frame of the template operations: the template (or the whole XDP) into a TPDFXFA, the work, and
// the text written back. False without a template.
template <class TWork>
bool WithTemplate(TPDFForm& form, TWork work) {
  TPDFXFA xfa;
  const bool single = form.IsSingleStreamXFA();
  if (single)
    xfa.SetXDP(form.GetXFAPacket(std::string()));
  else
    xfa.SetTemplate(form.GetXFAPacket(kTemplatePacket));
  if (!xfa.HasTemplate()) return false;
  work(xfa);
  if (single)
    form.SetXFAPacket(std::string(), xfa.XDP());
  else
    form.SetXFAPacket(kTemplatePacket, xfa.Template());
  return true;
}

// The border element of the field's UI element (made when missing); empty when the field has no UI
// element of the known kinds.
std::string EnsureBorder(TPDFXFA& xfa, const std::string& path) {
  for (const char* name : kXFAUIElements) {
    const std::string ui = std::string("ui/") + name;
    if (!xfa.SubElementExists(path, ui)) continue;
    xfa.EnsureSubElements(path, ui + "/border");
    return ui + "/border";
  }
  return std::string();
}

}  // namespace

bool TPDFForm::SetXFAFieldAccess(const std::string& path, const std::string& attribute, const std::string& value) {
  return WithTemplate(*this, [&](TPDFXFA& xfa) { xfa.SetFieldAttribute(path, attribute, value); });
}

bool TPDFForm::SetXFAFieldBorderWidth(const std::string& path, double width) {
  return WithTemplate(*this, [&](TPDFXFA& xfa) {
    // A width that is no finite number leaves the border as it is.
    if (!std::isfinite(width)) return;
    const std::string border = EnsureBorder(xfa, path);
    if (border.empty()) return;
    if (width > 0) {
      xfa.SetSubElementAttribute(path, border, "presence", "visible");
      xfa.EnsureSubElements(path, border + "/edge");
      xfa.SetSubElementAttribute(path, border + "/edge", "thickness", Thickness(width));
    } else {
      xfa.SetSubElementAttribute(path, border, "presence", "hidden");
    }
  });
}

bool TPDFForm::SetXFAFieldBorderColor(const std::string& path, double r, double g, double b) {
  return WithTemplate(*this, [&](TPDFXFA& xfa) {
    const std::string border = EnsureBorder(xfa, path);
    if (border.empty()) return;
    xfa.SetSubElementAttribute(path, border, "presence", "visible");
    xfa.EnsureSubElements(path, border + "/edge/color");
    xfa.SetSubElementAttribute(
        path, border + "/edge/color", "value",
        std::to_string(ColorByte(r)) + "," + std::to_string(ColorByte(g)) + "," + std::to_string(ColorByte(b)));
  });
}

bool TPDFForm::SetXFAFieldBorderPresence(const std::string& path, const std::string& presence) {
  return WithTemplate(*this, [&](TPDFXFA& xfa) {
    const std::string border = EnsureBorder(xfa, path);
    if (!border.empty()) xfa.SetSubElementAttribute(path, border, "presence", presence);
  });
}

}  // namespace kavrel
