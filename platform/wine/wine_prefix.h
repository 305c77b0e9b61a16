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

// Runs at once. Wine maps its COM ports per prefix (its server reads the map when it
// starts), so each run that is up at the same time has a prefix of its own: run 1 the
// prefix itself, run n (2 to MAX_RUNS) a copy beside it, PREFIX-n, kept for later runs.
constexpr int MAX_RUNS = 16;
std::string run_prefix(const std::string& prefix, int n);

// Makes `to` a copy of the prefix `from` (its own registry, drive and links; Wine's
// program files, which no run writes, as hard links), unless `to` already is one of the
// same Wine setup. The copy is made beside `to` and renamed into place, so a run never
// sees half of one. Throws std::runtime_error when it cannot be made.
void copy_prefix(const std::string& from, const std::string& to);

}  // namespace wine
