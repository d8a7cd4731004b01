/*
 * Builds, once, the table of user-editable settings: each entry pairs a reader that turns the
 * model's value into JSON, a lock test and a validating setter. Installer settings count as locked
 * when their overwrite-flag getter returns 1, and they are written with kKeep. Toolname and the
 * four server and proxy selections are never locked. Lookup by name and the list of names both
 * walk the same cached table, in the order the entries were added.
 */
#include "config/VekSettingsCatalogue.h"

#include "config/VekPropUpdateTool.h"
#include "engine/VekDistributionKind.h"
#include "platform/strings.h"
#include "resources/VekLanguageModules.h"

namespace {

using nlohmann::ordered_json;
using CValues = std::vector<std::string>;

// Shorthand used by every installer-backed getter, lock test and setter below.
CVekPropInstallerSettings& Installer(CVekPropUpdateTool& root) { return *root.GetPropInstallerSettings(); }

// Passed to every installer setter call in the catalogue, rather than a flag chosen per setting.
constexpr unsigned int kKeep = CVekPropInstallerSettings::kKeepOverwriteFlag;

// The first check of each single-value setter: zero values, or two or more, are refused with the
// phrase the set contract expects.
bool OneValue(const CValues& values, std::string& error) {
  if (values.size() == 1) return true;
  error = "takes one value";
  return false;
}

// A decimal number up to `limit`.
bool Number(const CValues& values, unsigned long limit, unsigned long& out, std::string& error) {
  // Leading zeros are accepted ("007" reads as 7), but signs, spaces and decimal points fail the
  // digit test.
  if (!OneValue(values, error)) return false;
  const std::string& text = values[0];
  // The nine-digit cap keeps std::stoul at or below 999999999, so it cannot throw out_of_range
  // even where unsigned long is 32 bits. Short-circuiting runs stoul only on text that passed the
  // earlier tests. With limit 2, "3" and "12" are refused and "2" passes.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) > limit) {
    error = "takes a number from 0 to " + std::to_string(limit) + ", not '" + text + "'";
    return false;
  }
  out = std::stoul(text);
  return true;
}

// An index into a list of `count` entries (0 while the list is empty).
bool Selection(const CValues& values, size_t count, short& out, std::string& error) {
  unsigned long index = 0;
  // 32767 is the largest short, so the cast below cannot overflow.
  if (!Number(values, 32767, index, error)) return false;
  // With 3 entries, 0 to 2 pass and 3 fails; with none, only 0 passes.
  if (count == 0 ? index != 0 : index >= count) {
    error = count == 0 ? "can only be 0: the list is empty"
                       : "must be below " + std::to_string(count) + ", the number of entries";
    return false;
  }
  out = static_cast<short>(index);
  return true;
}

// Turns a language list into the JSON value the language getters return.
ordered_json Languages(const CVekStringArray& list) { return ordered_json(list); }

bool LanguageList(const CValues& values, CVekStringArray& out, std::string& error) {
  // Cleared first, so a refused call never hands back the caller's old contents; on refusal it
  // holds the split tags, which the setters discard.
  out.clear();
  if (values.size() == 1 && values[0].empty()) return true;  // "" empties the list
  out = vek::platform::SplitLists(values, ',');
  for (const std::string& tag : out) {
    // Tags are checked only for form (length, whitespace and markup characters), not against the
    // language modules as DefaultLanguage is, and they keep their letter case.
    if (tag.size() > 16 || tag.find_first_of(" \t\r\n<>&") != std::string::npos) {
      error = "takes language tags such as EN,DE, not '" + tag + "'";
      return false;
    }
  }
  return true;
}


// Adds the entries in display order; VekSettingsCatalogue calls this once.
std::vector<CVekSettingEntry> MakeCatalogue() {
  std::vector<CVekSettingEntry> settings;
  // Turns a member-function pointer to an overwrite-flag getter into a lock test on the model's
  // installer settings; only the value 1 counts as locked.
  auto installer = [](auto getter) {
    return [getter](CVekPropUpdateTool& root) { return (Installer(root).*getter)() == 1; };
  };
  // The tool name is never locked and takes any single text unchanged, including an empty one.
  settings.push_back({"Toolname", "any text",
                      [](CVekPropUpdateTool& root) { return ordered_json(root.GetToolname()); },
                      [](CVekPropUpdateTool&) { return false; },
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        if (!OneValue(v, error)) return false;
                        root.SetToolname(v[0]);
                        return true;
                      }});
  settings.push_back({"Distribution", "FOLDER, NETWORKDRIVE, REMOVABLE, HTTP or WEB",
                      [](CVekPropUpdateTool& root) { return ordered_json(Installer(root).GetDistribution()); },
                      installer(&CVekPropInstallerSettings::GetDistribution_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        if (!OneValue(v, error)) return false;
                        // An unknown kind leaves the stored distribution untouched.
                        const auto kind = ParseDistributionKind(v[0]);
                        if (!kind) {
                          error = "takes FOLDER, NETWORKDRIVE, REMOVABLE, HTTP or WEB, not '" + v[0] + "'";
                          return false;
                        }
                        // Stores the name DistributionKindName gives for the parsed kind, not the
                        // text as typed.
                        Installer(root).SetDistribution(DistributionKindName(*kind), kKeep);
                        return true;
                      }});
  settings.push_back(
      {"DistributionPaths", "one or more folders (or server folders), enabled, in order; \"\" empties the list",
       [](CVekPropUpdateTool& root) {
         // Each path is shown as an object holding its text and status, in the order the settings
         // return them.
         ordered_json paths = ordered_json::array();
         for (const CVekDistributionPath& p : Installer(root).GetDistributionPathArrayObjects())
           paths.push_back({{"path", p.getDistributionPath()}, {"enabled", p.getStatus()}});
         return paths;
       },
       installer(&CVekPropInstallerSettings::GetDistributionPaths_OverwriteFlag),
       [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
         CVekDistributionPathArray paths;
         // A single empty value empties the list; any other input is taken as paths, each built
         // with both flags true.
         if (!(v.size() == 1 && v[0].empty())) {
           for (const std::string& path : v) {
             // The file skips these texts when it is read again.
             if (path.empty() || path == " " || path == "<auto>") {
               error = "takes folders, not '" + path + "'";
               return false;
             }
             paths.emplace_back(path, true, true);
           }
         }
         // paths is local, so the stored list is replaced whole, and only after every value has
         // passed.
         Installer(root).SetDistributionPathArrayObjects(paths, kKeep);
         return true;
       },
       true});
  // Shares the lock flag of DistributionPaths, so locking one locks both; the text itself is not
  // checked.
  settings.push_back({"DistributionPath", "the removable drive's folder (REMOVABLE)",
                      [](CVekPropUpdateTool& root) { return ordered_json(Installer(root).GetDistributionPath()); },
                      installer(&CVekPropInstallerSettings::GetDistributionPaths_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        if (!OneValue(v, error)) return false;
                        Installer(root).SetDistributionPath(v[0], kKeep);
                        return true;
                      }});
  settings.push_back({"DefaultDirectory", "an absolute folder, or \"\"",
                      [](CVekPropUpdateTool& root) { return ordered_json(Installer(root).GetDefaultDirectory()); },
                      installer(&CVekPropInstallerSettings::GetDefaultDirectory_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        if (!OneValue(v, error)) return false;
                        // Only the first character is tested: "/opt" passes and "relative/dir"
                        // fails.
                        if (!v[0].empty() && v[0][0] != '/') {
                          error = "takes an absolute folder, not '" + v[0] + "'";
                          return false;
                        }
                        Installer(root).SetDefaultDirectory(v[0], kKeep);
                        return true;
                      }});
  settings.push_back({"DefaultLanguage", "EN DE IT FR NL ES RU PT PL, or \"\"",
                      [](CVekPropUpdateTool& root) { return ordered_json(Installer(root).GetDefaultLanguage()); },
                      installer(&CVekPropInstallerSettings::GetDefaultLanguage_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        if (!OneValue(v, error)) return false;
                        // Upper-cased before the check and stored that way, so "de" is saved as
                        // "DE".
                        const std::string tag = vek::platform::ToUpper(v[0]);
                        // The empty tag needs no module; any other tag must equal the tag of an
                        // entry in kVekLanguageModules.
                        bool known = tag.empty();
                        for (const CVekLanguageModule& m : kVekLanguageModules) known = known || m.tag == tag;
                        if (!known) {
                          error = "takes EN DE IT FR NL ES RU PT PL or \"\", not '" + v[0] + "'";
                          return false;
                        }
                        Installer(root).SetDefaultLanguage(tag, kKeep);
                        return true;
                      }});
  settings.push_back({"SelectedLanguages", "language tags, comma-separated or several values; \"\" empties",
                      [](CVekPropUpdateTool& root) { return Languages(Installer(root).GetSelectedLanguages()); },
                      installer(&CVekPropInstallerSettings::GetSelectedLangs_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        CVekStringArray list;
                        if (!LanguageList(v, list, error)) return false;
                        Installer(root).SetSelectedLanguages(list, kKeep);
                        return true;
                      },
                      true});
  // Same rules as SelectedLanguages; only the getter, the lock flag and the setter differ.
  settings.push_back({"OptionalLanguages", "language tags, comma-separated or several values; \"\" empties",
                      [](CVekPropUpdateTool& root) { return Languages(Installer(root).GetOptionalLanguages()); },
                      installer(&CVekPropInstallerSettings::GetOptimalLangs_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        CVekStringArray list;
                        if (!LanguageList(v, list, error)) return false;
                        Installer(root).SetOptionalLanguages(list, kKeep);
                        return true;
                      },
                      true});
  settings.push_back({"UpdateInterval", "0 (every four hours), 1 (once) or 2 (daily); also 4h, once, daily",
                      [](CVekPropUpdateTool& root) { return ordered_json(Installer(root).GetUpdateCheckInterval()); },
                      installer(&CVekPropInstallerSettings::GetUpdateCheckInterval_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        // The word aliases become digits before the numeric check,
                        // case-sensitively and only for a single value: "daily" becomes "2", while
                        // "Daily" fails as a number.
                        CValues numeric = v;
                        if (v.size() == 1 && v[0] == "4h") numeric = {"0"};
                        if (v.size() == 1 && v[0] == "once") numeric = {"1"};
                        if (v.size() == 1 && v[0] == "daily") numeric = {"2"};
                        unsigned long value = 0;
                        if (!Number(numeric, 2, value, error)) return false;
                        Installer(root).SetUpdateCheckInterval(static_cast<unsigned int>(value), kKeep);
                        return true;
                      }});
  settings.push_back(
      {"UpdateManifestInterval", "a number",
       [](CVekPropUpdateTool& root) { return ordered_json(Installer(root).GetUpdateCheckIntervalManifestFolder()); },
       installer(&CVekPropInstallerSettings::GetUpdateCheckIntervalManifestFolder_OverwriteFlag),
       [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
         unsigned long value = 0;
         // 999999999 is the largest value that Number's nine-digit cap allows.
         if (!Number(v, 999999999, value, error)) return false;
         Installer(root).SetUpdateCheckIntervalManifestFolder(static_cast<unsigned int>(value), kKeep);
         return true;
       }});
  settings.push_back({"InstallationOptions", "0 (ask), 1 (download only) or 2 (install automatically)",
                      [](CVekPropUpdateTool& root) {
                        const CVekPropInstallerSettings& s = Installer(root);
                        // Two stored flags are folded into one number; download-only wins when
                        // both are set, so that pair reads as 1.
                        return ordered_json(s.GetDownloadOnly() != 0 ? 1 : s.GetAUTOInstallation() != 0 ? 2 : 0);
                      },
                      installer(&CVekPropInstallerSettings::GetInstallerStettings_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        unsigned long value = 0;
                        if (!Number(v, 2, value, error)) return false;
                        // Both flags are written every time, so at most one is set: 0 clears both,
                        // 1 sets only download-only, 2 sets only automatic installation.
                        Installer(root).SetDownloadOnly(value == 1 ? 1 : 0, kKeep);
                        Installer(root).SetAUTOInstallation(value == 2 ? 1 : 0, kKeep);
                        return true;
                      }});
  settings.push_back({"SyncActive", "0 or 1",
                      [](CVekPropUpdateTool& root) { return ordered_json(Installer(root).GetSyncActive()); },
                      installer(&CVekPropInstallerSettings::GetSyncActive_OverwriteFlag),
                      [](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                        unsigned long value = 0;
                        if (!Number(v, 1, value, error)) return false;
                        Installer(root).SetSyncActive(static_cast<int>(value), kKeep);
                        return true;
                      }});
  // The selections of the servers and proxy profiles (numbered from 0 as
  // config show lists them).
  struct CSelection {
    const char* name;
    bool http;
    bool server;
  };
  // Four entries from two switches: http picks the HTTP connection settings over the plain ones,
  // and server picks the server selection over the proxy-profile one.
  for (const CSelection sel : {CSelection{"SelectedServer", false, true}, CSelection{"SelectedConfiguration", false, false},
                               CSelection{"SelectedHTTPServer", true, true},
                               CSelection{"SelectedHTTPConfiguration", true, false}}) {
    // Resolved on each call, so get and set act on the model passed in, not on one captured when
    // the table was built.
    auto group = [sel](CVekPropUpdateTool& root) -> CVekPropConnectionSettings& {
      return sel.http ? *root.GetPropConnectionSettingsHTTP() : *root.GetPropConnectionSettings();
    };
    settings.push_back({sel.name, sel.server ? "the number of a server in the list" : "the number of a proxy profile",
                        [group, sel](CVekPropUpdateTool& root) {
                          CVekPropConnectionSettings& g = group(root);
                          return ordered_json(sel.server ? g.GetServerSelection() : g.GetConfigurationSelection());
                        },
                        [](CVekPropUpdateTool&) { return false; },
                        [group, sel](CVekPropUpdateTool& root, const CValues& v, std::string& error) {
                          CVekPropConnectionSettings& g = group(root);
                          short index = 0;
                          // The bound is the current length of the matching list, read when set
                          // runs.
                          if (!Selection(v, sel.server ? g.GetServer().size() : g.GetConfigurations().size(), index,
                                         error))
                            return false;
                          if (sel.server) g.SetServerSelection(index);
                          else g.SetConfigurationSelection(index);
                          return true;
                        }});
  }
  return settings;
}


}  // namespace

const std::vector<CVekSettingEntry>& VekSettingsCatalogue() {
  // A function-local static, built on the first call with thread-safe initialization under C++11;
  // later calls return the same vector, so entry pointers stay valid.
  static const std::vector<CVekSettingEntry> catalogue = MakeCatalogue();
  return catalogue;
}

const CVekSettingEntry* FindVekSetting(const std::string& name) {
  for (const CVekSettingEntry& entry : VekSettingsCatalogue()) {
    // Both sides are lowercased, so "distribution" finds "Distribution"; the first match in
    // catalogue order wins.
    if (vek::platform::ToLower(name) == vek::platform::ToLower(entry.name)) return &entry;
  }
  return nullptr;
}

std::string VekSettingNames() {
  std::string names;
  for (const CVekSettingEntry& entry : VekSettingsCatalogue()) {
    // The separator goes before every name but the first, giving "Toolname, Distribution, ...".
    names += std::string(names.empty() ? "" : ", ") + entry.name;
  }
  return names;
}
