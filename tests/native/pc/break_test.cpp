// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT end the program through the platform: link closed,
// lines released, terminal restored, status 128 + signal.
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "platform/pc/console/console.h"
#include "tests/native/pc/pc_fixture.h"

namespace pctest {
namespace {

// Reports, when the break path restores it, what the machine looked like by then.
class ReportingConsole : public pc::Console {
  public:
    explicit ReportingConsole(int fd) : fd_(fd) {}
    void restore() override {
        const char report[] = {
            static_cast<char>((pc::machine().pic().imr() & COM1_MASK_BIT) ? 'M' : 'm'),
            static_cast<char>(pc::getvect(COM1_VECTOR) == &recording_handler ? 'v' : 'V'),
            static_cast<char>(pc::machine().line(1).live() ? 'l' : 'L'),
        };
        if (::write(fd_, report, sizeof report) < 0) _exit(3);
    }
    bool key_waiting() override { return false; }
    int read_key() override { return 0; }
    bool read_input_line(std::string&) override { return false; }
    void write_stdout_line(const char*) override {}

  private:
    int fd_;
};

class Break : public MachineTest, public ::testing::WithParamInterface<int> {};

// The child sleeps in an endless wait; the signal must end the wait and the program.
TEST_P(Break, EndsAWaitingProgramWithTheLinkClosed) {
    const int signal = GetParam();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReportingConsole console(report[1]);
        pc::set_console(&console);
        pc::install_break_handling();
        open_com1();
        std::thread sender([signal] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the waiting thread takes it
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(getpid(), signal);
        });
        sender.detach();
        pc::wait_for_devices(-1, -1);
        pc::service_devices();
        _exit(1);  // not reached when the break ends the program
    }
    ::close(report[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char seen[4] = {};
    EXPECT_EQ(::read(report[0], seen, 3), 3);
    ::close(report[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_STREQ(seen, "MVL") << "IRQ masked, vector back, line released";
}
INSTANTIATE_TEST_SUITE_P(Signals, Break, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace pctest
