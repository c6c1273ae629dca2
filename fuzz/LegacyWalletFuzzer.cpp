// An old wallet file (versions 0 to 5) from bytes, under a fixed key: the loader either
// reads it into plain records or refuses it with an exception, and what it reads keeps its
// promises (the address kinds agree, every unlock job names a known address).

#include <cstring>
#include <string>

#include "FuzzRecords.h"
#include "common/MemoryInputStream.h"
#include "wallet/LegacyWalletLoader.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ChaCha8Key key = [] {
    ChaCha8Key fixed;
    for (size_t i = 0; i < sizeof(fixed.key.data); ++i) {
      fixed.key.data[i] = static_cast<uint8_t>(1 * 31 + i);
    }
    return fixed;
  }();

  Common::MemoryInputStream stream(data, size);
  LegacyWallet wallet;
  if (!completes([&] { LegacyWalletLoader::load(key, stream, wallet, size); })) {
    return 0;
  }

  check(wallet.version <= 5, "only old versions load");
  static const Crypto::SecretKey none = {};
  for (const LegacyWalletEntry& entry : wallet.wallets) {
    bool tracking = std::memcmp(entry.spendSecretKey.data, none.data, 32) == 0;
    bool firstTracking = std::memcmp(wallet.wallets.front().spendSecretKey.data, none.data, 32) == 0;
    check(tracking == firstTracking, "all addresses are of one kind");
  }
  for (const LegacyUnlockJob& job : wallet.unlockJobs) {
    check(job.walletIndex < wallet.wallets.size(), "an unlock job names a known address");
  }
  if (wallet.version != 5 && wallet.version != 1) {
    for (const auto& transfer : wallet.transfers) {
      check(transfer.second.amount > 0, "old transfers are normalised to positive amounts");
    }
  }
  return 0;
}
