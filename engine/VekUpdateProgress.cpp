/*
 * Renders progress texts from the language modules and implements the progress record's accessors.
 * VekRenderProgressText takes one of two paths, depending on whether the identifier declares
 * conversions. A format text is filled through vp::FormatChecked, with arguments typed by
 * ToFormatArg. Any other text gets its first argument placed by a rule from kPlacementRules.
 * Either path falls back from the chosen module to the English one, and a text that is missing or
 * refuses its arguments becomes a placeholder that is logged to debug output.
 */
#include "engine/VekUpdateProgress.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/debug.h"
#include "platform/format.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"

namespace {

namespace vp = vek::platform;

// Where the arguments of a text that is not a format go.
enum class CVekPlacement : uint8_t { kFollowedBy, kPutAfter };

// A rule's lead and tail apply to the first argument of a non-format text only, while its
// separator goes before every further argument of any text.
struct CVekPlacementRule {
  int id;
  CVekPlacement placement;
  std::string_view lead;       // between the text and the first argument
  std::string_view separator;  // before every further argument
  std::string_view tail;       // after the first argument
};

// The texts whose arguments do not simply follow them (the identifiers'
// comments in resources/VekResourceIds.h say the same).
constexpr CVekPlacementRule kPlacementRules[] = {
    {kIdsDownloadEnds, CVekPlacement::kFollowedBy, " ", " ", ""},
    {kIdsUploadEnds, CVekPlacement::kFollowedBy, " ", " ", ""},
    {kIdsInstallerSucceeded, CVekPlacement::kPutAfter, "", ": ", ""},
    {kIdsInstallerFailed, CVekPlacement::kPutAfter, "", ": ", ""},
    {kIdsLogUploaded, CVekPlacement::kPutAfter, "", ": ", ""},
    {kIdsSyncEntryError, CVekPlacement::kFollowedBy, "", ": ", ")"},
    {kIdsSyncFolderDeleted, CVekPlacement::kFollowedBy, " ", ": ", ""},
    {kIdsSyncFileDeleted, CVekPlacement::kFollowedBy, " ", ": ", ""},
    {kIdsServerNoAnswer, CVekPlacement::kFollowedBy, " (", "; ", ")"},
};
// For unlisted identifiers the first argument is appended with nothing between, and each further
// one follows after ": ".
constexpr CVekPlacementRule kDefaultPlacement{0, CVekPlacement::kFollowedBy, "", ": ", ""};

// The search is linear and the first rule with a matching id wins, so a later duplicate entry
// would never be reached.
const CVekPlacementRule& PlacementOf(int id) {
  for (const CVekPlacementRule& rule : kPlacementRules) {
    if (rule.id == id) return rule;
  }
  return kDefaultPlacement;
}

// The text of `id` in `module`, else in the English module; null when
// neither has it.
const std::string* FindText(int id, const std::shared_ptr<const vp::CVekResourceModule>& module,
                            const std::shared_ptr<const vp::CVekResourceModule>& english) {
  if (module) {
    if (const std::string* text = module->Find(id)) return text;
  }
  return english ? english->Find(id) : nullptr;
}

// `arg` as the argument of conversion `kind`; nullopt when it is not one.
std::optional<vp::CVekFormatArg> ToFormatArg(char kind, const std::string& arg) {
  switch (kind) {
    case 's': return vp::CVekFormatArg(arg);
    case 'd': {
      if (const auto value = vp::ParseInt64(arg)) return vp::CVekFormatArg(*value);
      return std::nullopt;
    }
    case 'u': {
      // strtoull would accept leading blanks, a '+' or a '-' that wraps (for example "-1" into the
      // largest value), so only plain digits pass.
      if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      // errno is cleared first so that an ERANGE from a value above the 64-bit range, such as a
      // 21-digit string, is seen rather than a stale error.
      errno = 0;
      char* end = nullptr;
      const unsigned long long value = std::strtoull(arg.c_str(), &end, 10);
      if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
      return vp::CVekFormatArg(static_cast<uint64_t>(value));
    }
    case 'f': {
      char* end = nullptr;
      const double value = std::strtod(arg.c_str(), &end);
      // For an empty string strtod stores the start as end, which already points at the
      // terminating NUL, so without the empty test "" would pass as 0.0; the end test refuses any
      // trailing characters.
      if (arg.empty() || end == nullptr || *end != '\0') return std::nullopt;
      return vp::CVekFormatArg(value);
    }
    default: return std::nullopt;
  }
}

// For id 42 with args {"a", "b"} the result is "[42] a b", so the identifier and the arguments
// stay visible even without a usable text.
std::string Placeholder(int id, const std::vector<std::string>& args) {
  std::string text = "[" + std::to_string(id) + "]";
  for (const std::string& arg : args) text += " " + arg;
  vp::DebugOutput("progress: no usable text " + std::to_string(id) + "; shown as \"" + text + "\"\n");
  return text;
}

// For 3 of 8 the value is 37.5 + 0.5 = 38.0, giving 38. The cast truncates toward zero, so this
// rounds to the nearest value only for non-negative ratios.
int32_t Percentage(int32_t progress, int32_t max) {
  if (max == 0) return 0;
  const double value = static_cast<double>(progress) / max * 100.0 + 0.5;
  // A progress far beyond its maximum must not overflow the conversion.
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

std::string VekRenderProgressText(int id, const std::vector<std::string>& args,
                                  const std::shared_ptr<const vp::CVekResourceModule>& module) {
  // Identifier 0 means no text, which matches CVekProgressText::IsEmpty.
  if (id == 0) return {};
  const std::shared_ptr<const vp::CVekResourceModule> chosen = module ? module : vp::GetCurrentResourceModule();
  const std::shared_ptr<const vp::CVekResourceModule> english = vp::GetEnglishResourceModule();
  // A non-empty list of comma-separated one-letter kinds marks a format text and gives each
  // conversion's argument type in order.
  const std::string_view conversions = VekResourceConversions(id);
  std::string out;
  size_t used = 0;  // arguments placed so far
  if (!conversions.empty()) {
    // A format text: one argument per conversion, typed as declared.
    std::vector<vp::CVekFormatArg> typed;
    for (const std::string& kind : vp::Split(conversions, ',')) {
      // With fewer arguments than conversions, or a kind longer than one letter, the arguments
      // cannot be typed, so the whole text becomes the placeholder.
      if (used >= args.size() || kind.size() != 1) return Placeholder(id, args);
      const auto arg = ToFormatArg(kind[0], args[used]);
      if (!arg) return Placeholder(id, args);
      typed.push_back(*arg);
      ++used;
    }
    bool done = false;
    // Each module's text is formatted and checked on its own. A translation that refuses the typed
    // arguments is logged and the English text is tried next; a null module is skipped.
    for (const auto& candidate : {chosen, english}) {
      const std::string* text = candidate ? candidate->Find(id) : nullptr;
      std::string why;
      if (text && vp::FormatChecked(*text, conversions, typed, out, &why)) {
        done = true;
        break;
      }
      if (text) {
        vp::DebugOutput("progress: text " + std::to_string(id) + " of " + candidate->GetName() + " refused: " + why +
                        "\n");
      }
    }
    if (!done) return Placeholder(id, args);
  } else {
    const std::string* text = FindText(id, chosen, english);
    if (!text) return Placeholder(id, args);
    const CVekPlacementRule& rule = PlacementOf(id);
    // Without arguments the text stands alone, whatever its rule.
    if (args.empty()) {
      out = *text;
    } else if (rule.placement == CVekPlacement::kPutAfter) {
      out = args[0] + *text;
      used = 1;
    } else {
      // For kIdsServerNoAnswer with {"a", "b"} this gives the text plus " (a)", and the loop below
      // then appends "; b".
      out = *text;
      out.append(rule.lead).append(args[0]).append(rule.tail);
      used = 1;
    }
  }
  // Leftover arguments of a format text also take this identifier's separator, which is ": "
  // unless the identifier is listed.
  const std::string_view separator = PlacementOf(id).separator;
  for (size_t i = used; i < args.size(); ++i) out.append(separator).append(args[i]);
  return out;
}

// Without a module the text is rendered in the language module that is current at the time of this
// call.
std::string CVekProgressText::Render() const { return VekRenderProgressText(nTextId, arrArgs); }

CVekUpdateProgress::CVekUpdateProgress()
    : m_eSeverity(CVekProgressSeverity::kInfo),
      m_nTextId(0),
      m_nMaxTotalProgress(0), m_nTotalProgress(0), m_nMaxCurrentProgress(0), m_nCurrentProgress(0), m_nCurrentStatus(-1) {}

CVekUpdateProgress::CVekUpdateProgress(int32_t totalProgress, int32_t currentProgress, const std::string& currentAction,
                                       int32_t maxCurrentProgress, int32_t maxTotalProgress)
    : m_strCurrentAction(currentAction),
      m_eSeverity(CVekProgressSeverity::kInfo),
      m_nTextId(0),
      m_nMaxTotalProgress(maxTotalProgress),
      m_nTotalProgress(totalProgress),
      m_nMaxCurrentProgress(maxCurrentProgress),
      m_nCurrentProgress(currentProgress),
      m_nCurrentStatus(-1) {}

CVekUpdateProgress::~CVekUpdateProgress() = default;

const std::string& CVekUpdateProgress::GetCurrentAction() const { return m_strCurrentAction; }
// Clearing the typed fields marks the record as untyped, so a GetTextId of 0 tells a front end
// there is nothing to render again.
void CVekUpdateProgress::SetCurrentAction(const std::string& action) {
  m_strCurrentAction = action;
  m_eSeverity = CVekProgressSeverity::kInfo;
  m_nTextId = 0;
  m_arrTextArgs.clear();
}
// Rendering happens before args is moved into the member; in the other order the text would be
// rendered from an emptied vector.
void CVekUpdateProgress::SetAction(CVekProgressSeverity severity, int textId, std::vector<std::string> args) {
  m_strCurrentAction = VekRenderProgressText(textId, args);
  m_eSeverity = severity;
  m_nTextId = textId;
  m_arrTextArgs = std::move(args);
}
CVekProgressSeverity CVekUpdateProgress::GetSeverity() const { return m_eSeverity; }
int CVekUpdateProgress::GetTextId() const { return m_nTextId; }
const std::vector<std::string>& CVekUpdateProgress::GetTextArgs() const { return m_arrTextArgs; }
int32_t CVekUpdateProgress::GetTotalProgress() const { return m_nTotalProgress; }
void CVekUpdateProgress::SetTotalProgress(int32_t progress) { m_nTotalProgress = progress; }
int32_t CVekUpdateProgress::GetMaxTotalProgress() const { return m_nMaxTotalProgress; }
void CVekUpdateProgress::SetMaxTotalProgress(int32_t max) { m_nMaxTotalProgress = max; }
int32_t CVekUpdateProgress::GetCurrentProgress() const { return m_nCurrentProgress; }
void CVekUpdateProgress::SetCurrentProgress(int32_t progress) { m_nCurrentProgress = progress; }
int32_t CVekUpdateProgress::GetMaxCurrentProgress() const { return m_nMaxCurrentProgress; }
void CVekUpdateProgress::SetMaxCurrentProgress(int32_t max) { m_nMaxCurrentProgress = max; }
int32_t CVekUpdateProgress::GetcurrentStatus() const { return m_nCurrentStatus; }
void CVekUpdateProgress::SetCurrentStatus(int32_t status) { m_nCurrentStatus = status; }

// A zero maximum gives 0 instead of a division by zero, and a huge ratio is clamped to the int32
// range.
int32_t CVekUpdateProgress::CalculateCurrentProgressPercentage() const {
  return Percentage(m_nCurrentProgress, m_nMaxCurrentProgress);
}

int32_t CVekUpdateProgress::CalculateTotalProgressPercentage() const {
  return Percentage(m_nTotalProgress, m_nMaxTotalProgress);
}
