// vekupdate: the command-line front end of the update engine, for
// administrators, installers, scripts and tests. Main builds the parser from
// the command table and runs the command (tools/Tool.h); the program's entry
// is tools/ProgramMain.cpp.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "engine/VekFTPCrypt.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "sync/VekSyncCloud.h"
#include "tools/Command.h"
#include "tools/ExitStatus.h"
#include "tools/Tool.h"

// Returns the one process-wide command table by reference. The function-local static is built on
// the first call, so anything that adds commands during static initialisation finds it already
// constructed.
std::vector<CVekCommand>& CommandTable() {
  static std::vector<CVekCommand> table;
  return table;
}

// Every diagnostic goes to standard error, prefixed "vekupdate: ", so scripts can tell it apart
// from a command's output.
void PrintError(const std::string& message) { std::fprintf(stderr, "vekupdate: %s\n", message.c_str()); }

// Returns true when something was left over and reported. Only the first leftover token is named.
// A token counts as an option when it starts with '-' and is longer than one character, so a lone
// "-" is reported as an argument. Any "=value" part is cut off, so "--foo=bar" is reported as
// "unknown option --foo".
bool RejectExtras(const std::vector<std::string>& extras, const std::string& command) {
  if (extras.empty()) return false;
  const std::string& first = extras.front();
  if (first.size() > 1 && first[0] == '-') {
    PrintError("unknown option " + first.substr(0, first.find('=')) + " (see vekupdate " + command + " --help)");
  } else {
    PrintError("unexpected argument '" + first + "' (see vekupdate " + command + " --help)");
  }
  return true;
}

// The last parsed action in `actions` wins. If none was parsed, a first extra that does not start
// with '-' is taken as a mistyped action name. For actions a, b, c the message lists "a, b or c",
// or else the form "a|b|c". Extras left after a valid action are rejected under "command action".
CLI::App* ParsedAction(const std::vector<CLI::App*>& actions, const std::vector<std::string>& extras,
                       const std::string& command) {
  CLI::App* action = nullptr;
  for (CLI::App* candidate : actions) {
    if (candidate->parsed()) action = candidate;
  }
  if (!action) {
    std::string listed, alternatives;
    for (size_t i = 0; i < actions.size(); ++i) {
      const std::string& name = actions[i]->get_name();
      listed += (i == 0 ? "" : i + 1 == actions.size() ? " or " : ", ") + name;
      alternatives += (i == 0 ? "" : "|") + name;
    }
    if (!extras.empty() && extras.front()[0] != '-') {
      PrintError("unknown action '" + extras.front() + "' (use " + listed + ")");
    } else {
      PrintError("expected: " + command + " " + alternatives + " ... (see --help)");
    }
    return nullptr;
  }
  if (RejectExtras(extras, command + " " + action->get_name())) return nullptr;
  return action;
}

// allow_extras keeps CLI11 from throwing on unknown tokens and leaves them in remaining(), so
// RejectExtras and ParsedAction can word the error with the command's name.
CLI::App* AddSubcommand(CLI::App& parent, const std::string& name, const std::string& summary) {
  CLI::App* app = parent.add_subcommand(name, summary);
  app->allow_extras();
  return app;
}

// Wraps each meaning at 80 columns. Continuation lines are indented to where the text starts: code
// 2 gives the prefix "  2  " and an indent of 5. The first word is never moved down, so a word too
// long to fit stays on the code's line.
std::string ExitStatusTable() {
  std::string out = "Exit status (every command; its help names the ones it uses):\n";
  for (const CVekExitStatusText& status : kExitStatusTexts) {
    std::string line = "  " + std::to_string(status.code) + "  ";
    const size_t indent = line.size();
    bool first = true;
    for (const std::string& word : vek::platform::Split(status.meaning, ' ')) {
      if (!first && line.size() + 1 + word.size() > 80) {
        out += line + "\n";
        line = std::string(indent, ' ') + word;
      } else {
        line += (first ? "" : " ") + word;
      }
      first = false;
    }
    out += line + "\n";
  }
  return out;
}

namespace {

// CLI11's formatter with option descriptions wrapped to the terminal's usual
// 80 columns (CLI11 prints them on one line).
class CVekHelpFormatter : public CLI::Formatter {
 public:
  // Uses the columns left after the option-name column, or 40 when fewer than 20 would remain. A
  // column of 30 gives a width of 50; a column of 70 gives 40. A word longer than the width stands
  // alone on its line.
  std::string make_option_desc(const CLI::Option* option) const override {
    const size_t width = 80 > get_column_width() + 20 ? 80 - get_column_width() : 40;
    std::string out, line;
    for (const std::string& word : vek::platform::Split(option->get_description(), ' ')) {
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
  }
};

// Which command the parser selected and how to run it.
struct CVekDeclared {
  CLI::App* app;
  // What the command's declare returned; it is called with the subcommand's leftover arguments,
  // and its result is the exit status.
  CVekCommandRun run;
};

}  // namespace

// Runs in this order: register the sync creator, declare every command, handle bare or "help",
// pre-check the key, parse, then dispatch to the one parsed subcommand.
int vek::tool::Main(const std::vector<std::string>& args) {
  // The composition root: every updater built with an HTTP server gets its
  // folder synchronisation.
  CVekSyncCloud::InstallCreator();
  // Copies the table, so sorting leaves the registered order alone. Subcommands are then added in
  // name order, which is the order help lists them in.
  auto table = CommandTable();
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  CLI::App app("The command-line front end of the update engine.", "vekupdate");
  app.footer("Run \"vekupdate COMMAND --help\" for a command's options.\n\n" + ExitStatusTable());
  // A repeated option keeps its last value unless that option sets its own policy.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.formatter(std::make_shared<CVekHelpFormatter>());
  std::vector<CVekDeclared> declared;
  for (const CVekCommand& command : table) {
    CLI::App* sub = AddSubcommand(app, command.name, command.summary);
    declared.push_back({sub, command.declare(*sub)});
  }

  // No arguments prints help but exits with kExitUsage; an explicit "help" exits with kExitOk.
  if (args.empty() || args[0] == "help") {
    std::cout << app.help();
    return args.empty() ? kExitUsage : kExitOk;
  }
  const bool known = std::any_of(table.begin(), table.end(), [&](const auto& c) { return c.name == args[0]; });
  // Tokens starting with '-' still go to the parser, so top-level options such as --help work.
  if (!known && (args[0].empty() || args[0][0] != '-')) {
    PrintError("unknown command '" + args[0] + "' (see vekupdate --help)");
    return kExitUsage;
  }
  // Only warns and goes on; the command still runs and hits the same failure when it reads a
  // manifest.
  if (known && args[0] != "encrypt" && args[0] != "decrypt" && args[0] != "http" &&
      args[0] != "upload-logs") {
    // A key file that cannot be used stops all encryption and decryption;
    // say so up front (encrypt and decrypt report it as their error; http
    // and upload-logs read no manifest).
    CVekFTPCrypt::Key key{}, iv{};
    std::string key_error;
    if (!CVekFTPCrypt::LoadKeyMaterial(key, iv, key_error)) {
      PrintError("warning: " + key_error + " (lines key=<32 hex> and iv=<32 hex>); no manifest can be read");
    }
  }

  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& help) {
    // CLI11's exit gives 0 for a help request.
    return app.exit(help, std::cout, std::cerr) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& error) {
    // The hint names the command only when args[0] is a known one.
    const std::string command = known ? " " + args[0] : std::string();
    PrintError(std::string(error.what()) + " (see vekupdate" + command + " --help)");
    return kExitUsage;
  }
  const std::vector<std::string> top = app.remaining();
  // When args[0] is a known command, leftovers belong to it. Otherwise the first token began with
  // '-', so a leftover is an unknown top-level option.
  if (!top.empty() && !known) {
    PrintError("unknown option " + top.front() + " (see vekupdate --help)");
    return kExitUsage;
  }
  for (const CVekDeclared& command : declared) {
    // remaining(true) also collects the extras of nested subcommands, for the command's own
    // rejection.
    if (command.app->parsed()) return command.run(command.app->remaining(true));
  }
  // Reached when only top-level options were given and no subcommand was parsed.
  PrintError("a command is needed (see vekupdate --help)");
  return kExitUsage;
}
