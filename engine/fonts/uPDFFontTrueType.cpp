// TrueType font resources from installed faces and from font files: metrics, widths and kerning pairs of
// the face at one em = 1000 pixels, optionally with the whole font program embedded (FontFile2), and
// fonts for text in one of the code pages with their Differences arrays.
#include <algorithm>
#include <cstring>

#include "engine/fonts/uPDFFont.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "platform/pfFontFaces.h"

namespace kavrel {

namespace {

// The character set of the face and the Differences text of the Encoding dictionary for a code page.
struct TCodePage {
  int32_t Number;
  uint8_t CharSet;
  // PDF array text: a number sets the code of the name after it and each further name takes the
  // next code, so "140 /Sacute /Tcaron" covers 140 and 141. Codes not listed fall back to the
  // BaseEncoding set in BuildTrueTypeFont.
  const char* Differences;
};

// A further code page needs just a row here: CreateTrueTypeFont reads the character set from it
// and BuildTrueTypeFont the Differences. The widths don't come from this table but from converting
// each code through the page.
const TCodePage kCodePages[] = {
    {437, 255,
     "[ 128 /Ccedilla /udieresis /eacute /acircumflex /adieresis /agrave /aring /ccedilla /ecircumflex "
     "/edieresis /egrave /idieresis /icircumflex /igrave /Adieresis /Aring /Eacute /ae /AE /ocircumflex "
     "/odieresis /ograve /ucircumflex /ugrave /ydieresis /Odieresis /Udieresis /cent /sterling /yen /peseta "
     "/florin /aacute /iacute /oacute /uacute /ntilde /Ntilde /ordfeminine /ordmasculine /questiondown "
     "/logicalnotreversed /logicalnot /onehalf /onequarter /exclamdown /guillemotleft /guillemotright /ltshade "
     "/shade /dkshade /SF110000 /SF090000 /SF190000 /SF200000 /SF210000 /SF220000 /SF230000 /SF240000 /SF250000 "
     "/SF260000 /SF270000 /SF280000 /SF030000 /SF020000 /SF070000 /SF060000 /SF080000 /SF100000 /SF050000 "
     "/SF360000 /SF370000 /SF380000 /SF390000 /SF400000 /SF410000 /SF420000 /SF430000 /SF440000 /SF450000 "
     "/SF460000 /SF470000 /SF480000 /SF490000 /SF500000 /SF510000 /SF520000 /SF530000 /SF540000 /SF040000 "
     "/SF010000 /block /dnblock /lfblock /rtblock /upblock /alpha /germandbls /Gamma /pi /Sigma /sigma /mu "
     "/tau /Phi /Theta /Omegagreek /delta /infinity /phi /epsilon /intersection /equivalence /plusminus "
     "/greaterequal /lessequal /integraltop /integralbottom /divide /approxequal /degree /bulletoperator "
     "/middot /radical /nsuperior /twosuperior /blacksquare /nbspace ]"},
    {850, 255,
     "[ 128 /Ccedilla /udieresis /eacute /acircumflex /adieresis /agrave /aring /ccedilla /ecircumflex "
     "/edieresis /egrave /idieresis /icircumflex /igrave /Adieresis /Aring /Eacute /ae /AE /ocircumflex "
     "/odieresis /ograve /ucircumflex /ugrave /ydieresis /Odieresis /Udieresis /oslash /sterling /Oslash "
     "/multiply /florin /aacute /iacute /oacute /uacute /ntilde /Ntilde /ordfeminine /ordmasculine "
     "/questiondown /registered /logicalnot /onehalf /onequarter /exclamdown /guillemotleft /guillemotright "
     "/ltshade /shade /dkshade /SF110000 /SF090000 /Aacute /Acircumflex /Agrave /copyright /SF230000 /SF240000 "
     "/SF250000 /SF260000 /cent /yen /SF030000 /SF020000 /SF070000 /SF060000 /SF080000 /SF100000 /SF050000 "
     "/atilde /Atilde /SF380000 /SF390000 /SF400000 /SF410000 /SF420000 /SF430000 /SF440000 /currency /eth "
     "/Eth /Ecircumflex /Edieresis /Egrave /dotlessi /Iacute /Icircumflex /Idieresis /SF040000 /SF010000 "
     "/block /dnblock /brokenbar /Igrave /upblock /Oacute /germandbls /Ocircumflex /Ograve /otilde /Otilde /mu "
     "/thorn /Thorn /Uacute /Ucircumflex /Ugrave /yacute /Yacute /macron /acute /sfthyphen /plusminus "
     "/dbllowline /threequarters /paragraph /section /divide /cedilla /degree /dieresis /middot /onesuperior "
     "/threesuperior /twosuperior /blacksquare /nbspace ]"},
    {852, 255,
     "[ 128 /Ccedilla /udieresis /eacute /acircumflex /adieresis /uring /cacute /ccedilla /lslash /edieresis "
     "/Odblacute /odblacute /icircumflex /Zacute /Adieresis /Cacute /Eacute /Lacute /lacute /ocircumflex "
     "/odieresis /Lcaron /lcaron /Sacute /sacute /Odieresis /Udieresis /Tcaron /tcaron /Lslash /multiply "
     "/ccaron /aacute /iacute /oacute /uacute /Aogonek /aogonek /Zcaron /zcaron /Eogonek /eogonek /logicalnot /zacute "
     "/Ccaron /scedilla /guillemotleft /guillemotright /ltshade /shade /dkshade /SF110000 /SF090000 /Aacute "
     "/Acircumflex /Ecaron /Scedilla /SF230000 /SF240000 /SF250000 /SF260000 /Zdot /zdot /SF030000 /SF020000 "
     "/SF070000 /SF060000 /SF080000 /SF100000 /SF050000 /Abreve /abreve /SF380000 /SF390000 /SF400000 "
     "/SF410000 /SF420000 /SF430000 /SF440000 /currency /dcroat /Dcroat /Dcaron /Edieresis /dcaron /Ncaron "
     "/Iacute /Icircumflex /ecaron /SF040000 /SF010000 /block /dnblock /Tcedilla /Uring /upblock /Oacute "
     "/germandbls /Ocircumflex /Nacute /nacute /ncaron /Scaron /scaron /Racute /Uacute /racute /Udblacute "
     "/yacute /Yacute /tcedilla /acute /sfthyphen /hungarumlaut /ogonek /caron /breve /section /divide "
     "/cedilla /degree /dieresis /dotaccent /udblacute /Rcaron /rcaron /blacksquare /nbspace ]"},
    {1250, 238,
     "[ 128 /Euro 140 /Sacute /Tcaron 143 /Zacute 156 /sacute /tcaron 159 /zacute /nbspace /caron /breve /Lslash "
     "165 /Aogonek 170 /Scedilla 173 /sfthyphen 175 /Zdot 178 /ogonek /lslash 185 /aogonek /scedilla 188 /Lcaron "
     "/hungarumlaut /lcaron "
     "/zdot /Racute 195 /Abreve 197 /Lacute /Cacute 200 /Ccaron 202 /Eogonek 204 /Ecaron 207 /Dcaron /Dcroat "
     "/Nacute /Ncaron 213 /Odblacute 216 /Rcaron 216 /Rcaron /Uring 219 /Udblacute 222 /Tcedilla 224 /racute "
     "227 /abreve 229 /lacute /cacute 232 /ccaron 234 /eogonek 236 /ecaron 239 /dcaron /dcroat /nacute "
     "/ncaron 245 /odblacute 248 /rcaron /uring 251 /udblacute 254 /tcedilla /dotaccent ]"},
    {1251, 204,
     "[ 128 /Djecyrillic /Gjecyrillic 131 /afii10100 136 /Euro 138 /Ljecyrillic 140 /Njecyrillic /Kjecyrillic "
     "/Tshecyrillic /Dzhecyrillic /afii10099 154 /afii10106 156 /afii10107 /afii10109 /afii10108 /afii10193 "
     "/nbspace /Ushortcyrillic /afii10110 /Jecyrillic 165 /Gheupturncyrillic 168 /Iocyrillic 170 /Ecyrillic "
     "173 /sfthyphen 175 /Yicyrillic 178 /Icyrillic /afii10103 /afii10098 184 /afii10071 /afii61352 "
     "/afii10101 188 /afii10105 /Dzecyrillic /afii10102 /afii10104 /Acyrillic /Becyrillic /Vecyrillic "
     "/Gecyrillic /Decyrillic /Iecyrillic /Zhecyrillic /Zecyrillic /Iicyrillic /Iishortcyrillic /Kacyrillic "
     "/Elcyrillic /Emcyrillic /Encyrillic /Ocyrillic /Pecyrillic /Ercyrillic /Escyrillic /Tecyrillic "
     "/Ucyrillic /Efcyrillic /Khacyrillic /Tsecyrillic /Checyrillic /Shacyrillic /Shchacyrillic "
     "/Hardsigncyrillic /Yericyrillic /Softsigncyrillic /Ereversedcyrillic /IUcyrillic /IAcyrillic /acyrillic "
     "/afii10066 /afii10067 /afii10068 /afii10069 /afii10070 /afii10072 /afii10073 /afii10074 /afii10075 "
     "/afii10076 /afii10077 /afii10078 /afii10079 /afii10080 /afii10081 /afii10082 /afii10083 /afii10084 "
     "/afii10085 /afii10086 /afii10087 /afii10088 /afii10089 /afii10090 /afii10091 /afii10092 /afii10093 "
     "/afii10094 /afii10095 /afii10096 /afii10097 ]"},
    {1252, 1,
     "[ 154 /scaron 156 /oe 158 /zcaron /Ydieresis /nbspace 173 /sfthyphen 224 /agrave /aacute /acircumflex "
     "/atilde /adieresis /aring /ae /ccedilla /egrave /eacute /ecircumflex /edieresis /igrave /iacute "
     "/icircumflex /idieresis /eth /ntilde /ograve /oacute /ocircumflex /otilde /odieresis 248 /oslash /ugrave "
     "/uacute /ucircumflex /udieresis /yacute /thorn ]"},
    {1255, 177,
     "[ 160 /nbspace 164 /afii57636 170 /multiply 173 /sfthyphen 186 /divide 192 /afii57799 /afii57801 "
     "/afii57800 /afii57802 /afii57793 /afii57794 /afii57795 /afii57798 /afii57797 /afii57806 203 /afii57796 "
     "/afii57807 /afii57839 /afii57645 /afii57841 /afii57842 /afii57804 /afii57803 /afii57658 /afii57716 "
     "/afii57717 /afii57718 /gereshhebrew /gershayimhebrew 223 /dbllowline "
     "/afii57664 /afii57665 /afii57666 /afii57667 /afii57668 /afii57669 /afii57670 /afii57671 /afii57672 "
     "/afii57673 /afii57674 /afii57675 /afii57676 /afii57677 /afii57678 /afii57679 /afii57680 /afii57681 "
     "/afii57682 /afii57683 /afii57684 /afii57685 /afii57686 /afii57687 /afii57688 /afii57689 /afii57690 "
     "253 /afii299 /afii300 ]"},
};

// Null for a number without a row. The callers accept that: the character set stays at 1 and the
// Encoding gets no Differences.
const TCodePage* FindCodePage(int32_t number) {
  for (const TCodePage& page : kCodePages)
    if (page.Number == number) return &page;
  return nullptr;
}

// Cuts control characters as well as blanks at both ends. The cast to unsigned char matters where
// char is signed, because bytes from 128 up would otherwise compare as negative and be trimmed
// too.
std::string TrimBlanks(std::string_view text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(start, end - start));
}

// A decimal number, blanks around it allowed; 0 for anything else or a value beyond 32 bits.
int32_t CodePageNumber(std::string_view text) {
  const std::string t = TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  // One sign is accepted. A text that is empty or only a sign leaves i at the end and gives 0 in
  // the next step.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  if (i == t.size()) return 0;
  int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    value = value * 10 + (t[i] - '0');
    // Testing after every digit keeps the 64-bit value from overflowing, however long the digit
    // string is, as it never exceeds INT32_MAX before the next multiplication.
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The table directory of a single TrueType font: true when it has the TrueType outline version (00 01 00
// 00 or "true") and a glyf table that lies inside the data. A CFF-flavoured ("OTTO") program or a
// collection is no FontFile2 program.
bool IsGlyfTrueTypeProgram(const std::string& data) {
  if (data.size() < 12) return false;
  // Bytes are read as unsigned, so that values from 128 up don't spread their sign into the shifts
  // below.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  const bool version =
      (byte(0) == 0 && byte(1) == 1 && byte(2) == 0 && byte(3) == 0) || data.compare(0, 4, "true") == 0;
  if (!version) return false;
  const size_t tables = static_cast<size_t>(byte(4)) << 8 | byte(5);
  // The directory is a 12-byte header followed by 16 bytes per table, so 10 tables need 172 bytes.
  // Once this holds, the reads in the loop stay inside the data.
  if (12 + tables * 16 > data.size()) return false;
  for (size_t t = 0; t < tables; ++t) {
    const size_t at = 12 + t * 16;
    if (data.compare(at, 4, "glyf") != 0) continue;
    // Big-endian 32-bit value, widened to 64 bits so that the sum of offset and length below can't
    // wrap around and pass the size test by accident.
    const auto u32 = [&](size_t i) {
      return static_cast<uint64_t>(byte(i)) << 24 | static_cast<uint64_t>(byte(i + 1)) << 16 |
             static_cast<uint64_t>(byte(i + 2)) << 8 | byte(i + 3);
    };
    // Within a directory record the offset stands at byte 8 and the length at byte 12. The first
    // glyf entry decides the result.
    return u32(at + 8) + u32(at + 12) <= data.size();
  }
  return false;
}

// What a builder needs to know of the font to make besides the face.
struct TTrueTypeRequest {
  std::string BaseName;  // the face name, blanks still in it
  bool Bold = false;
  bool Italic = false;
  // Set as soon as the name holds a pair of braces, even if the text between them gives the number
  // 0. It selects the Encoding dictionary and the way the widths are found.
  bool HasCodePage = false;
  int32_t CodePage = 0;
};

// Builds the TrueType font resource of the face (everything after the name is read). False when embedding
// was asked for a face that may not be embedded, or whose program is no TrueType program with glyf
// outlines.
bool BuildTrueTypeFont(TPDFFont& font, const TFontFace& face, const TTrueTypeRequest& request, bool embed,
                       bool forceEmbed, bool kerning) {
  // The tests that can fail come before the first change to the font, so a false result leaves its
  // dictionaries, kerning pairs and widths as they were. FontName is the exception, as the callers
  // set it beforehand.
  TOutlineTextMetrics m;
  if (!GetOutlineTextMetrics(face, m)) return false;
  if (embed && (m.fsType & 1) != 0 && !forceEmbed) return false;

  std::string program;
  if (embed) {
    program = ReadFontFileData(face, false);
    // FontFile2 may only hold a TrueType program, so one with other outlines ends the build
    // instead of being embedded.
    if (!IsGlyfTrueTypeProgram(program)) return false;
  }

  // Cleared even when kerning isn't wanted, so that no pairs of an earlier face remain.
  font.KerningPairs.clear();
  if (kerning) {
    const std::vector<TFontKerningPair> pairs = GetKerningPairs(face);
    font.KerningPairs.reserve(pairs.size());
    // The key holds the first character in the upper and the second in the lower 16 bits: 'A' and
    // 'V' give 65 * 65536 + 86 = 4259926. The amount changes sign, so a pair drawn closer by 74
    // units is kept as 74, the direction in which the numbers of a TJ array count.
    for (const TFontKerningPair& p : pairs)
      font.KerningPairs.push_back({static_cast<int32_t>(p.First) * 65536 + p.Second, -p.Amount});
    // Pairs of the same key keep the order the face gives them.
    std::stable_sort(font.KerningPairs.begin(), font.KerningPairs.end(),
                     [](const TKerningPair& a, const TKerningPair& b) { return a.Key < b.Key; });
  }

  TPDFStructure& s = font.Structure;
  TPDFIndRef* programRef = nullptr;
  if (embed) {
    font.FontKind = fkTrueTypeEmbedded;
    TPDFStream* stream = s.NewStream(std::string());
    stream->StoreData(program, font.CompressEmbedded);
    // Length1 is the length of the program before any stream filter, so it is taken from the
    // program and not from the stored stream.
    stream->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(program.size())));
    programRef = font.MakeIndirect(stream);
  } else {
    font.FontKind = fkTrueType;
  }

  // The PostScript-like name has no blanks and carries the style after a comma: "Some Face" in
  // bold italic becomes "SomeFace,BoldItalic". BaseFont and the descriptor's FontName both use it
  // and have to agree.
  std::string baseFont;
  for (char c : request.BaseName)
    if (c != ' ') baseFont += c;
  if (request.Bold && request.Italic)
    baseFont += ",BoldItalic";
  else if (request.Bold)
    baseFont += ",Bold";
  else if (request.Italic)
    baseFont += ",Italic";

  // PDF expects a descent below the baseline as a negative number. Whether the metrics give 212 or
  // -212, the result is -212.
  const int32_t descent = -std::abs(m.Descent);
  TPDFDictionary* descriptor = s.NewDictionary();
  descriptor->SetValue("Type", s.SharedName("FontDescriptor"));
  descriptor->SetValue("FontName", s.NewName(baseFont));
  descriptor->SetValue("FontBBox",
                       s.NewArrayOfIntegers({m.FontBoxLeft, m.FontBoxBottom, m.FontBoxRight, m.FontBoxTop}));
  // Flag bits of the PDF descriptor: 4 marks a symbolic font, 32 a nonsymbolic one, and exactly
  // one of them is set; 1 is added for fixed pitch. A fixed-pitch text face therefore gets 33.
  descriptor->SetValue("Flags", s.NewNumeric((m.CharSet == 2 ? 4 : 32) + (m.FixedPitch ? 1 : 0)));
  descriptor->SetValue("MissingWidth", s.NewNumeric(750));
  descriptor->SetValue("StemV", s.NewNumeric(0));
  // The metrics count in tenths of a degree and PDF in degrees: -120 becomes -12.
  descriptor->SetValue("ItalicAngle", s.NewNumeric(m.ItalicAngle / 10));
  descriptor->SetValue("CapHeight", s.NewNumeric(m.Ascent));
  descriptor->SetValue("Ascent", s.NewNumeric(m.Ascent));
  descriptor->SetValue("Descent", s.NewNumeric(descent));
  descriptor->SetValue("MaxWidth", s.NewNumeric(m.MaxCharWidth));
  descriptor->SetValue("AvgWidth", s.NewNumeric(m.AveCharWidth));
  // Present only when the program was embedded; otherwise the viewer has to find or replace the
  // font by its name.
  if (programRef) descriptor->SetValue("FontFile2", programRef);
  TPDFIndRef* descriptorRef = font.MakeIndirect(descriptor);
  // The same box and heights as in the descriptor, kept as plain numbers in the font object.
  font.BBoxLeft = m.FontBoxLeft;
  font.BBoxTop = m.FontBoxTop;
  font.BBoxRight = m.FontBoxRight;
  font.BBoxBottom = m.FontBoxBottom;
  font.Ascent = m.Ascent;
  font.Descent = descent;

  font.FontDict = s.NewDictionary();
  TPDFDictionary* dict = font.FontDict;
  dict->SetValue("Type", s.SharedName("Font"));
  dict->SetValue("Subtype", s.SharedName("TrueType"));
  dict->SetValue("BaseFont", s.NewName(baseFont));
  // Without a code page the predefined encoding is enough. With one, a dictionary starts from the
  // same encoding and changes just the codes that the page's table names.
  if (!request.HasCodePage) {
    dict->SetValue("Encoding", s.SharedName("WinAnsiEncoding"));
  } else {
    TPDFDictionary* encoding = s.NewDictionary();
    encoding->SetValue("Type", s.SharedName("Encoding"));
    encoding->SetValue("BaseEncoding", s.SharedName("WinAnsiEncoding"));
    // Differences is left out both for a page without a row and for a text that doesn't parse,
    // which leaves the base encoding alone in force.
    if (const TCodePage* page = FindCodePage(request.CodePage))
      if (TPDFObject* differences = s.ParseObject(page->Differences)) encoding->SetValue("Differences", differences);
    dict->SetValue("Encoding", encoding);
  }

  // Taking the smaller value keeps the range from being reversed, so the count below is at least
  // 1. A range of 32 to 255 gives 224 widths.
  font.FirstChar = std::min(m.FirstChar, m.LastChar);
  font.LastChar = m.LastChar;
  dict->SetValue("FirstChar", s.NewNumeric(font.FirstChar));
  dict->SetValue("LastChar", s.NewNumeric(font.LastChar));
  const size_t count = static_cast<size_t>(font.LastChar - font.FirstChar + 1);
  font.Widths.assign(count, 0);
  // A negative result counts as width 0, so it can't get into the Widths array.
  const auto widthOf = [&](char16_t ch) { return std::max(GetCharWidthW(face, ch), 0); };
  if (!request.HasCodePage) {
    std::vector<int32_t> widths;
    // The whole range is asked for at once, and the answer is used only if it has exactly one
    // width per code, because viewers index Widths by code minus FirstChar. Otherwise each code is
    // converted from ANSI and measured singly.
    if (GetCharWidths(face, font.FirstChar, font.LastChar, widths) && widths.size() == count) {
      font.Widths = widths;
    } else {
      for (size_t i = 0; i < count; ++i) {
        const std::u16string wide = AnsiToWide(std::string(1, static_cast<char>(font.FirstChar + i)));
        font.Widths[i] = wide.empty() ? 0 : widthOf(wide[0]);
      }
    }
  } else {
    // Each byte goes through the code page to its Unicode character, and that character is
    // measured. In page 1250 the code 128 becomes U+20AC, so the slot gets the width of the euro
    // sign. A code that converts to nothing gets 0.
    for (size_t i = 0; i < count; ++i) {
      const std::u16string wide =
          CodePageToWide(std::string(1, static_cast<char>(font.FirstChar + i)), request.CodePage);
      font.Widths[i] = wide.empty() ? 0 : widthOf(wide[0]);
    }
  }
  // One entry for each code from FirstChar to LastChar, in that order.
  TPDFArray* widths = s.NewArray();
  widths->Reserve(static_cast<int32_t>(count));
  for (int32_t w : font.Widths) widths->Add(s.NewNumeric(w));
  dict->SetValue("Widths", widths);
  dict->SetValue("FontDescriptor", descriptorRef);
  // Set as the last step, once the dictionary is complete; a failed build leaves the former
  // reference in place.
  font.FontReference = font.MakeIndirect(dict);
  return true;
}

}  // namespace

// Reads the name as a family, an optional style mark and an optional code page in braces, for
// example "Some Face [Bold] {1250}". FontName keeps the full text as given, marks included, and is
// set even if the call then fails.
bool TPDFFont::CreateTrueTypeFont(const std::string& name, bool embed, bool forceEmbed, bool kerning) {
  FontName = name;
  TTrueTypeRequest request;
  std::string working = name;
  uint8_t charSet = 1;
  const size_t open = working.find('{');
  // An opening brace without a closing one is treated as part of the family name.
  if (open != std::string::npos) {
    const size_t close = working.find('}', open + 1);
    if (close != std::string::npos) {
      request.HasCodePage = true;
      // The number has to be read before the next statement, which cuts the name at the brace.
      // Whatever follows the closing brace is dropped as well, so a style mark counts only in
      // front of the braces.
      request.CodePage = CodePageNumber(std::string_view(working).substr(open + 1, close - open - 1));
      working = TrimBlanks(std::string_view(working).substr(0, open));
      // The character set steers the search for the face towards one that covers the page. It
      // stays at 1 for a page without a row.
      if (const TCodePage* page = FindCodePage(request.CodePage)) charSet = page->CharSet;
    }
  }
  // Comes after the braces are gone, since the marks are recognised only at the very end of the
  // name. The tests work on the shortened name in turn, and the last match decides the style.
  if (EndsWith(working, " [Bold]")) {
    request.Bold = true;
    working.resize(working.size() - 7);
  }
  if (EndsWith(working, " [Italic]")) {
    request.Bold = false;
    request.Italic = true;
    working.resize(working.size() - 9);
  }
  if (EndsWith(working, " [BoldItalic]")) {
    request.Bold = true;
    request.Italic = true;
    working.resize(working.size() - 13);
  }
  // The resource is named after the family and style asked for, not after the face that the search
  // returns.
  request.BaseName = working;

  TFontFaceRequest faceRequest;
  faceRequest.Family = working;
  faceRequest.Bold = request.Bold;
  faceRequest.Italic = request.Italic;
  faceRequest.CharSet = charSet;
  TFontFace face;
  if (!FindFontFace(faceRequest, face)) return false;
  return BuildTrueTypeFont(*this, face, request, embed, forceEmbed, kerning);
}

// Here the family and style come from the opened file. No code page can be given, so the font gets
// the plain WinAnsiEncoding.
bool TPDFFont::CreateTrueTypeFontFromFile(const std::string& path, bool embed, bool forceEmbed, bool kerning) {
  TFontFace face;
  if (!OpenFontFile(path, face)) return false;
  TTrueTypeRequest request;
  request.BaseName = face.Family;
  request.Bold = face.Bold;
  request.Italic = face.Italic;
  // Puts the name together in the notation that CreateTrueTypeFont reads, such as "Some Face
  // [Bold]". The base name in the request stays free of marks, because BuildTrueTypeFont adds the
  // style in its own form.
  FontName = face.Family;
  if (face.Bold && face.Italic)
    FontName += " [BoldItalic]";
  else if (face.Bold)
    FontName += " [Bold]";
  else if (face.Italic)
    FontName += " [Italic]";
  return BuildTrueTypeFont(*this, face, request, embed, forceEmbed, kerning);
}

}  // namespace kavrel
