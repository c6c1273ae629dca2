/*
 * Small wallet helpers that check addresses and key pairs and render transfers, orders and error
 * codes as log text. Both address functions rest on the coin's parser: one turns a refusal into a
 * wallet error, the other into false. The printers only refer to the caller's data, so they must
 * be streamed while it is alive and unchanged.
 */
#include "wallet/WalletUtils.h"

#include <iomanip>
#include <system_error>

#include "chain/ChainRecords.h"

#include "crypto/Keys.h"
#include "wallet/WalletErrors.h"

namespace Quorvane {

AccountAddress parseAddressOrThrow(const std::string& address, const CoinParameters& coinParameters,
                                   const std::function<Logging::LogStatement(Logging::LogLevel)>& log) {
  AccountAddress parsed;
  if (!coinParameters.parseAccountAddress(address, parsed)) {
    log(Logging::ERROR) << "Bad address: " << address;
    error::throwWalletError(error::BAD_ADDRESS);
  }
  return parsed;
}

void ensureKeysMatch(const Crypto::SecretKey& secretKey, const Crypto::PublicKey& expectedPublicKey,
                     const std::string& message) {
  Crypto::PublicKey derived;
  // A failed derivation is tested first, so the comparison never looks at a key that was not
  // derived.
  if (!Crypto::secretKeyToPublicKey(secretKey, derived) || derived != expectedPublicKey) {
    error::throwWalletError(error::WRONG_PASSWORD, message);
  }
}

std::ostream& operator<<(std::ostream& out, const TransferListPrinter& printer) {
  for (auto it = printer.begin; it != printer.end; ++it) {
    const TransactionTransfer& transfer = it->second;
    // The width applies to the next formatted item only, so the address after it is not padded.
    out << '\n'
        << std::setw(21) << printer.coinParameters.formatAmount(transfer.amount) << std::setw(0) << ' '
        << (transfer.address.empty() ? std::string("<UNKNOWN>") : transfer.address) << ' '
        << walletTransferTypeName(transfer.type) << " (" << static_cast<unsigned>(transfer.type) << ')';
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const OrderListPrinter& printer) {
  out << '{';
  for (const auto& order : printer.orders) {
    out << '<' << printer.coinParameters.formatAmount(order.amount) << ", " << order.address << '>';
  }
  return out << '}';
}

std::string errorCodeText(const std::error_code& code) {
  return std::string(code.category().name()) + ":" + std::to_string(code.value()) + ", " + code.message();
}

bool isValidAddress(const std::string& address, const CoinParameters& coinParameters) {
  AccountAddress parsed;
  // The parser may also refuse by throwing; a standard exception counts as an invalid address
  // here.
  try {
    return coinParameters.parseAccountAddress(address, parsed);
  } catch (const std::exception&) {
    return false;
  }
}

}
