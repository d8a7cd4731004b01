#include "engine/VekFTPCrypt.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

using vek::platform::CVekFile;

// Built-in key material, assembled at run time from byte constants. It is the
// default of the key file setting; every part of the system uses the same
// pair unless an administrator installs a key file.
void BuiltInKey(CVekFTPCrypt::Key& key, CVekFTPCrypt::Key& iv) {
  static constexpr unsigned char kKeyParts[4][4] = {
      {0x56, 0x65, 0x6B, 0x55}, {0x70, 0x64, 0x21, 0x4B}, {0x9E, 0x13, 0x5A, 0xC2}, {0x3D, 0x71, 0xE8, 0x04}};
  static constexpr unsigned char kIvParts[4][4] = {
      {0x11, 0x8F, 0x2C, 0x63}, {0xA4, 0x07, 0xD9, 0x5B}, {0x36, 0xE1, 0x72, 0x0D}, {0xC8, 0x4E, 0x95, 0x2A}};
  for (size_t i = 0; i < 16; ++i) {
    key[i] = kKeyParts[i / 4][i % 4];
    iv[i] = kIvParts[i / 4][i % 4];
  }
}

// One chunk buffer per call, zeroed so that padding bytes are zero.
std::unique_ptr<unsigned char[]> NewChunkBuffer() {
  return std::unique_ptr<unsigned char[]>(new unsigned char[CVekFTPCrypt::kChunkSize]());
}

uint64_t ChunksOf(uint64_t bytes) { return (bytes + CVekFTPCrypt::kChunkSize - 1) / CVekFTPCrypt::kChunkSize; }

// Runs `work` on `workers` threads, the caller's among them (on fewer when no
// more threads can be started), and returns when every one has ended.
void RunOnWorkers(unsigned workers, const std::function<void()>& work) {
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& thread : threads) thread.join();
}

// Hands out chunk numbers 0 .. count-1 to the worker threads, each once, and
// stops handing out after a failure. Shared by the workers of one call.
class CChunkQueue {
 public:
  explicit CChunkQueue(uint64_t count) : m_nCount(count) {}
  // False when nothing is left to do (all handed out, or a failure).
  bool Next(uint64_t& chunk) {
    if (m_bFailed.load(std::memory_order_relaxed)) return false;
    chunk = m_nNext.fetch_add(1, std::memory_order_relaxed);
    return chunk < m_nCount;
  }
  void Fail() { m_bFailed.store(true, std::memory_order_relaxed); }
  bool Failed() const { return m_bFailed.load(std::memory_order_relaxed); }

 private:
  const uint64_t m_nCount;
  std::atomic<uint64_t> m_nNext{0};
  std::atomic<bool> m_bFailed{false};
};

}  // namespace

CVekFTPCrypt::CVekFTPCrypt() {
  if (!LoadKeyMaterial(m_Key, m_IV, m_strKeyError)) {
    m_Key.fill(0);
    m_IV.fill(0);
    vek::platform::DebugOutput("Crypt: " + m_strKeyError + "\n");
  }
}
CVekFTPCrypt::CVekFTPCrypt(const Key& key, const Key& iv) : m_Key(key), m_IV(iv) {}
CVekFTPCrypt::~CVekFTPCrypt() = default;

std::string CVekFTPCrypt::GetKeyFilePath() { return vek::platform::CVekContext::Current()->GetKeyFilePath(); }

bool CVekFTPCrypt::LoadKeyMaterial(Key& key, Key& iv, std::string& error) {
  error.clear();
  BuiltInKey(key, iv);
  const auto context = vek::platform::CVekContext::Current();
  if (const auto fixed = context->GetFixedKey()) {
    key = fixed->key;
    iv = fixed->iv;
    return true;
  }
  const std::string path = context->GetKeyFilePath();
  // Only a key file that does not exist at all means "use the built-in
  // pair"; anything else at that path is the administrator's key gone wrong.
  if (vek::platform::PathMissing(path)) return true;
  const auto text = vek::platform::DirectoryExists(path) ? std::nullopt : vek::platform::ReadWholeFile(path);
  if (!text) {
    error = "the key file " + path + " cannot be read";
    return false;
  }
  Key k{}, v{};
  bool have_key = false, have_iv = false;
  for (const std::string& raw : vek::platform::Split(*text, '\n')) {
    const std::string line = vek::platform::Trim(raw);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos) continue;
    const std::string name = vek::platform::ToLower(vek::platform::Trim(line.substr(0, eq)));
    if (name != "key" && name != "iv") continue;
    const auto bytes = vek::platform::HexDecode(vek::platform::Trim(line.substr(eq + 1)));
    if (!bytes || bytes->size() != 16) {
      error = "the key file " + path + " has a " + name + "= line that is not 32 hexadecimal digits";
      return false;
    }
    std::copy(bytes->begin(), bytes->end(), name == "key" ? k.begin() : v.begin());
    (name == "key" ? have_key : have_iv) = true;
  }
  if (!have_key || !have_iv) {
    error = "the key file " + path + " lacks a " + std::string(have_key ? "iv=" : "key=") + " line";
    return false;
  }
  key = k;
  iv = v;
  return true;
}

bool CVekFTPCrypt::LoadKeyMaterial(Key& key, Key& iv) {
  std::string error;
  if (!LoadKeyMaterial(key, iv, error)) return false;
  Key builtin_key{}, builtin_iv{};
  BuiltInKey(builtin_key, builtin_iv);
  return key != builtin_key || iv != builtin_iv;
}

int CVekFTPCrypt::AESencrypt(unsigned char* buffer, size_t length) {
  if (length % CryptoPP::AES::BLOCKSIZE != 0) return 0;
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(m_Key.data(), m_Key.size(), m_IV.data());
    enc.ProcessData(buffer, buffer, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CVekFTPCrypt::AESdecrypt(unsigned char* buffer, size_t length) {
  if (length % CryptoPP::AES::BLOCKSIZE != 0) return 0;
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(m_Key.data(), m_Key.size(), m_IV.data());
    dec.ProcessData(buffer, buffer, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CVekFTPCrypt::EncryptStream(CVekFile& in, CVekFile& out) {
  const auto size = in.Size();
  if (!size) return kCannotOpen;
  unsigned char header[kHeaderSize];
  for (size_t i = 0; i < kHeaderSize; ++i) header[i] = static_cast<unsigned char>(*size >> (8 * i));
  if (!out.WriteAll(header, kHeaderSize)) return kCryptFailed;
  auto buffer = NewChunkBuffer();
  for (;;) {
    size_t got = 0;
    if (!in.ReadFully(buffer.get(), kChunkSize, got)) return kCryptFailed;
    if (got == 0) break;
    const size_t padded = (got + 15) / 16 * 16;
    std::fill(buffer.get() + got, buffer.get() + padded, 0);
    if (!AESencrypt(buffer.get(), padded)) return kCryptFailed;
    if (!out.WriteAll(buffer.get(), padded)) return kCryptFailed;
    if (got < kChunkSize) break;
  }
  return kOk;
}

unsigned CVekFTPCrypt::WorkersFor(uint64_t chunks) const {
  if (m_nWorkers > 0) return std::min(m_nWorkers, kMaxWorkers);
  if (chunks < kParallelMinChunks) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1U, kMaxWorkers);
}

int CVekFTPCrypt::EncryptChunks(CVekFile& in, CVekFile& out, uint64_t size, unsigned workers) {
  unsigned char header[kHeaderSize];
  for (size_t i = 0; i < kHeaderSize; ++i) header[i] = static_cast<unsigned char>(size >> (8 * i));
  if (!out.WriteAllAt(header, kHeaderSize, 0)) return kCryptFailed;
  CChunkQueue queue(ChunksOf(size));
  RunOnWorkers(workers, [&] {
    try {
      auto buffer = NewChunkBuffer();
      uint64_t chunk = 0;
      while (queue.Next(chunk)) {
        const uint64_t offset = chunk * kChunkSize;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - offset));
        size_t got = 0;
        // Fewer bytes than the header announces: the source shrank meanwhile.
        if (!in.ReadFullyAt(buffer.get(), want, offset, got) || got != want) return queue.Fail();
        const size_t padded = (got + 15) / 16 * 16;
        std::fill(buffer.get() + got, buffer.get() + padded, 0);
        if (!AESencrypt(buffer.get(), padded) || !out.WriteAllAt(buffer.get(), padded, kHeaderSize + offset)) {
          return queue.Fail();
        }
      }
    } catch (...) {
      queue.Fail();
    }
  });
  return queue.Failed() ? kCryptFailed : kOk;
}

int CVekFTPCrypt::DecryptChunks(CVekFile& in, CVekFile& out, unsigned workers) {
  const uint64_t file_size = in.Size().value_or(0);
  unsigned char header[kHeaderSize];
  size_t got = 0;
  uint64_t length = 0;
  if (!in.ReadFullyAt(header, kHeaderSize, 0, got) || got != kHeaderSize) return kCryptFailed;
  for (size_t i = 0; i < kHeaderSize; ++i) length |= static_cast<uint64_t>(header[i]) << (8 * i);
  if (length > file_size - kHeaderSize) return kCryptFailed;
  CChunkQueue queue(ChunksOf(length));
  RunOnWorkers(workers, [&] {
    try {
      auto buffer = NewChunkBuffer();
      uint64_t chunk = 0;
      while (queue.Next(chunk)) {
        const uint64_t offset = chunk * kChunkSize;
        // As much as one read of the serial form gets: a whole chunk, or what
        // the file holds after the chunk's start; it must be whole blocks.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, file_size - kHeaderSize - offset));
        size_t read = 0;
        if (!in.ReadFullyAt(buffer.get(), want, kHeaderSize + offset, read) || read != want || read == 0 ||
            read % 16 != 0 || !AESdecrypt(buffer.get(), read)) {
          return queue.Fail();
        }
        const size_t write = static_cast<size_t>(std::min<uint64_t>(read, length - offset));
        if (!out.WriteAllAt(buffer.get(), write, offset)) return queue.Fail();
      }
    } catch (...) {
      queue.Fail();
    }
  });
  return queue.Failed() ? kCryptFailed : kOk;
}

int CVekFTPCrypt::OpenSource(const std::string& source, CVekFile& in) const {
  if (!m_strKeyError.empty()) return kCannotOpen;
  // Refuses what is not a regular file without waiting on it.
  return in.Open(source, CVekFile::Mode::kRead) ? kOk : kCannotOpen;
}

template <typename Write>
int CVekFTPCrypt::WriteBeside(const std::string& target, Write write, std::optional<uint32_t> mode) {
  // A folder is never a target (and never has its access changed).
  if (vek::platform::DirectoryExists(target)) return kCannotOpen;
  const bool executable = vek::platform::IsExecutableFile(target);
  const std::string dir = vek::platform::DirectoryOf(target);
  const std::string name = vek::platform::FileNameOf(target);
  // A short prefix keeps the name within the file-name limit.
  CVekFile out;
  std::string out_path;
  if (!out.CreateUnique(dir.empty() ? "." : dir, "." + name.substr(0, 32) + ".", out_path)) return kCannotOpen;
  int result = write(out);
  if (result == kOk && !out.SetMode(mode ? *mode : executable ? 0755 : 0644)) result = kCannotOpen;
  if (!out.Close() && result == kOk) result = kCryptFailed;
  if (result == kOk && !vek::platform::RenameFile(out_path, target)) result = kCannotOpen;
  if (result != kOk) vek::platform::RemoveFile(out_path);
  return result;
}

int CVekFTPCrypt::EnCryptFile(const std::string& source, const std::string& target, std::optional<uint32_t> mode) {
  if (source.empty()) return kSourceEmpty;
  if (target.empty()) return kTargetEmpty;
  CVekFile in;
  if (const int opened = OpenSource(source, in); opened != kOk) return opened;
  // In place too: the source is read to its end before the new file
  // replaces it, so it is never truncated while it is being read.
  return WriteBeside(
      target,
      [&](CVekFile& out) {
        const auto size = in.Size();
        if (!size) return kCannotOpen;
        const unsigned workers = WorkersFor(ChunksOf(*size));
        return workers > 1 ? EncryptChunks(in, out, *size, workers) : EncryptStream(in, out);
      },
      mode);
}

int CVekFTPCrypt::DeCryptFile(const std::string& source, const std::string& target) {
  if (source.empty()) return kSourceEmpty;
  if (target.empty()) return kTargetEmpty;
  CVekFile in;
  if (const int opened = OpenSource(source, in); opened != kOk) return opened;
  return WriteBeside(target, [&](CVekFile& out) {
    const unsigned workers = WorkersFor(ChunksOf(in.Size().value_or(0)));
    return workers > 1 ? DecryptChunks(in, out, workers) : DecryptStream(in, out);
  });
}

int CVekFTPCrypt::DeCryptFile(const std::string& source, CVekFile& target) {
  if (source.empty()) return kSourceEmpty;
  if (!target.IsOpen()) return kTargetEmpty;
  CVekFile in;
  if (const int opened = OpenSource(source, in); opened != kOk) return opened;
  return DecryptStream(in, target);
}

int CVekFTPCrypt::DecryptStream(CVekFile& in, CVekFile& out) {
  const uint64_t file_size = in.Size().value_or(0);
  unsigned char header[kHeaderSize];
  size_t got = 0;
  uint64_t remaining = 0;
  if (!in.ReadFully(header, kHeaderSize, got) || got != kHeaderSize) return kCryptFailed;
  for (size_t i = 0; i < kHeaderSize; ++i) remaining |= static_cast<uint64_t>(header[i]) << (8 * i);
  // The stored length must fit in what the file holds after its header.
  if (remaining > file_size - kHeaderSize) return kCryptFailed;
  auto buffer = NewChunkBuffer();
  while (remaining > 0) {
    if (!in.ReadFully(buffer.get(), kChunkSize, got)) return kCryptFailed;
    // Fewer bytes than announced, or a torn block: the file is damaged.
    if (got == 0 || got % 16 != 0 || !AESdecrypt(buffer.get(), got)) return kCryptFailed;
    const size_t write = remaining < got ? static_cast<size_t>(remaining) : got;
    if (!out.WriteAll(buffer.get(), write)) return kCryptFailed;
    remaining -= write;
  }
  return kOk;
}

int CVekFTPCrypt::DeCryptToMemory(const std::string& source, std::string& plain, uint64_t max_file_bytes) {
  plain.clear();
  if (source.empty()) return kSourceEmpty;
  CVekFile in;
  if (const int opened = OpenSource(source, in); opened != kOk) return opened;
  const auto size = in.Size();
  if (!size || *size > max_file_bytes) return kCannotOpen;
  if (*size < kHeaderSize) return kCryptFailed;
  // The whole file, then each chunk decrypted in place; the plain bytes
  // end up behind the header, which is cut off last.
  plain.resize(static_cast<size_t>(*size));
  size_t got = 0;
  if (!in.ReadFully(plain.data(), plain.size(), got) || got != plain.size()) {
    plain.clear();
    return kCryptFailed;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(plain.data());
  uint64_t length = 0;
  for (size_t i = 0; i < kHeaderSize; ++i) length |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  const size_t body = plain.size() - kHeaderSize;
  // The stored length must fit in what the file holds after its header, and
  // every chunk must be whole blocks, as the streamed path requires.
  bool ok = length <= body;
  size_t needed = 0;
  for (size_t offset = 0; ok && needed < length; offset += kChunkSize) {
    const size_t chunk = std::min(kChunkSize, body - offset);
    ok = chunk != 0 && chunk % 16 == 0 && AESdecrypt(bytes + kHeaderSize + offset, chunk);
    needed += chunk;
  }
  if (!ok) {
    plain.clear();
    return kCryptFailed;
  }
  plain.erase(0, kHeaderSize);
  plain.resize(static_cast<size_t>(length));
  return kOk;
}
