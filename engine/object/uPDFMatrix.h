// Plain geometry records and the affine arithmetic on them. A matrix is the PDF matrix [A B C D E F]:
// the point (x, y) maps to (A*x + C*y + E, B*x + D*y + F).
#pragma once

namespace kavrel {

struct TFloatPoint {
  double X = 0, Y = 0;
};

// A segment from (X1, Y1) to (X2, Y2).
struct TFloatLine {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

// A rectangle by two opposite corners, not normalised.
struct TFloatRect {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

// Default-constructed as the identity.
struct TFloatMatrix {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
};

// Whether all six numbers of the matrix are finite.
bool IsFiniteMatrix(const TFloatMatrix& m);
// Finite and not singular: what it maps keeps an area (a drawing under it is worth making).
bool IsRegularMatrix(const TFloatMatrix& m);

void SetFloatPoint(TFloatPoint& P, double X, double Y);
void SetFloatLine(TFloatLine& L, double X1, double Y1, double X2, double Y2);
void SetFloatRect(TFloatRect& R, double X1, double Y1, double X2, double Y2);
void SetMatrix(TFloatMatrix& M, double A, double B, double C, double D, double E, double F);
// The matrix [A B C D E F].
TFloatMatrix MakeMatrix(double A, double B, double C, double D, double E, double F);

// Result := M1 x M2, the transformation that applies M1 first and then M2. Result may be M1 or M2.
void MultiplyMatrix(TFloatMatrix& Result, const TFloatMatrix& M1, const TFloatMatrix& M2);
// Inverse := the matrix that undoes M; false (and Inverse untouched) when M is singular or the inverse is
// not finite.
bool InvertMatrix(const TFloatMatrix& M, TFloatMatrix& Inverse);

// The transforms read their input completely before writing, so input and result may be one record.
void TransformPoint(const TFloatMatrix& M, const TFloatPoint& P, TFloatPoint& Result);
// Without the translation E, F.
void TransformVector(const TFloatMatrix& M, const TFloatPoint& V, TFloatPoint& Result);
void TransformLine(const TFloatMatrix& M, const TFloatLine& L, TFloatLine& Result);
// Both corners mapped; the result is not normalised.
void TransformRect(const TFloatMatrix& M, const TFloatRect& R, TFloatRect& Result);

}  // namespace kavrel
