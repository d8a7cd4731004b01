// The FTP file source against the reference FTP server (tests/servers):
// manifest listing by content flag and cleaning, lock-file downloads with the
// server's times, resumed and repeated installer downloads, failures,
// uploads; and whole update passes of the engine built for an FTP
// distribution.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdaterException.h"
#include "ftp/VekFTPWrapper.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceFtp.h"
#include "frontend/VekEngineHost.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ScriptedAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using vek::test::CVekFtpTestServer;
using vek::test::CVekFtpTestServerOptions;
using vek::test::ReadFile;
using vek::test::WriteFile;
const auto Md5 = vek::test::CVekDistributionBuilder::Md5;

constexpr const char* kUser = "vendor";
constexpr const char* kPassword = "s3cret-FTP";

// Records the actions the source reports (a notification that only
// advanced the total progress is not recorded again) and the errors; marks
// errors handled.
class CVekActionLog : public CVekUpdateProgressHandler {
 public:
  void OnProgessUpdate(CVekUpdateProgress* progress) override {
    if (progress->GetTotalProgress() != last_total_) {
      last_total_ = progress->GetTotalProgress();
      return;
    }
    actions.push_back(progress->GetCurrentAction());
  }
  void OnError(CVekUpdaterException* error, bool& handled) override {
    errors.push_back(error->GetErrorMessage());
    handled = true;
  }
  size_t Count(int id, const std::string& rest = "") const {
    const std::string text = VekLoadText(id) + rest;
    return static_cast<size_t>(std::count(actions.begin(), actions.end(), text));
  }
  // What followed message `id` in each action that began with it.
  Names After(int id) const {
    const std::string text = VekLoadText(id);
    Names rest;
    for (const std::string& action : actions) {
      if (action.rfind(text, 0) == 0) rest.push_back(action.substr(text.size()));
    }
    return rest;
  }
  Names actions;
  Names errors;

 private:
  int32_t last_total_ = 0;
};

// Records the downloads begun; asks to stop every transfer whose path
// contains `abort_on`.
class CVekRecordingProgress : public CVekFileProgress {
 public:
  void BeginDownloadFile(const char* path, bool*) override {
    begun.emplace_back(path);
    current_ = path;
  }
  void AbortCheck(bool* abort) override {
    if (abort && !abort_on.empty() && current_.find(abort_on) != std::string::npos) *abort = true;
  }
  void PercentDone(long, bool* abort) override { AbortCheck(abort); }
  Names begun;
  std::string abort_on;

 private:
  std::string current_;
};

std::string Content(size_t size, unsigned seed = 7) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 251) & 0xFF);
  return s;
}

void Put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, content);
}

Names FileNames(const Names& paths) {
  Names names;
  for (const std::string& path : paths) names.push_back(fs::path(path).filename().string());
  return names;
}

class FileSourceFtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(server_root_ + "/Manifestfiles");
    fs::create_directories(server_root_ + "/Downloadfiles/Core");
    fs::create_directories(server_root_ + "/logs");
    fs::create_directories(dl_);
    core_.SetName("Core");
  }

  void Start(const std::string& fault = "", const std::string& fault_path = "*",
             const std::string& inject_listing = "") {
    CVekFtpTestServerOptions options;
    options.root = server_root_;
    options.user = kUser;
    options.password = kPassword;
    options.fault = fault;
    options.faultPath = fault_path;
    options.injectListing = inject_listing;
    server_ = std::make_unique<CVekFtpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
    wrapper_ = std::make_unique<CVekFTPWrapper>();
    wrapper_->SetConfig(Config(server_->Port()));
    source_ = std::make_unique<CVekFileSourceFtp>(wrapper_.get());
    source_->SetDestination(dl_);
    source_->SetTargetManifest("/manifests/");
    source_->SetSourceInstaller("/Downloadfiles/");
    source_->SetTargetLog("/logs/");
    source_->SetDistributionPath_ArrayObjects({CVekDistributionPath("/Manifestfiles/", true)});
  }

  static CVekFTPConfiguration Config(int port) {
    CVekFTPConfiguration config;
    config.SetFTPHostname("127.0.0.1");
    config.SetFTPPort(port);
    config.SetFTPUsername(kUser);
    config.SetFTPPassword(kPassword);
    config.SetPassive(1);
    return config;
  }

  void Publish(const std::string& relative, const std::string& content) {
    Put(server_root_ + "/" + relative, content);
  }

  // An installer of component Core whose plain content is `content`,
  // published encrypted as the vendor does.
  CVekInstaller* PublishInstaller(const std::string& file, const std::string& content) {
    const std::string plain = dir_ / ("plain-" + file);
    WriteFile(plain, content);
    EXPECT_EQ(CVekUpdateUtils::EncryptFileW(plain, server_root_ + "/Downloadfiles/Core/" + file), 0);
    return Installer(file, Md5(plain));
  }

  CVekInstaller* Installer(const std::string& file, const std::string& checksum) {
    installers_.push_back(std::make_unique<CVekInstaller>());
    CVekInstaller* installer = installers_.back().get();
    installer->SetFilename(file);
    installer->SetParentComponent(&core_);
    installer->SetChecksum(checksum);
    return installer;
  }

  bool Manifests(Names& out) { return source_->DownloadUpdateManifest(out, &log_, &progress_, &files_); }

  CVekInstallerArray Download(const CVekInstallerArray& installers) {
    CVekInstallerArray failed;
    EXPECT_TRUE(source_->DownloadInstaller(installers, failed, nullptr, &log_, &progress_, &files_));
    return failed;
  }

  std::string Local(const std::string& relative) const { return dl_ + "/" + relative; }

  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot machine_;
  const std::string server_root_ = dir_ / "server";
  std::string dl_ = dir_ / "dl";
  std::unique_ptr<CVekFtpTestServer> server_;
  std::unique_ptr<CVekFTPWrapper> wrapper_;
  std::unique_ptr<CVekFileSourceFtp> source_;
  CVekComponent core_;
  std::vector<std::unique_ptr<CVekInstaller>> installers_;
  CVekActionLog log_;
  CVekUpdateProgress progress_;
  CVekRecordingProgress files_;
};

// ---------------------------------------------------------------------------
// Manifests

TEST_F(FileSourceFtpTest, ManifestsLandUnderTheirLockNameWithTheServerTime) {
  Publish("Manifestfiles/b.xmc", "second");
  Publish("Manifestfiles/a.xmc", "first");
  Publish("Manifestfiles/notes.txt", "not a manifest");
  fs::create_directories(server_root_ + "/Manifestfiles/folder.xmc");
  const auto then = fs::last_write_time(server_root_ + "/Manifestfiles/a.xmc") - std::chrono::hours(240);
  fs::last_write_time(server_root_ + "/Manifestfiles/a.xmc", then);
  Start();
  Names manifests;
  ASSERT_TRUE(Manifests(manifests)) << source_->DescribeMissingManifests().Render();
  EXPECT_EQ(FileNames(manifests), (Names{"a.xmc.lock", "b.xmc.lock"}));
  EXPECT_EQ(ReadFile(Local("manifests/a.xmc.lock")), "first");
  EXPECT_EQ(source_->GetFTPStatus(), 0);
  EXPECT_EQ(source_->GetConnectionStatus(), -1) << "the FTP source keeps no connection status";
  struct stat local {}, remote {};
  ASSERT_EQ(::stat(Local("manifests/a.xmc.lock").c_str(), &local), 0);
  ASSERT_EQ(::stat((server_root_ + "/Manifestfiles/a.xmc").c_str(), &remote), 0);
  EXPECT_EQ(local.st_mtim.tv_sec, remote.st_mtim.tv_sec);
  EXPECT_EQ(local.st_mode & 0777, 0644u);
}

TEST_F(FileSourceFtpTest, TheContentFlagSelectsTheServerFoldersAndStaleManifestsGo) {
  Publish("Manifestfiles/m.xmc", "m");
  Publish("Other/o.xmc", "o");
  Publish("Third/t.xmc", "t");
  Start();
  struct Case {
    uint8_t flag;
    Names paths;
    Names expected;  // empty: the run fails
  };
  const Case cases[] = {
      {7, {"/Other/", "/Third/"}, {"m.xmc.lock"}},
      {5, {"/Other/", "/Manifestfiles/"}, {"m.xmc.lock", "o.xmc.lock"}},
      {6, {"/Other/", "/Manifestfiles/"}, {"o.xmc.lock"}},
      {6, {"/Third/", "/Other/", "/Missing/"}, {}},
  };
  for (const Case& c : cases) {
    CVekDistributionPathArray paths;
    for (const std::string& path : c.paths) paths.emplace_back(path, true);
    paths.emplace_back("/Disabled/", false);
    source_->SetDistributionPath_ArrayObjects(paths);
    source_->SetUpdateContentFlag(c.flag);
    // A stale local manifest, read-only: gone when every folder asked for
    // was listed; a folder that cannot be listed ("/Missing/") fails the
    // run and cleans nothing, so it stays.
    Put(Local("manifests/stale.xmc"), "stale");
    ::chmod(Local("manifests/stale.xmc").c_str(), 0444);
    Names manifests;
    EXPECT_EQ(Manifests(manifests), !c.expected.empty()) << int(c.flag);
    EXPECT_EQ(FileNames(manifests), c.expected) << "content flag " << int(c.flag);
    EXPECT_EQ(fs::exists(Local("manifests/stale.xmc")), c.expected.empty());
    fs::remove_all(Local("manifests"));
  }
}

// A listing holding a name that could never be a local file name (with a
// separator, "..", a control character) is not trusted: nothing local is
// deleted and the run fails, naming the name.
TEST_F(FileSourceFtpTest, AListingWithARefusedNameFailsTheRunAndDeletesNothing) {
  Publish("Manifestfiles/m.xmc", "m");
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"type=file;size=3;modify=20240101000000; ../escape.xmc", "../escape.xmc"},
      {"type=file;size=3;modify=20240101000000; a\\b.xmc", "a\\b.xmc"},
      {"type=file;size=3;modify=20240101000000; bell\x07.xmc", "bell?.xmc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string inject = dir_ / "inject.txt";
    WriteFile(inject, std::string(c.line) + "\n");
    Start("", "*", inject);
    Put(Local("manifests/stale.xmc"), "stale");
    Names manifests;
    EXPECT_FALSE(Manifests(manifests));
    EXPECT_TRUE(manifests.empty());
    EXPECT_TRUE(fs::exists(Local("manifests/stale.xmc")));
    EXPECT_FALSE(fs::exists(Local("manifests/m.xmc.lock")));
    const std::string why = source_->DescribeMissingManifests().Render();
    EXPECT_NE(why.find(std::string("refused name \"") + c.shown + "\""), std::string::npos) << why;
  }
}

// A listing whose data connection never delivers is a failed listing with
// its cause, not "no manifest found".
TEST_F(FileSourceFtpTest, AListingThatNeverArrivesFailsWithItsCause) {
  Publish("Manifestfiles/m.xmc", "m");
  Start("stall-listing");
  Put(Local("manifests/stale.xmc"), "stale");
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_TRUE(fs::exists(Local("manifests/stale.xmc")));
  const std::string why = source_->DescribeMissingManifests().Render();
  EXPECT_NE(why.find("the manifest listing of /Manifestfiles/ failed: No data for"), std::string::npos) << why;
  EXPECT_EQ(why.find("no manifest found"), std::string::npos) << why;
}

// A listed manifest whose download fails is neither offered from an earlier
// run nor silently missing: it counts as one that could not be fetched.
// A listing that trickles one byte a second ends at the request deadline
// the time-outs give (twice the connect and reply time-outs: 8 s with a
// limit of 2 s), named as a time-out of the server.
TEST_F(FileSourceFtpTest, ATricklingListingEndsAtItsDeadline) {
  Publish("Manifestfiles/a.xmc", "a");
  Start("trickle-listing");
  wrapper_->SetTimeoutLimit(2);
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  const std::string why = source_->DescribeMissingManifests().Render() + ::testing::PrintToString(log_.actions) +
                          wrapper_->GetLastFTPError();
  EXPECT_NE(why.find("No complete reply from 127.0.0.1 within 8 s"), std::string::npos) << why;
}

// The earlier run's copy stays as it was (what is installed is still
// described by it) but is not offered as the server's.
TEST_F(FileSourceFtpTest, AManifestWhoseDownloadFailsIsReportedNotTakenFromAnEarlierRun) {
  Publish("Manifestfiles/a.xmc", "a");
  Publish("Manifestfiles/b.xmc", "b");
  Start("drop", "b.xmc");
  Put(Local("manifests/b.xmc"), "from an earlier run");
  Names manifests;
  EXPECT_TRUE(Manifests(manifests));
  EXPECT_EQ(FileNames(manifests), Names{"a.xmc.lock"});
  EXPECT_EQ(ReadFile(Local("manifests/b.xmc")), "from an earlier run");
  EXPECT_FALSE(fs::exists(Local("manifests/b.xmc.lock")));
  ASSERT_EQ(source_->GetRefusedManifests().size(), 1u);
  EXPECT_EQ(source_->GetRefusedManifests()[0].first, "/Manifestfiles/b.xmc");
  EXPECT_NE(source_->GetRefusedManifests()[0].second.find("the download failed"), std::string::npos);
}

// A lock file left by an earlier run is replaced by the server's manifest:
// of the same size it is not kept as complete, shorter it is not continued.
TEST_F(FileSourceFtpTest, ALeftoverLockFileIsReplacedWhateverItsSize) {
  Publish("Manifestfiles/a.xmc", "fresh");
  Start();
  for (const std::string earlier : {"stale", "old"}) {
    SCOPED_TRACE(earlier);
    Put(Local("manifests/a.xmc.lock"), earlier);
    Names manifests;
    ASSERT_TRUE(Manifests(manifests)) << source_->DescribeMissingManifests().Render();
    EXPECT_EQ(ReadFile(Local("manifests/a.xmc.lock")), "fresh");
  }
}

// A server that goes away while the manifests download stops the run with
// message 10031: the manifests fetched before are not offered as if the
// server had no others.
TEST_F(FileSourceFtpTest, AConnectionLostDuringTheManifestsStopsTheRun) {
  Publish("Manifestfiles/a.xmc", "a");
  Publish("Manifestfiles/b.xmc", "b");
  Publish("Manifestfiles/c.xmc", "c");
  Start("gone", "*.xmc");
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_TRUE(manifests.empty()) << ::testing::PrintToString(manifests);
  EXPECT_EQ(log_.Count(kIdsManifestDownloadFailed), 1u) << ::testing::PrintToString(log_.actions);
  EXPECT_NE(source_->DescribeMissingManifests().Render().find("connection to the FTP server was lost"), std::string::npos)
      << source_->DescribeMissingManifests().Render();
}

TEST_F(FileSourceFtpTest, AConnectionThatFailsTouchesNothingAndKeepsTheReason) {
  Start();
  Put(Local("manifests/stale.xmc"), "stale");
  server_->Stop();
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_NE(source_->GetFTPStatus(), 0);
  EXPECT_NE(source_->GetFTPStatus(), CVekFileSourceFtp::kStatusDestinationDeclined);
  EXPECT_TRUE(fs::exists(Local("manifests/stale.xmc")));
  EXPECT_NE(source_->DescribeMissingManifests().Render().find("cannot be reached"), std::string::npos)
      << source_->DescribeMissingManifests().Render();
}

TEST_F(FileSourceFtpTest, DecliningToCreateTheDownloadFolderSetsStatus1000) {
  Publish("Manifestfiles/a.xmc", "a");
  Start();
  dl_ = dir_ / "new/downloads";
  source_->SetDestination(dl_);
  vek::test::CVekScriptedAnswers answers(false);
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_EQ(source_->GetFTPStatus(), CVekFileSourceFtp::kStatusDestinationDeclined);
  EXPECT_FALSE(fs::exists(dl_));
}

// ---------------------------------------------------------------------------
// Installers

TEST_F(FileSourceFtpTest, AnEncryptedInstallerIsDecryptedAndVerified) {
  CVekInstaller* setup = PublishInstaller("setup.sh", Content(300000));
  Start();
  EXPECT_TRUE(Download({setup}).empty()) << ::testing::PrintToString(log_.actions);
  EXPECT_EQ(ReadFile(Local("Core/setup.sh")), Content(300000));
  EXPECT_FALSE(fs::exists(Local("Core/setup.sh.lock")));
  EXPECT_TRUE(CVekUpdateUtils::ReadChecksumFile(Local("Core"), "setup.sh", setup->GetChecksum()));
}

TEST_F(FileSourceFtpTest, ATargetOfTheRemoteSizeIsCheckedWithoutDownloading) {
  CVekInstaller* setup = PublishInstaller("setup.sh", Content(5000));
  Start();
  fs::create_directories(Local("Core"));
  fs::copy_file(server_root_ + "/Downloadfiles/Core/setup.sh", Local("Core/setup.sh.lock"));
  EXPECT_TRUE(Download({setup}).empty()) << ::testing::PrintToString(log_.actions);
  EXPECT_TRUE(files_.begun.empty()) << ::testing::PrintToString(files_.begun);
  EXPECT_EQ(ReadFile(Local("Core/setup.sh")), Content(5000));
}

TEST_F(FileSourceFtpTest, ALocalFileOfTheRemoteSizeStartsAgainAndAShorterOneResumes) {
  const std::string remote = Content(100000, 1);
  Publish("Downloadfiles/Core/file.bin", remote);
  Start();
  const std::string target = Local("Core/file.bin.lock");
  fs::create_directories(Local("Core"));

  WriteFile(target, Content(100000, 2));
  EXPECT_FALSE(source_->fileRequiresDownload("/Downloadfiles/Core/file.bin", target));
  EXPECT_EQ(source_->fileDownload("/Downloadfiles/Core/file.bin", target, &log_, &files_),
            CVekFileSourceFtp::kDownloadDone);
  EXPECT_EQ(ReadFile(target), remote);

  // A shorter local file is continued: its own bytes stay.
  const std::string prefix = Content(40000, 3);
  WriteFile(target, prefix);
  EXPECT_TRUE(source_->fileRequiresDownload("/Downloadfiles/Core/file.bin", target));
  EXPECT_EQ(source_->fileDownload("/Downloadfiles/Core/file.bin", target, &log_, &files_),
            CVekFileSourceFtp::kDownloadDone);
  EXPECT_EQ(ReadFile(target), prefix + remote.substr(40000));
}

TEST_F(FileSourceFtpTest, AnInstallerWhoseDownloadsAllFailIsReportedWithoutACheck) {
  CVekInstaller* broken = PublishInstaller("broken.sh", "b");
  CVekInstaller* fine = PublishInstaller("fine.sh", "f");
  Start("drop", "broken.sh");
  EXPECT_EQ(Download({broken, fine}), CVekInstallerArray{broken});
  // Each failure says why.
  const Names reasons = log_.After(kIdsDownloadFailed);
  EXPECT_EQ(reasons.size(), 3u) << ::testing::PrintToString(log_.actions);
  for (const std::string& reason : reasons) EXPECT_FALSE(reason.empty());
  EXPECT_EQ(log_.Count(kIdsFileDamaged), 0u);
  EXPECT_EQ(log_.errors.size(), 3u);
  EXPECT_EQ(ReadFile(Local("Core/fine.sh")), "f");
}

TEST_F(FileSourceFtpTest, AFileThatFailsItsCheckIsFetchedAgainInAtMostThreePasses) {
  CVekInstaller* damaged = Installer("damaged.sh", "0123456789ABCDEF0123456789ABCDEF");
  Publish("Downloadfiles/Core/damaged.sh", "not what the manifest names");
  Start();
  EXPECT_EQ(Download({damaged}), CVekInstallerArray{damaged});
  EXPECT_EQ(log_.Count(kIdsFileDamaged), 3u) << ::testing::PrintToString(log_.actions);
  EXPECT_FALSE(fs::exists(Local("Core/damaged.sh")));
  EXPECT_FALSE(fs::exists(Local("Core/damaged.sh.lock")));
}

// Hostile servers and a full disk against a download folder on a small
// disk (8 MiB) that holds the installer of an earlier run: the download
// ends at the bound the manifest sets (its InstallerSize, 1 MB: 2 MiB),
// never at what the server announces, keeps no partial, leaves the disk as
// free as it was and the earlier copy as it was.
TEST_F(FileSourceFtpTest, HostileServersAndAFullDiskCostNoRoomAndNotTheEarlierCopy) {
  const struct {
    const char* fault;
    int32_t megabytes;  // the manifest's InstallerSize (0: none)
    size_t size;        // the installer's real size
    const char* reason;
  } cases[] = {
      {"endless", 1, 300000, "more than the 2097152 bytes"},          // SIZE refused, data without end
      {"inflate-endless", 1, 300000, "more than the 2097152 bytes"},  // SIZE 99999999999, data without end
      {"inflate-stall", 1, 300000, "more than the 2097152 bytes"},    // SIZE 99999999999, then a stall
      {"none", 0, 12u << 20, "No space left on device"},              // an honest file larger than the disk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CVekInstaller* setup = PublishInstaller("setup.sh", Content(c.size, 3));
    setup->SetInstallerSize(c.megabytes);
    vek::test::CVekSmallDisk disk(dl_, 8u << 20);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    Put(Local("Core/setup.sh"), "the installer of an earlier run");
    const uint64_t free_before = disk.Free();
    Start(c.fault, "setup.sh");
    log_.actions.clear();
    EXPECT_EQ(Download({setup}), CVekInstallerArray{setup});
    EXPECT_EQ(ReadFile(Local("Core/setup.sh")), "the installer of an earlier run");
    EXPECT_FALSE(fs::exists(Local("Core/setup.sh.lock")));
    EXPECT_EQ(disk.Free(), free_before);
    bool said = false;
    for (const std::string& reason : log_.After(kIdsDownloadFailed)) said = said || reason.find(c.reason) != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(log_.actions);
    EXPECT_EQ(log_.Count(kIdsFileDamaged), 0u);
    server_.reset();
  }
}

TEST_F(FileSourceFtpTest, AStoppedDownloadSkipsThatInstallerOnlyAndALocalFolderThatCannotBeMadeFails) {
  CVekInstaller* stopped = PublishInstaller("stopped.sh", Content(200000));
  CVekInstaller* next = PublishInstaller("next.sh", "next");
  Start();
  files_.abort_on = "stopped.sh";
  EXPECT_TRUE(Download({stopped, next}).empty()) << ::testing::PrintToString(log_.actions);
  EXPECT_EQ(log_.Count(kIdsDownloadAborted), 1u);
  EXPECT_FALSE(fs::exists(Local("Core/stopped.sh")));
  EXPECT_EQ(ReadFile(Local("Core/next.sh")), "next") << "the run goes on with the next installer";

  // The component folder is a file: the installer fails at once, 10030.
  CVekComponent other;
  other.SetName("Other");
  CVekInstaller* blocked = Installer("blocked.sh", "NO");
  blocked->SetParentComponent(&other);
  Put(Local("Other"), "a file where the folder belongs");
  files_.abort_on.clear();
  EXPECT_EQ(Download({blocked}), CVekInstallerArray{blocked});
  EXPECT_EQ(log_.Count(kIdsCannotStoreFile, Local("Other")), 1u) << ::testing::PrintToString(log_.actions);
}

// ---------------------------------------------------------------------------
// Logs

TEST_F(FileSourceFtpTest, LogsAreUploadedUnderTheirNameIntoTheLogFolder) {
  Start();
  const std::string a = dir_ / "a.log";
  WriteFile(a, "log a");
  source_->SetTargetLog("\\logs\\");
  Names uploaded;
  EXPECT_TRUE(source_->UploadLog({a}, uploaded, &log_, &progress_, &files_));
  EXPECT_EQ(uploaded, Names{a});
  EXPECT_EQ(ReadFile(server_root_ + "/logs/a.log"), "log a");
  EXPECT_EQ(log_.Count(kIdsLogUploadBegins, a), 1u);

  Names none;
  EXPECT_FALSE(source_->UploadLog({dir_ / "missing.log"}, none, &log_, &progress_, nullptr));
  EXPECT_TRUE(none.empty());
}

// ---------------------------------------------------------------------------
// Whole passes

class FtpUpdateRun : public FileSourceFtpTest {
 protected:
  void SetUp() override {
    FileSourceFtpTest::SetUp();
    vek::test::CVekDistributionBuilder builder(dir_ / "dist", dir_ / "plain");
    builder.Publish(vek::test::SampleSuiteManifest());
    vek::test::PublishHttpTree(dir_ / "dist", server_root_);
  }

  CVekPassResult Pass() {
    CVekUpdateSettings settings;
    settings.source.eKind = CVekDistributionKind::kWeb;
    settings.source.strDownloadDir = dl_;
    settings.source.ftpConfig = Config(server_->Port());
    settings.bSilent = true;
    CVekEngineHost runner;
    std::string error;
    EXPECT_TRUE(runner.Build(settings, error)) << error;
    return runner.GetUpdater().RunPass(CVekFileSource::kContentOrdinary);
  }
};

TEST_F(FtpUpdateRun, InstallersAreFetchedDecryptedVerifiedAndRunThenTheManifestsComplete) {
  Start();
  const CVekPassResult pass = Pass();
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNone) << pass.strFailure;
  EXPECT_TRUE(pass.bCompleted);
  EXPECT_TRUE(vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleCore",
                                                     "DisplayVersion")
                  .has_value());
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
  EXPECT_FALSE(fs::exists(dl_ + "/manifests/Sample.xmc.lock"));
  EXPECT_TRUE(Pass().UpToDate());
}

}  // namespace
