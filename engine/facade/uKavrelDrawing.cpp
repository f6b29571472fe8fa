// The facade's drawing methods: paths, shapes, arcs, line style, colours, separation colours,
// transparency and blend modes, PostScript XObjects and captured pages on the selected page.
#include <cmath>
#include <string_view>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFHandleRegistry.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFDigest.h"
#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

// What a shape's draw option paints.
struct TPaint {
  bool Fill = false;
  bool Stroke = false;
  bool Close = false;
};

// Option 0 strokes, 1 fills and 2 does both. Any other value gives neither, yet the shape is still
// passed to the painter. The values follow the field order of TPaint: Fill, Stroke, Close.
TPaint ShapePaint(int32_t option) {
  return {option == 1 || option == 2, option == 0 || option == 2, false};
}

// Options 0 to 2 mean the same as for shapes. Option 3 fills and strokes like 2 and also closes
// the arc.
TPaint ArcPaint(int32_t option) {
  return {option >= 1 && option <= 3, option == 0 || option == 2 || option == 3, option == 3};
}

// The next item of a dash pattern, taken from the front of rest: without a further "," the whole rest
// (as it is), else the trimmed text before the ",", which is removed with it.
std::string_view NextDashItem(std::string_view& rest) {
  // For "3, 2" the first call returns "3" and leaves " 2" in rest; the second finds no comma and
  // returns " 2" with its space. The items are views into the caller's string, which must outlive
  // them.
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) {
    std::string_view item = rest;
    // Emptying rest is what ends the loop in SetCustomLineDash after the last item.
    rest = {};
    return item;
  }
  std::string_view item = TrimText(rest.substr(0, comma));
  rest.remove_prefix(comma + 1);
  return item;
}

}  // namespace

// The painter is looked up again at each call, so drawing goes to whatever document Document()
// returns at that moment. A kept reference would not follow a later change of document.
TPDFPainter& TKavrel::PagePainter() const {
  return Document().PageTree()->Painter();
}

// ---- Paths -----------------------------------------------------------------------------------------------

int32_t TKavrel::StartPath(double x, double y) {
  // Positions go through XToPoints and YToPoints, one for each axis, while lengths such as widths
  // and radii go through UnitsToPoints. Keep the two apart when adding a drawing method.
  PagePainter().StartPath(XToPoints(x), YToPoints(y));
  return 1;
}

int32_t TKavrel::MovePath(double x, double y) {
  PagePainter().MovePath(XToPoints(x), YToPoints(y));
  return 1;
}

int32_t TKavrel::AddLineToPath(double x, double y) {
  PagePainter().AddLineToPath(XToPoints(x), YToPoints(y));
  return 1;
}

int32_t TKavrel::AddCurveToPath(double x1, double y1, double x2, double y2, double x3, double y3) {
  PagePainter().AddCurveToPath(XToPoints(x1), YToPoints(y1), XToPoints(x2), YToPoints(y2), XToPoints(x3),
                               YToPoints(y3));
  return 1;
}

int32_t TKavrel::AddArcToPath(double centerX, double centerY, double totalAngle) {
  // A zero angle adds no arc and returns 0 before the painter is called. The angle is passed on as
  // given, since it is not a length.
  if (totalAngle == 0) return 0;
  return PagePainter().AddArcToPath(XToPoints(centerX), YToPoints(centerY), totalAngle) ? 1 : 0;
}

int32_t TKavrel::ClosePath() {
  PagePainter().ClosePath();
  return 1;
}

int32_t TKavrel::DrawPath(int32_t drawOptions) {
  // An option outside 0 to 2 neither fills nor strokes, but the painter is still called and the
  // result is 1.
  const TPaint paint = ShapePaint(drawOptions);
  PagePainter().DrawPath(paint.Fill, paint.Stroke);
  return 1;
}

// Differs from DrawPath in the fill rule: with even-odd, a region enclosed twice is left unfilled,
// so a path inside another makes a hole whatever its direction.
int32_t TKavrel::DrawPathEvenOdd(int32_t drawOptions) {
  const TPaint paint = ShapePaint(drawOptions);
  PagePainter().DrawPathEvenOdd(paint.Fill, paint.Stroke);
  return 1;
}

int32_t TKavrel::SetClippingPath() {
  PagePainter().SetClippingPath();
  return 1;
}

// Uses the even-odd rule to decide what is inside the clipping area, so nested outlines cut holes
// in it.
int32_t TKavrel::SetClippingPathEvenOdd() {
  PagePainter().SetClippingPathEvenOdd();
  return 1;
}

// ---- Shapes ----------------------------------------------------------------------------------------------

int32_t TKavrel::DrawLine(double x1, double y1, double x2, double y2) {
  PagePainter().DrawLine(XToPoints(x1), YToPoints(y1), XToPoints(x2), YToPoints(y2));
  return 1;
}

int32_t TKavrel::DrawBox(double x, double y, double width, double height, int32_t drawOptions) {
  const TPaint paint = ShapePaint(drawOptions);
  // The corner is converted as a position and the size as lengths, so the origin of the page
  // coordinates does not enter into width and height.
  PagePainter().DrawBox(paint.Fill, paint.Stroke, XToPoints(x), YToPoints(y), UnitsToPoints(width),
                        UnitsToPoints(height));
  return 1;
}

int32_t TKavrel::DrawRoundedBox(double x, double y, double width, double height, double radius, int32_t drawOptions) {
  const TPaint paint = ShapePaint(drawOptions);
  PagePainter().DrawRoundedBox(paint.Fill, paint.Stroke, XToPoints(x), YToPoints(y), UnitsToPoints(width),
                               UnitsToPoints(height), UnitsToPoints(radius));
  return 1;
}

int32_t TKavrel::DrawCircle(double x, double y, double radius, int32_t drawOptions) {
  const TPaint paint = ShapePaint(drawOptions);
  PagePainter().DrawCircle(paint.Fill, paint.Stroke, XToPoints(x), YToPoints(y), UnitsToPoints(radius));
  return 1;
}

int32_t TKavrel::DrawEllipse(double x, double y, double width, double height, int32_t drawOptions) {
  const TPaint paint = ShapePaint(drawOptions);
  PagePainter().DrawEllipse(paint.Fill, paint.Stroke, XToPoints(x), YToPoints(y), UnitsToPoints(width),
                            UnitsToPoints(height));
  return 1;
}

int32_t TKavrel::DrawArc(double x, double y, double radius, double startAngle, double endAngle, int32_t pie,
                         int32_t drawOptions) {
  // Written so that angles that are not numbers fail too.
  if (!(std::fabs(endAngle - startAngle) <= 360) || !(radius > 0)) return 0;
  const TPaint paint = ArcPaint(drawOptions);
  // The painter takes Close before Stroke, which is not the field order of TPaint; swapping these
  // flags would compile without complaint. A pie is drawn for the value 1 alone. A full turn such
  // as -180 to 180 is accepted, while 0 to 361 has already been refused.
  return PagePainter().DrawArc(pie == 1, paint.Fill, paint.Close, paint.Stroke, XToPoints(x), YToPoints(y),
                               UnitsToPoints(radius), startAngle, endAngle)
             ? 1
             : 0;
}

int32_t TKavrel::DrawEllipticArc(double x, double y, double width, double height, double startAngle, double endAngle,
                                 int32_t pie, int32_t drawOptions) {
  // The angle test has the same form as in DrawArc, so it also refuses angles that are not
  // numbers. A zero width or height returns 0 before anything is drawn.
  if (!(std::fabs(endAngle - startAngle) <= 360) || width == 0 || height == 0) return 0;
  const TPaint paint = ArcPaint(drawOptions);
  return PagePainter().DrawEllipticArc(pie == 1, paint.Fill, paint.Close, paint.Stroke, XToPoints(x), YToPoints(y),
                                       UnitsToPoints(width), UnitsToPoints(height), startAngle, endAngle)
             ? 1
             : 0;
}

// ---- Line style ------------------------------------------------------------------------------------------

int32_t TKavrel::SetLineWidth(double width) {
  PagePainter().SetLineWidth(UnitsToPoints(width));
  return 1;
}

int32_t TKavrel::SetLineCap(int32_t lineCap) {
  // A value outside the range returns 0 and leaves the current cap as it is.
  if (lineCap < 0 || lineCap > 3) return 0;
  PagePainter().SetLineCap(lineCap);
  return 1;
}

int32_t TKavrel::SetLineJoin(int32_t lineJoin) {
  if (lineJoin < 0 || lineJoin > 3) return 0;
  PagePainter().SetLineJoin(lineJoin);
  return 1;
}

int32_t TKavrel::SetLineDash(double dashLength, double spaceLength) {
  PagePainter().SetLineDash(UnitsToPoints(dashLength), UnitsToPoints(spaceLength));
  return 1;
}

int32_t TKavrel::SetCustomLineDash(const std::string& dashPattern, double phase) {
  // The reference is held for the whole call because the painter supplies the number precision and
  // also receives the finished pattern.
  TPDFPainter& painter = PagePainter();
  // Builds the operands of the PDF dash operator as text: an array of lengths followed by the
  // phase. With units equal to points, "3,2" and phase 0 give an array of 3 and 2, then 0.
  std::string text = "[ ";
  bool any = false;
  std::string_view rest = dashPattern;
  while (!rest.empty()) {
    const double length = ParsePDFNumber(NextDashItem(rest));
    // Reading stops at the first item that is not greater than zero, and the items before it are
    // kept: "3,0,2" gives a pattern of 3 alone. The negated test also stops at a value that is not
    // a number.
    if (!(length > 0)) break;
    text += FormatPDFNumber(0, painter.Precision, UnitsToPoints(length));
    text += ' ';
    any = true;
  }
  // Without one usable length the method returns 0 before reaching the painter, so the earlier
  // dash pattern stays in force.
  if (!any) return 0;
  text += "] ";
  // The phase is a distance along the line, so it is converted like the dash lengths.
  text += FormatPDFNumber(0, painter.Precision, UnitsToPoints(phase));
  painter.SetCustomLineDash(text);
  return 1;
}

// ---- Colours ---------------------------------------------------------------------------------------------

int32_t TKavrel::SetFillColor(double red, double green, double blue) {
  PagePainter().SetFillColor(red, green, blue);
  // The flag is kept on the document, not the painter, and records that a fill colour was given.
  // The line colour methods do not touch it.
  Document().FillColorSet = true;
  return 1;
}

int32_t TKavrel::SetFillColorCMYK(double c, double m, double y, double k) {
  PagePainter().SetFillColorCMYK(c, m, y, k);
  Document().FillColorSet = true;
  return 1;
}

int32_t TKavrel::SetLineColor(double red, double green, double blue) {
  PagePainter().SetLineColor(red, green, blue);
  return 1;
}

int32_t TKavrel::SetLineColorCMYK(double c, double m, double y, double k) {
  PagePainter().SetLineColorCMYK(c, m, y, k);
  return 1;
}

int32_t TKavrel::AddSeparationColor(const std::string& colorName, double c, double m, double y, double k) {
  return Document().AddSeparationColor(colorName, c, m, y, k) ? 1 : 0;
}

int32_t TKavrel::SetFillColorSep(const std::string& colorName, double tint) {
  std::string resource;
  // The painter selects a separation by its resource name, not by the colour name, so registration
  // must come first and fill in resource. If it fails, the fill colour is left alone.
  if (!RegisterSeparation(colorName, resource)) return 0;
  PagePainter().SetFillColorSep(resource, tint);
  return 1;
}

int32_t TKavrel::SetLineColorSep(const std::string& colorName, double tint) {
  std::string resource;
  // As for fills, the name is registered before use, and a failure leaves the line colour
  // unchanged.
  if (!RegisterSeparation(colorName, resource)) return 0;
  PagePainter().SetLineColorSep(resource, tint);
  return 1;
}

// ---- Graphics states -------------------------------------------------------------------------------------

int32_t TKavrel::SetTransparency(int32_t transparency) {
  // Both ends are allowed: 0 is fully opaque and becomes opacity 100, 100 is invisible and becomes
  // 0. A transparency of 30 is passed on as 70.
  if (transparency < 0 || transparency > 100) return 0;
  // The document's graphics states are keyed by opacity.
  Document().SetTransparency(100 - transparency);
  return 1;
}

int32_t TKavrel::SetBlendMode(int32_t blendMode) {
  // The range is checked before the cast to eight bits; otherwise 256 would wrap round to 0 and be
  // taken for a valid mode.
  if (blendMode < 0 || blendMode > 15) return 0;
  Document().SetBlendMode(static_cast<uint8_t>(blendMode));
  return 1;
}

// ---- Placed objects --------------------------------------------------------------------------------------

TKavrelHandle TKavrel::NewPostScriptXObject(const std::string& postScript) {
  TPDFDocument& d = Document();
  // Trimming and then adding one line break gives the code a uniform ending, whatever white space
  // surrounded the caller's text.
  std::string code(TrimText(postScript));
  code += '\n';
  TPDFIndRef* reference = d.NewPostScriptXObject(code);
  if (!reference) return 0;
  // Each document has its own registry, created when its first PostScript object gets a handle.
  // The index operator inserts an empty pointer for a new document, which the next line fills.
  auto& registry = FPostScriptHandles[SelectedDocument()];
  if (!registry) registry = std::make_unique<TPDFHandleRegistry>();
  return registry->ReferenceHandle(d.Structure(), reference);
}

int32_t TKavrel::DrawPostScriptXObject(TKavrelHandle handle) {
  TPDFDocument& d = Document();
  // Uses find so that drawing does not add an empty registry for a document without PostScript
  // objects. Handles are resolved in the selected document's registry, so that document must be
  // selected again before drawing.
  const auto found = FPostScriptHandles.find(SelectedDocument());
  if (found == FPostScriptHandles.end() || !found->second) return 0;
  const TPDFIndRef* reference = found->second->Reference(d.Structure(), handle);
  if (!reference) return 0;
  // The resource name is derived from the handle alone, so drawing the same object again gives the
  // same name.
  const std::string name = MD5DigestToHex(MD5String(std::to_string(handle)));
  // The page needs the name in its resources, because DrawXObject refers to the object by name
  // alone.
  d.PageTree()->AddXObjectResource(name, reference);
  PagePainter().DrawXObject(name);
  return 1;
}

int32_t TKavrel::DrawCapturedPage(TKavrelHandle capturedPage, double x, double y, double width, double height) {
  try {
    TPDFDocument& d = Document();
    const TPDFCapturedPage* page = d.FindCapturedPage(capturedPage);
    // The size must be greater than zero in both directions; the negated form also refuses values
    // that are not numbers. An unknown handle or a page without a reference returns 0 before the
    // resources are changed.
    if (!page || !page->Reference || !(page->Width > 0) || !(page->Height > 0)) return 0;
    // The resource is added before drawing and is not taken back if the painter then reports
    // failure.
    d.PageTree()->AddXObjectResource(page->ResourceName, page->Reference);
    return PagePainter().DrawCapturedPage(*page, XToPoints(x), YToPoints(y), UnitsToPoints(width),
                                          UnitsToPoints(height))
               ? 1
               : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TKavrel::DrawRotatedCapturedPage(TKavrelHandle capturedPage, double x, double y, double width, double height,
                                         double angle) {
  // Follows the same steps as DrawCapturedPage, including turning exceptions into 0, so a change
  // to the checks there usually belongs here too.
  try {
    TPDFDocument& d = Document();
    const TPDFCapturedPage* page = d.FindCapturedPage(capturedPage);
    if (!page || !page->Reference || !(page->Width > 0) || !(page->Height > 0)) return 0;
    d.PageTree()->AddXObjectResource(page->ResourceName, page->Reference);
    // The angle is handed on unconverted, while the position and size are turned into points
    // first.
    return PagePainter().DrawRotatedCapturedPage(*page, XToPoints(x), YToPoints(y), UnitsToPoints(width),
                                                 UnitsToPoints(height), angle)
               ? 1
               : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace kavrel
