// The normal appearance an annotation is drawn with. An annotation's own appearance stream (AP/N, or the
// state of N that AS names, or N's one state when AS is missing) is used as it is; an annotation that has
// none is given one built from its entries, as other readers draw such annotations:
// - Square and Circle: the rectangle or ellipse inset by half the border width, stroked in C and filled
//   in IC;
// - Link: with a colour C, its border along the Rect's edges stroked in C (BS /S /U: the bottom edge
//   alone), as poppler draws it; without C none, as MuPDF draws none;
// - Line (L): stroked in C, with the endings LE names (closed ones filled in IC) six border widths long,
//   moved off L by the leader lines' length LL, its leader lines reaching LLE beyond; with Cap, Contents
//   as its caption in Helvetica 9 (inside a gap of the line, or above it as CP /Top or a caption wider
//   than the line asks, moved by CO);
// - Polygon and PolyLine (Vertices), Ink (each path of InkList, round caps and joins): stroked in C, a
//   polygon filled in IC, a polyline's ends drawn with the endings LE names as a line's are;
// - Highlight (the QuadPoints quadrilaterals filled in C, multiplied over the page), Underline,
//   StrikeOut and Squiggly (lines along each quadrilateral in C);
// - FreeText: the rectangle filled in C and framed in the text colour, Contents wrapped into it in the
//   DA's font, size and colour (Helvetica 10 in black without a DA);
// - form field widgets (text, choice and push-button fields) without an appearance, or of a form whose
//   NeedAppearances is true, by the form's own appearance builder from their value; a list box shows its
//   options from TI down, one a line, the selected ones (I, V) in white on a black bar; check boxes and
//   radio buttons without an appearance (or, in a form whose NeedAppearances is true, without a stream
//   for their state) by their state (AS, else a check box's value): the border and
//   background, and when on the caption's character (a check mark, a dot) in ZapfDingbats.
// The border width comes from BS/W, else the third number of Border, else 1; BS/S /D (or a dash array
// in Border) dashes it with BS/D. CA sets the opacity of both fill and stroke. The kinds drawn from their
// points (Polygon, PolyLine, Ink and the text markups) lie where their points are, not fitted onto the
// Rect (see InPlace). Popup annotations and annotations of kinds not listed are not given one.
//
// What is built lives in a structure of the look's own (its references resolve through the resolver
// given, so they reach the document's objects); nothing of the document is changed. What one call
// builds is bounded by what the annotation holds: the paths by its numbers, the text by its Contents.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/fonts/uPDFFontRasterizer.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

class TPDFField;

class TPDFAnnotationLook {
 public:
  // The document's AcroForm dictionary (nullptr without a form) and the resolver of the document's
  // references (deciphering an encrypted document's objects; nullptr: references resolve themselves).
  TPDFAnnotationLook(TPDFDictionary* acroForm, TPDFResolverEvent resolve);
  ~TPDFAnnotationLook();
  TPDFAnnotationLook(const TPDFAnnotationLook&) = delete;
  TPDFAnnotationLook& operator=(const TPDFAnnotationLook&) = delete;

  // The stream to draw the annotation with, nullptr when nothing is drawn. A built stream stays valid as
  // long as the look.
  TPDFStream* NormalAppearance(TPDFDictionary* annotation);
  // The content text an annotation without an appearance is drawn with (empty when none is built).
  std::string BuiltContent(TPDFDictionary* annotation);
  // Whether the appearance is one built here from the annotation's points (Polygon, PolyLine, Ink and
  // the text markups): its BBox is the bounds of what it draws in page space, where it is drawn as it
  // stands rather than fitted onto the Rect (which such annotations often give wrong).
  bool InPlace(const TPDFStream* appearance) const;

 private:
  TPDFObject* Resolved(TPDFObject* object) const;
  TPDFStream* Build(TPDFDictionary* annotation);
  // hasOwn: the widget has an appearance of its own (rebuilt for text and choice fields only).
  TPDFStream* BuildField(TPDFDictionary* widget, bool hasOwn);
  TPDFStream* BuildButton(TPDFField& field);
  // The content of a list box: its options with the selected ones highlighted; false without options
  // or font.
  bool ListBoxContent(TPDFField& field, TPDFIndRef* fontReference, std::string& content);
  // A font dictionary for the resource name: the form's DR font when it has one, else a standard font
  // the name stands for (Helvetica for a name it does not know). The reference answered resolves in
  // the look's structure.
  TPDFIndRef* FontReference(const std::string& resourceName, TPDFObject*& resource);
  TPDFIndRef* FindFont(const std::string& resourceName, TPDFObject*& resource);
  TPDFStream* NewAppearance(const std::string& content, const double bbox[4], TPDFDictionary* resources);
  // The content showing the text (wrapped into boxWidth from the first baseline down, lines below bottom
  // left out, aligned by the quadding at x) in a composite font of the resources whose CIDs are the
  // characters, which the installed face standing for baseFont draws; empty when no line is shown.
  std::string WideTextContent(const std::u16string& text, const std::string& baseFont, double size,
                              const std::string& color, int32_t quadding, double x, double bottom, double baseline,
                              double boxWidth, TPDFDictionary* resources);
  bool NeedAppearances() const;

  TPDFDictionary* FAcroForm;
  TPDFResolverEvent FResolve;
  TPDFStructure* FDocument;  // the structure of the document's objects
  TPDFStructure FScratch;
  // References made here, with the objects of this structure they name.
  std::vector<std::pair<const TPDFIndRef*, TPDFObject*>> FOwnReferences;
  // The fonts found so far by resource name: the reference to bind a font to, the resource entry.
  std::unordered_map<std::string, std::pair<TPDFIndRef*, TPDFObject*>> FFonts;
  TPDFDictionary* FFieldResources = nullptr;       // the copy of the form's DR the fields are drawn with
  std::unordered_set<const TPDFStream*> FInPlace;  // the built appearances InPlace answers true for
};

}  // namespace kavrel
