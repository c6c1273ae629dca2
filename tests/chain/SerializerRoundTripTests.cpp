#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "SerializationRoundTrips.h"
#include "SerializerTestRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace Quorvane {
namespace Testing {

// The binary form refuses doubles, so they only travel in the named forms.
struct Measured {
  double ratio = 0;
  Sample sample;
};

inline void serialize(Measured& measured, ISerializer& s) {
  s(measured.ratio, "ratio");
  serialize(measured.sample, "sample", s);
}

} // namespace Testing
} // namespace Quorvane

namespace {

TEST(SerializerRoundTrip, everyFieldKindSurvivesEveryForm) {
  Sample sample = makeSample();
  EXPECT_EQ(sample, parseBinaryArray<Sample>(makeBinaryArray(sample)));
  EXPECT_EQ(sample, throughKeyValueStorage(sample));
  EXPECT_EQ(sample, throughJsonText(sample));
}

TEST(SerializerRoundTrip, defaultRecordSurvivesEveryForm) {
  // Empty vectors and blobs are absent from the key-value form and must read back empty.
  Sample sample;
  EXPECT_EQ(sample, parseBinaryArray<Sample>(makeBinaryArray(sample)));
  EXPECT_EQ(sample, throughKeyValueStorage(sample));
  EXPECT_EQ(sample, throughJsonText(sample));
}

TEST(SerializerRoundTrip, doublesSurviveNamedForms) {
  Measured measured{0.1, makeSample()};
  Measured kv = throughKeyValueStorage(measured);
  EXPECT_EQ(0.1, kv.ratio);
  EXPECT_EQ(measured.sample, kv.sample);
  Measured json = throughJsonText(measured);
  EXPECT_EQ(0.1, json.ratio);
  EXPECT_EQ(measured.sample, json.sample);
}

TEST(SerializerRoundTrip, stringsWithAnyBytesSurviveNamedForms) {
  Sample sample;
  for (int c = 0; c < 256; ++c)
    sample.text.push_back(static_cast<char>(c));
  sample.names = {"\"quoted\"", "back\\slash", std::string(1, '\0')};
  EXPECT_EQ(sample, throughKeyValueStorage(sample));
  // JSON text carries UTF-8; arbitrary bytes travel only in blobs.
  sample.text = "tab\tnewline\nquote\"";
  EXPECT_EQ(sample, throughJsonText(sample));
}

TEST(SerializerRoundTrip, rawBlockLargerThanOneReadChunkSurvivesNamedForms) {
  // The named forms keep one value per name, so one transaction is what they can carry.
  RawBlock raw{BinaryArray(200000, 0xAB), {BinaryArray(70000, 0xCD)}};
  RawBlock kv = throughKeyValueStorage(raw);
  EXPECT_EQ(raw.block, kv.block);
  EXPECT_EQ(raw.transactions, kv.transactions);
  RawBlock json = throughJsonText(raw);
  EXPECT_EQ(raw.block, json.block);
  EXPECT_EQ(raw.transactions, json.transactions);
}

} // namespace
