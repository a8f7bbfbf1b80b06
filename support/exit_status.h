// The exit statuses of every Larkspan program: one table, the same meaning in each.
#pragma once

namespace LarkspanLib {

constexpr int kExitSuccess = 0;  // the work was done
constexpr int kExitFailure = 1;  // the work failed (a device, a store, a file; the reason on stderr)
constexpr int kExitUsage = 2;    // the command line is wrong (an unknown option, a missing value, a bad date)
constexpr int kExitRefused = 3;  // refused for safety: an SSH host key not trusted, a file not overwritten,
                                 // a configuration file holding a secret that others may read

// The table as each program's --help ends with it.
constexpr const char* kExitStatusHelp =
    "Exit status: 0 success; 1 the work failed (the reason on stderr); 2 usage error;\n"
    "3 refused for safety (an SSH host key not trusted, a file not overwritten, a\n"
    "configuration file with a secret that others may read).";

}  // namespace LarkspanLib
