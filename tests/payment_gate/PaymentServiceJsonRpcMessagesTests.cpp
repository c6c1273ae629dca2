/*
 * Checks how the service's JSON-RPC records are read from request text and written as response
 * text. Reading goes from a string through a JsonValue and the input serializer into a record, and
 * writing goes the opposite way to a string. The first test sorts bad requests by the kind of
 * exception they raise, the second looks at values that do not fit their fields, and the third
 * compares whole responses.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "common/JsonValue.h"
#include "payment_gate/PaymentServiceJsonRpcMessages.h"

namespace {

using namespace PaymentService;
using Common::JsonValue;

// A refusal leaves here as an exception from fromString, from the serializer or from the record's
// own serialize, and outcomeOf tells them apart by type. Members the JSON lacks keep what the
// record's constructor or its serialize gave them.
template <typename Record> Record readParams(const std::string& params) {
  Record record;
  Quorvane::JsonInputValueSerializer serializer(JsonValue::fromString(params));
  serialize(record, serializer);
  return record;
}

// The expected strings in this test program list the members alphabetically, whatever order
// serialize names them in, so a new field belongs at its sorted place in them.
template <typename Record> std::string writeResult(Record record) {
  Quorvane::JsonOutputStreamSerializer serializer;
  serialize(record, serializer);
  return serializer.getValue().toString();
}

// REQUEST_ERROR stands for a missing required member or a forbidden pair, and KIND_ERROR for a
// value of the wrong JSON type, which surfaces as some other exception.
enum class Outcome { ACCEPTED, REQUEST_ERROR, KIND_ERROR };

struct ReadCase {
  const char* name;
  std::function<void(const std::string&)> read;
  const char* params;
  Outcome outcome;
};

// Hides the record type behind one function type, so that a single table can hold rows for
// different requests. The record itself is dropped, since these rows look just at whether reading
// throws.
template <typename Record> std::function<void(const std::string&)> reader() {
  return [](const std::string& params) { readParams<Record>(params); };
}

// The handler for RequestSerializationError has to stand before the one for std::exception, or the
// general one would take both and each refusal would count as a kind error.
Outcome outcomeOf(const ReadCase& c) {
  try {
    c.read(c.params);
    return Outcome::ACCEPTED;
  } catch (const RequestSerializationError& error) {
    EXPECT_STREQ("Request error", error.what());
    return Outcome::REQUEST_ERROR;
  } catch (const std::exception&) {
    return Outcome::KIND_ERROR;
  }
}

TEST(PaymentServiceJsonRpcMessages, RequiredMembersAndForbiddenPairs) {
  const Outcome OK = Outcome::ACCEPTED;
  const Outcome REFUSED = Outcome::REQUEST_ERROR;
  const Outcome KIND = Outcome::KIND_ERROR;
  // Presence counts, not content: an empty blockHash next to firstBlockIndex 1 is refused as a
  // pair, while an empty blockHash alone is accepted. A null paymentId is likewise present and
  // fails by its kind. Numbers are not converted either, so a fee of 10.0 or an amount of "5" is a
  // kind error.
  const ReadCase cases[] = {
      {"filter by empty hash", reader<BlockRangeFilterRequest>(), R"({"blockHash":"","blockCount":5})", OK},
      {"filter by index", reader<BlockRangeFilterRequest>(), R"({"firstBlockIndex":0,"blockCount":5})", OK},
      {"filter by both", reader<BlockRangeFilterRequest>(), R"({"blockHash":"","firstBlockIndex":1,"blockCount":5})",
       REFUSED},
      {"filter by neither", reader<BlockRangeFilterRequest>(), R"({"blockCount":5})", REFUSED},
      {"filter without count", reader<BlockRangeFilterRequest>(), R"({"firstBlockIndex":1})", REFUSED},
      {"filter addresses not an array", reader<BlockRangeFilterRequest>(),
       R"({"addresses":"a","firstBlockIndex":1,"blockCount":5})", KIND},
      {"send minimal", reader<SendTransactionRequest>(), R"({"fee":10,"anonymity":3,"transfers":[]})", OK},
      {"send without fee", reader<SendTransactionRequest>(), R"({"anonymity":3,"transfers":[]})", REFUSED},
      {"send without anonymity", reader<SendTransactionRequest>(), R"({"fee":10,"transfers":[]})", REFUSED},
      {"send without transfers", reader<SendTransactionRequest>(), R"({"fee":10,"anonymity":3})", REFUSED},
      {"send extra and payment id", reader<SendTransactionRequest>(),
       R"({"fee":10,"anonymity":3,"transfers":[],"extra":"","paymentId":"ab"})", REFUSED},
      {"send transfers as a number", reader<SendTransactionRequest>(), R"({"fee":10,"anonymity":3,"transfers":5})",
       KIND},
      {"transfer without amount", reader<SendTransactionRequest>(),
       R"({"fee":10,"anonymity":3,"transfers":[{"address":"A"}]})", REFUSED},
      {"transfer amount as text", reader<SendTransactionRequest>(),
       R"({"fee":10,"anonymity":3,"transfers":[{"address":"A","amount":"5"}]})", KIND},
      {"transfer element not an object", reader<SendTransactionRequest>(),
       R"({"fee":10,"anonymity":3,"transfers":[5]})", KIND},
      {"fee as a real", reader<SendTransactionRequest>(), R"({"fee":10.0,"anonymity":3,"transfers":[]})", KIND},
      {"payment id null", reader<SendTransactionRequest>(),
       R"({"fee":1,"anonymity":3,"transfers":[],"paymentId":null})", KIND},
      {"create address empty", reader<CreateAddressRequest>(), R"({})", OK},
      {"create address both keys", reader<CreateAddressRequest>(), R"({"spendSecretKey":"","spendPublicKey":""})",
       REFUSED},
      {"address list missing", reader<CreateAddressListRequest>(), R"({})", REFUSED},
      {"address list empty", reader<CreateAddressListRequest>(), R"({"spendSecretKeys":[]})", OK},
      {"address list of numbers", reader<CreateAddressListRequest>(), R"({"spendSecretKeys":[1]})", KIND},
      {"export without name", reader<ExportRequest>(), R"({})", REFUSED},
      {"change password half", reader<ChangePasswordRequest>(), R"({"oldPassword":"a"})", REFUSED},
      {"address missing", reader<AddressRequest>(), R"({"other":"x"})", REFUSED},
      {"balance without address", reader<GetBalanceRequest>(), R"({})", OK},
      {"block hashes half", reader<GetBlockHashesRequest>(), R"({"blockCount":1})", REFUSED},
      {"transaction hash missing", reader<TransactionHashRequest>(), R"({})", REFUSED},
      {"fusion without anonymity", reader<SendFusionTransactionRequest>(), R"({"threshold":100})", REFUSED},
      {"estimate without threshold", reader<EstimateFusionRequest>(), R"({"addresses":[]})", REFUSED},
      {"params not an object", reader<EmptyRecord>(), R"([])", KIND},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(c.outcome, outcomeOf(c)) << c.name;
  }
}

TEST(PaymentServiceJsonRpcMessages, NumbersAreCutToTheFieldWidth) {
  // 4294967296 is 2^32, whose low 32 bits are 0, and -1 becomes 4294967295 in an unsigned 32-bit
  // field. Neither is refused, so callers of these records can meet both values.
  auto filter = readParams<BlockRangeFilterRequest>(R"({"firstBlockIndex":4294967296,"blockCount":-1})");
  EXPECT_EQ(0u, filter.firstBlockIndex);
  EXPECT_EQ(4294967295u, filter.blockCount);
  EXPECT_TRUE(filter.blockHash.empty());

  auto byHash = readParams<BlockRangeFilterRequest>(R"({"blockHash":"","blockCount":2})");
  // A request by hash leaves the index at its largest value rather than 0, which would name a real
  // block.
  EXPECT_EQ(4294967295u, byHash.firstBlockIndex);

  // The same -1 gives UINT64_MAX in the 64-bit amount and 4294967295 in the 32-bit anonymity. The
  // member "ignored" belongs to no field and is passed over without an error.
  auto send = readParams<SendTransactionRequest>(
      R"({"addresses":["A1"],"transfers":[{"address":"B","amount":-1}],"changeAddress":"C","fee":7,)"
      R"("anonymity":-1,"paymentId":"ff","unlockTime":9,"ignored":true})");
  EXPECT_EQ(std::vector<std::string>{"A1"}, send.addresses);
  ASSERT_EQ(1u, send.transfers.size());
  EXPECT_EQ("B", send.transfers[0].address);
  EXPECT_EQ(UINT64_MAX, send.transfers[0].amount);
  EXPECT_EQ("C", send.changeAddress);
  EXPECT_EQ(7u, send.fee);
  EXPECT_EQ(4294967295u, send.anonymity);
  EXPECT_EQ("ff", send.paymentId);
  EXPECT_EQ(9u, send.unlockTime);

  auto fusion = readParams<SendFusionTransactionRequest>(R"({"threshold":100,"anonymity":0})");
  // An anonymity of 0 is a given value and satisfies the requirement that a missing one fails in
  // the table of refusals.
  EXPECT_EQ(0u, fusion.anonymity);
  EXPECT_TRUE(fusion.destinationAddress.empty());
}

TEST(PaymentServiceJsonRpcMessages, ResponsesAreWrittenWhole) {
  EXPECT_EQ(R"({})", writeResult(EmptyRecord{}));
  EXPECT_EQ(R"({"availableBalance":0,"lockedAmount":0})", writeResult(BalanceResponse{}));
  // Integers are written as signed 64-bit numbers, so an unsigned balance of UINT64_MAX comes out
  // as -1, mirroring how -1 is read.
  EXPECT_EQ(R"({"availableBalance":-1,"lockedAmount":5})", writeResult(BalanceResponse{UINT64_MAX, 5}));
  EXPECT_EQ(R"({"blockCount":0,"knownBlockCount":0,"lastBlockHash":"","peerCount":0})",
            writeResult(GetStatusResponse{}));
  EXPECT_EQ(R"({"addresses":[]})", writeResult(AddressListResponse{}));
  EXPECT_EQ(R"({"fusionReadyCount":0,"totalOutputCount":0})", writeResult(EstimateFusionResponse{}));

  // Fields left alone here are still written, with their empty or zero defaults, so a client finds
  // the full set of members in the response. The amount is negative in the record and in its
  // transfer, and keeps its sign.
  RpcTransactionRecord transaction;
  transaction.state = 2;
  transaction.transactionHash = "aa";
  transaction.blockIndex = 4294967295u;
  transaction.amount = -150;
  transaction.transfers.push_back(RpcTransferRecord{1, "B", -150});
  TransactionResponse response{transaction};
  EXPECT_EQ(R"({"transaction":{"amount":-150,"blockIndex":4294967295,"extra":"","fee":0,"isBase":false,)"
            R"("paymentId":"","state":2,"timestamp":0,"transactionHash":"aa",)"
            R"("transfers":[{"address":"B","amount":-150,"type":1}],"unlockTime":0}})",
            writeResult(response));

  TransactionsResponse list;
  // A block with no transactions is written with an empty array; the member is not left out.
  list.items.push_back(RpcBlockTransactions{"bb", {}});
  EXPECT_EQ(R"({"items":[{"blockHash":"bb","transactions":[]}]})", writeResult(list));
  TransactionHashesResponse hashes;
  hashes.items.push_back(RpcBlockTransactionHashes{"cc", {"dd"}});
  EXPECT_EQ(R"({"items":[{"blockHash":"cc","transactionHashes":["dd"]}]})", writeResult(hashes));
}

} // namespace
