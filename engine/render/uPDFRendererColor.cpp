// The renderer's colour spaces: the reduction of PDF colour spaces to the internal names the colour
// operators understand, the Separation entries with their tint cache, and the entries of CalGray, Lab,
// Indexed and DeviceN spaces.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/render/uPDFRenderer.h"

namespace kavrel {

namespace {

// Turns a colour space named in page content into a short internal name such as "DeviceRGB" or
// "Lab2", and turns such a name plus component values into a colour. ResolveColorSpaceName looks
// the resource up and ClassifyColorSpaceArray sorts its array, adding an entry to SeparationColors
// or ColorSpaceEntries where the space needs data of its own. The digits ending an internal name
// are that entry's position counted from 1, so entries must keep their places while names are in
// use. SeparationEntry and ColorSpaceEntry parse the name back, and TintToColor and PaintsNothing
// go through them.
constexpr int32_t kMaxColorSpaceNesting = 8;
constexpr size_t kMaxSpaceName = 50;

// The first test is written as a negation because every comparison with NaN is false, so NaN ends
// as 0 and never reaches the cast. Between the bounds the value is scaled and rounded: 0.2 gives
// 51.
uint8_t ClampedByte(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  return static_cast<uint8_t>(std::nearbyint(v * 255));
}

// Red sits in the low byte and blue in the third: (1, 0.2, 0) gives 0 * 65536 + 51 * 256 + 255 =
// 13311, or 0x0033FF.
TColor ComponentsToColor(double r, double g, double b) {
  return static_cast<TColor>(ClampedByte(b)) * 65536 + static_cast<TColor>(ClampedByte(g)) * 256 + ClampedByte(r);
}

// Follows a reference through the owner's ResolveObject when an owner is given, else through the
// reference itself. A null array or an item that is not a name gives null, so callers need only
// one test.
const TPDFName* NameItem(const TPDFArray* array, int32_t index, const TPDFSeparationColor* owner) {
  if (!array) return nullptr;
  TPDFObject* item = array->GetItem(index);
  if (auto* r = PDFCast<TPDFIndRef>(item)) item = owner ? owner->ResolveObject(r) : r->Resolve();
  return PDFCast<TPDFName>(item);
}

}  // namespace

// ---- TPDFSeparationColor ----------------------------------------------------------------------------

TPDFSeparationColor::TPDFSeparationColor(TPDFArray* array, std::string resourceName)
    : ResourceName(std::move(resourceName)) {
  if (!array) return;
  const int32_t count = array->Count();
  if (count > 1)
    if (const TPDFName* name = NameItem(array, 1, this)) Colorant = name->Value;
  if (count > 2) {
    // The alternate is kept unresolved here, and AlternateEntry builds a space from it only when
    // SetTint first needs one.
    FAlternate = array->GetItem(2);
    TPDFObject* alternate = PDFResolved(array->GetItem(2));
    if (auto* name = PDFCast<TPDFName>(alternate)) {
      AlternateSpace = name->Value;
    } else if (auto* list = PDFCast<TPDFArray>(alternate)) {
      if (const TPDFName* first = NameItem(list, 0, this)) {
        AlternateSpace = first->Value;
        // An ICC profile stream that names an Alternate is treated as that space. Otherwise the
        // name stays "ICCBased", and SetTint tells CMYK from RGB by the tint transform's output
        // count.
        if (AlternateSpace == "ICCBased" && list->Count() > 1)
          if (auto* stream = PDFCast<TPDFStream>(PDFResolved(list->GetItem(1))))
            if (auto* alt = PDFCast<TPDFName>(PDFResolved(stream->Dictionary()->GetValue("Alternate", false))))
              AlternateSpace = alt->Value;
      }
    }
  }
  if (count > 3) TintTransform = CreatePDFFunction(PDFResolved(array->GetItem(3)));
}

TPDFColorSpaceEntry* TPDFSeparationColor::AlternateEntry() {
  // The flag is set before the attempt, so an alternate that gives no entry is remembered as null
  // and not built again for each tint.
  if (!FAlternateRead) {
    FAlternateRead = true;
    FAlternateEntry = TPDFColorSpaceEntry::Create(FAlternate, [this](TPDFObject* object) {
      auto* r = PDFCast<TPDFIndRef>(object);
      return r ? ResolveObject(r) : object;
    });
    // Palettes and tint transforms inside the alternate are not an alternate.
    if (FAlternateEntry && (FAlternateEntry->Kind() == TPDFColorSpaceEntry::TKind::Indexed ||
                            FAlternateEntry->Kind() == TPDFColorSpaceEntry::TKind::DeviceN))
      FAlternateEntry.reset();
  }
  return FAlternateEntry.get();
}

TPDFObject* TPDFSeparationColor::ResolveObject(TPDFIndRef* reference) const {
  if (!reference) return nullptr;
  return OnResolve ? OnResolve(reference) : reference->Resolve();
}

// Leaves the result in Color and Text, which hold only the latest tint, so a caller must read them
// before the next call on the same entry.
void TPDFSeparationColor::SetTint(double tint) {
  if (tint == 0) tint = 0;  // -0 and 0 are one tint
  // NaN is worked out afresh each time: it has many bit patterns, and each could take a cache slot
  // of its own.
  const bool cacheable = !std::isnan(tint);
  const uint64_t key = std::bit_cast<uint64_t>(tint);
  if (cacheable) {
    auto found = FIndex.find(key);
    if (found != FIndex.end()) {
      Color = FColors[found->second];
      Text = FTexts[found->second];
      return;
    }
  }
  // Black, with mid grey as its PostScript text, is what remains when there is no usable transform
  // or no branch below fits.
  Color = 0;
  Text = "0.5 setgray";
  if (TintTransform && TintTransform->InputCount() >= 1) {
    const int32_t outputs = TintTransform->OutputCount();
    // Both the output count and the alternate's name must agree. A DeviceCMYK alternate whose
    // transform gives 3 outputs is neither cmyk nor rgb here and goes on to AlternateEntry.
    const bool cmyk = outputs == 4 && (AlternateSpace == "DeviceCMYK" || AlternateSpace == "ICCBased");
    const bool rgb = !cmyk && outputs == 3 &&
                     (AlternateSpace == "DeviceRGB" || AlternateSpace == "CalRGB" || AlternateSpace == "ICCBased");
    // Outputs the transform did not deliver read as 0, so the fixed indexes below stay within
    // FOutputs.
    auto output = [this](size_t i) { return i < FOutputs.size() ? FOutputs[i] : 0.0; };
    try {
      if (cmyk || rgb) {
        FInputs.assign(1, tint);
        TintTransform->Evaluate(FInputs, FOutputs);
        ++FEvaluations;
      }
      if (cmyk) {
        TPDFSimpleColorManager manager;
        TRGBColor rgbColor;
        manager.CMYKToRGB({output(0), output(1), output(2), output(3)}, rgbColor);
        Color = ComponentsToColor(rgbColor.R, rgbColor.G, rgbColor.B);
        // The PostScript custom colour wants the CMYK of the solid colorant and the tint apart, so
        // the transform runs again at 1.0. This overwrites FOutputs, so Color has to be computed
        // first.
        FInputs.assign(1, 1.0);
        TintTransform->Evaluate(FInputs, FOutputs);
        Text.clear();
        for (size_t i = 0; i < 4; ++i) Text += FormatPSNumber(output(i));
        // The colorant's name escaped, so that no name can end the string.
        Text += '(';
        Text += EscapePSString(Colorant);
        Text += ") findcmykcustomcolor ";
        Text += FormatPSNumber(tint);
        Text += "setcustomcolor";
      } else if (rgb) {
        Color = ComponentsToColor(output(0), output(1), output(2));
        Text.clear();
        for (size_t i = 0; i < 3; ++i) Text += FormatPSNumber(output(i));
        Text += "setrgbcolor";
      } else if (TPDFColorSpaceEntry* space = AlternateEntry()) {
        // Any other alternate: grey (DeviceGray, ICCBased with one component, CalGray) or a
        // colorimetric space, through its own conversion.
        FInputs.assign(1, tint);
        TintTransform->Evaluate(FInputs, FOutputs);
        ++FEvaluations;
        double rgbColor[3];
        space->ToRGB(FOutputs.data(), FOutputs.size(), rgbColor);
        Color = ComponentsToColor(rgbColor[0], rgbColor[1], rgbColor[2]);
        Text.clear();
        if (space->Kind() == TPDFColorSpaceEntry::TKind::Gray) {
          Text = FormatPSNumber(rgbColor[0]) + "setgray";
        } else {
          for (double v : rgbColor) Text += FormatPSNumber(v);
          Text += "setrgbcolor";
        }
      }
    } catch (const EPDFFunctionError&) {
      // A tint transform that divides by zero paints as one without a usable transform.
      Color = 0;
      // Both fields are reset because the second evaluation of the CMYK branch can throw after
      // Color was already set.
      Text = "0.5 setgray";
    }
  }
  // FIndex stores one position that serves all three vectors, so they must grow together. Once the
  // cache is full, further tints are still computed but not stored. The fallback colour is cached
  // like any other result.
  if (cacheable && FTints.size() < TPDFRenderer::kMaxTintCache) {
    FIndex.emplace(key, FTints.size());
    FTints.push_back(tint);
    FColors.push_back(Color);
    FTexts.push_back(Text);
  }
}

// ---- Colour spaces of the renderer --------------------------------------------------------------------

std::string TPDFRenderer::ResolveColorSpaceName(std::string_view name, std::string* patternBase) {
  std::string result;
  // Cleared before any return, so a space without an underlying one leaves no base from an earlier
  // Pattern.
  if (patternBase) patternBase->clear();
  // Names arrive with their slash. These four are settled before the resources are consulted, so a
  // resource of the same name does not replace them.
  if (name == "/DeviceRGB") return "DeviceRGB";
  if (name == "/DeviceGray") return "DeviceGray";
  if (name == "/DeviceCMYK") return "DeviceCMYK";
  if (name == "/Pattern") return "Pattern";
  if (!name.empty()) {
    TPDFObject* space = Resolved(NamedResource(FResources, "ColorSpace", name.substr(1)));
    if (auto* array = PDFCast<TPDFArray>(space)) {
      result = ClassifyColorSpaceArray(array, name, 0, patternBase);
    } else if (auto* family = PDFCast<TPDFName>(space)) {
      // A resource that names a family of its own: a device space or Pattern, as the readers take it.
      const std::string& f = family->Value;
      if (f == "DeviceRGB" || f == "DeviceGray" || f == "DeviceCMYK" || f == "Pattern") result = f;
    }
  }
  // An empty result stands for every failure: no name, no such resource, or an array that could
  // not be classified.
  if (result.empty()) return "DeviceGray";
  // An ICCBased Alternate name comes straight from the document and may have any length, hence the
  // cut.
  if (result.size() > kMaxSpaceName) result.resize(kMaxSpaceName);
  return result;
}

std::string TPDFRenderer::ClassifyColorSpaceArray(TPDFArray* array, std::string_view resourceName, int32_t depth,
                                                  std::string* patternBase) {
  // An empty string tells the caller that the space is unusable. The depth grows by one for each
  // Pattern base that is itself an array.
  if (!array || depth > kMaxColorSpaceNesting) return std::string();
  auto* family = PDFCast<TPDFName>(Resolved(array->GetItem(0)));
  if (!family) return std::string();
  const std::string& f = family->Value;
  if (f == "ICCBased") {
    auto* stream = PDFCast<TPDFStream>(Resolved(array->GetItem(1)));
    if (!stream) return std::string();
    // A numeric N decides before Alternate is looked at: 1 is grey, 3 is RGB, and any other
    // number, not just 4, is taken as CMYK.
    if (auto* n = PDFCast<TPDFNumeric>(Resolved(stream->Dictionary()->GetValue("N", false)))) {
      if (n->Value == 1) return "DeviceGray";
      if (n->Value == 3) return "DeviceRGB";
      return "DeviceCMYK";
    }
    if (auto* alternate = PDFCast<TPDFName>(Resolved(stream->Dictionary()->GetValue("Alternate", false))))
      return alternate->Value;
    return "DeviceRGB";
  }
  if (f == "Separation") {
    // Separation entries are found by resource name, so selecting the same name again reuses the
    // entry together with its tint cache.
    const std::string key(resourceName);
    size_t index;
    auto found = FSeparationIndex.find(key);
    if (found != FSeparationIndex.end()) {
      index = found->second;
    } else {
      auto entry = std::make_unique<TPDFSeparationColor>(array, key);
      // Set before the entry is first used, so the references AlternateEntry meets later go
      // through the renderer's hook.
      entry->OnResolve = OnResolve;
      index = SeparationColors.size();
      SeparationColors.push_back(std::move(entry));
      FSeparationIndex[key] = index;
    }
    return "Separation" + std::to_string(index + 1);
  }
  if (f == "CalGray" || f == "Lab" || f == "Indexed" || f == "DeviceN") {
    // Keyed by the array object instead of the resource name, so two names for one array share an
    // entry.
    auto found = FColorSpaceIndex.find(array);
    size_t index;
    if (found != FColorSpaceIndex.end()) {
      index = found->second;
    } else {
      // Checked after the lookup, so spaces already known still work when the table is full; a new
      // one is refused.
      if (ColorSpaceEntries.size() >= kMaxColorSpaceEntries) return std::string();
      std::unique_ptr<TPDFColorSpaceEntry> entry =
          TPDFColorSpaceEntry::Create(array, [this](TPDFObject* object) { return Resolved(object); });
      if (!entry) return std::string();
      index = ColorSpaceEntries.size();
      ColorSpaceEntries.push_back(std::move(entry));
      FColorSpaceIndex.emplace(array, index);
    }
    // The four families share one numbering: a Lab space added after two Indexed ones is "Lab3".
    return f + std::to_string(index + 1);
  }
  if (f == "DeviceGray" || f == "DeviceCMYK") return f;
  if (f == "CalRGB") return "DeviceRGB";
  if (f == "Pattern") {
    if (patternBase && array->Count() > 1) {
      TPDFObject* base = Resolved(array->GetItem(1));
      std::string found;
      if (auto* n = PDFCast<TPDFName>(base)) {
        if (n->Value == "DeviceGray" || n->Value == "DeviceRGB" || n->Value == "DeviceCMYK") found = n->Value;
        if (n->Value == "G" || n->Value == "RGB" || n->Value == "CMYK")
          found = n->Value == "G" ? "DeviceGray" : n->Value == "RGB" ? "DeviceRGB" : "DeviceCMYK";
      } else if (auto* a = PDFCast<TPDFArray>(base)) {
        // A Separation base is an entry of its own, apart from the resource's Pattern space.
        found = ClassifyColorSpaceArray(a, std::string(resourceName) + " base", depth + 1);
      }
      // A Pattern base is refused because the interpreter's ColorFromOperands would then take
      // another pattern name instead of components. An overlong name is dropped, not cut, and the
      // base stays empty.
      if (found != "Pattern" && found.size() <= kMaxSpaceName) *patternBase = std::move(found);
    }
    return "Pattern";
  }
  // Families not handled above end here, as does an array that names DeviceRGB itself.
  return "DeviceRGB";
}

bool TPDFRenderer::PaintsNothing(bool stroke) const {
  const std::string& space = stroke ? State.StrokeColorSpace : State.FillColorSpace;
  // Separation names are tried first, then the other numbered spaces. Device spaces and Pattern
  // have no entry and give false.
  if (const TPDFSeparationColor* entry = SeparationEntry(space)) return entry->PaintsNothing();
  const TPDFColorSpaceEntry* entry = ColorSpaceEntry(space);
  return entry && entry->PaintsNothing();
}

TPDFColorSpaceEntry* TPDFRenderer::ColorSpaceEntry(std::string_view spaceName) const {
  size_t digits = 0;
  // Counts digits from the end and stops at ten, enough to reject numbers over nine digits before
  // they are computed. "Indexed12" has 2 digits, family "Indexed" and number 12, which is
  // ColorSpaceEntries[11].
  while (digits < spaceName.size() && digits < 10) {
    const char c = spaceName[spaceName.size() - 1 - digits];
    if (c < '0' || c > '9') break;
    ++digits;
  }
  if (digits == 0 || digits > 9) return nullptr;
  const std::string_view family = spaceName.substr(0, spaceName.size() - digits);
  if (family != "CalGray" && family != "Lab" && family != "Indexed" && family != "DeviceN") return nullptr;
  size_t number = 0;
  for (char c : spaceName.substr(family.size())) number = number * 10 + static_cast<size_t>(c - '0');
  if (number == 0 || number > ColorSpaceEntries.size()) return nullptr;
  return ColorSpaceEntries[number - 1].get();
}

TPDFSeparationColor* TPDFRenderer::SeparationEntry(std::string_view spaceName) const {
  if (spaceName.size() < 10 || spaceName.substr(0, 10) != "Separation") return nullptr;
  size_t number = 0;
  std::string_view digits = spaceName.substr(10);
  if (digits.empty() || digits.size() > 9) return nullptr;
  for (char c : digits) {
    if (c < '0' || c > '9') return nullptr;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  // Zero is refused because numbering starts at 1, and number - 1 would wrap around.
  if (number == 0 || number > SeparationColors.size()) return nullptr;
  return SeparationColors[number - 1].get();
}

TColor TPDFRenderer::TintToColor(std::string_view spaceName, TPDFFunction* function, double t) {
  std::vector<double> inputs{t}, outputs;
  auto output = [&outputs](size_t i) { return i < outputs.size() ? outputs[i] : 0.0; };
  // Without a function the outputs stay as they were, so missing components read as 0: black in
  // RGB and grey, no ink in CMYK.
  auto evaluate = [&]() {
    if (function) function->Evaluate(inputs, outputs);
  };
  if (spaceName == "DeviceRGB") {
    evaluate();
    return ColorManager.RGBToColor({output(0), output(1), output(2)});
  }
  if (spaceName.substr(0, std::min<size_t>(spaceName.size(), 10)) == "Separation") {
    TPDFSeparationColor* entry = SeparationEntry(spaceName);
    if (!entry) return 0xFFFFFF;
    // Preset to full tint, so a Separation space without a function shows its solid colorant.
    outputs.assign(1, 1.0);
    evaluate();
    entry->SetTint(output(0));
    return entry->Color;
  }
  if (spaceName == "DeviceCMYK") {
    evaluate();
    TRGBColor rgb;
    ColorManager.CMYKToRGB({output(0), output(1), output(2), output(3)}, rgb);
    return ColorManager.RGBToColor(rgb);
  }
  if (spaceName == "DeviceGray") {
    evaluate();
    // 65793 is 0x010101, which copies the grey byte into all three components: 0.2 gives 51 and so
    // 0x333333.
    return static_cast<TColor>(ClampedByte(output(0))) * 65793;
  }
  if (TPDFColorSpaceEntry* entry = ColorSpaceEntry(spaceName)) {
    evaluate();
    return entry->ToColor(outputs.data(), outputs.size());
  }
  // White is the answer for a space that has no entry and is not a device space, Pattern included.
  return 0xFFFFFF;
}

}  // namespace kavrel
