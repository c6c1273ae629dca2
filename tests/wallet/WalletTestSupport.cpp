/*
 * Gives the wallet tests their common tools: an exact check of wallet errors, the default coin's
 * parameters, reads and writes of whole files, predictable keys and containers, and two ways to
 * use another process. One way forks a child whose report lines come back through a pipe, so that
 * a test can kill it in the middle of its work and see how far it got. The other runs a Python
 * script on a container and returns what it prints. The coin parameters and their logger are the
 * only state kept between calls.
 */
#include "WalletTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "support/RecordingLogger.h"
#include "wallet/WalletErrors.h"

namespace WalletTest {

void expectWalletError(const std::function<void()>& call, int code, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "expected wallet error " << code << " (" << text << ")";
  } catch (const std::system_error& error) {
    // Categories are compared by address, so an equal number from another error category does not
    // pass.
    EXPECT_EQ(&Quorvane::error::WalletErrorCategory::INSTANCE, &error.code().category())
        << text << ": " << error.what();
    EXPECT_EQ(code, error.code().value()) << text << ": " << error.what();
    EXPECT_EQ(text, error.what());
  }
}

std::string walletErrorMessage(int code) {
  return Quorvane::error::WalletErrorCategory::INSTANCE.message(code);
}

const Quorvane::CoinParameters& coin() {
  // Declared before the parameters because their builder takes it. Both are built on the first
  // call and last until the program ends.
  static Tests::RecordingLogger logger;
  static const Quorvane::CoinParameters parameters = Quorvane::CoinParametersBuilder(logger).build();
  return parameters;
}

std::string readFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Quorvane::ChaCha8Key testKey(unsigned char seed) {
  Quorvane::ChaCha8Key key;
  for (size_t i = 0; i < sizeof(key.key.data); ++i) {
    // The sum is cut to a byte: seed 1 gives 31, 32, 33 and so on. As 31 is odd, two different
    // seeds never start with the same byte.
    key.key.data[i] = static_cast<uint8_t>(seed * 31 + i);
  }
  return key;
}

std::string keyHex(const Quorvane::ChaCha8Key& key) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : key.key.data) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

void createContainer(Quorvane::ContainerFile& file, const std::string& path, const Quorvane::ChaCha8Key& key,
                     unsigned char seed) {
  Crypto::PublicKey viewPublicKey;
  Crypto::SecretKey viewSecretKey;
  std::fill(std::begin(viewPublicKey.data), std::end(viewPublicKey.data), seed);
  // With the default seed 9 the public key is filled with 9 and the secret key with 10; neither is
  // derived from the other.
  std::fill(std::begin(viewSecretKey.data), std::end(viewSecretKey.data), static_cast<uint8_t>(seed + 1));
  file.openOrCreate(path, Quorvane::FileMappedVectorOpenMode::CREATE, Quorvane::CONTAINER_PREFIX_SIZE);
  Quorvane::writeContainerPrefix(file, key, viewPublicKey, viewSecretKey, 1700000000);
}

void Reporter::report(const std::string& line) {
  std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    // write may take only part of the text, so the loop goes on from the first unwritten byte and
    // repeats a call that a signal broke off.
    ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
    if (result == -1 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      // A child that cannot report leaves at once, with a code apart from the 0 and 3 that
      // runChild gives.
      _exit(4);
    }
    written += static_cast<size_t>(result);
  }
}

ChildOutcome runChild(const std::function<void(Reporter&)>& work, std::chrono::microseconds delay) {
  int descriptors[2];
  if (pipe(descriptors) != 0) {
    throw std::runtime_error("pipe failed");
  }

  pid_t child = fork();
  if (child == -1) {
    throw std::runtime_error("fork failed");
  }

  if (child == 0) {
    ::close(descriptors[0]);
    Reporter reporter(descriptors[1]);
    int code = 0;
    try {
      work(reporter);
    } catch (const std::exception& error) {
      reporter.report(std::string("exception ") + error.what());
      code = 3;
    }
    // No destructors and no atexit handlers of the parent's copy run in the child.
    _exit(code);
  }

  ::close(descriptors[1]);
  if (delay.count() >= 0) {
    // A child that ended before the delay stays a zombie until waitpid, so its pid cannot belong
    // to another process yet.
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
  }

  int status = 0;
  while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }

  ChildOutcome outcome;
  outcome.exited = WIFEXITED(status);
  outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
  std::string text;
  char buffer[4096];
  ssize_t count;
  // The parent closed its own write end above, so once the child is gone the reads end at 0 bytes
  // after the buffered text.
  while ((count = ::read(descriptors[0], buffer, sizeof(buffer))) > 0 || (count == -1 && errno == EINTR)) {
    if (count > 0) {
      text.append(buffer, static_cast<size_t>(count));
    }
  }
  ::close(descriptors[0]);

  size_t start = 0;
  // Only text closed by a newline becomes a report: "a\nb\nc" gives a and b, and a tail cut off by
  // the kill is dropped.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    outcome.reports.push_back(text.substr(start, end - start));
  }
  return outcome;
}

std::string readWithIndependentReader(const std::string& path, const Quorvane::ChaCha8Key& key) {
  std::string command = std::string("python3 '") + WALLET_READER_SCRIPT + "' '" + path + "' " + keyHex(key);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::string();
  }

  std::string output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    output.append(buffer, count);
  }

  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // 77: the reader's module is missing; 127: no python3.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 127)) {
      return std::string();
    }
    ADD_FAILURE() << "the independent reader failed on " << path;
    return std::string();
  }
  return output;
}

}
