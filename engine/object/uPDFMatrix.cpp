/*
 * Does the affine arithmetic declared in the header on plain records passed by reference. Products
 * and transforms first copy the operands that could share storage with the result, then write
 * field by field. The validity tests differ in strictness: the regularity test wants a determinant
 * clearly away from zero, while inversion accepts any finite non-zero one whose inverse stays
 * finite.
 */
#include "engine/object/uPDFMatrix.h"

#include <cmath>

namespace kavrel {

bool IsFiniteMatrix(const TFloatMatrix& m) {
  return std::isfinite(m.A) && std::isfinite(m.B) && std::isfinite(m.C) && std::isfinite(m.D) && std::isfinite(m.E) &&
         std::isfinite(m.F);
}

bool IsRegularMatrix(const TFloatMatrix& m) {
  if (!IsFiniteMatrix(m)) return false;
  const double det = m.A * m.D - m.B * m.C;
  // The threshold is absolute, so a uniform scale of 1e-7 (determinant about 1e-14) is not regular
  // although InvertMatrix can still invert it.
  return std::isfinite(det) && std::fabs(det) > 1e-12;
}

void SetFloatPoint(TFloatPoint& P, double X, double Y) {
  P = {X, Y};
}

void SetFloatLine(TFloatLine& L, double X1, double Y1, double X2, double Y2) {
  L = {X1, Y1, X2, Y2};
}

void SetFloatRect(TFloatRect& R, double X1, double Y1, double X2, double Y2) {
  R = {X1, Y1, X2, Y2};
}

void SetMatrix(TFloatMatrix& M, double A, double B, double C, double D, double E, double F) {
  M = {A, B, C, D, E, F};
}

TFloatMatrix MakeMatrix(double A, double B, double C, double D, double E, double F) {
  TFloatMatrix m;
  SetMatrix(m, A, B, C, D, E, F);
  return m;
}

void MultiplyMatrix(TFloatMatrix& Result, const TFloatMatrix& M1, const TFloatMatrix& M2) {
  // Without the copies, writing Result.A would spoil the A still needed for Result.B when Result
  // is an operand.
  const TFloatMatrix a = M1, b = M2;
  Result.A = a.A * b.A + a.B * b.C;
  Result.B = a.A * b.B + a.B * b.D;
  Result.C = a.C * b.A + a.D * b.C;
  Result.D = a.C * b.B + a.D * b.D;
  Result.E = a.E * b.A + a.F * b.C + b.E;
  Result.F = a.E * b.B + a.F * b.D + b.F;
}

bool InvertMatrix(const TFloatMatrix& M, TFloatMatrix& Inverse) {
  const double det = M.A * M.D - M.B * M.C;
  if (!std::isfinite(det) || det == 0) return false;
  TFloatMatrix r;
  // For [2 0 0 2 10 20] det is 4, giving [0.5 0 0 0.5 -5 -10].
  SetMatrix(r, M.D / det, -M.B / det, -M.C / det, M.A / det, (M.C * M.F - M.D * M.E) / det,
            (M.B * M.E - M.A * M.F) / det);
  // A tiny det can overflow the quotients, hence this second test.
  if (!IsFiniteMatrix(r)) return false;
  Inverse = r;
  return true;
}

void TransformPoint(const TFloatMatrix& M, const TFloatPoint& P, TFloatPoint& Result) {
  const TFloatPoint p = P;
  Result.X = M.A * p.X + M.C * p.Y + M.E;
  Result.Y = M.B * p.X + M.D * p.Y + M.F;
}

void TransformVector(const TFloatMatrix& M, const TFloatPoint& V, TFloatPoint& Result) {
  const TFloatPoint v = V;
  Result.X = M.A * v.X + M.C * v.Y;
  Result.Y = M.B * v.X + M.D * v.Y;
}

void TransformLine(const TFloatMatrix& M, const TFloatLine& L, TFloatLine& Result) {
  const TFloatLine l = L;
  Result.X1 = M.A * l.X1 + M.C * l.Y1 + M.E;
  Result.Y1 = M.B * l.X1 + M.D * l.Y1 + M.F;
  Result.X2 = M.A * l.X2 + M.C * l.Y2 + M.E;
  Result.Y2 = M.B * l.X2 + M.D * l.Y2 + M.F;
}

void TransformRect(const TFloatMatrix& M, const TFloatRect& R, TFloatRect& Result) {
  // Only two corners are mapped, so a quarter turn [0 1 -1 0 0 0] takes (0, 0)-(2, 1) to (0,
  // 0)-(-1, 2), with X1 above X2.
  const TFloatRect r = R;
  Result.X1 = M.A * r.X1 + M.C * r.Y1 + M.E;
  Result.Y1 = M.B * r.X1 + M.D * r.Y1 + M.F;
  Result.X2 = M.A * r.X2 + M.C * r.Y2 + M.E;
  Result.Y2 = M.B * r.X2 + M.D * r.Y2 + M.F;
}

}  // namespace kavrel
