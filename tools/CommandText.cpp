// vekupdate text / languages: the texts of the language modules.
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "engine/VekUpdateUtils.h"
#include "platform/format.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "resources/VekLanguageModules.h"
#include "resources/VekResourceIds.h"
#include "tools/Command.h"

namespace {

// The tool key's "DefaultLanguage" ("" when unset).
std::string ConfiguredLanguage() {
  // Empty when the registry holds no default language. VekLanguageModuleFor then picks the module
  // for that empty tag.
  std::string language;
  CVekUpdateUtils::GetDefaultLangFromRegistry(language);
  return language;
}

std::string SearchedFolders() {
  std::string list;
  // Joins the searched folders with ", " for error and summary lines.
  for (const std::string& folder : vek::platform::ResourceModuleFolders()) list += (list.empty() ? "" : ", ") + folder;
  return list;
}

// The identifiers a module lacks or holds with other conversions than
// declared; empty when it serves every one of them correctly.
struct CVekModuleCheck {
  std::vector<int> missing;
  std::vector<std::string> wrongConversions;  // "10014 (\"s,d\" instead of \"s,d,d\")"
  std::vector<int> unknown;                   // identifiers no program uses
  // Identifiers in `unknown` do not make a module incomplete.
  bool Complete() const { return missing.empty() && wrongConversions.empty(); }
};

// Why the module's text `id` would not be used by a program, or "".
std::string ConversionProblem(const std::string& text, std::string_view expected) {
  if (expected.empty()) return {};
  std::string why;
  const auto found = vek::platform::FormatConversions(text, &why);
  if (!found) return why;
  if (*found != expected) return "\"" + *found + "\" instead of \"" + std::string(expected) + "\"";
  return {};
}

// Makes two passes: every declared identifier is looked up in the module, then every module text
// is checked against the declared list by a linear scan.
CVekModuleCheck Check(const vek::platform::CVekResourceModule& module) {
  CVekModuleCheck check;
  for (const CVekResourceIdInfo& info : kVekResourceIds) {
    const std::string* text = module.Find(info.id);
    if (!text) {
      check.missing.push_back(info.id);
      continue;
    }
    const std::string problem = ConversionProblem(*text, info.conversions);
    if (!problem.empty()) check.wrongConversions.push_back(std::to_string(info.id) + " (" + problem + ")");
  }
  for (const auto& [id, text] : module.GetTexts()) {
    bool known = false;
    for (const CVekResourceIdInfo& info : kVekResourceIds) known = known || info.id == id;
    if (!known) check.unknown.push_back(id);
  }
  return check;
}

template <typename T>
std::string Join(const std::vector<T>& items) {
  std::ostringstream out;
  for (size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << items[i];
  return out.str();
}

struct CTextOptions {
  std::string id;
  std::optional<std::string> language;
};

int RunText(const CTextOptions& args) {
  const auto id = vek::platform::ParseInt32(args.id);
  // Non-numbers and values outside 1..kMaxResourceId are usage errors with exit 2.
  if (!id || *id < 1 || *id > vek::platform::kMaxResourceId) {
    PrintError("the identifier must be a number from 1 to " + std::to_string(vek::platform::kMaxResourceId));
    return 2;
  }
  std::string module;
  if (const auto& tag = args.language) {
    for (const CVekLanguageModule& language : kVekLanguageModules) {
      // Tags are compared without regard to case. If several entries matched, the last one would
      // win, since the loop does not break.
      if (vek::platform::EqualsNoCase(language.tag, *tag)) module = language.module;
    }
    if (module.empty()) {
      std::string tags;
      for (const CVekLanguageModule& language : kVekLanguageModules) tags += (tags.empty() ? "" : ", ") + std::string(language.tag);
      PrintError("unknown language '" + *tag + "' (one of " + tags + ")");
      return 2;
    }
  } else {
    module = VekLanguageModuleFor(ConfiguredLanguage());
  }
  // LoadResourceModule makes the module current, which GetCurrentResourceModule reads below.
  if (!vek::platform::LoadResourceModule(module)) {
    PrintError("language module " + module + " not found or unreadable (searched " + SearchedFolders() + ")");
    return 3;
  }
  const auto current = vek::platform::GetCurrentResourceModule();
  const std::string* own = current->Find(*id);
  const std::string_view expected = VekResourceConversions(*id);
  // The English module has no fallback, so its consequence text is empty and it returns 1
  // directly.
  const bool isEnglish = module == vek::platform::kEnglishResourceModule;
  const std::string consequence = isEnglish ? "" : "; the programs show the English text";
  if (own) {
    const std::string problem = ConversionProblem(*own, expected);
    if (problem.empty()) {
      std::cout << *own << "\n";
      return 0;
    }
    PrintError(module + " text " + std::to_string(*id) + " is not used: its conversions are wrong (" + problem + ")" +
               consequence);
  } else {
    PrintError(module + " has no text " + std::to_string(*id) + consequence);
  }
  if (isEnglish) return 1;
  const auto english = vek::platform::GetEnglishResourceModule();
  const std::string* fallback = english ? english->Find(*id) : nullptr;
  // The English text is printed only if its own conversions also match. The exit code is 1 either
  // way, because the module's own text was not usable.
  if (fallback && ConversionProblem(*fallback, expected).empty()) {
    std::cout << *fallback << "\n";
  } else {
    PrintError("the English module has no usable text " + std::to_string(*id) + " either");
  }
  return 1;
}

int RunLanguages() {
  bool allComplete = true;
  for (const CVekLanguageModule& language : kVekLanguageModules) {
    // The prefix is printed before the outcome is known, and each branch below completes the same
    // line.
    std::cout << language.tag << "  " << language.module << "  " << language.name << ": ";
    const std::string path = vek::platform::FindResourceModule(language.module);
    // Read directly from the found path, without making it the current module.
    const auto module = path.empty() ? nullptr : vek::platform::ReadResourceModule(path);
    if (!module) {
      std::cout << (path.empty() ? "not found" : "unreadable " + path) << "\n";
      allComplete = false;
      continue;
    }
    const CVekModuleCheck check = Check(*module);
    // One incomplete or missing module makes the result 1 for good.
    allComplete = allComplete && check.Complete();
    std::cout << (check.Complete() ? "complete" : "incomplete") << ", " << module->GetTexts().size() << " texts, "
              << path << "\n";
    if (!check.missing.empty()) std::cout << "    missing: " << Join(check.missing) << "\n";
    if (!check.wrongConversions.empty()) std::cout << "    wrong conversions: " << Join(check.wrongConversions) << "\n";
    if (!check.unknown.empty()) std::cout << "    not used by any program: " << Join(check.unknown) << "\n";
    for (const std::string& problem : module->GetProblems()) std::cout << "    ignored " << problem << "\n";
  }
  std::cout << "searched: " << SearchedFolders() << "\n";
  return allComplete ? 0 : 1;
}

CVekCommandRun DeclareText(CLI::App& app) {
  auto options = std::make_shared<CTextOptions>();
  app.add_option("ID", options->id, "the text identifier")->required();
  app.add_option("--language", options->language, "EN DE ES IT NL RU FR PT PL (default: the configured one)");
  app.footer(

     "Prints the text with the identifier ID as the programs use it in the\n"
     "language TAG: EN English, DE German, ES Spanish, IT Italian, NL Dutch,\n"
     "RU Russian, FR French, PT Portuguese, PL Polish (any letter case).\n"
     "Without --language the configured default language is used, English\n"
     "when none is configured. Format texts are printed with their\n"
     "placeholders (%s, %d, ...), escapes (\\n, \\t) decoded.\n\n"
     "Modules (VekUpdateTool<XXX>.lang) are searched beside the program, then\n"
     "in $VEK_RESOURCES, then in the installation's share/vekupdatetool.\n\n"
     "Exit status: 0 the module's own text was printed; 1 the module lacks the\n"
     "text or its placeholders differ from the English ones, so the English\n"
     "text (printed, when there is one) is what the programs show; 2 usage\n"
     "error; 3 the module was not found or cannot be read.\n");
  // Extras are refused before RunText, which returns 2 for a bad identifier or tag and 3 when the
  // module is missing.
  return [options](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "text")) return kExitUsage;
    return RunText(*options);
  };
}

CVekCommandRun DeclareLanguages(CLI::App& app) {
  app.footer(

     "Lists every language module with the file found for it and whether it\n"
     "serves every text identifier the programs use, with the placeholders\n"
     "the programs expect. Below a module: the missing identifiers, the texts\n"
     "whose placeholders are wrong (the programs show English instead), texts\n"
     "no program uses, and the lines that were ignored (bad format, invalid\n"
     "UTF-8, bad escape, repeated identifier, too long).\n\n"
     "Exit status: 0 every module was found and is complete; 1 otherwise;\n"
     "2 usage error.\n");
  return [](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "languages")) return kExitUsage;
    return RunLanguages();
  };
}

CVekCommandRegistrar text_cmd({"text", "print a text of a language module", DeclareText});
CVekCommandRegistrar languages_cmd({"languages", "list the language modules and check them", DeclareLanguages});

}  // namespace
