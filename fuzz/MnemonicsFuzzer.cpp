// Seed phrases as a user may type them. Decoding never crashes; what decodes, encoded again
// in the list that decoding reported, decodes to the same bytes, unless an earlier list of
// the search takes the new phrase (a phrase of whole words may match there by its prefixes).

#include <cstdint>
#include <string>

#include "FuzzRecords.h"
#include "mnemonics/Mnemonics.h"

using namespace Quorvane::Fuzz;

namespace {

const char* const SEARCH_ORDER[] = {"简体中文 (中国)", "English",  "Nederlands", "Français", "Español",
                                    "Deutsch",         "Italiano", "Português",  "日本語",   "русский язык",
                                    "Esperanto",       "Lojban",   "EnglishOld"};

size_t searchPosition(const std::string& languageName) {
  size_t position = 0;
  while (position < sizeof(SEARCH_ORDER) / sizeof(SEARCH_ORDER[0]) && languageName != SEARCH_ORDER[position]) {
    ++position;
  }
  return position;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string phrase(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  std::string languageName;
  if (!Mnemonics::wordsToBytes(phrase, bytes, 32, true, languageName)) {
    return 0;
  }
  check(bytes.size() == 32, "a decoded phrase gives 32 bytes");
  std::string words;
  if (!Mnemonics::bytesToWords(bytes.data(), bytes.size(), words, languageName)) {
    check(languageName == "EnglishOld", "only the old English list refuses to encode");
    return 0;
  }
  std::string again;
  std::string againName;
  check(Mnemonics::wordsToBytes(words, again, 32, true, againName), "an encoded phrase decodes");
  check(again == bytes || searchPosition(againName) < searchPosition(languageName),
        "an encoded phrase decodes to its bytes");
  return 0;
}
