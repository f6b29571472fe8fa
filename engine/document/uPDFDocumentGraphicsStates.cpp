// Resources the drawing of pages asks for again and again, made once per document: graphics states of an
// opacity and of a blend mode, separation colour spaces with a CMYK tint function, text styles (the
// painter's text and line settings under a name), and PostScript XObjects.
#include <algorithm>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

namespace {

// The position in the table is the mode number SetBlendMode takes: 0 is Normal, 1 Multiply, 15
// Luminosity.
constexpr const char* kBlendModeNames[16] = {
    "Normal",    "Multiply",  "Screen",     "Overlay",   "Darken", "Lighten",    "ColorDodge", "ColorBurn",
    "HardLight", "SoftLight", "Difference", "Exclusion", "Hue",    "Saturation", "Color",      "Luminosity"};

// The PDF text rendering modes that stroke glyph outlines: 1 and 2, and their clipping
// counterparts 5 and 6. ApplyStyle restores line settings for these.
bool StrokingTextMode(int32_t mode) {
  return mode == 1 || mode == 2 || mode == 5 || mode == 6;
}

}  // namespace

// ---- Graphics states -------------------------------------------------------------------------------------

void TPDFDocument::SetTransparency(int32_t percent) {
  // The record is looked up by the percentage as asked for, before clamping. 100 and 150 therefore
  // get a state each, both with opacity 1.
  auto found = std::find_if(FTransparencies.begin(), FTransparencies.end(),
                            [percent](const TPDFTransparency& t) { return t.Value == percent; });
  if (found == FTransparencies.end()) {
    TPDFStructure& s = *FStructure;
    // An opacity outside 0..1 is no opacity a reader takes: asking for more than 100 % is full opacity,
    // less than 0 % none.
    const double opacity = std::clamp(percent, 0, 100) / 100.0;
    TPDFDictionary* state = s.NewDictionary();
    state->SetValue("Type", s.SharedName("ExtGState"));
    // Also ends a soft mask still in force, which would otherwise go on shaping the opacity.
    state->SetValue("SMask", s.SharedName("None"));
    // The lower-case key governs filling and the upper-case one stroking; both get the same value,
    // so 40 percent writes 0.4 twice.
    state->SetValue("ca", s.NewNumeric(opacity));
    state->SetValue("CA", s.NewNumeric(opacity));
    TPDFTransparency record;
    record.Value = percent;
    record.ResourceName = NewResourceName("cKVLGS");
    record.Reference = AddObjectReference(state);
    FTransparencies.push_back(std::move(record));
    // The iterator is taken anew because push_back may have moved the vector's storage.
    found = FTransparencies.end() - 1;
  }
  // Without a page tree the state has still been made and recorded, and a later call with the same
  // percentage finds it.
  if (!FPageTree) return;
  // The resource is added under its name as well as selected in the painter, since page content
  // refers to a graphics state by a name that the page's resources must define.
  FPageTree->AddExtGStateResource(found->ResourceName, found->Reference);
  FPageTree->Painter().SetExtGState(found->ResourceName);
}

// Works like SetTransparency, with one record per mode number. The state holds no opacity entries,
// and a PDF graphics state changes just the parameters it lists, so an opacity set earlier stays
// in force.
void TPDFDocument::SetBlendMode(uint8_t mode) {
  auto found =
      std::find_if(FBlendModes.begin(), FBlendModes.end(), [mode](const TPDFBlendModeGS& b) { return b.Mode == mode; });
  if (found == FBlendModes.end()) {
    TPDFStructure& s = *FStructure;
    TPDFDictionary* state = s.NewDictionary();
    state->SetValue("Type", s.SharedName("ExtGState"));
    // A number beyond the table is drawn as Normal but recorded under itself: mode 20 gets its own
    // state, apart from that of mode 0.
    state->SetValue("BM", s.NewName(kBlendModeNames[mode < 16 ? mode : 0]));
    TPDFBlendModeGS record;
    record.Mode = mode;
    record.ResourceName = NewResourceName("cKVLGS");
    record.Reference = AddObjectReference(state);
    FBlendModes.push_back(std::move(record));
    found = FBlendModes.end() - 1;
  }
  if (!FPageTree) return;
  FPageTree->AddExtGStateResource(found->ResourceName, found->Reference);
  FPageTree->Painter().SetExtGState(found->ResourceName);
}

// ---- Separation colours ----------------------------------------------------------------------------------

bool TPDFDocument::AddSeparationColor(const std::string& name, double cyan, double magenta, double yellow,
                                      double black) {
  // FindSeparationColor reports a miss through an empty Name, so an empty name must not be
  // registered: it could not be told from a miss. A name already present is refused too, and its
  // first definition stays.
  if (!FindSeparationColor(name).Name.empty() || name.empty()) return false;
  TPDFStructure& s = *FStructure;
  TPDFSeparationColor record;
  record.Name = name;
  record.ResourceName = NewResourceName("cKVLCS");
  TPDFDictionary* function = s.NewDictionary();
  // An exponential function that, with N = 1, runs straight from C0 (no ink) to C1 (the full
  // colour). A cyan of 0.8 at tint 0.5 gives 0.4. Range cuts results to 0..1, so components are
  // meant on that scale and not as percentages.
  function->SetValue("FunctionType", s.NewNumeric(2));
  function->SetValue("Domain", s.NewArrayOfIntegers({0, 1}));
  function->SetValue("Range", s.NewArrayOfIntegers({0, 1, 0, 1, 0, 1, 0, 1}));
  function->SetValue("N", s.NewNumeric(1));
  function->SetValue("C0", s.NewArrayOfIntegers({0, 0, 0, 0}));
  function->SetValue("C1", s.NewArrayOfDoubles({cyan, magenta, yellow, black}));
  TPDFIndRef* functionRef = AddObjectReference(function);
  // The four parts must stand in this order: family, colorant name, alternate space, tint
  // function. A device without that colorant shows the CMYK result of the function.
  TPDFArray* space =
      s.NewArrayOfObjects({s.SharedName("Separation"), s.NewName(name), s.SharedName("DeviceCMYK"), functionRef});
  record.Reference = AddObjectReference(space);
  FSeparationColors.push_back(std::move(record));
  return true;
}

// Returns a copy, which stays usable when FSeparationColors grows; a default record with an empty
// Name means not found.
TPDFDocument::TPDFSeparationColor TPDFDocument::FindSeparationColor(const std::string& name) const {
  for (const TPDFSeparationColor& c : FSeparationColors)
    if (c.Name == name) return c;
  return TPDFSeparationColor();
}

// ---- PostScript XObjects ---------------------------------------------------------------------------------

TPDFIndRef* TPDFDocument::NewPostScriptXObject(const std::string& code) {
  TPDFStream* stream = FStructure->NewStream(std::string());
  stream->Dictionary()->SetValue("Subtype", FStructure->SharedName("PS"));
  stream->StoreData(code, true);
  return AddObjectReference(stream);
}

// ---- Text styles -----------------------------------------------------------------------------------------

int32_t TPDFDocument::FindStyle(const std::string& name) const {
  for (size_t i = 0; i < FStyles.size(); ++i)
    if (FStyles[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}

// Takes a snapshot of the painter's settings; later changes to the painter don't reach the style.
// Without a page tree there is no painter to read, and nothing is saved.
void TPDFDocument::SaveStyle(const std::string& name) {
  if (!FPageTree) return;
  const TPDFPainter& p = FPageTree->Painter();
  TPDFStyle style;
  style.Name = name;
  // The painter's font counts when it is one of this document's fonts.
  if (const TPDFPainterFont* font = p.GetFont())
    for (const auto& f : FFonts)
      if (f.get() == font) style.Font = f->GetFontObjectId();
  style.FontSize = p.GetFontSize();
  style.TextColor = p.GetTextColorOperator();
  style.Alignment = p.TextAlignment;
  style.TextScaling = p.GetTextScaling();
  style.CharSpacing = p.GetTextCharSpacing();
  style.WordSpacing = p.GetTextWordSpacing();
  style.LineSpacing = p.GetTextSpacing();
  style.HighlightMode = p.HighlightStyle;
  style.UnderlineMode = p.UnderlineStyle;
  style.HighlightColor = p.GetTextHighlightColorOperator();
  style.UnderlineColor = p.GetTextUnderlineColorOperator();
  style.UnderlineDash = p.GetTextUnderlineDashOn();
  style.UnderlineGap = p.GetTextUnderlineDashOff();
  style.TextMode = p.GetTextMode();
  style.LineColor = p.GetLineColorOperator();
  style.LineWidth = p.GetLineWidth();
  style.LineDash = p.GetLineDashOperator();
  style.TextRise = p.GetTextRise();
  style.UnderlineWidth = p.GetTextUnderlineWidth();
  style.UnderlineDistance = p.GetTextUnderlineDistance();
  style.Kerning = p.Kerning;
  // Saving under a known name overwrites the style in its place, which keeps names unique in
  // FStyles; FindStyle and RemoveStyle rely on that, as they stop at the first match.
  const int32_t at = FindStyle(name);
  if (at >= 0)
    FStyles[static_cast<size_t>(at)] = std::move(style);
  else
    FStyles.push_back(std::move(style));
}

// Answers false, with the painter untouched, when the name is unknown or there is no page tree.
// True doesn't promise the font: if that is gone, the other settings are still applied.
bool TPDFDocument::ApplyStyle(const std::string& name) {
  const int32_t at = FindStyle(name);
  if (at < 0 || !FPageTree) return false;
  const TPDFStyle& style = FStyles[static_cast<size_t>(at)];
  TPDFPainter& p = FPageTree->Painter();
  // A font the document no longer has is left out; the painter keeps its own.
  TPDFFont* font = nullptr;
  // The font is found again by its id, since the style holds no pointer that could outlive it. Id
  // 0 means that the style was saved without a font of this document.
  for (const auto& f : FFonts)
    if (style.Font != 0 && f->GetFontObjectId() == style.Font) font = f.get();
  // The size travels with the font, so when the font is missing the painter keeps its own size as
  // well.
  if (font) {
    FPageTree->AddFontResource(font);
    p.SelectFont(font, style.FontSize);
  }
  p.SetTextColorOperator(style.TextColor);
  p.TextAlignment = style.Alignment;
  p.SetTextScaling(style.TextScaling);
  p.SetTextCharSpacing(style.CharSpacing);
  p.SetTextWordSpacing(style.WordSpacing);
  p.SetTextSpacing(style.LineSpacing);
  p.HighlightStyle = style.HighlightMode;
  p.UnderlineStyle = style.UnderlineMode;
  p.SetTextHighlightColorOperator(style.HighlightColor);
  p.SetTextUnderlineColorOperator(style.UnderlineColor);
  p.SetTextUnderlineDash(style.UnderlineDash, style.UnderlineGap);
  p.SetTextMode(style.TextMode);
  // Line colour, width and dash also serve ordinary line drawing, so they are left alone unless
  // the text mode strokes outlines. A style saved in mode 0 holds them too, but applying it
  // doesn't change them.
  if (StrokingTextMode(style.TextMode)) {
    p.SetLineColorOperator(style.LineColor);
    p.SetLineWidth(style.LineWidth);
    p.SetLineDashOperator(style.LineDash);
  }
  // Selecting the font set the underline width and distance from the size; the style's come last.
  p.SetTextRise(style.TextRise);
  p.SetTextUnderlineWidth(style.UnderlineWidth);
  p.SetTextUnderlineDistance(style.UnderlineDistance);
  p.Kerning = style.Kerning;
  return true;
}

// Erasing moves the later styles down by one, so an index from FindStyle must not be kept across
// this call.
bool TPDFDocument::RemoveStyle(const std::string& name) {
  const int32_t at = FindStyle(name);
  if (at < 0) return false;
  FStyles.erase(FStyles.begin() + at);
  return true;
}

}  // namespace kavrel
