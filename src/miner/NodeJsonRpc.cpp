/*
 * Posts a request to the node, and turns a bad status or an error answer into an exception, so a
 * normal return means a usable response.
 */
#include "miner/NodeJsonRpc.h"

#include <stdexcept>
#include <string>

namespace Quorvane {

void invokeJsonRpcCommand(HttpClientSession& session, JsonRpc::JsonRpcRequest& request,
                          JsonRpc::JsonRpcResponse& response) {
  HttpRequest httpRequest;
  httpRequest.setUrl("/json_rpc");
  httpRequest.setBody(request.toString());
  HttpResponse httpResponse;
  session.request(httpRequest, httpResponse);
  // Tested before parsing, since the body of a refused request need not be JSON.
  if (httpResponse.getStatus() != HttpStatus::Ok) {
    throw std::runtime_error("JSON-RPC call failed, HTTP status = " +
                             std::to_string(static_cast<int>(httpResponse.getStatus())));
  }

  response.parse(httpResponse.getBody());
  JsonRpc::JsonRpcError error;
  if (response.getError(error)) {
    throw error;
  }
}

} // namespace Quorvane
