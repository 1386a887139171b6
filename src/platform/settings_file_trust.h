#pragma once

#include <vector>

namespace netclock {

// Windows: who may change a settings file, as its security descriptor says,
// in the terms the check needs. "Trusted" names the Administrators group,
// SYSTEM and TrustedInstaller.
struct AccessEntry {
    bool allows = false;       // an allowing entry; a denying one takes nothing away here
    bool inheritOnly = false;  // applies to what is created below, not to the file itself
    bool trustedSid = false;
    unsigned long mask = 0;    // the rights it names
};

struct FileSecurity {
    bool ownerTrusted = false;
    bool hasAccessList = false;  // no list at all lets everyone do anything
    std::vector<AccessEntry> entries;
};

// True when only the trusted may change the file: they own it (an owner may
// always rewrite the access list), and no entry that applies to the file
// lets anyone else write it, append to it, delete it, or change its owner
// or access list. A denying entry is not counted in its favour: an
// allowing one for a group can reach someone the denial does not name.
bool onlyAdministratorsMayChange(const FileSecurity& security);

}  // namespace netclock
