// A progress record of the engine: what the updater (or a file source or the
// folder synchronisation on its behalf) is doing and how far it has come.
// A plain value, copied member-wise; not shared between threads without a
// copy.
//
// Every action the engine reports is typed: a severity, the identifier of a
// text of the language modules (resources/VekResourceIds.h) and the
// arguments that go into it. SetAction stores them and renders the text in
// the current language module at that moment (GetCurrentAction); a front end
// that shows another language renders the same record again with
// VekRenderProgressText. Front ends decide what failed by the severity, never
// by the wording.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vek::platform {
class CVekResourceModule;
}

// How a progress record weighs: a step (kInfo), something that went wrong
// but the work goes on or tries again (kWarning), or a failure the result of
// the operation counts (kFailure). Numbered once, never renumbered.
enum class CVekProgressSeverity : uint8_t { kInfo = 0, kWarning = 1, kFailure = 2 };

// A text of the language modules by identifier with its arguments: what a
// record's action and a check's failure cause are made of. Identifier 0: no
// text (renders as "").
struct CVekProgressText {
  int nTextId = 0;
  std::vector<std::string> arrArgs;

  bool IsEmpty() const { return nTextId == 0; }
  // Rendered in the current language module (VekRenderProgressText).
  std::string Render() const;
  bool operator==(const CVekProgressText&) const = default;
};

// Renders text `id` with `args` in `module` (null: the current language
// module), each text falling back to the English module. Where the
// arguments go depends on the identifier (resources/VekResourceIds.h):
//  - a format text: the first arguments fill its conversions in order
//    (a 'd' or 'u' argument is the number in decimal; one that is not
//    gives the placeholder "[id] arg ...");
//  - a text "put after" its first argument (kIdsInstallerSucceeded,
//    kIdsInstallerFailed, kIdsLogUploaded): the argument, then the text;
//  - any other text is followed by its first argument, with the blanks and
//    the closing character the identifier's comment names;
//  - every further argument follows after ": ".
// A composite text (the end of a transfer with its summary, "no manifest
// found: ...") takes an already rendered text as an argument. Any thread.
std::string VekRenderProgressText(int id, const std::vector<std::string>& args,
                                  const std::shared_ptr<const vek::platform::CVekResourceModule>& module = nullptr);
inline std::string VekRenderProgressText(const CVekProgressText& text,
                                         const std::shared_ptr<const vek::platform::CVekResourceModule>& module =
                                             nullptr) {
  return VekRenderProgressText(text.nTextId, text.arrArgs, module);
}

class CVekUpdateProgress {
 public:
  // All numbers 0, empty action (kInfo, no text), status -1.
  CVekUpdateProgress();
  // Status -1; an untyped action as with SetCurrentAction.
  CVekUpdateProgress(int32_t totalProgress, int32_t currentProgress, const std::string& currentAction,
                     int32_t maxCurrentProgress, int32_t maxTotalProgress);
  CVekUpdateProgress(const CVekUpdateProgress&) = default;
  CVekUpdateProgress& operator=(const CVekUpdateProgress&) = default;
  virtual ~CVekUpdateProgress();

  // The step being performed: its severity, text identifier (0: none, the
  // action is "") and arguments; the action text is rendered here, in the
  // current language module.
  void SetAction(CVekProgressSeverity severity, int textId, std::vector<std::string> args = {});
  void SetAction(CVekProgressSeverity severity, const CVekProgressText& text) {
    SetAction(severity, text.nTextId, text.arrArgs);
  }
  CVekProgressSeverity GetSeverity() const;
  int GetTextId() const;
  const std::vector<std::string>& GetTextArgs() const;
  // The action as SetAction rendered it.
  const std::string& GetCurrentAction() const;
  // An untyped action: kInfo, no text identifier, `action` as it stands. For
  // front ends' own records; the engine reports through SetAction.
  void SetCurrentAction(const std::string& action);
  // Progress over the whole operation and its upper bound.
  int32_t GetTotalProgress() const;
  void SetTotalProgress(int32_t progress);
  int32_t GetMaxTotalProgress() const;
  void SetMaxTotalProgress(int32_t max);
  // Progress of the current step (the engine uses percentages 0 to 100) and
  // its upper bound.
  int32_t GetCurrentProgress() const;
  void SetCurrentProgress(int32_t progress);
  int32_t GetMaxCurrentProgress() const;
  void SetMaxCurrentProgress(int32_t max);
  // Status code for the application; -1 when unset. The update cycle stores
  // the file source's connection status here.
  int32_t GetcurrentStatus() const;
  void SetCurrentStatus(int32_t status);

  // progress / max x 100 + 0.5, computed in floating point and truncated;
  // 0 when the maximum is 0. Results outside the 32-bit range are clamped.
  int32_t CalculateCurrentProgressPercentage() const;
  int32_t CalculateTotalProgressPercentage() const;

 private:
  std::string m_strCurrentAction;
  CVekProgressSeverity m_eSeverity;
  int m_nTextId;
  std::vector<std::string> m_arrTextArgs;
  int32_t m_nMaxTotalProgress;
  int32_t m_nTotalProgress;
  int32_t m_nMaxCurrentProgress;
  int32_t m_nCurrentProgress;
  int32_t m_nCurrentStatus;
};
