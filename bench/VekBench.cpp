// Throughput of file encryption and decryption (CVekFTPCrypt, file to file
// in a scratch folder, so the page cache and the file system are part of
// what is measured) and of reading manifests of growing size, plain and
// encrypted.
//
//   build-bench/bin/vek_bench [--benchmark_filter=REGEX]
//
// The scratch folder lives under $TMPDIR (or /tmp) and is removed at exit.
// The built-in key is used: VEK_PROGRAMDATA points into the scratch folder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/VekComponent.h"
#include "engine/VekFTPChecksum.h"
#include "engine/VekFTPCrypt.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/landing.h"
#include "platform/process.h"
#include "tests/support/DistributionBuilder.h"

namespace {

// Process-wide scratch folder; benchmarks run on the main thread only.
class CScratch {
 public:
  CScratch() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vekbench-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = templ;
    std::filesystem::create_directory(path_ + "/temp");
    ::setenv("TEMP", (path_ + "/temp").c_str(), 1);
    ::setenv("VEK_PROGRAMDATA", path_.c_str(), 1);
    ::unsetenv("VEK_CRYPT_KEY_FILE");
  }
  ~CScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

CScratch& Scratch() {
  static CScratch scratch;
  return scratch;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A random file of `size` bytes, made once per size.
std::string RandomFile(size_t size) {
  const std::string path = Scratch() / ("random-" + std::to_string(size));
  if (!std::filesystem::exists(path)) {
    std::mt19937_64 gen(size);
    std::string data(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
      const uint64_t v = gen();
      std::memcpy(&data[i], &v, 8);
    }
    WriteText(path, data);
  }
  return path;
}

void BM_Encrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string source = RandomFile(size);
  const std::string target = Scratch() / "encrypted";
  CVekFTPCrypt crypt;
  for (auto _ : state) {
    if (crypt.EnCryptFile(source, target) != CVekFTPCrypt::kOk) state.SkipWithError("encryption failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Decrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string source = Scratch() / ("encrypted-" + std::to_string(size));
  const std::string target = Scratch() / "decrypted";
  CVekFTPCrypt crypt;
  if (crypt.EnCryptFile(RandomFile(size), source) != CVekFTPCrypt::kOk) state.SkipWithError("setup failed");
  for (auto _ : state) {
    if (crypt.DeCryptFile(source, target) != CVekFTPCrypt::kOk) state.SkipWithError("decryption failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// A manifest of `components` components, each with two installers (one with
// two parts and a prerequisite reference into the first component) and one
// additional component with one installer.
vek::test::CVekDistManifest BenchManifest(int components) {
  using vek::test::CVekDistComponent;
  using vek::test::CVekDistInstaller;
  vek::test::CVekDistManifest manifest{.name = "manifest-" + std::to_string(components), .product = "Bench"};
  for (int i = 0; i < components; ++i) {
    const std::string n = std::to_string(i);
    CVekDistInstaller setup{.file = "setup" + n + ".msi", .guid = "{PRODUCT-" + n + "}\\1.0.0." + n,
                            .flag = "/qn", .checksum = "0CC175B9C0F1B6A831C399E269772661",
                            .installerSize = "12", .installationSize = "40"};
    setup.prerequisites = {"{PRODUCT-0}\\1.0.0.0"};
    setup.parts = {{"setup" + n + ".001", "92EB5FFEE6AE2FEC3AD71C777531578F", 1048576},
                   {"setup" + n + ".002", "4A8A08F09D37B73795649038408B5F33", 1024}};
    CVekDistInstaller lang{.file = "lang" + n + ".mst", .guid = "{PRODUCT-" + n + "}\\1.0.0." + n, .language = "de",
                           .execute = std::nullopt, .checksum = "NO", .installerSize = "1", .installationSize = "0"};
    CVekDistInstaller sub{.file = "sub" + n + ".exe", .guid = "Sub" + n, .execute = std::nullopt};
    manifest.components.push_back({.name = "C" + n, .version = "1.0.0." + n, .installers = {setup, lang},
                                   .additional = {{.name = "Sub" + n, .installers = {sub}}}});
  }
  return manifest;
}

void ReadManifest(benchmark::State& state, bool plain) {
  const int components = static_cast<int>(state.range(0));
  // The plain text in Scratch()/, the encrypted one in Scratch()/manifests/.
  vek::test::CVekDistributionBuilder builder(Scratch().Path(), Scratch().Path());
  const auto manifest = BenchManifest(components);
  const std::string xml = builder.ManifestXml(manifest);
  const std::string xml_path = Scratch() / (manifest.name + ".xml");
  const std::string xmc_path = Scratch() / ("manifests/" + manifest.name + ".xmc");
  try {
    builder.PublishManifestXml(manifest.name, xml);
  } catch (const std::exception&) {
    state.SkipWithError("setup failed");
  }
  CVekXmlUpdateManifestReader reader;
  for (auto _ : state) {
    CVekUpdateManifestOwner owner;
    reader.Read(plain ? xml_path : xmc_path, owner.Get(), plain);
    if (owner.Get().GetProduct().GetComponents().size() != static_cast<size_t>(components)) {
      state.SkipWithError("manifest not read completely");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * components);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}

void BM_ReadManifestPlain(benchmark::State& state) { ReadManifest(state, true); }
void BM_ReadManifestEncrypted(benchmark::State& state) { ReadManifest(state, false); }

}  // namespace

// An installer of `size` bytes that exits at once: a shell script whose
// first line ends it, padded with random bytes (made once per size).
std::string InstallerFile(size_t size) {
  const std::string path = Scratch() / ("installer-" + std::to_string(size) + ".sh");
  if (!std::filesystem::exists(path)) {
    const std::string head = "#!/bin/sh\nexit 0\n";
    std::ifstream random(RandomFile(size - head.size()), std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head << random.rdbuf();
    out.close();
    ::chmod(path.c_str(), 0755);
  }
  return path;
}

// The cost of running an installer exactly as it was verified, against
// running it by name (what the updater did before it hashed every installer
// again from the descriptor it starts) and against one MD5 pass alone.
void BM_InstallerRunByName(benchmark::State& state) {
  const std::string path = InstallerFile(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (vek::platform::RunAndWait(path, {}).exit_code != 0) state.SkipWithError("installer failed");
  }
}

void BM_InstallerMd5(benchmark::State& state) {
  const std::string path = InstallerFile(static_cast<size_t>(state.range(0)));
  std::string digest;
  for (auto _ : state) CVekFTPChecksum().CalculateMD5(path, digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_InstallerHashedThenRun(benchmark::State& state) {
  const std::string path = InstallerFile(static_cast<size_t>(state.range(0)));
  std::string digest, error;
  for (auto _ : state) {
    vek::platform::CVekPinnedFile program;
    if (!program.Open(path, error) || CVekFTPChecksum().CalculateMD5(program, digest) != CVekFTPChecksum::kOk ||
        vek::platform::RunAndWait(program, {}).exit_code != 0) {
      state.SkipWithError(error.empty() ? "run failed" : error.c_str());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_InstallerRunByName)->Arg(1 << 20)->Arg(64 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallerMd5)->Arg(1 << 20)->Arg(64 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallerHashedThenRun)->Arg(1 << 20)->Arg(64 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encrypt)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decrypt)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestPlain)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadManifestEncrypted)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
