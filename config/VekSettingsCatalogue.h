// The settings of the workstation's configuration that a user may show and
// set, by the names of the configuration file's elements: what each takes,
// whether the administrator locked it (the overwrite file), and how it is
// read from and applied to a settings model. The command-line tool's
// "config" and the tray's settings pages edit through this one catalogue,
// so names, validation and lock rules cannot drift apart.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class CVekPropUpdateTool;

struct CVekSettingEntry {
  const char* name;
  const char* values;  // what set accepts, in words (help texts, errors)
  // The current value: a text, a number, a flag or a list.
  std::function<nlohmann::ordered_json(CVekPropUpdateTool&)> get;
  // Imposed by the administrator: not to be changed by the user.
  std::function<bool(CVekPropUpdateTool&)> locked;
  // Applies the values; false with `error` (a phrase after the setting's
  // name, e.g. "takes one value") for values it does not take. Nothing is
  // changed then.
  std::function<bool(CVekPropUpdateTool&, const std::vector<std::string>&, std::string&)> set;
  bool list = false;  // takes several values
};

// Every setting, in the order they are shown.
const std::vector<CVekSettingEntry>& VekSettingsCatalogue();
// The setting of that name (letter case ignored), or null.
const CVekSettingEntry* FindVekSetting(const std::string& name);
// The names, comma-separated (for messages).
std::string VekSettingNames();
