/*
 * Hashes byte strings with a Keccak sponge over a state of 25 lanes of 64 bits. Input is taken in
 * 136-byte blocks; each is XORed into the first 17 lanes and followed by the 24-round permutation,
 * and a padded last block closes every message, even an empty one. The result is read from the
 * front of the state, either 32 bytes or all 200. The permutation can also be run by itself with a
 * chosen number of rounds. Nothing is kept between calls: the lane array passed down from the
 * entry points carries all the data.
 */
#include "crypto/Keccak.h"

#include <cstring>
#include <stdexcept>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the lane layout of the Keccak state assumes a little-endian host"
#endif

namespace Crypto {

namespace {

// Entry i is XORed into lane (0, 0) at the end of round i, so the order matters as much as the
// values. The constants are all that tells one round from the next. Without them an all-zero state
// would stay zero forever; with them, round 0 turns it into a state whose only set bit is the
// lowest bit of a00.
constexpr uint64_t ROUND_CONSTANTS[KECCAK_ROUNDS] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL, 0x000000000000808BULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008AULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000AULL, 0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rotates left, so bits pushed out at the top come back at the bottom: 0x8000000000000001 rotated
// by 1 gives 3. The shift must be below 64.
inline uint64_t rotl(uint64_t value, unsigned shift) {
  // A shift of 0 is split off because value >> 64 is undefined in C++. The round itself never asks
  // for it, since the one lane that is not rotated, a00, is used there without this call.
  return shift == 0 ? value : (value << shift) | (value >> (64 - shift));
}

// One round on named lanes a<x><y>, so the whole state stays in registers. Each output
// row is finished before the next is started, which keeps few temporaries alive.
#define KECCAK_ROUND(rc)                                                                                               \
  do {                                                                                                                 \
    const uint64_t c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;                                                                   \
    const uint64_t c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;                                                                   \
    const uint64_t c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;                                                                   \
    const uint64_t c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;                                                                   \
    const uint64_t c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;                                                                   \
    const uint64_t d0 = c4 ^ rotl(c1, 1);                                                                              \
    const uint64_t d1 = c0 ^ rotl(c2, 1);                                                                              \
    const uint64_t d2 = c1 ^ rotl(c3, 1);                                                                              \
    const uint64_t d3 = c2 ^ rotl(c4, 1);                                                                              \
    const uint64_t d4 = c3 ^ rotl(c0, 1);                                                                              \
    /* row 0: rho and pi bring lane (x, y) to (y, 2x + 3y), then chi */                                                \
    const uint64_t b00 = a00 ^ d0;                                                                                     \
    const uint64_t b10 = rotl(a11 ^ d1, 44);                                                                           \
    const uint64_t b20 = rotl(a22 ^ d2, 43);                                                                           \
    const uint64_t b30 = rotl(a33 ^ d3, 21);                                                                           \
    const uint64_t b40 = rotl(a44 ^ d4, 14);                                                                           \
    const uint64_t e00 = b00 ^ (~b10 & b20) ^ (rc);                                                                    \
    const uint64_t e10 = b10 ^ (~b20 & b30);                                                                           \
    const uint64_t e20 = b20 ^ (~b30 & b40);                                                                           \
    const uint64_t e30 = b30 ^ (~b40 & b00);                                                                           \
    const uint64_t e40 = b40 ^ (~b00 & b10);                                                                           \
    /* row 1 */                                                                                                        \
    const uint64_t b01 = rotl(a30 ^ d3, 28);                                                                           \
    const uint64_t b11 = rotl(a41 ^ d4, 20);                                                                           \
    const uint64_t b21 = rotl(a02 ^ d0, 3);                                                                            \
    const uint64_t b31 = rotl(a13 ^ d1, 45);                                                                           \
    const uint64_t b41 = rotl(a24 ^ d2, 61);                                                                           \
    const uint64_t e01 = b01 ^ (~b11 & b21);                                                                           \
    const uint64_t e11 = b11 ^ (~b21 & b31);                                                                           \
    const uint64_t e21 = b21 ^ (~b31 & b41);                                                                           \
    const uint64_t e31 = b31 ^ (~b41 & b01);                                                                           \
    const uint64_t e41 = b41 ^ (~b01 & b11);                                                                           \
    /* row 2 */                                                                                                        \
    const uint64_t b02 = rotl(a10 ^ d1, 1);                                                                            \
    const uint64_t b12 = rotl(a21 ^ d2, 6);                                                                            \
    const uint64_t b22 = rotl(a32 ^ d3, 25);                                                                           \
    const uint64_t b32 = rotl(a43 ^ d4, 8);                                                                            \
    const uint64_t b42 = rotl(a04 ^ d0, 18);                                                                           \
    const uint64_t e02 = b02 ^ (~b12 & b22);                                                                           \
    const uint64_t e12 = b12 ^ (~b22 & b32);                                                                           \
    const uint64_t e22 = b22 ^ (~b32 & b42);                                                                           \
    const uint64_t e32 = b32 ^ (~b42 & b02);                                                                           \
    const uint64_t e42 = b42 ^ (~b02 & b12);                                                                           \
    /* row 3 */                                                                                                        \
    const uint64_t b03 = rotl(a40 ^ d4, 27);                                                                           \
    const uint64_t b13 = rotl(a01 ^ d0, 36);                                                                           \
    const uint64_t b23 = rotl(a12 ^ d1, 10);                                                                           \
    const uint64_t b33 = rotl(a23 ^ d2, 15);                                                                           \
    const uint64_t b43 = rotl(a34 ^ d3, 56);                                                                           \
    const uint64_t e03 = b03 ^ (~b13 & b23);                                                                           \
    const uint64_t e13 = b13 ^ (~b23 & b33);                                                                           \
    const uint64_t e23 = b23 ^ (~b33 & b43);                                                                           \
    const uint64_t e33 = b33 ^ (~b43 & b03);                                                                           \
    const uint64_t e43 = b43 ^ (~b03 & b13);                                                                           \
    /* row 4 */                                                                                                        \
    const uint64_t b04 = rotl(a20 ^ d2, 62);                                                                           \
    const uint64_t b14 = rotl(a31 ^ d3, 55);                                                                           \
    const uint64_t b24 = rotl(a42 ^ d4, 39);                                                                           \
    const uint64_t b34 = rotl(a03 ^ d0, 41);                                                                           \
    const uint64_t b44 = rotl(a14 ^ d1, 2);                                                                            \
    const uint64_t e04 = b04 ^ (~b14 & b24);                                                                           \
    const uint64_t e14 = b14 ^ (~b24 & b34);                                                                           \
    const uint64_t e24 = b24 ^ (~b34 & b44);                                                                           \
    const uint64_t e34 = b34 ^ (~b44 & b04);                                                                           \
    const uint64_t e44 = b44 ^ (~b04 & b14);                                                                           \
    a00 = e00;                                                                                                         \
    a10 = e10;                                                                                                         \
    a20 = e20;                                                                                                         \
    a30 = e30;                                                                                                         \
    a40 = e40;                                                                                                         \
    a01 = e01;                                                                                                         \
    a11 = e11;                                                                                                         \
    a21 = e21;                                                                                                         \
    a31 = e31;                                                                                                         \
    a41 = e41;                                                                                                         \
    a02 = e02;                                                                                                         \
    a12 = e12;                                                                                                         \
    a22 = e22;                                                                                                         \
    a32 = e32;                                                                                                         \
    a42 = e42;                                                                                                         \
    a03 = e03;                                                                                                         \
    a13 = e13;                                                                                                         \
    a23 = e23;                                                                                                         \
    a33 = e33;                                                                                                         \
    a43 = e43;                                                                                                         \
    a04 = e04;                                                                                                         \
    a14 = e14;                                                                                                         \
    a24 = e24;                                                                                                         \
    a34 = e34;                                                                                                         \
    a44 = e44;                                                                                                         \
  } while (false)

// Lane (x, y) is state[x + 5y].
void permute(uint64_t* state, int rounds) {
  // The state index runs along x first, while the names put x before y: state[7] is x = 2, y = 1,
  // since 2 + 5 * 1 = 7, and so lands in a21. A swapped pair here would still compile and run but
  // give wrong hashes. The names must also match those the round macro uses, because it takes the
  // lanes from the enclosing scope and not as arguments.
  uint64_t a00 = state[0], a10 = state[1], a20 = state[2], a30 = state[3], a40 = state[4];
  uint64_t a01 = state[5], a11 = state[6], a21 = state[7], a31 = state[8], a41 = state[9];
  uint64_t a02 = state[10], a12 = state[11], a22 = state[12], a32 = state[13], a42 = state[14];
  uint64_t a03 = state[15], a13 = state[16], a23 = state[17], a33 = state[18], a43 = state[19];
  uint64_t a04 = state[20], a14 = state[21], a24 = state[22], a34 = state[23], a44 = state[24];

  // A reduced count uses the constants from the front of the table, so 2 rounds use entries 0 and
  // 1, not the last two. The count is not checked here, and more than 24 would read past the
  // table; keccakf tests its argument first and the other callers pass KECCAK_ROUNDS.
  for (int round = 0; round < rounds; ++round) {
    // All five rows are computed from the lanes as they stood at the start of the round, which is
    // why the macro assigns a00 to a44 only at its end. As an example of the lane moves, a10 at
    // (1, 0) goes to (0, 2 * 1 + 3 * 0) = (0, 2), so it appears as b02, rotated by 1.
    KECCAK_ROUND(ROUND_CONSTANTS[round]);
  }

  // The caller's array is written only now, after the last round, in the same x + 5y order as the
  // load: a12 goes back to index 1 + 5 * 2 = 11.
  state[0] = a00;
  state[1] = a10;
  state[2] = a20;
  state[3] = a30;
  state[4] = a40;
  state[5] = a01;
  state[6] = a11;
  state[7] = a21;
  state[8] = a31;
  state[9] = a41;
  state[10] = a02;
  state[11] = a12;
  state[12] = a22;
  state[13] = a32;
  state[14] = a42;
  state[15] = a03;
  state[16] = a13;
  state[17] = a23;
  state[18] = a33;
  state[19] = a43;
  state[20] = a04;
  state[21] = a14;
  state[22] = a24;
  state[23] = a34;
  state[24] = a44;
}

#undef KECCAK_ROUND

// Mixes one block of exactly 136 readable bytes into lanes 0 to 16. Lanes 17 to 24, the 64 bytes
// of capacity, are never touched by input directly; they change only through the permutation, and
// the strength of the sponge rests on that.
void absorbBlock(uint64_t* state, const uint8_t* block) {
  for (size_t i = 0; i < KECCAK_RATE / 8; ++i) {
    uint64_t lane;
    // Copying through a local lets the block start at any address, where a cast to uint64_t* would
    // need alignment and break the aliasing rules. On a little-endian host the first byte becomes
    // the lowest: the bytes 01 02 00 00 00 00 00 00 give the lane 0x0201.
    std::memcpy(&lane, block + 8 * i, sizeof(lane));
    // XOR keeps what earlier blocks left in the lane. A plain assignment would throw away that
    // part of the chain.
    state[i] ^= lane;
  }
}

// Leaves in state the result of absorbing the whole message. The number of permutations is
// inputLength / 136 + 1: 300 bytes make two full blocks, then 28 bytes go into the padded one, so
// three run. The input must not overlap the state, which is cleared before any input is read.
void sponge(const uint8_t* input, size_t inputLength, uint64_t* state) {
  // Callers may hand in an uninitialized array. The size has to be the constant, because state is
  // a pointer here and sizeof would give the size of the pointer.
  std::memset(state, 0, KECCAK_STATE_SIZE);
  // With >= a block that exactly fills the rate is absorbed here, so 0 to 135 bytes remain and the
  // padding has at least one byte of room. A message of 136 bytes therefore ends with a block of
  // padding alone.
  while (inputLength >= KECCAK_RATE) {
    absorbBlock(state, input);
    permute(state, KECCAK_ROUNDS);
    input += KECCAK_RATE;
    inputLength -= KECCAK_RATE;
  }

  // The zero fill supplies the padding bytes between the two markers.
  uint8_t last[KECCAK_RATE] = {};
  // An empty input may come with a null pointer, and memcpy must not be given one even for zero
  // bytes.
  if (inputLength != 0) {
    std::memcpy(last, input, inputLength);
  }
  // Marks where the message ends, so that messages differing only in trailing zero bytes give
  // different blocks. The index is at most 135 after the loop above.
  last[inputLength] = 0x01;
  // The OR matters when 135 bytes remain: both markers then fall on byte 135, which must become
  // 0x81. An assignment would erase the 0x01.
  last[KECCAK_RATE - 1] |= 0x80;
  absorbBlock(state, last);
  permute(state, KECCAK_ROUNDS);
}

} // namespace

void keccakf(uint64_t state[KECCAK_STATE_LANES], int rounds) {
  // The check comes before the permutation, so a rejected count leaves the state as it was.
  if (rounds < 1 || rounds > KECCAK_ROUNDS) {
    throw std::invalid_argument("keccakf: rounds must be 1 to 24");
  }
  permute(state, rounds);
}

// Runs the full 24 rounds, a count known to be in range, so this overload has no check and no
// throw.
void keccakf(uint64_t state[KECCAK_STATE_LANES]) {
  permute(state, KECCAK_ROUNDS);
}

// Hashes into a local state and copies the result out last, so output may overlap input. The
// buffer must hold outputLength bytes.
void keccak(const void* input, size_t inputLength, uint8_t* output, size_t outputLength) {
  // The two lengths are served by a single copy, with no further permutation between output
  // blocks. A bad length is refused before any hashing, with output untouched.
  if (outputLength != 32 && outputLength != KECCAK_STATE_SIZE) {
    throw std::invalid_argument("keccak: output length must be 32 or 200");
  }
  uint64_t state[KECCAK_STATE_LANES];
  sponge(static_cast<const uint8_t*>(input), inputLength, state);
  // The 32-byte form is lanes 0 to 3. The 200-byte form also hands out the capacity lanes, so it
  // is the raw state and not a longer digest squeezed at the rate.
  std::memcpy(output, state, outputLength);
}

// Gives the same 200 bytes as keccak with the full length, but works in the caller's lanes and
// saves the copy. Unlike there, input must not lie inside state.
void keccakFullState(const void* input, size_t inputLength, uint64_t state[KECCAK_STATE_LANES]) {
  sponge(static_cast<const uint8_t*>(input), inputLength, state);
}

} // namespace Crypto
