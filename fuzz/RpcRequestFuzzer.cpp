// Bytes as a node RPC request: the JSON-RPC envelope with the params of every method, and the
// body of every URL, as JSON or key-value binary. Each either loads or is refused; a record
// that loads writes a form that loads again. The envelope read straight from the text and the
// one read through the tree are the same request, or the same failure.

#include <exception>
#include <optional>
#include <string>

#include "FuzzRecords.h"
#include "http/JsonRpc.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcCommands.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

template <typename Record> void params(const JsonRpc::JsonRpcRequest& request) {
  Record record;
  try {
    request.loadParams(record);
  } catch (const std::exception&) {
  }
}

template <typename Record> void jsonBody(const std::string& body) {
  Record record;
  if (loadFromJson(record, body)) {
    Record again;
    check(loadFromJson(again, storeToJson(record)), "a loaded JSON request writes a form that loads");
  }
}

template <typename Record> void binaryBody(const std::string& body) {
  Record record;
  if (loadFromBinaryKeyValue(record, body)) {
    Record again;
    check(loadFromBinaryKeyValue(again, storeToBinaryKeyValue(record)),
          "a loaded binary request writes a form that loads");
  }
}

// What a parse leaves for the node's answer: the failure, or the method, id, password and
// params.
std::string parsedAs(const std::string& body, JsonRpc::JsonRpcRequest::Reading reading) {
  JsonRpc::JsonRpcRequest request;
  try {
    request.parse(body, reading);
  } catch (const JsonRpc::JsonRpcError& error) {
    return "error " + std::to_string(error.code) + " " + error.what();
  } catch (const std::exception& error) {
    return std::string("exception ") + error.what();
  }

  auto text = [](const std::optional<Common::JsonValue>& value) {
    return value ? std::to_string(value->getType()) + value->toString() : std::string("none");
  };
  return request.getMethod() + "|" + text(request.getId()) + "|" + text(request.getPassword()) + "|" +
         std::to_string(request.getParams().getType()) + request.getParams().toString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);

  check(parsedAs(body, JsonRpc::JsonRpcRequest::Reading::EnvelopeFirst) ==
            parsedAs(body, JsonRpc::JsonRpcRequest::Reading::WholeTree),
        "the envelope read straight is the one the tree reads");

  JsonRpc::JsonRpcRequest request;
  bool parsed = completes([&] { request.parse(body); });
  if (parsed) {
    params<COMMAND_RPC_GETBLOCKCOUNT::request>(request);
    params<COMMAND_RPC_GETBLOCKHASH::request>(request);
    params<COMMAND_RPC_GETBLOCKTEMPLATE::request>(request);
    params<COMMAND_RPC_SUBMITBLOCK::request>(request);
    params<COMMAND_RPC_GETBLOCKHEADERBYHASH::request>(request);
    params<COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::request>(request);
    params<COMMAND_RPC_F_BLOCKS_LIST_JSON::request>(request);
    params<COMMAND_RPC_F_BLOCK_JSON::request>(request);
    params<COMMAND_RPC_F_TRANSACTION_JSON::request>(request);
  }

  jsonBody<EMPTY_STRUCT>(body);
  jsonBody<COMMAND_RPC_GETTRANSACTIONS::request>(body);
  jsonBody<COMMAND_RPC_SENDRAWTRANSACTION::request>(body);
  jsonBody<COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::request>(body);

  binaryBody<COMMAND_RPC_GETBLOCKS::request>(body);
  binaryBody<COMMAND_RPC_QUERYBLOCKS::request>(body);
  binaryBody<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request>(body);
  binaryBody<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request>(body);
  binaryBody<COMMAND_RPC_GET_POOL_CHANGES::request>(body);
  binaryBody<COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::request>(body);
  binaryBody<COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::request>(body);
  binaryBody<COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request>(body);
  binaryBody<COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::request>(body);
  binaryBody<COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::request>(body);
  return 0;
}
