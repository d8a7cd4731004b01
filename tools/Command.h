// The command table of the command-line tool. Each command lives in its own
// source file and registers itself with a static CVekCommandRegistrar; main
// builds one CLI11 parser from the table, so every option, allowed value and
// help text comes from the declarations.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "tools/ExitStatus.h"

// Runs a parsed command. `extras` are the arguments the parser did not
// recognise (in order); the command refuses them (RejectExtras) or makes
// its own message. Returns the exit status.
using CVekCommandRun = std::function<int(const std::vector<std::string>& extras)>;

struct CVekCommand {
  std::string name;     // first word on the command line ("encrypt", "reg")
  std::string summary;  // one line for the overview
  // Declares the command's options, positional arguments, sub-commands and
  // footer on `app` (the command's sub-command) and returns the function that
  // runs it after a successful parse. The returned function may keep state
  // bound to the declared options.
  std::function<CVekCommandRun(CLI::App& app)> declare;
};

std::vector<CVekCommand>& CommandTable();

struct CVekCommandRegistrar {
  explicit CVekCommandRegistrar(CVekCommand command) { CommandTable().push_back(std::move(command)); }
};

// Prints "vekupdate: <message>" on standard error.
void PrintError(const std::string& message);

// Prints the usage error for the first unrecognised argument ("unknown option
// --x", "unexpected argument 'x'") and returns true; false when there is none.
bool RejectExtras(const std::vector<std::string>& extras, const std::string& command);

// The action of a command with actions ("http get", "ftp list") that the
// parser took, with the extras refused (RejectExtras). Null after printing
// the usage error: no action, or an unknown one, named with the actions'
// names. The caller then exits with kExitUsage.
CLI::App* ParsedAction(const std::vector<CLI::App*>& actions, const std::vector<std::string>& extras,
                       const std::string& command);

// A sub-command as every command of the tool declares one: unknown arguments
// are collected for the command (not refused by the parser), --help prints
// the generated help.
CLI::App* AddSubcommand(CLI::App& parent, const std::string& name, const std::string& summary);

