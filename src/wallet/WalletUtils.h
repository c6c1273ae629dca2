#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "chain/CoinParameters.h"

#include "crypto/CryptoTypes.h"
#include "logging/LogStatement.h"
#include "wallet/IWallet.h"
#include "wallet/WalletIndices.h"

namespace Quorvane {

// Throws std::system_error with wallet error 4 ("The password is wrong") and `message`
// unless the secret key is a reduced scalar whose public key is `expectedPublicKey`.
void ensureKeysMatch(const Crypto::SecretKey& secretKey, const Crypto::PublicKey& expectedPublicKey,
                     const std::string& message);

// Log text of one transaction's run of transfers: per entry a line break, the signed amount
// right-aligned in 21 characters, the address (or "<UNKNOWN>") and the type with its number.
struct TransferListPrinter {
  const CoinParameters& coinParameters;
  WalletTransferList::const_iterator begin;
  WalletTransferList::const_iterator end;
};

// Log text of payment orders: {<amount, address><amount, address>}.
struct OrderListPrinter {
  const CoinParameters& coinParameters;
  const std::vector<TransferOrder>& orders;
};

std::ostream& operator<<(std::ostream& out, const TransferListPrinter& printer);
std::ostream& operator<<(std::ostream& out, const OrderListPrinter& printer);

// An error code as log lines show it: "category:value, message".
std::string errorCodeText(const std::error_code& code);

// The address the text names. A text that is no address of this coin is logged through `log`
// at ERROR as "Bad address: " and the text, and refused with the wallet error BAD_ADDRESS.
AccountAddress parseAddressOrThrow(const std::string& address, const CoinParameters& coinParameters,
                                   const std::function<Logging::LogStatement(Logging::LogLevel)>& log);

// True when the text is an address of this coin; never throws for a bad text.
bool isValidAddress(const std::string& address, const CoinParameters& coinParameters);

}
