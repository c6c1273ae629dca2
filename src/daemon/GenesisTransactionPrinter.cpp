/*
 * Turns the reward addresses given as options into a printed configuration line holding the hex of
 * a serialized genesis transaction. Every address is parsed before the transaction is built, so
 * one bad address ends the call with only its message printed.
 */
#include "daemon/GenesisTransactionPrinter.h"

#include <iostream>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParametersBuilder.h"
#include "common/StringTools.h"
#include "daemon/DaemonOptions.h"

namespace Quorvane {

void printGenesisTransaction(const boost::program_options::variables_map& values, Logging::LoggerManager& logger) {
  std::vector<std::string> addressTexts = Common::getOptionValue(values, DaemonOptions::GENESIS_BLOCK_REWARD_ADDRESS);

  CoinParametersBuilder builder(logger);
  // The addresses are parsed by parameters built with this option applied.
  builder.blockExplorer(Common::getOptionValue(values, DaemonOptions::ENABLE_BLOCKEXPLORER));
  CoinParameters parameters = builder.build();

  std::vector<AccountAddress> targets;
  for (const std::string& text : addressTexts) {
    AccountAddress address;
    if (!parameters.parseAccountAddress(text, address)) {
      std::cout << "Failed to parse address: " << text << std::endl;
      return;
    }

    targets.push_back(address);
  }

  // Without addresses the loop above does nothing, so the missing option is caught here.
  if (targets.empty()) {
    std::cout << "Error: genesis block reward addresses are not defined" << std::endl;
    return;
  }

  Transaction transaction = CoinParametersBuilder(logger).buildGenesisCoinbase(targets);
  std::string hex = Common::toHex(makeBinaryArray(transaction));
  std::cout << "Modify this line into your coin configuration file as is: " << std::endl;
  // The quotes and the trailing comma are part of the output, so the line can be pasted between
  // other members.
  std::cout << "\"GENESIS_COINBASE_TX_HEX\":\"" << hex << "\"," << std::endl;
}

}
