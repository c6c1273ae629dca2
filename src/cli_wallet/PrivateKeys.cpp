/*
 * Prints the wallet's private keys as hex, and the mnemonic seed when one can stand for both keys.
 * A view only wallet shows just its view key. Each path wipes its local keys and hex strings after
 * printing.
 */
#include "cli_wallet/PrivateKeys.h"

#include <iostream>
#include <string>

#include "cli_wallet/ColourText.h"
#include "cli_wallet/ConsoleInput.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "mnemonics/Mnemonics.h"
#include "wallet/IWallet.h"
#include "wallet/WalletContainer.h"

namespace Quorvane {

void showPrivateKeys(IWallet& wallet, bool viewOnly) {
  KeyPair view = wallet.getViewKey();
  std::string viewHex = Common::toHex(view.secretKey.data, sizeof(view.secretKey.data));
  if (viewOnly) {
    std::cout << successText("Private view key:") << std::endl << successText(viewHex) << std::endl;
    wipeString(viewHex);
    secureWipe(&view.secretKey, sizeof(view.secretKey));
    return;
  }

  // Asked for only past the view only return. The first address's spend key is the one the view
  // key is derived from for the comparison below.
  KeyPair spend = wallet.getAddressSpendKey(size_t(0));
  Crypto::SecretKey derivedView;
  Crypto::generateDeterministicKeys(spend.secretKey, derivedView);
  std::string spendHex = Common::toHex(spend.secretKey.data, sizeof(spend.secretKey.data));
  std::cout << successText("Private spend key:") << std::endl
            << successText(spendHex) << std::endl
            << std::endl
            << successText("Private view key:") << std::endl
            << successText(viewHex) << std::endl;

  // The seed encodes the spend key alone, so it is shown only if the view key can be derived again
  // from it.
  if (derivedView == view.secretKey) {
    std::string seed;
    if (Mnemonics::bytesToWords(spend.secretKey, seed, "English")) {
      std::cout << std::endl << successText("Mnemonic seed:") << std::endl << successText(seed) << std::endl;
    }
    wipeString(seed);
  }

  wipeString(spendHex);
  wipeString(viewHex);
  secureWipe(&spend.secretKey, sizeof(spend.secretKey));
  secureWipe(&derivedView, sizeof(derivedView));
  secureWipe(&view.secretKey, sizeof(view.secretKey));
}

} // namespace Quorvane
