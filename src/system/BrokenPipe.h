#pragma once

namespace System {

// Makes a write to a socket whose peer has gone fail with an error instead of ending the
// process with SIGPIPE. Our own sockets never raise it; this covers libraries that write
// to sockets of their own (the UPnP client). Idempotent; any thread.
void ignoreBrokenPipe();

}
