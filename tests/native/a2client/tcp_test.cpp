// a2client --tcp: the line over a TCP connection, as to DOSBox's COM1.
#include "tests/support/tcp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tools/a2client/errors.h"
#include "tools/a2client/line.h"

namespace {

using namespace a2client;
using namespace std::chrono_literals;

// A socket of 127.0.0.1 whose listening starts later.
struct Listener {
    // Declaration order matters here: port is initialised before fd, whose initialiser is handed
    // port. With the two swapped, the = 0 would run after that call and wipe the number that
    // address() needs.
    int port = 0;
    int fd = test::bind_loopback(port);
    ~Listener() { ::close(fd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// Reduces a connection attempt to one exit status, so a test can compare outcomes directly. A
// descriptor from a successful attempt is closed at once; an exception other than ClientError
// passes through and fails the test.
int status_of(const std::string& address, Deadline deadline) {
    try {
        ::close(connect_tcp(address, deadline));
        return EXIT_OK;
    } catch (const ClientError& e) {
        return e.status();
    }
}

TEST(ConnectTcp, WaitsForTheFarEndToListenThenCarriesBytesBothWays) {
    Listener far;
    std::thread later([&] {
        std::this_thread::sleep_for(300ms);
        ::listen(far.fd, 1);
    });
    // The port is bound but refuses connections for about 300 ms, so success here takes repeated
    // tries within the 5 s deadline.
    const int fd = connect_tcp(far.address(), Clock::now() + 5s);
    later.join();
    const int peer = ::accept(far.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    FdLine line(fd);
    ASSERT_TRUE(line.write(0x52, Clock::now() + 1s));
    std::uint8_t got = 0;
    ASSERT_EQ(::read(peer, &got, 1), 1);
    EXPECT_EQ(got, 0x52);
    const std::uint8_t reply = 0x06;
    ASSERT_EQ(::write(peer, &reply, 1), 1);
    const auto r = line.read(Clock::now() + 1s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->byte, 0x06);
    ::close(peer);
    ::close(fd);
}

TEST(ConnectTcp, NobodyListeningTimesOutAndABadAddressIsAUsageError) {
    Listener silent;  // bound, never listening: refused at once, every try
    EXPECT_EQ(status_of(silent.address(), Clock::now() + 200ms), EXIT_TIMEOUT);
    // In order: no port part, no host, an empty port, and a host name that cannot resolve.
    for (const char* bad : {"127.0.0.1", ":5000", "127.0.0.1:", "no.such.host.invalid:5000"}) {
        EXPECT_EQ(status_of(bad, Clock::now() + 200ms), EXIT_USAGE) << bad;
    }
}

}  // namespace
