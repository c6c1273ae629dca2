/*
 * Checks that a blockchain message hands its record to the handler matching its type, throws when
 * that handler is empty, and can be copied. One table of messages drives the three parameterised
 * tests, with the type, number and text expected for each message. The text comes from running
 * dispatch with five handlers that write down what they received, so a wrong handler or field
 * shows as a string mismatch. A separate test compares vector addresses, which the text can't
 * show.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BlockchainMessage.h"

namespace {

using namespace Quorvane;

Crypto::Hash hashOf(uint8_t byte) {
  Crypto::Hash hash;
  for (uint8_t& b : hash.data) {
    b = byte;
  }
  return hash;
}

// Names the handler that ran and the record's fields: "kind:field,field".
std::string describe(const BlockchainMessage& message) {
  std::string text;
  // Appends to the text, so a handler has to assign its prefix first. Each hash brings its own
  // leading comma: an empty list adds nothing, and hash 5 after "AddTransaction:" gives
  // "AddTransaction:,5".
  auto hashes = [&text](const std::vector<Crypto::Hash>& list) {
    for (const Crypto::Hash& hash : list) {
      text += "," + std::to_string(hash.data[0]);
    }
  };
  message.dispatch(
      [&](const Messages::NewBlock& record) {
        text = "NewBlock:" + std::to_string(record.blockIndex) + "," + std::to_string(record.blockHash.data[0]);
      },
      [&](const Messages::NewAlternativeBlock& record) {
        text =
            "NewAlternativeBlock:" + std::to_string(record.blockIndex) + "," + std::to_string(record.blockHash.data[0]);
      },
      [&](const Messages::ChainSwitch& record) {
        text = "ChainSwitch:" + std::to_string(record.commonRootIndex);
        hashes(record.blockHashes);
      },
      [&](const Messages::AddTransaction& record) {
        text = "AddTransaction:";
        hashes(record.hashes);
      },
      [&](const Messages::DeleteTransaction& record) {
        text = "DeleteTransaction:" + std::to_string(static_cast<uint32_t>(record.reason));
        hashes(record.hashes);
      });
  return text;
}

struct MessageCase {
  BlockchainMessage message;
  BlockchainMessage::Type type;
  // Expected number of the type, written out so that renumbering the enum fails a test; it also
  // picks which handler is left empty.
  uint32_t tag;
  const char* description;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type; failures then show the text instead of raw bytes.
void PrintTo(const MessageCase& messageCase, std::ostream* out) {
  *out << messageCase.description;
}

// Deletion appears three times to cover reasons 0, 1 and 2, the second with no hashes, so its text
// ends right after the reason.
const MessageCase MESSAGE_CASES[] = {
    {BlockchainMessage(Messages::NewBlock{7, hashOf(1)}), BlockchainMessage::Type::NewBlock, 0, "NewBlock:7,1"},
    {BlockchainMessage(Messages::NewAlternativeBlock{8, hashOf(2)}), BlockchainMessage::Type::NewAlternativeBlock, 1,
     "NewAlternativeBlock:8,2"},
    {BlockchainMessage(Messages::ChainSwitch{5, {hashOf(3), hashOf(4)}}), BlockchainMessage::Type::ChainSwitch, 2,
     "ChainSwitch:5,3,4"},
    {BlockchainMessage(Messages::AddTransaction{{hashOf(5)}}), BlockchainMessage::Type::AddTransaction, 3,
     "AddTransaction:,5"},
    {BlockchainMessage(
         Messages::DeleteTransaction{{hashOf(6), hashOf(7)}, Messages::DeleteTransaction::Reason::IN_BLOCK}),
     BlockchainMessage::Type::DeleteTransaction, 4, "DeleteTransaction:0,6,7"},
    {BlockchainMessage(Messages::DeleteTransaction{{}, Messages::DeleteTransaction::Reason::POOL_CLEANING}),
     BlockchainMessage::Type::DeleteTransaction, 4, "DeleteTransaction:1"},
    {BlockchainMessage(Messages::DeleteTransaction{{hashOf(8)}, Messages::DeleteTransaction::Reason::NO_LONGER_VALID}),
     BlockchainMessage::Type::DeleteTransaction, 4, "DeleteTransaction:2,8"},
};

class BlockchainMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(BlockchainMessageTest, DispatchCallsTheHandlerOfItsType) {
  EXPECT_EQ(GetParam().type, GetParam().message.getType());
  EXPECT_EQ(GetParam().tag, static_cast<uint32_t>(GetParam().message.getType()));
  EXPECT_EQ(GetParam().description, describe(GetParam().message));
}

TEST_P(BlockchainMessageTest, CopyCarriesTheSameRecord) {
  BlockchainMessage copy = GetParam().message;
  EXPECT_EQ(GetParam().type, copy.getType());
  EXPECT_EQ(GetParam().description, describe(copy));

  // Starts as a different record, so assignment has to replace the held type in every row but the
  // first, where only the fields differ.
  BlockchainMessage assigned(Messages::NewBlock{0, hashOf(0)});
  assigned = copy;
  EXPECT_EQ(GetParam().description, describe(assigned));
}

TEST_P(BlockchainMessageTest, EmptyHandlerOfItsTypeThrows) {
  const BlockchainMessage& message = GetParam().message;
  size_t tag = GetParam().tag;
  // A null branch becomes an empty std::function, so just the handler for this row's tag is
  // missing. With tag 2 the ChainSwitch handler is empty and calling it throws.
  EXPECT_THROW(message.dispatch(
                   tag == 0 ? nullptr : std::function<void(const Messages::NewBlock&)>([](const auto&) {}),
                   tag == 1 ? nullptr : std::function<void(const Messages::NewAlternativeBlock&)>([](const auto&) {}),
                   tag == 2 ? nullptr : std::function<void(const Messages::ChainSwitch&)>([](const auto&) {}),
                   tag == 3 ? nullptr : std::function<void(const Messages::AddTransaction&)>([](const auto&) {}),
                   tag == 4 ? nullptr : std::function<void(const Messages::DeleteTransaction&)>([](const auto&) {})),
               std::bad_function_call);
  // Empty handlers of other types are never called.
  EXPECT_NO_THROW(message.dispatch(
      tag != 0 ? nullptr : std::function<void(const Messages::NewBlock&)>([](const auto&) {}),
      tag != 1 ? nullptr : std::function<void(const Messages::NewAlternativeBlock&)>([](const auto&) {}),
      tag != 2 ? nullptr : std::function<void(const Messages::ChainSwitch&)>([](const auto&) {}),
      tag != 3 ? nullptr : std::function<void(const Messages::AddTransaction&)>([](const auto&) {}),
      tag != 4 ? nullptr : std::function<void(const Messages::DeleteTransaction&)>([](const auto&) {})));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, BlockchainMessageTest, testing::ValuesIn(MESSAGE_CASES));

// The returned pointer leads into the message's own record, so the message must outlive it. Other
// message types would reach an empty handler and throw rather than return null.
const std::vector<Crypto::Hash>* chainSwitchHashes(const BlockchainMessage& message) {
  const std::vector<Crypto::Hash>* hashes = nullptr;
  message.dispatch(
      nullptr, nullptr, [&](const Messages::ChainSwitch& record) { hashes = &record.blockHashes; }, nullptr, nullptr);
  return hashes;
}

TEST(BlockchainMessageCopyTest, CopyOwnsItsOwnVector) {
  BlockchainMessage original(Messages::ChainSwitch{2, {hashOf(1), hashOf(2), hashOf(3)}});
  BlockchainMessage copy = original;
  const std::vector<Crypto::Hash>* originalHashes = chainSwitchHashes(original);
  const std::vector<Crypto::Hash>* copiedHashes = chainSwitchHashes(copy);
  ASSERT_NE(nullptr, originalHashes);
  ASSERT_NE(nullptr, copiedHashes);
  EXPECT_EQ(*originalHashes, *copiedHashes);
  // Equal contents would also hold if both shared one buffer; different addresses rule that out.
  // The list isn't empty, so both addresses belong to real elements.
  EXPECT_NE(originalHashes->data(), copiedHashes->data());
}

} // namespace
