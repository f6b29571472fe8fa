// Writes the EMF fixtures of the metafile tests through libEMF, an independent EMF writer:
//   emf_fixture_writer SCENE FILE
// Scenes (logical window 0, 0 .. 100, 50; frame 1 x 0.5 inch):
//   shapes  a black rectangle over the left half (polygon) and a black triangle in the lower right
//           (begin path, move-to, line-to, line-to, close figure, end path, fill path), null pen;
//   curves  a filled path of a move-to and one poly-Bezier-to record of two curves, then a stroked
//           line-to outside the path with a solid pen of width 2.
// Exits 0 when the file was written.
#include <libEMF/emf.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  RECT frame = {0, 0, 2540, 1270};
  HDC dc = CreateEnhMetaFileA(0, argv[2], &frame, "kavrel\0fixture\0");
  if (dc == 0) return 1;
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, 101, 51, nullptr);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  SelectObject(dc, black);
  if (std::strcmp(argv[1], "shapes") == 0) {
    SelectObject(dc, GetStockObject(NULL_PEN));
    POINT box[4] = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
    Polygon(dc, box, 4);
    BeginPath(dc);
    MoveToEx(dc, 60, 50, nullptr);
    LineTo(dc, 100, 50);
    LineTo(dc, 100, 30);
    CloseFigure(dc);
    EndPath(dc);
    FillPath(dc);
  } else if (std::strcmp(argv[1], "curves") == 0) {
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(255, 0, 0));
    SelectObject(dc, pen);
    BeginPath(dc);
    MoveToEx(dc, 0, 50, nullptr);
    POINT curves[6] = {{0, 0}, {50, 0}, {50, 25}, {50, 50}, {100, 50}, {100, 0}};
    PolyBezierTo(dc, curves, 6);
    CloseFigure(dc);
    EndPath(dc);
    FillPath(dc);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 100, 50);
  } else {
    return 2;
  }
  HENHMETAFILE mf = CloseEnhMetaFile(dc);
  if (mf == 0) return 1;
  DeleteEnhMetaFile(mf);
  return 0;
}
