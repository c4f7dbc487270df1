#pragma once
// A temporary installation root for a whole fuzz process: QZ_ROOT points at it, cfg/krv.cfg holds
// the given configuration, and the audit file has its directory. Made on first use, removed at exit.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "TempDir.h"

namespace krvfuzz {

inline const krvtest::TempDir& MakeRoot(const std::string& config) {
    static krvtest::TempDir root;
    static const bool made = [&] {
        krvtest::WriteFile(root / "cfg/krv.cfg", config);
        ::mkdir((root / "log").c_str(), 0777);
        ::setenv("QZ_ROOT", root.Path().c_str(), 1);
        ::setenv("QZ_DEBUG_LEVEL", "0", 1);
        ::unsetenv("QZ_CFGFILE");
        return true;
    }();
    (void)made;
    return root;
}

}  // namespace krvfuzz
