/*
 * Tests how a payment or a fusion is put together, from the choice of outputs to the finished
 * transaction. Most tests run a table of cases through one step, such as selecting outputs, asking
 * for decoys, building rings or splitting amounts; the payment tests run the steps together
 * through prepareTransaction. The fixture joins the builder to a fake node, a recording logger and
 * a stop flag. Keys come from small fixed numbers, but the draws are random unless the
 * process-wide generator is pinned, so the checks are mostly on counts, sums and sets and not on
 * which output was picked.
 */
#include "wallet/WalletTransactionBuilder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/HashText.h"
#include "crypto/Keys.h"
#include "crypto/Random.h"
#include "crypto/RandomState.h"
#include "logging/LogChannel.h"
#include "node_access/FakeNode.h"
#include "node_access/NodeErrors.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletTestSupport.h"

using namespace Quorvane;
using Quorvane::Testing::FakeNode;

namespace {

using WalletTest::expectWalletError;
using WalletTest::walletErrorMessage;

// Keys that stay the same from run to run: a small reduced scalar.
Crypto::SecretKey secretOf(uint8_t number) {
  Crypto::SecretKey key = {};
  // Read as a little-endian scalar, number 2 gives 0x1102. The second byte keeps the key from
  // being zero even for number 0.
  key.data[0] = number;
  key.data[1] = 0x11;
  return key;
}

Crypto::PublicKey publicOf(uint8_t number) {
  Crypto::PublicKey key;
  EXPECT_TRUE(Crypto::secretKeyToPublicKey(secretOf(number), key));
  return key;
}

OutputRecord outputOf(uint64_t amount, uint32_t globalIndex) {
  OutputRecord output;
  output.type = KEY_OUTPUT_TYPE;
  output.amount = amount;
  output.globalOutputIndex = globalIndex;
  // The key is only a marker made of 0xee and the index's low byte. No wallet key leads to it, so
  // these outputs serve the selection and ring tests; payments that get signed use ownOutput.
  output.outputKey.data[0] = 0xee;
  output.outputKey.data[1] = static_cast<uint8_t>(globalIndex);
  output.outputInTransaction = 3;
  return output;
}

COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount candidatesOf(uint64_t amount,
                                                                        const std::vector<uint32_t>& globalIndexes) {
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
  entry.amount = amount;
  for (uint32_t index : globalIndexes) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry out = {};
    out.global_amount_index = index;
    // Decoy keys start with their index and the keys of outputOf with 0xee, so a ring shows
    // whether the real output's key stands at the real position.
    out.out_key.data[0] = static_cast<uint8_t>(index);
    entry.outs.push_back(out);
  }
  return entry;
}

std::vector<uint32_t> ringIndexes(const RingInputInfo& info) {
  std::vector<uint32_t> result;
  for (const auto& member : info.ring) {
    result.push_back(member.globalOutputIndex);
  }
  return result;
}

// Decoys with valid keys, the same for every amount and at most 20 of them: candidate k has
// global index 900 - 7k.
std::error_code fixedDecoys(const std::vector<uint64_t>& amounts, uint16_t count, RandomOutputs& result) {
  for (uint64_t amount : amounts) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
    entry.amount = amount;
    // The cap lets a test run short of decoys: a mixin of 40 asks for 41 and gets 20. The indexes
    // fall from 900 to 767, so they arrive in descending order and stay clear of the payments' own
    // outputs, which start at 40.
    for (uint16_t k = 0; k < count && k < 20; ++k) {
      entry.outs.push_back({static_cast<uint32_t>(900 - 7 * k), publicOf(static_cast<uint8_t>(100 + k))});
    }
    result.push_back(entry);
  }
  return std::error_code();
}

std::vector<uint64_t> outputAmounts(const ITransaction& transaction) {
  // The amounts are read back from the serialized bytes, so the tests see what the transaction
  // really holds and not the builder's record of it.
  Transaction parsed = parseBinaryArray<Transaction>(transaction.getTransactionData());
  std::vector<uint64_t> amounts;
  for (const auto& output : parsed.outputs) {
    amounts.push_back(output.amount);
  }
  return amounts;
}

std::vector<std::pair<uint64_t, size_t>> inputAmountsAndRingSizes(const ITransaction& transaction) {
  Transaction parsed = parseBinaryArray<Transaction>(transaction.getTransactionData());
  std::vector<std::pair<uint64_t, size_t>> inputs;
  for (const auto& input : parsed.inputs) {
    // std::get throws for an input of another kind, which fails the test. A key input has one
    // offset for each ring member, so the number of offsets is the ring size.
    const KeyInput& key = std::get<KeyInput>(input);
    inputs.emplace_back(key.amount, key.keyOffsets.size());
  }
  return inputs;
}

// Sets the process-wide generator to a fixed state for the life of the object, then puts the
// state it had back, so that the draws of other tests never repeat these.
class PinnedRandomSource {
public:
  PinnedRandomSource() {
    // The lock covers the saving and replacing of the state, not the life of the object. A draw by
    // another thread in between would still shift the sequence.
    std::lock_guard<std::mutex> lock(Crypto::randomMutex);
    std::memcpy(saved, Crypto::RandomState::lanes(), sizeof(saved));
    for (size_t i = 0; i < Crypto::KECCAK_STATE_LANES; ++i) {
      // Lane 0 gets the constant and lane 1 its double, so the lanes differ from one another. The
      // hashes in the pinned test depend on this pattern and change with it.
      Crypto::RandomState::lanes()[i] = 0x0123456789abcdefull * (i + 1);
    }
  }
  ~PinnedRandomSource() {
    std::lock_guard<std::mutex> lock(Crypto::randomMutex);
    std::memcpy(Crypto::RandomState::lanes(), saved, sizeof(saved));
  }
  // A copy would put the saved state back a second time, at some later point, and make the
  // generator repeat its draws.
  PinnedRandomSource(const PinnedRandomSource&) = delete;
  PinnedRandomSource& operator=(const PinnedRandomSource&) = delete;

private:
  uint64_t saved[Crypto::KECCAK_STATE_LANES];
};

// A builder over the default coin, logging as the engine does, asking a fake node for its
// decoys and waiting for the answer.
class WalletTransactionBuilderTest : public ::testing::Test {
protected:
  void SetUp() override {
    BlockShortEntry genesis;
    genesis.blockHash = parameters.genesisBlockHash();
    node.setBlocks({genesis});
    // The callback refers to this local promise, so SetUp has to wait for it before it returns.
    // The wait also means that no test starts before the node has answered.
    std::promise<void> ready;
    node.init([&](std::error_code) { ready.set_value(); });
    ready.get_future().get();

    // The two records differ in their spend keys, 2 and 3, and are used with the same view keys,
    // as two addresses of one wallet.
    record.spendSecretKey = secretOf(2);
    record.spendPublicKey = publicOf(2);
    otherRecord.spendSecretKey = secretOf(3);
    otherRecord.spendPublicKey = publicOf(3);
  }

  // An output of the record that its keys can spend: output `index` of one transaction with
  // the fixed transaction key.
  OutputRecord ownOutput(const WalletRecord& owner, uint64_t amount, uint32_t globalIndex, uint32_t index) {
    Crypto::KeyDerivation derivation;
    // This is the sender's side of the derivation: the view public key with the transaction's
    // secret key 50. The view secret key with transactionPublicKey gives the same value, which is
    // what makes the output spendable with the keys from viewKeys().
    EXPECT_TRUE(Crypto::generateKeyDerivation(viewPublicKey, secretOf(50), derivation));
    OutputRecord output;
    output.type = KEY_OUTPUT_TYPE;
    output.amount = amount;
    output.globalOutputIndex = globalIndex;
    output.outputInTransaction = index;
    output.transactionPublicKey = publicOf(50);
    // The index goes into the key, so outputs of one owner need different indexes to have
    // different keys.
    EXPECT_TRUE(Crypto::derivePublicKey(derivation, index, owner.spendPublicKey, output.outputKey));
    return output;
  }

  SpendableOutputs sourceOf(const WalletRecord& owner, const std::vector<uint64_t>& amounts, uint32_t firstIndex = 40) {
    SpendableOutputs source;
    // The source keeps a pointer to the record, so the record must outlive it.
    source.wallet = &owner;
    for (uint32_t i = 0; i < amounts.size(); ++i) {
      // Global indexes go up in steps of 3: three amounts from firstIndex 10 get 10, 13 and 16.
      // Callers that mix two owners choose starts far enough apart for the ranges not to meet.
      source.outputs.push_back(ownOutput(owner, amounts[i], firstIndex + i * 3, i));
    }
    return source;
  }

  TransferRequest payment(uint64_t amount, uint16_t mixin) const {
    TransferRequest request;
    request.destinations = {{parameters.formatAccountAddress(stranger), amount}};
    // The expected values below count on this fee: a payment of 490 needs exactly 500.
    request.fee = 10;
    request.mixin = mixin;
    return request;
  }

  ContainerViewKeys viewKeys() const { return {viewPublicKey, viewSecretKey}; }

  Tests::RecordingLogger coinLogger;
  CoinParameters parameters = CoinParametersBuilder(coinLogger).build();
  Tests::RecordingLogger logger;
  Logging::LogChannel channel{logger, "WalletGreen/test"};
  FakeNode node;
  bool stopped = false;
  // Members are built in the order written, so the builder stands after the parameters, channel,
  // node and flag that it and its callbacks use, and is destroyed before them.
  WalletTransactionBuilder builder{parameters, [this](Logging::LogLevel level) { return channel(level); },
                                   [this] {
                                     // A test sets the flag to play a stopped engine; the error
                                     // then comes out of the builder's own call.
                                     if (stopped) {
                                       error::throwWalletError(error::OPERATION_CANCELLED);
                                     }
                                   },
                                   [this](const std::vector<uint64_t>& amounts, uint16_t count, RandomOutputs& reply) {
                                     // The node answers through a callback while the builder
                                     // expects a returned code. Waiting on the future joins the
                                     // two and keeps the promise and the reply alive until the
                                     // answer is in.
                                     std::promise<std::error_code> answered;
                                     node.getRandomOutsByAmounts(
                                         std::vector<uint64_t>(amounts), count, reply,
                                         [&answered](std::error_code code) { answered.set_value(code); });
                                     return answered.get_future().get();
                                   }};
  const Crypto::SecretKey viewSecretKey = secretOf(1);
  const Crypto::PublicKey viewPublicKey = publicOf(1);
  WalletRecord record;
  WalletRecord otherRecord;
  AccountAddress stranger{publicOf(60), publicOf(61)};
  AccountAddress donee{publicOf(62), publicOf(63)};
  // Spend key 2 and view key 1 make the address of `record`, so the change returns to the address
  // that pays.
  AccountAddress change{publicOf(2), publicOf(1)};
};

// ---- output selection

TEST_F(WalletTransactionBuilderTest, selectionTakesDustOnlyWhenAllowedAndOneDustOutputAlways) {
  SpendableOutputs source;
  source.wallet = &record;
  // Six usual outputs of 100 and two dust outputs of 1 make 602 in all. Their global indexes
  // differ, so the set below catches an output that is taken twice.
  for (uint32_t i = 0; i < 6; ++i) {
    source.outputs.push_back(outputOf(100, i));
  }
  source.outputs.push_back(outputOf(1, 50));
  source.outputs.push_back(outputOf(1, 51));
  struct Case {
    const char* name;
    uint64_t needed;
    bool dustAllowed;
    size_t dustTaken;
    size_t usualTaken;
    uint64_t found;
  };
  // A need of 250 takes three outputs of 100, and allowed dust adds a 1 for 301. A need of 601
  // uses up the six usual outputs at 600 and one dust output closes the gap. For 1000 everything
  // goes and the result is 602: a shortfall shows only in the returned sum, so the caller has to
  // compare it with the need.
  const std::vector<Case> cases = {
      {"usual outputs cover it; one dust output still goes", 250, true, 1, 3, 301},
      {"dust not allowed", 250, false, 0, 3, 300},
      {"nothing needed: no usual output, one dust output", 0, true, 1, 0, 1},
      {"nothing needed, no dust", 0, false, 0, 0, 0},
      {"more than the usual outputs: dust makes up the rest", 601, true, 1, 6, 601},
      {"more than everything", 1000, true, 2, 6, 602},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::vector<SelectedOutput> selected;
    uint64_t found = WalletTransactionBuilder::selectTransfers(testCase.needed, testCase.dustAllowed,
                                                               parameters.defaultDustThreshold(), {source}, selected);
    EXPECT_EQ(testCase.found, found);
    size_t dust = 0;
    std::set<uint32_t> distinct;
    for (size_t i = 0; i < selected.size(); ++i) {
      EXPECT_EQ(&record, selected[i].wallet);
      distinct.insert(selected[i].output.globalOutputIndex);
      if (selected[i].output.amount == 1) {
        ++dust;
      } else {
        EXPECT_EQ(0u, dust) << "usual outputs come before dust";
      }
    }
    EXPECT_EQ(selected.size(), distinct.size());
    EXPECT_EQ(testCase.dustTaken, dust);
    EXPECT_EQ(testCase.usualTaken, selected.size() - dust);
  }

  // Every order of draws comes up: the selection is not a fixed walk of the list.
  std::set<uint32_t> firstDrawn;
  // An even draw misses a given one of the six in all 200 rounds with a chance of about (5/6)^200,
  // near 10^-16, so a failure here points to the selection and not to bad luck.
  for (int round = 0; round < 200 && firstDrawn.size() < 6; ++round) {
    std::vector<SelectedOutput> selected;
    // A need of 1 still takes a whole output of 100, so there is an element for at(0).
    WalletTransactionBuilder::selectTransfers(1, false, 1, {source}, selected);
    firstDrawn.insert(selected.at(0).output.globalOutputIndex);
  }
  EXPECT_EQ(6u, firstDrawn.size());
}

TEST_F(WalletTransactionBuilderTest, equalAmountsOfSeveralAddressesAreDrawnOnceEachWithTheirOwnRecord) {
  // Three outputs of 100 in each address; the dust threshold is 1.
  SpendableOutputs first = sourceOf(record, {100, 100, 100}, 10);
  SpendableOutputs second = sourceOf(otherRecord, {100, 100, 100}, 20);
  struct Case {
    const char* name;
    uint64_t needed;
    size_t taken;
    uint64_t found;
  };
  // All six outputs tie at 100, so the number taken is the need divided by 100 and rounded up: 250
  // takes three and finds 300.
  const std::vector<Case> cases = {
      {"one output covers it", 100, 1, 100},
      {"the tie is broken by the draw, not by the address order", 250, 3, 300},
      {"exactly everything", 600, 6, 600},
      {"more than everything: all of it, short of the need", 601, 6, 600},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::vector<SelectedOutput> selected;
    EXPECT_EQ(testCase.found,
              WalletTransactionBuilder::selectTransfers(testCase.needed, false, 1, {first, second}, selected));
    ASSERT_EQ(testCase.taken, selected.size());
    std::set<uint32_t> distinct;
    for (const auto& output : selected) {
      distinct.insert(output.output.globalOutputIndex);
      // Outputs 10, 13, 16 are the first address's, 20, 23, 26 the second's.
      EXPECT_EQ(output.output.globalOutputIndex < 20 ? &record : &otherRecord, output.wallet);
    }
    EXPECT_EQ(selected.size(), distinct.size());
  }

  std::set<const WalletRecord*> firstOwners;
  // Each owner holds half of the tied outputs. A selection that walked the addresses in order
  // would put the same owner first in all 200 rounds.
  for (int round = 0; round < 200 && firstOwners.size() < 2; ++round) {
    std::vector<SelectedOutput> selected;
    WalletTransactionBuilder::selectTransfers(100, false, 1, {first, second}, selected);
    firstOwners.insert(selected.at(0).wallet);
  }
  EXPECT_EQ(2u, firstOwners.size()) << "either address's output comes first";
}

// ---- decoy rings

TEST_F(WalletTransactionBuilderTest, ringsHoldMixinPlusOneMembersInIndexOrder) {
  struct Case {
    const char* name;
    uint16_t mixin;
    uint32_t real;
    std::vector<uint32_t> candidates;
    std::vector<uint32_t> ring;
    size_t realPosition;
  };
  // The expected rings follow from sorting the candidates, dropping the real index and repeats,
  // keeping the lowest `mixin` of them and putting the real output in its place. For mixin 3 and
  // real output 20, the candidates {40, 30, 5, 9} sort to 5, 9, 30, 40; the first three stay and
  // 20 goes in at position 2, which gives 5, 9, 20, 30.
  const std::vector<Case> cases = {
      {"the real output among the candidates is skipped", 3, 20, {40, 20, 5, 9}, {5, 9, 20, 40}, 2},
      {"without it the highest candidate is left out", 3, 20, {40, 30, 5, 9}, {5, 9, 20, 30}, 2},
      {"the real output lowest", 2, 1, {7, 3, 8}, {1, 3, 7}, 0},
      {"the real output highest", 2, 99, {7, 3, 8}, {3, 7, 99}, 2},
      {"a repeated candidate counts once", 2, 50, {7, 7, 3, 9}, {3, 7, 50}, 2},
      {"mixin 0 without candidates", 0, 12, {}, {12}, 0},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    SelectedOutput selected{outputOf(100, testCase.real), &record};
    RandomOutputs random;
    // Without candidates the reply stays empty, with no entry at all for the amount. Mixin 0 has
    // to work with that and give a ring of the real output alone.
    if (!testCase.candidates.empty()) {
      random.push_back(candidatesOf(100, testCase.candidates));
    }
    std::vector<SigningInput> inputs;
    builder.buildRingInputs({selected}, random, testCase.mixin, inputs);
    ASSERT_EQ(1u, inputs.size());
    EXPECT_EQ(testCase.ring, ringIndexes(inputs[0].info));
    EXPECT_EQ(testCase.realPosition, inputs[0].info.realOutput.ringPosition);
    EXPECT_EQ(selected.output.outputKey, inputs[0].info.ring[testCase.realPosition].targetKey);
    // outputOf sets outputInTransaction to 3; the ring input has to carry it along unchanged.
    EXPECT_EQ(3u, inputs[0].info.realOutput.outputIndexInTransaction);
    EXPECT_EQ(&record, inputs[0].wallet);
  }

  // Too few distinct decoys never give a smaller ring.
  for (const auto& candidates : std::vector<std::vector<uint32_t>>{{7, 7, 7, 20}, {20, 3}, {}}) {
    // The real index is 20 and three decoys are needed. {7, 7, 7, 20} leaves one once the repeats
    // and the real output are gone, {20, 3} leaves one and the empty list none.
    SelectedOutput selected{outputOf(100, 20), &record};
    RandomOutputs random;
    random.push_back(candidatesOf(100, candidates));
    std::vector<SigningInput> inputs;
    expectWalletError([&] { builder.buildRingInputs({selected}, random, 3, inputs); }, error::MIXIN_COUNT_TOO_BIG,
                      walletErrorMessage(error::MIXIN_COUNT_TOO_BIG));
  }
}

TEST_F(WalletTransactionBuilderTest, randomOutputsRepliesAreCheckedBeforeRingsAreBuilt) {
  // The amount 100 stands here twice on purpose. The request names an amount once for each input,
  // without merging equal ones, and the reply is matched to it position by position.
  const std::vector<SelectedOutput> selected = {
      {outputOf(100, 1), &record}, {outputOf(5000, 2), &record}, {outputOf(100, 3), &record}};
  const std::error_code networkError = make_error_code(error::NodeErrorCode::NetworkError);
  struct Case {
    const char* name;
    std::function<std::error_code(const std::vector<uint64_t>&, uint16_t, RandomOutputs&)> answer;
    std::error_code expected;
    std::string text;
  };
  // Gives each requested amount as many candidates as were asked for, from index 100 up. That is
  // clear of the real indexes 1 to 3, so the rings can be filled.
  auto full = [](const std::vector<uint64_t>& amounts, uint16_t count, RandomOutputs& result) {
    for (uint64_t amount : amounts) {
      std::vector<uint32_t> indexes;
      for (uint32_t i = 0; i < count; ++i) {
        indexes.push_back(100 + i);
      }
      result.push_back(candidatesOf(amount, indexes));
    }
  };
  const std::vector<Case> cases = {
      {"a full reply",
       [&](const auto& a, uint16_t c, RandomOutputs& r) {
         full(a, c, r);
         return std::error_code();
       },
       {},
       ""},
      {"one amount short",
       [&](const auto& a, uint16_t c, RandomOutputs& r) {
         full(a, c, r);
         r.pop_back();
         return std::error_code();
       },
       error::make_error_code(error::INTERNAL_WALLET_ERROR),
       "The node's random outputs do not match the request: " + walletErrorMessage(error::INTERNAL_WALLET_ERROR)},
      {"amounts in another order",
       [&](const auto& a, uint16_t c, RandomOutputs& r) {
         full(a, c, r);
         // Each entry is still complete and their number is right, so only the comparison of
         // amounts at each position can find this mismatch.
         std::swap(r[0], r[1]);
         return std::error_code();
       },
       error::make_error_code(error::INTERNAL_WALLET_ERROR),
       "The node's random outputs do not match the request: " + walletErrorMessage(error::INTERNAL_WALLET_ERROR)},
      {"an empty reply", [&](const auto&, uint16_t, RandomOutputs&) { return std::error_code(); },
       error::make_error_code(error::INTERNAL_WALLET_ERROR),
       "The node's random outputs do not match the request: " + walletErrorMessage(error::INTERNAL_WALLET_ERROR)},
      {"too few candidates wins over the node's error",
       [&](const auto& a, uint16_t c, RandomOutputs& r) {
         full(a, c, r);
         // The third amount is left with 3 of the 4 candidates asked for. These would still fill a
         // ring of mixin 3, as none is the real output, but the reply is measured against the
         // request. The shortage is reported although the call failed as well.
         r[2].outs.pop_back();
         return networkError;
       },
       error::make_error_code(error::MIXIN_COUNT_TOO_BIG), walletErrorMessage(error::MIXIN_COUNT_TOO_BIG)},
      {"the node's error", [&](const auto&, uint16_t, RandomOutputs&) { return networkError; }, networkError,
       networkError.message()},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    node.setRandomOutputsAnswer(testCase.answer);
    RandomOutputs random;
    // One loop serves both outcomes. Without an exception the expected code must be empty and the
    // reply must be good enough for rings; with one, the code and text must match and `random`
    // must be empty, so a rejected reply does not reach the caller.
    try {
      builder.requestRandomOutputs(selected, 3, random);
      EXPECT_FALSE(testCase.expected);
      ASSERT_EQ(3u, random.size());
      std::vector<SigningInput> inputs;
      builder.buildRingInputs(selected, random, 3, inputs);
      EXPECT_EQ(3u, inputs.size());
    } catch (const std::system_error& failure) {
      EXPECT_EQ(testCase.expected, failure.code());
      EXPECT_EQ(testCase.text, failure.what());
      EXPECT_TRUE(random.empty());
    }
    auto requested = node.lastRandomOutputsRequest();
    EXPECT_EQ((std::vector<uint64_t>{100, 5000, 100}), requested.first);
    // Mixin 3 asks for 4 outputs. The extra one fills the gap when the node happens to return the
    // real output among the decoys.
    EXPECT_EQ(4u, requested.second);
  }
  EXPECT_TRUE(logger.has(Logging::ERROR, "Mixin is too big: 4"));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to get random outputs: "));
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Random outputs received"));
}

TEST_F(WalletTransactionBuilderTest, noNodeCallStartsForAStoppedEngineOrAMixinTheNodeCannotCount) {
  const std::vector<SelectedOutput> selected = {{outputOf(100, 1), &record}};
  struct Case {
    const char* name;
    bool stopped;
    uint16_t mixin;
    int code;
    const char* logged;
  };
  // One output more than the mixin is requested, so 65535 needs 65536, which would wrap to 0 in
  // the 16-bit count. The second case breaks both rules at once and shows that the stop is checked
  // first.
  const std::vector<Case> cases = {
      {"stopped", true, 3, error::OPERATION_CANCELLED, nullptr},
      {"stopped comes before the count", true, 65535, error::OPERATION_CANCELLED, nullptr},
      {"65536 outputs do not fit the node's count", false, 65535, error::MIXIN_COUNT_TOO_BIG,
       "Mixin is too big: 65536"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    stopped = testCase.stopped;
    RandomOutputs random;
    expectWalletError([&] { builder.requestRandomOutputs(selected, testCase.mixin, random); }, testCase.code,
                      walletErrorMessage(testCase.code));
    if (testCase.logged != nullptr) {
      EXPECT_TRUE(logger.has(Logging::ERROR, testCase.logged));
    }
  }
  // Checked after all the cases, so a single one that reached the node would fail here. The log
  // check shows that the refusal comes even before the request is announced.
  EXPECT_EQ(0u, node.callCount("getRandomOutsByAmounts"));
  EXPECT_FALSE(logger.hasAnywhere("Requesting random outputs"));
}

// ---- amounts

TEST_F(WalletTransactionBuilderTest, amountSplits) {
  // Free 1234 in chunks 1000, 200, 30, 4: from the largest, 30 and 4 fit under 100.
  EXPECT_EQ(34u, WalletTransactionBuilder::computeDonationAmount(1234, 100, 1));
  // A threshold of 5000 lets all four chunks through, so the whole 1234 is donated. With 3 even
  // the smallest chunk, 4, is too large and nothing is.
  EXPECT_EQ(1234u, WalletTransactionBuilder::computeDonationAmount(1234, 5000, 1));
  EXPECT_EQ(0u, WalletTransactionBuilder::computeDonationAmount(1234, 3, 1));
  // Amounts come out from the lowest digit up, and zero digits give no output: 3050 becomes 50 and
  // 3000.
  EXPECT_EQ((std::vector<uint64_t>{50, 3000}), WalletTransactionBuilder::splitFusionAmount({}, 3050).amounts);
  EXPECT_EQ((std::vector<uint64_t>{1, 20, 300, 4000}), WalletTransactionBuilder::splitFusionAmount({}, 4321).amounts);
}

// ---- whole payments

TEST_F(WalletTransactionBuilderTest, paymentsPayTheOrdersTheDonationAndTheChangeInDecimalChunks) {
  node.setRandomOutputsAnswer(fixedDecoys);
  using Transfers = std::vector<std::tuple<WalletTransferType, std::string, int64_t>>;
  const std::string strangerText = parameters.formatAccountAddress(stranger);
  const std::string doneeText = parameters.formatAccountAddress(donee);
  const std::string changeText = parameters.formatAccountAddress(change);
  struct Case {
    const char* name;
    std::vector<uint64_t> held;
    uint64_t amount;
    uint16_t mixin;
    // 0 means that the request carries no donation at all.
    uint64_t donationThreshold;
    Transfers transfers;
    // The amounts in the order they have in the finished transaction, with all receivers mixed
    // together.
    std::vector<uint64_t> outputs;
    // Each input's amount with its ring size, which is the mixin plus one.
    std::vector<std::pair<uint64_t, size_t>> inputs;
  };
  // Each transfer is split by itself and the chunks are then sorted together. In the first case
  // 3756 gives 6, 50, 700, 3000, the donation 34 gives 4, 30 and the change 1200 gives 200, 1000,
  // which makes the eight outputs listed. In the third, 501 held less 480 and the fee leaves 11,
  // so the change adds 1 and 10.
  const std::vector<Case> cases = {
      // 5000 - 3756 - 10 leaves 1234 free: 34 of it is donated, 1200 is the change.
      {"donation of whole chunks, then the change",
       {5000},
       3756,
       0,
       100,
       {{WalletTransferType::USUAL, strangerText, 3756},
        {WalletTransferType::DONATION, doneeText, 34},
        {WalletTransferType::CHANGE, changeText, 1200}},
       {4, 6, 30, 50, 200, 700, 1000, 3000},
       {{5000, 1}}},
      {"exactly the needed amount: no change",
       {500},
       490,
       3,
       0,
       {{WalletTransferType::USUAL, strangerText, 490}},
       {90, 400},
       {{500, 4}}},
      {"mixin 0 spends one dust output too",
       {500, 1},
       480,
       0,
       0,
       {{WalletTransferType::USUAL, strangerText, 480}, {WalletTransferType::CHANGE, changeText, 11}},
       {1, 10, 80, 400},
       {{500, 1}, {1, 1}}},
      {"with decoys dust is never spent",
       {500, 1},
       490,
       2,
       0,
       {{WalletTransferType::USUAL, strangerText, 490}},
       {90, 400},
       {{500, 3}}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TransferRequest request = payment(testCase.amount, testCase.mixin);
    if (testCase.donationThreshold != 0) {
      request.donation = {doneeText, testCase.donationThreshold};
    }
    PreparedTransfer prepared;
    builder.prepareTransaction({sourceOf(record, testCase.held)}, request, change, viewKeys(), 115000, prepared);
    Transfers transfers;
    for (const auto& transfer : prepared.destinations) {
      transfers.emplace_back(transfer.type, transfer.address, transfer.amount);
    }
    EXPECT_EQ(testCase.transfers, transfers);
    // The needed amount is the order plus the fee. A donation is not part of it, since it comes
    // out of what the selected outputs hold beyond the need.
    EXPECT_EQ(testCase.amount + 10, prepared.neededAmount);
    EXPECT_EQ(testCase.outputs, outputAmounts(*prepared.transaction));
    EXPECT_EQ(testCase.inputs, inputAmountsAndRingSizes(*prepared.transaction));
    // Whatever is neither paid, donated nor returned as change goes to the fee, so the difference
    // must be exactly the 10 requested.
    EXPECT_EQ(10u, prepared.transaction->getInputTotalAmount() - prepared.transaction->getOutputTotalAmount());
  }
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Added donation: address " + doneeText + ", amount "));
  EXPECT_TRUE(logger.has(Logging::DEBUG, "Transaction created, hash "));
}

TEST_F(WalletTransactionBuilderTest, aPaymentFailsAtItsStepAndAsksTheNodeOnlyPastTheSelection) {
  node.setRandomOutputsAnswer(fixedDecoys);
  const std::string limitText = parameters.formatAmount(std::numeric_limits<int64_t>::max());
  struct Case {
    const char* name;
    // Not the fixture's change address: this function alters one part of a payment, or its size
    // limit, that would otherwise go through.
    std::function<void(TransferRequest&, size_t&)> change;
    int code;
    std::string text;
    // Tells whether the failure comes after the node was asked for decoys. The mixin, the orders
    // and the money are checked before that call, the donation after it.
    bool nodeAsked;
  };
  // A mixin of 1689 still fits the 16-bit count, so it is the size limit of 115000 that stops it.
  // With a mixin of 40 the size is accepted and the node is asked for 41 decoys, but fixedDecoys
  // gives at most 20.
  const std::vector<Case> cases = {
      {"a mixin for which one input does not fit", [](TransferRequest& r, size_t&) { r.mixin = 1689; },
       error::MIXIN_COUNT_TOO_BIG, walletErrorMessage(error::MIXIN_COUNT_TOO_BIG), false},
      {"the largest mixin for a smaller limit",
       [](TransferRequest& r, size_t& limit) {
         r.mixin = 3;
         // The mixin of 3 works with the usual limit; here the limit alone makes the same error.
         limit = 300;
       },
       error::MIXIN_COUNT_TOO_BIG, walletErrorMessage(error::MIXIN_COUNT_TOO_BIG), false},
      {"a zero order",
       [&](TransferRequest& r, size_t&) {
         // The first order is still good and could be paid, yet one zero order refuses the whole
         // request.
         r.destinations.push_back({r.destinations[0].address, 0});
       },
       error::ZERO_DESTINATION, walletErrorMessage(error::ZERO_DESTINATION), false},
      {"not enough money", [](TransferRequest& r, size_t&) { r.destinations[0].amount = 5000; }, error::WRONG_AMOUNT,
       "Not enough money: " + walletErrorMessage(error::WRONG_AMOUNT), false},
      {"too few decoys", [](TransferRequest& r, size_t&) { r.mixin = 40; }, error::MIXIN_COUNT_TOO_BIG,
       walletErrorMessage(error::MIXIN_COUNT_TOO_BIG), true},
      {"a donation address that does not parse",
       [](TransferRequest& r, size_t&) {
         r.donation = {"nonsense", 100};
       },
       error::BAD_ADDRESS, walletErrorMessage(error::BAD_ADDRESS), true},
      {"a donation threshold of 2^63",
       [](TransferRequest& r, size_t&) {
         // Half of the 64-bit maximum plus one is 2^63, one more than a signed amount can hold.
         // The address is bad as well, so the expected amount error shows that the threshold is
         // checked before the address is parsed.
         r.donation = {"nonsense", std::numeric_limits<uint64_t>::max() / 2 + 1};
       },
       error::WRONG_AMOUNT,
       "Donation threshold must not exceed " + limitText + ": " + walletErrorMessage(error::WRONG_AMOUNT), true},
  };
  size_t asked = 0;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The common start is a payment of 400 out of 3000 held, with mixin 3.
    TransferRequest request = payment(400, 3);
    size_t limit = 115000;
    testCase.change(request, limit);
    PreparedTransfer prepared;
    expectWalletError(
        [&] {
          builder.prepareTransaction({sourceOf(record, {1000, 1000, 1000})}, request, change, viewKeys(), limit,
                                     prepared);
        },
        testCase.code, testCase.text);
    asked += testCase.nodeAsked ? 1 : 0;
    // The node's call count grows over the cases, so it is compared with a running total and not
    // with 0 or 1.
    EXPECT_EQ(asked, node.callCount("getRandomOutsByAmounts"));
    // A failed call hands out no transaction, whichever step it stopped at.
    EXPECT_EQ(nullptr, prepared.transaction);
  }
  EXPECT_TRUE(logger.has(Logging::ERROR, "Failed to create transaction: not enough money. Needed "));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Bad address: nonsense"));
  EXPECT_TRUE(logger.has(Logging::ERROR, "Mixin is too big: 41"));
  // Here the number is the mixin itself, while the 41 above is the count asked of the node, one
  // more than the mixin of 40.
  EXPECT_TRUE(logger.has(Logging::ERROR, "Mixin is too big: 3, no transaction of one input with it fits 300 bytes"));
}

// The same draws of the process-wide generator give the same transaction, byte for byte: the
// selection, the transaction key, the output order and the ring signatures all draw from it.
TEST_F(WalletTransactionBuilderTest, aPinnedRandomSourceGivesTheSameTransaction) {
  node.setRandomOutputsAnswer(fixedDecoys);
  struct Case {
    uint16_t mixin;
    // The hash holds only while the builder makes the same draws in the same order. An extra or
    // moved draw changes it even when the payment is still correct.
    const char* hash;
    size_t size;
  };
  const Case cases[] = {
      {0, "49fd281e87ec7c00428290c0051c0424338e15cf837d19cccbbc7af0617aa692", 618},
      {3, "7144f5905560e3621a1893ee1a48b69afc70b99bf4c5135064a8daad506904b4", 1072},
  };
  const SpendableOutputs source = sourceOf(record, {1000, 1000, 1000, 1000, 1000, 1000, 1, 1});
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.mixin);
    TransferRequest request = payment(2500, testCase.mixin);
    request.extra = "memo";
    request.unlockTimestamp = 7;
    request.donation = {parameters.formatAccountAddress(donee), 100};
    PreparedTransfer prepared;
    {
      // The pin lasts for this build only. Each case starts from the same state, so its result
      // does not depend on the cases before it.
      PinnedRandomSource pinned;
      builder.prepareTransaction({source}, request, change, viewKeys(), 115000, prepared);
    }
    EXPECT_EQ(testCase.hash, hashText(prepared.transaction->getTransactionHash()));
    EXPECT_EQ(testCase.size, prepared.transaction->getTransactionData().size());
    // Both cases need 2510 and take three outputs of 1000. With mixin 3 that leaves 490, of which
    // 90 is donated; with mixin 0 a dust output makes it 491, of which 91 is donated. The change
    // is 400 either way.
    EXPECT_EQ(400u, prepared.changeAmount);
  }
}

// ---- fusion

TEST_F(WalletTransactionBuilderTest, fusionInputsComeFromOneReadyBucketInAscendingAmounts) {
  // Bucket 1 (tens) holds 12 outputs of two addresses, bucket 2 (hundreds) 13; 15, 1000 and
  // 0 are never fusion inputs under a threshold of 1000.
  std::vector<uint64_t> firstAmounts(13, 100);
  firstAmounts.insert(firstAmounts.end(), {15, 1000, 0});
  // Twelve amounts from 10 to 90, with 20, 30 and 40 twice. They are out of order, so the
  // ascending order checked below has to come from the builder.
  std::vector<uint64_t> secondAmounts = {20, 30, 40, 50, 60, 70, 80, 90, 10, 20, 30, 40};
  // Each address fills just one of the two buckets, so the bucket of an input also tells which
  // record it must carry.
  const std::vector<SpendableOutputs> wallets = {sourceOf(record, firstAmounts, 10),
                                                 sourceOf(otherRecord, secondAmounts, 200)};

  std::set<uint64_t> bucketsChosen;
  for (int round = 0; round < 200 && bucketsChosen.size() < 2; ++round) {
    // A minimum of 12 makes both buckets ready, and a maximum of 100 cuts neither, so the chosen
    // one comes back whole, with 12 or 13 inputs.
    std::vector<SelectedOutput> inputs = builder.chooseFusionInputs(wallets, 1000, 12, 100);
    ASSERT_FALSE(inputs.empty());
    const bool tens = inputs.front().output.amount < 100;
    bucketsChosen.insert(tens ? 1 : 2);
    EXPECT_EQ(tens ? 12u : 13u, inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(tens, inputs[i].output.amount < 100);
      EXPECT_EQ(tens ? &otherRecord : &record, inputs[i].wallet);
      if (i > 0) {
        EXPECT_LE(inputs[i - 1].output.amount, inputs[i].output.amount);
      }
    }
  }
  EXPECT_EQ(2u, bucketsChosen.size()) << "each ready bucket comes up";

  struct Case {
    const char* name;
    uint64_t threshold;
    uint64_t minimum;
    uint64_t maximum;
    size_t count;
  };
  // A threshold of 100 shuts out the hundreds, since an amount must be below it; that leaves the
  // twelve tens, or 5 of them when the maximum says so. A minimum of 14 is more than either bucket
  // holds and gives an empty list, not an error. A threshold of 10 shuts out even the amount 10.
  const std::vector<Case> cases = {
      {"a random subset of exactly the largest count", 100, 12, 5, 5},
      {"no bucket holds the minimum count", 1000, 14, 100, 0},
      {"the threshold leaves only the tens", 100, 12, 100, 12},
      {"at the threshold an amount is not an input", 10, 1, 100, 0},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::vector<SelectedOutput> inputs =
        builder.chooseFusionInputs(wallets, testCase.threshold, testCase.minimum, testCase.maximum);
    EXPECT_EQ(testCase.count, inputs.size());
    // A subset that drew the same output twice would still have the right size; only the distinct
    // indexes show it.
    std::set<uint32_t> distinct;
    for (const auto& input : inputs) {
      distinct.insert(input.output.globalOutputIndex);
    }
    EXPECT_EQ(inputs.size(), distinct.size());
  }

  // The total counts all 16 and 12 outputs held. The ready count leaves out 15, 1000 and 0, so 13
  // and 12 make 25. Under a threshold of 100 only the tens remain, and they all belong to the
  // second address, so the first one alone has none.
  FusionEstimate estimate = builder.estimateFusion(wallets, 1000);
  EXPECT_EQ(28u, estimate.totalOutputCount);
  EXPECT_EQ(25u, estimate.fusionReadyCount);
  EXPECT_EQ(12u, builder.estimateFusion(wallets, 100).fusionReadyCount);
  EXPECT_EQ(0u, builder.estimateFusion({wallets[0]}, 100).fusionReadyCount);
}

}
