#pragma once

#include <cstddef>
#include <cstdint>

namespace Crypto {

// The prime-order group of the Ed25519 curve -x^2 + y^2 = 1 + d x^2 y^2 over p = 2^255 - 19,
// in the coordinate forms the formulas need. Points are plain values and every function here
// is a pure computation: any thread may call any of them at any time.
//
// Secret scalars may only go to scalarmultBase and scalarmultPoint, which run in constant
// time for scalars below 2^255. Everything else may branch on its inputs and must only see
// public values.

// An element of the field modulo p, as five 51-bit limbs (value = sum of limb[i] * 2^(51 i)).
// The limbs are not kept reduced; only the curve code looks inside.
struct FieldElement {
  uint64_t limb[5];
};

// (X : Y : Z) with x = X/Z, y = Y/Z.
struct ProjectivePoint {
  FieldElement X, Y, Z;
};

// (X : Y : Z : T) with x = X/Z, y = Y/Z and x y = T/Z.
struct ExtendedPoint {
  FieldElement X, Y, Z, T;
};

// The result of an addition or doubling before its last multiplications:
// x = X/Z and y = Y/T.
struct CompletedPoint {
  FieldElement X, Y, Z, T;
};

// An affine point prepared for mixed addition: y + x, y - x and 2 d x y.
struct PrecomputedPoint {
  FieldElement yPlusX, yMinusX, xy2d;
};

// An extended point prepared for addition: Y + X, Y - X, Z and 2 d T.
struct CachedPoint {
  FieldElement YPlusX, YMinusX, Z, T2d;
};

// P, 3P, 5P, ..., 15P.
struct OddMultiples {
  CachedPoint point[8];
};

// Reads a 32-byte encoding: canonical y below p in bits 0-254, the parity of x in bit 255.
// False, with point untouched, for a non-canonical y, a y with no matching x, or a
// negative zero x.
bool decodePoint(ExtendedPoint& point, const uint8_t bytes[32]);

void encodePoint(uint8_t bytes[32], const ProjectivePoint& point);
void encodePoint(uint8_t bytes[32], const ExtendedPoint& point);

// Encodes count points to the 32-byte slots out + i * stride with one field inversion for
// all of them. Variable time; for public points only.
void encodePoints(uint8_t* out, size_t stride, const ProjectivePoint* points, size_t count);

// s G for the standard base point G. Constant time for s below 2^255; a larger s is first
// reduced modulo l, which gives the same point.
ExtendedPoint scalarmultBase(const uint8_t scalar[32]);

// a P for any 256-bit a and any curve point P. Constant time for a below 2^255.
ProjectivePoint scalarmultPoint(const uint8_t scalar[32], const ExtendedPoint& point);

// a P + b G, variable time.
ProjectivePoint doubleScalarmultBase(const uint8_t a[32], const ExtendedPoint& point, const uint8_t b[32]);

void precomputeOddMultiples(OddMultiples& table, const ExtendedPoint& point);

// a P + b Q, with Q given by its odd multiples; variable time.
ProjectivePoint doubleScalarmultPrecomp(const uint8_t a[32], const ExtendedPoint& point, const uint8_t b[32],
                                        const OddMultiples& q);

// 8 P: clears any small-order component.
ExtendedPoint mul8(const ProjectivePoint& point);

CachedPoint toCached(const ExtendedPoint& point);
ExtendedPoint toExtended(const CompletedPoint& point);
ProjectivePoint toProjective(const CompletedPoint& point);
ProjectivePoint toProjective(const ExtendedPoint& point);

CompletedPoint pointAdd(const ExtendedPoint& left, const CachedPoint& right);
CompletedPoint pointSub(const ExtendedPoint& left, const CachedPoint& right);

// Zero when l P is the neutral element (the order of P divides l), nonzero otherwise.
int checkSubgroup(const OddMultiples& table);

// The map from 32 bytes (all 256 bits taken, modulo p) to a curve point behind key images.
// Variable time. The result may have a small-order component; callers multiply by 8.
ProjectivePoint mapToPoint(const uint8_t bytes[32]);

} // namespace Crypto
