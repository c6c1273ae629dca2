// A decrypted wallet cache from bytes: the load either fills the wallet's state or refuses
// with an exception. What loads saves again, and that save loads into the same state.

#include <iterator>
#include <sstream>
#include <string>

#include "FuzzRecords.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "wallet/WalletCacheSerializer.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

// Keeps the transfers part of the cache as one opaque string, so that save writes back exactly the
// bytes load took.
struct TransfersState : IStreamSerializable {
  std::string state;
  void save(std::ostream& out) override { out << state; }
  void load(std::istream& in) override {
    // Stream buffer iterators take every byte up to the end, whitespace and zero bytes included,
    // and assign drops what an earlier load left.
    state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

struct State {
  uint64_t actualBalance = 0;
  uint64_t pendingBalance = 0;
  WalletRecordSet records;
  TransfersState transfersState;
  UnlockJobSet unlockJobs;
  WalletTransactionSet transactions;
  WalletTransferList transfers;
  UncommittedTransactionMap uncommitted;
  std::string extra;

  // Two addresses, whose keys are all ones and all twos.
  State() {
    for (uint8_t value : {1, 2}) {
      WalletRecord record;
      std::memset(record.spendPublicKey.data, value, sizeof(record.spendPublicKey.data));
      // The container pointers are just the numbers 1 and 2, non-null and distinct but pointing at
      // no object, so nothing that runs on this state may dereference them.
      record.container = reinterpret_cast<ITransfersContainer*>(static_cast<uintptr_t>(value));
      records.get<RandomAccessIndex>().push_back(record);
    }
  }

  // The serializer gets the state's members in the same order as in save. On false the entry point
  // drops the state, so what a refused load left in it is not saved.
  bool load(const std::string& cache) {
    WalletCacheSerializer serializer(actualBalance, pendingBalance, records, transfersState, unlockJobs, transactions,
                                     transfers, uncommitted, extra);
    Common::MemoryInputStream stream(cache.data(), cache.size());
    return completes([&] { serializer.load(stream, cache.size()); });
  }

  std::string save(WalletSaveLevel level) {
    WalletCacheSerializer serializer(actualBalance, pendingBalance, records, transfersState, unlockJobs, transactions,
                                     transfers, uncommitted, extra);
    std::string cache;
    Common::StringOutputStream stream(cache);
    serializer.save(stream, level);
    return cache;
  }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string cache(reinterpret_cast<const char*>(data), size);
  State state;
  if (!state.load(cache)) {
    return 0;
  }

  WalletSaveLevel level = static_cast<WalletSaveLevel>(data[0]);
  std::string saved = state.save(level);
  // A new State starts from the same two addresses as the first, so both loads meet the same
  // records.
  State again;
  check(again.load(saved), "a saved cache loads");
  check(again.save(level) == saved, "a saved cache loads into the same state");
  // The byte comparison only shows that two saves agree; these compare with what the input loaded,
  // so a part lost by the first save shows up here.
  check(again.extra == state.extra && again.transactions.size() == state.transactions.size() &&
            again.transfers.size() == state.transfers.size() && again.unlockJobs.size() == state.unlockJobs.size() &&
            again.uncommitted.size() == state.uncommitted.size(),
        "a saved cache keeps what was loaded");
  return 0;
}
