#pragma once

#include "core/text.h"

#include <vector>

namespace netclock {

// The command-line arguments after the program's name, as GBK texts. Empty
// until filled, which happens once, when the main window has been created.
class ArgumentList {
public:
    // Fills the list; the created event does, once.
    void fill(std::vector<Text> arguments);

    std::size_t count() const { return m_items.size(); }
    // The first argument; read only when count() is at least 1.
    const Text& first() const { return m_items.front(); }
    // The arguments in order; the reference stays valid for the list's life.
    const std::vector<Text>& items() const { return m_items; }

private:
    std::vector<Text> m_items;
};

}  // namespace netclock
