// vekupdate config: shows and edits the workstation's configuration, the
// encrypted files of <common application data>/Varnholt/<tool name>/, and
// moves plain files that an administrator prepared in and out of it.
#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "config/VekConfigurationReader.h"
#include "config/VekPropUpdateTool.h"
#include "config/VekSettingsCatalogue.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "tools/Command.h"
#include "tools/ConsoleText.h"

namespace {

using nlohmann::ordered_json;

// A plain configuration file is a few KiB; anything far larger is not one.
constexpr uint64_t kMaxPlainFileBytes = 4u << 20;

// One row of kFileKinds; it links a kind name to its file and to the wording used in messages.
struct CFileKind {
  const char* kind;      // as the command line names it
  const char* fileName;  // in the configuration folder
  const char* words;     // for messages
};

// import --as and export KIND accept only these three kinds; show also iterates them to report
// which files exist.
constexpr CFileKind kFileKinds[] = {
    {"local", "local.config.xmc", "local configuration"},
    {"global", "global.config.xmc", "global configuration"},
    {"overwrite", "local.overwrite.config.xmc", "overwrite configuration"},
};

// Linear lookup by kind name. An unknown kind falls back to the local entry, but the IsMember
// checks in Declare keep unknown kinds from reaching it.
const CFileKind& FileKind(const std::string& kind) {
  for (const CFileKind& k : kFileKinds) {
    if (kind == k.kind) return k;
  }
  return kFileKinds[0];  // the parser allows only the three
}

// The configuration folder, or false after saying why there is none.
bool ConfigurationFolder(std::string& folder) {
  // When no folder is found, the reason is printed here, so callers only need to return
  // kExitUnavailable.
  if (CVekPropUpdateTool::FindConfigurationFolder(folder)) return true;
  PrintError("no configuration folder: no launcher \"*UpdateTool\" beside the program names the tool");
  return false;
}

// Secrets are never printed: an empty string shows as "not set", anything else as "set".
std::string SetOrNot(const std::string& secret) { return secret.empty() ? "not set" : "set"; }

// The settings a user may show and set: config/VekSettingsCatalogue.h.
using CValues = std::vector<std::string>;

// ---------------------------------------------------------------------------
// show

ordered_json Profiles(const CVekConfigurationArray& profiles, short selected) {
  // Entries are numbered from 0 in list order. Only the entry whose index equals selected is
  // marked, so a selection outside 0..size-1 marks none; for example selected 1 marks the second
  // profile.
  ordered_json out = ordered_json::array();
  short index = 0;
  for (const CVekConfiguration& p : profiles) {
    // The integer proxy flags become booleans through != 0. Both passwords go through SetOrNot, so
    // their values never reach the output.
    out.push_back({{"index", index},
                   {"selected", index == selected},
                   {"name", p.GetConfigurationname()},
                   {"useProxy", p.GetUseProxy() != 0},
                   {"useSystemProxy", p.GetUseIEProxy() != 0},
                   {"proxyHost", p.GetProxyHost()},
                   {"proxyPort", p.GetProxyPort()},
                   {"proxyType", p.GetProxyType()},
                   {"proxyUsername", p.GetProxyUsername()},
                   {"proxyPassword", SetOrNot(p.GetProxyPassword())},
                   {"socksVersion", p.GetSocksVersion()},
                   {"socksHost", p.GetSocksHost()},
                   {"socksPort", p.GetSocksPort()},
                   {"socksUsername", p.GetSocksUsername()},
                   {"socksPassword", SetOrNot(p.GetSocksPassword())}});
    ++index;
  }
  return out;
}

// The same numbering and selection rule as Profiles. The http flag adds the HTTP-only server
// fields, so FTP entries stay short.
ordered_json Servers(const CVekServerArray& servers, short selected, bool http) {
  ordered_json out = ordered_json::array();
  short index = 0;
  for (const CVekServer& s : servers) {
    ordered_json entry = {{"index", index},           {"selected", index == selected}, {"name", s.GetServername()},
                          {"host", s.GetHostname()},  {"port", s.GetPort()},         {"username", s.GetUsername()},
                          {"password", SetOrNot(s.GetPassword())}};
    if (http) {
      entry["rootFolder"] = s.GetRootVZ();
      entry["storageService"] = s.GetIsAmazonS3();
      entry["hostPath"] = s.GetHostPath();
      entry["folder"] = s.GetFolder();
      entry["bucket"] = s.GetBucket();
      entry["accessKeyID"] = s.GetAccessKeyID();
      // The secret access key is shown only as set or not set, like the passwords.
      entry["secretAccessKey"] = SetOrNot(s.GetSecretAccessKey());
      entry["defaultNamespace"] = s.GetDefaultNamespace();
    }
    out.push_back(std::move(entry));
    ++index;
  }
  return out;
}

// Turns a setting value into one line of text. Strings are shown as they are, and arrays are
// joined with ", ". Objects inside an array show their "path", with " (disabled)" when "enabled"
// is false. Anything else is shown as its JSON text, such as true or 30.
std::string Text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string text;
    for (const ordered_json& item : value) {
      // For example [{"path":"D:/dist","enabled":false},"E:/x"] gives "D:/dist (disabled), E:/x".
      std::string one = item.is_object() ? item["path"].get<std::string>() + (item["enabled"].get<bool>() ? "" : " (disabled)")
                                         : Text(item);
      text += (text.empty() ? "" : ", ") + one;
    }
    return text;
  }
  return value.dump();
}

// Prints a title, then one line per entry in the form "  0 * name=..., host=...". The star marks
// the selected entry, and the other keys appear in the order they were added.
void PrintEntries(const char* title, const ordered_json& entries) {
  std::cout << title << (entries.empty() ? ": none\n" : ":\n");
  for (const ordered_json& entry : entries) {
    // index and selected are printed first as the prefix, which is why the key loop skips them.
    std::cout << "  " << entry["index"].get<int>() << (entry["selected"].get<bool>() ? " *" : "  ");
    bool first = true;
    for (const auto& [key, value] : entry.items()) {
      if (key == "index" || key == "selected") continue;
      // Each value goes through PrintableText before it reaches the terminal.
      std::cout << (first ? " " : ", ") << key << "=" << PrintableText(Text(value));
      first = false;
    }
    std::cout << "\n";
  }
}

// Reads the configuration with a ReadOnly root and gathers everything into one JSON object. That
// object is then either dumped whole or printed as sections of text.
int RunShow(bool json) {
  CVekPropUpdateTool root(CVekPropUpdateTool::ReadOnly());
  ordered_json out;
  const std::string& folder = root.GetAppDataPath();
  out["folder"] = folder;
  ordered_json files = ordered_json::object();
  for (const CFileKind& k : kFileKinds) {
    // With no folder each file is reported as absent without touching the file system.
    files[k.kind] = !folder.empty() && vek::platform::FileExists(vek::platform::JoinPath(folder, k.fileName));
  }
  // The enhancement file is not in kFileKinds (it cannot be imported or exported), so it is probed
  // on its own.
  files["enhancement"] =
      !folder.empty() && vek::platform::FileExists(vek::platform::JoinPath(folder, "local.config.enhance.xmc"));
  out["files"] = files;
  ordered_json problems = ordered_json::array();
  // Every file the root failed to read is listed with its path, and the text output shows it as
  // "Skipped:".
  for (const auto& [path, result] : root.GetReadFailures())
    problems.push_back(CVekPropUpdateTool::DescribeReadFailure(path, result) + " (" + path + ")");
  out["problems"] = problems;
  ordered_json settings = ordered_json::array();
  // Each catalogue setting shows its effective value after all files are merged, and whether it is
  // locked.
  for (const CVekSettingEntry& s : VekSettingsCatalogue())
    settings.push_back({{"name", s.name}, {"value", s.get(root)}, {"locked", s.locked(root)}});
  out["settings"] = settings;
  CVekPropConnectionSettings& ftp = *root.GetPropConnectionSettings();
  CVekPropConnectionSettings& http = *root.GetPropConnectionSettingsHTTP();
  out["ftp"] = {{"servers", Servers(ftp.GetServer(), ftp.GetServerSelection(), false)},
                {"profiles", Profiles(ftp.GetConfigurations(), ftp.GetConfigurationSelection())}};
  out["http"] = {{"servers", Servers(http.GetServer(), http.GetServerSelection(), true)},
                 {"profiles", Profiles(http.GetConfigurations(), http.GetConfigurationSelection())}};

  if (json) {
    // replace keeps invalid UTF-8 in a stored value from making dump throw.
    std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    return kExitOk;
  }
  std::cout << "Configuration folder: " << (folder.empty() ? "none (no launcher names the tool)" : folder) << "\n";
  std::cout << "Files:";
  // Keys keep their insertion order: local, global, overwrite, then enhancement.
  for (const auto& [kind, present] : files.items()) std::cout << " " << kind << (present.get<bool>() ? "" : " (missing)");
  std::cout << "\n";
  for (const ordered_json& problem : problems) std::cout << "Skipped: " << problem.get<std::string>() << "\n";
  std::cout << "\n";
  for (const ordered_json& s : settings) {
    std::string name = s["name"].get<std::string>();
    // Pads names to at least 26 columns, and longer names stay whole; "Toolname" (8) gets 18
    // spaces.
    name.resize(std::max<size_t>(name.size(), 26), ' ');
    std::cout << name << PrintableText(Text(s["value"])) << (s["locked"].get<bool>() ? "  [locked]" : "") << "\n";
  }
  std::cout << "\n";
  PrintEntries("FTP servers (WEB)", out["ftp"]["servers"]);
  PrintEntries("FTP proxy profiles", out["ftp"]["profiles"]);
  PrintEntries("HTTP servers", out["http"]["servers"]);
  PrintEntries("HTTP proxy profiles", out["http"]["profiles"]);
  // The hint appears only when neither the FTP nor the HTTP configuration has a server.
  if (http.GetServer().empty() && ftp.GetServer().empty()) {
    std::cout << "No server is configured (servers come from the global configuration file).\n";
  }
  return kExitOk;
}

// ---------------------------------------------------------------------------
// set

int RunSet(const std::string& name, const CValues& values) {
  // Lookup by setting name; an unknown name is a usage error, and the message lists every accepted
  // name.
  const CVekSettingEntry* setting = FindVekSetting(name);
  if (setting == nullptr) {
    PrintError("config set: unknown setting '" + name + "'; the settings are " + VekSettingNames());
    return kExitUsage;
  }
  // No value is never accepted, and a non-list setting takes exactly one; "set UpdateInterval 5 6"
  // is refused. A single "" counts as one value, which is how a list is emptied.
  if (values.empty() || (!setting->list && values.size() != 1)) {
    PrintError(std::string("config set: ") + setting->name + " takes " + (setting->list ? "values: " : "one value: ") +
               setting->values);
    return kExitUsage;
  }
  std::string folder;
  // The folder is needed only for the messages; the root finds its own files.
  if (!ConfigurationFolder(folder)) return kExitUnavailable;
  // Read without writing, so that a refused change writes nothing; what
  // the administrator imposed is in force all the same, and is stored with
  // the change.
  CVekPropUpdateTool root(CVekPropUpdateTool::ReadOnly());
  // The root refuses to store over a local file it could not read; asked
  // first so that the reason is not taken for a write failure.
  if (!root.GetLocalStoreRefusal().empty()) {
    // Exits with 1 rather than 3, because the local file exists but is unusable; the message names
    // the way to repair it.
    PrintError(root.GetLocalStoreRefusal() +
               "; nothing was changed. Import a good one with vekupdate config import FILE --as local");
    return kExitFailure;
  }
  // Locked settings give a distinct exit status (5) so that scripts can tell a lock from a bad
  // value.
  if (setting->locked(root)) {
    PrintError(std::string(setting->name) +
               " is locked by the administrator (local.overwrite.config.xmc, or ConfigurationEnabled=0 in "
               "config.ini); nothing was changed");
    return kExitLocked;
  }
  std::string error;
  // The setting's own setter checks the values; a rejected value is a usage error and nothing is
  // stored.
  if (!setting->set(root, values, error)) {
    PrintError(std::string("config set: ") + setting->name + " " + error);
    return kExitUsage;
  }
  // Writes the whole local file; a failure is reported as unavailable (exit 3).
  if (!root.StoreInformation()) {
    PrintError("cannot write the local configuration file in " + folder);
    return kExitUnavailable;
  }
  // The value echoed back is read from the root after setting it, not taken from the command line.
  std::cout << setting->name << " = " << PrintableText(Text(setting->get(root))) << " (stored in "
            << vek::platform::JoinPath(folder, "local.config.xmc") << ")" << std::endl;
  return kExitOk;
}

// ---------------------------------------------------------------------------
// import, export

// A private copy of `content` in the temporary folder; "" when there is no
// safe place.
std::string PrivateCopy(const std::string& content, const std::string& name) {
  // Without a temporary folder there is no private place for the copy, and the empty result tells
  // the caller.
  const std::string temp = vek::platform::GetTempFolder();
  if (temp.empty()) return {};
  // Creates a new file with a unique name that begins with the given name and a dot, for example
  // "local.config.xmc.".
  const std::string path = vek::platform::CreateUniqueFile(temp, name + ".");
  if (path.empty()) return {};
  // The content is written with mode 0600. On failure the unique file is removed so that no
  // partial copy remains.
  if (!vek::platform::WriteFileAtomically(path, content, 0600)) {
    vek::platform::RemoveFile(path);
    return {};
  }
  return path;
}

// Checks in order: FILE exists, is small enough, can be read, the folder is known, and the private
// copy loads as the chosen kind. Only then is it encrypted into the folder and restricted to mode
// 0600.
int RunImport(const std::string& file, const std::string& kind) {
  const CFileKind& k = FileKind(kind);
  // The administrator's own file: a link to it is fine.
  if (!vek::platform::FileExists(file)) {
    PrintError("no such file: " + file);
    return kExitFailure;
  }
  const auto size = vek::platform::FileSize(file);
  // A size that cannot be determined is refused with the same message as one above
  // kMaxPlainFileBytes (4 MiB).
  if (!size || *size > kMaxPlainFileBytes) {
    PrintError(file + " is too large for a configuration file");
    return kExitFailure;
  }
  // The content is read once and kept in memory. Both the test copy and the copy that is encrypted
  // are written from it.
  const auto content = vek::platform::ReadWholeFile(file);
  if (!content) {
    PrintError("cannot read " + file);
    return kExitUnavailable;
  }
  std::string folder;
  if (!ConfigurationFolder(folder)) return kExitUnavailable;

  // Read first, from a private copy (a reader deletes a file that does not
  // load): only a file that reads whole goes into the folder.
  const std::string copy = PrivateCopy(*content, k.fileName);
  if (copy.empty()) {
    PrintError("no private temporary folder (TEMP) for the copy of " + file);
    return kExitUnavailable;
  }
  // Removes the private copy on every return path below, including the one taken when the reader
  // has already deleted it.
  struct CRemove {
    std::string path;
    ~CRemove() { vek::platform::RemoveFile(path); }
  } remove{copy};
  // The test read goes into a Bare root, so loading the file does not mix it into the machine's
  // real configuration.
  CVekPropUpdateTool check(CVekPropUpdateTool::Bare());
  int result = CVekConfigurationReader::kReadOk;
  // Local and global files use their own readers. The overwrite file is read with ReadandCompare.
  if (kind == "local") result = CVekXmlConfigurationReader(copy).Read(check);
  else if (kind == "global") result = CVekXmlConfigurationReaderGlobal(copy).Read(check);
  else result = CVekXmlConfigurationReader(copy).ReadandCompare(check);
  // Any result other than kReadOk stops the import before the folder is created or touched.
  if (result != CVekConfigurationReader::kReadOk) {
    PrintError(file + " is not a usable " + k.words + " file: " +
               CVekPropUpdateTool::DescribeReadFailure(file, result) + "; nothing was imported");
    return kExitFailure;
  }
  // The copy is written again from the in-memory content, so the encrypted file is built from
  // exactly the bytes read from FILE, whatever the test read did to the copy.
  if (!vek::platform::CreateDirectories(folder) ||
      !vek::platform::WriteFileAtomically(copy, *content, 0600)) {
    PrintError("cannot prepare " + folder);
    return kExitUnavailable;
  }
  const std::string target = vek::platform::JoinPath(folder, k.fileName);
  // A non-zero code from EncryptFileW means the encryption failed.
  if (CVekUpdateUtils::EncryptFileW(copy, target) != 0) {
    PrintError("cannot encrypt into " + target + " (is the machine key readable?)");
    return kExitUnavailable;
  }
  // Every user shares the machine key, and these files hold passwords:
  // they are kept to their owner.
  vek::platform::CVekFile opened;
  // The mode is set after encryption through a file opened for reading. A failure exits with 3
  // even though the encrypted file already exists at target.
  if (!opened.Open(target, vek::platform::CVekFile::Mode::kRead) || !opened.SetMode(0600)) {
    PrintError("cannot restrict the access to " + target);
    return kExitUnavailable;
  }
  std::cout << "Imported " << file << " as the " << k.words << " (" << target << ")." << std::endl;
  return kExitOk;
}

// Decrypts the chosen file into a private copy and reads it back. The result is then written to
// FILE with mode 0600, or printed when no FILE is given.
int RunExport(const std::string& kind, const std::string& file) {
  const CFileKind& k = FileKind(kind);
  std::string folder;
  if (!ConfigurationFolder(folder)) return kExitUnavailable;
  const std::string source = vek::platform::JoinPath(folder, k.fileName);
  // Checks that the source is a regular file; a missing one is exit 1.
  if (!vek::platform::IsPlainFile(source)) {
    PrintError(std::string("there is no ") + k.words + " file (" + source + ")");
    return kExitFailure;
  }
  // An empty private file serves as the decryption target, so the plain text only ever lands in a
  // file with mode 0600.
  const std::string copy = PrivateCopy("", k.fileName);
  if (copy.empty()) {
    PrintError("no private temporary folder (TEMP) for the plain copy");
    return kExitUnavailable;
  }
  struct CRemove {
    std::string path;
    ~CRemove() { vek::platform::RemoveFile(path); }
  } remove{copy};
  // Any non-zero code is reported as damaged (exit 4): the key does not match or the file is
  // corrupt.
  if (CVekUpdateUtils::DecryptFileW(source, copy) != 0) {
    PrintError(source + " cannot be decrypted with this machine's key (damaged, or from another machine)");
    return kExitDamaged;
  }
  const auto content = vek::platform::ReadWholeFile(copy);
  if (!content) {
    PrintError("cannot read the plain copy of " + source);
    return kExitUnavailable;
  }
  // An empty FILE means standard output. The flush makes sure the whole text is out before the
  // command returns.
  if (file.empty()) {
    std::cout << *content << std::flush;
    return kExitOk;
  }
  // The plain file holds the passwords: its owner's only.
  if (!vek::platform::WriteFileAtomically(file, *content, 0600)) {
    // WriteFileAtomically is expected to leave an existing FILE as it was when the write fails.
    PrintError("cannot write " + file);
    return kExitUnavailable;
  }
  std::cout << "Exported the " << k.words << " to " << file << "." << std::endl;
  return kExitOk;
}

// ---------------------------------------------------------------------------

const char* const kFooter =
    "The configuration folder is <common application data>/Varnholt/<tool name>/\n"
    "(common application data: $VEK_PROGRAMDATA, else /var/lib for root, else\n"
    "$XDG_DATA_HOME or ~/.local/share). It holds, encrypted with the machine key:\n"
    "  local.config.xmc            the user's settings (written by the tool)\n"
    "  global.config.xmc           servers and proxy profiles (never written)\n"
    "  local.overwrite.config.xmc  settings the administrator imposes and locks\n"
    "and local.config.enhance.xmc, plain \"modify:\" lines that patch the local\n"
    "file once. They are read in the order enhancement, local, global, overwrite;\n"
    "then the tool key's languages, download folder and default language, and\n"
    "config.ini beside the program. check, update, cycle and upload-logs take\n"
    "from the result every setting their command line leaves out.\n\n"
    "show prints the effective settings and which of them are locked; passwords\n"
    "appear only as set or not set. It changes no file.\n"
    "set SETTING VALUE... changes one setting of the local file; settings:\n"
    "  Toolname, Distribution, DistributionPaths (several values), DistributionPath,\n"
    "  DefaultDirectory, DefaultLanguage, SelectedLanguages, OptionalLanguages,\n"
    "  UpdateInterval, UpdateManifestInterval, InstallationOptions, SyncActive,\n"
    "  SelectedServer, SelectedConfiguration, SelectedHTTPServer,\n"
    "  SelectedHTTPConfiguration.\n"
    "import FILE --as local|global|overwrite checks that the plain XML file reads\n"
    "and encrypts it into the folder (mode 0600).\n"
    "export local|global|overwrite [FILE] writes the plain XML (mode 0600), or\n"
    "prints it.\n\n"
    "Exit status: 0 done; 1 the file does not exist or does not read; 2 usage\n"
    "error; 3 no configuration folder, or a file cannot be written; 4 export: the\n"
    "file cannot be decrypted; 5 set: the setting is locked.\n";

// Declares the four subcommands over one shared options struct; each field is bound by exactly one
// subcommand.
CVekCommandRun Declare(CLI::App& app) {
  struct COptions {
    bool json = false;
    std::string name;
    CValues values;
    std::string file;
    std::string as;
    std::string kind;
    std::string target;
  };
  auto o = std::make_shared<COptions>();
  CLI::App* show = AddSubcommand(app, "show", "print the effective settings and their locks");
  show->add_flag("--json", o->json, "print JSON");
  CLI::App* set = AddSubcommand(app, "set", "change one setting of the local configuration file");
  set->add_option("SETTING", o->name, "the setting's name (see below)")->required();
  // expected(1, -1) takes one or more values; RunSet checks the count against the setting.
  set->add_option("VALUE", o->values, "the new value; several for a list, \"\" for an empty one")
      ->required()
      ->expected(1, -1);
  // --as is limited to the three kinds, so FileKind's fallback is never taken from here.
  CLI::App* import = AddSubcommand(app, "import", "encrypt a plain XML configuration file into the folder");
  import->add_option("FILE", o->file, "the plain XML file")->required();
  import->add_option("--as", o->as, "which file it becomes")
      ->required()
      ->check(CLI::IsMember({"local", "global", "overwrite"}));
  CLI::App* exp = AddSubcommand(app, "export", "write a configuration file as plain XML");
  exp->add_option("KIND", o->kind, "local, global or overwrite")
      ->required()
      ->check(CLI::IsMember({"local", "global", "overwrite"}));
  // Optional; it stays empty when not given, and RunExport then prints to standard output.
  exp->add_option("FILE", o->target, "where to write it (default: standard output)");
  app.footer(kFooter);
  const std::vector<CLI::App*> actions{show, set, import, exp};
  return [o, actions, show, set, import](const std::vector<std::string>& extras) {
    // ParsedAction returns the chosen subcommand. Null means none or an unusable choice, which
    // exits with a usage error.
    CLI::App* action = ParsedAction(actions, extras, "config");
    if (action == nullptr) return kExitUsage;
    if (action == show) return RunShow(o->json);
    if (action == set) return RunSet(o->name, o->values);
    if (action == import) return RunImport(o->file, o->as);
    // Export is the only action left once the other three have been ruled out.
    return RunExport(o->kind, o->target);
  };
}

// Registers "config" during static initialization, like the other commands.
CVekCommandRegistrar config_cmd({"config", "show, set, import and export the workstation's configuration", Declare});

}  // namespace
