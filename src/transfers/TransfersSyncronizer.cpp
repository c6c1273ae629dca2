/*
 * Keeps one consumer per view public key, registers it with the blockchain synchronizer and gives
 * it the subscriptions of the addresses that share the key. Consumer events arrive with the
 * consumer's pointer; observersOf turns that into the view key, and the event goes on to the
 * observers registered under it. Saved state holds the synchronizer's part first, then each
 * consumer's sync state with its subscriptions' containers. Loading creates no consumers or
 * subscriptions: it fills the ones already added and skips other entries, so they must be added
 * beforehand.
 */
#include "transfers/TransfersSyncronizer.h"

#include <sstream>
#include <stdexcept>

#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "chain/SerializationOverloads.h"
#include "common/StdInputStream.h"
#include "common/StdOutputStream.h"
#include "common/StringTools.h"
#include "transfers/StreamSize.h"

namespace Quorvane {

using namespace Logging;

namespace {

// Must change whenever the layout written by save changes, since load refuses any other number.
constexpr uint32_t SAVED_STATE_VERSION = 0;

// Packs an object's state into a string, so that load can step over an entry it has no owner for.
// The same helper takes the snapshots load uses to undo its work.
std::string savedBlob(IStreamSerializable& object) {
  std::ostringstream out;
  object.save(out);
  return out.str();
}

// The object reads from a stream of its own, so it cannot run on into the data that follows its
// blob.
void loadBlob(IStreamSerializable& object, const std::string& blob) {
  std::istringstream in(blob);
  object.load(in);
}

// Serves both directions: the output serializer reads the fields and the input one fills them,
// which is why address is not const. Spend key before view key is part of the saved format.
void serializeAddress(AccountAddress& address, ISerializer& s) {
  s.beginObject("address");
  serialize(address.spendPublicKey, "m_spend_public_key", s);
  serialize(address.viewPublicKey, "m_view_public_key", s);
  s.endObject();
}

} // namespace

// The plain ILogger is kept beside this object's own channel because each new consumer is built
// with it.
TransfersSyncronizer::TransfersSyncronizer(const CoinParameters& coinParameters, ILogger& logger,
                                           BlockchainSynchronizer& synchronizer, INode& node, size_t workerCount)
    : m_logger(logger, "TransfersSyncronizer"), m_loggerTarget(logger), m_sync(synchronizer), m_node(node),
      m_coinParameters(coinParameters), m_workerCount(workerCount) {
}

TransfersSyncronizer::~TransfersSyncronizer() {
  // The order matters. Consumers call back into the two maps cleared below, so the synchronizer
  // stops first. It was given raw pointers, so each consumer is unregistered while it still
  // exists, and destroyed only after that.
  m_sync.stop();
  for (auto& entry : m_consumers) {
    m_sync.removeConsumer(entry.second.get());
  }
  m_subscribers.clear();
  m_consumers.clear();
}

ITransfersSubscription& TransfersSyncronizer::addSubscription(const SubscriptionSettings& settings) {
  const Crypto::PublicKey& viewPublicKey = settings.keys.address.viewPublicKey;
  auto found = m_consumers.find(viewPublicKey);
  // Addresses with the same view key share a consumer: two addresses with spend keys A and B and
  // view key V make one entry, built with the view secret key of whichever was added first.
  if (found == m_consumers.end()) {
    auto consumer = std::make_unique<TransfersConsumer>(m_coinParameters, m_node, m_loggerTarget,
                                                        settings.keys.viewSecretKey, m_workerCount);
    // The raw pointer given out here stays valid after the move into the map, because moving a
    // unique_ptr does not move the consumer. If registration throws, the map has no entry for the
    // key.
    m_sync.addConsumer(consumer.get());
    consumer->addObserver(this);
    found = m_consumers.emplace(viewPublicKey, std::move(consumer)).first;
  }
  return found->second->addSubscription(settings);
}

bool TransfersSyncronizer::removeSubscription(const AccountAddress& address) {
  auto found = m_consumers.find(address.viewPublicKey);
  if (found == m_consumers.end()) {
    return false;
  }
  // A true result retires the whole consumer. It is unregistered before erase destroys it, and the
  // key's observers go too, so they must be registered again if the key is subscribed later.
  if (found->second->removeSubscription(address)) {
    m_sync.removeConsumer(found->second.get());
    m_consumers.erase(found);
    m_subscribers.erase(address.viewPublicKey);
  }
  return true;
}

void TransfersSyncronizer::getSubscriptions(std::vector<AccountAddress>& subscriptions) {
  for (auto& entry : m_consumers) {
    entry.second->getSubscriptions(subscriptions);
  }
}

ITransfersSubscription* TransfersSyncronizer::getSubscription(const AccountAddress& address) {
  auto found = m_consumers.find(address.viewPublicKey);
  return found == m_consumers.end() ? nullptr : found->second->getSubscription(address);
}

std::vector<Crypto::Hash> TransfersSyncronizer::getViewKeyKnownBlocks(const Crypto::PublicKey& viewPublicKey) {
  auto found = m_consumers.find(viewPublicKey);
  if (found == m_consumers.end()) {
    throw std::invalid_argument("Consumer not found");
  }
  return m_sync.getConsumerKnownBlocks(*found->second);
}

bool TransfersSyncronizer::addViewKeyObserver(const Crypto::PublicKey& viewPublicKey,
                                              ITransfersSynchronizerObserver* observer) {
  // Indexing inserts an empty pointer for a new key, which is then filled. No consumer is needed
  // yet, so an observer can register before the first subscription of its key.
  auto& list = m_subscribers[viewPublicKey];
  if (!list) {
    list = std::make_unique<ObserverListOfKey>();
  }
  return list->add(observer);
}

bool TransfersSyncronizer::removeViewKeyObserver(const Crypto::PublicKey& viewPublicKey,
                                                 ITransfersSynchronizerObserver* observer) {
  // A key without a list throws instead of returning false. That is also the case once its
  // consumer has been retired by removeSubscription.
  auto found = m_subscribers.find(viewPublicKey);
  if (found == m_subscribers.end()) {
    throw std::out_of_range("invalid unordered_map<K, T> key");
  }
  return found->second->remove(observer);
}

void TransfersSyncronizer::seedKnownPoolTransactions(const std::unordered_set<Crypto::Hash>& uncommittedTransactions) {
  // Reaches the consumers that exist now; one added later is not seeded by this call.
  for (auto& entry : m_consumers) {
    entry.second->seedKnownPoolTransactions(uncommittedTransactions);
  }
}

// Consumers are keyed by view key, so finding one by pointer takes a scan. viewPublicKey is set
// only when the result is not null, and callers must not read it otherwise.
TransfersSyncronizer::ObserverListOfKey* TransfersSyncronizer::observersOf(IBlockchainConsumer* consumer,
                                                                           Crypto::PublicKey& viewPublicKey) {
  for (auto& entry : m_consumers) {
    if (entry.second.get() == consumer) {
      auto list = m_subscribers.find(entry.first);
      if (list == m_subscribers.end()) {
        return nullptr;
      }
      viewPublicKey = entry.first;
      return list->second.get();
    }
  }
  return nullptr;
}

void TransfersSyncronizer::onBlocksAdded(IBlockchainConsumer* consumer, const std::vector<Crypto::Hash>& blockHashes) {
  Crypto::PublicKey viewPublicKey;
  if (ObserverListOfKey* observers = observersOf(consumer, viewPublicKey)) {
    observers->notify(&ITransfersSynchronizerObserver::onBlocksAdded, viewPublicKey, blockHashes);
  }
}

void TransfersSyncronizer::onBlockchainDetach(IBlockchainConsumer* consumer, uint32_t blockIndex) {
  Crypto::PublicKey viewPublicKey;
  if (ObserverListOfKey* observers = observersOf(consumer, viewPublicKey)) {
    observers->notify(&ITransfersSynchronizerObserver::onBlockchainDetach, viewPublicKey, blockIndex);
  }
}

void TransfersSyncronizer::onTransactionDeleteBegin(IBlockchainConsumer* consumer, Crypto::Hash transactionHash) {
  Crypto::PublicKey viewPublicKey;
  if (ObserverListOfKey* observers = observersOf(consumer, viewPublicKey)) {
    observers->notify(&ITransfersSynchronizerObserver::onTransactionDeleteBegin, viewPublicKey, transactionHash);
  }
}

void TransfersSyncronizer::onTransactionDeleteEnd(IBlockchainConsumer* consumer, Crypto::Hash transactionHash) {
  Crypto::PublicKey viewPublicKey;
  if (ObserverListOfKey* observers = observersOf(consumer, viewPublicKey)) {
    observers->notify(&ITransfersSynchronizerObserver::onTransactionDeleteEnd, viewPublicKey, transactionHash);
  }
}

void TransfersSyncronizer::onTransactionUpdated(IBlockchainConsumer* consumer, const Crypto::Hash& transactionHash,
                                                const std::vector<ITransfersContainer*>& containers) {
  Crypto::PublicKey viewPublicKey;
  if (ObserverListOfKey* observers = observersOf(consumer, viewPublicKey)) {
    observers->notify(&ITransfersSynchronizerObserver::onTransactionUpdated, viewPublicKey, transactionHash,
                      containers);
  }
}

// Map order does not matter to the format, since load finds each consumer by its key; the order of
// the fields does.
void TransfersSyncronizer::save(std::ostream& out) {
  m_sync.save(out);
  Common::StdOutputStream stream(out);
  BinaryOutputStreamSerializer s(stream);
  uint32_t version = SAVED_STATE_VERSION;
  s(version, "version");
  size_t consumerCount = m_consumers.size();
  s.beginArray(consumerCount, "consumers");
  for (auto& [viewKey, consumer] : m_consumers) {
    s.beginObject("");
    // Map keys are const and serialize takes a mutable reference, hence the copy.
    Crypto::PublicKey key = viewKey;
    serialize(key, "view_key", s);
    std::string state = savedBlob(*m_sync.getConsumerState(consumer.get()));
    s(state, "state");

    std::vector<AccountAddress> addresses;
    consumer->getSubscriptions(addresses);
    size_t subscriptionCount = addresses.size();
    s.beginArray(subscriptionCount, "subscriptions");
    for (AccountAddress& address : addresses) {
      s.beginObject("");
      serializeAddress(address, s);
      // The pointer is not null here, because the address was just listed by the same consumer.
      std::string container = savedBlob(consumer->getSubscription(address)->getContainer());
      s(container, "state");
      s.endObject();
    }
    s.endArray();
    s.endObject();
  }
  s.endArray();
  // A stream's error state persists, so one check at the end also catches an earlier failed write.
  // Part of the state may have been written by then.
  if (!out) {
    throw std::runtime_error("Failed to write to IOutputStream");
  }
}

void TransfersSyncronizer::load(std::istream& in) {
  m_sync.load(in);
  Common::StdInputStream stream(in);
  // The remaining size is taken after m_sync.load has consumed its part, so it covers only what
  // follows.
  BinaryInputStreamSerializer s(stream, remainingStreamBytes(in));
  uint32_t version = 0;
  s(version, "version");
  if (version != SAVED_STATE_VERSION) {
    throw std::runtime_error("TransfersSyncronizer version mismatch");
  }

  struct SubscriptionBackup {
    AccountAddress address;
    std::string container;
  };
  struct ConsumerBackup {
    Crypto::PublicKey viewKey;
    std::string state;
    std::vector<SubscriptionBackup> subscriptions;
  };
  // Snapshots of what the loop overwrites, in the order it does so; the catch block replays them
  // backwards.
  std::vector<ConsumerBackup> backups;

  try {
    size_t consumerCount = 0;
    s.beginArray(consumerCount, "consumers");
    for (size_t c = 0; c < consumerCount; ++c) {
      s.beginObject("");
      Crypto::PublicKey viewKey;
      serialize(viewKey, "view_key", s);
      std::string state;
      s(state, "state");

      auto consumer = m_consumers.find(viewKey);
      ConsumerBackup* backup = nullptr;
      // The entry's subscriptions must still be read to reach the next consumer, so a null backup
      // marks them to be read and dropped.
      if (consumer == m_consumers.end()) {
        m_logger(DEBUG) << "Consumer not found: " << Common::toHex(viewKey.data, sizeof(viewKey.data));
      } else {
        IStreamSerializable* consumerState = m_sync.getConsumerState(consumer->second.get());
        // The snapshot is stored before loading, so a load that fails halfway can still be undone.
        backups.push_back(ConsumerBackup{viewKey, savedBlob(*consumerState), {}});
        // Stays valid for the inner loop, because backups grows again only in the next round of
        // the outer one.
        backup = &backups.back();
        loadBlob(*consumerState, state);
      }

      size_t subscriptionCount = 0;
      s.beginArray(subscriptionCount, "subscriptions");
      for (size_t i = 0; i < subscriptionCount; ++i) {
        s.beginObject("");
        AccountAddress address;
        serializeAddress(address, s);
        std::string container;
        s(container, "state");
        s.endObject();
        // Skipping is possible only now that the address and the container blob are off the
        // stream; leaving earlier would misalign every later read.
        if (backup == nullptr) {
          continue;
        }
        ITransfersSubscription* subscription = consumer->second->getSubscription(address);
        if (subscription == nullptr) {
          m_logger(DEBUG) << "Subscription not found: " << m_coinParameters.formatAccountAddress(address);
          continue;
        }
        backup->subscriptions.push_back(SubscriptionBackup{address, savedBlob(subscription->getContainer())});
        loadBlob(subscription->getContainer(), container);
      }
      s.endArray();
      s.endObject();
    }
    s.endArray();
  } catch (...) {
    // Newest first: a consumer listed twice gets back the state it had before the first entry.
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
      const ConsumerBackup& backup = *it;
      // The lookup cannot miss: a backup is made only for a consumer that was found, and loading
      // removes none here.
      TransfersConsumer& consumer = *m_consumers.at(backup.viewKey);
      loadBlob(*m_sync.getConsumerState(&consumer), backup.state);
      // Reverse order again, for an address listed twice: its snapshots are C0, from before the
      // load, and C1, from after the first entry. Loading C1 and then C0 ends at C0.
      for (auto sub = backup.subscriptions.rbegin(); sub != backup.subscriptions.rend(); ++sub) {
        const SubscriptionBackup& subscription = *sub;
        loadBlob(consumer.getSubscription(subscription.address)->getContainer(), subscription.container);
      }
    }
    throw;
  }
}

} // namespace Quorvane
