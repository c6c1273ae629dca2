/*
 * Measures converting a fixed key to seed words and back for each language, and separately the
 * cost of constructing the word lists. Both conversions pick their language by index from one
 * table and show its name as the label.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "mnemonics/Mnemonics.h"

namespace {

// The benchmark argument indexes this table, so the ranges 0 to 11 below must change with it. The
// older English list has no entry here.
const char* const LANGUAGES[] = {"English",  "Nederlands", "Français",     "Español",         "Português", "日本語",
                                 "Italiano", "Deutsch",    "русский язык", "简体中文 (中国)", "Esperanto", "Lojban"};

Crypto::SecretKey sampleKey() {
  Crypto::SecretKey key;
  for (size_t i = 0; i < sizeof(key.data); ++i) {
    // A fixed pattern keeps runs comparable: the bytes begin 11, 48, 85 and wrap at 256, so byte 7
    // is 270 - 256 = 14.
    key.data[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  return key;
}

void BM_Encode(benchmark::State& state) {
  const std::string language = LANGUAGES[state.range(0)];
  Crypto::SecretKey key = sampleKey();
  for (auto _ : state) {
    std::string words;
    benchmark::DoNotOptimize(Mnemonics::bytesToWords(key, words, language));
  }
  state.SetLabel(language);
}

// Decoding searches the lists in order, so a later list pays for the failed attempts before it.
void BM_Decode(benchmark::State& state) {
  const std::string language = LANGUAGES[state.range(0)];
  std::string words;
  // Encoded once before the loop, so only decoding is timed.
  Mnemonics::bytesToWords(sampleKey(), words, language);
  for (auto _ : state) {
    Crypto::SecretKey key;
    std::string name;
    benchmark::DoNotOptimize(Mnemonics::wordsToBytes(words, key, name));
  }
  state.SetLabel(language);
}

BENCHMARK(BM_Encode)->DenseRange(0, 11);
BENCHMARK(BM_Decode)->DenseRange(0, 11);

// What the first language search of a process pays: all thirteen lists built.
void BM_FirstSearchBuildsAllLists(benchmark::State& state) {
  for (auto _ : state) {
    Language::Chinese_Simplified chinese;
    Language::English english;
    Language::Dutch dutch;
    Language::French french;
    Language::Spanish spanish;
    Language::German german;
    Language::Italian italian;
    Language::Portuguese portuguese;
    Language::Japanese japanese;
    Language::Russian russian;
    Language::Esperanto esperanto;
    Language::Lojban lojban;
    Language::EnglishOld englishOld;
    benchmark::DoNotOptimize(englishOld.prefixMap.size());
  }
}

BENCHMARK(BM_FirstSearchBuildsAllLists)->Unit(benchmark::kMillisecond);

}
