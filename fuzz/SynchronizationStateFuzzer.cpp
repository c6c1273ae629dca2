// The loader of a synchronization state. A refused form leaves the known hashes as they were;
// an accepted one saves to the bytes it was read from, less what follows them.

#include <sstream>

#include "FuzzRecords.h"
#include "transfers/SynchronizationState.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Crypto::Hash genesis = {};
  genesis.data[0] = 1;
  SynchronizationState state(genesis);
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  if (!completes([&] { state.load(in); })) {
    check(state.getKnownBlockHashes().size() == 1 && state.getKnownBlockHashes()[0] == genesis,
          "a refused form changes nothing");
    return 0;
  }
  state.getShortHistory(state.getHeight());
  state.checkInterval(BlockchainInterval{0, {genesis}});
  std::ostringstream out;
  state.save(out);
  const std::string written = out.str();
  check(written.size() <= input.size(), "the saved form is no longer than the one read");
  check(written.size() == 1 + 32 * state.getKnownBlockHashes().size() || state.getKnownBlockHashes().size() >= 128,
        "the saved form is the count and the hashes");
  SynchronizationState again(genesis);
  std::istringstream writtenIn(written);
  check(completes([&] { again.load(writtenIn); }), "a saved form loads");
  check(again.getKnownBlockHashes() == state.getKnownBlockHashes(), "the saved form reads back the same hashes");
  return 0;
}
