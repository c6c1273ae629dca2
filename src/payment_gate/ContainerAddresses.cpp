#include "payment_gate/ContainerAddresses.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/ScopeGuard.h"
#include "crypto/Random.h"
#include "payment_gate/NodeRpcStub.h"
#include "wallet/WalletGreen.h"

namespace PaymentService {

namespace {

namespace fs = std::filesystem;

// A folder name of its own under the temporary folder: the prefix and 16 random hexadecimal
// digits in four groups.
std::string uniqueFolderName() {
  static const char HEX_DIGITS[] = "0123456789abcdef";
  uint64_t random = Crypto::randomUint64();
  std::string name = "paygated-";
  for (int digit = 0; digit < 16; ++digit, random >>= 4) {
    if (digit != 0 && digit % 4 == 0) {
      name += '-';
    }
    name += HEX_DIGITS[random & 0xF];
  }
  return name;
}

// Copies the file when it is there; a container left only as its ".bak" by a rewrite that
// a crash cut short is recovered from the copy as from the original.
void copyIfPresent(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (fs::exists(from, error)) {
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  }
}

} // namespace

std::vector<std::string> readContainerAddresses(const Quorvane::CoinParameters& coinParameters,
                                                const WalletServiceSettings& settings, Logging::ILogger& logger,
                                                System::Dispatcher& dispatcher) {
  fs::path folder = fs::temp_directory_path() / uniqueFolderName();
  fs::create_directory(folder);
  Common::ScopeGuard removeFolder([&folder] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  fs::permissions(folder, fs::perms::owner_all);

  const fs::path container(settings.containerFile);
  const fs::path copy = folder / container.filename();
  copyIfPresent(container, copy);
  copyIfPresent(container.string() + ".bak", copy.string() + ".bak");

  NodeRpcStub stubNode;
  Quorvane::WalletGreen wallet(dispatcher, coinParameters, stubNode, logger, 1);
  wallet.load(copy.string(), settings.containerPassword);
  Common::ScopeGuard shutDown([&wallet] {
    try {
      wallet.shutdown();
    } catch (const std::exception&) {
    }
  });
  std::vector<std::string> addresses;
  for (size_t i = 0; i < wallet.getAddressCount(); ++i) {
    addresses.push_back(wallet.getAddress(i));
  }
  return addresses;
}

} // namespace PaymentService
