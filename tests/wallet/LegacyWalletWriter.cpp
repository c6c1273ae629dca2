/*
 * Builds the bytes of an old wallet file from a LegacyFile description. writeLegacyFile picks one
 * of two layouts by version: version 1 encrypts its whole body as one block, while the others
 * encrypt field by field. Both start with the version and the first IV in the clear. The order of
 * the appends is the format itself, so moving one changes the file.
 */
#include "LegacyWalletWriter.h"

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "common/StreamTools.h"
#include "crypto/Chacha8.h"

namespace WalletTest {

namespace {

std::string varint(uint64_t value) {
  return Common::encodeVarintToString(value);
}

// The value must hold data as an array member: with a pointer there, sizeof would give the
// pointer's size and not the content's.
template <typename Bytes> std::string raw(const Bytes& value) {
  return std::string(reinterpret_cast<const char*>(value.data), sizeof(value.data));
}

std::string text(const std::string& bytes) {
  return varint(bytes.size()) + bytes;
}

std::string ivBytes(uint64_t iv) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) {
    // Lowest byte first, whatever the host's byte order: 1000 is 0x3E8 and gives E8 03, then six
    // zero bytes.
    bytes += static_cast<char>(iv >> (8 * i));
  }
  return bytes;
}

std::string encrypt(const std::string& plain, const Quorvane::ChaCha8Key& key, uint64_t iv) {
  std::string cipher(plain.size(), '\0');
  if (!plain.empty()) {
    Crypto::chacha8(plain.data(), plain.size(), key.key, Quorvane::numberToIv(iv), &cipher[0]);
  }
  return cipher;
}

std::string writeVersion1(const LegacyFile& file, const Quorvane::ChaCha8Key& key) {
  // at(0) throws std::out_of_range when there is no address. Addresses after the first are not
  // written.
  const LegacyFile::Address& address = file.addresses.at(0);
  std::string body = varint(address.creationTimestamp) + raw(address.spendPublicKey) + raw(address.spendSecretKey) +
                     raw(file.viewPublicKey) + raw(file.viewSecretKey);
  body += file.details ? '\x01' : '\x00';
  if (file.details) {
    body += varint(file.transactions.size());
    for (const LegacyFile::Transaction& t : file.transactions) {
      // The cast keeps the two's complement bits, so a total of -1 is written as 2^64 - 1.
      body += varint(t.firstTransferId) + varint(t.transferCount) + varint(static_cast<uint64_t>(t.totalAmount)) +
              varint(t.fee) + raw(t.hash) + (t.isCoinbase ? '\x01' : '\x00') + varint(t.blockHeight) +
              varint(t.timestamp) + varint(t.unlockTime) + text(t.extra);
    }
    body += varint(file.transfers.size());
    for (const LegacyFile::Transfer& transfer : file.transfers) {
      body += text(transfer.address) + varint(static_cast<uint64_t>(transfer.amount));
    }
  }
  return varint(1) + ivBytes(file.firstIv) + text(encrypt(body, key, file.firstIv));
}

std::string writeFieldEncrypted(const LegacyFile& file, const Quorvane::ChaCha8Key& key) {
  std::string out = varint(file.version) + ivBytes(file.firstIv);
  uint64_t iv = file.firstIv;
  // The IV grows by one per field, so field k, counted from zero, uses firstIv + k. Adding,
  // dropping or reordering a call shifts the IVs of the fields after it. The length prefix stays
  // outside the encryption.
  auto field = [&](const std::string& plain) { out += text(encrypt(plain, key, iv++)); };

  field(raw(file.viewPublicKey));
  field(raw(file.viewSecretKey));
  field(varint(file.addresses.size()));
  for (const LegacyFile::Address& a : file.addresses) {
    field(raw(a.spendPublicKey) + raw(a.spendSecretKey) + varint(a.pendingBalance) + varint(a.actualBalance) +
          varint(a.creationTimestamp));
  }
  // The zero flag needs an explicit length, as a literal holding just a zero byte would convert to
  // an empty string and the field would lose its byte.
  field(file.details ? "\x01" : std::string(1, '\0'));
  field(file.cache ? "\x01" : std::string(1, '\0'));
  if (file.details) {
    field(varint(file.transactions.size()));
    for (const LegacyFile::Transaction& t : file.transactions) {
      field(varint(t.state) + varint(t.timestamp) + varint(t.blockHeight) + raw(t.hash) +
            varint(static_cast<uint64_t>(t.totalAmount)) + varint(t.fee) + varint(t.creationTime) +
            varint(t.unlockTime) + text(t.extra));
    }
    field(varint(file.transfers.size()));
    for (const LegacyFile::Transfer& transfer : file.transfers) {
      field(varint(transfer.transactionId));
      std::string plain = text(transfer.address) + varint(static_cast<uint64_t>(transfer.amount));
      if (file.version >= 3) {
        plain += varint(transfer.type);
      }
      field(plain);
    }
  }

  // The cache flag above is written whatever the version, but cache data follows for version 5
  // alone.
  if (file.version == 5 && file.cache) {
    field(varint(file.actualBalance));
    field(varint(file.pendingBalance));
    field(text(file.transfersSynchronizerState));
    field(varint(file.unlockJobs.size()));
    for (const LegacyFile::UnlockJob& job : file.unlockJobs) {
      field(varint(job.blockHeight) + raw(job.transactionHash) + varint(job.walletIndex));
    }
    // The whole map is one encrypted field with its count inside, unlike the unlock jobs, which
    // take one field per entry.
    std::string map = varint(file.uncommittedTransactions.size());
    for (const auto& entry : file.uncommittedTransactions) {
      Quorvane::BinaryArray bytes = Quorvane::makeBinaryArray(entry.second);
      map += varint(entry.first) + std::string(bytes.begin(), bytes.end());
    }
    field(map);
  }
  return out;
}

}

std::string writeLegacyFile(const LegacyFile& file, const Quorvane::ChaCha8Key& key) {
  return file.version == 1 ? writeVersion1(file, key) : writeFieldEncrypted(file, key);
}

}
