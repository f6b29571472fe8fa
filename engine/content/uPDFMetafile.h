// The metafile player: replays the drawing records of an enhanced metafile (or a placeable WMF, which the
// reader hands over in EMF form) as PDF content operators through a painter of its own, every coordinate
// mapped into a box of 1000 x 1000 units with y growing upwards. Metafile images are Form XObjects with
// BBox [0 0 1000 1000] and Matrix [0.001 0 0 0.001 0 0], whose content is what this player writes.
//
// Mapping: x goes to (x - left) * 1000 / (right - left) and y to 1000 - (y - top) * 1000 / (bottom - top),
// where left/right (top/bottom) are the window's origin and corner, or the header's bounds on an axis whose
// window has no extent. An enhanced metafile's window starts as its frame in the units of its reference
// device (its size at 96 dpi when the header names no device), the units its records are written in. An axis where both
// have no extent maps every coordinate to 0 (x) or 1000 (y).
//
// Records played (EMF type numbers): header, window and viewport origin and extent, map mode, fill mode,
// move-to, line-to, begin/end path, close figure, fill path, pen, brush and font creation, select and
// delete object, text output, polygon, polyline, poly-polygon and poly-Bezier-to (16- and 32-bit), and the
// stretched bitmap (an inline image of its pixels, RGB, Flate-compressed and hex-encoded, over the mapped
// destination rectangle; one of more than kMaxInlinePixels pixels is skipped). Any other type adds one note "%unknown
// iType: n" the first time it is met. Records whose fields do not fit are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"

namespace kavrel {

class TMetafile;
class TMetafileRecord;
class TPDFFont;
class TPDFStream;

class TPDFMetafile {
 public:
  static constexpr int64_t kMaxInlinePixels = int64_t{64} << 20;

  // A player with its own painter (4 decimals); no font, current point 0, 0.
  TPDFMetafile();
  TPDFMetafile(const TPDFMetafile&) = delete;
  TPDFMetafile& operator=(const TPDFMetafile&) = delete;
  ~TPDFMetafile();

  // The font for text records (not owned); without one text records draw nothing. The caller enters it
  // in the resources of the stream that receives the content.
  void SetFont(TPDFFont* font) { FFont = font; }

  // Plays the metafile and answers the content (the painter's content, ending with a line feed). A player
  // plays one metafile; playing again starts from a cleared painter and empty tables.
  std::string Play(const TMetafile& metafile);
  // Plays the metafile and stores the content in the stream, Flate-compressed.
  void PlayIntoStream(const TMetafile& metafile, TPDFStream& stream);

  // The notes of the last play (window, viewport and map-mode records and unknown record types), in order.
  const std::vector<std::string>& Notes() const { return FNotes; }
  TPDFPainter& Painter() { return *FPainter; }

  // The mapped coordinates under the current window and bounds.
  double MapX(double x) const;
  double MapY(double y) const;

 private:
  static bool RecordCallback(const TMetafileRecord& record, void* context);
  void PlayRecord(const TMetafileRecord& record);
  void Reset(const TMetafile& metafile);
  void PaintPath(bool fill, bool stroke);
  void PlayPoly(const TMetafileRecord& record, bool close, bool fill);
  void PlayBezierTo(const TMetafileRecord& record, bool wide);
  void PlayPolyPolygon(const TMetafileRecord& record);
  void PlayText(const TMetafileRecord& record);
  void PlayStretchedBitmap(const TMetafileRecord& record);
  void AddNote(std::string note) { FNotes.push_back(std::move(note)); }

  // Brush and pen tables: the metafile's object index and the state text to select ("None" for a brush
  // or pen that does not paint).
  std::map<uint32_t, std::string> FBrushes;
  std::map<uint32_t, std::string> FPens;
  std::unique_ptr<TPDFPainter> FPainter;
  int32_t FWindowOrgX = 0, FWindowOrgY = 0, FWindowCornerX = 0, FWindowCornerY = 0;
  int32_t FViewportOrgX = 0, FViewportOrgY = 0, FViewportCornerX = 0, FViewportCornerY = 0;
  int32_t FBoundsLeft = 0, FBoundsTop = 0, FBoundsRight = 0, FBoundsBottom = 0;
  int32_t FMapMode = 8;
  int32_t FFillMode = 1;
  bool FBrushActive = false;
  bool FPenActive = false;
  bool FInPath = false;
  double FCurrentX = 0, FCurrentY = 0;
  TPDFFont* FFont = nullptr;
  std::vector<std::string> FNotes;
  std::set<uint32_t> FUnknownTypes;
};

// Makes metafile images placed into documents play through TPDFMetafile (sets TPDFImage::MetafilePlayer).
// Called by the document's constructor; calling it again changes nothing.
void RegisterMetafilePlayer();

}  // namespace kavrel
