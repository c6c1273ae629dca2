// A wallet container file from bytes, as a user's disk hands it over: the open (with its
// counter repair), every key record and the suffix must either load or be refused with an
// exception. What opens keeps its shape and its counter past every IV it holds.

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "FuzzRecords.h"
#include "wallet/WalletContainer.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

// One folder per fuzzing process, in memory where the system has such a folder (every
// input is a file write and a few syncs), removed when the process ends.
struct Folder {
  std::filesystem::path directory;
  Folder() {
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    directory = base / ("wallet-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

std::string containerPath() {
  static Folder folder;
  return (folder.directory / "wallet").string();
}

ChaCha8Key fuzzKey() {
  ChaCha8Key key;
  for (size_t i = 0; i < sizeof(key.key.data); ++i) {
    key.key.data[i] = static_cast<uint8_t>(31 + i);
  }
  return key;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = containerPath();
  static const ChaCha8Key key = fuzzKey();
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  ContainerFile file;
  if (!completes([&] { openContainerFile(file, path); })) {
    return 0;
  }

  check(file.size() <= file.capacity(), "an open vector holds no more than its capacity");
  check(CONTAINER_PREFIX_SIZE + 16 + file.capacity() * sizeof(EncryptedWalletRecord) + file.suffixSize() == size,
        "the shape accounts for every byte");
  check(!advanceIvCounterPastFile(file), "the open left the counter past every IV");
  decryptKeyRecord(containerPrefix(file).encryptedViewKeys, key);
  for (const EncryptedWalletRecord& record : file) {
    decryptKeyRecord(record, key);
  }
  completes([&] { loadContainerSuffix(file, key); });
  file.close();
  return 0;
}
