// Why the device named for a port cannot be had, in the words every program here uses,
// found without opening it (opening a tty raises its modem lines).
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace host {

// The group whose members may read and write the device, for the hint to join it; empty
// when there is none a user could be put in (root's group, or no group access).
inline std::string access_group(const std::string& device) {
    struct stat st;
    constexpr mode_t GROUP_RW = S_IRGRP | S_IWGRP;
    if (::stat(device.c_str(), &st) != 0 || st.st_gid == 0 || (st.st_mode & GROUP_RW) != GROUP_RW) {
        return "";
    }
    const group* g = ::getgrgid(st.st_gid);
    return g != nullptr ? g->gr_name : "";
}

// The command that puts the user in `group` (a new login then takes it).
inline std::string join_command(const std::string& group) {
    return "sudo usermod -aG " + group + " $USER";
}

// "permission denied" with what to do about it, on one line.
inline std::string denied_text(const std::string& device) {
    const std::string group = access_group(device);
    return group.empty() ? "permission denied -- ask for access to it"
                         : "permission denied -- join the " + group + " group (" +
                               join_command(group) + "), then log in again";
}

// "" when the device is there and this user may read and write it; else "no such
// device" or denied_text's line.
inline std::string access_problem(const std::string& device) {
    struct stat st;
    if (::stat(device.c_str(), &st) != 0) {
        return errno == EACCES ? denied_text(device) : "no such device";
    }
    if (::access(device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
        return denied_text(device);
    }
    return "";
}

}  // namespace host
