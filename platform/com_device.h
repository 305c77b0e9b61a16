// Which host device is COMn: the one rule both editions follow on POSIX.
// SBL_COMn names the device; unset means the platform default (Linux: /dev/ttyS(n-1),
// elsewhere none); set but empty means COMn does not exist. Returns "" for none.
#pragma once

#include <cstdlib>
#include <string>

namespace host {

inline std::string com_device(int n) {
    const std::string variable = "SBL_COM" + std::to_string(n);
    if (const char* value = std::getenv(variable.c_str())) return value;
#if defined(__linux__)
    return "/dev/ttyS" + std::to_string(n - 1);
#else
    return "";
#endif
}

}  // namespace host
