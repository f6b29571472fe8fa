/*
 * Checks recorded vector paths and the geometry helpers that go with them. A shape collects path
 * commands in growing storage, and DrawGenericShape then sends them in order through a matrix to
 * any canvas, here one that records what it receives so that kinds and points can be compared.
 * Starting and painting the path is left to the caller. The helpers for rotations and rectangles
 * are tested with plain numbers, including their behaviour on touching, disjoint and aliased
 * input.
 */
#include "engine/graphics/uPDFGenericCanvas.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(uPDFGenericShape, GrowsInStepsOfTwentyKeepingAFreeSlot) {
  TPDFGenericShape shape;
  EXPECT_EQ(shape.Capacity(), 20);
  EXPECT_EQ(shape.Count(), 0);
  // 19 commands leave one of the 20 slots free. The next one would use it up, so the storage grows
  // to 40 at a count of 20 and not at 21.
  for (int i = 0; i < 19; ++i) shape.LineTo(i, i);
  EXPECT_EQ(shape.Capacity(), 20);
  shape.LineTo(19, 19);
  EXPECT_EQ(shape.Count(), 20);
  EXPECT_EQ(shape.Capacity(), 40);
  // Reads every command back, as growing must carry the earlier ones over.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(shape.Command(i).X1, i);
}

TEST(uPDFGenericShape, ReplaysEveryKindThroughTheMatrix) {
  TPDFGenericShape shape;
  shape.MoveTo(1, 1);
  shape.LineTo(2, 0);
  shape.CurveTo(0, 1, 2, 3, 4, 5);
  shape.QuadraticCurveTo(1, 0, 0, 1);
  shape.ClosePath();

  TPDFRecordingCanvas identity;
  DrawGenericShape(identity, shape, TFloatMatrix{});
  ASSERT_EQ(identity.Commands.size(), 5u);
  for (int32_t i = 0; i < shape.Count(); ++i) {
    const TPDFPathCommand& a = shape.Command(i);
    const TPDFPathCommand& b = identity.Commands[static_cast<size_t>(i)];
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.X1, b.X1);
    EXPECT_EQ(a.Y1, b.Y1);
  }
  // The replay neither starts nor paints a path of its own.
  EXPECT_EQ(identity.Commands.front().Kind, pcMoveTo);
  EXPECT_EQ(identity.Commands.back().Kind, pcClosePath);

  TPDFRecordingCanvas scaled;
  // This matrix gives x' = 2x + 10 and y' = 2y + 20, so (1, 1) lands at (12, 22) and the last
  // curve point (4, 5) at (18, 30).
  DrawGenericShape(scaled, shape, TFloatMatrix{2, 0, 0, 2, 10, 20});
  EXPECT_EQ(scaled.Commands[0].X1, 12);
  EXPECT_EQ(scaled.Commands[0].Y1, 22);
  // A cubic maps its three points as pairs; a quadratic stays one quadratic call with two points.
  const TPDFPathCommand& c = scaled.Commands[2];
  EXPECT_EQ(c.Kind, pcCurveTo);
  EXPECT_EQ(c.X1, 10);
  EXPECT_EQ(c.Y1, 22);
  EXPECT_EQ(c.X3, 18);
  EXPECT_EQ(c.Y3, 30);
  const TPDFPathCommand& q = scaled.Commands[3];
  EXPECT_EQ(q.Kind, pcQuadraticCurveTo);
  EXPECT_EQ(q.X1, 12);
  EXPECT_EQ(q.Y1, 20);
  EXPECT_EQ(q.X2, 10);
  EXPECT_EQ(q.Y2, 22);

  // A rotation mixes the coordinates: (1, 1) under [0 1 -1 0 0 0] lands at (-1, 1).
  TPDFRecordingCanvas rotated;
  DrawGenericShape(rotated, shape, TFloatMatrix{0, 1, -1, 0, 0, 0});
  EXPECT_EQ(rotated.Commands[0].X1, -1);
  EXPECT_EQ(rotated.Commands[0].Y1, 1);

  TPDFRecordingCanvas empty;
  DrawGenericShape(empty, TPDFGenericShape{}, TFloatMatrix{});
  EXPECT_TRUE(empty.Commands.empty());
}

TEST(uPDFGenericCanvasGeometry, NormalizeRotation) {
  const struct {
    // The result is a quarter turn from 0 to 270. 450 loses a full turn and gives 90, and -90
    // wraps to 270. Angles between quarter turns give 0 here: 405 leaves 45, and -1 does not wrap
    // to 270.
    int32_t In, Out;
  } cases[] = {{0, 0}, {89, 0}, {90, 90}, {450, 90}, {-90, 270}, {-1, 0}, {-180, 180}, {405, 0}, {-270, 90}, {720, 0}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeRotation(c.In), c.Out) << c.In;
}

TEST(uPDFGenericCanvasGeometry, RectanglesNormaliseIntersectAndTransform) {
  TFloatRect n;
  // X is sorted upwards but Y downwards: Y1 ends as the larger value, as suits a page whose y axis
  // points up.
  NormalizeFloatRect(FloatRect(10, 0, 0, 10), n);
  EXPECT_EQ(n.X1, 0);
  EXPECT_EQ(n.X2, 10);
  EXPECT_EQ(n.Y1, 10);
  EXPECT_EQ(n.Y2, 0);

  TFloatRect r = FloatRect(-1, -1, -1, -1);
  // Rectangles that share just the edge x = 10 still intersect, with a width of zero.
  EXPECT_TRUE(IntersectFloatRect(r, FloatRect(0, 0, 10, 10), FloatRect(10, 0, 20, 10)));
  EXPECT_EQ(r.X1, 10);
  EXPECT_EQ(r.X2, 10);
  EXPECT_EQ(r.Y2, 10);
  TFloatRect untouched = FloatRect(7, 7, 7, 7);
  // With a gap from 10 to 11 the answer is false and the result keeps its old value.
  EXPECT_FALSE(IntersectFloatRect(untouched, FloatRect(0, 0, 10, 10), FloatRect(11, 0, 20, 10)));
  EXPECT_EQ(untouched.X1, 7);
  EXPECT_TRUE(IntersectFloatRect(r, FloatRect(0, 0, 10, 10), FloatRect(2, 3, 4, 5)));
  EXPECT_EQ(r.X1, 2);
  EXPECT_EQ(r.Y2, 5);

  TFloatRect t = FloatRect(1, 2, 3, 4);
  // x' = 100 - y and y' = x, so (1, 2) goes to (98, 1) and (3, 4) to (96, 3). The corners are not
  // sorted afterwards: X1 stays above X2.
  TransformRectCorners(t, TFloatMatrix{0, 1, -1, 0, 100, 0}, t);  // the result may be the input
  EXPECT_EQ(t.X1, 98);
  EXPECT_EQ(t.Y1, 1);
  EXPECT_EQ(t.X2, 96);
  EXPECT_EQ(t.Y2, 3);
}

}  // namespace
}  // namespace kavrel
