/*
 * Answers the node interface with constants and ends the calls that take a callback, init apart,
 * through one of two helpers: succeed passes an empty error code, unavailable passes
 * NotInitialized. The list queries that succeed leave their lists as the caller passed them, to be
 * read as nothing found. The calls that fail leave their outputs unwritten too, but the code tells
 * the caller not to use them.
 */
#include "payment_gate/NodeRpcStub.h"

#include "node_access/NodeErrors.h"

namespace PaymentService {

using Quorvane::error::NodeErrorCode;

namespace {

void succeed(const Quorvane::INode::Callback& callback) {
  callback(std::error_code());
}

// What only a real node could answer.
void unavailable(const Quorvane::INode::Callback& callback) {
  callback(make_error_code(NodeErrorCode::NotInitialized));
}

} // namespace

bool NodeRpcStub::addObserver(Quorvane::INodeObserver*) {
  return true;
}

bool NodeRpcStub::removeObserver(Quorvane::INodeObserver*) {
  return true;
}

// Code that waits for this callback would wait for ever, so the stub must be used without such a
// wait.
void NodeRpcStub::init(const Callback&) {
}

bool NodeRpcStub::shutdown() {
  return true;
}

size_t NodeRpcStub::getPeerCount() const {
  return 0;
}

// Local and known heights are equal, as are the two block counts, so known minus local gives 0 - 0
// = 0 blocks still to fetch.
uint32_t NodeRpcStub::getLastLocalBlockHeight() const {
  return 0;
}

uint32_t NodeRpcStub::getLastKnownBlockHeight() const {
  return 0;
}

uint32_t NodeRpcStub::getLocalBlockCount() const {
  return 0;
}

uint32_t NodeRpcStub::getKnownBlockCount() const {
  return 0;
}

uint64_t NodeRpcStub::getLastLocalBlockTimestamp() const {
  return 0;
}

// A plain getter has no way to report an error, whereas requestFeeAddress can answer with
// NotInitialized.
std::string NodeRpcStub::getFeeAddress() const {
  return std::string();
}

std::string NodeRpcStub::getCollateralHash() const {
  return std::string();
}

// The list is not cleared: it reads as no blocks only if the caller passed it in empty.
void NodeRpcStub::getBlockHashesByTimestamps(uint64_t, uint64_t, std::vector<Crypto::Hash>&, const Callback& callback) {
  succeed(callback);
}

void NodeRpcStub::getTransactionHashesByPaymentId(const Crypto::Hash&, std::vector<Crypto::Hash>&,
                                                  const Callback& callback) {
  succeed(callback);
}

Quorvane::LastBlockHeader NodeRpcStub::getLastBlockHeader() const {
  return Quorvane::LastBlockHeader();
}

void NodeRpcStub::relayTransaction(const Quorvane::Transaction&, const Callback& callback) {
  succeed(callback);
}

void NodeRpcStub::getRandomOutsByAmounts(
    std::vector<uint64_t>&&, uint16_t,
    std::vector<Quorvane::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>&, const Callback& callback) {
  unavailable(callback);
}

void NodeRpcStub::getNewBlocks(std::vector<Crypto::Hash>&&, std::vector<Quorvane::RawBlock>&, uint32_t& startHeight,
                               const Callback& callback) {
  // Written because the caller may pass an unset variable; no blocks are added to go with it.
  startHeight = 0;
  succeed(callback);
}

void NodeRpcStub::getTransactionGlobalIndexes(const Crypto::Hash&, std::vector<uint32_t>&, const Callback& callback) {
  unavailable(callback);
}

void NodeRpcStub::queryBlocks(std::vector<Crypto::Hash>&&, uint64_t, std::vector<Quorvane::BlockShortEntry>&,
                              uint32_t& startHeight, const Callback& callback) {
  startHeight = 0;
  succeed(callback);
}

void NodeRpcStub::getPoolChanges(std::vector<Crypto::Hash>&&, const Crypto::Hash&, bool& isTailBlockActual,
                                 std::vector<std::unique_ptr<Quorvane::ITransactionReader>>&,
                                 std::vector<Crypto::Hash>&, const Callback& callback) {
  // True whatever block hash was passed, and both lists stay untouched, so the caller sees its
  // pool as current with nothing to add or remove.
  isTailBlockActual = true;
  succeed(callback);
}

void NodeRpcStub::getBlockDetailsByHashes(const std::vector<Crypto::Hash>&, std::vector<Quorvane::BlockDetails>&,
                                          const Callback& callback) {
  unavailable(callback);
}

void NodeRpcStub::getBlockDetailsByHeights(const std::vector<uint32_t>&,
                                           std::vector<std::vector<Quorvane::BlockDetails>>&,
                                           const Callback& callback) {
  unavailable(callback);
}

void NodeRpcStub::getBlockDetailsByHeight(uint32_t, Quorvane::BlockDetails&, const Callback& callback) {
  unavailable(callback);
}

void NodeRpcStub::getTransactionDetailsByHashes(const std::vector<Crypto::Hash>&,
                                                std::vector<Quorvane::TransactionDetails>&, const Callback& callback) {
  unavailable(callback);
}

void NodeRpcStub::requestFeeAddress(std::string&, const Callback& callback) {
  unavailable(callback);
}

void NodeRpcStub::requestCollateralHash(std::string&, const Callback& callback) {
  unavailable(callback);
}

// The flag is left unwritten, so the caller must look at the error code before reading it.
void NodeRpcStub::isSynced(bool&, const Callback& callback) {
  unavailable(callback);
}

} // namespace PaymentService
