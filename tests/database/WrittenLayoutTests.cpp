// The direct readers of stored records against the general key-value reader on the same bytes:
// written records, records other writers could give, and damaged ones. Whatever the bytes,
// the database's read must give what the general reader gives, the same values or the same
// error, and the direct reader must take the writer's own layout without it.

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringTools.h"
#include "database/DBUtils.h"
#include "database/WrittenLayout.h"
#include "support/FilledHash.h"

namespace Quorvane {
namespace Testing {
namespace {

using namespace DB;

// Goes straight to the key-value serializer instead of through deserializeValue, which makes it
// the reference for the other readers. Errors leave as exceptions, and the stream reads from the
// blob's own memory, so the blob must live until the call ends.
template <typename Value> void readGenerally(const std::string& blob, Value& value, const std::string& name) {
  Common::MemoryInputStream stream(blob.data(), blob.size());
  KVBinaryInputStreamSerializer serializer(stream, blob.size());
  serializeItem(value, name, serializer);
}

// A value written back under one name, so that equal values give equal bytes.
template <typename Value> std::string shown(const Value& value) {
  const std::string blob = serializeValue(value, "v");
  return Common::toHex(blob.data(), blob.size());
}

// As a non-template this overload wins over the template above for an unlock info, giving for
// example "7 100". It has to stand before outcome, whose body looks up shown where that template
// is defined.
std::string shown(const TransactionUnlockInfo& value) {
  return std::to_string(value.blockIndex) + " " + std::to_string(value.unlockTime);
}

// The prefix keeps errors apart from values: shown gives hex digits or two decimal numbers, so an
// error text can never equal the text of a value that was read.
std::string errorText(const std::exception& error) {
  return std::string("error: ") + error.what();
}

// What a reader makes of the bytes, or its error. Reading starts from a filled value, as a
// general read leaves absent fields as they were.
template <typename Value> std::string outcome(std::function<void(Value&)> read, const Value& start) {
  // The read works on a copy, so one start value serves many cases. If the read throws, whatever
  // it had filled in is dropped and only the error text is compared.
  Value value = start;
  try {
    read(value);
  } catch (const std::exception& error) {
    return errorText(error);
  }
  return shown(value);
}

// A storage written by the general writer.
std::string storageOf(const std::function<void(ISerializer&)>& write) {
  // The callback must have put its fields into the serializer before writeStorage runs, as that
  // call turns what was gathered into the bytes of the blob.
  KVBinaryOutputStreamSerializer serializer;
  write(serializer);
  std::string blob;
  Common::StringOutputStream stream(blob);
  serializer.writeStorage(stream);
  return blob;
}

struct Case {
  std::string name;
  std::string blob;
};

// Every cut of the record, and every byte of it changed in three ways.
std::vector<Case> damagedForms(const std::string& record) {
  std::vector<Case> cases;
  // Lengths run from 0 to one below the full size, so the undamaged record is not among the cuts.
  // A record of 10 bytes gives 10 cuts, 30 changed copies and one longer copy, 41 cases in all.
  for (size_t length = 0; length < record.size(); ++length) {
    cases.push_back({"cut to " + std::to_string(length), record.substr(0, length)});
  }
  for (size_t position = 0; position < record.size(); ++position) {
    // XOR with a nonzero value always gives a different byte, so no case repeats the record. On a
    // one-byte count of 0x0C, which is three, 0x01 gives 0x0D, the start of a two-byte count; 0x04
    // gives 0x08, a count of two; and 0x80 gives 0x8C, a count of 35.
    for (uint8_t change : {0x01, 0x04, 0x80}) {
      std::string damaged = record;
      damaged[position] = static_cast<char>(damaged[position] ^ change);
      cases.push_back({"byte " + std::to_string(position) + " ^ " + std::to_string(change), damaged});
    }
  }
  cases.push_back({"a byte after it", record + '\0'});
  return cases;
}

// The database's read (direct when it can, else general) against the general reader, and the
// direct reader alone: when it takes the bytes, its value is the general reader's.
template <typename Value>
void expectReadsAgree(const std::vector<Case>& cases, const std::string& name, const Value& start) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference text, either a value or an error, comes from the same start value as the reads
    // below, so a field that the bytes do not hold is compared too.
    const std::string general = outcome<Value>([&](Value& v) { readGenerally(c.blob, v, name); }, start);
    EXPECT_EQ(general, outcome<Value>([&](Value& v) { deserializeValue(c.blob, v, name); }, start));
    Value direct = start;
    // This call stands outside outcome, so an exception from it would fail the test: the direct
    // reader has to refuse bytes by returning false. If it takes bytes on which the general reader
    // fails, the comparison below fails as well, since general then holds an error text.
    if (readWrittenLayout(c.blob, direct, name)) {
      EXPECT_EQ(general, shown(direct));
    } else {
      // A general read that follows a refusal keeps the old content of absent fields, so anything
      // left behind by the direct reader would end up in the result.
      EXPECT_EQ(shown(start), shown(direct)) << "a refused layout leaves the value untouched";
    }
  }
}

// Comparing reads alone would also pass if the direct reader refused everything. This check closes
// that gap by requiring that it takes the blob, and then that it gives the general reader's value.
template <typename Value> void expectTakenDirectly(const std::string& blob, const std::string& name) {
  Value direct;
  ASSERT_TRUE(readWrittenLayout(blob, direct, name));
  Value general;
  readGenerally(blob, general, name);
  EXPECT_EQ(shown(general), shown(direct));
}

ExtendedTransactionInfo fullTransaction() {
  ExtendedTransactionInfo transaction;
  // Four different bytes with the top bit set, so a swapped byte order or a signed reading would
  // change the number.
  transaction.blockIndex = 0xA1B2C3D4;
  transaction.transactionIndex = 3;
  transaction.transactionHash = filledHash(0x44);
  transaction.unlockTime = ~uint64_t{0} - 5;
  for (uint8_t i = 0; i < 3; ++i) {
    KeyOutput keyOutput;
    // The keys start with 0x50, 0x51 and 0x52, so outputs read in the wrong order or read twice
    // would show.
    keyOutput.key.data[0] = static_cast<uint8_t>(0x50 + i);
    keyOutput.key.data[31] = 0xFF;
    transaction.outputs.push_back(OutputTarget(keyOutput));
  }
  // One index for each of the three outputs; 0xFFFFFFFF fills 32 bits and 70000 does not fit in
  // 16.
  transaction.globalIndexes = {4, 0xFFFFFFFF, 70000};
  // An amount with no index left keeps its entry without a list.
  transaction.amountToKeyIndexes = {{7, {0, 1}}, {100, {4}}, {~uint64_t{0}, {}}};
  return transaction;
}

// A transaction record the way another writer might give it: the fields in the order and of
// the types the caller picks.
std::string transactionStorage(const std::function<void(ISerializer&)>& cachedFields,
                               const std::function<void(ISerializer&)>& rest = {}) {
  // Fields from the first callback land inside cached_transaction, those from the second beside it
  // in the record's outer object. Capturing by reference is enough because storageOf runs this
  // lambda before it returns.
  return storageOf([&](ISerializer& s) {
    s.beginObject(TRANSACTION_BY_HASH_PREFIX);
    s.beginObject("cached_transaction");
    cachedFields(s);
    s.endObject();
    // The default argument is an empty function, and calling that would throw
    // std::bad_function_call.
    if (rest) {
      rest(s);
    }
    s.endObject();
  });
}

// Builds its records anew on each call from fixed values, so two calls give the same list and a
// case can be picked by its position.
std::vector<Case> transactionCases() {
  ExtendedTransactionInfo full = fullTransaction();
  ExtendedTransactionInfo bare;
  bare.transactionHash = filledHash(1);
  ExtendedTransactionInfo outputsOnly = full;
  outputsOnly.globalIndexes.clear();
  outputsOnly.amountToKeyIndexes.clear();
  ExtendedTransactionInfo indexesOnly = full;
  indexesOnly.outputs.clear();
  ExtendedTransactionInfo manyOutputs = full;
  // 300 is too large for a one-byte count: counts are stored shifted left by two, and 300 becomes
  // 1200, beyond 255. The three outputs of the full record fit in one byte.
  manyOutputs.outputs.assign(300, full.outputs[0]);
  manyOutputs.globalIndexes.assign(300, 9);

  // The block index is a uint64_t here, so it is written as a 64-bit entry even for a small value
  // such as 9. For the value 1 << 32 the low 32 bits are zero, so a reader that just cut it down
  // would report block 0.
  auto firstFour = [](ISerializer& s, uint64_t blockIndex) {
    Crypto::Hash hash = filledHash(0x44);
    uint32_t transactionIndex = 3;
    uint64_t unlockTime = 12;
    s(blockIndex, "block_index");
    s(transactionIndex, "transaction_index");
    serialize(hash, "transaction_hash", s);
    s(unlockTime, "unlock_time");
  };
  // The order matters: the tests below expect the first five cases to be the writer's own layout
  // and the first one to be the full record. New cases belong after those five.
  std::vector<Case> cases = {
      {"written", serializeValue(full, TRANSACTION_BY_HASH_PREFIX)},
      {"written without lists", serializeValue(bare, TRANSACTION_BY_HASH_PREFIX)},
      {"written with outputs alone", serializeValue(outputsOnly, TRANSACTION_BY_HASH_PREFIX)},
      {"written without outputs", serializeValue(indexesOnly, TRANSACTION_BY_HASH_PREFIX)},
      {"written with 300 outputs", serializeValue(manyOutputs, TRANSACTION_BY_HASH_PREFIX)},
      {"under another name", serializeValue(full, KEY_OUTPUT_INFO_PREFIX)},
      {"block index as a 64-bit entry", transactionStorage([&](ISerializer& s) { firstFour(s, 9); })},
      {"block index beyond 32 bits", transactionStorage([&](ISerializer& s) { firstFour(s, uint64_t{1} << 32); })},
      {"fields in another order", transactionStorage([](ISerializer& s) {
         uint32_t value = 5;
         uint64_t unlockTime = 6;
         Crypto::Hash hash = filledHash(2);
         // The unlock time of 6 comes first, so a reader that went by position instead of by name
         // would take it for the block index, which is 5.
         s(unlockTime, "unlock_time");
         s(value, "transaction_index");
         s(value, "block_index");
         serialize(hash, "transaction_hash", s);
       })},
      {"a field missing", transactionStorage([](ISerializer& s) {
         uint32_t value = 5;
         Crypto::Hash hash = filledHash(2);
         // The unlock time is the field left out. The run that starts from a filled value shows
         // whether the readers agree on what becomes of the old one.
         s(value, "block_index");
         s(value, "transaction_index");
         serialize(hash, "transaction_hash", s);
       })},
      {"an extra field", transactionStorage([&](ISerializer& s) {
         uint32_t extra = 1;
         firstFour(s, 9);
         s(extra, "extra");
       })},
      {"an extra entry beside the record", transactionStorage([&](ISerializer& s) { firstFour(s, 9); },
                                                              [](ISerializer& s) {
                                                                std::string note = "x";
                                                                s(note, "note");
                                                              })},
      {"a short hash", transactionStorage([](ISerializer& s) {
         uint32_t value = 5;
         uint64_t unlockTime = 6;
         // One byte short of the 32 a hash holds, written as a plain string under the hash's name.
         std::string hash(31, 'h');
         s(value, "block_index");
         s(value, "transaction_index");
         s(hash, "transaction_hash");
         s(unlockTime, "unlock_time");
       })},
      {"a repeated amount", transactionStorage([&](ISerializer& s) { firstFour(s, 9); },
                                               [](ISerializer& s) {
                                                 size_t count = 2;
                                                 s.beginArray(count, "key_indexes");
                                                 // Both entries have the amount 5, the first with the
                                                 // list {1} and the second with {2}, so the readers
                                                 // must agree on what a repeated key leaves behind.
                                                 for (uint32_t last : {1u, 2u}) {
                                                   uint64_t amount = 5;
                                                   std::vector<uint32_t> indexes = {last};
                                                   s.beginObject("");
                                                   s(amount, "key");
                                                   serialize(indexes, "value", s);
                                                   s.endObject();
                                                 }
                                                 s.endArray();
                                               })},
      {"no record", storageOf([](ISerializer&) {})},
      {"empty", ""},
  };
  // An output of another variant tag, and a count written in a longer form than it needs.
  std::string written = serializeValue(outputsOnly, TRANSACTION_BY_HASH_PREFIX);
  std::string otherTag = written;
  // The pattern is the name's length, the four letters of "type" and three more bytes, eight in
  // all. Offset 7 is therefore its last byte, the variant tag, which goes from 2 to 3. Only the
  // first match is changed; the other two outputs keep their tag.
  const std::string tagged("\x04type\x0A\x04\x02", 8);
  otherTag[otherTag.find(tagged) + 7] = '\x03';
  cases.push_back({"an output of another tag", otherTag});
  std::string longCount = written;
  // The length byte and the seven letters take eight bytes and one more byte follows them, so the
  // count sits at offset 9.
  const size_t outputsCount = longCount.find("\x07outputs") + 9;
  // Confirms the offset before the byte is replaced: three outputs are stored as 3 << 2, which is
  // 0x0C.
  EXPECT_EQ('\x0C', longCount[outputsCount]) << "three outputs";
  // The two bytes read as 0x000D, low byte first; shifted right by two that is again 3, so only
  // the form of the count changes. The explicit length of 2 is needed because the literal holds a
  // zero byte, which would otherwise end the string.
  longCount.replace(outputsCount, 1, std::string("\x0D\x00", 2));
  cases.push_back({"a count in two bytes", longCount});
  return cases;
}

TEST(WrittenLayoutTest, TransactionRecordsReadAsTheGeneralReaderReadsThem) {
  // A start value that differs from the defaults, with block index 77 and a single output, so
  // content that survives a read can be told from content that was read.
  ExtendedTransactionInfo start = fullTransaction();
  start.blockIndex = 77;
  start.outputs.resize(1);
  std::vector<Case> cases = transactionCases();
  std::vector<Case> damaged = damagedForms(serializeValue(fullTransaction(), TRANSACTION_BY_HASH_PREFIX));
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  expectReadsAgree(cases, TRANSACTION_BY_HASH_PREFIX, ExtendedTransactionInfo());
  expectReadsAgree(transactionCases(), TRANSACTION_BY_HASH_PREFIX, start);

  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(transactionCases()[i].name);
    expectTakenDirectly<ExtendedTransactionInfo>(transactionCases()[i].blob, TRANSACTION_BY_HASH_PREFIX);
  }
}

// The short read returns two numbers but must fail wherever a read of the whole record fails, and
// with the same error, even when the damage lies in the outputs or index lists that it does not
// return.
TEST(WrittenLayoutTest, UnlockFieldsAreThoseOfTheWholeRecord) {
  std::vector<Case> cases = transactionCases();
  std::vector<Case> damaged = damagedForms(serializeValue(fullTransaction(), TRANSACTION_BY_HASH_PREFIX));
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string general;
    try {
      // The helper outcome does not fit here, as the type that is read differs from the type that
      // is shown. The whole record is read from its defaults and then reduced to the two unlock
      // fields.
      ExtendedTransactionInfo full;
      readGenerally(c.blob, full, TRANSACTION_BY_HASH_PREFIX);
      general = shown(TransactionUnlockInfo{full.blockIndex, full.unlockTime});
    } catch (const std::exception& error) {
      general = errorText(error);
    }
    EXPECT_EQ(general, outcome<TransactionUnlockInfo>(
                           [&](TransactionUnlockInfo& v) { deserializeValue(c.blob, v, TRANSACTION_BY_HASH_PREFIX); },
                           TransactionUnlockInfo()));
  }
  TransactionUnlockInfo unlock;
  // The loop above would pass even if the direct reader refused everything, so the written record
  // is also read by it alone.
  ASSERT_TRUE(readWrittenLayout(transactionCases()[0].blob, unlock, TRANSACTION_BY_HASH_PREFIX));
  EXPECT_EQ(0xA1B2C3D4u, unlock.blockIndex);
  EXPECT_EQ(~uint64_t{0} - 5, unlock.unlockTime);
}

TEST(WrittenLayoutTest, KeyOutputsReadAsTheGeneralReaderReadsThem) {
  KeyOutputInfo output;
  output.publicKey.data[0] = 0x91;
  output.transactionHash = filledHash(0xEE);
  // Needs more than 32 bits, while the output index below is the largest 16-bit value, so a field
  // read too narrow would show.
  output.unlockTime = uint64_t{1} << 40;
  output.outputIndex = 0xFFFF;
  const std::string written = serializeValue(output, KEY_OUTPUT_INFO_PREFIX);
  std::vector<Case> cases = {
      {"written", written},
      {"defaults", serializeValue(KeyOutputInfo(), KEY_OUTPUT_INFO_PREFIX)},
      {"output index as a 32-bit entry", storageOf([&](ISerializer& s) {
         KeyOutputInfo copy = output;
         uint32_t index = 9;
         s.beginObject(KEY_OUTPUT_INFO_PREFIX);
         serialize(copy.publicKey, "public_key", s);
         serialize(copy.transactionHash, "transaction_hash", s);
         s(copy.unlockTime, "unlock_time");
         s(index, "output_index");
         s.endObject();
       })},
      {"output index beyond 16 bits", storageOf([&](ISerializer& s) {
         KeyOutputInfo copy = output;
         // One more than 16 bits can hold. Its low 16 bits are zero, so a reader that cut it down
         // would report output 0 instead of agreeing with the general reader.
         uint32_t index = 0x10000;
         s.beginObject(KEY_OUTPUT_INFO_PREFIX);
         serialize(copy.publicKey, "public_key", s);
         serialize(copy.transactionHash, "transaction_hash", s);
         s(copy.unlockTime, "unlock_time");
         s(index, "output_index");
         s.endObject();
       })},
      {"unlock time missing", storageOf([&](ISerializer& s) {
         KeyOutputInfo copy = output;
         s.beginObject(KEY_OUTPUT_INFO_PREFIX);
         serialize(copy.publicKey, "public_key", s);
         serialize(copy.transactionHash, "transaction_hash", s);
         s(copy.outputIndex, "output_index");
         s.endObject();
       })},
  };
  std::vector<Case> damaged = damagedForms(written);
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  KeyOutputInfo start;
  // Differs from zero so that the case without an unlock time shows whether the old value stays or
  // is reset.
  start.unlockTime = 3;
  expectReadsAgree(cases, KEY_OUTPUT_INFO_PREFIX, start);
  expectTakenDirectly<KeyOutputInfo>(written, KEY_OUTPUT_INFO_PREFIX);
}

TEST(WrittenLayoutTest, OutputPositionsReadAsTheGeneralReaderReadsThem) {
  // Unlike the records above, this value is stored as a single entry directly under the prefix,
  // with no object around it, so the other cases vary only the type of that entry.
  const std::string written = serializeValue(PackedOutIndex(7, 1, 2), KEY_OUTPUT_GLOBAL_INDEXES_PREFIX);
  std::vector<Case> cases = {
      {"written", written},
      {"as a 32-bit entry", storageOf([](ISerializer& s) {
         uint32_t value = 9;
         s(value, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX);
       })},
      {"as a signed entry", storageOf([](ISerializer& s) {
         // Taken bit by bit as an unsigned 64-bit number, -1 would be the largest one; whether
         // that is accepted or refused, the readers must do the same.
         int64_t value = -1;
         s(value, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX);
       })},
  };
  std::vector<Case> damaged = damagedForms(written);
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  expectReadsAgree(cases, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, PackedOutIndex(5));
  expectTakenDirectly<PackedOutIndex>(written, KEY_OUTPUT_GLOBAL_INDEXES_PREFIX);
}

template <typename Item> void expectListsAgree(const std::string& prefix) {
  std::vector<Item> items(3);
  for (size_t i = 0; i < items.size(); ++i) {
    // Fills the items with 0x30, 0x31 and 0x32, so a changed order or a shifted read gives
    // different bytes. The item type needs a plain data array for this.
    std::memset(items[i].data, static_cast<int>(0x30 + i), sizeof(items[i].data));
  }
  const std::string written = serializeValue(items, prefix);
  const std::string empty = serializeValue(std::vector<Item>(), prefix);
  std::vector<Case> cases = {
      {"written", written},
      {"written empty", empty},
      {"one item", serializeValue(std::vector<Item>(1), prefix)},
      {"a short item", storageOf([&](ISerializer& s) {
         size_t count = 1;
         std::string shortItem(31, 'i');
         s.beginArray(count, prefix);
         s(shortItem, "");
         s.endArray();
       })},
  };
  std::vector<Case> damaged = damagedForms(written);
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  // The empty list is damaged as well, because its bytes differ from those of a filled list and
  // the direct reader must take it too.
  std::vector<Case> damagedEmpty = damagedForms(empty);
  cases.insert(cases.end(), damagedEmpty.begin(), damagedEmpty.end());
  // Starting with two items tells replacing from appending: a reader that appended the three
  // written items would end with five.
  expectReadsAgree(cases, prefix, std::vector<Item>(2));
  expectTakenDirectly<std::vector<Item>>(written, prefix);
  expectTakenDirectly<std::vector<Item>>(empty, prefix);
}

TEST(WrittenLayoutTest, HashListsReadAsTheGeneralReaderReadsThem) {
  expectListsAgree<Crypto::Hash>(TRANSACTION_HASHES_BY_BLOCK_PREFIX);
  expectListsAgree<Crypto::KeyImage>(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX);
}

// The general reader refuses a storage whose value tree would outgrow its bytes, which a
// transaction record of some thousands of key outputs does; the writer's own layout of it is
// read back all the same, in memory proportional to its bytes.
TEST(WrittenLayoutTest, LongTransactionRecordsAreReadBack) {
  ExtendedTransactionInfo transaction = fullTransaction();
  const size_t outputs = 20000;
  transaction.outputs.assign(outputs, transaction.outputs[1]);
  transaction.globalIndexes.assign(outputs, 9);
  transaction.amountToKeyIndexes = {{7, std::vector<uint32_t>(outputs, 1)}};
  const std::string written = serializeValue(transaction, TRANSACTION_BY_HASH_PREFIX);
  ExtendedTransactionInfo general;
  // Pins down that the general reader fails on these bytes. The reads below can then succeed only
  // through the direct reader, so this test would notice if deserializeValue stopped using it.
  EXPECT_THROW(readGenerally(written, general, TRANSACTION_BY_HASH_PREFIX), std::runtime_error);

  ExtendedTransactionInfo readBack;
  deserializeValue(written, readBack, TRANSACTION_BY_HASH_PREFIX);
  EXPECT_EQ(shown(transaction), shown(readBack));
  TransactionUnlockInfo unlock;
  // The read of the unlock fields alone must cope with the long record too, although the general
  // reader cannot help it here either.
  deserializeValue(written, unlock, TRANSACTION_BY_HASH_PREFIX);
  EXPECT_EQ(transaction.unlockTime, unlock.unlockTime);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
