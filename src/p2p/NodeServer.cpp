/*
 * Runs the peer-to-peer node as cooperative tasks on one dispatcher. init loads the saved state
 * and binds the listener, run starts the accept, idle, timed sync and timeout loops and waits for
 * the stop, and deinit saves the state. Accepted and dialled connections both enter the
 * connections map and get a reader task, which dispatches packets, and a writer task, which drains
 * the message queue. The tasks share that map without locks, so what matters is where a task can
 * yield: after such a point a connection may have come or gone. Other threads enter through
 * signalStop and relayToAllAsync.
 */
#include "p2p/NodeServer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "common/DirectoryTools.h"
#include "common/StdInputStream.h"
#include "common/StdOutputStream.h"
#include "common/StringTools.h"
#include "crypto/Random.h"
#include "p2p/P2pBodyLimits.h"
#include "p2p/P2pPeerTimes.h"
#include "system/BrokenPipe.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/Ipv4Address.h"
#include "system/Ipv4Resolver.h"
#include "system/TaskContext.h"
#include "system/TcpConnector.h"

namespace Quorvane {

using namespace Logging;

namespace {

// The 16 bytes of this network; testnet nodes add one to the first.
const NetworkId VASTRELON_NETWORK = {
    {0x56, 0x53, 0x54, 0x52, 0x4c, 0x4f, 0x4e, 0x21, 0x9a, 0x3e, 0x61, 0x0b, 0xd4, 0x27, 0xc8, 0x15}};

// Host names or addresses with ports, resolved into seed nodes outside testnet. Empty until
// the network has public seed nodes: peers come from the options.
const std::vector<std::string> defaultSeedNodes = {};

// Wall-clock seconds, for times that are exchanged with peers or saved. Intervals that must not
// jump when the clock is set use steadyNow or steadyMs instead.
uint64_t now() {
  return static_cast<uint64_t>(std::time(nullptr));
}

// PeerAddress order (first octet in the least significant byte) and host order.
uint32_t swapOctets(uint32_t ip) {
  return ((ip & 0xFF) << 24) | ((ip & 0xFF00) << 8) | ((ip >> 8) & 0xFF00) | (ip >> 24);
}

std::string uuidText(const boost::uuids::uuid& id) {
  return boost::uuids::to_string(id);
}

// steadyNow counts nanoseconds while the selector's dial, feeler and back-off calls take
// milliseconds. Its onClosed, judgeFeeler and checkProbe are given steadyNow unconverted, so the
// unit has to be checked at each call.
uint64_t steadyMs() {
  return P2pConnectionContext::steadyNow() / 1000000;
}

std::string lastSeenText(uint64_t lastSeen) {
  return lastSeen != 0 ? Common::formatElapsed(now() - lastSeen) : "never";
}

// Runs the step on a task of its own and interrupts it after the timeout. Returns false when
// the timeout ended it; an interruption of the caller itself is passed on.
bool runWithTimeout(System::Dispatcher& dispatcher, uint64_t timeoutMs, const std::function<void()>& step,
                    const std::function<void()>& onTimeout) {
  // Both the task and the caller can raise InterruptedException out of task.get(); this flag tells
  // the two apart. The timer sets it before it interrupts the task, so it is already true when the
  // wait below ends for that reason.
  bool timedOut = false;
  System::TaskContext task(dispatcher, [&] { step(); });
  System::TaskContext timer(dispatcher, [&] {
    try {
      System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(timeoutMs));
      timedOut = true;
      onTimeout();
      task.interrupt();
    } catch (System::InterruptedException&) {
    }
  });
  try {
    task.get();
  } catch (System::InterruptedException&) {
    if (!timedOut) {
      throw;
    }
    return false;
  }
  // The timer's closure refers to locals and to the caller's callbacks, so it has to be finished
  // before this function returns.
  timer.interrupt();
  timer.wait();
  return true;
}

} // namespace

// connectMakerLast starts at 0, so the first idle round dials at once, while stateSaveLast starts
// at the present, so the first save waits a full interval. The lifetime pointer holds no data:
// closures posted from other threads keep a weak pointer to it and do nothing once the server is
// gone.
NodeServer::NodeServer(System::Dispatcher& dispatcher, IQuorvaneProtocolHandler& handler, ILogger& logger)
    : dispatcher(dispatcher), handler(handler), logger(logger), log(logger, "node_server"),
      connectionTimeout(P2P_DEFAULT_CONNECTION_TIMEOUT_MS), peerId(0), listeningPort(0), externalPort(0),
      allowLocalIp(false), hideMyPort(false), noUpnp(false), networkId(VASTRELON_NETWORK),
      maxIncomingConnections(P2P_DEFAULT_MAX_INCOMING_CONNECTIONS),
      maxIncomingConnectionsPerAddress(P2P_DEFAULT_MAX_INCOMING_PER_ADDRESS),
      packetTimeout(P2P_DEFAULT_PACKET_TIMEOUT_MS), timedSyncInterval(P2P_DEFAULT_TIMED_SYNC_INTERVAL_MS),
      timeoutCheckInterval(P2P_DEFAULT_TIMEOUT_CHECK_INTERVAL_MS), stopRequested(false), connectMakerLast(0),
      connectMakerInterval(1), stateSaveLast(static_cast<int64_t>(now())), stateSaveInterval(STATE_SAVE_INTERVAL),
      selector(peerLists, steadyMs()), stopEvent(dispatcher), idleTimer(dispatcher), timeoutTimer(dispatcher),
      timedSyncTimer(dispatcher), lifetime(std::make_shared<int>(0)), workingGroup(dispatcher) {
}

NodeServer::~NodeServer() {
  // Contexts end before the records they use go; the group's destructor would do it too,
  // but only after the members declared before it are still needed.
  workingGroup.interrupt();
  // Interrupting merely asks the tasks to end. They go on using the map, the selector and the
  // timers until this wait returns.
  workingGroup.wait();
}

// Meant to run once, before run: it changes networkId in place and appends to seedNodes, so a
// second call would shift the network id again and repeat the seeds. False means the state could
// not be set up; a listener that cannot bind is reported by whatever the listener throws.
bool NodeServer::init(const P2pNodeSettings& settings) {
  // Sockets of the UPnP client must not end the process when a gateway goes away.
  System::ignoreBrokenPipe();

  if (settings.testnet) {
    // The first byte goes from 0x56 to 0x57, so handshakes between a testnet node and a main
    // network node fail on the network id comparison.
    networkId.data[0] = static_cast<uint8_t>(networkId.data[0] + 1);
  } else {
    for (const std::string& seed : defaultSeedNodes) {
      // The result is dropped on purpose of the flow: a seed that does not parse or resolve is
      // logged and the remaining ones are still added.
      addSeedNode(seedNodes, seed);
    }
  }

  // Has to come before the address filter and the listener, which use the values it copies.
  applyConfig(settings);
  configFolder = settings.configFolder;
  stateFileName = settings.stateFileName();

  // The filter applies to the state file too, so it is set before loading.
  peerLists.setAllowLocalIp(allowLocalIp);
  if (!init_config()) {
    log(ERROR, BRIGHT_RED) << "Failed to init config.";
    return false;
  }
  // The id exists from here on, either read from the state file or newly generated by init_config.
  selector.setOwnPeerId(peerId);

  for (const PeerEntry& peer : commandLinePeers) {
    // A peer the filter refuses is reported with the option that would help, since the operator
    // asked for it by name.
    if (!peerLists.isIpAllowed(peer.adr.ip)) {
      warnIgnoredCommandLinePeer(peer.adr);
      continue;
    }
    peerLists.appendWhite(peer);
  }

  log(INFO) << "Binding on " << bindIp << ":" << bindPort;
  listener = System::TcpListener(dispatcher, System::Ipv4Address(bindIp), settings.bindPort);
  // Port 0 lets the system choose; peers and the port mapping need the port it chose.
  listeningPort = listener.getAddress().second;
  log(INFO) << "Net service binded on " << bindIp << ":" << listeningPort;
  if (externalPort != 0) {
    log(INFO) << "External port defined as " << externalPort;
  }

  if (!noUpnp) {
    // The mapping is made for the port actually bound, not for a configured external port.
    addPortMapping(listeningPort);
  }
  return true;
}

// Copies the options into the members the loops read and hands the selection rules to the
// selector. Seed nodes are appended, because init may already have put built-in ones there, while
// the command line peers are replaced.
void NodeServer::applyConfig(const P2pNodeSettings& settings) {
  bindIp = settings.bindIp;
  bindPort = std::to_string(settings.bindPort);
  externalPort = settings.externalPort;
  allowLocalIp = settings.allowLocalIp;
  commandLinePeers.assign(settings.peers.begin(), settings.peers.end());
  seedNodes.insert(seedNodes.end(), settings.seedNodes.begin(), settings.seedNodes.end());
  hideMyPort = settings.hideMyPort;
  noUpnp = settings.noUpnp;
  maxIncomingConnections = settings.maxIncomingConnections;
  maxIncomingConnectionsPerAddress = settings.maxIncomingConnectionsPerAddress;
  connectionTimeout = settings.connectionTimeout;
  packetTimeout = settings.packetTimeout;
  timedSyncInterval = settings.timedSyncInterval;
  timeoutCheckInterval = settings.timeoutCheckInterval;
  receiveBudget = settings.receiveBudget;
  // syncTimeout is kept here for the claim checks and given to the selector as well, so both sides
  // judge a peer's claim by the same time.
  syncTimeout = settings.syncTimeout;

  PeerSelector::Settings choice;
  choice.outgoingTarget = settings.outgoingConnections;
  choice.feelerInterval = settings.feelerInterval;
  choice.stalePeerTimeout = settings.stalePeerTimeout;
  choice.syncTimeout = settings.syncTimeout;
  choice.priorityNodes = settings.priorityNodes;
  choice.exclusiveNodes = settings.exclusiveNodes;
  selector.configure(choice);
}

// Restores the peer id and the peer lists. A missing file and one that cannot be read both lead to
// a new peer id and still return true, so a damaged state file does not keep the node from
// starting.
bool NodeServer::init_config() {
  try {
    std::string path = configFolder + "/" + stateFileName;
    bool loaded = false;
    std::ifstream file(path, std::ios::binary);
    if (file) {
      try {
        // The serializer is given the file's size, found by seeking to the end and back.
        file.seekg(0, std::ios::end);
        uint64_t size = static_cast<uint64_t>(file.tellg());
        file.seekg(0, std::ios::beg);
        Common::StdInputStream stream(file);
        BinaryInputStreamSerializer serializer(stream, size);
        serialize(serializer);
        loaded = true;
      } catch (std::exception& error) {
        log(ERROR, BRIGHT_RED) << "Failed to load config from file '" << path << "': " << error.what();
      }
    }
    if (!loaded) {
      // The node needs an id before its first handshake, which announces it and uses it to
      // recognise a connection to itself.
      generatePeerId();
    }
    return true;
  } catch (std::exception& error) {
    log(ERROR, BRIGHT_RED) << "init_config failed: " << error.what();
    return false;
  }
}

// Called by idle_worker at intervals and by deinit at the end. Each failure is logged and returned
// as false, and a failure before the rename leaves the previous state file in place.
bool NodeServer::store_config() {
  try {
    if (!Common::createDirectories(configFolder)) {
      log(INFO) << "Failed to create data directory: " << configFolder;
      return false;
    }
    std::string path = configFolder + "/" + stateFileName;
    // Written beside the old file and renamed over it, so a kill during the save keeps the
    // old state.
    std::string temporary = path + ".tmp";
    {
      // The inner block closes the stream before the rename below, so the renamed file is
      // complete.
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      if (!file) {
        log(INFO) << "Failed to save config to file " << path;
        return false;
      }
      Common::StdOutputStream stream(file);
      BinaryOutputStreamSerializer serializer(stream);
      serialize(serializer);
      // Written bytes may still sit in the stream's buffer, so an error such as a full disk can
      // first show here. Without the flush the check below could pass for a truncated file, which
      // would then replace a good one.
      file.flush();
      if (!file) {
        log(INFO) << "Failed to save config to file " << path;
        std::remove(temporary.c_str());
        return false;
      }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      log(INFO) << "Failed to save config to file " << path;
      std::remove(temporary.c_str());
      return false;
    }
    return true;
  } catch (std::exception& error) {
    log(WARNING) << "store_config failed: " << error.what();
    return false;
  }
}

// One routine serves loading and saving; the serializer passed in decides the direction, which
// keeps the field order the same both ways.
void NodeServer::serialize(ISerializer& serializer) {
  serializePeerState(peerLists, peerId, serializer);
}

void NodeServer::generatePeerId() {
  peerId = Crypto::randomUint64();
  log(INFO, BRIGHT_WHITE) << "Generated new peer ID: " << peerId;
}

// Turns a host and port text into an address at the end of the list. The host may be a name, so
// this can wait for the resolver and must run on a dispatcher task. On failure the list is left as
// it was.
bool NodeServer::addSeedNode(std::vector<PeerAddress>& list, const std::string& address) {
  size_t position = address.rfind(':');
  // Splits at the last colon and refuses text without one, with nothing before it or with nothing
  // after it: a bare host, ":8080" and "host:" all fail here.
  if (position == std::string::npos || position == 0 || position + 1 == address.size()) {
    log(ERROR, BRIGHT_RED) << "Failed to parse seed address from string: '" << address << "'";
    return false;
  }
  std::string host = address.substr(0, position);
  try {
    std::string portText = address.substr(position + 1);
    size_t used = 0;
    unsigned long port = std::stoul(portText, &used);
    // stoul stops at the first character that is not a digit, so "80x" gives 80 with used at 2
    // against a length of 3 and is refused. The range check keeps the cast to 32 bits from cutting
    // a larger number.
    if (used != portText.size() || port > 0xFFFFFFFFul) {
      throw std::runtime_error("fromString: unable to parse value");
    }
    System::Ipv4Address resolved = System::Ipv4Resolver(dispatcher).resolve(host);
    PeerAddress peer{swapOctets(resolved.getValue()), static_cast<uint32_t>(port)};
    list.push_back(peer);
    log(TRACE) << "Added seed node: " << peerAddressToText(peer) << " (" << host << ")";
    return true;
  } catch (System::InterruptedException&) {
    // Passed on, so that a stop during the lookup is not logged as a host that cannot be resolved.
    throw;
  } catch (std::exception& error) {
    log(ERROR, BRIGHT_YELLOW) << "Failed to resolve host name '" << host << "': " << error.what();
    return false;
  }
}

// Looks for a gateway and asks it to forward the port to this machine. The calls are synchronous,
// so the dispatcher thread waits in them; init makes them before the loops start. Failure is
// logged and does not stop the node, which can still dial out.
void NodeServer::addPortMapping(uint32_t port) {
  log(INFO) << "Attempting to add IGD port mapping.";
  int error = 0;
  // The discovery waits up to 1000 milliseconds for devices to answer.
  UPNPDev* devices = upnpDiscover(1000, nullptr, nullptr, 0, 0, 2, &error);
  UPNPUrls urls{};
  IGDdatas igd{};
  char lanAddress[64] = {};
  int result = UPNP_GetValidIGD(devices, &urls, &igd, lanAddress, sizeof(lanAddress));
  // The device list is no longer needed once the gateway's addresses have been copied into urls
  // and igd.
  freeUPNPDevlist(devices);
  // With result 0 no URLs were filled in, so this path leaves before the release at the end; the
  // other results reach it.
  if (result == 0) {
    log(INFO) << "No IGD was found.";
    return;
  }
  if (result == 1) {
    std::string portText = std::to_string(port);
    // The same port is used outside and inside, and the lease of "0" asks for a mapping that does
    // not expire.
    if (UPNP_AddPortMapping(urls.controlURL, igd.first.servicetype, portText.c_str(), portText.c_str(), lanAddress,
                            "Vastrelon", "TCP", nullptr, "0") != 0) {
      log(ERROR) << "UPNP_AddPortMapping failed.";
    } else {
      log(INFO) << "Added IGD port mapping.";
    }
  } else if (result == 2) {
    log(INFO) << "IGD was found but reported as not connected.";
  } else if (result == 3) {
    log(INFO) << "UPnP device was found but not recoginzed as IGD.";
  } else {
    log(ERROR) << "UPNP_GetValidIGD returned an unknown result code.";
  }
  FreeUPNPUrls(&urls);
}

// Blocks its dispatcher task until signalStop, and returns once the tasks of the group have ended.
// The four loops are spawned first and begin as this task yields in the wait below.
bool NodeServer::run() {
  log(INFO) << "Starting node_server";
  workingGroup.spawn([this] { acceptLoop(); });
  workingGroup.spawn([this] { onIdle(); });
  workingGroup.spawn([this] { timedSyncLoop(); });
  workingGroup.spawn([this] { timeoutLoop(); });

  stopEvent.wait();

  log(INFO) << "Stopping NodeServer and its " << connections.size() << " connections...";
  interruptAll();
  // An interruption that meets a context between two waits can be taken by a task it waits
  // for (a back ping that succeeds anyway), and a connection accepted or hand-shaken while
  // the stop runs joins the group after it was interrupted; so every context left is
  // interrupted again until none is.
  System::TaskContext repeater(dispatcher, [this] {
    try {
      System::SleepTimer timer(dispatcher);
      for (;;) {
        timer.sleep(std::chrono::milliseconds(STOP_REPEAT_INTERVAL_MS));
        log(DEBUG) << "Stopping: interrupting the " << connections.size() << " connections left once more";
        interruptAll();
      }
    } catch (System::InterruptedException&) {
    }
  });
  // The repeater stays outside the group: inside it, this wait would wait for a loop that ends by
  // interruption alone.
  workingGroup.wait();
  repeater.interrupt();
  repeater.wait();
  log(INFO) << "NodeServer loop stopped";
  return true;
}

// Used for the first stop and for the repeated ones, so it must tolerate tasks and connections
// that were interrupted before. Exceptions are logged rather than passed on, so that the shutdown
// continues.
void NodeServer::interruptAll() {
  try {
    workingGroup.interrupt();
    // A stopped connection ends at its next packet at the latest, even when the interruption
    // of its reader was taken by a task it waited for.
    forEachConnectionById([](P2pConnectionContext& context) { context.interrupt(); });
  } catch (std::exception& error) {
    log(WARNING) << "interrupt() throws exception: " << error.what();
  } catch (...) {
    log(WARNING) << "interrupt() throws unknown exception";
  }
}

bool NodeServer::signalStop() {
  // Logged before the stop is posted: once it runs, the node may be gone before this
  // thread would have finished the line.
  log(INFO, BRIGHT_YELLOW)
      << "Stop signal sent, please only EXIT or CTRL+C one time to avoid stalling the shutdown process.";
  // Set on the calling thread, so loops and dials that test the flag see it even before the posted
  // closure has run.
  stopRequested.exchange(true);
  std::weak_ptr<int> alive = lifetime;
  // The event and the protocol handler's stop are left to the dispatcher thread. If the server was
  // destroyed before the closure runs, the expired weak pointer makes it return without touching a
  // member.
  dispatcher.remoteSpawn([this, alive] {
    if (alive.expired()) {
      return;
    }
    // Wakes run, which then interrupts the group.
    stopEvent.set();
    handler.stop();
  });
  return true;
}

// The final save belongs after run has returned, when no task changes the peer lists any more.
bool NodeServer::deinit() {
  return store_config();
}

// Takes incoming connections until the stop and turns each admitted one into a map entry with its
// own handler task. An exception from one round is logged and the next accept follows; an
// interruption ends the loop.
void NodeServer::acceptLoop() {
  while (!stopRequested) {
    try {
      // The accept yields, possibly for a long time, so the stop flag is tested again once it
      // returns.
      System::TcpConnection connection = listener.accept();
      if (stopRequested) {
        // Accepted as the stop came: closed at once.
        break;
      }
      std::pair<System::Ipv4Address, uint16_t> peer = connection.getPeerAddress();
      uint32_t remoteIp = swapOctets(peer.first.getValue());
      // The limits are tested before a record exists; on refusal the local connection goes out of
      // scope, which closes it.
      if (!incomingAllowed(remoteIp)) {
        log(DEBUG) << "[" << Common::ipAddressToText(remoteIp) << ":" << peer.second << " INC] "
                   << "Too many incoming connections, closing connection";
        continue;
      }

      boost::uuids::uuid id = newConnectionId();
      P2pConnectionContext record(dispatcher, logger, std::move(connection));
      // The record is filled in before it enters the map, so no other task can meet an entry
      // without its address or direction. peerId stays 0 until the handshake.
      record.connectionId = id;
      record.isIncoming = true;
      record.started = static_cast<int64_t>(now());
      record.remoteIp = remoteIp;
      record.remotePort = peer.second;
      auto inserted = connections.emplace(id, std::move(record));
      P2pConnectionContext& context = inserted.first->second;
      // The task holds a reference into the map, so the entry must stay where it is until
      // connectionHandlerInner erases it. The id is copied because it is needed for that erase.
      workingGroup.spawn([this, id, &context] { connectionHandler(id, context); });
    } catch (System::InterruptedException&) {
      log(DEBUG) << "acceptLoop() is interrupted";
      break;
    } catch (std::exception& error) {
      log(WARNING) << "Exception in acceptLoop: " << error.what();
    }
  }
  log(DEBUG) << "acceptLoop finished";
}

// The candidate is not in the map yet, so both comparisons are strict: with a limit of 3 per
// address, three existing connections refuse a fourth. Outgoing connections do not count, even
// those to the same address.
bool NodeServer::incomingAllowed(uint32_t remoteIp) const {
  size_t total = 0;
  size_t sameAddress = 0;
  for (const auto& entry : connections) {
    if (entry.second.isIncoming) {
      ++total;
      if (entry.second.remoteIp == remoteIp) {
        ++sameAddress;
      }
    }
  }
  return total < maxIncomingConnections && sameAddress < maxIncomingConnectionsPerAddress;
}

// Drives dialling, feelers and saving from one task, so these steps never overlap. A round that
// dials can take much longer than the one-second pause after it.
void NodeServer::onIdle() {
  log(DEBUG) << "onIdle started";
  while (!stopRequested) {
    try {
      idle_worker();
      idleTimer.sleep(std::chrono::seconds(1));
    } catch (System::InterruptedException&) {
      log(DEBUG) << "onIdle() is interrupted";
      break;
    } catch (std::exception& error) {
      log(WARNING) << "Exception in onIdle: " << error.what();
    }
  }
  log(DEBUG) << "onIdle finished";
}

bool NodeServer::idle_worker() {
  try {
    // Whole seconds are compared with a strict greater-than: with an interval of 1 and a last
    // round at 100, second 101 gives 1 and waits, second 102 gives 2 and dials.
    if (static_cast<int64_t>(now()) - connectMakerLast > connectMakerInterval) {
      makeConnections();
      // Read again after the dialling, so the interval runs from the end of a round. If
      // makeConnections throws, the time stays old and the next idle round tries again.
      connectMakerLast = static_cast<int64_t>(now());
    }
    // Asked on each round; the selector decides whether a feeler is due.
    makeFeelerConnection();
    if (static_cast<int64_t>(now()) - stateSaveLast > stateSaveInterval) {
      store_config();
      stateSaveLast = static_cast<int64_t>(now());
    }
  } catch (System::InterruptedException&) {
    // Passed to onIdle, whose loop ends on it; the handler below would otherwise be able to take
    // it for an ordinary error.
    throw;
  } catch (std::exception& error) {
    log(DEBUG) << "exception in idle_worker: " << error.what();
  }
  return true;
}

void NodeServer::timedSyncLoop() {
  // An exception in one round is logged and the loop goes on; only an interruption ends it.
  for (;;) {
    try {
      timedSyncTimer.sleep(std::chrono::milliseconds(timedSyncInterval));
      // The request is built and encoded once per round, since our position is the same for each
      // receiver. The answers arrive later through the reader and are handled by
      // onTimedSyncResponse.
      COMMAND_TIMED_SYNC::request request;
      handler.getSyncPayload(request.payload_data);
      BinaryArray body = encodeBody(request);
      forEachConnectionById([&](P2pConnectionContext& context) {
        // Peers before their handshake and those in the middle of a synchronization are left out;
        // a normal or idle connection gets traffic from this even when nothing else happens, which
        // feeds the silence check in checkTimeouts.
        if (context.peerId != 0 && (context.state == QuorvaneConnectionContext::state_idle ||
                                    context.state == QuorvaneConnectionContext::state_normal)) {
          queueMessage(context, P2pMessage(P2pMessage::COMMAND, COMMAND_TIMED_SYNC::ID, body));
        }
      });
    } catch (System::InterruptedException&) {
      log(DEBUG) << "timedSyncLoop() is interrupted";
      break;
    } catch (std::exception& error) {
      log(WARNING) << "Exception in timedSyncLoop: " << error.what();
    }
  }
  log(DEBUG) << "timedSyncLoop finished";
}

// One task runs the periodic judgements in a fixed order. Connections found too slow are stopped
// first, and the claim check then passes over a connection already marked stopped.
void NodeServer::timeoutLoop() {
  try {
    while (!stopRequested) {
      timeoutTimer.sleep(std::chrono::milliseconds(timeoutCheckInterval));
      checkTimeouts();
      checkSyncClaims();
      handler.refreshClaims();
      checkProbe();
    }
  } catch (System::InterruptedException&) {
    log(DEBUG) << "timeoutLoop() is interrupted";
  } catch (std::exception& error) {
    log(WARNING) << "Exception in timeoutLoop: " << error.what();
  } catch (...) {
    log(WARNING) << "Unknown exception in timeoutLoop";
  }
}

// Stops connections whose current wait has lasted too long. The reason is chosen in order, so a
// connection that fails several checks is stopped once, with the first reason logged.
void NodeServer::checkTimeouts() {
  uint64_t current = P2pConnectionContext::steadyNow();
  auto olderThan = [current](uint64_t since, uint64_t limitMs) {
    // A start time of 0 means that this clock is not running. Nanoseconds are cut to whole
    // milliseconds before the comparison, so with a limit of 5000 an age of 5000.9 ms passes and
    // 5001 ms does not.
    return since != 0 && (current - since) / 1000000 > limitMs;
  };
  forEachConnectionById([&](P2pConnectionContext& context) {
    // A stopped connection stays in the map until its reader has cleaned up, so it can be met
    // again by later rounds.
    if (context.stopped) {
      return;
    }
    const char* reason = nullptr;
    // Covers a peer that does not take our bytes. writeHandler sets this time back to 0 when it
    // ends.
    if (olderThan(context.writeStartTime, WRITE_TIMEOUT_MS)) {
      reason = "write operation timed out, stopping connection";
    } else if (context.isIncoming && context.peerId == 0 &&
               olderThan(context.createdTime, 3 * static_cast<uint64_t>(connectionTimeout))) {
      reason = "handshake not received in time, stopping connection";
    } else if (olderThan(context.packetStartTime, packetTimeout)) {
      reason = "packet not received in time, stopping connection";
    } else if (olderThan(context.lastReadTime, 3 * static_cast<uint64_t>(timedSyncInterval))) {
      // The last completed packet is what counts here. With a timed sync interval of 60000 ms, a
      // connection may be silent for 180000 ms, three rounds of our requests, before it is
      // stopped.
      reason = "connection silent for too long, stopping connection";
    }
    if (reason != nullptr) {
      log(DEBUG) << context << reason;
      try {
        context.interrupt();
      } catch (std::exception& error) {
        log(WARNING) << "interrupt() throws exception: " << error.what();
      }
    }
  });
}

// Called by the reader after a valid header and before the body, so the limit reflects the
// connection's state at that moment. It also refreshes the shared budget, whose size may follow
// the chain's largest accepted block.
uint64_t NodeServer::receiveBodyLimit(uint32_t command, const P2pConnectionContext& context) {
  uint64_t largestBlock = handler.largestAcceptedBlockSize(0);
  // A configured budget of 0 means that the size is derived from the largest block.
  bodyBudget.setLimit(receiveBudget != 0 ? receiveBudget : defaultReceiveBudget(largestBlock));
  bodyBudget.setAnswerFloor(answerFloor(largestBlock));
  P2pReceiveState state;
  // A peer id other than 0 marks a finished handshake; the limit function is told of it separately
  // from the synchronization state.
  state.handshaken = context.peerId != 0;
  state.synchronizing = context.state == QuorvaneConnectionContext::state_synchronizing;
  state.requestedBlocks = context.requestedObjects.size();
  // Requested blocks may lie at a greater height than ours, so the size is asked for at the height
  // of the peer's last response. Without outstanding requests it stays 0.
  state.requestedBlockSize =
      state.requestedBlocks != 0 ? handler.largestAcceptedBlockSize(context.lastResponseHeight) : 0;
  return p2pBodyLimit(command, state, largestBlock);
}

// Judges peers that claim a greater height than ours. Each such claim has a clock that the peer's
// own deliveries restart; a claim that goes unbacked is first noted against the peer's address
// group, and the connection is dropped after syncTimeout.
void NodeServer::checkSyncClaims() {
  SyncPayload own;
  handler.getSyncPayload(own);
  uint64_t current = P2pConnectionContext::steadyNow();
  // The previous check's time is saved before it is overwritten, as it bounds when a newly seen
  // claim can have been made.
  uint64_t previousClaimCheck = lastClaimCheck;
  lastClaimCheck = current;
  // The shorter of the two times applies, turned into nanoseconds, so the note never waits longer
  // than the drop does.
  uint64_t strikeWindow = std::min<uint64_t>(CLAIM_BACKING_WINDOW_MS, syncTimeout) * 1000000;
  forEachConnectionById([&](P2pConnectionContext& context) {
    if (context.stopped || context.peerId == 0 || context.remoteBlockchainHeight <= own.current_height) {
      // Our chain has reached the claim, or there is none to judge. Setting the clock to 0 lets a
      // later, higher claim start afresh.
      context.claimSince = 0;
      return;
    }
    // A new claim came after the previous check, with the last packet read at the latest.
    // Only the peer's own deliveries restart the clock: blocks that others bring end the
    // claim once our chain reaches it, and never keep a liar connected.
    if (context.claimSince == 0 || context.deliveries != context.claimDeliveries) {
      // With the previous check at 10 s, the last packet at 10.4 s and the present at 11 s, a new
      // claim counts from 10.4 s. A delivery seen on a running claim restarts it at 11 s.
      context.claimSince = context.claimSince == 0 ? std::max(context.lastReadTime, previousClaimCheck) : current;
      // Remembering the count makes the next round see new deliveries alone as progress.
      context.claimDeliveries = context.deliveries;
    }
    // This can fire before the connection is due to be dropped; the flag inside noteUnbackedClaim
    // keeps the second call below from counting the same connection twice.
    if (claimUnbacked(context, own.current_height, current, strikeWindow)) {
      noteUnbackedClaim(context);
    }
    if ((current - context.claimSince) / 1000000 > syncTimeout) {
      log(DEBUG) << context << "claimed height " << context.remoteBlockchainHeight << " above ours ("
                 << own.current_height << ") without backing it within " << syncTimeout << " ms, dropping connection";
      // The address itself is judged where the connection closes.
      noteUnbackedClaim(context);
      try {
        context.interrupt();
      } catch (std::exception& error) {
        log(WARNING) << "interrupt() throws exception: " << error.what();
      }
    }
  });
}

// Runs once per connection, as the reader closes it, while the record is still complete. The
// selector decides from a snapshot what the close means for the address; this method logs that and
// passes a kept-out address on to its group.
void NodeServer::judgeClose(P2pConnectionContext& context) {
  PeerSelector::CloseVerdict verdict =
      selector.onClosed(connectedPeer(context), ourHeight(), P2pConnectionContext::steadyNow(),
                        stopRequested ? PeerSelector::Closing::STOPPING : PeerSelector::Closing::RUNNING);
  if (verdict.outcome == PeerSelector::CloseVerdict::KEPT_OUT) {
    // The log line is written for a fresh verdict, while the note below is made for either kind.
    if (verdict.fresh) {
      log(INFO) << context << "Address kept out for " << verdict.lengthMs / 1000
                << " s after a height it claimed and did not back";
    }
    // A fresh address that leaves before the claim check still counts against its group.
    noteUnbackedClaim(context);
  }
  if (verdict.outcome == PeerSelector::CloseVerdict::REDIAL_LATER) {
    log(INFO) << context << "Configured peer closed after a height it claimed and did not back; redialling it in "
              << (verdict.lengthMs + 999) / 1000 << " s";
  }
}

// Counts one unbacked claim for the network group of the address, at most once per connection.
// checkSyncClaims and judgeClose can both reach it for the same connection.
void NodeServer::noteUnbackedClaim(P2pConnectionContext& context) {
  if (context.unbackedClaimNoted) {
    return;
  }
  context.unbackedClaimNoted = true;
  uint64_t length = selector.noteUnbackedClaim(PeerAddress{context.remoteIp, context.remotePort}, steadyMs());
  // A length other than 0 says that this claim caused the whole group to be kept out.
  if (length != 0) {
    log(INFO) << context << "Network group of the address kept out for " << length / 1000
              << " s after heights its addresses claimed and did not back";
  }
}

uint64_t NodeServer::backoffRemaining(uint32_t ip) const {
  return selector.backoffRemaining(ip, steadyMs());
}

// The id is free at the moment of return but not reserved. A caller that yields before inserting,
// as dialPeer does, must test it again.
boost::uuids::uuid NodeServer::newConnectionId() const {
  boost::uuids::random_generator generator;
  boost::uuids::uuid id = generator();
  // Two random ids may meet; the one in use keeps its id.
  while (connections.count(id) != 0) {
    id = generator();
  }
  return id;
}

// The outer half of a connection's task. It runs the reading half as a separate task, so that the
// connection can be interrupted through handlerContext without interrupting the task that waits
// here.
void NodeServer::connectionHandler(const boost::uuids::uuid& id, P2pConnectionContext& context) {
  try {
    System::TaskContext reader(dispatcher, [this, id, &context] { connectionHandlerInner(id, context); });
    // Points at a local of this function, which stays alive until the reader has ended.
    context.handlerContext = &reader;
    // The reader erases the context from the map as its last step, so context must not be used
    // after this line. That is why the log lines below leave it out.
    reader.get();
  } catch (System::InterruptedException&) {
    log(DEBUG) << "connectionHandler() is interrupted";
  } catch (std::exception& error) {
    log(WARNING) << "connectionHandler() throws exception: " << error.what();
  } catch (...) {
    log(WARNING) << "connectionHandler() throws unknown exception";
  }
}

// Reads packets until the peer closes, an error or interruption occurs, or a handler asks for
// shutdown, then winds the connection down. After the try block the order is fixed: stop the
// connection, end the writer, judge the close, tell the protocol handler, erase the entry.
void NodeServer::connectionHandlerInner(const boost::uuids::uuid& id, P2pConnectionContext& context) {
  // The writer is separate so that a slow peer does not hold up reading, and so that messages
  // queued by other tasks go out while this one waits for a packet.
  System::TaskContext writer(dispatcher, [this, &context] { writeHandler(context); });
  onConnectionNew(context);
  LevinChannel channel(context.connection);
  try {
    // A connection stopped before its reader started, or started once the node stops, ends
    // at once.
    while (!context.stopped && !stopRequested) {
      // The protocol handler asks for a sync by setting a state, and it is carried out here,
      // before the next read. The state moves on before the call, so the request is taken once and
      // the call can set another state itself.
      if (context.state == QuorvaneConnectionContext::state_sync_required) {
        context.state = QuorvaneConnectionContext::state_synchronizing;
        handler.startSync(context);
      } else if (context.state == QuorvaneConnectionContext::state_pool_sync_required) {
        context.state = QuorvaneConnectionContext::state_normal;
        handler.requestTxPool(context);
      }

      LevinCommand packet;
      // The start time is written when the packet's first byte arrives, so checkTimeouts can bound
      // a packet that trickles in. The limit is computed per packet, and its body is charged to
      // the budget shared by the connections.
      if (!channel.readPacket(
              packet, [this, &context](uint32_t command) { return receiveBodyLimit(command, context); },
              &context.packetStartTime, &bodyBudget)) {
        break;
      }
      // The packet is whole. Clearing the time here keeps the handling below, which may wait for a
      // back ping, from counting as receiving time.
      context.packetStartTime = 0;
      context.lastReadTime = P2pConnectionContext::steadyNow();

      BinaryArray response;
      bool handled = true;
      int code = dispatchPacket(packet, response, context, handled);
      // A request gets a reply even when nothing took it: an empty body with the code -6.
      // Otherwise the asking side would wait for an answer that does not come.
      if (packet.needReply()) {
        if (!handled) {
          code = LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED;
          response.clear();
        }
        queueMessage(context, P2pMessage(P2pMessage::REPLY, packet.command, std::move(response), code));
      }

      // Handlers refuse a peer by setting this state and returning normally, so it is tested after
      // each packet.
      if (context.state == QuorvaneConnectionContext::state_shutdown) {
        break;
      }
    }
  } catch (System::InterruptedException&) {
    log(DEBUG) << context << "connectionHandler() inner context is interrupted";
  } catch (std::exception& error) {
    log(DEBUG) << context << "Exception in connectionHandler: " << error.what();
  }

  try {
    // Marks the connection as stopped for the other tasks, which can still find it in the map
    // while the steps below wait.
    context.interrupt();
  } catch (std::exception& error) {
    log(WARNING) << "interrupt() throws exception: " << error.what();
  }
  // A write that has already failed (the peer reset the connection) reports its error
  // before the writer is interrupted.
  dispatcher.yield();
  writer.interrupt();
  // The writer uses the context by reference, so it must have ended before the erase.
  writer.wait();
  // Every way a connection ends passes here.
  judgeClose(context);
  // The protocol handler is told while the context still exists and is still in the map.
  onConnectionClose(context);
  // The id comes from the copy in the reader's closure. A reference to the record's own
  // connectionId would be destroyed in the middle of this call.
  connections.erase(id);
}

// Routes a packet to the node server's own commands or to the protocol handler and returns the
// reply's code. A request body that does not decode makes invokeAdaptor throw, which ends the
// connection in the reader.
int NodeServer::dispatchPacket(const LevinCommand& packet, BinaryArray& response, P2pConnectionContext& context,
                               bool& handled) {
  handled = true;
  // Our own timed sync requests are answered under the same command id, so the response flag has
  // to be looked at before the switch takes the packet for a request.
  if (packet.isResponse && packet.command == COMMAND_TIMED_SYNC::ID) {
    if (!onTimedSyncResponse(packet, context)) {
      context.state = QuorvaneConnectionContext::state_shutdown;
    }
    return 0;
  }

  switch (packet.command) {
  case COMMAND_HANDSHAKE::ID:
    return invokeAdaptor<COMMAND_HANDSHAKE>(
        packet.command, packet.body, response, context,
        [this](uint32_t, COMMAND_HANDSHAKE::request& request, COMMAND_HANDSHAKE::response& answer,
               P2pConnectionContext& connection) { return handleHandshake(request, answer, connection); });
  case COMMAND_TIMED_SYNC::ID:
    return invokeAdaptor<COMMAND_TIMED_SYNC>(
        packet.command, packet.body, response, context,
        [this](uint32_t, COMMAND_TIMED_SYNC::request& request, COMMAND_TIMED_SYNC::response& answer,
               P2pConnectionContext& connection) { return handleTimedSync(request, answer, connection); });
  case COMMAND_PING::ID:
    return invokeAdaptor<COMMAND_PING>(
        packet.command, packet.body, response, context,
        [this](uint32_t, COMMAND_PING::request& request, COMMAND_PING::response& answer,
               P2pConnectionContext& connection) { return handlePing(request, answer, connection); });
  default:
    handled = false;
    return handler.handleNotification(packet.isNotify, packet.command, packet.body, response, context, handled);
  }
}

// Sends queued messages in batches until popBuffer returns an empty one. It is the one user of the
// connection's sending side once the handshake is done, which keeps packets from mixing.
void NodeServer::writeHandler(P2pConnectionContext& context) {
  log(DEBUG) << context << "writeHandler started";
  LevinChannel channel(context.connection);
  try {
    for (;;) {
      std::vector<P2pMessage> batch = context.popBuffer();
      if (batch.empty()) {
        break;
      }
      for (const P2pMessage& message : batch) {
        log(DEBUG) << context << "msg " << message.type << ":" << message.command;
        switch (message.type) {
        case P2pMessage::COMMAND:
          // The message type decides the header: a command asks for a reply, a reply carries the
          // return code, and the remaining type is a notification without a reply.
          channel.sendPacket(message.command, message.buffer, true);
          break;
        case P2pMessage::REPLY:
          channel.sendResponse(message.command, message.buffer, message.returnCode);
          break;
        default:
          channel.sendPacket(message.command, message.buffer, false);
          break;
        }
      }
    }
  } catch (System::InterruptedException&) {
    log(DEBUG) << context << "writeHandler() is interrupted";
  } catch (std::exception& error) {
    log(WARNING) << context << "error during write: " << error.what();
    // Without this the reader could go on waiting for packets on a connection that can no longer
    // be written to.
    context.interrupt();
  }
  context.writeStartTime = 0;
  log(DEBUG) << context << "writeHandler finished";
}

bool NodeServer::queueMessage(P2pConnectionContext& context, P2pMessage&& message) {
  return context.pushMessage(std::move(message));
}

// Visits connections by a copied list of ids and looks each up again, so the visitor may
// interrupt, add or remove connections. One that disappears meanwhile is skipped, and one added
// during the walk is not visited.
void NodeServer::forEachConnectionById(const std::function<void(P2pConnectionContext&)>& visit) {
  std::vector<boost::uuids::uuid> ids;
  ids.reserve(connections.size());
  for (const auto& entry : connections) {
    ids.push_back(entry.first);
  }
  for (const boost::uuids::uuid& id : ids) {
    auto found = connections.find(id);
    if (found != connections.end()) {
      visit(found->second);
    }
  }
}

void NodeServer::onConnectionNew(P2pConnectionContext& context) {
  log(TRACE) << context << "NEW CONNECTION";
}

void NodeServer::onConnectionClose(P2pConnectionContext& context) {
  log(TRACE) << context << "CLOSE CONNECTION";
  handler.onConnectionClosed(context);
}

// Queues a notification for handshaken peers that are synchronizing or normal, except the one it
// came from when given. Queuing does not wait for the network, so a slow receiver does not delay
// the others.
void NodeServer::relayToAll(int32_t command, const BinaryArray& body, const boost::uuids::uuid* except) {
  boost::uuids::uuid excluded = except != nullptr ? *except : boost::uuids::uuid{};
  forEachConnectionById([&](P2pConnectionContext& context) {
    if (context.peerId != 0 && context.connectionId != excluded &&
        (context.state == QuorvaneConnectionContext::state_synchronizing ||
         context.state == QuorvaneConnectionContext::state_normal)) {
      queueMessage(context, P2pMessage(P2pMessage::NOTIFY, static_cast<uint32_t>(command), body));
    }
  });
}

// True says that the connection was found and the message handed to its queue, not that the peer
// received it. The context is looked up by id, so a copy of it works too.
bool NodeServer::notifyPeer(int32_t command, const BinaryArray& body, const QuorvaneConnectionContext& context) {
  auto found = connections.find(context.connectionId);
  if (found == connections.end()) {
    return false;
  }
  queueMessage(found->second, P2pMessage(P2pMessage::NOTIFY, static_cast<uint32_t>(command), body));
  return true;
}

size_t NodeServer::connectionCount() const {
  return connections.size();
}

std::list<PeerEntry> NodeServer::whitePeers() const {
  std::list<PeerEntry> list;
  peerLists.copyWhiteList(list);
  return list;
}

std::list<PeerEntry> NodeServer::grayPeers() const {
  std::list<PeerEntry> list;
  peerLists.copyGrayList(list);
  return list;
}

// Unlike forEachConnectionById this walks the map itself, so the visitor must neither add or
// remove connections nor yield to a task that could.
void NodeServer::forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>& visit) {
  for (auto& entry : connections) {
    visit(entry.second, entry.second.peerId);
  }
}

void NodeServer::relayToAllAsync(int32_t command, const BinaryArray& body) {
  std::weak_ptr<int> alive = lifetime;
  // May be called from another thread: the body is copied into the closure, because the caller's
  // buffer may be gone when the dispatcher runs it. The weak pointer covers a server destroyed in
  // between.
  dispatcher.remoteSpawn([this, alive, command, body] {
    if (!alive.expired()) {
      relayToAll(command, body, nullptr);
    }
  });
}

// Counts feelers and probes too, as well as connections that are stopped but not yet erased.
size_t NodeServer::outgoingConnectionCount() const {
  size_t count = 0;
  for (const auto& entry : connections) {
    if (!entry.second.isIncoming) {
      ++count;
    }
  }
  return count;
}

size_t NodeServer::incomingConnectionCount() const {
  return connections.size() - outgoingConnectionCount();
}

std::list<PeerEntry> NodeServer::getConnectedPeers() const {
  std::list<PeerEntry> peers;
  for (const auto& entry : connections) {
    if (entry.second.peerId != 0) {
      // For an incoming connection this is the port it came from, which need not be the port the
      // peer listens on. The last-seen time is left at 0.
      peers.push_back(PeerEntry{{entry.second.remoteIp, entry.second.remotePort}, entry.second.peerId, 0});
    }
  }
  return peers;
}

// Handshake, timed sync and ping.

bool NodeServer::getLocalNodeData(NodeData& data) const {
  data.version = 1;
  data.local_time = now();
  data.peer_id = peerId;
  data.my_port = announcedPort();
  data.network_id = networkId;
  return true;
}

// Port 0 tells peers not to connect back: handleHandshake skips the back ping for it. Otherwise a
// configured external port, such as one forwarded by a router, goes before the port bound locally.
uint32_t NodeServer::announcedPort() const {
  if (hideMyPort) {
    return 0;
  }
  return externalPort != 0 ? externalPort : listeningPort;
}

// Admits or refuses an incoming peer. The return value is 1 on every path; a refusal is expressed
// by state_shutdown, which the reader acts on after this packet. The checks come before the sync
// data is used, so a refused peer has no effect on our view of the network.
int NodeServer::handleHandshake(COMMAND_HANDSHAKE::request& request, COMMAND_HANDSHAKE::response& response,
                                P2pConnectionContext& context) {
  context.version = request.node_data.version;
  if (request.node_data.network_id != networkId) {
    log(INFO) << context << "WRONG NETWORK AGENT CONNECTED! id=" << uuidText(request.node_data.network_id);
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  if (!context.isIncoming) {
    log(ERROR) << context << "COMMAND_HANDSHAKE came not from incoming connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  // A second handshake could otherwise replace the peer id that the duplicate check and the logs
  // rely on.
  if (context.peerId != 0) {
    log(ERROR) << context
               << "COMMAND_HANDSHAKE came, but seems that connection already have associated peer_id (double "
                  "COMMAND_HANDSHAKE?)";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  // Refused before its sync data is read: the height of a peer kept out never counts.
  uint64_t backoff = selector.backoffRemaining(context.remoteIp, steadyMs());
  // The wait is rounded up to whole seconds for the log, so 1 ms left is shown as 1 s.
  if (backoff != 0) {
    log(DEBUG) << context << "COMMAND_HANDSHAKE from an address kept out for " << (backoff + 999) / 1000
               << " s more after a height it claimed and did not back, closing connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  // One incoming connection per peer: a second one for a peer id already connected in is
  // refused.
  for (const auto& entry : connections) {
    const P2pConnectionContext& other = entry.second;
    // Peers that have not finished their handshake have the id 0 and are not compared. An outgoing
    // connection to the same peer does not count as a duplicate.
    if (&other != &context && other.isIncoming && other.peerId != 0 && other.peerId == request.node_data.peer_id) {
      log(DEBUG) << context << "COMMAND_HANDSHAKE from a peer already connected, closing connection";
      context.state = QuorvaneConnectionContext::state_shutdown;
      return 1;
    }
  }

  handler.process_payload_sync_data(request.payload_data, context, true);
  // From here the connection counts as handshaken for relaying, timed syncs and the handshake
  // deadline. It is set before the back ping, which lets other tasks run: a second connection with
  // the same peer id is then refused in the meantime.
  context.peerId = request.node_data.peer_id;

  // An address enters the white list after it has answered on the port the peer announced. Our own
  // id and a hidden port are ruled out first, which saves the connection.
  if (request.node_data.peer_id != peerId && request.node_data.my_port != 0 &&
      tryBackPing(request.node_data, context)) {
    PeerEntry entry{{context.remoteIp, request.node_data.my_port}, request.node_data.peer_id, now()};
    peerLists.appendWhite(entry);
    log(TRACE) << context << "BACK PING SUCCESS, " << Common::ipAddressToText(context.remoteIp) << ":"
               << request.node_data.my_port << " added to whitelist";
  }

  peerLists.getWhiteHead(response.local_peerlist, PEER_LIST_DEPTH);
  getLocalNodeData(response.node_data);
  handler.getSyncPayload(response.payload_data);
  log(DEBUG, BRIGHT_GREEN) << "COMMAND_HANDSHAKE";
  return 1;
}

// Dials the peer back at its announced port to learn whether others can reach it there. It uses a
// short connection of its own outside the connections map, and failure merely means the address is
// not listed; the peer stays connected.
bool NodeServer::tryBackPing(const NodeData& nodeData, P2pConnectionContext& context) {
  if (nodeData.my_port == 0 || !peerLists.isIpAllowed(context.remoteIp)) {
    return false;
  }
  std::string ipText = Common::ipAddressToText(context.remoteIp);
  uint32_t port = nodeData.my_port;
  uint64_t expected = nodeData.peer_id;
  COMMAND_PING::response response;
  try {
    // Connecting and the ping exchange share one deadline: with a connectionTimeout of 5000 they
    // have 10000 ms together.
    bool done = runWithTimeout(
        dispatcher, 2 * static_cast<uint64_t>(connectionTimeout),
        [&] {
          System::TcpConnection connection =
              System::TcpConnector(dispatcher).connect(System::Ipv4Address(ipText), static_cast<uint16_t>(port));
          LevinChannel(connection).invoke(COMMAND_PING::ID, COMMAND_PING::request(), response, [](uint32_t) {
            return P2P_SMALL_BODY_LIMIT;
          });
        },
        [&] { log(DEBUG) << context << "Back ping timed out" << ipText << ":" << port; });
    if (!done) {
      log(DEBUG) << context << "Back ping connection to " << ipText << ":" << port << " failed: interrupted";
      return false;
    }
  } catch (System::InterruptedException&) {
    // A stop must reach the reader; returning false here would let the handshake carry on.
    throw;
  } catch (std::exception& error) {
    log(DEBUG) << context << "Back ping connection to " << ipText << ":" << port << " failed: " << error.what();
    return false;
  }
  // The status shows that a node answered, and the id that it is the same one that shook hands,
  // not another node behind the same address.
  if (response.status != COMMAND_PING::OK_STATUS || response.peer_id != expected) {
    log(DEBUG) << context << "Back ping invoke wrong response \"" << response.status << "\" from" << ipText << ":"
               << port << ", hsh_peer_id=" << expected << ", rsp.peer_id=" << response.peer_id;
    return false;
  }
  return true;
}

// Takes the peer's new position and answers with ours and the head of the white list. The request
// carries no peer list, so nothing is merged here; lists are taken from answers.
int NodeServer::handleTimedSync(COMMAND_TIMED_SYNC::request& request, COMMAND_TIMED_SYNC::response& response,
                                P2pConnectionContext& context) {
  handler.process_payload_sync_data(request.payload_data, context, false);
  response.local_time = now();
  peerLists.getWhiteHead(response.local_peerlist, PEER_LIST_DEPTH);
  handler.getSyncPayload(response.payload_data);
  log(TRACE) << context << "COMMAND_TIMED_SYNC";
  return 1;
}

// Answers without a handshake, because a back ping connection sends this command first and alone.
// The id lets the caller compare it with the one announced.
int NodeServer::handlePing(COMMAND_PING::request&, COMMAND_PING::response& response, P2pConnectionContext& context) {
  log(TRACE) << context << "COMMAND_PING";
  response.status = COMMAND_PING::OK_STATUS;
  response.peer_id = peerId;
  return 1;
}

// The other half of timedSyncLoop. False makes dispatchPacket shut the connection down, so a peer
// whose list or clock is refused is dropped before its position is used.
bool NodeServer::onTimedSyncResponse(const LevinCommand& packet, P2pConnectionContext& context) {
  COMMAND_TIMED_SYNC::response response;
  if (!decodeBody(packet.body, response)) {
    return false;
  }
  if (!handle_remote_peerlist(response.local_peerlist, response.local_time, context)) {
    log(ERROR) << context << "COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection.";
    return false;
  }
  // For an outgoing connection the remote port is the one we dialled, so address and port can be
  // dialled again. An incoming connection's port says nothing of that kind.
  if (!context.isIncoming) {
    peerLists.setPeerJustSeen(context.peerId, context.remoteIp, context.remotePort);
  }
  handler.process_payload_sync_data(response.payload_data, context, false);
  return true;
}

// The outgoing side of the handshake. It runs before the connection has a reader or writer task,
// so it uses the channel directly, and dialPeer bounds its time. On false the caller drops the
// connection.
bool NodeServer::sendHandshake(LevinChannel& channel, P2pConnectionContext& context, bool justTakePeerList) {
  COMMAND_HANDSHAKE::request request;
  getLocalNodeData(request.node_data);
  handler.getSyncPayload(request.payload_data);
  channel.sendPacket(COMMAND_HANDSHAKE::ID, encodeBody(request), true);

  LevinCommand answer;
  COMMAND_HANDSHAKE::response response;
  // The next packet must be the answer, so another packet sent first by the peer fails the
  // handshake. The small limit applies to every command, as no block data is expected yet.
  if (!channel.readPacket(answer, [](uint32_t) { return P2P_SMALL_BODY_LIMIT; }) || !answer.isResponse ||
      !decodeBody(answer.body, response)) {
    log(DEBUG) << context
               << "A daemon on the network has departed. MSG: Failed to invoke COMMAND_HANDSHAKE, closing connection.";
    return false;
  }

  context.version = response.node_data.version;
  if (response.node_data.network_id != networkId) {
    log(ERROR) << context << "COMMAND_HANDSHAKE Failed, wrong network!  (" << uuidText(response.node_data.network_id)
               << "), closing connection.";
    return false;
  }
  if (!handle_remote_peerlist(response.local_peerlist, response.node_data.local_time, context)) {
    log(ERROR) << context << "COMMAND_HANDSHAKE: failed to handle_remote_peerlist(...), closing connection.";
    return false;
  }
  // A seed is asked for peers alone: its list has been merged by now, and its height and id are
  // not taken over.
  if (justTakePeerList) {
    return true;
  }

  handler.process_payload_sync_data(response.payload_data, context, true);
  context.peerId = response.node_data.peer_id;
  peerLists.setPeerJustSeen(response.node_data.peer_id, context.remoteIp, context.remotePort);
  // Our own address can come back to us through other nodes' lists; the peer id reveals it, and
  // dialPeer then closes the connection.
  if (response.node_data.peer_id == peerId) {
    log(TRACE) << context << "Connection to self detected, dropping connection";
    return false;
  }
  log(DEBUG) << context << "COMMAND_HANDSHAKE INVOKED OK";
  return true;
}

// The list is copied because its times are shifted to our clock before the merge. A false result,
// from the clock check or from the merge, makes the caller close the connection.
bool NodeServer::handle_remote_peerlist(const std::vector<PeerEntry>& list, uint64_t remoteTime,
                                        P2pConnectionContext& context) {
  std::vector<PeerEntry> copy = list;
  int64_t delta = 0;
  if (!fixPeerTimes(copy, remoteTime, delta)) {
    return false;
  }
  log(TRACE) << context << "REMOTE PEERLIST: TIME_DELTA: " << delta << ", remote peerlist size=" << copy.size();
  log(TRACE) << context << "REMOTE PEERLIST: " << peerListText(copy);
  return peerLists.merge(copy, context.remoteIp);
}

// Shifts the last-seen times in place by the difference between the two clocks and turns the
// outcome into a log line. The caller must discard the list when this returns false.
bool NodeServer::fixPeerTimes(std::vector<PeerEntry>& list, uint64_t remoteTime, int64_t& delta) {
  uint64_t local = now();
  size_t faultIndex = 0;
  switch (shiftPeerTimes(list, remoteTime, local, delta, faultIndex)) {
  case PeerTimesResult::SHIFTED:
    return true;
  case PeerTimesResult::FUTURE_ENTRY:
    // The shift reports which entry lies in the future, so the log can name it.
    log(ERROR) << "FOUND FUTURE peerlist for entry " << peerAddressToText(list[faultIndex].adr)
               << " last_seen: " << list[faultIndex].last_seen << ", local_time(on remote node):" << remoteTime;
    return false;
  case PeerTimesResult::ABSURD_TIME:
    break;
  }
  log(DEBUG) << "peer's local_time " << remoteTime << " is more than " << P2P_MAX_PEER_CLOCK_OFFSET << " s from ours ("
             << local << ")";
  return false;
}

// Peer selection.

bool NodeServer::connectToPeer(const PeerAddress& address, bool justTakePeerList, uint64_t lastSeen, bool white) {
  std::string addressText = peerAddressToText(address);
  uint64_t backoff = selector.dialRefusedFor(address, steadyMs());
  if (backoff != 0) {
    log(DEBUG) << "Not connecting to " << addressText << ": kept out for " << (backoff + 999) / 1000
               << " s more after a height it claimed and did not back";
    return false;
  }
  // An interruption passes on and counts as no attempt.
  bool connected = dialPeer(address, justTakePeerList, lastSeen, white);
  selector.noteDial(address, connected, steadyMs());
  return connected;
}

// Connects, shakes hands and, unless the peer list was all that was wanted, adds the connection to
// the map and starts its handler. Until then the record is a local, so each early return closes
// the connection. An interruption is rethrown, other errors become false.
bool NodeServer::dialPeer(const PeerAddress& address, bool justTakePeerList, uint64_t lastSeen, bool white) {
  std::string addressText = peerAddressToText(address);
  log(DEBUG) << "Connecting to " << addressText << " (white=" << white << ", last_seen: " << lastSeenText(lastSeen)
             << ")...";
  try {
    // Declared outside the step, so the connection outlives the task that opens it.
    System::TcpConnection connection;
    bool connected = runWithTimeout(
        dispatcher, connectionTimeout,
        [&] {
          connection = System::TcpConnector(dispatcher)
                           .connect(System::Ipv4Address(Common::ipAddressToText(address.ip)),
                                    static_cast<uint16_t>(address.port));
        },
        [&] { log(DEBUG) << "Connection to " << addressText << " timed out, interrupt it"; });
    if (!connected) {
      log(DEBUG) << "Connection timed out";
      return false;
    }

    P2pConnectionContext record(dispatcher, logger, std::move(connection));
    record.connectionId = newConnectionId();
    record.remoteIp = address.ip;
    record.remotePort = address.port;
    record.isIncoming = false;
    record.started = static_cast<int64_t>(now());

    bool handshaken = false;
    // The handshake has its own deadline, separate from connecting: with a connectionTimeout of
    // 5000 a dial may take 5000 ms and then another 15000 ms.
    bool finished = runWithTimeout(
        dispatcher, 3 * static_cast<uint64_t>(connectionTimeout),
        [&] {
          LevinChannel channel(record.connection);
          handshaken = sendHandshake(channel, record, justTakePeerList);
        },
        [&] { log(DEBUG) << "Handshake with " << addressText << " timed out, interrupt it"; });
    if (!finished) {
      log(DEBUG) << "Handshake timed out";
      return false;
    }
    if (!handshaken) {
      log(DEBUG) << "Failed to HANDSHAKE with peer " << addressText;
      return false;
    }

    if (justTakePeerList) {
      // The record goes out of scope here, which closes the connection; it was never counted as an
      // outgoing one.
      log(DEBUG, BRIGHT_GREEN) << record << "CONNECTION HANDSHAKED OK AND CLOSED.";
      return true;
    }

    peerLists.appendWhite(PeerEntry{address, record.peerId, now()});
    // The stop may have come while the handshake waited. Leaving as if interrupted keeps a new
    // connection from being started during the shutdown.
    if (stopRequested) {
      throw System::InterruptedException();
    }

    // Other connections came and went during the handshake; the id must still be free.
    if (connections.count(record.connectionId) != 0) {
      record.connectionId = newConnectionId();
    }
    // The id is copied first, because the record is moved from in the next line.
    boost::uuids::uuid id = record.connectionId;
    auto inserted = connections.emplace(id, std::move(record));
    P2pConnectionContext& context = inserted.first->second;
    workingGroup.spawn([this, id, &context] { connectionHandler(id, context); });
    return true;
  } catch (System::InterruptedException&) {
    log(DEBUG) << "Connection process interrupted";
    throw;
  } catch (std::exception& error) {
    log(DEBUG) << "Connection to " << addressText << " failed: " << error.what();
    return false;
  }
}

// One round of dialling in order of preference: exclusive nodes, then seeds if no white peers are
// known, then priority nodes, then the peer lists. It returns false when a stop cut the filling
// short.
bool NodeServer::makeConnections() {
  connectToPeerList(selector.exclusiveToDial(connectedPeers(), steadyMs()));
  // With exclusive nodes configured, the steps below are skipped, so seeds and known peers are not
  // dialled.
  if (selector.exclusiveOnly()) {
    return true;
  }

  if (peerLists.getWhiteListSize() == 0 && !seedNodes.empty()) {
    // The start is random, so nodes without peers do not all turn to the first seed. The emptiness
    // test above keeps the remainder from dividing by zero.
    size_t index = static_cast<size_t>(Crypto::randomUint64() % seedNodes.size());
    size_t failures = 0;
    for (;;) {
      // One seed that answers is enough, as its list fills ours. The connection is closed again
      // and the outgoing slots stay free for the peers it named.
      if (connectToPeer(seedNodes[index], true, 0, true)) {
        break;
      }
      if (++failures > seedNodes.size()) {
        log(ERROR) << "Failed to connect to any of seed peers, continuing without seeds";
        break;
      }
      // Wraps around, so each seed is reached whatever the starting index: with three seeds and a
      // start of 2 the order is 2, 0, 1.
      index = (index + 1) % seedNodes.size();
    }
  }

  connectToPeerList(selector.priorityToDial(connectedPeers(), steadyMs()));

  // Each turn names a list and the total of outgoing connections to reach with it, so a later turn
  // can fill what an earlier list could not.
  for (const PeerSelector::ListTurn& turn : selector.fillOrder(outgoingConnectionCount())) {
    if (!connectFromList(turn.white, turn.expected)) {
      return false;
    }
  }
  return true;
}

// Dials the given addresses one after another. A failed one is not tried again here; the next
// round asks the selector anew.
bool NodeServer::connectToPeerList(const std::vector<PeerAddress>& addresses) {
  for (const PeerAddress& address : addresses) {
    // An earlier dial of the list may have reached it already, as a repeated entry.
    bool connected = std::any_of(connections.begin(), connections.end(), [&address](const auto& entry) {
      return !entry.second.isIncoming && entry.second.remoteIp == address.ip && entry.second.remotePort == address.port;
    });
    if (!connected) {
      connectToPeer(address, false, 0, true);
    }
  }
  return true;
}

// Dials from one list until the total of outgoing connections reaches expected or the list yields
// no more. The number is a total, not an addition: with 5 connections and 8 expected, 3 more are
// wanted.
bool NodeServer::connectFromList(bool white, size_t expected) {
  if (outgoingConnectionCount() >= expected) {
    return true;
  }
  for (;;) {
    // The loop dials repeatedly without returning to onIdle, so it looks at the stop itself. False
    // ends the whole round of makeConnections.
    if (stopEvent.get()) {
      return false;
    }
    // The count is read again each time, because connections may close while a dial waits.
    if (!connectToRandomPeers(white) || outgoingConnectionCount() >= expected) {
      break;
    }
  }
  return true;
}

// Tries peers of one list until one connects, and returns true for that one alone; connectFromList
// calls again for more. False means that the round ran out of candidates or the node is stopping.
bool NodeServer::connectToRandomPeers(bool white) {
  PeerSelector::DialRound round = selector.dialRound(white);
  PeerEntry entry;
  // The connected peers and the time are taken afresh for each candidate, since the dial before it
  // yielded.
  while (!stopRequested && round.next(connectedPeers(), steadyMs(), entry)) {
    log(DEBUG) << "Selected peer: " << entry.id << " " << peerAddressToText(entry.adr) << " [white=" << (white ? 1 : 0)
               << "] last_seen: " << lastSeenText(entry.last_seen);
    bool connected = connectToPeer(entry.adr, false, entry.last_seen, white);
    // The round is told the result of each dial before it is asked for the next candidate.
    round.dialled(connected);
    if (connected) {
      return true;
    }
  }
  return false;
}

bool NodeServer::isPeerUsed(const PeerEntry& entry) const {
  return selector.isPeerUsed(entry, connectedPeers());
}

// A snapshot by value for the selector, which thereby holds no references to contexts that may be
// erased.
ConnectedPeers NodeServer::connectedPeers() const {
  ConnectedPeers peers;
  peers.reserve(connections.size());
  for (const auto& connection : connections) {
    peers.push_back(connectedPeer(connection.second));
  }
  return peers;
}

ConnectedPeer NodeServer::connectedPeer(const P2pConnectionContext& context) {
  ConnectedPeer peer;
  peer.id = context.connectionId;
  peer.address = PeerAddress{context.remoteIp, context.remotePort};
  peer.peerId = context.peerId;
  peer.incoming = context.isIncoming;
  peer.stopped = context.stopped;
  peer.claimedHeight = context.remoteBlockchainHeight;
  // Set for a peer whose chain is still being fetched or about to be.
  peer.unknownTop = context.state == QuorvaneConnectionContext::state_sync_required ||
                    context.state == QuorvaneConnectionContext::state_synchronizing;
  peer.createdTime = context.createdTime;
  peer.lastNewsTime = context.lastNewsTime;
  peer.mainChainBlocks = context.mainChainBlocks;
  peer.lastMainChainBlockTime = context.lastMainChainBlockTime;
  peer.lastBackingTime = context.lastBackingTime;
  peer.lastOutrunBlockTime = context.lastOutrunBlockTime;
  return peer;
}

// Feeler connections and the replacement of stale peers.

void NodeServer::warnIgnoredCommandLinePeer(const PeerAddress& address) const {
  // Ipv4Address takes host order, so the octets are swapped first. The two kinds of address get
  // different advice because allowing local addresses does not admit a loopback one.
  if (System::Ipv4Address(swapOctets(address.ip)).isLoopback()) {
    log(WARNING, BRIGHT_YELLOW)
        << "--add-peer " << peerAddressToText(address)
        << " is ignored: a loopback address never enters the peer lists; --add-priority-node or "
           "--add-exclusive-node connects to it";
  } else {
    log(WARNING, BRIGHT_YELLOW) << "--add-peer " << peerAddressToText(address)
                                << " is ignored: a private address enters the peer lists only with --allow-local-ip";
  }
}

// Opens one short trial connection when the selector says one is due and finds a candidate. It
// runs in the idle task, so ordinary dialling and feelers do not compete.
void NodeServer::makeFeelerConnection() {
  if (!selector.feelerDue(outgoingConnectionCount(), steadyMs())) {
    return;
  }
  PeerEntry entry;
  bool white = false;
  if (!selector.pickFeelerPeer(connectedPeers(), steadyMs(), entry, white)) {
    return;
  }
  feel(entry.adr, entry.last_seen, white);
}

// Dials a peer as an ordinary outgoing connection and then lets the selector decide whether it is
// closed, kept as a probe or kept in place of a stale peer. True means that the trial took place,
// not that the connection was kept.
bool NodeServer::feel(const PeerAddress& address, uint64_t lastSeen, bool white) {
  // One probe at a time: while an earlier feeler is still on trial, no other is started.
  if (selector.probing()) {
    return false;
  }
  log(DEBUG) << "Feeler connection to " << peerAddressToText(address) << " [white=" << (white ? 1 : 0) << "]";
  if (!connectToPeer(address, false, lastSeen, white)) {
    return false;
  }
  // connectToPeer returns just a result, so the new connection is looked up by its address. It is
  // not found if it has been stopped already.
  P2pConnectionContext* feeler = findOutgoing(address);
  if (feeler == nullptr) {
    return false;
  }

  uint32_t ours = ourHeight();
  // Measured from now, not from the time read before the handshake: the handshake yielded to
  // other fibers, and news may have come from this peer meanwhile.
  PeerSelector::FeelerVerdict verdict =
      selector.judgeFeeler(connectedPeer(*feeler), connectedPeers(), ours, P2pConnectionContext::steadyNow());
  // Looked up by id, as the snapshot holds no pointer to the connection.
  P2pConnectionContext* stale =
      verdict.outcome == PeerSelector::FeelerVerdict::REPLACE_STALE ? findConnection(verdict.replaced) : nullptr;
  if (verdict.outcome == PeerSelector::FeelerVerdict::KEEP_AS_PROBE) {
    log(INFO) << *feeler << "Feeler claims a heavier chain (height " << feeler->remoteBlockchainHeight << ", ours "
              << ours << "), keeping the connection while it delivers";
  } else if (stale != nullptr) {
    log(INFO) << *stale << "Nothing new from this peer for " << verdict.quietMs / 1000 << " s, replaced by "
              << peerAddressToText(address) << ", closing connection";
    // The feeler stays open and takes the place of the stale connection, so the number of outgoing
    // connections ends up unchanged.
    stale->interrupt();
  } else {
    log(DEBUG) << *feeler << "Feeler done, closing connection";
    feeler->interrupt();
  }
  return true;
}

// Follows up a feeler kept by feel. The selector compares the probe with the connected peers, and
// this method carries out its verdict: keep waiting, promote the probe to a regular connection, or
// close it.
void NodeServer::checkProbe() {
  if (!selector.probing()) {
    return;
  }
  PeerSelector::ProbeVerdict verdict = selector.checkProbe(connectedPeers(), P2pConnectionContext::steadyNow());
  if (verdict.outcome == PeerSelector::ProbeVerdict::NONE) {
    return;
  }
  P2pConnectionContext* probe = findConnection(verdict.probe);
  // The probe may have closed by itself since it was kept; there is nothing left to interrupt
  // then.
  if (probe == nullptr) {
    return;
  }
  if (verdict.outcome == PeerSelector::ProbeVerdict::PROMOTED) {
    log(INFO) << *probe << "Feeler delivered blocks of a heavier chain (height " << probe->remoteBlockchainHeight
              << "), keeping the connection";
    // A promoted probe either pushes out the named connection or, if there is no slot to give it,
    // is closed in spite of its deliveries. With neither, it stays next to the others.
    P2pConnectionContext* replaced = verdict.replace ? findConnection(verdict.replaced) : nullptr;
    if (replaced != nullptr) {
      log(INFO) << *replaced << "Replaced by a peer on a heavier chain, closing connection";
      replaced->interrupt();
    } else if (verdict.closeProbe) {
      log(DEBUG) << *probe << "No slot to give the feeler, closing connection";
      probe->interrupt();
    }
    return;
  }
  log(INFO) << *probe << "Feeler gave no block of the chain it claims within " << syncTimeout
            << " ms, closing connection";
  probe->interrupt();
}

// Asked of the protocol handler at each call, so a judgement uses the current chain and not a
// stored height.
uint32_t NodeServer::ourHeight() const {
  SyncPayload own;
  handler.getSyncPayload(own);
  return own.current_height;
}

P2pConnectionContext* NodeServer::findOutgoing(const PeerAddress& address) {
  for (auto& connection : connections) {
    P2pConnectionContext& context = connection.second;
    // Incoming connections are skipped because their port is not the dialled one, and stopped ones
    // because they are about to be erased.
    if (!context.isIncoming && !context.stopped && context.remoteIp == address.ip &&
        context.remotePort == address.port) {
      return &context;
    }
  }
  return nullptr;
}

// Null when the connection has gone. The pointer stays valid until the entry is erased, so it must
// not be kept across a point where this task yields.
P2pConnectionContext* NodeServer::findConnection(const boost::uuids::uuid& id) {
  auto found = connections.find(id);
  return found != connections.end() ? &found->second : nullptr;
}

} // namespace Quorvane
