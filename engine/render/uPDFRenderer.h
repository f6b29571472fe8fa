// The page renderer: one page of a document turned into output. The caller makes a renderer for one
// operation, chooses a destination, sets the resolution, scale and page, and calls RenderPage. The
// renderer works out the page box, the rotation and the page matrix, prepares the destination, puts a
// TPDFVarnel on it and interprets the page's content streams token by token: paths, fills, strokes and
// clips, the graphics state with q/Q, cm and gs, colours and colour spaces (Separation tints through
// their tint transform, cached), inline and XObject images, form XObjects and the appearance streams
// of the page's annotations.
//
// Destinations built so far: the bitmap (0), the placeable Windows metafile (1) and the enhanced
// metafile (2), both one picture of the page at 72 units per inch, the image list (6) and a caller's
// canvas (7). EPS (3), the printer (4) and the text collection (5) keep their codes; RenderPage refuses
// them with ERenderError ("Rendering failure: Destination type not supported") until their preparation
// exists. The image list draws nothing: the page is interpreted in its own user space (the page matrix
// is the identity) and every image XObject drawn appends an item to ImageList: the decoded image as a
// BMP file (CCITT images: their data as a TIFF file, not decoded), its size and where the corners of its
// unit square land on the page; inline images are neither listed nor decoded there. The printer's page
// matrix is here already (PrinterPageMatrix). Text is drawn with the glyph outlines of the font
// collection in every render mode, the clip modes clipping to the union of a text object's glyphs at
// ET. Shadings, patterns and transparency groups come later: "sh" pops its name, a Pattern fill paints
// its fallback colour, and a form with a Group is drawn straight onto the page.
//
// Bounds, so that no content crashes, hangs or exhausts memory:
// - an output of more than kMaxBitmapPixels pixels, a side above kMaxCanvasSide, an empty or non-finite
//   size: ERenderError before anything is allocated;
// - content interpretation nests at most kMaxContentDepth deep (page, forms, appearances), and a
//   content object already being drawn further up is refused (a form that draws itself, directly or
//   through others, is drawn once);
// - one outermost RenderContent (a page with all it draws) interprets at most kMaxContentCalls content
//   objects and reads at most kMaxTokens tokens, so that forms drawing others many times over, level
//   after level, cannot multiply the work without end; what lies beyond is not drawn;
// - the content of one object is cut at kMaxContentBytes; decoded form contents are kept for later
//   drawings of the same form within kFormContentBudget bytes;
// - the operand stack keeps its last kMaxOperands entries, the state stack kMaxStateDepth states (a q
//   beyond that is counted, and its Q then restores nothing), a dash array kMaxDashEntries entries, a
//   separation entry kMaxTintCache tints;
// - decoded images are kept for later drawings (on this page and the next ones) within
//   ImageCacheBudget bytes (bitmaps, masks, drawing bitmaps, kept data and listed files): when an image
//   drawn takes the cache beyond that, the images kept longest are let go first, then the image itself;
// - the state stack and its overflow count start empty on every page;
// - the image list takes at most kMaxListedImages items of one page and kMaxListedBytes bytes of their
//   data; an item beyond the bytes is listed with its kind, size and corners and no data, and items
//   beyond the count are not listed;
// - a cm with missing or non-number operands, or one that makes the matrix non-finite, is skipped;
//   nothing is painted or drawn while the matrix is singular or not finite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/fonts/uPDFFontCollection.h"
#include "engine/graphics/uPDFFunctions.h"
#include "engine/graphics/uPDFVarnel.h"
#include "engine/images/uPDFColorManagement.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/images/uPDFImageList.h"
#include "engine/object/uPDFMatrix.h"
#include "engine/object/uPDFStructure.h"
#include "engine/render/uPDFColorSpaceEntry.h"
#include "platform/pfBitmap.h"
#include "platform/pfMetafile.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

class TPDFFontCollection;
class TPDFDocument;

// A page that cannot be rendered to the destination asked for: a destination not supported or not
// built, an output size out of bounds, a missing page or canvas.
class ERenderError : public Exception {
 public:
  using Exception::Exception;
};

// The number with three decimals, trailing zeros and then a trailing "." removed, and one blank after
// it (0.5 gives "0.5 ", 1 gives "1 "): numbers of PostScript colour commands.
std::string FormatPSNumber(double value);

// A pattern named by a fill colour operator in a Pattern space, with its tiling data (filled when
// patterns are painted).
struct TPDFPattern {
  std::string Name;  // with its "/"
  TFloatMatrix Matrix;
  double PatternType = 0, PaintType = 0, TilingType = 0;
  double BBox[4] = {0, 0, 0, 0};
  double XStep = 0, YStep = 0;
  int32_t Length = 0;
  std::string Filter;
};

// The graphics state, copied whole by q and restored by Q. Colours are TColor values (0x00BBGGRR);
// colour-space names are the internal names of the colour operators ("DeviceGray", "DeviceRGB",
// "DeviceCMYK", "Pattern", "Separation" and an entry number, "CalGray", "Lab", "Indexed" or "DeviceN" and
// a number of ColorSpaceEntries, or any other text).
struct TPDFGraphicsState {
  double CurrentX = -1, CurrentY = -1;  // last path end point, output space
  TColor FillColor = 0;
  std::string FillPostScript;  // filled for the EPS destination only
  TColor StrokeColor = 0;
  std::string StrokePostScript;
  std::string FillColorSpace = "DeviceGray";
  std::string StrokeColorSpace = "DeviceGray";
  TPDFPattern FillPattern;
  TPDFPattern StrokePattern;  // never filled: stroking in a Pattern space uses the fill pattern
  double Flatness = 1.0;
  double Smoothness = 1.0;
  bool StrokeAdjustment = false;
  bool FillOverprint = false;
  bool StrokeOverprint = false;
  int32_t OverprintMode = 0;
  double LineWidth = 1.0;
  int32_t LineCap = 0;
  int32_t LineJoin = 0;
  TFloatMatrix Matrix;  // the transformation matrix, kept for q/Q
  TFloatMatrix TextMatrix;
  TFloatMatrix TextLineMatrix;
  double HorizontalScaling = 100.0;
  double FontSize = 12.0;
  std::string FontName;
  double Leading = 0;
  double CharacterSpacing = 0;
  double WordSpacing = 0;
  double TextRise = 0;
  int32_t RenderMode = 0;
  double StrokeAlpha = 1.0;
  double FillAlpha = 1.0;
  const TCanvasClip* SavedClip = nullptr;  // taken by q; owned by the drawing canvas
  double DashPhase = 0;
  std::vector<double> DashArray;  // user-space lengths; empty is solid
  std::string BlendMode = "Normal";
  bool AlphaIsShape = false;
  TPDFDictionary* SoftMask = nullptr;
};

// A Separation colour space met by a colour operator: its tint transform and the colours of the tints
// asked for so far, found again by the tint's exact value.
class TPDFSeparationColor {
 public:
  // Reads the array [/Separation name alternate tintTransform]; references met here resolve
  // themselves (OnResolve is set by the renderer afterwards).
  TPDFSeparationColor(TPDFArray* array, std::string resourceName);

  // Sets Color and Text for the tint (from the cache when the tint was asked before).
  void SetTint(double tint);
  TPDFObject* ResolveObject(TPDFIndRef* reference) const;

  std::string AlternateSpace;
  std::string Colorant;
  std::unique_ptr<TPDFFunction> TintTransform;  // nullptr when missing or not supported
  std::string ResourceName;                     // the cs operand with its slash; the lookup key
  TColor Color = 0;
  std::string Text;
  TPDFResolverEvent OnResolve;
  // The cached tints, in the order they were first asked.
  size_t CacheSize() const { return FTints.size(); }
  // Evaluations of the tint transform so far (a cached tint costs none).
  size_t Evaluations() const { return FEvaluations; }

 private:
  std::vector<double> FTints;
  std::vector<TColor> FColors;
  std::vector<std::string> FTexts;
  std::unordered_map<uint64_t, size_t> FIndex;  // the bits of a tint to its place in the cache
  std::vector<double> FInputs, FOutputs;
  size_t FEvaluations = 0;
};

// A decoded image XObject of this renderer: the reference it was found under (nullptr for a direct
// stream), its decoder, the key it is found by (object number and generation, or the direct stream's
// data stamp) and the bytes it holds.
struct TPDFImageCollection {
  TPDFIndRef* Reference = nullptr;
  std::unique_ptr<TPDFImageDecoder> Decoder;
  uint64_t Key = 0;
  size_t Bytes = 0;
};

// The sizes of a printer page in device pixels, for PrinterPageMatrix.
struct TPrinterPage {
  int32_t PrintableWidth = 0, PrintableHeight = 0;  // pw, ph
  int32_t PhysicalWidth = 0, PhysicalHeight = 0;    // t, u
  int32_t OffsetX = 0, OffsetY = 0;
};

class TPDFRenderer {
 public:
  enum : uint8_t {
    rdBitmap = 0,
    rdMetafile = 1,
    rdEnhancedMetafile = 2,
    rdEPS = 3,
    rdPrinter = 4,
    rdText = 5,
    rdImageList = 6,
    rdCanvas = 7,
  };
  static constexpr int32_t kMaxContentDepth = 24;
  static constexpr size_t kMaxContentBytes = size_t{256} << 20;
  static constexpr size_t kFormContentBudget = size_t{64} << 20;
  static constexpr size_t kMaxOperands = 65536;
  static constexpr size_t kMaxStateDepth = 4096;
  static constexpr size_t kMaxTintCache = 4096;
  static constexpr uint64_t kMaxContentCalls = uint64_t{1} << 18;
  static constexpr uint64_t kMaxTokens = uint64_t{1} << 28;
  static constexpr int32_t kMaxListedImages = int32_t{1} << 18;
  static constexpr size_t kMaxListedBytes = size_t{512} << 20;
  static constexpr size_t kImageCacheBudget = size_t{128} << 20;

  // Keeps the font collection (not owned; may be nullptr until text is drawn).
  explicit TPDFRenderer(TPDFFontCollection* fontCollection);
  ~TPDFRenderer();
  TPDFRenderer(const TPDFRenderer&) = delete;
  TPDFRenderer& operator=(const TPDFRenderer&) = delete;

  // ---- What the caller sets ----------------------------------------------------------------------------
  TBitmap Bitmap;              // destination 0, 24 bits per pixel
  TMetafile Metafile;          // destinations 1 and 2: the page's picture once RenderPage is done
  double Resolution = 72.0;    // dots per inch
  TPDFObject* Page = nullptr;  // a page dictionary
  uint8_t Destination = rdBitmap;
  TGDIPlusSettings GDIPlusSettings;
  uint8_t FitMode = 0;                 // printer only: 0 none, 1 fit, 2 shrink only
  bool AutoRotate = false;             // printer only
  TCanvas* Canvas = nullptr;           // destination 7, not owned
  TPDFImageList* ImageList = nullptr;  // destination 6, not owned
  double Scale = 1.0;
  double ExtraRotation = 0;  // degrees added to the page's /Rotate
  // The bytes decoded images may keep in the cache (kImageCacheBudget unless a caller wants less).
  size_t ImageCacheBudget = kImageCacheBudget;
  // Called before and after the decoding of each page content stream that came by reference.
  std::function<void(TPDFStream* stream, TPDFIndRef* reference)> OnContentStream;
  // Resolves references for the renderer, its decoders and its separation colours; when unset a
  // reference resolves itself.
  TPDFResolverEvent OnResolve;
  // Progress of the page's own content, percent; reported when it changes (the first always).
  std::function<void(int32_t percent)> OnProgress;

  // ---- What the renderer keeps -----------------------------------------------------------------------
  TPDFSimpleColorManager ColorManager;
  std::vector<TPDFImageCollection> ImageCache;
  // The bytes the decoders of ImageCache hold, with the listed files made of them.
  size_t ImageCacheBytes() const { return FImageCacheBytes; }
  int32_t OutputWidth = 0, OutputHeight = 0;
  TFloatMatrix PageMatrix;
  TPDFVarnel* DrawingCanvas = nullptr;  // during RenderPage
  TPDFDictionary* ParentResources = nullptr;
  int32_t Rotation = 0;
  TPDFFontCollection* FontCollection;
  TPDFStructure* Structure = nullptr;
  std::vector<std::unique_ptr<TPDFSeparationColor>> SeparationColors;
  std::vector<TPDFGraphicsState> StateStack;
  TPDFGraphicsState State;
  int32_t Depth = 0;

  // ---- Operations ----------------------------------------------------------------------------------------
  TPDFObject* ResolveObject(TPDFIndRef* reference) const;
  // The object itself, a reference resolved.
  TPDFObject* Resolved(TPDFObject* object) const;
  // The dictionary's value for the key, resolved; else the same lookup up the Parent chain (each
  // Parent resolved, a chain that loops ends); nullptr when none has it. A nullptr dictionary raises.
  TPDFObject* GetInheritedAttribute(TPDFDictionary* dictionary, std::string_view key) const;
  // CropBox within MediaBox (or either; else 0 0 612 792), normalised: X1 left, Y1 top, X2 right, Y2
  // bottom. Raises without a page dictionary.
  TFloatRect GetPageBox() const;
  // The output size of a page side in points: round(side x Resolution x Scale / 72) (halves to even),
  // plus 1 when that is below the exact value. ERenderError when the result is not finite, below 1 or
  // above kMaxCanvasSide.
  int32_t OutputSide(double points) const;
  // The page matrix of the bitmap and canvas destinations for the page box, rotation and pixel size.
  static TFloatMatrix ScreenPageMatrix(const TFloatRect& box, int32_t rotation, double resolution, double scale,
                                       int32_t width, int32_t height);
  // The page matrix of a printer page; a page side of 0, a printable side of 0 or a resolution that
  // is not positive leave out the fitting (c stays 1) and the centring that would divide by it.
  TFloatMatrix PrinterPageMatrix(const TFloatRect& box, const TPrinterPage& printer) const;

  // Renders Page to Destination; results stay in the renderer (Bitmap, Metafile, the caller's Canvas,
  // OutputWidth and OutputHeight). A metafile destination clears Metafile first; it holds the page's
  // picture (pixel size of the output, 72 units per inch) only when the page was drawn completely.
  void RenderPage();
  void ResetGraphicsState();
  // Interprets one content object (a page dictionary, a form XObject, a tiling pattern's stream or an
  // appearance stream) with the matrix on the canvas. Reentrant within the bounds above.
  void RenderContent(TPDFVarnel& canvas, TPDFObject* content, const TFloatMatrix& matrix);

  // The next token of content text from the position (0-based), which moves past it; empty at the end.
  // White space is NUL, TAB, LF, FF, CR and blank; "%" comments run to the end of the line; a literal
  // string runs through its matching ")", a hex string through the first ">" not followed by another,
  // a dictionary through the next ">>" (an inner "<" ... ">" skipped whole); "'", "[" and "]" stand
  // alone; anything else runs up to white space or one of "(", "/", "<", "[", "]" (its first byte always
  // belongs to it); a last single byte is a token of its own.
  static std::string_view NextToken(std::string_view content, size_t& position);

  // The internal colour-space name of a cs/CS operand, with the current resources.
  std::string ResolveColorSpaceName(std::string_view name);
  std::string ClassifyColorSpaceArray(TPDFArray* array, std::string_view resourceName, int32_t depth = 0);
  // A TColor for a shading's colour function at t.
  TColor TintToColor(std::string_view spaceName, TPDFFunction* function, double t);
  // The separation entry of an internal name ("Separation" and a number), nullptr when none.
  TPDFSeparationColor* SeparationEntry(std::string_view spaceName) const;
  // Colour spaces other than device names, Pattern and Separation (CalGray, Lab, Indexed, DeviceN), one
  // per colour-space array met, at most kMaxColorSpaceEntries (a space beyond that reads as DeviceGray).
  static constexpr size_t kMaxColorSpaceEntries = 65536;
  std::vector<std::unique_ptr<TPDFColorSpaceEntry>> ColorSpaceEntries;
  // The entry of an internal name ("CalGray", "Lab", "Indexed" or "DeviceN" and a number), nullptr when none.
  TPDFColorSpaceEntry* ColorSpaceEntry(std::string_view spaceName) const;

  // The annotation-flag rule of the destination: whether an annotation with flags F is drawn.
  bool AnnotationVisible(int32_t flags) const;

  // ---- Text showing (uPDFRendererText.cpp) ----------------------------------------------------------------
  // At most this many path commands of clipping text are kept per text object; glyphs beyond add no clip.
  static constexpr size_t kMaxTextClipCommands = size_t{1} << 20;
  // Makes State's font current in the font collection: a reference text ("12 0 R", from a gs Font entry)
  // through the content's registry, a "/Name" in the content's Font resources (their first font when the
  // name is missing); without resources or a Font dictionary the previous font stays. Selecting the same
  // font again costs a comparison. The collection is asked to build rasterizers, and takes the renderer's
  // resolver when it has none.
  void SelectCurrentFont();
  // Shows the operands (strings, and the numbers of a TJ array) with the current font and text state: each
  // glyph's outline is added to the canvas's path under the text rendering matrix built on the CTM (render
  // modes 0-2 and 4-6; 3 and 7 add none), glyphs of clip modes 4-7 are also kept for EndTextObject; Type 3
  // glyphs are content streams interpreted on the canvas (modes other than 3 and 7). The text matrix
  // advances by the shown widths. Paints nothing: the interpreter paints by render mode afterwards. A font
  // size of 0, a singular or non-finite matrix, draws no glyph and leaves the text matrix in place.
  void ShowText(TPDFVarnel& canvas, const TFloatMatrix& ctm, const std::string_view* operands, size_t count);
  // BT: forgets the clipping glyphs of the previous text object.
  void BeginTextObject();
  // ET: when text was shown in a clip mode since BT, the clip becomes its intersection with the union of
  // those glyphs (applied through a path of their outlines, which ends).
  void EndTextObject(TPDFVarnel& canvas);

 private:
  struct TInterpreter;
  friend struct TInterpreter;

  // The content text of a page or stream; a view into the stream's own data when it has no filter.
  struct TContentText {
    std::string Owned;
    std::shared_ptr<const std::string> Shared;
    std::string_view View;
  };
  void ReadContent(TPDFObject* content, TContentText& text);
  TPDFDictionary* ContentResources(TPDFObject* content);
  void DrawAnnotations(TPDFVarnel& canvas, TPDFDictionary* page, const TFloatMatrix& matrix);
  void DrawAnnotationAppearance(TPDFVarnel& canvas, TPDFDictionary* annotation, const TFloatMatrix& matrix);
  // Destination 6 (uPDFRendererImages.cpp): the page interpreted without a canvas, and one image drawn
  // with the matrix recorded in ImageList.
  void RenderImageList(TPDFDictionary* page, const TFloatRect& box);
  // Interprets the page on the canvas from a fresh graphics state; the canvas and the clips saved on it
  // are let go on every way out.
  void InterpretPage(TPDFVarnel& canvas, TPDFDictionary* page);
  void ListImage(const TPDFImageDecoder& decoder, const TFloatMatrix& matrix);
  // The image cache (uPDFRendererImages.cpp): the decoder kept under the key (nullptr when none), a new
  // decoder kept, and the accounting after a decoder was drawn or listed, which lets images go until the
  // cache is within its budget (the decoder may be freed then).
  TPDFImageDecoder* CachedImage(bool direct, uint64_t key) const;
  TPDFImageDecoder* KeepImage(TPDFIndRef* reference, uint64_t key, std::unique_ptr<TPDFImageDecoder> decoder);
  void ImageUsed(bool direct, uint64_t key);

  std::unordered_set<const TPDFObject*> FActive;  // content objects being drawn
  // Decoded form contents by their stream's data stamp (unique to one stream's data).
  std::unordered_map<uint64_t, std::shared_ptr<const std::string>> FFormContent;
  size_t FFormContentBytes = 0;
  std::unordered_map<std::string, size_t> FSeparationIndex;       // resource name to entry index
  std::unordered_map<const TPDFArray*, size_t> FColorSpaceIndex;  // colour-space array to ColorSpaceEntries
  std::unordered_map<uint64_t, size_t> FImageIndex;               // object number and generation to ImageCache
  std::unordered_map<uint64_t, size_t> FDirectImageIndex;         // a direct image stream's data stamp to ImageCache
  size_t FImageCacheBytes = 0;
  TPDFDictionary* FResources = nullptr;  // of the content being interpreted
  uint64_t FContentCalls = 0;            // content objects and tokens of the running outermost RenderContent
  uint64_t FTokens = 0;
  size_t FStateOverflow = 0;  // q beyond kMaxStateDepth not yet matched
  int32_t FLastProgress = -1;
  // Text: the arrays of the selected font, and what it was selected from (name and resources).
  TGlyphWidths FFontWidths{};
  TCodeTexts FFontCodeTexts;
  std::string FSelectedFontName;
  const TPDFDictionary* FSelectedResources = nullptr;
  const TPDFFontCollectionData* FSelectedFont = nullptr;
  std::string FGlyphName;                  // reused for "GID:" names
  std::vector<TPDFPathCommand> FTextClip;  // device space, since BT
  bool FTextClipPending = false;
  TPDFDictionary* FGlyphResources = nullptr;  // of the Type 3 font whose glyph is being drawn
  // The BMP bytes of each decoder listed so far, and the data bytes and items of the page's list.
  std::unordered_map<const TPDFImageDecoder*, std::string> FListedData;
  size_t FListedBytes = 0;
  int32_t FListedItems = 0;
};

// A resolver for a renderer of the document's pages: each object is deciphered in place on first use
// (with what it refers to), as the document's own accessors do.
TPDFResolverEvent DecryptingResolver(TPDFDocument& document);

}  // namespace kavrel
