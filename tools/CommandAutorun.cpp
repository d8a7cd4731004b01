// vekupdate autorun read / write
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

#include "engine/VekAutoRunInf.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "resources/VekLanguageModules.h"
#include "tools/Command.h"

namespace {

// Help text attached to autorun and to both actions. Its exit statuses match the code below: 0
// kExitOk, 1 kExitFailure for a missing file, 2 kExitUsage, 3 kExitUnavailable for read or write
// failures.
const char* kFooter =
    "Usage: vekupdate autorun read FILE [--json]\n"
    "       vekupdate autorun write FILE --open CMD --action TEXT --label TEXT\n"
    "                               --default-language TAG --languages EN,DE\n\n"
    "The autorun description file of a distribution medium (CR LF line ends):\n"
    "  [AutoRun]            open=CMD, action=TEXT, label=TEXT\n"
    "  [DefLang]            Def-Lang=TAG\n"
    "  [SelectedLangs]      one TAG=SELECTED line per selected language\n\n"
    "read prints the fields (open, action, label, default language, selected\n"
    "languages), one per line, or as JSON with --json. A line sets the first of\n"
    "open, action, label and Def-Lang whose key (\"open=\" ...) it contains; any\n"
    "other line with a language key (\"EN=\" ... \"PL=\") selects that language,\n"
    "whatever its value; values are trimmed. A file larger than 1 MiB is no\n"
    "autorun file.\n\n"
    "write replaces FILE (through a new file renamed over it). Tags are EN DE IT\n"
    "FR NL ES RU PT PL, in any letter case (written in upper case). A value may\n"
    "not hold a line break, nor the key of a line before its own (action may not\n"
    "hold \"open=\", label neither \"open=\" nor \"action=\"): read would not give\n"
    "it back.\n\n"
    "Exit status: 0 done; 1 FILE does not exist; 2 usage error; 3 FILE cannot be\n"
    "read or written.\n";

// The language modules' tags: the ones the file may select.
std::optional<std::string> KnownTag(const std::string& text) {
  // Compares without regard to letter case but returns the table's own spelling, so "de" and "DE"
  // give the same tag.
  for (const CVekLanguageModule& language : kVekLanguageModules) {
    if (vek::platform::EqualsNoCase(text, language.tag)) return std::string(language.tag);
  }
  return std::nullopt;
}

int RunRead(const std::string& file, bool json) {
  // Existence is checked before reading, so a missing file gives status 1 and a present but
  // unreadable one gives 3.
  if (vek::platform::PathMissing(file)) {
    PrintError(file + " does not exist");
    return kExitFailure;
  }
  CVekAutoRunInf inf;
  inf.SetFilePath(file);
  if (!inf.Read()) {
    PrintError(file + " cannot be read (not a regular file, unreadable or larger than 1 MiB)");
    return kExitUnavailable;
  }
  if (json) {
    nlohmann::ordered_json out = {{"open", inf.GetOpenCommand()},
                                  {"action", inf.GetAction()},
                                  {"label", inf.GetLabel()},
                                  {"defaultLanguage", inf.GetDefaultLang()},
                                  {"selectedLanguages", inf.GetSelectedLangs()}};
    // The replace handler substitutes invalid UTF-8 in the fields instead of letting dump throw.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOk;
  }
  std::string languages;
  // Joins the tags with commas and no trailing comma; with no selected languages the field is
  // empty.
  for (const std::string& tag : inf.GetSelectedLangs()) languages += (languages.empty() ? "" : ",") + tag;
  std::cout << "open\t" << inf.GetOpenCommand() << "\naction\t" << inf.GetAction() << "\nlabel\t" << inf.GetLabel()
            << "\ndefault language\t" << inf.GetDefaultLang() << "\nselected languages\t" << languages << "\n";
  return kExitOk;
}

// Why `value` would not read back as written, or "".
std::string Unreadable(const std::string& option, const std::string& value, std::initializer_list<const char*> earlier) {
  if (value.find_first_of("\r\n") != std::string::npos) return option + " holds a line break";
  for (const char* key : earlier) {
    if (value.find(key) != std::string::npos) return option + " holds \"" + key + "\", which read takes for that line";
  }
  return {};
}

// Both actions bind FILE to the same o->file, and only the parsed action fills its options. The
// shared_ptr keeps the options alive inside the returned function after Declare returns.
CVekCommandRun Declare(CLI::App& app) {
  struct COptions {
    std::string file;
    bool json = false;
    std::string open, action, label, default_language;
    std::vector<std::string> languages;
  };
  auto o = std::make_shared<COptions>();
  CLI::App* read = AddSubcommand(app, "read", "print the fields of an autorun file");
  read->add_option("FILE", o->file, "the autorun file")->required();
  read->add_flag("--json", o->json, "print JSON");
  CLI::App* write = AddSubcommand(app, "write", "write an autorun file");
  write->add_option("FILE", o->file, "the autorun file")->required();
  write->add_option("--open", o->open, "the command the medium starts")->required()->type_name("CMD");
  write->add_option("--action", o->action, "the action text the system shows")->required()->type_name("TEXT");
  write->add_option("--label", o->label, "the medium's label")->required()->type_name("TEXT");
  write->add_option("--default-language", o->default_language, "the default language (EN DE IT FR NL ES RU PT PL)")
      ->required()
      ->type_name("TAG");
  write->add_option("--languages", o->languages, "the selected languages, comma-separated or repeated")
      ->type_name("LIST");
  app.footer(kFooter);
  read->footer(kFooter);
  write->footer(kFooter);
  const std::vector<CLI::App*> actions{read, write};
  return [o, actions, read](const std::vector<std::string>& extras) {
    CLI::App* action = ParsedAction(actions, extras, "autorun");
    if (action == nullptr) return kExitUsage;
    if (action == read) return RunRead(o->file, o->json);

    CVekAutoRunInf inf;
    inf.SetFilePath(o->file);
    // All checks come before any setter: the default tag, then each language, then the three
    // values. Any failure returns 2 without touching FILE.
    const auto default_tag = KnownTag(o->default_language);
    if (!default_tag) {
      PrintError("--default-language: unknown language '" + o->default_language + "'");
      return kExitUsage;
    }
    std::vector<std::string> tags;
    // Splits each given value at commas, so repeated options and comma lists add up to one list of
    // tags.
    for (const std::string& text : vek::platform::SplitLists(o->languages, ',')) {
      const auto tag = KnownTag(text);
      if (!tag) {
        PrintError("--languages: unknown language '" + text + "'");
        return kExitUsage;
      }
      tags.push_back(*tag);
    }
    // open has no earlier key to avoid, action must not hold "open=", and label must hold neither
    // "open=" nor "action=".
    for (const std::string& why : {Unreadable("--open", o->open, {}), Unreadable("--action", o->action, {"open="}),
                                   Unreadable("--label", o->label, {"open=", "action="})}) {
      if (!why.empty()) {
        PrintError(why);
        return kExitUsage;
      }
    }
    inf.SetOpenCommand(o->open);
    inf.SetAction(o->action);
    inf.SetLabel(o->label);
    inf.SetDefaultLang(*default_tag);
    inf.SetSelectedLangs(tags);
    // A failed write gives status 3, the same status as a failed read.
    if (!inf.Write()) {
      PrintError(o->file + " cannot be written");
      return kExitUnavailable;
    }
    return kExitOk;
  };
}

// The static registrar adds the command to CommandTable during static initialisation, before main
// builds the parser from the table.
CVekCommandRegistrar autorun_cmd({"autorun", "read and write the autorun file of a distribution medium", Declare});

}  // namespace
