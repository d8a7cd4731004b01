// The command text of a request: parsing, the built command, the start
// without a shell, and the names of request 104.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "service/ServiceLog.h"
#include "service/ServiceCommand.h"

namespace vek::service {
namespace {

// Each row gives a request text, whether ParseCommandText accepts it, and the file, arguments,
// kind and built command it must yield. A text is accepted only when it holds both cert{ and
// param{; an empty cert{} still counts. The param part runs to the last "}", which is why "a}b"
// keeps its inner brace. The kind comes from the file's last path part, tested case-sensitively:
// "X.MSI" stays direct, and a ".ps1" anywhere in that part beats ".msi". For example,
// "/s/x.ps1/p.msi" is MSI, because "x.ps1" is only a folder.
TEST(ServiceCommandText, ParseAndBuildTable) {
  const struct {
    std::string text;
    bool valid;
    std::string file;
    std::string arguments;
    CVekCommandKind kind;
    std::string command;
  } cases[] = {
      {R"(cert{"/opt/p/Product.msi"}param{/qn})", true, "/opt/p/Product.msi", "/qn", CVekCommandKind::kMsi,
       R"(msiexec -i "/opt/p/Product.msi" /qn)"},
      {R"(cert{"/s/setup.ps1"}param{})", true, "/s/setup.ps1", "", CVekCommandKind::kPowerShell,
       R"(powershell.exe -ExecutionPolicy Bypass "/s/setup.ps1")"},
      {R"(cert{"/s/setup.ps1"}param{-a b})", true, "/s/setup.ps1", "-a b", CVekCommandKind::kPowerShell,
       R"(powershell.exe -ExecutionPolicy Bypass "/s/setup.ps1" -a b)"},
      // Both extensions: PowerShell wins.
      {R"(cert{"/s/x.msi.ps1"}param{})", true, "/s/x.msi.ps1", "", CVekCommandKind::kPowerShell,
       R"(powershell.exe -ExecutionPolicy Bypass "/s/x.msi.ps1")"},
      // The file's own name decides, never a folder's.
      {R"(cert{"/s/x.ps1/setup"}param{})", true, "/s/x.ps1/setup", "", CVekCommandKind::kDirect,
       R"("/s/x.ps1/setup")"},
      {R"(cert{"/s/x.ps1/p.msi"}param{})", true, "/s/x.ps1/p.msi", "", CVekCommandKind::kMsi,
       R"(msiexec -i "/s/x.ps1/p.msi")"},
      // Case-sensitive tests.
      {R"(cert{"/s/X.MSI"}param{})", true, "/s/X.MSI", "", CVekCommandKind::kDirect, R"("/s/X.MSI")"},
      {R"(cert{"/s/tool"}param{a}b})", true, "/s/tool", "a}b", CVekCommandKind::kDirect, R"("/s/tool" a}b)"},
      // Order of the tokens does not matter; the first "}" ends the path.
      {R"(param{x}cert{"/s/tool"})", true, "", R"(x}cert{"/s/tool")", CVekCommandKind::kDirect,
       R"( x}cert{"/s/tool")"},
      {R"(cert{"/s/tool"})", false, "", "", CVekCommandKind::kDirect, ""},
      {R"(param{x})", false, "", "", CVekCommandKind::kDirect, ""},
      {"", false, "", "", CVekCommandKind::kDirect, ""},
      {R"(cert{}param{})", true, "", "", CVekCommandKind::kDirect, ""},
      {R"(cert{"}param{})", true, "", "", CVekCommandKind::kDirect, "\""},
  };
  // The row's text is streamed with every expectation, so a failure names the row that broke.
  for (const auto& c : cases) {
    const CVekServiceCommand parsed = ParseCommandText(c.text);
    EXPECT_EQ(parsed.valid, c.valid) << c.text;
    // Rejected rows leave the remaining fields empty, so for them only the valid flag is compared.
    if (!c.valid) continue;
    EXPECT_EQ(parsed.file_path, c.file) << c.text;
    EXPECT_EQ(parsed.arguments, c.arguments) << c.text;
    EXPECT_EQ(parsed.kind, c.kind) << c.text;
    EXPECT_EQ(parsed.command, c.command) << c.text;
  }
}

// The rows pin Windows-style splitting. Blanks and tabs separate words, and quotes group them.
// Backslashes are literal unless a quote follows them. Before a quote, each pair of backslashes
// gives one backslash, and an odd one makes the quote literal: `\\\"a` gives `\"a`. A doubled
// quote inside a quoted part gives one quote. An unterminated quote runs to the end of the text.
// Shell characters such as ";", "$(x)" and "|" come out as ordinary words.
TEST(ServiceCommandText, WindowsCommandLineSplitTable) {
  const struct {
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  a\tb  ", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
      {R"(\"a)", {"\"a"}},
      {R"(\\"a b")", {R"(\a b)"}},
      {R"(\\\"a)", {R"(\"a)"}},
      {R"("a ""quoted"" b")", {R"(a "quoted" b)"}},
      {R"("unterminated tail)", {"unterminated tail"}},
      {R"(; rm -rf / && $(x) `y` | z > w)", {";", "rm", "-rf", "/", "&&", "$(x)", "`y`", "|", "z", ">", "w"}},
      {R"(a"b c"d)", {"ab cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vek::platform::SplitCommandLine(c.text), c.args) << c.text;
}

// PlanExecution returns an interpreter plus the arguments placed before and after the file. A
// direct file has no interpreter, and its param text is split by the rules tested above. So "a b"
// stays one argument and ";" and "reboot" arrive as plain words, not as a second command. The plan
// names pwsh and msiexec, while the built command text in the table above names powershell.exe.
TEST(ServiceCommandText, ExecutionPlanStartsNoShell) {
  const CVekExecPlan direct = PlanExecution(ParseCommandText(R"(cert{"/s/t"}param{"a b" ; reboot})"));
  EXPECT_EQ(direct.interpreter, "");
  EXPECT_EQ(direct.after, (std::vector<std::string>{"a b", ";", "reboot"}));
  const CVekExecPlan ps = PlanExecution(ParseCommandText(R"(cert{"/s/t.ps1"}param{-x})"));
  EXPECT_EQ(ps.interpreter, "pwsh");
  EXPECT_EQ(ps.before, (std::vector<std::string>{"-ExecutionPolicy", "Bypass"}));
  EXPECT_EQ(ps.after, (std::vector<std::string>{"-x"}));
  const CVekExecPlan msi = PlanExecution(ParseCommandText(R"(cert{"/s/t.msi"}param{})"));
  EXPECT_EQ(msi.interpreter, "msiexec");
  EXPECT_EQ(msi.before, (std::vector<std::string>{"-i"}));
  EXPECT_TRUE(msi.after.empty());
}

// The name is everything after the last "/" of the command, so the closing quote and any arguments
// stay part of it. When an argument holds a "/", the name moves into that argument:
// `"/opt/tool.exe" /q` gives just "q". An empty command gives an empty name.
TEST(ServiceCommandText, StartedProgramNames) {
  EXPECT_EQ(StartedProgramName(R"("/opt/tool.exe")"), "tool.exe\"");
  EXPECT_EQ(StartedProgramName(R"("/opt/tool.exe" -q)"), "tool.exe\" -q");
  EXPECT_EQ(StartedProgramName(R"("/opt/tool.exe" /q)"), "q");
  EXPECT_EQ(StartedProgramName(""), "");
}

}  // namespace
}  // namespace vek::service

namespace vek::service {
namespace {

TEST(ServiceLogEscape, ClientTextStaysOnItsLineAndReadsAsItIs) {
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain text / 100%", "plain text / 100%"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0bell\x07", 9), "nul\\x00bell\\x07"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // UTF-8 stays
      {"\xff\xfe", "\\xff\\xfe"},                                                             // not UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},                                                             // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                                                    // a surrogate
      {"cut \xe2\x82", "cut \\xe2\\x82"},                                                     // cut short
      {"exe.\xe2\x80\xaetxt", "exe.\\u202etxt"},                                              // right-to-left override
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},                                 // line separators
      {"\xc2\x85next", "\\u0085next"},                                                        // C1 next line
  };
  // The expected text is streamed rather than the input, because the input holds raw control bytes
  // that would garble the failure message.
  for (const auto& c : cases) EXPECT_EQ(CVekServiceLog::Escape(c.text), c.logged) << c.logged;
}

}  // namespace
}  // namespace vek::service
