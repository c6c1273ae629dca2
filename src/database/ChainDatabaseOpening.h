#pragma once

namespace Logging {
class ILogger;
}

namespace Quorvane {

class DataBaseConfig;
class RocksDBWrapper;

// Opens the chain database of a node and checks its scheme version. A database of an older
// scheme is shut down, destroyed and opened again empty: the core's load then rebuilds it from
// the raw block files. Throws what the open throws, and the check's refusal of a newer scheme,
// after shutting the database down. On return the database is open; its owner shuts it down.
void openChainDatabase(RocksDBWrapper& database, const DataBaseConfig& config, Logging::ILogger& logger);

} // namespace Quorvane
