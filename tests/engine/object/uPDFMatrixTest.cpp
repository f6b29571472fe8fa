/*
 * Pins down the conventions of the matrix helpers with small hand-computable values. A point maps
 * as x' = A*x + C*y + E and y' = B*x + D*y + F, and a product applies its first operand before its
 * second. The tests build inputs through the setters, so the setter test underpins the others.
 * Several cases pass the same object as source and result, which fixes in-place use as part of the
 * contract.
 */
#include "engine/object/uPDFMatrix.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

void ExpectMatrix(const TFloatMatrix& m, double a, double b, double c, double d, double e, double f) {
  EXPECT_DOUBLE_EQ(m.A, a);
  EXPECT_DOUBLE_EQ(m.B, b);
  EXPECT_DOUBLE_EQ(m.C, c);
  EXPECT_DOUBLE_EQ(m.D, d);
  EXPECT_DOUBLE_EQ(m.E, e);
  EXPECT_DOUBLE_EQ(m.F, f);
}

TEST(uPDFMatrix, SettersFillInArgumentOrder) {
  TFloatPoint p;
  SetFloatPoint(p, 1, 2);
  EXPECT_EQ(p.X, 1);
  EXPECT_EQ(p.Y, 2);
  TFloatLine l;
  SetFloatLine(l, 1, 2, 3, 4);
  // Each field gets its own decimal digit, so two swapped arguments change the sum: 1 + 20 + 300 +
  // 4000 = 4321.
  EXPECT_EQ(l.X1 + 10 * l.Y1 + 100 * l.X2 + 1000 * l.Y2, 4321);
  TFloatRect r;
  SetFloatRect(r, 5, 6, 7, 8);
  EXPECT_EQ(r.X1 + 10 * r.Y1 + 100 * r.X2 + 1000 * r.Y2, 8765);
  TFloatMatrix m;
  ExpectMatrix(m, 1, 0, 0, 1, 0, 0);  // a default matrix is the identity
  SetMatrix(m, 1, 2, 3, 4, 5, 6);
  ExpectMatrix(m, 1, 2, 3, 4, 5, 6);
}

TEST(uPDFMatrix, MultiplyAppliesTheFirstOperandFirst) {
  TFloatMatrix translate, scale, r;
  SetMatrix(translate, 1, 0, 0, 1, 10, 20);
  SetMatrix(scale, 2, 0, 0, 2, 0, 0);
  MultiplyMatrix(r, translate, scale);
  // Translating first means the offset is scaled too: (10, 20) becomes (20, 40). In the reverse
  // order below it stays (10, 20).
  ExpectMatrix(r, 2, 0, 0, 2, 20, 40);
  MultiplyMatrix(r, scale, translate);
  ExpectMatrix(r, 2, 0, 0, 2, 10, 20);

  // A general product, checked by mapping a point through both operands in turn.
  TFloatMatrix m1, m2;
  SetMatrix(m1, 1, 2, 3, 4, 5, 6);
  SetMatrix(m2, -2, 0.5, 1, 3, -7, 11);
  MultiplyMatrix(r, m1, m2);
  ExpectMatrix(r, -2 + 2, 0.5 + 6, -6 + 4, 1.5 + 12, -10 + 6 - 7, 2.5 + 18 + 11);
  TFloatPoint p{3, -4}, step, direct;
  // Through m1, (3, -4) becomes (-4, -4), and m2 takes that to (-3, -3); the product must reach
  // the same point in one step.
  TransformPoint(m1, p, step);
  TransformPoint(m2, step, step);
  TransformPoint(r, p, direct);
  EXPECT_DOUBLE_EQ(direct.X, step.X);
  EXPECT_DOUBLE_EQ(direct.Y, step.Y);
}

TEST(uPDFMatrix, MultiplyIntoAnOperand) {
  TFloatMatrix m1, m2, expected;
  SetMatrix(m1, 1, 2, 3, 4, 5, 6);
  SetMatrix(m2, 0, 1, -1, 0, 2, 3);
  MultiplyMatrix(expected, m1, m2);
  TFloatMatrix a = m1;
  MultiplyMatrix(a, a, m2);
  ExpectMatrix(a, expected.A, expected.B, expected.C, expected.D, expected.E, expected.F);
  TFloatMatrix b = m2;
  MultiplyMatrix(b, m1, b);
  ExpectMatrix(b, expected.A, expected.B, expected.C, expected.D, expected.E, expected.F);
  TFloatMatrix sq = m1, sqExpected;
  MultiplyMatrix(sqExpected, m1, m1);
  // With all three arguments the same object, a result field stored before both operands are read
  // would corrupt the later ones.
  MultiplyMatrix(sq, sq, sq);
  ExpectMatrix(sq, sqExpected.A, sqExpected.B, sqExpected.C, sqExpected.D, sqExpected.E, sqExpected.F);
}

TEST(uPDFMatrix, Transforms) {
  TFloatMatrix shift;
  SetMatrix(shift, 1, 0, 0, 1, 100, 100);
  TFloatPoint v{3, 4};
  TransformVector(shift, v, v);  // in place; the translation does not apply
  EXPECT_EQ(v.X, 3);
  EXPECT_EQ(v.Y, 4);
  TransformPoint(shift, v, v);
  EXPECT_EQ(v.X, 103);
  EXPECT_EQ(v.Y, 104);

  TFloatMatrix rotate;  // 90 degrees counter-clockwise: (x, y) -> (-y, x)
  SetMatrix(rotate, 0, 1, -1, 0, 0, 0);
  TFloatRect r{0, 0, 10, 20};
  TransformRect(rotate, r, r);
  EXPECT_EQ(r.X1, 0);
  EXPECT_EQ(r.Y1, 0);
  EXPECT_EQ(r.X2, -20);  // below X1: not normalised
  EXPECT_EQ(r.Y2, 10);

  TFloatMatrix m;
  SetMatrix(m, 2, 0, 1, 3, 5, -5);
  TFloatLine l{1, 1, -2, 4};
  // Here x' = 2x + y + 5 and y' = 3y - 5, so (1, 1) goes to (8, -2) and (-2, 4) to (5, 7).
  TransformLine(m, l, l);
  EXPECT_EQ(l.X1, 2 + 1 + 5);
  EXPECT_EQ(l.Y1, 3 - 5);
  EXPECT_EQ(l.X2, -4 + 4 + 5);
  EXPECT_EQ(l.Y2, 12 - 5);
}

}  // namespace
}  // namespace kavrel
