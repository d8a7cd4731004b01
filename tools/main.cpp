// vekupdate: the command-line front end of the update engine, for
// administrators, installers, scripts and tests.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "engine/VekFTPCrypt.h"
#include "platform/files.h"
#include "tools/Command.h"

std::vector<CVekCommand>& CommandTable() {
  static std::vector<CVekCommand> table;
  return table;
}

void PrintError(const std::string& message) { std::fprintf(stderr, "vekupdate: %s\n", message.c_str()); }

bool CVekArgs::Parse(const std::vector<std::string>& args, const std::vector<std::string>& with_value,
                     const std::vector<std::string>& switches, std::string& error) {
  auto listed = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  bool only_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_positional || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") { only_positional = true; continue; }
    std::string name = a.substr(2), value;
    const size_t eq = name.find('=');
    const bool inline_value = eq != std::string::npos;
    if (inline_value) { value = name.substr(eq + 1); name.resize(eq); }
    if (listed(with_value, name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) { error = "option --" + name + " needs a value"; return false; }
        value = args[++i];
      }
      options_.emplace_back(name, value);
    } else if (listed(switches, name) && !inline_value) {
      switches_.push_back(name);
    } else {
      error = "unknown option --" + name;
      return false;
    }
  }
  return true;
}

bool CVekArgs::Has(const std::string& name) const {
  return std::find(switches_.begin(), switches_.end(), name) != switches_.end() || Value(name).has_value();
}

std::optional<std::string> CVekArgs::Value(const std::string& name) const {
  std::optional<std::string> found;
  for (const auto& [n, v] : options_) if (n == name) found = v;
  return found;
}

std::vector<std::string> CVekArgs::Values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : options_) if (n == name) out.push_back(v);
  return out;
}

static void PrintOverview() {
  auto table = CommandTable();
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::cout << "Usage: vekupdate COMMAND [ARGS...]\n"
               "       vekupdate COMMAND --help\n\nCommands:\n";
  for (const auto& c : table) {
    std::cout << "  " << c.name << std::string(c.name.size() < 12 ? 12 - c.name.size() : 1, ' ') << c.summary << "\n";
  }
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintOverview();
    return args.empty() ? 2 : 0;
  }
  const auto& table = CommandTable();
  const auto it = std::find_if(table.begin(), table.end(), [&](const auto& c) { return c.name == args[0]; });
  if (it == table.end()) {
    PrintError("unknown command '" + args[0] + "' (see vekupdate --help)");
    return 2;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A key file that cannot be used stops all encryption and decryption; say
  // so up front (encrypt and decrypt report it as their error).
  CVekFTPCrypt::Key key{}, iv{};
  std::string key_error;
  if (args[0] != "encrypt" && args[0] != "decrypt" && !CVekFTPCrypt::LoadKeyMaterial(key, iv, key_error)) {
    PrintError("warning: " + key_error + " (lines key=<32 hex> and iv=<32 hex>); no manifest can be read");
  }
  if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
      std::find(rest.begin(), rest.end(), "-h") != rest.end()) {
    std::cout << it->help;
    return 0;
  }
  return it->run(rest);
}
