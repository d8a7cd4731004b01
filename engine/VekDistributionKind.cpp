/*
 * Maps each distribution kind to its upper-case name and back. Parsing and the name list both walk
 * the same kind table, so a kind missing from either the table or the switch is unknown to both.
 */
#include "engine/VekDistributionKind.h"

#include "platform/strings.h"

namespace {

// The order here is the enum's value order, which DistributionKindNames reports.
constexpr CVekDistributionKind kKinds[] = {CVekDistributionKind::kFolder, CVekDistributionKind::kNetworkDrive,
                                           CVekDistributionKind::kRemovable, CVekDistributionKind::kHttp,
                                           CVekDistributionKind::kWeb};

}  // namespace

std::optional<CVekDistributionKind> ParseDistributionKind(std::string_view text) {
  for (CVekDistributionKind kind : kKinds) {
    // Compares against each canonical name without regard to case, so "http" and "Http" both yield
    // kHttp; text matching no name falls through to nullopt.
    if (vek::platform::EqualsNoCase(text, DistributionKindName(kind))) return kind;
  }
  return std::nullopt;
}

const char* DistributionKindName(CVekDistributionKind kind) {
  switch (kind) {
    case CVekDistributionKind::kFolder: return "FOLDER";
    case CVekDistributionKind::kNetworkDrive: return "NETWORKDRIVE";
    case CVekDistributionKind::kRemovable: return "REMOVABLE";
    case CVekDistributionKind::kHttp: return "HTTP";
    case CVekDistributionKind::kWeb: return "WEB";
  }
  // Reached only for a value outside the enumerators, such as a byte cast from stored settings.
  return "";
}

std::vector<std::string> DistributionKindNames() {
  std::vector<std::string> names;
  for (CVekDistributionKind kind : kKinds) names.emplace_back(DistributionKindName(kind));
  return names;
}
