#pragma once

// The random-outputs records are shared with the core and the node's RPC.
#include "chain/QueryRecords.h"
