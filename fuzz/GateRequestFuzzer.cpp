// Bytes as the "params" of a payment gate request, read into every request record: each
// either gives a record or is refused, and a record that was read writes a form that reads
// back as the same record unless the whole form holds a forbidden pair.

#include <exception>
#include <string>

#include "FuzzRecords.h"
#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "common/JsonValue.h"
#include "payment_gate/PaymentServiceJsonRpcMessages.h"

using namespace PaymentService;

namespace {

template <typename Record> std::string written(Record record) {
  Quorvane::JsonOutputStreamSerializer serializer;
  serialize(record, serializer);
  return serializer.getValue().toString();
}

template <typename Record> void readAs(const Common::JsonValue& params) {
  Record record;
  try {
    Quorvane::JsonInputValueSerializer serializer(params);
    serialize(record, serializer);
  } catch (const std::exception&) {
    return;
  }
  std::string text = written(record);
  // A request is written whole, so a form with both of a forbidden pair (empty strings
  // included) is refused when read back; every other form reads back to itself.
  Record again;
  try {
    Quorvane::JsonInputValueSerializer serializer(Common::JsonValue::fromString(text));
    serialize(again, serializer);
  } catch (const RequestSerializationError&) {
    return;
  }
  Quorvane::Fuzz::check(written(again) == text, "a request read back writes the same form");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Common::JsonValue params;
  try {
    params = Common::JsonValue::fromString(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  readAs<ExportRequest>(params);
  readAs<ResetRequest>(params);
  readAs<ChangePasswordRequest>(params);
  readAs<CreateAddressRequest>(params);
  readAs<CreateAddressListRequest>(params);
  readAs<AddressRequest>(params);
  readAs<GetBalanceRequest>(params);
  readAs<GetBlockHashesRequest>(params);
  readAs<BlockRangeFilterRequest>(params);
  readAs<AddressesRequest>(params);
  readAs<TransactionHashRequest>(params);
  readAs<SendTransactionRequest>(params);
  readAs<SendFusionTransactionRequest>(params);
  readAs<EstimateFusionRequest>(params);
  return 0;
}
