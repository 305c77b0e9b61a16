// The private Wine prefix that the dialog edition runs in, and its COM port map.
//
// Wine reads HKLM\Software\Wine\Ports when its server starts and makes
// dosdevices/comN from it. Each mapped COMn points at a link of ours,
// PREFIX/sorbel-ports/comN, which the launcher turns to the user's device on every
// start; so a pty number that changes between runs needs no registry change, and
// only a change in which ports exist does. Unmapped ports have no entry and no
// dosdevices link, so opening them fails with ERROR_FILE_NOT_FOUND.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace wine {

constexpr int MAX_COM = 9;

// COM number -> Unix path that the registry maps it to.
using PortMap = std::map<int, std::string>;

// The prefix: SBL_WINEPREFIX, else $XDG_DATA_HOME/sorbel/wine, else
// ~/.local/share/sorbel/wine.
std::string prefix_path();

// A registry key's string values, name -> value.
using Values = std::map<std::string, std::string>;

// The string values of `key` (as regedit writes it, e.g. Software\Wine\Ports) in a
// registry file's text; nullopt when the file has no such section.
std::optional<Values> read_section(const std::string& reg, const std::string& key);
// The text with the section of `key` holding exactly `values` (added when missing,
// its header stamped `now`). Throws std::runtime_error for a value the file cannot
// hold (not UTF-8, control bytes).
std::string write_section(const std::string& reg, const std::string& key, const Values& values,
                          long long now);

// The value lines of the Ports section in a system.reg text, nullopt when the text
// has no such section.
std::optional<PortMap> read_ports(const std::string& system_reg);

// system_reg with its Ports section holding exactly `ports` (added when missing).
// `now` stamps a new section header. Throws std::runtime_error for a path the
// registry file cannot hold (not UTF-8).
std::string write_ports(const std::string& system_reg, const PortMap& ports, long long now);

// True while a wineserver serves the prefix (it holds its lock file).
bool server_running(const std::string& prefix);

}  // namespace wine
