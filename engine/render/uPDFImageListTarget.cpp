#include "engine/render/uPDFImageListTarget.h"

#include "engine/images/uPDFImageList.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"

namespace kavrel {

void TPDFImageListTarget::RenderPage(TPDFDictionary* page, const TFloatRect& box) {
  // No pixels are made: the output's size is the page's right and top edge in points.
  R.OutputWidth = SideAfter(box.X2);
  R.OutputHeight = SideAfter(box.Y1);
  R.PageMatrix = TFloatMatrix();
  FBytes = 0;
  FItems = 0;
  R.InterpretPage(*this, page);
}

void TPDFImageListTarget::DrawImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, TPDFIndRef*, TPDFStream*) {
  if (FItems >= TPDFRenderer::kMaxListedImages) return;
  ++FItems;
  const TFloatMatrix& matrix = c.CTM;
  TPDFImageListItem item;
  item.Width = decoder.Width();
  item.Height = decoder.Height();
  const bool fax = decoder.KeptDataKind() == TPDFImageDecoder::kdTIFF && !decoder.KeptData().empty();
  item.Kind = fax ? ilkFaxTIFF : ilkBMP;
  // The corners of the unit square: upper left, upper right, lower left, lower right.
  static constexpr double kCorners[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  for (int32_t i = 0; i < 4; ++i) {
    const double x = kCorners[i][0], y = kCorners[i][1];
    item.Corners[2 * i] = matrix.A * x + matrix.C * y + matrix.E;
    item.Corners[2 * i + 1] = matrix.B * x + matrix.D * y + matrix.F;
  }
  const std::string* data = nullptr;
  if (fax)
    data = &decoder.KeptData();
  else if (decoder.Decoded())
    data = &R.ListedFile(decoder);
  if (data && data->size() <= TPDFRenderer::kMaxListedBytes - FBytes) {
    FBytes += data->size();
    item.Data = *data;
  }
  FList.Add(item);
}

}  // namespace kavrel
