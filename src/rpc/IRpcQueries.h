#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/JsonRpc.h"
#include "rpc/RpcCommands.h"

namespace Quorvane {

// The in-process query behind the console's block chain printing.
struct BlockHeadersRangeRequest {
  uint32_t startHeight = 0;
  uint32_t endHeight = 0;
};

struct BlockHeadersRangeResponse {
  std::string status;
  std::vector<BlockHeaderResponse> headers;
};

// The RPC server's answers that the node's console prints, asked in-process. On the node's
// dispatcher thread.
class IRpcQueries {
public:
  // -2 "Invalid start/end heights." unless start <= end < the stored block count.
  virtual bool getBlockHeadersInRange(const BlockHeadersRangeRequest& request, BlockHeadersRangeResponse& response,
                                      JsonRpc::JsonRpcError& error) = 0;
  virtual bool on_getalternatechains(const COMMAND_RPC_GETALTERNATECHAINS::request& request,
                                     COMMAND_RPC_GETALTERNATECHAINS::response& response) = 0;

protected:
  ~IRpcQueries() = default;
};

} // namespace Quorvane
