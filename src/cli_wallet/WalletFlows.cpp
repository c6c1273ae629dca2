/*
 * Turns a choice at the start menu into an open wallet. showStartMenu yields the choice,
 * runStartChoice hands it to one dialogue, and the dialogue collects the file name, password and
 * keys it needs before it calls the engine. The flows that write a new file run their engine calls
 * inside createContainer, which undoes a refused attempt; openWalletFlow loads an existing file
 * and sorts the engine's errors by their text. When a prompt meets the end of input,
 * endOnClosedInput throws StartInputClosed, which passes the std::exception handlers here and ends
 * the session's menu loop. CliOptions is the state that lasts from one round of the menu to the
 * next.
 */
#include "cli_wallet/WalletFlows.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <boost/algorithm/string/trim.hpp>

#include "chain/AccountAddressText.h"
#include "chain/NetworkDefaults.h"
#include "cli_wallet/ColourText.h"
#include "cli_wallet/PrivateKeys.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "mnemonics/Mnemonics.h"
#include "wallet/IConsoleWalletEngine.h"
#include "wallet/WalletContainer.h"

namespace Quorvane {

namespace {

// Printed by createContainer and openWalletFlow just before they give back a result without a
// wallet, which makes runWalletSession show the menu again.
const char RETURNING[] = "Returning to selection screen...";

// Through the dialogue's reader, so the main dispatcher keeps serving while the user types.
std::string readLineOrEnd() {
  std::string line;
  // endOnClosedInput does not return, so the return below is reached only with a line that was
  // really read. An empty line counts as read, and each caller decides what it means.
  if (!readConsoleLine(line)) {
    endOnClosedInput();
  }
  return line;
}

// The flag goes straight to the prompt: the flows that create a container pass true,
// openWalletFlow passes false.
std::string askPassword(bool confirm) {
  PasswordPrompt prompt;
  if (!prompt.read(confirm)) {
    endOnClosedInput();
  }
  return prompt.getPassword();
}

// The error_code overload does not throw; a path that cannot be examined counts as absent. A
// directory of that name counts as existing.
bool fileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// openWalletFlow takes a match as the mark of a view only wallet.
bool isNullKey(const Crypto::SecretKey& key) {
  return key == Crypto::SecretKey{};
}

// The text of any address of this coin, for its length and its first characters.
std::string sampleAddressText() {
  // The key pairs are throwaway: askViewAddress looks only at the length and the first two
  // characters of the encoded text, never at the keys behind it.
  AccountAddress address;
  Crypto::SecretKey secret;
  Crypto::generateKeys(address.spendPublicKey, secret);
  Crypto::generateKeys(address.viewPublicKey, secret);
  // The second generateKeys call has overwritten the first secret, so this one wipe covers both.
  secureWipe(&secret, sizeof(secret));
  return getAccountAddressAsString(ADDRESS_PREFIX, address);
}

void printContactNotice() {
  std::cout << std::endl
            << "Making initial contact with vastrelond." << std::endl
            << "Please wait, this sometimes can take a long time..." << std::endl
            << std::endl;
}

// Runs the steps that write a new container. When the engine refuses, the user is told, the
// engine is closed again and the file it made is removed, so the menu can start over.
bool createContainer(IWallet& wallet, const std::string& fileName, const std::function<void()>& steps) {
  try {
    steps();
    return true;
  } catch (const std::exception& error) {
    // shutdown() doubles as the test of how far the steps got. If it returns, the engine was open
    // on fileName, so the file belongs to this attempt and may go; if it throws, the file is left
    // alone. Closing comes before removing, so the engine no longer works on the file when it is
    // deleted.
    bool made = false;
    try {
      wallet.shutdown();
      made = true;
    } catch (const std::exception&) {
      // Not initialized: the engine made no file, or removed it itself.
    }
    if (made) {
      // A failed removal is not reported. The file then stays, and askNewWalletFile refuses its
      // name on the next try.
      std::error_code ignored;
      std::filesystem::remove(fileName, ignored);
    }
    std::cout << warningText("Failed to create the wallet " + fileName + ": " + error.what()) << std::endl
              << std::endl
              << RETURNING << std::endl
              << std::endl;
    return false;
  }
}

// Asks until the text is an address of this coin's form that decodes.
std::string askViewAddress(AccountAddress& parsed) {
  // One sample serves all rounds of the loop. Length is tested first, then the first two
  // characters, then the full decoding, so that each kind of mistake gets its own message.
  const std::string sample = sampleAddressText();
  const std::string start = sample.substr(0, 2);
  for (;;) {
    std::cout << "Public VSTR address: " << std::flush;
    std::string address = readLineOrEnd();
    // Blanks around a pasted address would otherwise count towards its length and fail the first
    // test.
    boost::algorithm::trim(address);
    if (address.size() != sample.size()) {
      std::cout << warningText("Address is wrong length!") << std::endl
                << "It should be " << sample.size() << " characters long, but it is " << address.size()
                << " characters long!" << std::endl;
      continue;
    }
    if (address.compare(0, 2, start) != 0) {
      std::cout << warningText("Invalid address! It should start with \"" + start + "\"!") << std::endl;
      continue;
    }
    uint64_t prefix;
    // On success parsed holds the public keys of the address; importViewWalletFlow compares its
    // view key with the private one that was typed.
    if (!parseAccountAddressString(prefix, parsed, address)) {
      std::cout << warningText("Failed to parse VSTR address! Ensure you have entered it correctly.") << std::endl;
      continue;
    }
    return address;
  }
}

} // namespace

void endOnClosedInput() {
  // The prompts leave the cursor at the end of their line, so the line is finished first.
  // runWalletSession catches the exception and returns SessionEnd::InputClosed.
  std::cout << std::endl;
  throw StartInputClosed();
}

StartChoice showStartMenu(CliOptions& options) {
  if (!options.startMenuShown) {
    // Set before the options are looked at, so the shortcut can be taken once at most. If the
    // named wallet does not open, the next call shows the menu instead of trying the same file for
    // ever. A password without a file also leads to OpenFile, where askExistingWalletFile then
    // prompts for the name.
    options.startMenuShown = true;
    if (options.fileGiven || options.passwordGiven) {
      return StartChoice::OpenFile;
    }
  }

  for (;;) {
    std::cout << std::endl << "Welcome, please choose an option below:" << std::endl << std::endl;
    const std::pair<const char*, const char*> entries[] = {
        {"G", "Generate a new wallet address"},
        {"O", "Open a wallet already on your system"},
        {"S", "Regenerate your wallet using a seed phrase of words"},
        {"I", "Import your wallet using a View Key and Spend Key"},
        {"V", "Import a view only wallet (Unable to send transactions)"},
    };
    for (const auto& entry : entries) {
      std::cout << "\t[" << infoText(entry.first) << "] - " << entry.second << std::endl;
    }
    std::cout << std::endl << "or, press CTRL_C to exit: " << std::flush;

    std::string line = readLineOrEnd();
    // Only the first character counts, in either case: "o", "O" and "open" all choose OpenFile. An
    // empty line becomes 0 and lands in the default branch. The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF, which a plain char can
    // hold.
    char first = line.empty() ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    switch (first) {
    case 'g':
      return StartChoice::CreateNew;
    case 'o':
      return StartChoice::OpenFile;
    case 's':
      return StartChoice::RestoreFromSeed;
    case 'i':
      return StartChoice::RestoreFromKeys;
    case 'v':
      return StartChoice::AddViewOnly;
    default:
      std::cout << "Unknown command: " << warningText(line) << std::endl;
    }
  }
}

FlowResult runStartChoice(IConsoleWalletEngine& wallet, StartChoice choice, CliOptions& options) {
  std::shared_ptr<WalletInfo> created;
  // openWalletFlow builds its own FlowResult. The other four give a pointer, and a null one is
  // turned into an absent result below, so the session loop sees one kind of failure.
  switch (choice) {
  case StartChoice::OpenFile:
    return openWalletFlow(wallet, options);
  case StartChoice::CreateNew:
    created = createWalletFlow(wallet);
    break;
  case StartChoice::RestoreFromKeys:
    created = importFromKeysFlow(wallet);
    break;
  case StartChoice::RestoreFromSeed:
    created = importFromSeedFlow(wallet);
    break;
  case StartChoice::AddViewOnly:
    created = importViewWalletFlow(wallet);
    break;
  default:
    // The five enumerators all have a case above, so only a value added without one gets here.
    // runWalletSession does not catch this exception around its menu loop.
    throw std::runtime_error("Unimplemented action!");
  }
  if (!created) {
    return FlowResult{};
  }
  return FlowResult{true, created};
}

std::string askNewWalletFile() {
  for (;;) {
    std::cout << "What would you like to call your new wallet?: " << std::flush;
    std::string name = readLineOrEnd();
    // The ending is added whatever was typed: "savings" gives "savings.wallet", and
    // "savings.wallet" gives "savings.wallet.wallet".
    std::string fileName = name + ".wallet";
    // createContainer removes this file after a failed attempt, so a name already in use must not
    // leave this function. For an empty name the file tested is ".wallet"; whichever message
    // appears, the loop asks again.
    if (fileExists(fileName)) {
      std::cout << warningText("A wallet with the filename " + fileName + " already exists!") << std::endl
                << "Try another name." << std::endl;
    } else if (name.empty()) {
      std::cout << warningText("Wallet name can't be blank! Try again.") << std::endl;
    } else {
      return fileName;
    }
  }
}

std::string askExistingWalletFile(CliOptions& options) {
  // Local to the call: each call tries the command line's path once and then prompts. Without the
  // flag a wrong path would be tried again without end.
  bool firstAttempt = true;
  for (;;) {
    std::string name;
    if (firstAttempt && options.fileGiven) {
      name = options.walletPath;
    } else {
      std::cout << "What is the name of the wallet you want to open?: " << std::flush;
      name = readLineOrEnd();
    }
    firstAttempt = false;

    if (name.empty()) {
      std::cout << warningText("Wallet name can't be blank! Try again.") << std::endl;
    } else if (fileExists(name)) {
      // The name as typed wins over the one with the ending: if both "savings" and
      // "savings.wallet" exist, typing "savings" opens the first.
      return name;
    } else if (fileExists(name + ".wallet")) {
      return name + ".wallet";
    } else {
      std::cout << warningText("A wallet with the filename " + name + ".wallet" + " doesn't exist!") << std::endl
                << "Ensure you entered your wallet name correctly." << std::endl;
    }
  }
}

FlowResult openWalletFlow(IConsoleWalletEngine& wallet, CliOptions& options) {
  const std::string fileName = askExistingWalletFile(options);
  bool firstAttempt = true;
  for (;;) {
    // The password of the command line is used for the first round only; after a wrong one the
    // user is asked, while the file name stays fixed for the whole call.
    std::string password = firstAttempt && options.passwordGiven ? options.walletPassword : askPassword(false);
    firstAttempt = false;
    printContactNotice();

    bool loaded = false;
    try {
      wallet.load(fileName, password);
      loaded = true;
      const std::string address = wallet.getAddress(0);
      KeyPair spend = wallet.getAddressSpendKey(size_t(0));
      // The test must come before the wipe, which destroys the value it reads. The spend key is
      // needed for nothing else here, so its copy does not outlive the check.
      const bool viewOnly = isNullKey(spend.secretKey);
      secureWipe(&spend.secretKey, sizeof(spend.secretKey));
      if (!viewOnly) {
        std::cout << std::endl
                  << infoText("Your wallet " + address + " has been successfully opened!") << std::endl
                  << std::endl;
      } else {
        std::cout << std::endl
                  << infoText("Your view only wallet " + address + " has been successfully opened!") << std::endl
                  << std::endl;
        printViewWalletWarning();
      }
      return FlowResult{true, std::make_shared<WalletInfo>(fileName, password, address, viewOnly, wallet)};
    } catch (const std::exception& error) {
      // A file that loaded but cannot serve as a wallet (no address) must not stay open, or
      // every later choice of the menu would find the engine taken.
      if (loaded) {
        // A second error from the shutdown is dropped, so the one that caused the failure is what
        // gets reported below.
        try {
          wallet.shutdown();
        } catch (const std::exception&) {
        }
      }
      // Errors are told apart by the exact text of what(). If the wording changes in the engine, a
      // wrong password falls through to the "Unexpected error" branch and ends the dialogue. Only
      // a recognized wrong password stays in the loop; every other text leads back to the menu.
      const std::string text = error.what();
      if (text == "Restored view public key doesn't correspond to secret key: The password is wrong" ||
          text == "Restored spend public key doesn't correspond to secret key: The password is wrong" ||
          text == ": The password is wrong") {
        std::cout << warningText("Incorrect password! Try again.") << std::endl;
        continue;
      }
      if (text == "MemoryMappedFile::open: The process cannot access the file because it is being used by another "
                  "process.") {
        std::cout << warningText("Could not open wallet! It is already open in another process.") << std::endl
                  << warningText("Check with a task manager that you don't have pursecli open twice.") << std::endl
                  << warningText("Also check you don't have another wallet program open, such as a GUI wallet or "
                                 "paygated.")
                  << std::endl
                  << std::endl;
      } else if (text == "Unsupported wallet version: Wrong version") {
        std::cout << warningText("Could not open wallet file! It doesn't appear to be a valid wallet!") << std::endl
                  << warningText("Ensure you are opening a wallet file, and the file has not gotten corrupted.")
                  << std::endl
                  << warningText("Try reimporting via keys, and always close pursecli with the exit command to "
                                 "prevent corruption.")
                  << std::endl
                  << std::endl;
      } else {
        std::cout << "Unexpected error: " << text << std::endl
                  << "Please report this error message and what you did to cause it." << std::endl
                  << std::endl;
      }
      std::cout << RETURNING << std::endl << std::endl;
      return FlowResult{};
    }
  }
}

void printViewWalletWarning() {
  std::cout << infoText("Please remember that when using a view wallet you can only view incoming transactions!")
            << std::endl
            << "This means if you received 100 VSTR and then sent 50 VSTR, your balance would appear to still be "
               "100 VSTR."
            << std::endl
            << "To effectively use a view wallet, you should only deposit to this wallet." << std::endl
            << "If you have since needed to withdraw, send your remaining balance to a new wallet, and import this "
               "as a new view wallet so your balance can be correctly observed."
            << std::endl
            << std::endl;
}

void printNewWalletKeys(IWallet& wallet) {
  // The address is read back from the engine, so it must already hold address 0; createWalletFlow
  // calls this only after createContainer has succeeded.
  std::cout << "Welcome to your new wallet, here is your payment address:" << std::endl
            << infoText(wallet.getAddress(0)) << std::endl
            << std::endl
            << "Please copy your secret keys and mnemonic seed and store them in a secure location: " << std::endl;
  showPrivateKeys(wallet, false);
  std::cout << std::endl;
}

std::shared_ptr<WalletInfo> createWalletFlow(IConsoleWalletEngine& wallet) {
  const std::string fileName = askNewWalletFile();
  const std::string password = askPassword(true);

  Crypto::PublicKey spendPublicKey;
  Crypto::SecretKey spendSecretKey;
  // The keys are made after the last prompt, so StartInputClosed cannot leave this function while
  // they lie in memory.
  Crypto::generateKeys(spendPublicKey, spendSecretKey);
  Crypto::SecretKey viewSecretKey;
  // The view key follows from the spend key alone. importFromSeedFlow repeats the same derivation,
  // which is how a seed brings back both keys.
  Crypto::generateDeterministicKeys(spendSecretKey, viewSecretKey);

  std::string address;
  // createContainer runs the steps before it returns, so capturing the local keys by reference
  // works and the wipes below come after their last use. address is set only if both engine calls
  // succeed.
  bool created = createContainer(wallet, fileName, [&] {
    wallet.initializeWithViewKey(fileName, password, viewSecretKey);
    address = wallet.createAddress(spendSecretKey);
  });
  // createContainer turns the engine's std::exception into false, so the wipes are reached on
  // success and on refusal alike. They stand before the test of created for that reason.
  secureWipe(&spendSecretKey, sizeof(spendSecretKey));
  secureWipe(&viewSecretKey, sizeof(viewSecretKey));
  if (!created) {
    return nullptr;
  }

  printNewWalletKeys(wallet);
  std::cout << warningText("If you lose these your wallet cannot be recreated!") << std::endl << std::endl;
  return std::make_shared<WalletInfo>(fileName, password, address, false, wallet);
}

Crypto::SecretKey askSecretKey(const std::string& prompt) {
  for (;;) {
    std::cout << prompt << std::flush;
    std::string line = readLineOrEnd();
    boost::algorithm::trim(line);

    Crypto::SecretKey key;
    Crypto::PublicKey publicKey;
    size_t size = 0;
    bool accepted = false;
    // The tests go from cheap to strict: 64 characters, then hexadecimal that fills the key
    // exactly (64 digits make 32 bytes), then a key from which a public key can be computed. The
    // last one refuses text that is well-formed hexadecimal but no usable private key.
    if (line.size() != 64) {
      std::cout << warningText("Invalid private key, should be 64 characters! Try again.") << std::endl;
    } else if (!Common::fromHex(line, key.data, sizeof(key.data), size) || size != sizeof(key.data)) {
      std::cout << warningText("Invalid private key, failed to parse! Ensure you entered it correctly.") << std::endl;
    } else if (!Crypto::secretKeyToPublicKey(key, publicKey)) {
      std::cout << "Invalid private key, failed to parse! Ensure you entered it correctly." << std::endl;
    } else {
      accepted = true;
    }
    // Done before the result is acted on, so the typed text is wiped for accepted and refused
    // input alike.
    wipeString(line);
    if (accepted) {
      return key;
    }
    // A refused key can still hold decoded bytes, for example when the hexadecimal was read but no
    // public key came of it.
    secureWipe(&key, sizeof(key));
  }
}

std::shared_ptr<WalletInfo> restoreFromSecretKeys(IConsoleWalletEngine& wallet, const Crypto::SecretKey& spendSecretKey,
                                                  const Crypto::SecretKey& viewSecretKey) {
  // The keys belong to the caller, which wipes them after this returns; this function only reads
  // them.
  const std::string fileName = askNewWalletFile();
  const std::string password = askPassword(true);
  printContactNotice();

  std::string address;
  if (!createContainer(wallet, fileName, [&] {
        wallet.initializeWithViewKey(fileName, password, viewSecretKey);
        address = wallet.createAddress(spendSecretKey);
      })) {
    return nullptr;
  }

  std::cout << infoText("\nYour wallet " + address + " has been successfully imported!") << std::endl << std::endl;
  return std::make_shared<WalletInfo>(fileName, password, address, false, wallet);
}

std::shared_ptr<WalletInfo> importFromKeysFlow(IConsoleWalletEngine& wallet) {
  Crypto::SecretKey spendSecretKey = askSecretKey("Private Spend Key: ");
  Crypto::SecretKey viewSecretKey = askSecretKey("Private View Key: ");
  // Both keys go on as typed; nothing is derived here, unlike in importFromSeedFlow. A null result
  // is returned unchanged after the wipes.
  auto result = restoreFromSecretKeys(wallet, spendSecretKey, viewSecretKey);
  secureWipe(&spendSecretKey, sizeof(spendSecretKey));
  secureWipe(&viewSecretKey, sizeof(viewSecretKey));
  return result;
}

std::shared_ptr<WalletInfo> importFromSeedFlow(IConsoleWalletEngine& wallet) {
  Crypto::SecretKey spendSecretKey;
  for (;;) {
    std::cout << "Mnemonic Phrase (25 words): " << std::flush;
    std::string phrase = readLineOrEnd();
    boost::algorithm::trim(phrase);
    // The decoded spend key is written to the second argument. It is used only after a true
    // result; otherwise the loop asks for the whole phrase again.
    bool valid = Mnemonics::validateEnglishSeed(phrase, spendSecretKey);
    // The phrase is worth as much as the spend key it encodes, so it is wiped before the loop
    // either ends or repeats.
    wipeString(phrase);
    if (valid) {
      break;
    }
  }

  Crypto::SecretKey viewSecretKey;
  // The phrase yields only the spend key. Deriving the view key exactly as createWalletFlow does
  // makes the restored wallet match the one first created.
  Crypto::generateDeterministicKeys(spendSecretKey, viewSecretKey);
  auto result = restoreFromSecretKeys(wallet, spendSecretKey, viewSecretKey);
  secureWipe(&spendSecretKey, sizeof(spendSecretKey));
  secureWipe(&viewSecretKey, sizeof(viewSecretKey));
  return result;
}

std::shared_ptr<WalletInfo> importViewWalletFlow(IConsoleWalletEngine& wallet) {
  Crypto::SecretKey viewSecretKey;
  std::string address;
  for (;;) {
    // A mismatch repeats both questions, since either the key or the address may be the wrong one.
    viewSecretKey = askSecretKey("Private View Key: ");
    AccountAddress parsed;
    address = askViewAddress(parsed);
    // A key of another address would give a wallet that never sees a single transfer.
    Crypto::PublicKey viewPublicKey;
    // The order matters: viewPublicKey is filled by the first call and compared only if that call
    // succeeded.
    if (Crypto::secretKeyToPublicKey(viewSecretKey, viewPublicKey) && viewPublicKey == parsed.viewPublicKey) {
      break;
    }
    std::cout << warningText("The private view key does not belong to this address!") << std::endl
              << "Enter the private view key and the address of the same wallet." << std::endl;
  }

  const std::string fileName = askNewWalletFile();
  const std::string password = askPassword(true);
  // The container gets the address and the view key but no spend key, so there is no createAddress
  // step as in the other flows.
  bool created =
      createContainer(wallet, fileName, [&] { wallet.initializeViewOnly(fileName, password, address, viewSecretKey); });
  secureWipe(&viewSecretKey, sizeof(viewSecretKey));
  if (!created) {
    return nullptr;
  }

  std::cout << infoText("\nYour view wallet " + address + " has been successfully imported!") << std::endl << std::endl;
  printViewWalletWarning();
  // The address is taken from the engine rather than from the typed text. The flag true marks the
  // wallet as view only, which openWalletFlow works out from the spend key when the file is opened
  // later.
  return std::make_shared<WalletInfo>(fileName, password, wallet.getAddress(0), true, wallet);
}

} // namespace Quorvane
