#!/usr/bin/env bash
# The abort rule of protocol/link.h, held by the build: the transfer flow compiles over
# sides that need no destructor, and refuses, naming the rule, either side that holds
# something with one (a longjmp out of a link call would skip it).
# Usage: abort_rule_test.sh SOURCE_DIR CXX
set -euo pipefail
root=$1
cxx=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

cat > "$tmp/flow.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/transfer_flow.h"

using protocol::StreamPlace;

struct Link {
    void send(std::uint8_t) {}
    std::uint8_t receive() { return protocol::ACK; }
    std::uint32_t byte_time_us() { return 87; }
    bool paced() { return false; }
    std::uint64_t clock_us() { return 0; }
    bool wait_byte(std::uint32_t) { return false; }
    std::size_t waiting() { return 0; }
    std::uint8_t peek(std::size_t) { return 0; }
    bool wait_more(std::size_t, std::uint32_t) { return false; }
};

struct File {
    FILE_EXTRA
    std::uint8_t part[protocol::PART_BYTES];
    std::uint8_t open() { return protocol::STATUS_OK; }
    void refused() {}
    bool read_part(int) { return true; }
    const std::uint8_t* sector(const StreamPlace& at) { return part + at.part_offset(); }
    std::uint8_t* sector_room(const StreamPlace& at) { return part + at.part_offset(); }
    void keep(const StreamPlace&) {}
    bool write_part(int) { return true; }
    bool close() { return true; }
};

struct Report {
    REPORT_EXTRA
    void started() {}
    void bad_header() {}
    void part_begins(int) {}
    void part_done(int) {}
    void sector_begins(int, const StreamPlace&) {}
    void sector_done(int, const StreamPlace&) {}
    void copy_refused(const StreamPlace&) {}
    void out_of_step(const StreamPlace&) {}
    void receive_failed(const StreamPlace&, protocol::ReceiveFault, std::uint16_t,
                        std::uint16_t) {}
    void stream_done() {}
    void result(const protocol::Verdict&) {}
};

void get(Link& link, const protocol::CrcTable& table, File& file, Report& report) {
    protocol::send_flow(link, table, file, report);
}
void put(Link& link, const protocol::CrcTable& table, File& file, Report& report) {
    protocol::receive_flow(link, table, file, report);
}
CPP

# which side holds what | expected | the words the refusal must hold
while IFS='|' read -r side extra expect words; do
  [ -z "$side" ] && continue
  defs=()
  for s in FILE REPORT; do
    if [ "$s" = "$side" ]; then defs+=("-D${s}_EXTRA=$extra"); else defs+=("-D${s}_EXTRA="); fi
  done
  if "$cxx" -std=c++20 -fsyntax-only -I"$root" "${defs[@]}" "$tmp/flow.cpp" > "$tmp/out" 2>&1; then
    got=builds
  else
    got=refused
  fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $side holding '$extra': $got, expected $expect"
    sed 's/^/    /' "$tmp/out" | head -20
    failed=1
  elif [ "$got" = refused ] && ! grep -qF "$words" "$tmp/out"; then
    echo "FAIL: $side holding '$extra' refused, but not for the abort rule:"
    sed 's/^/    /' "$tmp/out" | head -20
    failed=1
  fi
done <<'ROWS'
none||builds|
FILE|int handle = -1; const char* name = nullptr;|builds|
REPORT|long start = 0;|builds|
FILE|std::string name;|refused|a file side must need no destructor
REPORT|std::string text;|refused|a report side must need no destructor
ROWS
exit $failed
