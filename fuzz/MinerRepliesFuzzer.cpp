// Bytes as a node's reply to the miner's three calls: the JSON-RPC envelope, its error, and
// the result read into each reply record, with the template blob and the block hash decoded
// as the miner decodes them. Everything either reads or is refused.

#include <exception>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "common/StringTools.h"
#include "http/JsonRpc.h"
#include "rpc/RpcCommands.h"

using namespace Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JsonRpc::JsonRpcResponse response;
  try {
    response.parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }

  JsonRpc::JsonRpcError error;
  try {
    response.getError(error);
  } catch (const std::exception&) {
  }

  try {
    COMMAND_RPC_GETBLOCKTEMPLATE::response reply;
    if (JsonRpc::readResult(response, reply)) {
      BlockTemplate block;
      std::vector<uint8_t> blob;
      if (Common::fromHex(reply.blocktemplate_blob, blob)) {
        tryParseBinaryArray(blob, block);
      }
    }
  } catch (const std::exception&) {
  }

  try {
    COMMAND_RPC_GETLASTBLOCKHEADER::response reply;
    if (JsonRpc::readResult(response, reply)) {
      Crypto::Hash hash;
      size_t written = 0;
      Common::fromHex(reply.block_header.hash, hash.data, sizeof(hash.data), written);
    }
  } catch (const std::exception&) {
  }

  try {
    StatusResponse reply;
    JsonRpc::readResult(response, reply);
  } catch (const std::exception&) {
  }
  return 0;
}
