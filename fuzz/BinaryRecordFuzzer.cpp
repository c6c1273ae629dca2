// The binary reader of a record with nested vectors and strings. What it accepts must write
// back to bytes that read again into the same record and write the same bytes.

#include "FuzzRecords.h"
#include "chain/BinaryConversions.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BinaryArray input(data, data + size);
  BinaryRecord record;
  if (!tryParseBinaryArray(input, record)) {
    return 0;
  }
  BinaryArray written;
  check(tryMakeBinaryArray(record, written), "a parsed record writes");
  // The reader is lenient in two places, and both only shorten the written form: a bool byte
  // reads any nonzero value as true, and a 32-bit index stored as the 64-bit all-ones value
  // reads as 0xFFFFFFFF and is written back in its 32-bit form.
  check(written.size() <= input.size(), "the written form is no longer than the parsed one");
  BinaryRecord again;
  check(tryParseBinaryArray(written, again), "the written form parses");
  check(again == record, "the written form reads back the same record");
  check(makeBinaryArray(again) == written, "writing is stable");
  return 0;
}
