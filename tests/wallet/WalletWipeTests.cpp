// What the engine leaves in memory it frees. The global allocator of this executable is
// replaced: while recording, every freed block is searched for the secrets under test before
// it goes back to the heap. Its own executable, so no other test pays for the search.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "wallet/WalletContainer.h"
#include "wallet/WalletGreen.h"
#include "wallet/WalletTestSupport.h"

namespace {

using WalletTest::coin;

// Bounds of the fixed arrays in Recorder. watchFor checks both before copying, so a secret may
// have up to 64 bytes, and a test may watch up to four at once.
constexpr size_t MAX_SECRETS = 4;
constexpr size_t MAX_SECRET_SIZE = 64;

// Read by the allocator, so plain fixed storage: the search must not allocate.
struct Recorder {
  // Set last by watchFor and read first by searchFreedBlock. The release store paired with the
  // acquire load means a thread that sees true also sees the secrets and sizes written before it.
  std::atomic<bool> recording{false};
  size_t secretCount = 0;
  unsigned char secrets[MAX_SECRETS][MAX_SECRET_SIZE] = {};
  size_t secretSizes[MAX_SECRETS] = {};
  // Counts blocks, not occurrences: a block holding the same secret twice adds one. Atomic because
  // blocks may be freed on several threads.
  std::atomic<size_t> found[MAX_SECRETS] = {};
  std::atomic<size_t> blocksSearched{0};
};

// Constant-initialized, so a delete that runs while other globals are being constructed already
// finds recording false.
Recorder recorder;

void searchFreedBlock(void* block) {
  if (block == nullptr || !recorder.recording.load(std::memory_order_acquire)) {
    return;
  }
  // The usable size can exceed the size asked for, so the slack at the end of the block is
  // searched too.
  size_t size = malloc_usable_size(block);
  recorder.blocksSearched.fetch_add(1, std::memory_order_relaxed);
  for (size_t i = 0; i < recorder.secretCount; ++i) {
    // memmem compares raw bytes, so keys containing zero bytes are found as well. An empty secret
    // would match in each searched block.
    if (size >= recorder.secretSizes[i] &&
        memmem(block, size, recorder.secrets[i], recorder.secretSizes[i]) != nullptr) {
      recorder.found[i].fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void* allocate(size_t size) {
  // malloc(0) may return null, which operator new must not do, so an empty request takes one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void* allocateAligned(size_t size, std::align_val_t alignment) {
  size_t align = static_cast<size_t>(alignment);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc traditionally requires: 40
  // bytes at alignment 32 become (40 + 31) / 32 * 32 = 64.
  void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void release(void* block) {
  // The search must come before free, which may overwrite the block or hand it to another thread.
  searchFreedBlock(block);
  std::free(block);
}

}

void* operator new(size_t size) {
  return allocate(size);
}
void* operator new[](size_t size) {
  return allocate(size);
}
// The nothrow forms report failure by returning null. They still use malloc, so release can search
// and free their blocks.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
  release(block);
}
void operator delete[](void* block) noexcept {
  release(block);
}
// The size passed in is ignored, since release asks the heap for it.
void operator delete(void* block, size_t) noexcept {
  release(block);
}
void operator delete[](void* block, size_t) noexcept {
  release(block);
}
// Memory from aligned_alloc is returned with plain free, so the aligned forms share release.
void operator delete(void* block, std::align_val_t) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  release(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  release(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  release(block);
}

namespace {

using namespace Quorvane;

// The caller keeps `secrets` alive until it stops watching: a temporary copy freed meanwhile
// would count.
void watchFor(const std::vector<std::string>& secrets) {
  ASSERT_LE(secrets.size(), MAX_SECRETS);
  recorder.secretCount = 0;
  for (const std::string& secret : secrets) {
    ASSERT_LE(secret.size(), MAX_SECRET_SIZE);
    // The copy goes into static storage, which is never freed and so can't be counted as a leak
    // itself.
    std::memcpy(recorder.secrets[recorder.secretCount], secret.data(), secret.size());
    recorder.secretSizes[recorder.secretCount] = secret.size();
    recorder.found[recorder.secretCount] = 0;
    ++recorder.secretCount;
  }
  recorder.blocksSearched = 0;
  recorder.recording.store(true, std::memory_order_release);
}

void stopWatching() {
  recorder.recording.store(false, std::memory_order_release);
}

// Longer than any short-string buffer, so every copy of it lives on the heap.
const std::string FIRST_PASSWORD = "first-password-9c41e7a2b85d3f60-on-the-heap";
const std::string SECOND_PASSWORD = "second-password-4be09d13a7c2f568-on-the-heap";

// Proves the search works, so that the zero counts in the other tests mean something.
TEST(WalletWipeTest, theRecorderSeesASecretLeftInAFreedBlock) {
  const std::vector<std::string> secrets = {FIRST_PASSWORD};
  watchFor(secrets);
  {
    std::string copy = FIRST_PASSWORD;
    std::string wiped = FIRST_PASSWORD;
    // Both strings free a heap block at the end of the scope, but only the one from copy still
    // holds the password: one match, at least two blocks searched.
    secureWipe(wiped);
  }
  stopWatching();
  EXPECT_EQ(1u, recorder.found[0].load());
  EXPECT_GE(recorder.blocksSearched.load(), 2u);
}

TEST(WalletWipeTest, passwordsAreWipedBeforeTheirBuffersAreFreed) {
  WalletTest::TemporaryDirectory directory;
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  Logging::NullLogger logger;
  BlockShortEntry genesis;
  genesis.blockHash = coin().genesisBlockHash();
  node.setBlocks({genesis});
  const std::string path = directory.pathOf("wallet");

  const std::vector<std::string> secrets = {FIRST_PASSWORD, SECOND_PASSWORD};
  // Recording starts before the wallet exists, so each step from construction to destruction is
  // covered.
  watchFor(secrets);
  {
    auto wallet = std::make_unique<WalletGreen>(dispatcher, coin(), node, logger, 1);
    wallet->initialize(path, FIRST_PASSWORD);
    wallet->createAddress();
    wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
    wallet->exportWallet(directory.pathOf("export"), true, WalletSaveLevel::SAVE_EVERYTHING, "");
    wallet->changePassword(FIRST_PASSWORD, SECOND_PASSWORD);
    wallet->shutdown();
    wallet->load(path, SECOND_PASSWORD);
    // The password is now the second one, so the first is refused as the old password. This covers
    // the buffers released while the exception unwinds.
    EXPECT_THROW(wallet->changePassword(FIRST_PASSWORD, FIRST_PASSWORD), std::system_error);
    wallet->shutdown();
    wallet->load(path, SECOND_PASSWORD);
    // Destroyed while open: the destructor's own shutdown.
  }
  stopWatching();
  // Without this check, the zero counts below would also pass if nothing had been searched.
  EXPECT_GT(recorder.blocksSearched.load(), 0u);
  EXPECT_EQ(0u, recorder.found[0].load()) << "a freed block still held the first password";
  EXPECT_EQ(0u, recorder.found[1].load()) << "a freed block still held the second password";
}

TEST(WalletWipeTest, theContainerKeyAndTheSecretKeysDoNotOutliveTheWallet) {
  WalletTest::TemporaryDirectory directory;
  System::Dispatcher dispatcher;
  Testing::FakeNode node;
  Logging::NullLogger logger;
  BlockShortEntry genesis;
  genesis.blockHash = coin().genesisBlockHash();
  node.setBlocks({genesis});
  const std::string path = directory.pathOf("wallet");
  // Derived here from the same password to know which bytes to look for. This copy is on the
  // stack, outside the search.
  ChaCha8Key key = deriveContainerKey(FIRST_PASSWORD);
  // The explicit length keeps zero bytes inside the key from cutting the string short.
  std::string keyBytes(reinterpret_cast<const char*>(&key.key), sizeof(key.key));

  auto wallet = std::make_unique<WalletGreen>(dispatcher, coin(), node, logger, 1);
  wallet->initialize(path, FIRST_PASSWORD);
  wallet->createAddress();
  KeyPair view = wallet->getViewKey();
  std::string viewSecret(reinterpret_cast<const char*>(view.secretKey.data), sizeof(view.secretKey.data));
  // The secret now lives in viewSecret, so the stack copy is cleared at once.
  secureWipe(&view.secretKey, sizeof(view.secretKey));
  KeyPair spend = wallet->getAddressSpendKey(size_t(0));
  std::string spendSecret(reinterpret_cast<const char*>(spend.secretKey.data), sizeof(spend.secretKey.data));
  secureWipe(&spend.secretKey, sizeof(spend.secretKey));
  wallet->save(WalletSaveLevel::SAVE_EVERYTHING, "");
  // The order here fixes the indexes checked below: 0 is the container key, 1 the view key, 2 the
  // spend key.
  std::vector<std::string> secrets = {keyBytes, viewSecret, spendSecret};
  watchFor(secrets);
  // The only step recorded, so the counts show just what destroying the open wallet leaves behind.
  wallet.reset();
  stopWatching();
  secureWipe(keyBytes);
  secureWipe(viewSecret);
  secureWipe(spendSecret);
  // The vector holds its own copies of the three strings, so wiping the originals doesn't clear
  // them.
  for (std::string& secret : secrets) {
    secureWipe(secret);
  }
  EXPECT_EQ(0u, recorder.found[0].load()) << "a freed block still held the container key";
  EXPECT_EQ(0u, recorder.found[1].load()) << "a freed block still held the view secret key";
  EXPECT_EQ(0u, recorder.found[2].load()) << "a freed block still held the spend secret key";
}

}
