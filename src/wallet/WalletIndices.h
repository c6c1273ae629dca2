#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>

#include "crypto/CryptoTypes.h"
#include "wallet/WalletTypes.h"

namespace Quorvane {

class ITransfersContainer;

// One address of the wallet.
struct WalletRecord {
  Crypto::PublicKey spendPublicKey = {};
  // All zero for a tracking address.
  Crypto::SecretKey spendSecretKey = {};
  // The address's transfers container, owned by its subscription. Before the address is
  // subscribed it holds a distinct small number instead, never dereferenced, so that the
  // index by container stays unique.
  ITransfersContainer* container = nullptr;
  uint64_t pendingBalance = 0;
  uint64_t actualBalance = 0;
  // Seconds since 1970: the chain is scanned for the address from then on.
  uint64_t creationTimestamp = 0;
};

struct RandomAccessIndex {};
struct KeysIndex {};
struct TransfersContainerIndex {};
struct TransactionIndex {};
struct BlockHeightIndex {};

using WalletRecordSet = boost::multi_index_container<
    WalletRecord,
    boost::multi_index::indexed_by<
        boost::multi_index::random_access<boost::multi_index::tag<RandomAccessIndex>>,
        boost::multi_index::hashed_unique<boost::multi_index::tag<KeysIndex>,
                                          BOOST_MULTI_INDEX_MEMBER(WalletRecord, Crypto::PublicKey, spendPublicKey),
                                          std::hash<Crypto::PublicKey>>,
        boost::multi_index::hashed_unique<boost::multi_index::tag<TransfersContainerIndex>,
                                          BOOST_MULTI_INDEX_MEMBER(WalletRecord, ITransfersContainer*, container)>>>;

// Position in the random-access index is the transaction's index (its id).
using WalletTransactionSet = boost::multi_index_container<
    WalletTransaction,
    boost::multi_index::indexed_by<
        boost::multi_index::random_access<boost::multi_index::tag<RandomAccessIndex>>,
        boost::multi_index::hashed_unique<boost::multi_index::tag<TransactionIndex>,
                                          BOOST_MULTI_INDEX_MEMBER(WalletTransaction, Crypto::Hash, hash),
                                          std::hash<Crypto::Hash>>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<BlockHeightIndex>,
                                               BOOST_MULTI_INDEX_MEMBER(WalletTransaction, uint32_t, blockHeight)>>>;

// Transfers of all transactions by transaction index: the transfers of one transaction are
// contiguous and transactions follow in index order.
using WalletTransferList = std::vector<std::pair<size_t, TransactionTransfer>>;

// A received transaction whose transfers become spendable at a height.
struct UnlockJob {
  uint32_t blockHeight = 0;
  ITransfersContainer* container = nullptr;
  Crypto::Hash transactionHash = {};
};

using UnlockJobSet = boost::multi_index_container<
    UnlockJob, boost::multi_index::indexed_by<
                   boost::multi_index::ordered_non_unique<boost::multi_index::tag<BlockHeightIndex>,
                                                          BOOST_MULTI_INDEX_MEMBER(UnlockJob, uint32_t, blockHeight)>,
                   boost::multi_index::hashed_non_unique<
                       boost::multi_index::tag<TransactionIndex>,
                       BOOST_MULTI_INDEX_MEMBER(UnlockJob, Crypto::Hash, transactionHash), std::hash<Crypto::Hash>>>>;

}
