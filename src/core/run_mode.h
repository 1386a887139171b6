#pragma once

namespace netclock {

class ArgumentList;

enum class RunMode {
    Interactive,      // no argument: show the window
    Background,       // first argument "-autosettime"
    UnknownArgument,  // any other first argument
};

// The run mode the argument list selects. Only the first argument counts.
RunMode decideRunMode(const ArgumentList& arguments);

}  // namespace netclock
