#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/CryptoTypes.h"
#include "mnemonics/WordLists.h"

// The seed codec: a 32-byte secret key as 25 words of one word list and back. Twenty-four
// data words carry the key, three for every four bytes; the twenty-fifth repeats the data
// word that a CRC-32 of their prefixes selects, so that a mistyped phrase is caught.
//
// The codec reports failures as false and prints nothing; only validateEnglishSeed and
// reportNonEnglishWords write to standard output, and they never print a seed word. Every
// function may be called from any thread: the word lists are made once, under the guard of
// a function-local static, and only read afterwards. Buffers of the codec that held key
// bytes, word positions or seed words are wiped before they are released.
namespace Mnemonics {

// Encodes 32 bytes in the list whose native name equals languageName byte for byte (one of
// the twelve selectable lists; "EnglishOld" is for reading only) and appends the phrase,
// words separated by single spaces, to words. False, with words untouched, for any other
// length or name: the checksum position is taken modulo 24 and fits 24 data words only.
bool bytesToWords(const char* src, size_t len, std::string& words, const std::string& languageName);
bool bytesToWords(const Crypto::SecretKey& key, std::string& words, const std::string& languageName);

// Decodes a phrase of 25 words (any word may be given by its prefix, or by its prefix with
// other letters after it), 24 whole words (no checksum word) or 12 whole words (half a key,
// doubled when duplicate is set) and appends the len bytes to dst; len must be 32. The
// phrase is trimmed of white space at both ends and split at spaces, a run of spaces counting
// as one. languageName receives the native name of the list found, even when a later check
// fails. dst is untouched on failure.
bool wordsToBytes(std::string phrase, std::string& dst, size_t len, bool duplicate, std::string& languageName);
// The same for a key: true only when exactly 32 bytes came out; key is untouched otherwise.
bool wordsToBytes(std::string phrase, Crypto::SecretKey& key, std::string& languageName);

// Tries the lists in the order Chinese_Simplified, English, Dutch, French, Spanish, German,
// Italian, Portuguese, Japanese, Russian, Esperanto, Lojban, EnglishOld; a list matches when
// it holds every word (hasChecksum clear) or every word's prefix and the checksum verifies
// (hasChecksum set). Appends the word positions to indices. A list that holds every prefix
// but fails the checksum is the fallback, returned (with indices empty) when no list matches.
bool detectLanguage(const std::vector<std::string>& words, bool hasChecksum, std::vector<uint32_t>& indices,
                    Language::Base** language);

// The position among the data words of the word the checksum word repeats: the CRC-32 of
// their prefixes, concatenated, modulo 24.
uint32_t checksumIndex(const std::vector<std::string>& words, uint32_t prefixLength);
// Whether the last word's prefix equals the prefix of the data word checksumIndex selects.
bool checkChecksum(std::vector<std::string> words, uint32_t prefixLength);

// Checks a seed typed by a user and decodes it into a spend key. The phrase must split into
// exactly 25 tokens at single white-space characters (no trimming, no merging); on failure
// it writes the reason in bright red to standard output and reports the positions of the
// tokens that are not English words.
bool validateEnglishSeed(std::string phrase, Crypto::SecretKey& key);

// Writes, in bright red, "Word N is not in the english word list!" for every word (N from 1)
// that the English list does not hold byte for byte. Positions only: a seed word written here
// could end in a log.
void reportNonEnglishWords(std::vector<std::string> words);

}
