#pragma once

#include <string>

#include "system/Ipv4Address.h"

namespace System {

class Dispatcher;

// Turns a host name into one of its IPv4 addresses, chosen at random among all of them, so
// that repeated connects to a name with several addresses spread over them. The lookup runs
// on a thread of its own: the dispatcher keeps running its other contexts, and an
// interruption ends the wait at once (the lookup finishes unseen in the background), so that
// a slow name server never holds up a shut-down. Used on its dispatcher's thread only.
class Ipv4Resolver {
public:
  explicit Ipv4Resolver(Dispatcher& dispatcher);

  // Throws InterruptedException, or std::runtime_error
  // "Ipv4Resolver::resolve, getaddrinfo failed, " + "result=" code ", " message.
  Ipv4Address resolve(const std::string& host);

private:
  Dispatcher* dispatcher;
};

}
