#pragma once

#include <cstdint>
#include <istream>

namespace Quorvane {

// The bytes a seekable stream still holds from its read position, so that a loader can refuse
// a stored count those bytes cannot hold before it reads on; the serializers' unknown size for
// a stream that cannot seek. The read position is left where it was.
uint64_t remainingStreamBytes(std::istream& in);

} // namespace Quorvane
