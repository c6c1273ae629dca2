/*
 * Turns the wallet's numeric error codes into readable texts and into exceptions. A code given to
 * throwWalletError becomes a std::error_code tied to the one category object, and that object's
 * message supplies the text once the exception is shown. The category holds no data of its own, so
 * every thread can use the same object.
 */
#include "wallet/WalletErrors.h"

namespace Quorvane {
namespace error {

// Standard error codes compare their categories by address, so two codes of one number are equal
// only when both refer to this object.
WalletErrorCategory WalletErrorCategory::INSTANCE;

const char* WalletErrorCategory::name() const noexcept {
  return "WalletErrorCategory";
}

// Takes a plain int as the standard interface demands, so values outside the enum can arrive; they
// end in the default case.
std::string WalletErrorCategory::message(int code) const {
  switch (code) {
  case NOT_INITIALIZED:
    return "Object was not initialized";
  case ALREADY_INITIALIZED:
    return "The object is already initialized";
  case WRONG_STATE:
    return "The wallet is in wrong state (maybe loading or saving), try again later";
  case WRONG_PASSWORD:
    return "The password is wrong";
  case INTERNAL_WALLET_ERROR:
    return "Internal error occurred";
  case MIXIN_COUNT_TOO_BIG:
    return "MixIn count is too big";
  case BAD_ADDRESS:
    return "Bad address";
  case TRANSACTION_SIZE_TOO_BIG:
    return "Transaction size is too big";
  case WRONG_AMOUNT:
    return "Wrong amount";
  case SUM_OVERFLOW:
    return "Sum overflow";
  case ZERO_DESTINATION:
    return "The destination is empty";
  case TX_CANCEL_IMPOSSIBLE:
    return "Impossible to cancel transaction";
  case OPERATION_CANCELLED:
    return "The operation you've requested has been cancelled";
  case TX_TRANSFER_IMPOSSIBLE:
    return "Transaction transfer impossible";
  case WRONG_VERSION:
    return "Wrong version";
  case FEE_TOO_SMALL:
    return "Transaction fee is too small";
  case KEY_GENERATION_ERROR:
    return "Cannot generate new key";
  case INDEX_OUT_OF_RANGE:
    return "Index is out of range";
  case ADDRESS_ALREADY_EXISTS:
    return "Address already exists";
  case TRACKING_MODE:
    return "The wallet is in tracking mode";
  case WRONG_PARAMETERS:
    return "Wrong parameters passed";
  case OBJECT_NOT_FOUND:
    return "Object not found";
  case WALLET_NOT_FOUND:
    return "Requested wallet not found";
  case CHANGE_ADDRESS_REQUIRED:
    return "Change address required";
  case CHANGE_ADDRESS_NOT_FOUND:
    return "Change address not found";
  case DESTINATION_ADDRESS_REQUIRED:
    return "Destination address required";
  case DESTINATION_ADDRESS_NOT_FOUND:
    return "Destination address not found";
  case BAD_PAYMENT_ID:
    return "Wrong payment id format";
  case BAD_TRANSACTION_EXTRA:
    return "Wrong transaction extra format";
  default:
    return "Unknown error";
  }
}

void throwWalletError(WalletErrorCodes code) {
  throw std::system_error(make_error_code(code));
}

void throwWalletError(WalletErrorCodes code, const std::string& message) {
  // WRONG_VERSION with "Unsupported wallet version" gives the what() text "Unsupported wallet
  // version: Wrong version".
  throw std::system_error(make_error_code(code), message);
}

}
}
