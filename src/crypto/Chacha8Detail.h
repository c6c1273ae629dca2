#pragma once

// The builds of the ChaCha8 core for this folder and its tests; chacha8 picks one at start
// by what the processor offers. Each XORs length bytes of source with the key stream of
// the given cipher input (the 16 words, counter words zero) into target, starting at
// block firstBlock (chacha8 always starts at 0).

#include <cstddef>
#include <cstdint>

namespace Crypto {
namespace Chacha8Detail {

using XorFunction = void (*)(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source, uint8_t* target,
                             size_t length);

void xorAvx512(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source, uint8_t* target,
               size_t length); // needs AVX-512F
void xorAvx2(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source, uint8_t* target,
             size_t length); // needs AVX2
void xorBaseline(const uint32_t input[16], uint64_t firstBlock, const uint8_t* source, uint8_t* target, size_t length);

} // namespace Chacha8Detail
} // namespace Crypto
