/*
 * Checks how the console wallet reads its command line and how it asks a remote node for its fee
 * address. The option tests pass word lists through parse(), which captures what is printed, and
 * compare both the options and the text. The fee address tests first feed reply bodies to the
 * parser alone, then run fetchFeeAddress against FeeAddressNode, a small server on the same
 * dispatcher, and at last against a port that refuses. Throughout, a problem shows up as printed
 * text together with a default or empty result.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_wallet/CliArguments.h"
#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/Ipv4Address.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpListener.h"

namespace {

using namespace Quorvane;

// Takes the words after the program name and puts a program name in front, as the parser gets them
// from main. The text printed while parsing replaces whatever output held before.
CliOptions parse(std::vector<std::string> arguments, std::string& output) {
  arguments.insert(arguments.begin(), "pursecli");
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    // The pointers lead into the strings of this function's own copy, so they are collected only
    // after the insert above, which may move the strings. An empty argument still gives a valid
    // pointer, to its terminating zero.
    argv.push_back(&argument[0]);
  }
  testing::internal::CaptureStdout();
  CliOptions options = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  output = testing::internal::GetCapturedStdout();
  return options;
}

TEST(CliArguments, CommandLines) {
  const std::string badPort = "Failed to parse daemon port!\n";
  // Help wins over the version and over a missing value, and both help and version exit with 0. A
  // port is read from its leading number: "34917abc" gives 34917 and " 80" gives 80. Without any
  // number the plain parse error appears; a number outside 1 to 65535 is named in the message,
  // even 12345678901, which doesn't fit 32 bits. The host is already set when its port is refused.
  const struct {
    std::vector<std::string> arguments;
    bool quit;
    int exitCode;
    const char* host;
    int32_t port;
    const char* shown;
    const char* notShown;
  } cases[] = {
      {{}, false, 0, "127.0.0.1", 34916, "", "Options:"},
      {{"--help", "--password"}, true, 0, "127.0.0.1", 34916, "Options:", "was specified"},
      {{"-v", "-h"}, true, 0, "127.0.0.1", 34916, "Options:", "was specified"},
      {{"-v"}, true, 0, "127.0.0.1", 34916, "Vastrelon v0.4.5 Pursecli\n", "Options:"},
      {{"--wallet-file"},
       true,
       1,
       "127.0.0.1",
       34916,
       "--wallet-file was specified, but no wallet file was given!\nVastrelon v0.4.5 Pursecli\n",
       ""},
      {{"--password"}, true, 1, "127.0.0.1", 34916, "--password was specified, but no password was given!\n", ""},
      // The option's value is the next argument whatever it holds; the password then has none.
      {{"--wallet-file", "--password"}, true, 1, "127.0.0.1", 34916, "--password was specified", ""},
      {{"--remote-daemon"},
       true,
       1,
       "127.0.0.1",
       34916,
       "--remote-daemon was specified, but no daemon was given!\nVastrelon",
       ""},
      {{"--remote-daemon", "node.example"}, false, 0, "node.example", 34916, "", "Failed"},
      {{"--remote-daemon", "node.example:34917abc"}, false, 0, "node.example", 34917, "", "Failed"},
      {{"--remote-daemon", "h: 80"}, false, 0, "h", 80, "", "Failed"},
      {{"--remote-daemon", "h:65535"}, false, 0, "h", 65535, "", "Failed"},
      {{"--remote-daemon", "h:1"}, false, 0, "h", 1, "", "Failed"},
      {{"--remote-daemon", "h:x1"}, true, 1, "h", 34916, "Failed to parse daemon port!", "Options:"},
      {{"--remote-daemon", "h:"}, true, 1, "h", 34916, "Failed to parse daemon port!", "Options:"},
      {{"--remote-daemon", "h:12345678901"},
       true,
       1,
       "h",
       34916,
       "Failed to parse daemon port! --remote-daemon takes a port of 1 to 65535, not 12345678901\n",
       "Options:"},
      {{"--remote-daemon", "h:0"},
       true,
       1,
       "h",
       34916,
       "Failed to parse daemon port! --remote-daemon takes a port of 1 to 65535, not 0\n",
       ""},
      {{"--remote-daemon", "h:65536"},
       true,
       1,
       "h",
       34916,
       "Failed to parse daemon port! --remote-daemon takes a port of 1 to 65535, not 65536\n",
       ""},
      {{"--remote-daemon", "h:-80"},
       true,
       1,
       "h",
       34916,
       "Failed to parse daemon port! --remote-daemon takes a port of 1 to 65535, not -80\n",
       ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& argument : c.arguments) {
      joined += argument + " ";
    }
    std::string output;
    CliOptions options = parse(c.arguments, output);
    EXPECT_EQ(c.quit, options.quitRequested) << joined;
    EXPECT_EQ(c.exitCode, options.exitCode) << joined;
    EXPECT_EQ(c.host, options.nodeHost) << joined;
    // The port column counts only for lines that let the wallet start; after a refusal the port
    // isn't compared.
    if (!c.quit) {
      EXPECT_EQ(c.port, options.nodePort) << joined;
    }
    // The text may stand anywhere in the output, and an empty one is found in any output, so such
    // rows check nothing here.
    EXPECT_NE(std::string::npos, output.find(c.shown)) << joined << "\n" << output;
    // An empty text is always found at position 0, so comparing it with npos would fail for every
    // row that leaves this column blank.
    if (*c.notShown != '\0') {
      EXPECT_EQ(std::string::npos, output.find(c.notShown)) << joined << "\n" << output;
    }
    if (std::string(c.shown) == badPort) {
      EXPECT_EQ(badPort, output) << joined;
    }
  }
}

TEST(CliArguments, FileAndPasswordAreTakenWithAWarningForThePassword) {
  std::string output;
  // The password comes first here and the file second, which shows that the order of the options
  // doesn't matter.
  CliOptions options = parse({"--password", "s3cret", "--wallet-file", "w.wallet"}, output);
  EXPECT_FALSE(options.quitRequested);
  EXPECT_TRUE(options.fileGiven);
  EXPECT_TRUE(options.passwordGiven);
  EXPECT_EQ("w.wallet", options.walletPath);
  EXPECT_EQ("s3cret", options.walletPassword);
  EXPECT_NE(std::string::npos, output.find("can be seen by other users")) << output;
  // The warning must not print the password itself.
  EXPECT_EQ(std::string::npos, output.find("s3cret")) << output;

  // With no password on the line there is nothing to warn about, so the output has to be empty.
  options = parse({"--wallet-file", "w.wallet"}, output);
  EXPECT_TRUE(options.fileGiven);
  EXPECT_FALSE(options.passwordGiven);
  EXPECT_EQ("", output);
}

// Whole words only, wherever they stand: the first occurrence counts, and a value is read as a
// word of its own too.
TEST(CliArguments, WholeWordsAnywhere) {
  // Where an option is repeated, the second value is often "h:0", which would be refused if it
  // were read; that the line is accepted proves it was passed over. A value after "=" starts at
  // the first "=", so "--wallet-file=a=b" gives "a=b". A value in a word of its own is also read
  // as an option: in "--password --wallet-file w" the second word is the password and still opens
  // w, while "--password=--wallet-file w" sets only the password.
  const struct {
    std::vector<std::string> arguments;
    const char* host;
    int32_t port;
    bool testnet;
    const char* walletPath;
    const char* password;
  } cases[] = {
      {{"--remote-daemon", "h:80", "--remote-daemon", "h:0"}, "h", 80, false, "", ""},
      {{"--wallet-file", "a", "--wallet-file", "b", "--wallet-file"}, "127.0.0.1", 34916, false, "a", ""},
      {{"word", "--unknown", "--remote-daemon", "h:81", "other"}, "h", 81, false, "", ""},
      {{"--remote", "h:0", "--wallet", "w", "--testnet1", "-t", "-p=x", "--remote=h:0"},
       "127.0.0.1",
       34916,
       false,
       "",
       ""},
      // A value also after "=", under the same rules: the first occurrence counts, in either form.
      {{"--remote-daemon=h:83", "--remote-daemon", "h:0"}, "h", 83, false, "", ""},
      {{"--remote-daemon", "h:84", "--remote-daemon=h:0"}, "h", 84, false, "", ""},
      {{"--wallet-file=a=b", "--testnet"}, "127.0.0.1", 34916, true, "a=b", ""},
      {{"--wallet-file=", "--remote-daemon=h:85"}, "h", 85, false, "", ""},
      {{"--password=--wallet-file", "w"}, "127.0.0.1", 34916, false, "", "--wallet-file"},
      {{"--wallet-file", "--testnet"}, "127.0.0.1", 34916, true, "--testnet", ""},
      {{"--password", "--wallet-file", "w"}, "127.0.0.1", 34916, false, "w", "--wallet-file"},
      {{"--wallet-file", "", "--remote-daemon", "h:82"}, "h", 82, false, "", ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& argument : c.arguments) {
      joined += "[" + argument + "] ";
    }
    std::string output;
    CliOptions options = parse(c.arguments, output);
    // Even an option repeated at the end without a value must not stop the wallet, as its first
    // occurrence already counted.
    EXPECT_FALSE(options.quitRequested) << joined << "\n" << output;
    EXPECT_EQ(c.host, options.nodeHost) << joined;
    EXPECT_EQ(c.port, options.nodePort) << joined;
    EXPECT_EQ(c.testnet, options.testnet) << joined;
    EXPECT_EQ(c.walletPath, options.walletPath) << joined;
    EXPECT_EQ(c.password, options.walletPassword) << joined;
    // Rows that expect no password also expect the flag to be off.
    EXPECT_EQ(*c.password != '\0', options.passwordGiven) << joined;
  }
}

// Every word left out is named, in one line, and nothing else changes; only a value given to
// the testnet switch is refused, as it would leave the wallet on the main network.
TEST(CliArguments, IgnoredWordsAreNamed) {
  // In the fourth row "--testnet=yes" is the value of --password, so it is neither refused nor
  // taken as the switch, and only the password warning is looked for. Standing by itself the same
  // word ends the program with exit code 1.
  const struct {
    std::vector<std::string> arguments;
    bool quit;
    const char* shown;
  } cases[] = {
      {{"--no-such-option", "-z", "--remote-daemon", "h:80"},
       false,
       "Warning: ignored \"--no-such-option\", \"-z\": pursecli takes only the options that --help lists, each "
       "once, as a word of its own (a value also as --name=value)\n"},
      {{"--remote-daemon", "h:80", "--remote-daemon"}, false, "Warning: ignored \"--remote-daemon\":"},
      {{"--remote-daemon", "h:80", "--remote-daemon", "h:81"},
       false,
       "Warning: ignored \"--remote-daemon\", \"h:81\":"},
      {{"--password", "--testnet=yes", "--remote-daemon", "h:80"}, false, "can be seen by other users"},
      {{"--testnet=yes"},
       true,
       "Option error: --testnet takes no value: give --testnet alone for the test network, or leave it out\n"},
      {{"--remote-daemon", "h:80", "--testnet=true"}, true, "--testnet takes no value"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& argument : c.arguments) {
      joined += "[" + argument + "] ";
    }
    std::string output;
    CliOptions options = parse(c.arguments, output);
    EXPECT_EQ(c.quit, options.quitRequested) << joined;
    EXPECT_EQ(c.quit ? 1 : 0, options.exitCode) << joined;
    // No row may turn the test network on, not even those that try to give the switch a value.
    EXPECT_FALSE(options.testnet) << joined;
    EXPECT_NE(std::string::npos, output.find(c.shown)) << joined << "\n" << output;
    // The rows that go on all name h:80 first, so a word left out must not disturb the address
    // that was taken.
    if (!c.quit) {
      EXPECT_EQ("h", options.nodeHost) << joined;
      EXPECT_EQ(80, options.nodePort) << joined;
    }
  }
}

// The first call shows that the default is the main network. The switch changes only that one
// option: the given port 80 stays, and nothing is printed.
TEST(CliArguments, TestnetSwitch) {
  std::string output;
  EXPECT_FALSE(parse({"--remote-daemon", "h:80"}, output).testnet);
  CliOptions options = parse({"--remote-daemon", "h:80", "--testnet"}, output);
  EXPECT_FALSE(options.quitRequested);
  EXPECT_TRUE(options.testnet);
  EXPECT_EQ("h", options.nodeHost);
  EXPECT_EQ(80, options.nodePort);
  EXPECT_EQ("", output);
}

// The whole text is compared, so any change to the options, the default port or the version has to
// be made here too.
TEST(CliArguments, UsageText) {
  testing::internal::CaptureStdout();
  printUsage();
  EXPECT_EQ("Vastrelon v0.4.5 Pursecli\n"
            "\n"
            "pursecli [--version] [--help] [--remote-daemon <url>] [--wallet-file <file>] [--password <pass>] "
            "[--testnet]\n"
            "\n"
            "Options:\n"
            "  -h, --help                   Display this help message and exit\n"
            "  -v, --version                Display the version information and exit\n"
            "      --remote-daemon <url>    Connect to the remote daemon at <url>: host:port (port 1 to 65535) or host "
            "(port 34916)\n"
            "      --wallet-file <file>     Open the wallet <file>\n"
            "      --password <pass>        Use the password <pass> to open the wallet\n"
            "      --testnet                Use the test network, for a daemon launched with --testnet\n"
            "\n"
            "An option's value may also follow it after \"=\", as in --wallet-file=savings.wallet.\n",
            testing::internal::GetCapturedStdout());
}

// A reply counts only if it is a complete JSON object whose fee_address is a string. An empty
// string is a valid answer, and the status field isn't needed.
TEST(CliArguments, FeeAddressReplies) {
  const struct {
    const char* body;
    bool parsed;
    const char* address;
  } cases[] = {
      {R"({"fee_address":"VSTRfee","status":"OK"})", true, "VSTRfee"},
      {R"({"fee_address":""})", true, ""},
      {R"({"status":"OK"})", false, "kept"},
      {R"({"fee_address":5})", false, "kept"},
      {R"(["fee_address"])", false, "kept"},
      {R"({"fee_address":"x")", false, "kept"},
      {"", false, "kept"},
  };
  for (const auto& c : cases) {
    // A refused reply must leave the caller's text alone, which "kept" makes visible.
    std::string address = "kept";
    EXPECT_EQ(c.parsed, parseFeeAddressResponse(c.body, address)) << c.body;
    EXPECT_EQ(c.address, address) << c.body;
  }
}

// A node stand-in on a loopback port: answers one request with the given bytes, or keeps the
// connection silent when they are empty.
class FeeAddressNode {
public:
  // Port 0 lets the system choose a free port, so tests can't collide; port() tells which one it
  // was. The serving task is spawned in the body, after the members it uses have been built.
  FeeAddressNode(System::Dispatcher& dispatcher, std::string reply)
      : listener(dispatcher, System::Ipv4Address("127.0.0.1"), 0), group(dispatcher), reply(std::move(reply)) {
    group.spawn([this] {
      try {
        System::TcpConnection connection = listener.accept();
        std::string request;
        uint8_t buffer[4096];
        // A read may bring only part of the request, so the pieces are gathered until the blank
        // line that ends the headers. A count of 0 means that the other side has closed.
        while (request.find("\r\n\r\n") == std::string::npos) {
          size_t count = connection.read(buffer, sizeof(buffer));
          if (count == 0) {
            return;
          }
          request.append(reinterpret_cast<char*>(buffer), count);
        }
        // Despite its name this holds the whole first line, with method and protocol version.
        url = request.substr(0, request.find("\r\n"));
        // Inside the constructor the plain name would mean the parameter, whose text has been
        // moved away, so the member is reached through this.
        if (this->reply.empty()) {
          // Waits for more data only to keep the connection open; returning at once would close
          // it, and the client would see a lost connection instead of silence.
          connection.read(buffer, sizeof(buffer));
          return;
        }
        size_t written = 0;
        // One write may take fewer bytes than offered, so it goes on from where the last one
        // stopped.
        while (written < this->reply.size()) {
          written += connection.write(reinterpret_cast<const uint8_t*>(this->reply.data()) + written,
                                      this->reply.size() - written);
        }
      } catch (const std::exception&) {
      }
    });
  }

  // The task uses the listener and the strings through this, so it has to be stopped and waited
  // for before any member goes away.
  ~FeeAddressNode() {
    group.interrupt();
    group.wait();
  }

  uint16_t port() { return listener.getAddress().second; }

  System::TcpListener listener;
  System::SpawnGroup group;
  std::string reply;
  std::string url;
};

// The length is counted from the body, so the client knows where the reply ends without the
// connection being closed.
std::string httpReply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(CliArguments, FeeAddressFromTheNode) {
  // The code printed isn't the HTTP status: 404 shows as 1 and 500 as 2. An error status doesn't
  // stop the body from being read, so the 500 reply still yields its address, while the 404 text
  // fails as JSON and prints a second line. The 302 reply is reported as a connection error.
  const struct {
    std::string reply;
    const char* address;
    const char* output;
  } cases[] = {
      {httpReply("200 OK", R"({"fee_address":"VSTRfee","status":"OK"})"), "VSTRfee", ""},
      {httpReply("404 Not Found", "Requested url is not found\n"), "",
       "Remote node returned code 1\nFailed to parse remote node response\n"},
      {httpReply("500 Internal Server Error", R"({"fee_address":"VSTRfee"})"), "VSTRfee",
       "Remote node returned code 2\n"},
      {httpReply("200 OK", R"({"fee_address":12})"), "", "Failed to parse remote node response\n"},
      {httpReply("200 OK", "{fee_address"), "", "Failed to parse remote node response\n"},
      {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", "", "Error connecting to the remote node: "},
      // Taken and never answered: given up at the limit.
      {"", "",
       "Error connecting to the remote node: the node did not answer within 300 ms\n"
       "Failed to parse remote node response\n"},
  };
  for (const auto& c : cases) {
    // Every case has its own dispatcher, declared before the node so that it outlives the node's
    // task.
    System::Dispatcher dispatcher;
    FeeAddressNode node(dispatcher, c.reply);
    testing::internal::CaptureStdout();
    // The limit of 300 ms keeps the silent case short and is the number its message must name.
    std::string address = fetchFeeAddress(dispatcher, "127.0.0.1", node.port(), std::chrono::milliseconds(300));
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.address, address) << c.reply;
    // Rows with text check only how the output begins, so an empty expectation needs an exact
    // comparison; otherwise any output would pass.
    if (*c.output == '\0') {
      EXPECT_EQ("", output) << c.reply;
    } else {
      EXPECT_EQ(0u, output.find(c.output)) << c.reply << "\n" << output;
    }
    // The request is the same whatever the reply will be, and it has arrived even when the node
    // stays silent.
    EXPECT_EQ("POST /feeaddress HTTP/1.1", node.url) << c.reply;
  }
}

// A connection refused is told as such, with the address; there is no reply to blame.
TEST(CliArguments, ARefusedConnectionIsNamedWithTheAddress) {
  System::Dispatcher dispatcher;
  // Nothing listens on the port, and nothing else takes it while the test runs.
  NetTest::HeldPort down;
  uint16_t port = down.port();
  testing::internal::CaptureStdout();
  // No limit is given here, so the default one applies; the refusal itself must end the call with
  // an empty address.
  EXPECT_EQ("", fetchFeeAddress(dispatcher, "127.0.0.1", port));
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, output.find("The node at 127.0.0.1:" + std::to_string(port) + " refused the connection")) << output;
  EXPECT_EQ(std::string::npos, output.find("parse")) << output;
  EXPECT_EQ(std::string::npos, output.find("Remote node returned code")) << output;
  // One line break means one message: the refusal isn't followed by a second complaint about the
  // reply.
  EXPECT_EQ(1, std::count(output.begin(), output.end(), '\n')) << output;
}

// The help and the version name the words they ignore, as every other command line does.
TEST(CliArguments, HelpAndVersionNameTheIgnoredWords) {
  for (const char* answer : {"--help", "-v"}) {
    std::string output;
    // Only the unknown word is to be named. The address is a proper option, so it must not appear
    // among the ignored words although help and version make no use of it.
    CliOptions options = parse({answer, "--bogus", "--remote-daemon=h:1"}, output);
    EXPECT_TRUE(options.quitRequested) << answer;
    EXPECT_EQ(0, options.exitCode) << answer;
    EXPECT_NE(std::string::npos, output.find("Warning: ignored \"--bogus\":")) << answer << "\n" << output;
    EXPECT_EQ(std::string::npos, output.find("h:1")) << answer << "\n" << output;
  }
}

} // namespace
