#pragma once

// What the wallet service tests share: the recording logger and a temporary folder of the
// test's own.

#include "support/RecordingLogger.h"
#include "support/TemporaryFolder.h"

namespace ServiceTest {

using Tests::RecordingLogger;

// The tests' own folder.
class TemporaryFolder : public Tests::TemporaryFolder {
public:
  TemporaryFolder() : Tests::TemporaryFolder("service") {}
};

} // namespace ServiceTest
