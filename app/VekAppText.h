// Texts of the tray application: every visible text comes from the current
// language module by its identifier (resources/VekResourceIds.h).
#pragma once

#include <QString>

#include <initializer_list>

#include "platform/format.h"

// The text `id` of the current language module (English where it lacks it).
QString VekText(int id);
// The format text `id` filled with `args`.
QString VekFormat(int id, std::initializer_list<vek::platform::CVekFormatArg> args);

inline std::string VekStd(const QString& text) { return text.toStdString(); }
inline QString VekQ(const std::string& text) { return QString::fromStdString(text); }
