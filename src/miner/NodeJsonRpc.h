#pragma once

#include "http/HttpClientSession.h"
#include "http/JsonRpc.h"

namespace Quorvane {

// One JSON-RPC exchange with the node at "/json_rpc". Returns with the response parsed;
// throws ConnectException when the node cannot be reached, std::runtime_error
// "JSON-RPC call failed, HTTP status = N" for a status other than 200 OK, and
// JsonRpc::JsonRpcError for a body that is not JSON (-32700) or an answer with "error".
void invokeJsonRpcCommand(HttpClientSession& session, JsonRpc::JsonRpcRequest& request,
                          JsonRpc::JsonRpcResponse& response);

} // namespace Quorvane
