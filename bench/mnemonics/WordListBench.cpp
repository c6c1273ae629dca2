#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "mnemonics/WordLists.h"

namespace {

// A language object is built once per process; this is the price of that first use.
template <class List> void BM_Construct(benchmark::State& state) {
  for (auto _ : state) {
    List list;
    benchmark::DoNotOptimize(list.prefixMap.size());
  }
}

BENCHMARK_TEMPLATE(BM_Construct, Language::Chinese_Simplified)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Dutch)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::English)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::EnglishOld)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Esperanto)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::French)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::German)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Italian)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Japanese)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Lojban)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Portuguese)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Russian)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Construct, Language::Spanish)->Unit(benchmark::kMicrosecond);

// Keys to look up: every word of the list, or every word's prefix, in list order.
std::vector<std::string> lookupKeys(const Language::Base& list, bool prefixes) {
  std::vector<std::string> keys;
  for (const std::string& word : list.wordList) {
    keys.push_back(prefixes ? Language::firstCharacters(word, list.uniquePrefixLength) : word);
  }
  return keys;
}

template <class Map> void lookUp(benchmark::State& state, const Map& map, const std::vector<std::string>& keys) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i]));
    i = i + 1 == keys.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

// English words and prefixes through the list's maps, then through a plain map of the same
// strings built here: the ratio shows what the list's maps cost over a bare hash map.
void BM_EnglishWordLookup(benchmark::State& state) {
  const Language::Base& list = *Mnemonics::languageInstance<Language::English>();
  lookUp(state, list.wordMap, lookupKeys(list, false));
}

void BM_EnglishPrefixLookup(benchmark::State& state) {
  const Language::Base& list = *Mnemonics::languageInstance<Language::English>();
  lookUp(state, list.prefixMap, lookupKeys(list, true));
}

void BM_PlainMapWordLookup(benchmark::State& state) {
  const Language::Base& list = *Mnemonics::languageInstance<Language::English>();
  std::unordered_map<std::string, uint32_t> plain;
  for (uint32_t i = 0; i < list.wordList.size(); ++i) {
    plain.emplace(list.wordList[i], i);
  }
  lookUp(state, plain, lookupKeys(list, false));
}

void BM_PlainMapPrefixLookup(benchmark::State& state) {
  const Language::Base& list = *Mnemonics::languageInstance<Language::English>();
  std::vector<std::string> keys = lookupKeys(list, true);
  std::unordered_map<std::string, uint32_t> plain;
  for (uint32_t i = 0; i < keys.size(); ++i) {
    plain.emplace(keys[i], i);
  }
  lookUp(state, plain, keys);
}

BENCHMARK(BM_EnglishWordLookup);
BENCHMARK(BM_PlainMapWordLookup);
BENCHMARK(BM_EnglishPrefixLookup);
BENCHMARK(BM_PlainMapPrefixLookup);

}
