#pragma once

#include <cstddef>
#include <cstdint>

namespace System {

// Anonymous memory for one large scratch block, placed on a 2 MiB boundary so that its first
// 2 MiB can live in one transparent huge page, and committed at once where the kernel can.
// The advice is only advice: without huge pages the memory works the same, only slower. Null
// when the system refuses the memory. Any thread.
uint8_t* mapHugePageMemory(size_t size);
// Returns a block from mapHugePageMemory of the same size.
void unmapHugePageMemory(uint8_t* block, size_t size);

} // namespace System
