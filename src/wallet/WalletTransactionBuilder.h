#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "chain/CoinParameters.h"
#include "chain/ITransaction.h"
#include "logging/LogStatement.h"
#include "node_access/RandomOutputs.h"
#include "transfers/ITransfersContainer.h"
#include "wallet/IFusionManager.h"
#include "wallet/IWallet.h"
#include "wallet/WalletIndices.h"

namespace Quorvane {

// The unlocked key outputs of one address.
struct SpendableOutputs {
  const WalletRecord* wallet = nullptr;
  std::vector<OutputRecord> outputs;
};

// One output chosen to be spent, with the address that owns it.
struct SelectedOutput {
  OutputRecord output;
  const WalletRecord* wallet = nullptr;
};

// One ring to sign; the ephemeral keys are filled when the input is added.
struct SigningInput {
  RingInputInfo info;
  const WalletRecord* wallet = nullptr;
  KeyPair ephemeralKeys = {};
};

// One receiver with the output amounts its payment is split into.
struct DestinationAmounts {
  AccountAddress receiver;
  std::vector<uint64_t> amounts;
};

struct PreparedTransfer {
  std::unique_ptr<ITransaction> transaction;
  // The orders, then the donation and the change when there are any.
  std::vector<TransactionTransfer> destinations;
  uint64_t neededAmount = 0;
  uint64_t changeAmount = 0;
};

using RandomOutputs = std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>;

// The container's view keys, which every input is signed with beside its address's spend key.
struct ContainerViewKeys {
  const Crypto::PublicKey& publicKey;
  const Crypto::SecretKey& secretKey;
};

// Builds the wallet's transactions: chooses the outputs to spend, rings them with decoys from
// the node, adds the donation and the change, splits every amount into decimal chunks and
// builds and signs the transaction; for fusion transactions it chooses the inputs and fits
// them under the size limit. It keeps nothing between calls and stores or sends nothing: the
// engine checks the request before and records and relays the result after. Its log lines go
// to the engine's channel. Not thread-safe: called on the engine's dispatcher, whose context
// the node call suspends.
class WalletTransactionBuilder {
public:
  // A statement on the engine's log channel, in the level's colour.
  using Log = std::function<Logging::LogStatement(Logging::LogLevel level)>;
  // Throws when the engine is stopped, so that no node call starts.
  using StopCheck = std::function<void()>;
  // Asks the node for `count` random outputs of each amount and waits for its answer.
  using RandomOutputsCall =
      std::function<std::error_code(const std::vector<uint64_t>& amounts, uint16_t count, RandomOutputs& reply)>;

  // The largest amount of an order or a donation threshold: amounts are signed 64-bit in the
  // wallet's transfers.
  static constexpr uint64_t MAXIMUM_ORDER_AMOUNT = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

  WalletTransactionBuilder(const CoinParameters& coinParameters, Log log, StopCheck ensureNotStopped,
                           RandomOutputsCall requestRandomOutputs);

  // ---- output selection

  // The unlocked key outputs of the record.
  static SpendableOutputs spendableOutputsOf(const WalletRecord& record);
  // Those of each record in turn, leaving out the records that have none.
  static std::vector<SpendableOutputs> sourceOutputs(const std::vector<const WalletRecord*>& records);
  // Those of every record with an actual balance, in address order, kept even when empty.
  static std::vector<SpendableOutputs> fundedOutputs(const WalletRecordSet& records);
  // Draws outputs above the dust threshold until the needed amount is covered, then, when dust
  // is allowed, at least one dust output; returns the amount found.
  static uint64_t selectTransfers(uint64_t neededAmount, bool dustAllowed, uint64_t dustThreshold,
                                  const std::vector<SpendableOutputs>& sources, std::vector<SelectedOutput>& selected);

  // ---- decoy rings

  // Refuses a mixin at which not even a transaction of one input fits the size limit.
  void checkMixinFits(uint16_t mixin, size_t maxTransactionSize) const;
  void checkMixinOutputsCount(const RandomOutputs& outputs, uint32_t requiredCount) const;
  // One entry per selected output, in its order, each with at least mixin + 1 candidates.
  void requestRandomOutputs(const std::vector<SelectedOutput>& selected, uint16_t mixin, RandomOutputs& result) const;
  void buildRingInputs(const std::vector<SelectedOutput>& selected, const RandomOutputs& randomOutputs, uint16_t mixin,
                       std::vector<SigningInput>& inputs) const;

  // ---- fees, donation, change and the split of destinations

  std::vector<TransactionTransfer> ordersToTransfers(const std::vector<TransferOrder>& orders) const;
  uint64_t sumNeededAmount(const std::vector<TransactionTransfer>& transfers, uint64_t fee) const;
  uint64_t addDonation(const DonationSettings& donation, uint64_t freeAmount, uint64_t dustThreshold,
                       std::vector<TransactionTransfer>& transfers) const;
  static uint64_t computeDonationAmount(uint64_t freeAmount, uint64_t threshold, uint64_t dustThreshold);
  std::vector<DestinationAmounts> splitDestinations(const std::vector<TransactionTransfer>& transfers,
                                                    uint64_t dustThreshold) const;
  static DestinationAmounts decomposeDestinationAmount(uint64_t amount, const AccountAddress& receiver,
                                                       uint64_t dustThreshold);

  // ---- building and signing

  // A payment of the request's orders, fee, mixin, extra, unlock time and donation from the
  // sources, its change to the change destination; the request's address texts are not read
  // (the engine has resolved them into the two).
  void prepareTransaction(std::vector<SpendableOutputs>&& sources, const TransferRequest& request,
                          const AccountAddress& changeDestination, const ContainerViewKeys& viewKeys,
                          size_t maxTransactionSize, PreparedTransfer& preparedTransaction) const;
  std::unique_ptr<ITransaction> buildTransaction(const std::vector<DestinationAmounts>& decomposed,
                                                 std::vector<SigningInput>& inputs, const std::string& extra,
                                                 uint64_t unlockTimestamp, const ContainerViewKeys& viewKeys) const;

  // ---- fusion

  // The outputs of one randomly chosen bucket that holds at least the minimum count of fusion
  // inputs below the threshold, at most the maximum count of them, in ascending amounts; empty
  // when no bucket holds enough.
  std::vector<SelectedOutput> chooseFusionInputs(const std::vector<SpendableOutputs>& wallets, uint64_t threshold,
                                                 uint64_t minimumInputCount, uint64_t maximumInputCount) const;
  // How many unlocked outputs the wallets hold, and how many of them sit in buckets large
  // enough to be merged.
  FusionEstimate estimateFusion(const std::vector<SpendableOutputs>& wallets, uint64_t threshold) const;
  static DestinationAmounts splitFusionAmount(const AccountAddress& destination, uint64_t amount);
  // Builds the fusion transaction of the inputs (ascending amounts) to the destination,
  // dropping the largest input and its ring while it exceeds the fusion size limit and at
  // least the minimum count remain; the inputs left are the ones it spends, and fewer than
  // the minimum left means that none fits.
  std::unique_ptr<ITransaction> buildFusionTransaction(std::vector<SelectedOutput>& fusionInputs,
                                                       std::vector<SigningInput>& inputs,
                                                       const AccountAddress& destination,
                                                       const ContainerViewKeys& viewKeys,
                                                       uint64_t minimumInputCount) const;

private:
  const CoinParameters& coinParameters;
  Log log;
  StopCheck ensureNotStopped;
  RandomOutputsCall randomOutputsCall;

  AccountAddress parseAddress(const std::string& address) const;
};

}
