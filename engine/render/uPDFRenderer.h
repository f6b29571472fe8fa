// The page renderer: one page of a document turned into output. The caller makes a renderer for one
// operation, chooses a destination, sets the resolution, scale and page, and calls RenderPage. The
// renderer works out the page box, the rotation and the page matrix, builds the target of the
// destination once (uPDFRenderTarget.h: the canvas target puts a TPDFVarnel on the bitmap, metafile,
// printer page or caller's canvas; the EPS, text and image-list targets write or collect) and interprets
// the page's content streams token by token onto it: paths, fills, strokes and clips, the graphics state
// with q/Q, cm and gs, colours and colour spaces (Separation tints through their tint transform into
// any alternate space, cached; the colorant None marks nothing; an uncoloured tiling pattern's colour in
// its Pattern space's underlying space), strokes with the user space's pen as the CTM maps it (an
// ellipse under unequal scales), inline and XObject images (a stencil mask in a Pattern fill shows the
// pattern through it), form XObjects and the appearance streams of the page's annotations
// (built from their entries for those that have none, uPDFAnnotationLook.h), each form and appearance
// clipped to its BBox; content of optional content groups that are off is left out (OptionalContent).
//
// Destinations built so far: the bitmap (0), the placeable Windows metafile (1) and the enhanced metafile
// (2), both one picture of the page at 72 units per inch, EPS text (3, see uPDFEPSTarget.h), the text
// collection (5, see Text collection below), the image list (6), a caller's canvas (7) and the printer
// (4): the page of Printer's running job, the paper's physical size in device pixels at the printer's
// resolution, the page placed on it by PrinterPageMatrix with FitMode and AutoRotate (the page's /Rotate
// and ExtraRotation do not turn it); without a running job ERenderError ("Rendering failure: no printer
// page to draw on"). The image list draws nothing: the page is interpreted in its own user space
// (the page matrix is the identity) and every image XObject drawn appends an item to ImageList: the
// decoded image as a BMP file (CCITT images: their data as a TIFF file, not decoded), its size and where
// the corners of its unit square land on the page; inline images are neither listed nor decoded there.
// Text is drawn with the glyph outlines of the
// font collection in every render mode, the clip modes clipping to the union of a text object's glyphs at
// ET. Shadings and patterns are painted, transparency groups, blend modes and soft masks composited (see
// their sections below). An image whose codec is missing (the decoder's Failure() without DataRefused(),
// JBIG2 images) raises ERenderError naming the image, whatever the destination: the page is never handed
// out with the image left blank for want of a library. An image whose data its codec refuses is left out
// as other readers leave it, and Warnings names it.
//
// Bounds, so that no content crashes, hangs or exhausts memory:
// - an output of more than kMaxBitmapPixels pixels, a side above kMaxCanvasSide, an empty or non-finite
//   size: ERenderError before anything is allocated;
// - content interpretation nests at most kMaxContentDepth deep (page, forms, appearances), and a
//   content object already being drawn further up is refused (a form that draws itself, directly or
//   through others, is drawn once);
// - one outermost RenderContent (a page with all it draws) interprets at most kMaxContentCalls content
//   objects (MaxContentCalls) and reads at most kMaxTokens tokens, so that forms drawing others many
//   times over, level after level, cannot multiply the work without end; what lies beyond is not drawn
//   (ContentCalls() tells how many the last page asked for);
// - the content of one object is cut at kMaxContentBytes; decoded form contents are kept for later
//   drawings of the same form within kFormContentBudget bytes;
// - the operand stack keeps its last kMaxOperands entries, the state stack kMaxStateDepth states (a q
//   beyond that is counted, and its Q then restores nothing), a dash array kMaxDashEntries entries, a
//   separation entry kMaxTintCache tints;
// - decoded images are kept for later drawings (on this page and the next ones) within
//   ImageCacheBudget bytes (bitmaps, masks, drawing bitmaps, kept data and listed files): when an image
//   drawn takes the cache beyond that, the images kept longest are let go first, then the image itself;
//   an image by reference holding more than kImageLetGoBytes is let go at once after the last of its uses
//   the page's contents hold (counted as each content starts), unless it had to be decoded again after
//   being let go so before (it is then kept as any other);
// - the state stack and its overflow count start empty on every page;
// - the image list takes at most kMaxListedImages items of one page and kMaxListedBytes bytes of their
//   data; an item beyond the bytes is listed with its kind, size and corners and no data, and items
//   beyond the count are not listed;
// - a text show holds at most kMaxTextPathCommands path commands of glyphs at once (it paints as it
//   goes), passes over glyphs outside the clip, and a text object keeps at most kMaxTextClipBytes of
//   clipping outlines (see ShowText);
// - a cm with missing or non-number operands, or one that makes the matrix non-finite, is skipped;
//   nothing is painted or drawn while the matrix is singular or not finite.
#pragma once

#include <array>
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
#include "engine/render/uPDFEPS.h"
#include "engine/render/uPDFGlyphMasks.h"
#include "engine/render/uPDFRenderTarget.h"
#include "engine/render/uPDFTextFunnel.h"
#include "platform/pfBitmap.h"
#include "platform/pfMetafile.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

class TPDFAnnotationLook;
class TPDFFontCollection;
class TPDFDocument;
class TPrinter;
class TPDFCanvasTarget;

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
  std::string Name;       // with its "/"
  std::string BaseSpace;  // the internal name of the Pattern space's underlying space; empty when none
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
  std::string FillPostScript;  // filled for targets that want PostScript colours
  TColor StrokeColor = 0;
  std::string StrokePostScript;
  std::string FillColorSpace = "DeviceGray";
  std::string StrokeColorSpace = "DeviceGray";
  TPDFPattern FillPattern;
  TPDFPattern StrokePattern;  // named by the stroke colour operators in a Pattern space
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
  TFloatMatrix SoftMaskMatrix;  // the CTM when gs set the soft mask: the space of its group
};

// A Separation colour space met by a colour operator: its tint transform and the colours of the tints
// asked for so far, found again by the tint's exact value.
class TPDFSeparationColor {
 public:
  // Reads the array [/Separation name alternate tintTransform]; references met here resolve
  // themselves (OnResolve is set by the renderer afterwards).
  TPDFSeparationColor(TPDFArray* array, std::string resourceName);

  // Sets Color and Text for the tint (from the cache when the tint was asked before): the tint
  // transform's outputs in the alternate space (device, ICCBased by its N, CalGray, CalRGB, Lab).
  void SetTint(double tint);
  // The colorant None: what is painted in the space marks nothing.
  bool PaintsNothing() const { return Colorant == "None"; }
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
  TPDFColorSpaceEntry* AlternateEntry();
  // The alternate space as written, and its entry once a tint needed it (nullptr when it has none).
  TPDFObject* FAlternate = nullptr;
  std::unique_ptr<TPDFColorSpaceEntry> FAlternateEntry;
  bool FAlternateRead = false;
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
  static constexpr size_t kImageCacheBudget = size_t{32} << 20;
  static constexpr size_t kImageLetGoBytes = size_t{1} << 20;

  // Keeps the font collection (not owned; may be nullptr until text is drawn).
  explicit TPDFRenderer(TPDFFontCollection* fontCollection);
  ~TPDFRenderer();
  TPDFRenderer(const TPDFRenderer&) = delete;
  TPDFRenderer& operator=(const TPDFRenderer&) = delete;

  // ---- What the caller sets ----------------------------------------------------------------------------
  TBitmap Bitmap;              // destination 0, 24 bits per pixel (32 with KeepsDrawnBitmap)
  TPDFEPSExport EPSCanvas;     // destination 3: the page's EPS text once RenderPage is done
  TMetafile Metafile;          // destinations 1 and 2: the page's picture once RenderPage is done
  double Resolution = 72.0;    // dots per inch
  TPDFObject* Page = nullptr;  // a page dictionary
  uint8_t Destination = rdBitmap;
  // Destination 0: Bitmap stays at 32 bits per pixel as it was drawn (the fourth byte means nothing), for
  // a writer that reads that format where it is; else it is made 24 bits once drawn.
  bool KeepsDrawnBitmap = false;
  TGDIPlusSettings GDIPlusSettings;
  uint8_t FitMode = 0;                 // printer only: 0 none, 1 fit, 2 shrink only
  bool AutoRotate = false;             // printer only
  TCanvas* Canvas = nullptr;           // destination 7, not owned
  TPrinter* Printer = nullptr;         // destination 4, not owned: its job must be running
  TPDFImageList* ImageList = nullptr;  // destination 6, not owned
  double Scale = 1.0;
  double ExtraRotation = 0;  // degrees added to the page's /Rotate
  // The bytes decoded images may keep in the cache (kImageCacheBudget unless a caller wants less).
  size_t ImageCacheBudget = kImageCacheBudget;
  // The content objects one outermost RenderContent interprets (kMaxContentCalls unless a caller wants
  // fewer).
  uint64_t MaxContentCalls = kMaxContentCalls;
  // Called before and after the decoding of each page content stream that came by reference.
  std::function<void(TPDFStream* stream, TPDFIndRef* reference)> OnContentStream;
  // Resolves references for the renderer, its decoders and its separation colours; when unset a
  // reference resolves itself.
  TPDFResolverEvent OnResolve;
  // The document's AcroForm dictionary (not owned; nullptr without a form): the fonts, the default
  // appearance and NeedAppearances of the fields drawn without an appearance of their own.
  TPDFDictionary* AcroForm = nullptr;
  // The document's OCProperties (not owned; nullptr when it has none, and then every content shows):
  // marked content "/OC /name BDC ... EMC", XObjects and annotations whose optional content is off in
  // the default configuration D are not drawn, give no text and decode no image (see ContentHidden).
  TPDFDictionary* OptionalContent = nullptr;
  // The OCProperties of a catalog as this renderer reads it (nullptr for none): what OptionalContent takes.
  TPDFDictionary* CatalogOptionalContent(TPDFDictionary* catalog) const;
  // Progress of the page's own content, percent; reported when it changes (the first always).
  std::function<void(int32_t percent)> OnProgress;

  // ---- What the renderer keeps -----------------------------------------------------------------------
  TPDFSimpleColorManager ColorManager;
  // What the drawings since the renderer was made left out, and why: one line for each image whose data
  // its codec could not decode (the rest of the page is drawn). At most kMaxWarnings lines.
  std::vector<std::string> Warnings;
  static constexpr size_t kMaxWarnings = 64;
  std::vector<TPDFImageCollection> ImageCache;
  // The bytes the decoders of ImageCache hold, with the listed files made of them.
  size_t ImageCacheBytes() const { return FImageCacheBytes; }
  // The content objects the last outermost RenderContent asked to interpret, those beyond
  // MaxContentCalls included.
  uint64_t ContentCalls() const { return FContentCalls; }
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
  // The entry key (a name without its "/") of a resource category (XObject, Font, ExtGState ...) of the
  // resources given, else of the resources of the contents enclosing the one interpreted, the nearest first:
  // a form or appearance whose resources lack a name takes it from the content it is drawn in, as poppler
  // does. The entry as it stands (a reference unresolved); nullptr when none has it.
  TPDFObject* NamedResource(const TPDFDictionary* resources, std::string_view category, std::string_view key) const;
  // The dictionary's value for the key, resolved; else the same lookup up the Parent chain (each
  // Parent resolved, a chain that loops ends); nullptr when none has it. A nullptr dictionary raises.
  TPDFObject* GetInheritedAttribute(TPDFDictionary* dictionary, std::string_view key) const;
  // The blend mode a graphics state's BM entry sets: a name, or the first name of an array that is a mode
  // this renderer knows (Normal and Compatible among them), unknown names passed over; Normal for
  // anything else (an unknown name, an array without a known name before its first item that is no
  // name). Drawing and PageBlends both read the entry through it.
  std::string BlendModeOf(TPDFObject* entry) const;
  // CropBox within MediaBox (or either; else 0 0 612 792), normalised: X1 left, Y1 top, X2 right, Y2
  // bottom. A box without area counts as missing (a MediaBox [0 0 0 0] gives the CropBox, else
  // Letter), and a CropBox that shares no area with the MediaBox is taken as it is. Raises without a
  // page dictionary.
  TFloatRect GetPageBox() const;
  // The output size of a page side in points: round(side x Resolution x Scale / 72) (halves to even),
  // plus 1 when that is below the exact value. ERenderError when the result is not finite, below 1 or
  // above kMaxCanvasSide.
  int32_t OutputSide(double points) const;
  // The page matrix of the bitmap and canvas destinations for the page box and rotation: the box's
  // corner that the rotation brings to the top left goes to (0, 0) exactly, whatever the rounding of
  // the output's pixel size.
  static TFloatMatrix ScreenPageMatrix(const TFloatRect& box, int32_t rotation, double resolution, double scale);
  // The page matrix of a printer page; a page side of 0, a printable side of 0 or a resolution that
  // is not positive leave out the fitting (c stays 1) and the centring that would divide by it.
  TFloatMatrix PrinterPageMatrix(const TFloatRect& box, const TPrinterPage& printer) const;

  // Renders Page to Destination; results stay in the renderer (Bitmap, Metafile, the caller's Canvas,
  // OutputWidth and OutputHeight). A metafile destination clears Metafile first; it holds the page's
  // picture (pixel size of the output, 72 units per inch) only when the page was drawn completely.
  void RenderPage();
  void ResetGraphicsState();
  // Interprets one content object (a page dictionary, a form XObject, a tiling pattern's stream or an
  // appearance stream) with the matrix onto the target. Reentrant within the bounds above.
  void RenderContent(TPDFRenderTarget& target, TPDFObject* content, const TFloatMatrix& matrix);

  // The next token of content text from the position (0-based), which moves past it; empty at the end.
  // White space is NUL, TAB, LF, FF, CR and blank; "%" comments run to the end of the line; a literal
  // string runs through its matching ")", a hex string through the first ">" not followed by another,
  // a dictionary through the next ">>" (an inner "<" ... ">" skipped whole); "'", "[" and "]" stand
  // alone; anything else runs up to white space or one of "(", "/", "<", "[", "]", "%" (its first byte
  // always belongs to it); a last single byte is a token of its own.
  static std::string_view NextToken(std::string_view content, size_t& position);
  // The resource key of a name operand: the name without its "/", each "#" and two hexadecimal digits
  // replaced by the byte they give (another "#" stays).
  static std::string ResourceKey(std::string_view name);

  // The internal colour-space name of a cs/CS operand, with the current resources. For a Pattern space
  // with an underlying space ([/Pattern base], the colour of uncoloured tiling patterns), patternBase
  // (when given) gets the base's internal name; it is cleared otherwise.
  std::string ResolveColorSpaceName(std::string_view name, std::string* patternBase = nullptr);
  std::string ClassifyColorSpaceArray(TPDFArray* array, std::string_view resourceName, int32_t depth = 0,
                                      std::string* patternBase = nullptr);
  // Whether the current fill (stroke) colour space marks nothing (a Separation of the colorant None, a
  // DeviceN whose colorants are all None).
  bool PaintsNothing(bool stroke) const;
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

  // Whether an optional content entry (an OC value, or the properties of an OC marked-content sequence:
  // a group or a membership dictionary, or a reference to one) is off in OptionalContent's default
  // configuration. A group shows unless it is listed in OCGs and the configuration hides it; a
  // membership dictionary follows its VE expression (And, Or, Not over groups, kMaxVisibilityDepth
  // deep), else its P policy (AnyOn when missing) over its OCGs, and shows when it names no group.
  // Anything else shows. The configuration is read once a renderer.
  static constexpr int32_t kMaxVisibilityDepth = 32;
  bool ContentHidden(TPDFObject* entry);
  // The annotation-flag rule: whether an annotation with flags F is drawn, by the printing rule or not.
  static bool AnnotationShown(int32_t flags, bool printing);

  // ---- Text showing (uPDFRendererText.cpp) ----------------------------------------------------------------
  // The outlines of clipping text kept per text object take at most this many bytes (the capacity held):
  // a glyph is kept whole or not at all, and once one does not fit, glyphs beyond add no clip.
  static constexpr size_t kMaxTextClipBytes = size_t{64} << 20;
  // The path commands of one show held at once: past this many, the glyphs shown so far are painted by
  // the render mode and the show goes on with a new path (at a glyph's end, never inside one).
  static constexpr size_t kMaxTextPathCommands = size_t{1} << 16;
  // The glyphs of a simple font's string are looked at in runs of this many: a run whose glyphs lie
  // outside the clip together is passed over at the cost of adding up its advances.
  static constexpr size_t kTextCullRun = 256;
  // The glyph boxes kept for culling (per page, 256 codes a font besides the glyphs of composite fonts);
  // beyond them the boxes kept are dropped and made again.
  static constexpr size_t kMaxGlyphBoxes = size_t{1} << 18;
  // Makes State's font current in the font collection: a reference text ("12 0 R", from a gs Font entry)
  // through the content's registry, a "/Name" in the content's Font resources (their first font when the
  // name is missing); without resources or a Font dictionary the previous font stays. Selecting the same
  // font again costs a comparison. The collection is asked to build rasterizers (unless rasterize is
  // false: text runs need none), and takes the renderer's resolver when it has none.
  void SelectCurrentFont(bool rasterize = true);
  // Shows the operands (strings, and the numbers of a TJ array) with the current font and text state: each
  // glyph's outline is added to the target's glyph path under the text rendering matrix built on the CTM
  // (render modes 0-2 and 4-6; 3 and 7 add none), glyphs of clip modes 4-7 are also kept for ET; Type 3
  // glyphs are content streams the target places (modes other than 3 and 7). A composite font's codes are
  // read by its encoding CMap and drawn by their CIDs (through the CIDToGIDMap); a font written in columns
  // places each glyph by its position vector and moves the pen down by its vertical advance (W2, DW2). The
  // text matrix advances by the shown widths. The interpreter paints by render mode afterwards; when the
  // path passes kMaxTextPathCommands, paint (that same painting, which ends the path) is called between two glyphs and
  // the show goes on with a new path. A glyph (other than a Type 3 glyph) whose box, widened by what a
  // stroke may add, lies wholly outside the target's glyph view adds nothing, and where the target shows
  // no glyphs nothing is added; only the first such glyph of a clipping text object that has kept none is
  // kept for its clip, which then clips everything away as its glyphs would. Once the target takes no
  // more, no glyph is drawn. Skipped glyphs still advance. A font size of 0, a singular or non-finite
  // matrix, draws no glyph and leaves the text matrix in place.
  void ShowText(TPDFRenderTarget& target, const TFloatMatrix& ctm, const std::string_view* operands, size_t count,
                const std::function<void()>& paint = nullptr);
  // The most glyph path commands one show held at once since the renderer was made.
  size_t TextPathPeak() const { return FTextPathPeak; }
  // The glyph masks the canvas targets lay glyphs from (emptied as a page begins).
  TPDFGlyphMasks& GlyphMasks() { return FGlyphMasks; }
  // BT: forgets the clipping glyphs of the previous text object.
  void BeginTextObject();
  // ET: when text was shown in a clip mode since BT, the clip becomes its intersection with the union of
  // those glyphs (applied through a path of their outlines, which ends).
  void EndTextObject(TPDFVarnel& canvas);
  // ET for a target that clips by itself: the outlines of the clipping glyphs shown since BT (in the space
  // the target keeps them), nullptr when there are none; ForgetTextClip lets them go afterwards.
  const std::vector<TPDFPathCommand>* TakeTextClip();
  void ForgetTextClip();
  // One operand of a text show: a string decoded into bytes (true), or a number of a TJ array, which moves
  // x back by its thousandths of a text-space unit (false; a number that is not finite moves nothing).
  static bool ShownBytes(std::string_view operand, std::string& bytes, double& x);

  // ---- Text collection (uPDFTextTarget.cpp) --------------------------------------------------------
  // Destination 5 interprets the page onto the text target at 72 dpi (Resolution becomes 72) and hands every
  // piece of text shown to the funnel in use, which RenderPage clears first: the page matrix puts the
  // lower-left corner of the page box, turned as the page is shown (its /Rotate and ExtraRotation), at
  // the origin, so positions are points from the lower-left corner of the page as displayed. Type 3
  // glyph procedures are not run and images are not decoded; forms and annotation appearances are
  // interpreted for their text. OutputWidth and OutputHeight are round(right) + 1 and round(top) + 1 of
  // the page box.
  //
  // A caller's funnel (not owned; it must outlive its use here), or nullptr for the renderer's own.
  void SetTextFunnel(TPDFTextFunnel* funnel);
  // The funnel in use.
  TPDFTextFunnel& TextFunnel() { return *FTextFunnel; }
  // "#" and two upper-case hexadecimal digits each for red, green and blue (the low byte of the TColor
  // first): 0x0000FF gives "#FF0000".
  static std::string ColorToHexText(TColor color);
  // Each byte replaced by the first character of its code text when that text is not empty.
  static std::string MapCodesToCharacters(std::string_view bytes, const TCodeTexts& codeTexts);
  // The first code 1 to 255 whose code text is " "; else the first whose text for extraction is " ";
  // else 32.
  static uint8_t FindSpaceCode(const TCodeTexts& codeTexts, const TCodeTexts& unicodeTexts);

  // ---- Shadings and patterns (uPDFRendererShading.cpp) ------------------------------------------------------
  // Shadings are painted pixel by pixel into device bitmaps that the canvas lays over the page (full mode
  // only; plain mode and unattached canvases paint none): axial and radial ones from the parameter of each
  // pixel (Domain, Extend), function-based ones from the function at each pixel, free-form, lattice, Coons
  // and tensor meshes as Gouraud-shaded triangles (patches cut into a grid of them). Colours go through the
  // shading's colour space (device, CalGray, Lab, ICCBased, Indexed, Separation, DeviceN) with its function.
  // Tiling patterns draw their cell once per painting onto a transparent surface at device resolution,
  // folded into one period of the lattice, which is then repeated on every side of the origin (an upright
  // cell whose box is its step repeats at its step rounded to whole device pixels, from a pixel edge);
  // uncoloured ones (PaintType 2) take the coverage of the cell in the colour given with the pattern.
  // Bounds: a device area is painted in strips of at most kMaxPaintStripPixels pixels; a cell's surface has
  // at most kMaxPatternCellPixels pixels (larger cells are drawn at a lower resolution) and gathers at most
  // kMaxPatternFold periods a side; tiling patterns nest at most kMaxPatternDepth deep; an XStep or YStep
  // of 0 (or not finite) paints nothing; a mesh keeps at most kMaxMeshTriangles triangles and visits at
  // most kMaxMeshPixels pixels; all painting of one outermost content together visits at most
  // kMaxPatternPixels pixels (what lies beyond is not painted). Damaged shading data never raises: what
  // cannot be read draws nothing (a mesh stream is read as far as its records are whole).
  static constexpr size_t kMaxPaintStripPixels = size_t{1} << 18;
  static constexpr size_t kMaxPatternCellPixels = size_t{1} << 22;
  static constexpr int32_t kMaxPatternFold = 4;
  static constexpr int32_t kMaxPatternDepth = 4;
  static constexpr int64_t kMaxMeshTriangles = int64_t{1} << 18;
  static constexpr int64_t kMaxMeshPixels = int64_t{1} << 25;
  static constexpr int64_t kMaxPatternPixels = int64_t{1} << 30;
  // Paints the shading (a dictionary, or a stream for types 4 to 7) whose space the matrix maps to the
  // device, over the canvas's current clip, with the alpha. With background, the shading's Background
  // colour fills what the shading leaves (shading patterns; "sh" has none). Unknown types, a missing or
  // unusable function, coordinates or colour space paint nothing.
  void PaintShading(TPDFVarnel& canvas, TPDFObject* shading, const TFloatMatrix& matrix, double alpha,
                    bool background = false);
  // "sh": the Shading resource of the name (with its "/") of the current resources, under the CTM.
  void PaintShadingResource(TPDFVarnel& canvas, std::string_view name, const TFloatMatrix& ctm);
  // The Shading resource of the name (with its "/"); nullptr when there is none.
  TPDFObject* ShadingResource(std::string_view name) const;
  // Paints the pattern of the name (with its "/") of the current resources inside the canvas's path
  // (filled by the canvas's fill rule, or stroked with its pen when stroke), the canvas's clip applying too;
  // baseMatrix maps the pattern space's parent (the content's own space) to the device; color is the colour
  // of an uncoloured tiling pattern; alpha scales the whole. The path stays. True when the pattern painted
  // or counts as painted (a tiling pattern refused for its steps, depth or budget); false for a name that
  // finds no pattern.
  bool PaintPattern(TPDFCanvasTarget& target, std::string_view name, const TFloatMatrix& baseMatrix, bool stroke,
                    TColor color, double alpha);

  // ---- Transparency groups and soft masks (uPDFRendererGroups.cpp) ------------------------------------------
  // Onto canvas targets that composite (the bitmap (0), printer (4) and caller's canvas (7) destinations,
  // and the layers drawn for them) in full mode, what transparency needs is drawn
  // off the page onto a transparent layer covering its device box, and the layer is then composited onto
  // what lies below, inside the clip: each pixel's alpha times the alpha constant times the soft mask's
  // value, its colour mixed with the backdrop by the blend mode (BlendLayer of
  // engine/graphics/uPDFBlendModes.h). That is done for
  // - a form XObject that is a transparency group (a Group entry) and is isolated (I true), drawn with a
  //   fill alpha below 1, a blend mode other than Normal or under a soft mask: the group as a whole, its
  //   content drawn from a state whose blend mode is Normal, alphas 1 and soft mask none, with the fill
  //   alpha (ca) of the Do. A non-isolated group (I false or missing) is drawn a second time over a copy
  //   of its backdrop and the backdrop's share is taken out again, so that its content blends with what
  //   lies below; where the backdrop cannot be read it is composited as an isolated one. A group that
  //   needs none of this is drawn straight. Knockout (K) is not read: a knockout group is drawn as any
  //   other, its objects composited over one another;
  // - each image (an XObject or inline), each fill and stroke (of paths and of text, in a colour or a
  //   pattern) and each "sh", painted with a blend mode other than Normal or under a soft mask, and each
  //   image at a fill alpha below 1: the object alone, with ca (CA for strokes). An image with a soft mask
  //   of its own (its SMask, or SMaskInData) takes that mask in place of the state's. A form without a
  //   Group is no group: its content is drawn straight, each of its objects with the state's blend mode,
  //   alpha and soft mask.
  // The device box is the BBox (the image's unit square, the path's bounds widened by the pen) mapped by
  // the CTM and normalised, within the target and the clip's bounds; an empty box draws nothing. The
  // backdrop is read where its pixels are ours: the page bitmap and the layers of enclosing groups; a
  // caller's canvas on a context of its own and the printer's page cannot be read, so there a layer (its
  // alpha, ca and soft mask applied) is composited onto the context by cairo's operator of the blend mode
  // (TCanvas::DrawLayer; the printer's job keeps it as the blend mode of the layer's image). Other
  // destinations and plain mode draw everything straight onto their target.
  //
  // Soft masks (the SMask dictionary of gs, in the space of the CTM when gs ran): the mask's group G, a
  // form with a Group entry (a mask without one masks nothing), is drawn (its Matrix, clipped to its
  // BBox) onto a layer of the box's size; /S /Luminosity takes 0.30 R + 0.59 G + 0.11 B of that layer
  // laid over the backdrop colour BC (in the colour space of G's group, black without BC), /S /Alpha the
  // layer's alpha; the transfer function TR (one input, one output; /Identity or none is the identity)
  // maps each value. A mask of another subtype masks nothing; /SMask /None clears the mask.
  //
  // Bounds: the layers alive at once (nested groups and masks, with their backdrop and result) take at
  // most kMaxLayerBytes bytes and groups nest at most kMaxGroupDepth deep; what would pass either is drawn
  // straight onto its target (content nesting is bounded by kMaxContentDepth as well).
  static constexpr size_t kMaxLayerBytes = size_t{256} << 20;
  static constexpr int32_t kMaxGroupDepth = 16;
  // The form drawn off the page when the rules above ask for it; false when it is to be drawn straight.
  bool DrawFormAsGroup(TPDFVarnel& canvas, TPDFStream* form, const TFloatMatrix& ctm);
  // The image drawn off the page when the rules above ask for it; false when it is to be drawn straight.
  bool DrawImageAsGroup(TPDFVarnel& canvas, TPDFImageDecoder& decoder, const TFloatMatrix& ctm);
  // The canvas's path filled (by its fill mode, colour) or stroked (by its pen) off the page when the
  // rules above ask for it (the path stays); false when it is to be painted straight.
  bool PaintPathAsGroup(TPDFVarnel& canvas, bool stroke);
  // A stencil mask (ImageMask true) painted with the fill pattern: the pattern over the image's unit
  // square, shown where the stencil marks, with the fill alpha. False when the fill is no pattern or the
  // image no stencil (it is then drawn as any other), and when its layers would pass their bounds.
  bool DrawStencilWithPattern(TPDFCanvasTarget& target, TPDFImageDecoder& decoder, const TPDFContentPlace& place);
  // A fill (by the canvas's fill mode) or stroke (by its pen) of the canvas's path with the named pattern,
  // off the page under a blend mode other than Normal or a soft mask, with the alpha: the pattern painted
  // inside the path on a layer, composited as any other object is. False when it is to be painted
  // straight (or the name finds no pattern).
  bool PaintPatternAsGroup(TPDFCanvasTarget& target, std::string_view name, const TFloatMatrix& baseMatrix, bool stroke,
                           TColor color, double alpha);
  // "sh" of the named shading off the page under a blend mode other than Normal or a soft mask (over
  // the shading's BBox, else the clip); false when it is to be painted straight.
  bool PaintShadingAsGroup(TPDFVarnel& canvas, std::string_view name, const TFloatMatrix& ctm);
  // Draws what paint draws (onto the layer's canvas, under the matrix it is given) as a group of the box
  // (x1 y1 x2 y2 in the space of ctm; nullptr: the whole target) with State's blend mode and soft mask
  // and the alpha; not isolated, paint draws a second time over the backdrop (see above). False, drawing
  // nothing, when the layers would pass their bounds.
  bool CompositeGroup(TPDFVarnel& canvas, const TFloatMatrix& ctm, const double box[4], double alpha, bool isolated,
                      const std::function<void(TPDFVarnel&, const TFloatMatrix&)>& paint);
  // Interprets the form under the matrix (already shifted to the layer) onto the layer's canvas from a
  // fresh transparency state (blend mode Normal, alphas 1, no soft mask); the states the form saves and
  // restores stay its own, and the renderer's state is as before afterwards.
  void RenderFormToBitmap(TPDFStream* form, TPDFVarnel& layer, const TFloatMatrix& matrix);
  // A box entry as written: the first four items of an array (the object and its items resolved), all
  // finite numbers; false when the object is no such array.
  bool ReadBBox(TPDFObject* object, double box[4]) const;
  // Whether anything the page may draw (its resources, the forms and tiling patterns they name, its
  // annotations' normal appearances) sets a blend mode other than Normal. Such a page is drawn over a
  // transparent backdrop, so that blending leaves unpainted paper as the source paints it, and is laid
  // over white at the end (printed, over the bare paper of the job's page); other pages are drawn straight
  // onto white. At most kMaxBlendScan resource
  // dictionaries are looked at; a page with more counts as one without blend modes beyond them.
  static constexpr size_t kMaxBlendScan = 4096;
  bool PageBlends(TPDFDictionary* page) const;

 private:
  struct TInterpreter;
  friend struct TInterpreter;
  // The targets reach the renderer's state and drawing code.
  friend class TPDFCanvasTarget;
  friend class TPDFEPSTarget;
  friend class TPDFTextTarget;
  friend class TPDFImageListTarget;
  // Transparency groups: the canvases of the layers being drawn, and the bytes the layers alive take.
  struct TGroupLayer {
    const TPDFVarnel* Varnel;
    TCanvas* Target;
  };
  std::vector<TGroupLayer> FGroupLayers;
  size_t FGroupLayerBytes = 0;
  // The surfaces drawn on outside groups: the page's canvas, the layers of the EPS target's images. Each
  // with the canvas whose pixels can be read (nullptr when they cannot) and its size in pixels.
  struct TSurface {
    const TPDFVarnel* Varnel;
    TCanvas* Backdrop;
    int32_t Width, Height;
  };
  std::vector<TSurface> FSurfaces;
  // A surface known for as long as the scope lives.
  struct TSurfaceScope {
    TSurfaceScope(TPDFRenderer& renderer, const TPDFVarnel& varnel, int32_t width, int32_t height,
                  TCanvas* backdrop = nullptr)
        : R(renderer) {
      R.FSurfaces.push_back({&varnel, backdrop, width, height});
    }
    ~TSurfaceScope() { R.FSurfaces.pop_back(); }
    TSurfaceScope(const TSurfaceScope&) = delete;
    TSurfaceScope& operator=(const TSurfaceScope&) = delete;
    TPDFRenderer& R;
  };
  const TSurface* SurfaceOf(const TPDFVarnel& varnel) const;
  // The device box of a group: box (x1 y1 x2 y2 in the space of ctm; nullptr: the whole target) mapped
  // and normalised, within the target and the canvas's clip bounds; false when that is empty.
  bool GroupBox(TPDFVarnel& canvas, const TFloatMatrix& ctm, const double box[4], TVarnelRect& r) const;
  // The canvas behind a varnel whose pixels can be read (nullptr when none is known).
  TCanvas* GroupTarget(const TPDFVarnel& varnel) const;
  // Draws paint onto the 32-bit layer of the box (made here: transparent, or the straight backdrop of the
  // box's size premultiplied), under ctm shifted to the box. The target's clip applies when the layer is
  // composited, not here.
  void PaintLayer(const TVarnelRect& box, const std::function<void(TPDFVarnel&, const TFloatMatrix&)>& paint,
                  const TFloatMatrix& ctm, TBitmap& layer, const TBitmap* backdrop = nullptr);
  // The soft mask of the dictionary over the box into an 8-bit mask; false when it masks nothing.
  bool MakeSoftMask(TPDFDictionary* softMask, const TVarnelRect& box, TBitmap& mask);
  // The same for objects painted straight on the page: the mask is made once over the whole output for
  // the dictionary and the matrix it was set under (while that takes at most a fifth of kMaxLayerBytes),
  // and each object's box cut from it.
  bool PageSoftMask(TPDFDictionary* softMask, const TVarnelRect& box, TBitmap& mask);
  struct TPageMask {
    const TPDFDictionary* Dictionary = nullptr;
    const TPDFVarnel* Canvas = nullptr;
    TFloatMatrix Matrix;
    int32_t Width = 0, Height = 0;
    bool Masks = false;
    TBitmap Mask;
  } FPageMask;

  // The content text of a page or stream; a view into the stream's own data when it has no filter.
  struct TContentText {
    std::string Owned;
    std::shared_ptr<const std::string> Shared;
    std::string_view View;
  };
  void ReadContent(TPDFObject* content, TContentText& text);
  TPDFDictionary* ContentResources(TPDFObject* content);
  void DrawAnnotations(TPDFRenderTarget& target, TPDFDictionary* page, const TFloatMatrix& matrix);
  // upright: turned back by Rotation about the Rect's upper-left corner (a NoRotate annotation).
  void DrawAnnotationAppearance(TPDFRenderTarget& target, TPDFDictionary* annotation, const TFloatMatrix& matrix,
                                bool upright);
  // Interprets the page onto the target from a fresh graphics state; the clips saved on the target are
  // let go on every way out.
  void InterpretPage(TPDFRenderTarget& target, TPDFDictionary* page);
  // The image cache (uPDFRendererImages.cpp): the decoder kept under the key (nullptr when none), a new
  // decoder kept, and the accounting after a decoder was drawn or listed, which lets images go until the
  // cache is within its budget (the decoder may be freed then).
  TPDFImageDecoder* CachedImage(bool direct, uint64_t key) const;
  TPDFImageDecoder* KeepImage(TPDFIndRef* reference, uint64_t key, std::unique_ptr<TPDFImageDecoder> decoder);
  void ImageUsed(bool direct, uint64_t key);
  // Adds the uses of image XObjects by reference that a content's text holds ("/Name Do" over its
  // resources) to the uses still ahead on the page; a form's are added each time it is drawn.
  void CountImageUses(std::string_view text, TPDFDictionary* resources);

  std::unordered_set<const TPDFObject*> FActive;  // content objects being drawn
  TPDFAnnotationLook* FAnnotationLook = nullptr;  // while the page's annotations are drawn
  // Optional content: the groups the default configuration hides, read once when first asked.
  bool GroupShown(TPDFObject* group);
  bool VisibilityExpressionShows(TPDFObject* expression, int32_t depth);
  bool MembershipShows(TPDFDictionary& membership);
  std::unordered_set<uint64_t> FHiddenGroups;
  bool FHiddenGroupsRead = false;
  // Decoded form contents by their stream's data stamp (unique to one stream's data).
  std::unordered_map<uint64_t, std::shared_ptr<const std::string>> FFormContent;
  size_t FFormContentBytes = 0;
  std::unordered_map<std::string, size_t> FSeparationIndex;       // resource name to entry index
  std::unordered_map<const TPDFArray*, size_t> FColorSpaceIndex;  // colour-space array to ColorSpaceEntries
  std::unordered_map<uint64_t, size_t> FImageIndex;               // object number and generation to ImageCache
  std::unordered_map<uint64_t, size_t> FDirectImageIndex;         // a direct image stream's data stamp to ImageCache
  size_t FImageCacheBytes = 0;
  // Counted uses of each image (by object number and generation) still ahead on the page; the images let
  // go after their last counted use, and those decoded again after that, which stay from then on.
  std::unordered_map<uint64_t, int64_t> FImageUsesAhead;
  std::unordered_set<uint64_t> FImagesLetGo, FImagesRecurring;
  TPDFDictionary* FResources = nullptr;  // of the content being interpreted
  // The resources of the contents enclosing it, the outermost first (NamedResource).
  std::vector<TPDFDictionary*> FEnclosingResources;
  uint64_t FContentCalls = 0;  // content objects and tokens of the running outermost RenderContent
  uint64_t FTokens = 0;
  size_t FStateOverflow = 0;  // q beyond kMaxStateDepth not yet matched
  int32_t FLastProgress = -1;
  // Text: the arrays of the selected font, and what it was selected from (name and resources).
  TGlyphWidths FFontWidths{};
  TCodeTexts FFontCodeTexts;
  std::string FSelectedFontName;
  const TPDFDictionary* FSelectedResources = nullptr;
  const TPDFFontCollectionData* FSelectedFont = nullptr;
  // Shadings and patterns: the tiling cells being drawn and the pixels painted in the outermost content.
  int32_t FPatternDepth = 0;
  int64_t FPatternPixels = 0;
  std::string FGlyphName;                  // reused for "GID:" names
  std::vector<TPDFPathCommand> FTextClip;  // device space, since BT
  bool FTextClipPending = false;
  bool FTextClipFull = false;  // a glyph did not fit in kMaxTextClipBytes since BT
  size_t FTextPathPeak = 0;
  // The box of a glyph in the space BuildGlyph draws it in under the identity; Known once measured,
  // Empty when it draws nothing.
  struct TGlyphBox {
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    bool Known = false, Empty = true;
  };
  // The boxes of one rasterizer's glyphs: by code for simple fonts, by glyph index for composite ones.
  struct TGlyphBoxes {
    std::array<TGlyphBox, 256> Codes;
    std::unordered_map<uint32_t, TGlyphBox> Glyphs;
  };
  std::unordered_map<const TPDFFontRasterizer*, std::unique_ptr<TGlyphBoxes>> FGlyphBoxes;
  size_t FGlyphBoxCount = 0;
  TPDFGlyphMasks FGlyphMasks;
  // The boxes of the rasterizer's glyphs, and the box of one of them (by code, or by glyph index when
  // composite), measured on first use.
  TGlyphBoxes& GlyphBoxes(const TPDFFontRasterizer& rasterizer);
  const TGlyphBox& GlyphBox(TGlyphBoxes& boxes, TPDFFontRasterizer& rasterizer, bool composite, uint32_t key,
                            const std::string& glyphName);
  // Keeps a glyph's outline of clipping text whole (false when it does not fit the budget).
  bool KeepTextClip(const std::vector<TPDFPathCommand>& glyph);
  TPDFDictionary* FGlyphResources = nullptr;  // of the Type 3 font whose glyph is being drawn
  bool FUncolouredGlyph = false;              // a Type 3 glyph begun with d1 is being drawn: colours are ignored
  // The BMP bytes of each decoder listed so far (kept with the image cache), made on first use.
  std::unordered_map<const TPDFImageDecoder*, std::string> FListedData;
  const std::string& ListedFile(const TPDFImageDecoder& decoder);
  // Text collection inside a marked-content sequence whose properties give an ActualText: the text that
  // stands for what the sequence shows. Its first show takes that text along its advance; later shows in
  // it add none.
  std::string FActualText;
  bool FActualTextOpen = false;
  bool FActualTextShown = false;
  // The funnel of the text target.
  TPDFTextFunnel FOwnTextFunnel;
  TPDFTextFunnel* FTextFunnel = &FOwnTextFunnel;
};

// A resolver for a renderer of the document's pages: each object is deciphered in place on first use
// (with what it refers to), as the document's own accessors do.
TPDFResolverEvent DecryptingResolver(TPDFDocument& document);

}  // namespace kavrel
