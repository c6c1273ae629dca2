// Prints the keys and the address of a deterministic wallet: the view secret key is derived
// from the spend secret key, so the spend key alone restores the wallet. For tests that need
// an address whose keys they know.
//   walletkeys [--testnet] [SPEND_SECRET_KEY_HEX]      a random spend key when none is given
#include <iostream>
#include <mutex>
#include <string>

#include "chain/ChainRecords.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "crypto/Random.h"
#include "crypto/Scalar.h"
#include "logging/ConsoleLogger.h"

using namespace Quorvane;

int main(int argc, char** argv) {
  bool testnet = false;
  std::string spendHex;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--testnet") {
      testnet = true;
    } else if (spendHex.empty() && argument.size() == 64) {
      spendHex = argument;
    } else {
      std::cerr << "usage: walletkeys [--testnet] [SPEND_SECRET_KEY_HEX]" << std::endl;
      return 2;
    }
  }

  Crypto::SecretKey spendSecret;
  if (spendHex.empty()) {
    Crypto::PublicKey ignored;
    Crypto::generateKeys(ignored, spendSecret);
  } else {
    size_t size = 0;
    if (!Common::fromHex(spendHex, spendSecret.data, sizeof(spendSecret.data), size) || size != 32 ||
        Crypto::checkScalar(spendSecret.data) != 0) {
      std::cerr << "not a reduced 32-byte secret key in hex: " << spendHex << std::endl;
      return 1;
    }
  }

  Crypto::SecretKey viewSecret;
  Crypto::generateDeterministicKeys(spendSecret, viewSecret);
  AccountAddress address;
  if (!Crypto::secretKeyToPublicKey(spendSecret, address.spendPublicKey) ||
      !Crypto::secretKeyToPublicKey(viewSecret, address.viewPublicKey)) {
    std::cerr << "cannot derive the public keys" << std::endl;
    return 1;
  }

  Logging::ConsoleLogger logger(Logging::ERROR);
  CoinParameters parameters = CoinParametersBuilder(logger).testnet(testnet).build();
  std::cout << "address: " << parameters.formatAccountAddress(address) << "\n"
            << "spend_secret_key: " << Common::toHex(spendSecret.data, 32) << "\n"
            << "spend_public_key: " << Common::toHex(address.spendPublicKey.data, 32) << "\n"
            << "view_secret_key: " << Common::toHex(viewSecret.data, 32) << "\n"
            << "view_public_key: " << Common::toHex(address.viewPublicKey.data, 32) << std::endl;
  return 0;
}
