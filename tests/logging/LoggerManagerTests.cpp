/*
 * Builds loggers from JSON documents, logs through the manager and reads the resulting files back.
 * The fixture gives each test a folder of its own, which a document names by the placeholder $DIR.
 * The cases cover what a configuration lets through, what it refuses and with which text, what
 * remains after a fault, how long members live, file permissions, and reconfiguration while other
 * threads log.
 */
#include "logging/LoggerManager.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "TextRecordingLogger.h"
#include "logging/FileLogger.h"
#include "logging/LogChannel.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace Logging;
using Common::JsonValue;

class LoggerManagerTest : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return directory.pathOf(name); }

  // The document with every "$DIR" replaced by the test's folder.
  JsonValue document(std::string text) const {
    // The search starts from the front each time and ends when no placeholder is left, so the
    // folder's path must not contain $DIR itself.
    for (size_t at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR")) {
      text.replace(at, 4, directory.path);
    }
    return JsonValue::fromString(text);
  }

  // A missing file gives an empty string just like an empty one, which the emptyLoggerList case
  // relies on: no logger makes a.log there.
  static std::string contents(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // One message per level, FATAL to TRACE, in two categories.
  static void logEveryLevel(ILogger& logger) {
    for (const char* category : {"core", "net"}) {
      LogChannel channel(logger, category);
      // FATAL is 0 and TRACE is 5, so the bodies run from m0 to m5 and a document that filters
      // nothing would yield 12 lines.
      for (int level = FATAL; level <= TRACE; ++level) {
        channel(static_cast<LogLevel>(level)) << "m" << level;
      }
    }
  }

  Tests::TemporaryFolder directory{"vastrelon-manager"};
};

struct DocumentCase {
  const char* name;
  const char* document;
  // What the file "$DIR/a.log" holds after logEveryLevel.
  const char* fileText;
};

class LoggerDocument : public LoggerManagerTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(LoggerDocument, writesWhatTheDocumentLetsThrough) {
  LoggerManager manager;
  manager.applyConfiguration(document(GetParam().document));
  logEveryLevel(manager);
  // The manager is still alive here, so each line must have reached the file without waiting for a
  // close.
  EXPECT_EQ(GetParam().fileText, contents(path("a.log")));
}

// A member without a level stops at INFO, while a missing globalLevel means TRACE. Global filters
// work first: with globalLevel 1 and core disabled, net's m0 and m1 are what is left for a member
// at level 5. List entries that are not text, such as 7 or {}, are passed over, and an empty
// object serves as an empty category list. The lambda supplies the test names, which GoogleTest
// wants unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoggerDocument,
    ::testing::Values(
        DocumentCase{"memberLevelDefaultsToInfo",
                     R"({"loggers": [{"type": "file", "filename": "$DIR/a.log", "pattern": "%C %L|"}]})",
                     "core FATAL  |m0\ncore ERROR  |m1\ncore WARNING|m2\ncore INFO   |m3\n"
                     "net FATAL  |m0\nnet ERROR  |m1\nnet WARNING|m2\nnet INFO   |m3\n"},
        DocumentCase{
            "globalLevelDefaultsToTrace",
            R"({"loggers": [{"type": "file", "filename": "$DIR/a.log", "level": 5, "pattern": "%C%L|",
        "disabledCategories": ["net"]}]})",
            "coreFATAL  |m0\ncoreERROR  |m1\ncoreWARNING|m2\ncoreINFO   |m3\ncoreDEBUG  |m4\ncoreTRACE  |m5\n"},
        DocumentCase{"globalLevelAndCategoriesFilterFirst",
                     R"({"globalLevel": 1, "globalDisabledCategories": ["core", 7],
        "loggers": [{"type": "file", "filename": "$DIR/a.log", "level": 5, "pattern": "",
        "disabledCategories": [3, {}]}]})",
                     "m0\nm1\n"},
        // 2^32 is cut to 0: FATAL only, while the member's 99 lets everything through.
        DocumentCase{"levelsAreCutTo32Bits",
                     R"({"globalLevel": 4294967296, "loggers": [{"type": "file", "filename": "$DIR/a.log", "level": 99,
        "pattern": "%C ", "disabledCategories": {}}]})",
                     "core m0\nnet m0\n"},
        DocumentCase{"emptyLoggerList", R"({"loggers": []})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  const char* document;
  const char* error;
};

class RefusedDocument : public LoggerManagerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDocument, throwsItsText) {
  LoggerManager manager;
  // Written out instead of using EXPECT_THROW because the text matters. The document is parsed
  // inside the try as well, so a parse error would also be caught and fail by its text.
  try {
    manager.applyConfiguration(document(GetParam().document));
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(GetParam().error, e.what());
  }
}

// Faults in the global keys are named by texts of their own; wrong types inside an element of
// loggers surface as the texts of JsonValue. A real number is not rounded: 3.0 is refused as
// globalLevel although it is whole.
INSTANTIATE_TEST_SUITE_P(
    Documents, RefusedDocument,
    ::testing::Values(RefusedCase{"noLoggers", "{}", "loggers parameter missing"},
                      RefusedCase{"loggersNotArray", R"({"loggers": {}})", "loggers parameter has wrong type"},
                      RefusedCase{"globalLevelText", R"({"globalLevel": "3", "loggers": []})",
                                  "parameter globalLevel has wrong type"},
                      RefusedCase{"globalLevelReal", R"({"globalLevel": 3.0, "loggers": []})",
                                  "parameter globalLevel has wrong type"},
                      RefusedCase{"globalCategoriesText", R"({"globalDisabledCategories": "core", "loggers": []})",
                                  "parameter globalDisabledCategories has wrong type"},
                      RefusedCase{"elementNotObject", R"({"loggers": [1]})", "loggers element must be objects"},
                      RefusedCase{"unknownType", R"({"loggers": [{"type": "syslog"}]})", "Unknown logger type: syslog"},
                      RefusedCase{"typeNotText", R"({"loggers": [{"type": 1}]})", "JsonValue type is not STRING"},
                      RefusedCase{"levelNotInteger", R"({"loggers": [{"type": "console", "level": "3"}]})",
                                  "JsonValue type is not INTEGER"},
                      RefusedCase{"filenameNotText", R"({"loggers": [{"type": "file", "filename": 1}]})",
                                  "JsonValue type is not STRING"},
                      RefusedCase{"categoriesNotArray",
                                  R"({"loggers": [{"type": "console", "disabledCategories": "x"}]})",
                                  "JsonValue type is not ARRAY or OBJECT"},
                      RefusedCase{"notAnObject", "[]", "JsonValue type is not OBJECT"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerManagerTest, aFaultKeepsTheMembersBuiltBeforeItAndTheOldLevel) {
  LoggerManager manager;
  manager.setLevelLimit(ERROR);
  // The unknown type pager stops the set-up after the file member was added and before globalLevel
  // 5 takes effect. The ERROR limit set above therefore still holds: with 5, the member's default
  // of INFO would have let m2 and m3 through too.
  EXPECT_THROW(manager.applyConfiguration(document(R"({"globalLevel": 5, "loggers": [
    {"type": "file", "filename": "$DIR/a.log", "pattern": ""}, {"type": "pager"}]})")),
               std::runtime_error);
  logEveryLevel(manager);
  EXPECT_EQ("m0\nm1\nm0\nm1\n", contents(path("a.log")));
}

TEST_F(LoggerManagerTest, aSecondConfigurationReplacesTheMembers) {
  LoggerManager manager;
  Tests::TextRecordingLogger outside(TRACE);
  outside.setPattern("");
  manager.addLogger(outside);
  manager.applyConfiguration(document(R"({"loggers": [{"type": "file", "filename": "$DIR/a.log", "pattern": ""}]})"));
  manager.applyConfiguration(document(R"({"loggers": [{"type": "file", "filename": "$DIR/b.log", "pattern": ""}]})"));
  // The message is sent at the end of the statement; its temporary channel is destroyed after it,
  // as temporaries go in reverse order.
  LogChannel(manager, "core")(INFO) << "second";
  EXPECT_EQ("", contents(path("a.log")));
  EXPECT_EQ("second\n", contents(path("b.log")));
  EXPECT_TRUE(outside.texts.empty());
}

TEST_F(LoggerManagerTest, aFileThatCannotBeOpenedIsASilentMember) {
  LoggerManager manager;
  // A path whose folder does not exist raises no exception here, and the folder is not created
  // either.
  manager.applyConfiguration(document(R"({"loggers": [{"type": "file", "filename": "$DIR/missing/a.log"}]})"));
  logEveryLevel(manager);
  EXPECT_FALSE(boost::filesystem::exists(path("missing")));

  FileLogger logger(TRACE);
  EXPECT_FALSE(logger.open(path("missing/a.log")));
  EXPECT_TRUE(logger.open(path("a.log")));
}

TEST_F(LoggerManagerTest, aNewLogFileIsPrivateAndAnExistingOneKeepsItsModeWithAWarning) {
  namespace fs = boost::filesystem;
  // The process's umask must not be what makes the file private.
  mode_t oldMask = ::umask(0);
  LoggerManager manager;
  manager.applyConfiguration(document(R"({"loggers": [{"type": "file", "filename": "$DIR/node.log"}]})"));
  FileLogger own(TRACE);
  // EXPECT and not ASSERT, because leaving the test here would skip the call that restores the
  // umask for the whole process.
  EXPECT_TRUE(own.open(path("purse.log")));
  ::umask(oldMask);
  // Mode 0600 must come from the logger, as a umask of 0 takes no bits away.
  for (const char* name : {"node.log", "purse.log"}) {
    EXPECT_EQ(fs::owner_read | fs::owner_write, fs::status(path(name)).permissions()) << name;
    EXPECT_EQ("", readableLogFileWarning(path(name))) << name;
  }

  {
    std::ofstream old(path("old.log"));
    old << "earlier\n";
  }
  for (fs::perms mode : {fs::owner_read | fs::owner_write | fs::group_read, fs::owner_read | fs::others_read}) {
    fs::permissions(path("old.log"), mode);
    FileLogger reopened(TRACE);
    ASSERT_TRUE(reopened.open(path("old.log")));
    LogChannel(reopened, "c")(INFO) << "later";
    EXPECT_EQ(mode, fs::status(path("old.log")).permissions());
    std::string warning = readableLogFileWarning(path("old.log"));
    EXPECT_NE(std::string::npos, warning.find(path("old.log") + " can be read by other users")) << warning;
    EXPECT_NE(std::string::npos, warning.find("chmod 600")) << warning;
  }
  // Position 0 shows that reopening appends and keeps what the file held.
  EXPECT_EQ(0u, contents(path("old.log")).find("earlier\n"));
  EXPECT_EQ("", readableLogFileWarning(path("absent.log")));
}

TEST_F(LoggerManagerTest, membersFromOutsideSurviveTheManager) {
  Tests::TextRecordingLogger outside(TRACE);
  outside.setPattern("%C ");
  FileLogger file(TRACE);
  ASSERT_TRUE(file.open(path("own.log")));
  file.setPattern("");
  {
    LoggerManager manager;
    manager.setLevelLimit(INFO);
    manager.addLogger(outside);
    manager.addLogger(file);
    LogChannel channel(manager, "wallet");
    channel(INFO) << "kept";
    channel(DEBUG) << "dropped";
  }

  // Both are intact and still usable by their owner.
  LogChannel(outside, "after")(INFO) << "still here";
  LogChannel(file, "after")(INFO) << "still here";
  EXPECT_EQ(
      (std::vector<std::string>{std::string(DEFAULT) + "wallet kept\n", std::string(DEFAULT) + "after still here\n"}),
      outside.texts);
  EXPECT_EQ("kept\nstill here\n", contents(path("own.log")));
}

TEST_F(LoggerManagerTest, threadsLogWhileAnotherReconfiguresAndSetsTheLevel) {
  LoggerManager manager;
  const std::string configuration = R"({"loggers": [{"type": "file", "filename": "$DIR/%.log", "level": 5,
    "pattern": "%C|"}]})";
  auto documentFor = [&](int round) {
    std::string text = configuration;
    // Replaces the first % alone, the one in the file name, and leaves the %C of the pattern.
    // Rounds 0, 1, 2 and 3 give files 0, 1, 2 and 0 again, so old files are reopened and appended
    // to.
    text.replace(text.find('%'), 1, std::to_string(round % 3));
    return document(text);
  };

  // Applied before the writers start, so that their first lines find a member to go to.
  manager.applyConfiguration(documentFor(0));
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 4; ++writer) {
    writers.emplace_back([&, writer] {
      LogChannel channel(manager, "w" + std::to_string(writer));
      for (int i = 0; i < 2000; ++i) {
        channel(INFO) << "line " << i << " of writer " << writer;
      }
    });
  }

  std::thread reconfigurer([&] {
    for (int round = 1; !done; ++round) {
      manager.applyConfiguration(documentFor(round));
      // Both limits let INFO through, so switching them while the writers run must not cost a
      // line.
      manager.setLevelLimit(round % 2 == 0 ? TRACE : INFO);
      std::this_thread::yield();
    }
  });

  for (auto& writer : writers) {
    writer.join();
  }
  // Set after the writers are joined, so reconfiguration goes on as long as they log; the loop
  // would not end without it.
  done = true;
  reconfigurer.join();

  // Every line that reached a file is whole.
  size_t lines = 0;
  for (int file = 0; file < 3; ++file) {
    std::istringstream text(contents(path(std::to_string(file) + ".log")));
    std::string line;
    while (std::getline(text, line)) {
      ++lines;
      EXPECT_EQ(0u, line.find('w')) << line;
      EXPECT_NE(std::string::npos, line.find("|line ")) << line;
      EXPECT_NE(std::string::npos, line.find(" of writer ")) << line;
    }
  }
  // 4 writers times 2000 lines: a line sent during a change must land in one file, neither lost
  // between the old and new members nor written by both.
  EXPECT_EQ(8000u, lines);
}

}
