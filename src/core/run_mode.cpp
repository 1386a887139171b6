/*
 * Maps the argument list to a run mode: an empty list means interactive, and otherwise the first
 * argument alone decides.
 */
#include "core/run_mode.h"

#include "core/argument_list.h"
#include "core/background_mode.h"

namespace netclock {

RunMode decideRunMode(const ArgumentList& arguments)
{
    if (arguments.count() == 0)
        return RunMode::Interactive;
    if (isBackgroundSwitch(arguments.first()))
        return RunMode::Background;
    return RunMode::UnknownArgument;
}

}  // namespace netclock
