#include "platform/trusted_file.h"

namespace netclock {

// HTTPS services are not asked on Windows yet, so no CA file is read.
bool readTrustedFile(const std::string&, bool, std::size_t, std::string& text, std::string& why, bool* absent)
{
    text.clear();
    if (absent)
        *absent = false;
    why = "a CA file is not used on this system";
    return false;
}

}  // namespace netclock
