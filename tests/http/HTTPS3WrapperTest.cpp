// The storage service wrapper against the reference server's storage
// operations: listing, sizes, checksums, part-wise downloads whose part size
// follows the part durations of an injected clock, uploads checked by MD5,
// the probe-file connection test, and the hostile replies (no data, an empty
// element, more or less data than asked for, an error page) that must end a
// download as failed. Secrets never reach an error text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "http/VekBase64.h"
#include "http/VekHTTPS3Wrapper.h"
#include "platform/strings.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;

// The server is started with the same namespace, key id and secret that Config hands the wrapper,
// so a test that changes one of them on the wrapper side alone expects a failure.
constexpr const char* kNamespace = "urn:vek:storage";
constexpr const char* kKeyId = "AKIDVEKTEST";
constexpr const char* kSecret = "s3cr3t/+=&Key";

// Each download part takes the next of `durations` (milliseconds; the last
// repeats): the wrapper reads the clock once before and once after a part.
class CPartClock : public vek::test::CVekFakeClock {
 public:
  explicit CPartClock(std::vector<uint64_t> durations) : m_durations(std::move(durations)) {}
  // Only every second call, the one after a part, advances the clock by that part's duration
  // before reading it. m_calls / 2 - 1 turns call 2 into part 0 and call 4 into part 1, and parts
  // past the list reuse its last entry. With durations {1000, 12000}, calls 1 and 2 return t and
  // t+1000, and calls 3 and 4 return t+1000 and t+13000.
  uint64_t NowMilliseconds() override {
    if (m_calls++ % 2 == 1) {
      const size_t part = m_calls / 2 - 1;
      Advance(m_durations[std::min(part, m_durations.size() - 1)]);
    }
    return CVekFakeClock::NowMilliseconds();
  }

 private:
  std::vector<uint64_t> m_durations;
  // Counts every call, the first read of each part included, so the parity above pairs the two
  // reads of one part.
  size_t m_calls = 0;
};

class CRecordingProgress : public CVekFileProgress {
 public:
  // Records every percent reported and, once abortAt is 0 or more and reached, sets the flag it
  // was given to stop the download; the default -1 never stops, and a null flag is left alone.
  void PercentDone(long percent, bool* abort) override {
    percents.push_back(percent);
    if (abortAt >= 0 && percent >= abortAt && abort) *abort = true;
  }
  // Keeps the byte count of each finished download, so a test sees both whether the end was
  // reported and with how many bytes.
  void EndDownloadFile(const char*, unsigned long bytes) override { ended.push_back(bytes); }
  std::vector<long> percents;
  std::vector<unsigned long> ended;
  long abortAt = -1;
};

// Seeded, so each run gives the same bytes for a test; each byte is the low eight bits of one
// draw, so every byte value can occur.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Creates the parent folders first, since both the server tree and the local targets start out
// absent; binary mode keeps the bytes unchanged.
void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StorageWrapper : public ::testing::Test {
 protected:
  // The server serves the files below root_ and answers with the same namespace and key pair that
  // Config gives the wrapper. A port of 0 means it did not start, and its error text is then
  // shown. The wrapper reads the plain fake clock unless a test sets another one.
  void SetUp() override {
    CVekHttpTestServerOptions options;
    options.root = root_;
    options.storageNamespace = kNamespace;
    options.storageKeyId = kKeyId;
    options.storageSecret = kSecret;
    fs::create_directories(root_);
    server_ = std::make_unique<CVekHttpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
    wrapper_.SetConfig(Config());
    wrapper_.SetClock(&clock_);
  }

  // Points the wrapper at the local server in storage mode with bucket bkt and folder vek, so a
  // remote path given to the wrapper lies under root_/bkt/vek. Only the secret can be changed, to
  // try a wrong key.
  CVekHTTPConfiguration Config(const std::string& secret = kSecret) const {
    CVekHTTPConfiguration config;
    config.SetIsAmazonS3(true);
    config.SetDomain("127.0.0.1");
    config.SetPort(std::to_string(server_->Port()));
    config.SetHostPath("/storage/");
    config.SetBucket("bkt");
    config.SetFolder("vek");
    config.SetDefaultNamespace(kNamespace);
    config.SetAccessKeyID(kKeyId);
    config.SetSecretAccessKey(secret);
    return config;
  }

  // A file of the service: bucket "bkt", folder "vek" + `path`.
  std::string Publish(const std::string& path, const std::string& content) {
    WriteFile(root_ + "/bkt/vek/" + path, content);
    return content;
  }

  // The "start-end" ranges the server was asked for since the last call.
  std::string Ranges() { return server_->Control("ranges", "").value_or("?"); }

  // dir_ must stay declared before root_, which is built from it: members are initialized in
  // declaration order, so root_ placed first would read a folder not yet made.
  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot machine_;
  const std::string root_ = dir_ / "server";
  std::unique_ptr<CVekHttpTestServer> server_;
  vek::test::CVekFakeClock clock_;
  CVekHTTPS3Wrapper wrapper_;
};

TEST(StoragePartSize, FollowsThePartDurationWithinItsBounds) {
  struct Case {
    unsigned long size;
    uint64_t ms;
    unsigned long next;
  } cases[] = {
      {102400, 5000, 204800},         // fast: doubled
      {102400, 7999, 204800},
      {102400, 8000, 102400},         // 8 s to 11 s: unchanged
      {102400, 11000, 102400},
      {102400, 12000, 81920},         // slow: a fifth less
      {12000, 12000, 10240},          // never below the floor
      {10240, 60000, 10240},
      {104857600, 1000, 104857600},   // never above the ceiling
      {60000000, 1000, 104857600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVekHTTPS3Wrapper::NextPartSize(c.size, c.ms), c.next) << c.size << " in " << c.ms << " ms";
  }
}

TEST(StorageFolderParameter, JoinsTheFolderAndThePathThenDropsOneOuterSlashEach) {
  struct Case {
    const char* base;
    const char* folder;
    const char* expected;
  } cases[] = {
      {"vek", "/Manifestfiles/", "vek/Manifestfiles"},
      {"vek/", "/Manifestfiles", "vek/Manifestfiles"},
      {"vek", "Downloadfiles/Core", "vek/Downloadfiles/Core"},
      {"", "/Manifestfiles/", "Manifestfiles"},
      {"/vek/", "", "vek"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVekHTTPS3Wrapper::FolderParameter(c.base, c.folder), c.expected) << c.base << " + " << c.folder;
  }
}

TEST(StorageReply, TheBase64TextIsTakenOnlyFromANonEmptyElement) {
  // The element may carry a namespace prefix. A self-closed or empty element, an unrelated page,
  // an empty reply and a cut-off tag all give no value, so such replies cannot pass as an empty
  // part.
  EXPECT_EQ(CVekHTTPS3Wrapper::ExtractBase64Binary("<base64Binary xmlns=\"x\">QUJD</base64Binary>").value_or("-"),
            "QUJD");
  EXPECT_EQ(CVekHTTPS3Wrapper::ExtractBase64Binary("<t:base64Binary xmlns:t=\"x\">QQ==</t:base64Binary>").value_or("-"),
            "QQ==");
  for (const char* reply : {"<base64Binary xmlns=\"x\" />", "<base64Binary></base64Binary>",
                            "<html><body>Service unavailable</body></html>", "", "<base64Binary"}) {
    EXPECT_FALSE(CVekHTTPS3Wrapper::ExtractBase64Binary(reply).has_value()) << reply;
  }
}

TEST(StorageBase64, DecodingStopsAtPaddingOrAForeignCharacterAndIsBounded) {
  // Decoding ends at the first '=' or character outside the alphabet, so 'QUI=QUJD' gives only two
  // bytes and a newline ends the text. The bounded form returns no value when the decoded length
  // would pass the bound: 'QUJDRA==' decodes to four bytes against a bound of 3.
  EXPECT_EQ(vek::http::Base64Decode("QUJD"), "ABC");
  EXPECT_EQ(vek::http::Base64Decode("QUI=QUJD"), "AB");
  EXPECT_EQ(vek::http::Base64Decode("QUJD\nQUJD"), "ABC");
  EXPECT_EQ(vek::http::Base64Encode(std::string("\xff\x00\x01", 3)), "/wAB");
  EXPECT_EQ(vek::http::Base64Encode("AB"), "QUI=");
  EXPECT_TRUE(vek::http::Base64DecodeBounded("QUJD", 3).has_value());
  EXPECT_FALSE(vek::http::Base64DecodeBounded("QUJDRA==", 3).has_value());
  const std::string bytes = RandomBytes(1000, 7);
  EXPECT_EQ(vek::http::Base64Decode(vek::http::Base64Encode(bytes)), bytes);
}

TEST_F(StorageWrapper, ListsOnlyTheExactExtensionWithSizesTimesAndTheFolderAsked) {
  Publish("Manifestfiles/Sample.xmc", "12345");
  Publish("Manifestfiles/Other.xmc.lock", "1");
  Publish("Manifestfiles/Upper.XMC", "1");
  Publish("Manifestfiles/notes.txt", "1");
  fs::last_write_time(root_ + "/bkt/vek/Manifestfiles/Sample.xmc",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  // Only names ending exactly in the extension, case included, come back, so '.xmc.lock' and
  // '.XMC' are left out. Sizes are text, and each name gets the folder exactly as asked, slashes
  // kept.
  EXPECT_TRUE(wrapper_.GetFileListing(".xmc", names, times, sizes, folders, "/Manifestfiles/"));
  ASSERT_EQ(names, std::vector<std::string>{"Sample.xmc"});
  EXPECT_EQ(sizes, std::vector<std::string>{"5"});
  EXPECT_EQ(folders, std::vector<std::string>{"/Manifestfiles/"});
  // The tick count is split over two 32-bit halves; the expected value is the file's time in
  // seconds plus the fixed offset, times 10,000,000.
  const uint64_t ticks = (static_cast<uint64_t>(times[0].dwHighDateTime) << 32) | times[0].dwLowDateTime;
  EXPECT_EQ(ticks, (1700000000ULL + 11644473600ULL) * 10000000ULL);

  // A folder without files is an empty listing.
  names.clear();
  EXPECT_TRUE(wrapper_.GetFileListing(".xmc", names, times, sizes, folders, "/Empty/"));
  EXPECT_TRUE(names.empty());
}

// A reply that is not the service's listing document, or no reply at all,
// is a failed listing (never "listed, nothing found"), and says so.
TEST_F(StorageWrapper, AReplyThatIsNoListingIsAFailedListing) {
  Publish("Manifestfiles/Sample.xmc", "12345");
  const struct {
    const char* fault;
    const char* cause;
  } cases[] = {
      {"maintenance", "is not a listing"},
      {"emptyreply", "is not a listing"},
      {"nostatus", "did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The server answers every storage request with the named fault until reset to "none". The
    // reset before the namespace case matters: otherwise that case would fail because of the fault
    // rather than the namespace.
    ASSERT_TRUE(server_->SetFault(c.fault, "storage/*"));
    std::vector<std::string> names, sizes, folders;
    std::vector<FILETIME> times;
    EXPECT_FALSE(wrapper_.GetFileListing(".xmc", names, times, sizes, folders, "/Manifestfiles/"));
    EXPECT_TRUE(names.empty());
    EXPECT_NE(wrapper_.GetLastHTTPError().find(c.cause), std::string::npos) << wrapper_.GetLastHTTPError();
  }
  ASSERT_TRUE(server_->SetFault("none"));
  // Read in another namespace the reply is no listing either.
  CVekHTTPConfiguration other = Config();
  // The server still answers in its own namespace, but the wrapper looks for the listing's
  // elements in another one, so it must not find a listing.
  other.SetDefaultNamespace("urn:someone:else");
  wrapper_.SetConfig(other);
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  EXPECT_FALSE(wrapper_.GetFileListing(".xmc", names, times, sizes, folders, "/Manifestfiles/"));
  // With the server stopped no reply comes at all, and that too must be a failed listing that adds
  // no names.
  server_->Stop();
  EXPECT_FALSE(wrapper_.GetFileListing(".xmc", names, times, sizes, folders, "/Manifestfiles/"));
  EXPECT_TRUE(names.empty());
}

TEST_F(StorageWrapper, SizeAndChecksumOfAFileAndOfOneTheServiceDoesNotHave) {
  Publish("Downloadfiles/Core/setup.bin", "hello storage");
  // The size is the byte count of the 13-character content; a file the server lacks gives 0 and an
  // empty checksum.
  EXPECT_EQ(wrapper_.getRemoteSize("/Downloadfiles/Core/setup.bin"), 13u);
  EXPECT_EQ(wrapper_.getRemoteChecksum("/Downloadfiles/Core/setup.bin"), "29dea3727325aec7b9c202be90431c71");
  EXPECT_EQ(wrapper_.getRemoteSize("/Downloadfiles/Core/missing.bin"), 0u);
  EXPECT_EQ(wrapper_.getRemoteChecksum("/Downloadfiles/Core/missing.bin"), "");
}

TEST_F(StorageWrapper, PartSizesFollowTheInjectedClockDownToTheFloor) {
  const std::string content = Publish("Downloadfiles/big.bin", RandomBytes(1150000, 1));
  // The first part is fast, every later one slow: 102400, then doubled,
  // then a fifth less each time until the floor holds.
  CPartClock clock({1000, 12000});
  wrapper_.SetClock(&clock);
  const std::string local = dir_ / "dl/big.bin";
  unsigned long expected = content.size();
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/big.bin", local, false, nullptr, expected, false), 200);
  EXPECT_EQ(ReadFile(local), content);

  std::vector<uint64_t> sizes;
  // Ranges returns 'start-end' pairs separated by ';', and end minus start is the size of each
  // part asked for.
  for (const std::string& range : vek::platform::Split(Ranges(), ';')) {
    const size_t dash = range.find('-');
    sizes.push_back(std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(0, dash)));
  }
  ASSERT_GE(sizes.size(), 12u);
  // 102400 after 1000 ms doubles to 204800. Each later part takes 12000 ms and shrinks by a fifth
  // with integer division: 204800 gives 163840, then 131072, then 104857 and then 83885, down
  // toward the floor.
  const std::vector<uint64_t> first = {102400, 204800, 163840, 131072, 104857, 83885, 67108, 53686, 42948};
  EXPECT_EQ(std::vector<uint64_t>(sizes.begin(), sizes.begin() + first.size()), first);
  // What is left after them comes in shrinking parts and then at the floor.
  for (size_t i = first.size(); i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], CVekHTTPS3Wrapper::kMinPartSize);
  // The last part holds only what is left of the file and may lie below the floor, so the loop
  // stops before it, and the part before it must sit exactly at the floor.
  EXPECT_EQ(sizes[sizes.size() - 2], CVekHTTPS3Wrapper::kMinPartSize);
}

// A service that trickles its parts holds a download only until the file's
// deadline (30 minutes plus a second per 8 KiB): here every part takes 1000
// seconds, so the second one ends it.
TEST_F(StorageWrapper, ATricklingServiceEndsTheDownloadAtItsDeadline) {
  const std::string content = Publish("Downloadfiles/slow.bin", RandomBytes(300000, 3));
  // At 1000 seconds a part, the deadline is 1800 s plus 300000 / 8192 = 36 s, i.e. 1836 s. 1000 s
  // have passed after the first part and 2000 s after the second, so the download ends with two
  // ranges asked for.
  CPartClock clock({1000 * 1000});
  wrapper_.SetClock(&clock);
  unsigned long expected = content.size();
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/slow.bin", dir_ / "slow.bin", false, nullptr, expected, false),
            CVekHTTPWrapper::kDownloadTimedOut);
  // The second range is 81920 bytes, since a part that took 1000 seconds shrinks the next one by a
  // fifth.
  EXPECT_EQ(Ranges(), "0-102400;102400-184320");
  EXPECT_NE(wrapper_.GetLastHTTPError().find("not complete after 1836 s"), std::string::npos)
      << wrapper_.GetLastHTTPError();
}

TEST_F(StorageWrapper, ASmallFileComesInOnePart) {
  const std::string content = Publish("Downloadfiles/small.bin", RandomBytes(5000, 2));
  unsigned long expected = content.size();
  CRecordingProgress progress;
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/small.bin", dir_ / "small.bin", false, &progress, expected, false),
            200);
  // 5000 bytes fit in one starting part of 102400, so a single range is asked for, and progress
  // gets exactly two reports, 1 and 100.
  EXPECT_EQ(Ranges(), "0-5000");
  EXPECT_EQ(ReadFile(dir_ / "small.bin"), content);
  EXPECT_EQ(progress.percents, (std::vector<long>{1, 100}));
  EXPECT_EQ(progress.ended, std::vector<unsigned long>{5000});
}

TEST_F(StorageWrapper, ACompleteLocalFileIsNotFetchedAgain) {
  const std::string content = Publish("Downloadfiles/done.bin", RandomBytes(3000, 3));
  // The local file has the expected length but other content; without overwrite no range is asked
  // for, and the end reports 0 bytes fetched.
  WriteFile(dir_ / "done.bin", std::string(3000, 'x'));
  unsigned long expected = content.size();
  CRecordingProgress progress;
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/done.bin", dir_ / "done.bin", false, &progress, expected, false),
            200);
  EXPECT_EQ(progress.ended, std::vector<unsigned long>{0});
  EXPECT_EQ(Ranges(), "");
  // With overwrite it is fetched anew.
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/done.bin", dir_ / "done.bin", true, nullptr, expected, false), 200);
  EXPECT_EQ(ReadFile(dir_ / "done.bin"), content);
}

TEST_F(StorageWrapper, APartialLocalFileIsContinuedAndALongerOneReplaced) {
  const std::string content = Publish("Downloadfiles/part.bin", RandomBytes(150000, 4));
  unsigned long expected = content.size();
  WriteFile(dir_ / "part.bin", content.substr(0, 1000));
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/part.bin", dir_ / "part.bin", false, nullptr, expected, false), 200);
  // 1000 bytes are already there, so the first range starts at 1000 and is one starting part long
  // (1000 + 102400 = 103400); the remaining 46600 bytes come as the last range.
  EXPECT_EQ(Ranges(), "1000-103400;103400-150000");
  EXPECT_EQ(ReadFile(dir_ / "part.bin"), content);

  WriteFile(dir_ / "part.bin", content + "trailing");
  // A local file longer than the remote one is replaced, so afterwards it equals the content
  // exactly.
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/part.bin", dir_ / "part.bin", false, nullptr, expected, false), 200);
  EXPECT_EQ(ReadFile(dir_ / "part.bin"), content);
}

TEST_F(StorageWrapper, AFileTheServiceDoesNotHaveIsAFailedDownloadNotAnEmptyFile) {
  const std::string local = dir_ / "missing.bin";
  // The expected size is the 0 that getRemoteSize gives for a missing file. The download must
  // still fail, create no file and send no range request.
  unsigned long expected = wrapper_.getRemoteSize("/Downloadfiles/missing.bin");
  ASSERT_EQ(expected, 0u);
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/missing.bin", local, false, nullptr, expected, false),
            CVekHTTPS3Wrapper::kDownloadIncomplete);
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(Ranges(), "");
}

TEST_F(StorageWrapper, HostileOrEmptyPartsEndTheDownloadAsFailedAfterOneRequest) {
  const std::string content = Publish("Downloadfiles/file.bin", RandomBytes(300000, 5));
  struct Case {
    const char* mode;
    uint64_t keptBytes;  // what may stay in the local file
  } cases[] = {
      {"empty", 0},     // <base64Binary />
      {"nodata", 0},    // an error page that is no reply of the service
      {"oversize", 0},  // more than the part asked for
      {"short", 51200}, // half a part: the next part would land wrongly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Control sets how the server answers data requests. Each mode must end the download after the
    // first range and keep at most keptBytes locally. The short case may keep its half part, since
    // only a following part would be written at the wrong offset.
    ASSERT_TRUE(server_->Control("storage", c.mode));
    const std::string local = dir_ / (std::string(c.mode) + ".bin");
    unsigned long expected = content.size();
    EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/file.bin", local, false, nullptr, expected, false),
              CVekHTTPS3Wrapper::kDownloadIncomplete);
    EXPECT_EQ(Ranges(), "0-102400") << "no further part is asked for";
    // Only an upper bound is checked, so a failed download may also leave no file at all.
    EXPECT_LE(fs::exists(local) ? fs::file_size(local) : 0, c.keptBytes);
  }
  ASSERT_TRUE(server_->Control("storage", "normal"));
}

TEST_F(StorageWrapper, AStopFromTheProgressEndsTheDownloadIncomplete) {
  const std::string content = Publish("Downloadfiles/stop.bin", RandomBytes(400000, 6));
  CRecordingProgress progress;
  // 102400 of 400000 bytes is already over 20 percent, so the stop comes with the first part's
  // report: no second range is asked for, and a stopped download reports no end.
  progress.abortAt = 20;
  unsigned long expected = content.size();
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/stop.bin", dir_ / "stop.bin", false, &progress, expected, false),
            CVekHTTPS3Wrapper::kDownloadIncomplete);
  EXPECT_EQ(Ranges(), "0-102400");
  EXPECT_TRUE(progress.ended.empty());
}

TEST_F(StorageWrapper, ADownloadIsNeverWrittenThroughALink) {
  const std::string content = Publish("Downloadfiles/linked.bin", RandomBytes(1000, 8));
  const std::string victim = dir_ / "victim";
  WriteFile(victim, "keep");
  // The target name is a symbolic link to another file. The download must refuse to open it and
  // leave the linked file's content unchanged.
  fs::create_symlink(victim, dir_ / "linked.bin");
  unsigned long expected = content.size();
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/linked.bin", dir_ / "linked.bin", false, nullptr, expected, false),
            CVekHTTPS3Wrapper::kDownloadCannotOpen);
  EXPECT_EQ(ReadFile(victim), "keep");
}

TEST_F(StorageWrapper, UploadIsConfirmedByTheServicesChecksum) {
  const std::string local = dir_ / "logs/tool.log";
  const std::string content = RandomBytes(70000, 9);
  WriteFile(local, content);
  CVekFileProgress progress;
  // The code for a finished upload is only returned when the service's checksum matches the bytes
  // sent; the file then lies under bucket and folder with its local name.
  EXPECT_EQ(wrapper_.UploadFile(local, "/logs/", progress, content.size()), CVekHTTPS3Wrapper::kUploadDone);
  EXPECT_EQ(ReadFile(root_ + "/bkt/vek/logs/tool.log"), content);
  // No folder in the local path: nothing is sent.
  EXPECT_EQ(wrapper_.UploadFile("tool.log", "/logs/", progress), CVekHTTPS3Wrapper::kUploadFailed);
  // A reply that does not confirm the checksum (read in another namespace).
  CVekHTTPConfiguration other = Config();
  other.SetDefaultNamespace("urn:someone:else");
  wrapper_.SetConfig(other);
  EXPECT_EQ(wrapper_.UploadFile(local, "/logs/", progress), CVekHTTPS3Wrapper::kUploadFailed);
}

TEST_F(StorageWrapper, TheConnectionTestNeedsAProbeOfExactlySixtyBytes) {
  CVekHTTPConfiguration config = Config();
  EXPECT_EQ(wrapper_.CheckConnection(config, false), 0) << wrapper_.GetLastHTTPError();
  // A probe one byte short, one byte long or empty is rejected each time; only exactly 60 bytes
  // pass.
  for (size_t size : {59u, 61u, 0u}) {
    SCOPED_TRACE(size);
    Publish("Downloadfiles/isOnline.txt", std::string(size, 'p'));
    EXPECT_EQ(wrapper_.CheckConnection(config, false), -1);
  }
  Publish("Downloadfiles/isOnline.txt", std::string(60, 'p'));
  EXPECT_EQ(wrapper_.CheckConnection(config, false), 0);
  // The probe is read below Folder once, not twice.
  EXPECT_FALSE(fs::exists(root_ + "/bkt/vek/vek"));
  server_->Stop();
  // With the server stopped the connection test gives -1.
  EXPECT_EQ(wrapper_.CheckConnection(config, false), -1);
}

TEST_F(StorageWrapper, TheSecretNeverReachesTheErrorText) {
  Publish("Downloadfiles/file.bin", "content");
  // The wrong secret contains '/' and '+'. It must not appear in any error text, whether the
  // server rejects the key or cannot be reached at all.
  CVekHTTPConfiguration wrong = Config("not-the-secret/+");
  wrapper_.SetConfig(wrong);
  EXPECT_EQ(wrapper_.getRemoteSize("/Downloadfiles/file.bin"), 0u);
  unsigned long expected = 7;
  EXPECT_EQ(wrapper_.Downloadfile("/Downloadfiles/file.bin", dir_ / "file.bin", false, nullptr, expected, false),
            CVekHTTPS3Wrapper::kDownloadIncomplete);
  EXPECT_EQ(wrapper_.GetLastHTTPError().find("not-the-secret"), std::string::npos) << wrapper_.GetLastHTTPError();
  server_->Stop();
  EXPECT_NE(wrapper_.Downloadfile("/Downloadfiles/file.bin", dir_ / "file.bin", false, nullptr, expected, false), 200);
  EXPECT_FALSE(wrapper_.GetLastHTTPError().empty());
  EXPECT_EQ(wrapper_.GetLastHTTPError().find("not-the-secret"), std::string::npos) << wrapper_.GetLastHTTPError();
}

TEST_F(StorageWrapper, APreSignedAddressExpiresThirtyHoursFromTheLocalTime) {
  Publish("Downloadfiles/file.bin", "content");
  // The fake clock's local time is 2024-03-05 09:07:30.
  const std::string address = wrapper_.GetDowloadString("/Downloadfiles/file.bin");
  // The expiry is the clock's local time plus 30 hours, with the space and the colon
  // percent-escaped in the address; with the server stopped the call returns "-1".
  EXPECT_NE(address.find("expires=2024/03/06%2015%3A07"), std::string::npos) << address;
  server_->Stop();
  EXPECT_EQ(wrapper_.GetDowloadString("/Downloadfiles/file.bin"), "-1");
}

}  // namespace
