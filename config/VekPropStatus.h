// The status page's group of the settings root. It holds nothing yet; the
// root keeps it so the desktop application has a place for status state.
#pragma once

class CVekPropStatus {
 public:
  virtual ~CVekPropStatus() = default;
};
