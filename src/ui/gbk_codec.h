#pragma once

#include "core/text.h"

#include <QString>

namespace netclock {

// Conversion between the program's GBK texts and the toolkit's strings, used
// only where a text crosses into or out of the window. A character that GBK
// cannot hold becomes '?'; bytes that are not valid GBK become U+FFFD.
QString fromGbk(std::string_view text);
Text toGbk(const QString& text);

}  // namespace netclock
