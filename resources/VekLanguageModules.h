// The language modules and the language tags that select them.
#pragma once

#include <string_view>

struct CVekLanguageModule {
  std::string_view tag;     // configured default language ("DE")
  std::string_view module;  // module name ("VekUpdateToolGER")
  std::string_view name;    // English name of the language
};

inline constexpr CVekLanguageModule kVekLanguageModules[] = {
    {"EN", "VekUpdateToolENU", "English"},   {"DE", "VekUpdateToolGER", "German"},
    {"ES", "VekUpdateToolESN", "Spanish"},   {"IT", "VekUpdateToolITA", "Italian"},
    {"NL", "VekUpdateToolNLD", "Dutch"},     {"RU", "VekUpdateToolRUS", "Russian"},
    {"FR", "VekUpdateToolFRA", "French"},    {"PT", "VekUpdateToolPOR", "Portuguese"},
    {"PL", "VekUpdateToolPOL", "Polish"},
};

// The module of a configured default language: exact, case-sensitive match
// of the tag; anything else is English.
constexpr std::string_view VekLanguageModuleFor(std::string_view tag) {
  for (const CVekLanguageModule& language : kVekLanguageModules) {
    if (language.tag == tag) return language.module;
  }
  return kVekLanguageModules[0].module;
}
