// The wallet file's costs beside their floors measured in the same run: a crash-safe save
// beside the cipher alone and beside a bare write, fsync, rename and directory fsync of a
// file of the same size; open and cache load; appends with and without the per-record flush.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "crypto/Chacha8.h"
#include "wallet/WalletCacheSerializer.h"
#include "wallet/WalletContainer.h"

using namespace Quorvane;

namespace {

// Times the container file layer with a synthetic wallet cache. CacheState fills the structures
// the cache serializer takes and turns them into one string, which the benchmarks save through the
// container, encrypt directly, or write with plain system calls. Those inputs are built before the
// timed loops, so the figures leave out their cost. TransfersState plays the transfers part of the
// cache as an opaque string and reads its stream to the end on load. The load benchmark first
// makes its own file, while the append benchmark works on one key record and needs no cache.
struct TransfersState : IStreamSerializable {
  std::string state;
  void save(std::ostream& out) override { out << state; }
  void load(std::istream& in) override {
    state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// A wallet's cache state with `count` transactions of two transfers each.
struct CacheState {
  uint64_t actualBalance = 0;
  uint64_t pendingBalance = 0;
  WalletRecordSet records;
  TransfersState transfersState;
  UnlockJobSet unlockJobs;
  WalletTransactionSet transactions;
  WalletTransferList transfers;
  UncommittedTransactionMap uncommitted;
  std::string extra;

  explicit CacheState(size_t count) {
    WalletRecord record;
    record.spendPublicKey.data[0] = 1;
    records.get<RandomAccessIndex>().push_back(record);
    for (size_t i = 0; i < count; ++i) {
      WalletTransaction transaction;
      // The index goes into the leading bytes of the hash, so no two transactions of a state share
      // one.
      std::memcpy(transaction.hash.data, &i, sizeof(i));
      transaction.blockHeight = static_cast<uint32_t>(i);
      transaction.timestamp = 1700000000 + i;
      // The cast comes before the minus, so the negation is done on a signed value: i = 3 gives
      // -3000.
      transaction.totalAmount = -static_cast<int64_t>(i * 1000);
      transaction.extra = std::string(40, 'e');
      transactions.get<RandomAccessIndex>().push_back(transaction);
      // The first member is the index of the owning transaction, so transaction i owns entries 2i
      // and 2i + 1 and the list stays ordered by transaction.
      transfers.push_back({i, TransactionTransfer{WalletTransferType::USUAL, std::string(95, 'a'), -1000}});
      transfers.push_back({i, TransactionTransfer{WalletTransferType::CHANGE, "", 500}});
    }
    // The opaque part grows with the history at 200 bytes a transaction: 1000 transactions give
    // 200,000 bytes.
    transfersState.state = std::string(count * 200, 's');
  }

  // Serializes the current members at the fullest save level into a string in memory; no
  // encryption or file is involved here.
  std::string save() {
    WalletCacheSerializer serializer(actualBalance, pendingBalance, records, transfersState, unlockJobs, transactions,
                                     transfers, uncommitted, extra);
    std::string cache;
    Common::StringOutputStream stream(cache);
    serializer.save(stream, WalletSaveLevel::SAVE_EVERYTHING);
    return cache;
  }
};

// The key is the fixed byte sequence 0, 1, 2 and so on, so data written under it in one place can
// be read back in another without passing the key along.
ChaCha8Key benchKey() {
  ChaCha8Key key;
  for (size_t i = 0; i < sizeof(key.key.data); ++i) {
    key.key.data[i] = static_cast<uint8_t>(i);
  }
  return key;
}

// A folder beside the build, on the disk the wallet would use (not a memory file system).
std::string scratchFolder() {
  // The process id keeps two runs at the same time out of each other's files.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("wallet-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  return folder.string();
}

void createContainer(ContainerFile& file, const std::string& path, const ChaCha8Key& key) {
  // Clears a file left by an earlier call, since the benchmark library may run a function several
  // times on the same path. An absent file is not an error here.
  std::filesystem::remove(path);
  file.openOrCreate(path, FileMappedVectorOpenMode::CREATE, CONTAINER_PREFIX_SIZE);
  Crypto::PublicKey viewPublicKey = {};
  Crypto::SecretKey viewSecretKey = {};
  writeContainerPrefix(file, key, viewPublicKey, viewSecretKey, 0);
}

void BM_save(benchmark::State& state) {
  static const std::string folder = scratchFolder();
  ChaCha8Key key = benchKey();
  std::string cache = CacheState(static_cast<size_t>(state.range(0))).save();
  ContainerFile file;
  createContainer(file, folder + "/save", key);
  for (auto _ : state) {
    // The same bytes are saved over the same open file on each pass, so the size written does not
    // drift as iterations add up.
    saveContainerSuffix(file, key, cache);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cache.size()));
  state.counters["cache_bytes"] = static_cast<double>(cache.size());
}

void BM_chacha8(benchmark::State& state) {
  ChaCha8Key key = benchKey();
  std::string cache = CacheState(static_cast<size_t>(state.range(0))).save();
  // Sized once before the loop, so the timed part holds no allocation of the output.
  std::string out(cache.size(), '\0');
  for (auto _ : state) {
    Crypto::chacha8(cache.data(), cache.size(), key.key, numberToIv(1), &out[0]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cache.size()));
}

// The floor of any crash-safe save of that many bytes: write a new file, fsync it, rename
// it over the old one and fsync the directory.
void BM_bareDurableReplace(benchmark::State& state) {
  static const std::string folder = scratchFolder();
  ChaCha8Key key = benchKey();
  // Encoded before the loop, so the file has the size of a real container suffix rather than of
  // the bare cache, and the cipher's time stays out of this floor.
  std::string bytes = encodeContainerSuffix(CacheState(static_cast<size_t>(state.range(0))).save(), key, 1);
  std::string path = folder + "/bare";
  std::string temporary = path + ".new";
  int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The steps run left to right and stop at the first failure; a short write counts as one. The
    // data is synced before the rename, so the final name cannot come to point at unwritten
    // contents, and the directory is synced last to make the rename itself durable.
    if (handle == -1 || ::write(handle, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(handle) != 0 || ::close(handle) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0 ||
        ::fsync(directory) != 0) {
      state.SkipWithError("the bare replace failed");
      break;
    }
  }
  ::close(directory);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_openAndLoadCache(benchmark::State& state) {
  static const std::string folder = scratchFolder();
  ChaCha8Key key = benchKey();
  std::string path = folder + "/load" + std::to_string(state.range(0));
  {
    // The inner scope ends this writer before the loop opens the same path.
    ContainerFile file;
    createContainer(file, path, key);
    saveContainerSuffix(file, key, CacheState(static_cast<size_t>(state.range(0))).save());
  }
  for (auto _ : state) {
    ContainerFile file;
    openContainerFile(file, path);
    std::string cache = loadContainerSuffix(file, key);
    CacheState loaded(0);
    // CacheState(0) still holds the one record its constructor adds, so it is removed to let the
    // load start from an empty set.
    loaded.records.get<RandomAccessIndex>().clear();
    WalletCacheSerializer serializer(loaded.actualBalance, loaded.pendingBalance, loaded.records, loaded.transfersState,
                                     loaded.unlockJobs, loaded.transactions, loaded.transfers, loaded.uncommitted,
                                     loaded.extra);
    Common::MemoryInputStream stream(cache.data(), cache.size());
    serializer.load(stream, cache.size());
    benchmark::DoNotOptimize(loaded.transactions.size());
    file.close();
  }
}

void BM_pushBack(benchmark::State& state) {
  static const std::string folder = scratchFolder();
  ChaCha8Key key = benchKey();
  bool autoFlush = state.range(0) != 0;
  // Encrypted once and appended repeatedly, so the figure is about the file and not the cipher.
  EncryptedWalletRecord record = encryptKeyRecord({}, {}, 0, key, 1);
  for (auto _ : state) {
    ContainerFile file;
    createContainer(file, folder + "/push", key);
    file.setAutoFlush(autoFlush);
    for (int i = 0; i < 1000; ++i) {
      file.push_back(record);
    }
    // Both variants end with flushed data: with flushing off, the 1000 appends are paid for by
    // this one flush inside the timed loop. Without it the two figures would not cover the same
    // work.
    file.setAutoFlush(true);
    file.flush();
    file.close();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

}

BENCHMARK(BM_save)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_chacha8)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bareDurableReplace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openAndLoadCache)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pushBack)->ArgName("autoFlush")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
