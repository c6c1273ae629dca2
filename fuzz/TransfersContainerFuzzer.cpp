// The loader of a transfers container's saved form. A refused form leaves the container as it
// was; an accepted one answers every query and saves to a form that loads to the same bytes.
// Bytes after the form drive height, clock, pool and detach changes; after each, every balance
// equals the sum of the outputs listed for the same flags.

#include <iterator>
#include <sstream>

#include "FuzzRecords.h"
#include "chain/CoinParametersBuilder.h"
#include "logging/NullLogger.h"
#include "transfers/TransfersContainer.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

Logging::NullLogger logger;
const CoinParameters& coinParameters() {
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

// The saved bytes stand in for the container's state: two calls that return equal strings are
// taken as no change between them.
std::string saved(TransfersContainer& container) {
  std::ostringstream out;
  container.save(out);
  return out.str();
}

// The clock every container here reads through currentTime. It outlives a run, so each input sets
// it back first; otherwise a result would depend on the inputs before it.
uint64_t now = 1700000000;
uint64_t currentTime() {
  return now;
}

// Tries 64 flag values: each combination of the low four bits with four masks of the second byte,
// so states 5 with types 0x200 asks for 0x205. Masks with no state or no type bits are included,
// and there too the balance must match the list.
void checkBalances(const TransfersContainer& container) {
  for (uint32_t states = 0; states < 16; ++states) {
    for (uint32_t types : {0x0u, 0x100u, 0x200u, 0xff00u}) {
      uint32_t flags = states | types;
      std::vector<OutputRecord> listed;
      container.getOutputs(listed, flags);
      uint64_t sum = 0;
      for (const OutputRecord& output : listed) {
        sum += output.amount;
      }
      check(container.balance(flags) == sum, "a balance equals the sum of the outputs listed for its flags");
    }
  }
}

// Reads little-endian and takes bytes past the end as zero, so a tail of 01 02 gives 513.
uint32_t number(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Five bytes a change: its kind, then a 32-bit argument.
void applyChanges(TransfersContainer& container, const std::string& changes) {
  // At most 64 changes run, which bounds the work of one input. A last piece shorter than five
  // bytes still counts as a change.
  for (size_t at = 0; at < changes.size() && at < 5 * 64; at += 5) {
    uint32_t argument = number(changes, at + 1);
    std::vector<Crypto::Hash> pooled;
    // Listed afresh for each change, since an earlier one may have removed or confirmed a
    // transaction.
    container.getUnconfirmedTransactions(pooled);
    switch (static_cast<uint8_t>(changes[at]) % 5) {
    case 0:
      container.advanceHeight(argument);
      break;
    case 1:
      // Multiples of 4 pass whole, to reach far heights; the rest fold below 1024, so 1026
      // detaches at 2.
      container.detach(argument % 4 == 0 ? argument : argument % 1024);
      break;
    case 2:
      // The argument is a signed offset from the base time: 0xffffffff is -1 and gives 1699999999.
      now = uint64_t(1700000000) + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(argument)));
      break;
    case 3:
      if (!pooled.empty()) {
        container.deleteUnconfirmedTransaction(pooled[argument % pooled.size()]);
      }
      break;
    default:
      if (!pooled.empty()) {
        TransactionPosition block;
        block.height = argument >> 8;
        block.timestamp = 1;
        std::vector<uint32_t> globalIndices(argument % 4, argument);
        // Argument 0x503 gives height 5 and three indices of 1283. The index count may not suit
        // the transaction, so a throw is accepted, but the balances are still checked after it.
        completes([&] { container.markTransactionConfirmed(block, pooled[argument % pooled.size()], globalIndices); });
      }
      break;
    }
    checkBalances(container);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  now = 1700000000;
  TransfersContainer container(coinParameters(), logger, 10, &currentTime);
  container.advanceHeight(3);
  const std::string before = saved(container);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  if (!completes([&] { container.load(in); })) {
    check(saved(container) == before, "a refused form changes nothing");
    return 0;
  }

  checkBalances(container);
  std::vector<OutputRecord> outputs;
  container.getOutputs(outputs, 0xffff);
  container.getSpentOutputs();
  std::vector<Crypto::Hash> pending;
  container.getUnconfirmedTransactions(pending);
  for (const OutputRecord& output : outputs) {
    TransactionInfo info;
    uint64_t in = 0;
    uint64_t out = 0;
    container.getTransactionInformation(output.transactionHash, info, &in, &out);
    container.getTransactionOutputs(output.transactionHash, 0xffff);
    container.getTransactionInputs(output.transactionHash, 0xffff);
  }

  const std::string written = saved(container);
  // Its height is not advanced first, so equal bytes must come from the load.
  TransfersContainer again(coinParameters(), logger, 10, &currentTime);
  std::istringstream writtenIn(written);
  check(completes([&] { again.load(writtenIn); }), "a saved form loads");
  check(saved(again) == written, "a loaded saved form saves the same bytes");
  checkBalances(again);

  // The stream stands just past the loaded form, so only the bytes left over become changes.
  applyChanges(container, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  return 0;
}
