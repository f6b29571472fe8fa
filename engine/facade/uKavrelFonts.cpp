// The facade's font methods: adding fonts to the selected document, the registered fonts, the selected
// font's names, kind, widths, encoding, flags, embedded program and kerning, and the kerning mode.
#include <array>
#include <string_view>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The Windows character set of each character set number 1..19 of AddSubsettedFont.
constexpr std::array<uint8_t, 19> kSubsetCharSets = {0,   1,   2,   128, 129, 134, 136, 255, 130, 177,
                                                     178, 161, 162, 163, 222, 238, 204, 77,  186};

// True when the file starts like a TrueType or OpenType font or font collection.
bool LooksLikeFontFile(const std::string& path) {
  // Only the first four bytes are read. A file that is shorter than that, so that Read returns
  // another count, is refused before any comparison.
  TFileStream file(path);
  char head[4] = {};
  if (file.Read(head, 4) != 4) return false;
  const std::string_view tag(head, 4);
  // The first tag starts with a zero byte, which would end an ordinary literal at length 0, so its
  // length of 4 is given explicitly. The other three are plain text and need no length.
  return tag == std::string_view("\0\1\0\0", 4) || tag == "true" || tag == "ttcf" || tag == "OTTO";
}

}  // namespace

// The common last step of the Add methods: a null font becomes handle 0 and leaves the selection
// as it was, while a real one is selected and answered by its object id.
TKavrelHandle TKavrel::SelectAddedFont(TPDFFont* font) {
  if (!font) return 0;
  SelectFont(font->GetFontObjectId());
  return font->GetFontObjectId();
}

// embed 1 and 2 both embed, and 2 also turns on the third argument. Other values are not refused
// but mean no embedding. The last argument is off only in kerning mode 2, so UseKerning has to be
// called before the font is added.
TKavrelHandle TKavrel::AddTrueTypeFont(const std::string& fontName, int32_t embed) {
  const bool embedding = embed == 1 || embed == 2;
  return SelectAddedFont(Document().AddTrueTypeFont(fontName, embedding, embed == 2, FKerningMode != 2));
}

TKavrelHandle TKavrel::AddTrueTypeFontFromFile(const std::u16string& fontFile) {
  // The file is bound by its own path: no font resource file is made, and an installed face of the same
  // family never stands in for it.
  const std::string path = WideToUtf8(fontFile);
  // Both tests come before the document is touched, so a wrong path or another kind of file
  // answers 0 and adds nothing.
  if (!FileExistsUtf8(path) || !LooksLikeFontFile(path)) return 0;
  return SelectAddedFont(Document().AddTrueTypeFontFromFile(path, true, false, FKerningMode != 2));
}

TKavrelHandle TKavrel::AddType1Font(const std::string& fontFile) {
  return SelectAddedFont(Document().AddType1Font(fontFile));
}

TKavrelHandle TKavrel::AddPackagedFont(const std::string& fontFile) {
  return SelectAddedFont(Document().AddPackagedFont(fontFile));
}

TKavrelHandle TKavrel::AddSubsettedFont(const std::string& fontName, int32_t charsetIndex,
                                        const std::u16string& subsetChars) {
  // The index counts from 1 while the table counts from 0: index 4 reads entry 3, which is 128.
  // The test keeps the subtraction below inside the 19 entries.
  if (charsetIndex < 1 || charsetIndex > 19) return 0;
  std::u16string distinct;
  // One flag for each possible char16_t value, so seen[ch] needs no range check.
  std::array<bool, 65536> seen{};
  for (char16_t ch : subsetChars) {
    // At most 255 distinct characters are kept, in the order of their first appearance, and the
    // rest are dropped without an error. "ABA" becomes "AB". Characters are counted as UTF-16
    // units, so a surrogate pair takes two places.
    if (distinct.size() >= 255) break;
    if (seen[ch]) continue;
    seen[ch] = true;
    distinct.push_back(ch);
  }
  return SelectAddedFont(
      Document().AddSubsettedFont(fontName, kSubsetCharSets[static_cast<size_t>(charsetIndex - 1)], distinct));
}

TKavrelHandle TKavrel::FontID(int32_t fontNumber) {
  TPDFFont* font = Document().GetFont(fontNumber - 1);
  return font ? font->GetFontObjectId() : 0;
}

int32_t TKavrel::FindFonts() {
  return Document().FindFonts();
}

void TKavrel::FontName(std::string& text) const {
  text = FSelectedFont ? FSelectedFont->FontName : std::string();
}

void TKavrel::FontReference(std::string& text) const {
  text = FSelectedFont ? FSelectedFont->ResourceName : std::string();
}

int32_t TKavrel::FontType() const {
  // The kind is shifted up by one so that 0 is free to mean that no font is selected.
  return FSelectedFont ? FSelectedFont->FontKind + 1 : 0;
}

int32_t TKavrel::FontSize() const {
  return FSelectedFont ? FSelectedFont->GetFontFileSize() : 0;
}

int32_t TKavrel::CharWidth(int32_t charCode) const {
  return FSelectedFont ? FSelectedFont->GetCharWidth(charCode) : 0;
}

int32_t TKavrel::HasFontResources() {
  return Document().HasFontResources() ? 1 : 0;
}

int32_t TKavrel::SetFontEncoding(int32_t encoding) {
  static constexpr const char* kNames[6] = {"StandardEncoding", "MacRomanEncoding",  "WinAnsiEncoding",
                                            "PDFDocEncoding",   "MacExpertEncoding", ""};
  // The range test guards the table lookup below; encoding 2, for example, selects
  // "WinAnsiEncoding".
  if (!FSelectedFont || encoding < 0 || encoding > 5) return 0;
  FSelectedFont->SetEncoding(kNames[encoding]);
  return 1;
}

int32_t TKavrel::SetFontFlags(int32_t fixedWidth, int32_t serif, int32_t symbolic, int32_t script, int32_t italic,
                              int32_t allCap, int32_t smallCap, int32_t forceBold) {
  if (!FSelectedFont) return 0;
  FSelectedFont->SetFlags(fixedWidth != 0, serif != 0, symbolic != 0, script != 0, italic != 0, allCap != 0,
                          smallCap != 0, forceBold != 0);
  return 1;
}

int32_t TKavrel::CompressFonts(int32_t compress) {
  if (compress != 0 && compress != 1) return 0;
  Document().SetCompressFonts(static_cast<uint8_t>(compress));
  return 1;
}

int32_t TKavrel::ReplaceFonts() {
  Document().ReplaceFonts();
  return 1;
}

int32_t TKavrel::SaveFontToFile(const std::string& fileName) {
  return FSelectedFont ? FSelectedFont->SaveToFile(Utf8ToWide(fileName)) : 0;
}

void TKavrel::GetSubsetString(const std::u16string& text, std::string& out) const {
  // Without a selected font there is no subset to map into, so the text is converted to ANSI
  // instead.
  out = FSelectedFont ? FSelectedFont->GetSubsetString(text) : WideToAnsi(text);
}

int32_t TKavrel::UseKerning(int32_t kern) {
  if (kern < 0 || kern > 2) return 0;
  FKerningMode = static_cast<uint8_t>(kern);
  // The painter has a plain on/off switch, on for mode 1 alone, while the stored mode also steers
  // fonts added later. The null tests allow the mode to be set when no document is selected.
  if (FSelectedDocument && FSelectedDocument->PageTree()) FSelectedDocument->PageTree()->Painter().Kerning = kern == 1;
  return 1;
}

int32_t TKavrel::FontHasKerning() const {
  return FSelectedFont && FSelectedFont->HasKerning() ? 1 : 0;
}

int32_t TKavrel::GetKerning(const std::string& pair) const {
  // The pair is two single-byte characters; a string of any other length answers 0, just as a
  // missing font does.
  if (!FSelectedFont || pair.size() != 2) return 0;
  return FSelectedFont->GetKerning(static_cast<uint8_t>(pair[0]), static_cast<uint8_t>(pair[1]));
}

int32_t TKavrel::SetKerning(const std::string& pair, int32_t amount) {
  if (!FSelectedFont || pair.size() != 2) return 0;
  // The casts keep codes 128 to 255 positive where char is signed, so they reach the font as the
  // same codes that GetKerning uses.
  FSelectedFont->SetKerning(static_cast<uint8_t>(pair[0]), static_cast<uint8_t>(pair[1]), amount);
  return 1;
}

}  // namespace kavrel
