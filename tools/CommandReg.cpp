// vekupdate reg add / query / delete: the registry store from the command
// line, for administrators and installers (in the manner of reg.exe).
#include <cctype>
#include <charconv>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include "platform/registry.h"
#include "platform/strings.h"
#include "tools/Command.h"

namespace {

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::platform::CVekRegType;
using vek::platform::CVekRegValue;

// The reg commands' meanings of the tool's exit statuses.
constexpr int kExitMissing = kExitFailure;         // the key or value does not exist
constexpr int kExitStoreFailed = kExitUnavailable;  // the store cannot be read or written

// This is the two characters backslash and zero, not a NUL byte. It joins REG_MULTI_SZ strings in
// query output and is the default split separator for add.
constexpr std::string_view kMultiSzSeparator = "\\0";

// A parsed KEY. An empty path names the hive root itself.
struct CKeyName {
  CVekRegHive hive;
  std::string path;  // below the hive root, "\" separated
};

// "HKLM\..." / "HKEY_LOCAL_MACHINE\..." / "HKCU\..." / "HKEY_CURRENT_USER\..."
// (any letter case; the root alone names the hive root).
std::optional<CKeyName> ParseKeyName(const std::string& text) {
  // Only the text before the first backslash is compared with these roots. So "HKLMX\Foo" fails,
  // but "hkey_current_user\Foo" matches, because the comparison ignores letter case.
  static const std::pair<std::string_view, CVekRegHive> kRoots[] = {
      {"HKLM", CVekRegHive::kLocalMachine},
      {"HKEY_LOCAL_MACHINE", CVekRegHive::kLocalMachine},
      {"HKCU", CVekRegHive::kCurrentUser},
      {"HKEY_CURRENT_USER", CVekRegHive::kCurrentUser}};
  // Example: "hkcu\Software\X" has its slash at 4, so root is "hkcu" and path is "Software\X". For
  // "HKLM" alone, slash is npos, substr takes the whole text as root, and the path stays empty.
  const size_t slash = text.find('\\');
  const std::string_view root = std::string_view(text).substr(0, slash);
  for (const auto& [name, hive] : kRoots) {
    if (vek::platform::EqualsNoCase(root, name))
      return CKeyName{hive, slash == std::string::npos ? std::string() : text.substr(slash + 1)};
  }
  return std::nullopt;
}

// Decimal or 0x-prefixed hexadecimal, no sign, no blanks, at most `max`.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  int base = 10;
  // The prefix is only taken when a digit follows it. "0x" alone stays base 10 and then fails the
  // end check at 'x', and "0x1F" becomes 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // This rejects empty text and a leading sign or blank. For example, "0x-5" leaves "-5" after the
  // prefix and is refused here.
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars sets ec for values beyond uint64_t. The end check rejects trailing text such as
  // "12a". The max check lets "4294967296" parse but refuses it for REG_DWORD, whose max is
  // 4294967295.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Texts are returned as stored, numbers in decimal, and binary as upper-case hex. A type not
// handled by the switch falls through to an empty string.
std::string FormatData(const CVekRegValue& v) {
  switch (v.type) {
    case CVekRegType::kSz:
    case CVekRegType::kExpandSz: return v.text;
    case CVekRegType::kDword:
    case CVekRegType::kQword: return std::to_string(v.number);
    case CVekRegType::kBinary: return vek::platform::HexUpper(v.bytes.data(), v.bytes.size());
    case CVekRegType::kMultiSz: {
      std::string out;
      // The separator goes only between strings. {"a","b"} prints as a\0b with a literal backslash
      // and zero, one string prints bare, and an empty list prints nothing.
      for (size_t i = 0; i < v.strings.size(); ++i) out += (i ? std::string(kMultiSzSeparator) : "") + v.strings[i];
      return out;
    }
  }
  return {};
}

// Each value gets one tab-separated line. The default value's name is empty, so its line begins
// with a tab.
void PrintValue(const CVekRegValue& v) {
  std::cout << v.name << '\t' << vek::platform::RegTypeName(v.type) << '\t' << FormatData(v) << '\n';
}

// Empty text gives an empty list, not one empty string. An empty separator returns the whole text
// as one element. Adjacent or trailing separators produce empty strings: "a\0\0b" splits into "a",
// "", "b".
std::vector<std::string> SplitOn(const std::string& text, std::string_view sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t pos = sep.empty() ? std::string::npos : text.find(sep, start);
    out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return out;
    start = pos + sep.size();
  }
}

// The options of the reg actions as parsed.
struct COptions {
  // This is KEY exactly as typed. ParseKeyName splits it only after parsing succeeds.
  std::string key;
  std::optional<std::string> value;  // --value NAME ("" names the default value)
  std::optional<std::string> type;
  std::optional<std::string> data;
  std::optional<std::string> separator;
  // Only query declares --subkeys, so for add and delete this stays false.
  bool subkeys = false;
};

// Builds the value from --type/--data; returns the usage error text or "".
std::string BuildValue(const COptions& args, CVekRegValue& value) {
  // Without --type the value is a REG_SZ. The name is checked again here, on top of the --type
  // validator, before the type is used.
  const std::string type_name = args.type.value_or("REG_SZ");
  const auto type = vek::platform::RegTypeFromName(type_name);
  if (!type) {
    return "unknown type '" + type_name +
           "' (use REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_MULTI_SZ or REG_BINARY)";
  }
  value.type = *type;
  const auto& data = args.data;
  switch (*type) {
    case CVekRegType::kSz:
    // A missing --data stores empty text.
    case CVekRegType::kExpandSz: value.text = data.value_or(""); break;
    case CVekRegType::kDword:
    case CVekRegType::kQword: {
      const bool dword = *type == CVekRegType::kDword;
      // Both bounds come from the unsigned type. The error message prints this max, so the range
      // it states always matches the check.
      const uint64_t max = dword ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<uint64_t>::max();
      // A missing --data counts as a bad number, so a DWORD or QWORD cannot be added without data.
      const auto number = data ? ParseNumber(*data, max) : std::nullopt;
      if (!number) {
        return std::string(dword ? "REG_DWORD" : "REG_QWORD") + " needs --data with a number from 0 to " +
               std::to_string(max) + " (decimal, or hexadecimal with 0x)" +
               (data ? ", not '" + *data + "'" : std::string());
      }
      value.number = *number;
      break;
    }
    case CVekRegType::kMultiSz:
      // A missing --data splits "" and so stores no strings. The separator defaults to the literal
      // two characters backslash and zero.
      value.strings = SplitOn(data.value_or(""), args.separator.value_or(std::string(kMultiSzSeparator)));
      break;
    case CVekRegType::kBinary: {
      auto bytes = vek::platform::HexDecode(data.value_or(""));
      if (!bytes) return "REG_BINARY needs --data with hexadecimal digit pairs, not '" + data.value_or("") + "'";
      value.bytes = std::move(*bytes);
      break;
    }
  }
  return {};
}

// --value is optional, and its absence names the default value through the empty name. BuildValue
// runs before any store access, so a usage error never writes anything. On a failed write the
// store's own last error is preferred, and only when that is empty is the database path named.
int Add(const CKeyName& key, const COptions& args) {
  CVekRegValue value;
  value.name = args.value.value_or("");
  if (const std::string error = BuildValue(args, value); !error.empty()) {
    PrintError(error);
    return kExitUsage;
  }
  if (!CVekRegistry::SetValue(key.hive, key.path, value)) {
    PrintError(CVekRegistry::GetLastError().empty()
                   ? "cannot write to the registry store " + CVekRegistry::DatabasePath(key.hive)
                   : CVekRegistry::GetLastError());
    return kExitStoreFailed;
  }
  return kExitOk;
}

// A store that cannot be read is reported as such, never as a missing key.
int StoreFailed(const vek::platform::CVekRegError& error) {
  PrintError(error.reason);
  return kExitStoreFailed;
}

// The order of checks matters. A store read error is reported before "missing", and the key must
// exist before the --value/--subkeys conflict is tested. So that conflict on a missing key exits
// 1, not 2.
int Query(const CKeyName& key, const COptions& args) {
  vek::platform::CVekRegError error;
  const bool exists = CVekRegistry::KeyExists(key.hive, key.path, error);
  if (error.Failed()) return StoreFailed(error);
  if (!exists) {
    PrintError("the key does not exist");
    return kExitMissing;
  }
  if (args.subkeys && args.value) {
    PrintError("--value and --subkeys exclude each other");
    return kExitUsage;
  }
  // Subkey names are printed one per line, in the order EnumSubKeys returns them.
  if (args.subkeys) {
    const auto names = CVekRegistry::EnumSubKeys(key.hive, key.path, error);
    if (error.Failed()) return StoreFailed(error);
    for (const auto& name : names) std::cout << name << '\n';
    return kExitOk;
  }
  // --value "" asks for the default value, whose absence gets its own message.
  if (const auto& name = args.value) {
    const auto value = CVekRegistry::GetValue(key.hive, key.path, *name, error);
    if (error.Failed()) return StoreFailed(error);
    if (!value) {
      PrintError(name->empty() ? std::string("the default value does not exist") : "the value '" + *name + "' does not exist");
      return kExitMissing;
    }
    PrintValue(*value);
    return kExitOk;
  }
  // Without options, every value of the key is printed, and a key with no values prints nothing
  // and still succeeds.
  const auto values = CVekRegistry::EnumValues(key.hive, key.path, error);
  if (error.Failed()) return StoreFailed(error);
  for (const auto& value : values) PrintValue(value);
  return kExitOk;
}

// The key and, with --value, the named value are looked up first. A missing target therefore exits
// 1, and only a failed write exits 3. Write failures name the database path rather than the
// store's last error.
int Delete(const CKeyName& key, const COptions& args) {
  vek::platform::CVekRegError error;
  const bool exists = CVekRegistry::KeyExists(key.hive, key.path, error);
  if (error.Failed()) return StoreFailed(error);
  if (!exists) {
    PrintError("the key does not exist");
    return kExitMissing;
  }
  if (const auto& name = args.value) {
    const bool has_value = CVekRegistry::GetValue(key.hive, key.path, *name, error).has_value();
    if (error.Failed()) return StoreFailed(error);
    if (!has_value) {
      PrintError(name->empty() ? std::string("the default value does not exist") : "the value '" + *name + "' does not exist");
      return kExitMissing;
    }
    if (!CVekRegistry::DeleteValue(key.hive, key.path, *name)) {
      PrintError("cannot write to the registry store " + CVekRegistry::DatabasePath(key.hive));
      return kExitStoreFailed;
    }
    return kExitOk;
  }
  // A path that is empty or made only of backslashes counts as the hive root. For example, "HKLM"
  // and "HKLM\\\" give paths "" and "\\", and both are refused.
  if (key.path.find_first_not_of('\\') == std::string::npos) {
    PrintError("a hive root cannot be deleted");
    return kExitUsage;
  }
  if (!CVekRegistry::DeleteKey(key.hive, key.path)) {
    PrintError("cannot write to the registry store " + CVekRegistry::DatabasePath(key.hive));
    return kExitStoreFailed;
  }
  return kExitOk;
}

// This text is the footer of the reg command and of each of its actions, so every --help shows it.
const char* const kHelp =
     "Usage: vekupdate reg add    KEY [--value NAME] [--type TYPE] [--data DATA] [--separator SEP]\n"
     "       vekupdate reg query  KEY [--value NAME | --subkeys]\n"
     "       vekupdate reg delete KEY [--value NAME]\n\n"
     "Reads and writes the registry store of this machine, for instance to register\n"
     "an installed product the way its Windows installer would:\n\n"
     "  vekupdate reg add 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MyApp' \\\n"
     "      --value DisplayVersion --data 2.1.0.0\n\n"
     "KEY starts with the hive, HKLM\\ (HKEY_LOCAL_MACHINE\\) or HKCU\\ (HKEY_CURRENT_USER\\),\n"
     "followed by the key path with \"\\\" between the parts. Key and value names are\n"
     "matched without regard to letter case; the first spelling is kept. Quote KEY in\n"
     "the shell so that the backslashes reach the tool.\n\n"
     "add     creates KEY and its missing parents and sets the value (replacing an\n"
     "        existing one of the same name, whatever its type).\n"
     "          --value NAME  the value's name; without it (or with --value \"\") the\n"
     "                        key's default value\n"
     "          --type TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_QWORD,\n"
     "                        REG_MULTI_SZ or REG_BINARY\n"
     "          --data DATA   the data: text for REG_SZ/REG_EXPAND_SZ (default empty);\n"
     "                        a number for REG_DWORD (0..4294967295) and REG_QWORD\n"
     "                        (0..18446744073709551615), decimal or hexadecimal with 0x;\n"
     "                        the strings joined by SEP for REG_MULTI_SZ; hexadecimal\n"
     "                        digit pairs for REG_BINARY\n"
     "          --separator SEP  separator of REG_MULTI_SZ strings (default the two\n"
     "                        characters \\0)\n"
     "query   prints the values of KEY in creation order, one line each:\n"
     "            NAME<TAB>TYPE<TAB>DATA\n"
     "        The default value has an empty NAME. Numbers are printed in decimal,\n"
     "        REG_BINARY as hexadecimal, REG_MULTI_SZ joined by \\0; texts as stored.\n"
     "          --value NAME  only that value (--value \"\": the default value)\n"
     "          --subkeys     the names of the direct subkeys instead, one per line\n"
     "delete  deletes KEY with all its values and subkeys, or with --value only that\n"
     "        value. A hive root cannot be deleted.\n\n"
     "The store: HKLM is the file $VEK_REGISTRY, else\n"
     "<application data>/Varnholt/registry/HKLM.sqlite, where application data is\n"
     "$VEK_PROGRAMDATA, else /var/lib for root, else $XDG_DATA_HOME or ~/.local/share;\n"
     "HKCU is HKCU-<uid>.sqlite beside it. Several programs may use it at once.\n\n"
     "Exit status: 0 done; 1 the key or value does not exist (query, delete);\n"
     "2 usage error (bad KEY, unknown type, bad number); 3 the store cannot be\n"
     "read or written (unreadable, damaged, locked by another program; the reason\n"
     "is printed).\n";

// The type names --type accepts; anything else is a usage error with the
// list of types.
std::string CheckType(std::string& name) {
  // CLI11 treats an empty return as acceptance and any other text as the error. So an unknown
  // --type fails during parsing, before the run closure is called.
  if (vek::platform::RegTypeFromName(name)) return {};
  return "unknown type '" + name + "' (use REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_MULTI_SZ or REG_BINARY)";
}

// All three actions share one COptions because only one subcommand is parsed per run. KEY and
// --value are declared on each action, and the rest only where they apply.
CVekCommandRun Declare(CLI::App& app) {
  auto options = std::make_shared<COptions>();
  CLI::App* add = AddSubcommand(app, "add", "create KEY and set a value");
  CLI::App* query = AddSubcommand(app, "query", "print the values or subkeys of KEY");
  CLI::App* del = AddSubcommand(app, "delete", "delete KEY or one of its values");
  for (CLI::App* action : {add, query, del}) {
    action->add_option("KEY", options->key, "HKLM\\... or HKCU\\... (quote it in the shell)");
    action->add_option("--value", options->value, "the value's name (\"\": the default value)");
    action->footer(kHelp);
  }
  add->add_option("--type", options->type, "REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_MULTI_SZ, REG_BINARY")
      ->check(CLI::Validator(CheckType, "TYPE"));
  add->add_option("--data", options->data, "the data (see below)");
  add->add_option("--separator", options->separator, "separator of REG_MULTI_SZ strings (default \\0)");
  query->add_flag("--subkeys", options->subkeys, "print the direct subkeys instead");
  app.footer(kHelp);
  return [options, add, query, del](const std::vector<std::string>& extras) {
    // The first parsed action wins. If none was given, a first extra that does not start with '-'
    // is taken as a misspelled action name.
    CLI::App* action = add->parsed() ? add : query->parsed() ? query : del->parsed() ? del : nullptr;
    if (!action) {
      if (!extras.empty() && extras.front()[0] != '-') {
        PrintError("unknown action '" + extras.front() + "' (use add, query or delete)");
      } else {
        PrintError("expected: reg add|query|delete KEY ... (see --help)");
      }
      return kExitUsage;
    }
    const std::string verb = action->get_name();
    if (RejectExtras(extras, "reg " + verb)) return kExitUsage;
    // KEY is not marked required when declared. It is checked here so that the message can name
    // the verb.
    if (action->count("KEY") == 0) {
      PrintError("expected: reg " + verb + " KEY [options] (see --help)");
      return kExitUsage;
    }
    const auto key = ParseKeyName(options->key);
    if (!key) {
      PrintError("KEY must start with HKLM\\ or HKCU\\ (or HKEY_LOCAL_MACHINE\\, HKEY_CURRENT_USER\\): '" +
                 options->key + "'");
      return kExitUsage;
    }
    // Every action other than add and query is delete, because action is one of the three at this
    // point.
    if (action == add) return Add(*key, *options);
    if (action == query) return Query(*key, *options);
    return Delete(*key, *options);
  };
}

// This registers "reg" during static initialization, with Declare as its setup.
CVekCommandRegistrar reg_cmd({"reg", "query, add and delete registry keys and values", Declare});


}  // namespace
