// The command table of the command-line tool. Each command lives in its own
// source file and registers itself with a static CVekCommandRegistrar.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct CVekCommand {
  std::string name;     // first word on the command line ("encrypt", "reg")
  std::string summary;  // one line for the overview
  std::string help;     // full text for "vekupdate NAME --help"
  // Receives the arguments after the command name; returns the exit status.
  std::function<int(const std::vector<std::string>&)> run;
};

std::vector<CVekCommand>& CommandTable();

struct CVekCommandRegistrar {
  explicit CVekCommandRegistrar(CVekCommand command) { CommandTable().push_back(std::move(command)); }
};

// Small argument reader shared by the commands: "--name value" options,
// "--flag" switches and positional arguments, in any order.
class CVekArgs {
 public:
  // `with_value` lists the options that take a value; anything else starting
  // with "--" is a switch. Returns false (with `error`) on an unknown option
  // or a missing value.
  bool Parse(const std::vector<std::string>& args, const std::vector<std::string>& with_value,
             const std::vector<std::string>& switches, std::string& error);

  bool Has(const std::string& name) const;
  std::optional<std::string> Value(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;  // repeated options
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> switches_;
  std::vector<std::string> positional_;
};

// Prints "vekupdate: <message>" on standard error.
void PrintError(const std::string& message);
