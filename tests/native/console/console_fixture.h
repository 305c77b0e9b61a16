// A memory console set as the console for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include "platform/pc/console/console.h"
#include "platform/pc/console/memory_console.h"
#include "platform/pc_contract.h"

namespace test {

class OnMemoryConsole : public ::testing::Test {
  protected:
    OnMemoryConsole() { pc::set_console(&console_); }
    ~OnMemoryConsole() override { pc::set_console(nullptr); }
    const pc::Screen& screen() const { return console_.screen(); }
    std::string row(int r) const { return console_.screen().row_utf8(r); }

    pc::MemoryConsole console_;
};

}  // namespace test
