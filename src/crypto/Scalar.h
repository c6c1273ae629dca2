#pragma once

#include <cstdint>

namespace Crypto {

// Arithmetic on 32-byte little-endian scalars modulo the group order
// l = 2^252 + 27742317777372353535851937790883648493. Every function runs in constant time,
// since the scalars are secret keys and nonces, and accepts any bytes: results are always
// reduced below l. Outputs may alias inputs.

// value mod l of a 512-bit little-endian number.
void reduceScalar64(uint8_t out[32], const uint8_t in[64]);

// value mod l, in place.
void reduceScalar32(uint8_t scalar[32]);

// Zero when the value is below l (reduced), nonzero otherwise.
int checkScalar(const uint8_t scalar[32]);

// Nonzero when any byte is nonzero.
int scalarIsNonZero(const uint8_t scalar[32]);

// a + b mod l.
void addScalars(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]);

// a - b mod l.
void subScalars(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]);

// c - a b mod l.
void mulSubScalars(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);

// A uniformly random reduced scalar: 64 bytes from the random generator, reduced modulo l.
// The caller holds randomMutex.
void randomScalar(uint8_t out[32]);

} // namespace Crypto
