/*
 * Provides the engine's registry, version, process, disk and file helpers as static functions.
 * Installed state is read from the uninstall registry under HKLM. An installer key either names a
 * product, where existence is enough, or names a product and a version that CompareVersion weighs
 * against its DisplayVersion. Setup and uninstall commands are split like a Windows command line
 * and started directly through the platform layer. Tool settings all go through ToolKey, so
 * without a tool name found on disk the setters write nothing and most getters leave their outputs
 * unchanged.
 */
#include "engine/VekUpdateUtils.h"

#include <cstdio>
#include <cstdlib>

#include "engine/VekFTPCrypt.h"
#include "engine/VekInstaller.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/strings.h"
#include "platform/system.h"

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;

namespace {

constexpr CVekRegHive kHKLM = CVekRegHive::kLocalMachine;

// Reads up to four dot-separated decimal numbers like "%d.%d.%d.%d";
// numbers that cannot be read stay 0.
void ParseVersion(const std::string& text, long long out[4]) {
  // Parsing stops at the first part that cannot be read, so everything after it counts as 0.
  // "1.2.x.4" gives 1,2,0,0, and "1.2.3.4.5" keeps only its first four numbers.
  for (int i = 0; i < 4; ++i) out[i] = 0;
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p) break;
    out[i] = v;
    p = end;
    if (*p != '.') break;
    ++p;
  }
}

// Uninstall key path of an installer key's key name.
std::string UninstallKey(const std::string& name) { return std::string(CVekUpdateUtils::kUninstallRoot) + name; }

// The key name part of an installer key (the whole text without backslash).
std::string KeyNameOf(const std::string& installer_key) {
  // "App\2.1" gives "App"; a key without a backslash is returned whole.
  const size_t pos = installer_key.find('\\');
  return pos == std::string::npos ? installer_key : installer_key.substr(0, pos);
}

// False when GetRegPathOfTool finds no tool name. Every tool-setting function then skips the
// registry.
bool ToolKey(std::string& key) {
  std::string path;
  CVekUpdateUtils::GetRegPathOfTool(path);
  if (path.empty()) return false;
  key = path;
  return true;
}

// Windows language identifiers of the manifests' language tags.
const char* LanguageId(const std::string& tag) {
  static const std::pair<const char*, const char*> kIds[] = {
      {"EN", "1033"}, {"DE", "1031"}, {"IT", "1040"}, {"FR", "1036"}, {"NL", "1043"},
      {"ES", "1034"}, {"RU", "1049"}, {"PT", "2070"}, {"PL", "1045"}};
  // The match is case-sensitive. A tag outside the table gives an empty id, so
  // BuildSetupParameters then passes /LANGUAGE="".
  for (const auto& [t, id] : kIds) if (tag == t) return id;
  return "";
}

}  // namespace

int16_t CVekUpdateUtils::CompareVersion(const std::string& a, const std::string& b) {
  long long va[4], vb[4];
  ParseVersion(a, va);
  ParseVersion(b, vb);
  for (int i = 0; i < 4; ++i) {
    if (va[i] < vb[i]) return 2;
    if (va[i] > vb[i]) return 3;
  }
  return 1;
}

int16_t CVekUpdateUtils::IsInstalled(const std::string& installer_key) {
  std::string error;
  return IsInstalled(installer_key, error);
}

int16_t CVekUpdateUtils::IsInstalled(const std::string& installer_key, std::string& error) {
  error.clear();
  vek::platform::CVekRegError store;
  const size_t pos = installer_key.find('\\');
  if (pos == std::string::npos) {
    // A bare key is only tested for existence, so it yields kInstalledSame or kNotInstalled, never
    // older or newer.
    const bool found = CVekRegistry::KeyExists(kHKLM, UninstallKey(installer_key), store);
    if (store.Failed()) {
      error = store.reason;
      return kStoreError;
    }
    return found ? kInstalledSame : kNotInstalled;
  }
  // "App\2.1" splits into name "App" and version "2.1". Everything after the first backslash is
  // the version.
  const std::string name = installer_key.substr(0, pos);
  const std::string version = installer_key.substr(pos + 1);
  // An empty name would name the uninstall root itself, which has no version.
  if (name.empty()) return kNotInstalled;
  const auto installed = CVekRegistry::GetString(kHKLM, UninstallKey(name), "DisplayVersion", store);
  if (store.Failed()) {
    error = store.reason;
    return kStoreError;
  }
  if (!installed) return kNotInstalled;
  // The installed version is the first argument, so its results match the state constants. An
  // installed "2.0" against "2.1" gives 2, which is kInstalledOlder.
  return CompareVersion(installed->substr(0, 512), version);
}

bool CVekUpdateUtils::GetInstalledVersion(const std::string& installer_key, std::string& display_name) {
  // Only the key name is used, and any version part is ignored. display_name is untouched when
  // false is returned.
  const auto value = CVekRegistry::GetString(kHKLM, UninstallKey(KeyNameOf(installer_key)), "DisplayName");
  if (!value || value->empty()) return false;
  display_name = value->substr(0, 512);
  return true;
}

std::string CVekUpdateUtils::BuildSetupParameters(const CVekInstaller& installer, const std::string& language,
                                                  const std::string& install_source) {
  std::string params;
  // The language is assigned first and the other parts are appended, each with a leading space.
  // With no language, source "S" and options "/q", the text is ` /INSTALLSOURCE="S" /q`.
  if (!language.empty()) params = std::string(" /LANGUAGE=\"") + LanguageId(language) + "\"";
  if (!install_source.empty()) params += " /INSTALLSOURCE=\"" + install_source + "\"";
  const std::string options = installer.GetInstallationOptions();
  if (!options.empty()) params += " " + options;
  return params;
}

int32_t CVekUpdateUtils::ExecuteSetup(const CVekInstaller& installer, const std::string& language,
                                      const std::string& install_source) {
  if (!installer.GetExecute()) return 1;
  const std::string params = BuildSetupParameters(installer, language, install_source);
  // The parameter text is split like a Windows command line and handed to
  // the installer directly: no shell ever sees manifest text.
  const auto result = vek::platform::RunAndWait(installer.GetFullPath(), vek::platform::SplitCommandLine(params));
  // Cancellation is checked before the start flag, so a cancelled run always reports 2. Any
  // non-zero exit code becomes 1.
  if (result.cancelled) return 2;
  if (!result.started) return 1;
  return result.exit_code == 0 ? 0 : 1;
}

int32_t CVekUpdateUtils::ExecuteSetup(const CVekInstaller& installer, const std::string& language,
                                      const std::string& install_source, const vek::platform::CVekPinnedFile& program) {
  if (!installer.GetExecute()) return 1;
  const std::string params = BuildSetupParameters(installer, language, install_source);
  // Same result mapping as the path form; only the program that is started differs.
  const auto result = vek::platform::RunAndWait(program, vek::platform::SplitCommandLine(params));
  if (result.cancelled) return 2;
  if (!result.started) return 1;
  return result.exit_code == 0 ? 0 : 1;
}

int32_t CVekUpdateUtils::UninstallProduct(const std::string& command) {
  // The tool never uninstalls itself.
  if (command.find("UpdateTool") != std::string::npos) return 0;
  // Uninstall strings usually carry arguments ("<program>" /S): split them
  // like a Windows command line and start the program without a shell.
  std::vector<std::string> args = vek::platform::SplitCommandLine(command);
  // A command that splits into nothing gives 1 without starting anything.
  if (args.empty()) return 1;
  std::string program = args.front();
  args.erase(args.begin());
  // A first word without '/' is resolved through the search path. A cancelled run gets no code of
  // its own here.
  if (program.find('/') == std::string::npos) program = vek::platform::FindOnPath(program);
  const auto result = vek::platform::RunAndWait(program, args);
  if (!result.started) return 1;
  return result.exit_code == 0 ? 0 : 1;
}

int64_t CVekUpdateUtils::GetFreeDiskSpace(const std::string& directory) {
  const auto bytes = vek::platform::GetFreeBytes(directory);
  if (!bytes) return -1;
  // Whole megabytes, rounded down: 1,572,864 free bytes give 1.
  return static_cast<int64_t>(*bytes / 1024 / 1024);
}

void CVekUpdateUtils::GetMAC(std::string& mac) {
  const auto address = vek::platform::GetNetworkAddress();
  // Fewer than six address bytes leave `mac` unchanged. The buffer holds six pairs, five dashes
  // and the terminator, 18 characters.
  if (address.size() < 6) return;
  char buf[18];
  std::snprintf(buf, sizeof buf, "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  mac = buf;
}

int CVekUpdateUtils::IsUserAdmin() { return vek::platform::IsAdministrator() ? 1 : 0; }

void CVekUpdateUtils::GetToolName(std::string& name) {
  // The launcher "*UpdateTool" beside the running program (or, installed,
  // in the installation's private folder) names the tool; the first match
  // in name order wins, its extension is dropped.
  for (const std::string& folder : vek::platform::GetProgramFolders()) {
    for (const std::string& entry : vek::platform::ListDirectory(folder)) {
      const std::string folded = vek::platform::ToLower(entry);
      // The strict length tests require a prefix, so an entry named exactly after the suffix does
      // not match. Folding makes the test case-insensitive, but the returned name keeps the
      // entry's own case. "FooUpdateTool.exe" gives "FooUpdateTool".
      const bool match = (folded.size() > 10 && folded.compare(folded.size() - 10, 10, "updatetool") == 0) ||
                         (folded.size() > 14 && folded.compare(folded.size() - 14, 14, "updatetool.exe") == 0);
      if (!match || !vek::platform::FileExists(vek::platform::JoinPath(folder, entry))) continue;
      const size_t dot = entry.rfind('.');
      name = dot == std::string::npos ? entry : entry.substr(0, dot);
      return;
    }
  }
}

void CVekUpdateUtils::GetRegPathOfTool(std::string& path) {
  std::string name;
  GetToolName(name);
  if (name.empty()) return;
  path = std::string(kToolKeyRoot) + name;
}

void CVekUpdateUtils::SetDownloadDirToRegistry(const std::string& directory) {
  std::string key;
  if (ToolKey(key)) CVekRegistry::SetString(kHKLM, key, "DownloadDirectory", directory);
}

void CVekUpdateUtils::GetDownloadDirFromRegistry(std::string& directory) {
  std::string key;
  if (!ToolKey(key)) return;
  auto value = CVekRegistry::GetString(kHKLM, key, "DownloadDirectory");
  if (!value) return;
  std::string dir = *value;
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == vek::platform::kPathSeparator)) dir.pop_back();
  if (dir == "\\") dir.clear();
  directory = dir;
}

void CVekUpdateUtils::SetDefaultLangToRegistry(const std::string& language) {
  std::string key;
  if (ToolKey(key)) CVekRegistry::SetString(kHKLM, key, "DefaultLanguage", language);
}

void CVekUpdateUtils::GetDefaultLangFromRegistry(std::string& language) {
  std::string key;
  if (!ToolKey(key)) return;
  if (auto value = CVekRegistry::GetString(kHKLM, key, "DefaultLanguage")) language = *value;
}

void CVekUpdateUtils::SetLangToRegistry(const CVekStringArray& selected, const CVekStringArray& optional) {
  std::string key;
  if (!ToolKey(key)) return;
  key += "\\Lang";
  // Tags are only written, never removed, so a tag dropped from both lists keeps its old value. A
  // tag in both lists ends as OPTIONAL, because that loop runs second.
  for (const auto& tag : selected) CVekRegistry::SetString(kHKLM, key, tag, "SELECTED");
  for (const auto& tag : optional) CVekRegistry::SetString(kHKLM, key, tag, "OPTIONAL");
}

void CVekUpdateUtils::GetLangFromRegistry(CVekStringArray& selected, CVekStringArray& optional) {
  // Unlike the other getters, this one empties both outputs even when no tool key is found. Only
  // string-typed values whose text is exactly SELECTED or OPTIONAL count.
  selected.clear();
  optional.clear();
  std::string key;
  if (!ToolKey(key)) return;
  for (const auto& value : CVekRegistry::EnumValues(kHKLM, key + "\\Lang")) {
    if (value.type != vek::platform::CVekRegType::kSz && value.type != vek::platform::CVekRegType::kExpandSz) continue;
    if (value.text == "SELECTED") selected.push_back(value.name);
    else if (value.text == "OPTIONAL") optional.push_back(value.name);
  }
}

void CVekUpdateUtils::GetRemovableDrive(CVekStringArray& drives) { drives = vek::platform::ListRemovableMounts(); }

void CVekUpdateUtils::GetRemoteDrive(CVekStringArray& drives) { drives = vek::platform::ListNetworkMounts(); }

int32_t CVekUpdateUtils::DecryptFileW(const std::string& source, const std::string& target) {
  // The access rights of the new file are set by the crypt itself, on the
  // file it created; nothing else is touched.
  return CVekFTPCrypt().DeCryptFile(source, target);
}

// The in-place form passes the same path as both source and target.
int32_t CVekUpdateUtils::DecryptFileW(const std::string& path) { return DecryptFileW(path, path); }

int32_t CVekUpdateUtils::EncryptFileW(const std::string& source, const std::string& target) {
  return CVekFTPCrypt().EnCryptFile(source, target);
}

int32_t CVekUpdateUtils::EncryptFileW(const std::string& path) { return EncryptFileW(path, path); }

int32_t CVekUpdateUtils::EncryptFileW(const std::string& source, const std::string& target, uint32_t mode) {
  return CVekFTPCrypt().EnCryptFile(source, target, mode);
}

void CVekUpdateUtils::SetFileAccessEveryone(const std::string& path) {
  vek::platform::OpenReadAccessForEveryone(path);
}

// Compares neighbours ignoring case and repeats passes until one makes no swap. For ["b","A","a"],
// the first pass gives ["A","a","b"] and the second swaps nothing. "A" stays ahead of "a" because
// equal strings are never swapped.
void CSortStringArray::Sort() {
  // Repeated bubble passes; equal strings never swap, so the order is stable.
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (size_t i = 0; i + 1 < size(); ++i) {
      if (vek::platform::CompareNoCase((*this)[i], (*this)[i + 1]) > 0) {
        std::swap((*this)[i], (*this)[i + 1]);
        swapped = true;
      }
    }
  }
}
