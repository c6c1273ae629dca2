/*
 * Holds one record in a variant and hands it back by its type. Each constructor moves its argument
 * in, which selects the alternative; getType derives the type from that choice, and dispatch uses
 * it to pick the one handler to call.
 */
#include "core/BlockchainMessage.h"

namespace Quorvane {

BlockchainMessage::BlockchainMessage(Messages::NewBlock message) : payload(std::move(message)) {
}

BlockchainMessage::BlockchainMessage(Messages::NewAlternativeBlock message) : payload(std::move(message)) {
}

BlockchainMessage::BlockchainMessage(Messages::ChainSwitch message) : payload(std::move(message)) {
}

BlockchainMessage::BlockchainMessage(Messages::AddTransaction message) : payload(std::move(message)) {
}

BlockchainMessage::BlockchainMessage(Messages::DeleteTransaction message) : payload(std::move(message)) {
}

BlockchainMessage::Type BlockchainMessage::getType() const {
  // No separate tag is stored: a ChainSwitch is the third alternative, so index 2 becomes
  // Type::ChainSwitch. If the two orders drift apart, std::get in dispatch throws
  // std::bad_variant_access.
  return static_cast<Type>(payload.index());
}

void BlockchainMessage::dispatch(
    std::function<void(const Messages::NewBlock&)> newBlockHandler,
    std::function<void(const Messages::NewAlternativeBlock&)> newAlternativeBlockHandler,
    std::function<void(const Messages::ChainSwitch&)> chainSwitchHandler,
    std::function<void(const Messages::AddTransaction&)> addTransactionHandler,
    std::function<void(const Messages::DeleteTransaction&)> deleteTransactionHandler) const {
  // The handler gets a reference into this message, so it must copy whatever it keeps beyond the
  // message's life.
  switch (getType()) {
  case Type::NewBlock:
    newBlockHandler(std::get<Messages::NewBlock>(payload));
    break;
  case Type::NewAlternativeBlock:
    newAlternativeBlockHandler(std::get<Messages::NewAlternativeBlock>(payload));
    break;
  case Type::ChainSwitch:
    chainSwitchHandler(std::get<Messages::ChainSwitch>(payload));
    break;
  case Type::AddTransaction:
    addTransactionHandler(std::get<Messages::AddTransaction>(payload));
    break;
  case Type::DeleteTransaction:
    deleteTransactionHandler(std::get<Messages::DeleteTransaction>(payload));
    break;
  }
}

} // namespace Quorvane
