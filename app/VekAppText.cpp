/*
 * Converts the language module's std::string texts into QString for the widgets.
 */
#include "app/VekAppText.h"

#include "resources/VekResourceIds.h"

QString VekText(int id) { return QString::fromStdString(VekLoadText(id)); }

QString VekFormat(int id, std::initializer_list<vek::platform::CVekFormatArg> args) {
  return QString::fromStdString(VekFormatText(id, args));
}
