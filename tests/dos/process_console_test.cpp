// SPDX-License-Identifier: MIT
// Console input, the break vectors (signal dispositions and the signal
// mask), and starting the command interpreter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dos/services.h"
#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::TestEnvironment;

using vorn_test::rows_by_title::PrintTo;

// Replaces whatever the file held. The inner block ends the stream's life before the mode is set,
// so the text is flushed and no write descriptor from here is still open when a test goes on to
// run the file as a script.
void writeText(const fs::path& file, const std::string& text, fs::perms mode) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Called without options this replaces the whole mode, so the result does not depend on the
    // umask: a script written as `executable` has its x bits, one written as `plain` has none.
    fs::permissions(file, mode);
}

// A file that cannot be opened reads as an empty string and raises no error, so a test that
// expects text fails on the comparison, and one that must tell missing from empty has to ask
// fs::exists.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Waits (bounded, about ten seconds) for `done` to become true.
template <class Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so a condition that came true during those 10 ms still
    // counts.
    return done();
}

// ---- readKey ----------------------------------------------------------------------

// Puts `fd` in place of standard input for the life of the object.
class StandardInput {
public:
    // The original standard input is duplicated first because dup2 closes whatever descriptor 0
    // referred to. `fd` stays the caller's to close. The checks are EXPECT ones since gtest's
    // ASSERT macros return from the function and cannot be used in a constructor.
    explicit StandardInput(int fd) : saved_(::dup(STDIN_FILENO)) {
        EXPECT_GE(saved_, 0);
        EXPECT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    }
    ~StandardInput() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    // A copy would hold the same saved_ number, and the second destructor would then restore from
    // a descriptor already closed.
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    int saved_;
};

// One source of keys: `pipe` chooses between a pipe and a regular file, and `input` holds the
// bytes it gives, which may include zero bytes and may be empty.
struct KeySource {
    const char* title;
    bool pipe;
    std::string input;
};

class DosReadKey : public ::testing::TestWithParam<KeySource> {};

TEST_P(DosReadKey, GivesOneByteAtATimeThenEndOfInput) {
    const KeySource& c = GetParam();
    TestEnvironment env;
    int fd = -1;
    if (c.pipe) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Nothing reads the pipe yet, so the input has to fit in the pipe's buffer, which a few
        // bytes do. The write end is closed straight afterwards: while it stayed open, a read past
        // the last byte would block instead of reporting the end of input.
        ASSERT_EQ(::write(ends[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        ::close(ends[1]);
        fd = ends[0];
    } else {
        const fs::path file = env.path("keys.txt");
        writeText(file, c.input, fs::perms::owner_read | fs::perms::owner_write);
        fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    {
        // The inner block puts the real standard input back before `fd` is closed below.
        StandardInput in(fd);
        // Taken as unsigned char so that the byte 0xff compares as 255 and not as -1 where plain
        // char is signed. Each expected byte costs one readKey call, so a call that swallowed more
        // than one byte would make the next comparison fail.
        for (unsigned char expected : c.input) {
            const std::optional<std::uint8_t> key = dos::readKey();
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(*key, expected);
        }
        EXPECT_FALSE(dos::readKey().has_value());
        EXPECT_FALSE(dos::readKey().has_value()) << "end of input stays the end";
    }
    ::close(fd);
}

// The explicit length 6 keeps the bytes after the embedded zero; built from the literal alone the
// string would stop at "N". From a pipe the byte 0x04 is an ordinary key, unlike at a terminal,
// and from the file "\r\n" comes as two separate keys.
INSTANTIATE_TEST_SUITE_P(Sources, DosReadKey,
                         ::testing::Values(KeySource{"Pipe", true, std::string("y\x04\nN\0\xff", 6)},
                                           KeySource{"File", false, std::string("abc\r\n\x1b", 6)},
                                           KeySource{"EmptyPipe", true, ""}, KeySource{"EmptyFile", false, ""}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// At a terminal the key comes without Enter and without echo, Ctrl-D is the
// end of input, and the terminal's settings are put back each time.
TEST(DosReadKeyTerminal, RawWithoutEchoAndRestored) {
    // O_NOCTTY here and on the other end keeps the pseudo-terminal from becoming the controlling
    // terminal of the test program.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The slave end can be opened only after grantpt and unlockpt have been called on the master.
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    // The test rests on a terminal that starts in line mode with echo. If ICANON were already off,
    // the wait below would succeed before readKey had changed anything.
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_TRUE(before.c_lflag & ECHO);
    {
        StandardInput in(slave);
        // The second round also shows that readKey works again after it has put the settings back.
        // Outside line mode the terminal does not act on Ctrl-D itself; it passes on the byte 4,
        // and the test expects no key for it.
        for (const char typed : {'x', '\x04'}) {
            SCOPED_TRACE(static_cast<int>(typed));
            std::optional<std::uint8_t> key;
            // readKey blocks until something is typed, so it runs in its own thread while this one
            // does the typing. `key` is looked at only after join, which makes the plain variable
            // fit to share.
            std::thread reader([&] { key = dos::readKey(); });
            // Typed only once the terminal is raw: a key typed earlier would
            // be echoed by the terminal itself.
            const bool raw = eventually([&] {
                termios now{};
                return ::tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
            });
            EXPECT_TRUE(raw) << "the terminal never left line mode";
            ASSERT_EQ(::write(master, &typed, 1), 1);
            reader.join();
            if (typed == '\x04') {
                EXPECT_FALSE(key.has_value());
            } else {
                ASSERT_TRUE(key.has_value());
                EXPECT_EQ(*key, 'x');
            }
            // Read after join, when readKey has returned. The control characters are compared
            // along with the mode flags because c_cc also holds VMIN and VTIME, which programs
            // commonly change for single-key reads.
            termios after{};
            ASSERT_EQ(::tcgetattr(slave, &after), 0);
            EXPECT_EQ(after.c_lflag, before.c_lflag);
            EXPECT_EQ(after.c_iflag, before.c_iflag);
            EXPECT_EQ(after.c_oflag, before.c_oflag);
            EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
            // Whatever the terminal echoes becomes readable at the master end. With a timeout of 0
            // poll only looks, and a result of 0 means nothing is waiting there.
            pollfd echo{master, POLLIN, 0};
            EXPECT_EQ(::poll(&echo, 1, 0), 0) << "the key was echoed";
        }
    }
    ::close(slave);
    ::close(master);
}

// ---- Interrupt vectors ------------------------------------------------------------------

std::atomic<int> delivered{0};
// Written by countingHandler and read by the tests, which set it and `delivered` back before they
// raise anything. They are atomic because the handler can run in a thread other than the one that
// checks them.
std::atomic<bool> breakBlockedInHandler{false};

// Counts its runs and notes whether both break signals were blocked during the latest one. The
// system itself holds back the signal being handled (unless SA_NODEFER is set), but the other one
// is blocked only if the installed action's mask names it. With a null set pthread_sigmask changes
// nothing and just reports the mask.
void countingHandler(int) {
    delivered.fetch_add(1);
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    breakBlockedInHandler = sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGQUIT) == 1;
}

// Does nothing; it serves as an address that differs from countingHandler, so that a disposition
// put back can be told from the one set in between.
void otherHandler(int, siginfo_t*, void*) {}

// Compared member by member, since the structure may hold padding and members private to the C
// library. The flags come first: once they agree, both sides use the same member of the handler
// pair, sa_sigaction with SA_SIGINFO and sa_handler without it.
bool sameDisposition(const struct sigaction& a, const struct sigaction& b) {
    if (a.sa_flags != b.sa_flags) return false;
    if ((a.sa_flags & SA_SIGINFO) ? a.sa_sigaction != b.sa_sigaction : a.sa_handler != b.sa_handler) return false;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&a.sa_mask, sig) != sigismember(&b.sa_mask, sig)) return false;
    return true;
}

// Reads the disposition without changing it, as the new action is null. The word `struct` is
// needed because the function sigaction hides the type of the same name.
struct sigaction current(int sig) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now;
}

// Puts both break signals' dispositions and the signal mask back at the end.
class SignalStateGuard {
public:
    // With a null set the first argument of pthread_sigmask is ignored, so this only records the
    // mask. The mask belongs to the calling thread, so the guard has to be destroyed in the thread
    // that made it.
    SignalStateGuard() {
        sigaction(SIGINT, nullptr, &interrupt_);
        sigaction(SIGQUIT, nullptr, &quit_);
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    }
    ~SignalStateGuard() {
        // Pending break signals are dropped before the mask is put back.
        struct sigaction ignore {};
        // Setting a signal to be ignored discards a pending one. The CtrlCAlreadyBlocked case ends
        // with SIGINT still pending; were the default action put back first, unblocking it would
        // end the whole test program.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, nullptr);
        sigaction(SIGQUIT, &ignore, nullptr);
        sigset_t breaks;
        sigemptyset(&breaks);
        sigaddset(&breaks, SIGINT);
        sigaddset(&breaks, SIGQUIT);
        pthread_sigmask(SIG_UNBLOCK, &breaks, nullptr);
        // The mask goes back while both signals are still ignored, and the real dispositions
        // follow last, so neither step can set off a handler or a default action for a leftover
        // signal.
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        sigaction(SIGINT, &interrupt_, nullptr);
        sigaction(SIGQUIT, &quit_, nullptr);
    }
    SignalStateGuard(const SignalStateGuard&) = delete;
    SignalStateGuard& operator=(const SignalStateGuard&) = delete;

private:
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
    sigset_t mask_{};
};

enum class Initial { custom, ignored, standard };

// Ties a DOS vector number to the signal that stands for it (0x23 to SIGINT, 0x1B to SIGQUIT) and
// says what disposition the signal has before the vector is read.
struct VectorCase {
    const char* title;
    std::uint8_t vector;
    int signal;
    Initial initial;
};

class DosInterruptVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(DosInterruptVectors, HandlerCatchesTheSignalAndTheSavedVectorComesBackExactly) {
    const VectorCase& c = GetParam();
    SignalStateGuard guard;
    const int other = c.signal == SIGINT ? SIGQUIT : SIGINT;
    struct sigaction initial {};
    if (c.initial == Initial::custom) {
        // A three-argument handler, an extra flag and a mask naming two unrelated signals: if
        // getVector or setVector kept only the handler's address, the comparison at the end would
        // show the loss.
        initial.sa_sigaction = otherHandler;
        initial.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&initial.sa_mask);
        sigaddset(&initial.sa_mask, SIGUSR1);
        sigaddset(&initial.sa_mask, SIGALRM);
    } else {
        initial.sa_handler = c.initial == Initial::ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&initial.sa_mask);
    }
    ASSERT_EQ(sigaction(c.signal, &initial, nullptr), 0);
    // As the system reports it back (with the flags the C library adds).
    initial = current(c.signal);
    const struct sigaction otherBefore = current(other);

    // Has to come before setVector, for this is the only copy of the old disposition that is
    // handed back at the end. `initial` is kept apart for the comparison.
    const dos::InterruptVector saved = dos::getVector(c.vector);
    EXPECT_TRUE(sameDisposition(saved.action, current(c.signal)));

    dos::setVector(c.vector, dos::InterruptVector::handler(countingHandler));
    EXPECT_EQ(current(c.signal).sa_handler, countingHandler);
    EXPECT_TRUE(sameDisposition(current(other), otherBefore)) << "the other break signal was changed";
    delivered = 0;
    breakBlockedInHandler = false;
    // raise returns only after the handler has run in this thread, so the count can be checked at
    // once without waiting.
    ASSERT_EQ(raise(c.signal), 0);  // would end the test program without the handler
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_TRUE(breakBlockedInHandler.load()) << "the handler runs with the break signals held back";
    ASSERT_EQ(raise(c.signal), 0);
    EXPECT_EQ(delivered.load(), 2) << "the handler stays after it has run";

    // Restoring goes through the same call as installing. For the custom case this must bring back
    // the handler, the flags and the mask together, and for the others SIG_IGN or SIG_DFL.
    dos::setVector(c.vector, saved);
    EXPECT_TRUE(sameDisposition(current(c.signal), initial)) << "the disposition did not come back exactly";
    EXPECT_TRUE(sameDisposition(current(other), otherBefore));
}

INSTANTIATE_TEST_SUITE_P(Vectors, DosInterruptVectors,
                         ::testing::Values(VectorCase{"CtrlCCustom", 0x23, SIGINT, Initial::custom},
                                           VectorCase{"CtrlCIgnored", 0x23, SIGINT, Initial::ignored},
                                           VectorCase{"CtrlCDefault", 0x23, SIGINT, Initial::standard},
                                           VectorCase{"BreakCustom", 0x1B, SIGQUIT, Initial::custom},
                                           VectorCase{"BreakIgnored", 0x1B, SIGQUIT, Initial::ignored},
                                           VectorCase{"BreakDefault", 0x1B, SIGQUIT, Initial::standard}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

TEST(DosInterruptVectorsOther, VectorsWithoutASignalAreIgnored) {
    SignalStateGuard guard;
    const struct sigaction interrupt = current(SIGINT), quit = current(SIGQUIT);
    // 0x24 lies right beside the Ctrl-C vector 0x23, and 0x00 and 0xFF are the ends of the byte's
    // range. The messages cast the number to int because a uint8_t would be printed as a
    // character.
    for (std::uint8_t vector : {std::uint8_t{0x00}, std::uint8_t{0x21}, std::uint8_t{0x24}, std::uint8_t{0xFF}}) {
        dos::setVector(vector, dos::InterruptVector::handler(countingHandler));
        EXPECT_TRUE(sameDisposition(current(SIGINT), interrupt)) << static_cast<int>(vector);
        EXPECT_TRUE(sameDisposition(current(SIGQUIT), quit)) << static_cast<int>(vector);
    }
}

// A service blocked in a system call when Ctrl-C's handler runs carries on
// afterwards, as DOS resumes after INT 23h.
TEST(DosInterruptVectorsOther, InterruptedCallsResume) {
    SignalStateGuard guard;
    dos::setVector(dos::ctrlCVector, dos::InterruptVector::handler(countingHandler));
    delivered = 0;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::atomic<pid_t> tid{0};
    // -2 is a value read never returns, so it shows up if the thread did not get that far. `error`
    // is copied inside the thread because errno is separate for each thread.
    ssize_t got = -2;
    int error = 0;
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        char c = 0;
        got = ::read(ends[0], &c, 1);
        error = errno;
    });
    // Two names for the same thread: the kernel's number finds its entry under /proc, and the
    // pthread handle is what pthread_kill takes.
    const pthread_t handle = reader.native_handle();
    // Sleeping ("S") in the kernel: the read has begun.
    const bool sleeping = eventually([&] {
        // The thread has not stored its number yet; keep waiting.
        if (tid == 0) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself hold spaces or parentheses, so the search is for the
        // last one. In "123 (name) S 1" the state letter stands two characters after it.
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'S';
    });
    EXPECT_TRUE(sleeping);
    // Sent to the reader itself. A signal sent to the process could be taken by the main thread,
    // and the read would never be interrupted.
    ASSERT_EQ(pthread_kill(handle, SIGINT), 0);
    EXPECT_TRUE(eventually([] { return delivered.load() == 1; }));
    // Written only after the wait for the handler. Had the byte been there sooner, read could have
    // returned it without being interrupted at all. A call that did not resume would give -1 with
    // EINTR instead of 1.
    ASSERT_EQ(::write(ends[1], "k", 1), 1);
    reader.join();
    EXPECT_EQ(got, 1) << "read ended with " << std::strerror(error);
    ::close(ends[0]);
    ::close(ends[1]);
}

struct MaskCase {
    const char* title;
    std::vector<int> blockedBefore;
};

class DosDisableInterrupts : public ::testing::TestWithParam<MaskCase> {};

// Tells whether the calling thread holds the signal back; a null set leaves the mask as it is.
bool blocked(int sig) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

TEST_P(DosDisableInterrupts, HoldsBackBreakSignalsAndRestoresTheMask) {
    SignalStateGuard guard;
    dos::setVector(dos::ctrlCVector, dos::InterruptVector::handler(countingHandler));
    dos::setVector(dos::breakVector, dos::InterruptVector::handler(countingHandler));
    sigset_t start;
    sigemptyset(&start);
    for (int sig : GetParam().blockedBefore) sigaddset(&start, sig);
    // Sets the whole mask rather than adding to it, so each case starts from exactly the listed
    // signals whatever the test program had blocked.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &start, nullptr), 0);
    const bool interruptWasBlocked = sigismember(&start, SIGINT) == 1;
    delivered = 0;

    dos::disableInterrupts();
    EXPECT_TRUE(blocked(SIGINT));
    EXPECT_TRUE(blocked(SIGQUIT));
    // SIGTERM stands for the signals that should be left alone. It may be blocked here only if the
    // case had it blocked at the start, as OthersBlocked does.
    EXPECT_FALSE(blocked(SIGTERM) && !sigismember(&start, SIGTERM)) << "more than the break signals held back";
    // raise reports success although the signal is merely left pending, so the count has to stay
    // 0.
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_EQ(raise(SIGQUIT), 0);
    EXPECT_EQ(delivered.load(), 0) << "a break signal came through while held back";
    // Nested pairs: only the outermost enable lets them through.
    dos::disableInterrupts();
    // This enable matches the inner disable, so the signals must stay blocked and the two pending
    // ones undelivered.
    dos::enableInterrupts();
    EXPECT_TRUE(blocked(SIGINT));
    EXPECT_EQ(delivered.load(), 0);

    dos::enableInterrupts();
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    // Each signal must be back as it was, in both directions: SIGINT stays blocked in
    // CtrlCAlreadyBlocked, and nothing the case had blocked may have been let through.
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&now, sig), sigismember(&start, sig)) << "signal " << sig << " after enable";
    // Held-back signals arrive once let through (a signal blocked before
    // stays pending).
    EXPECT_EQ(delivered.load(), interruptWasBlocked ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Masks, DosDisableInterrupts,
                         ::testing::Values(MaskCase{"NothingBlocked", {}},
                                           MaskCase{"OthersBlocked", {SIGUSR2, SIGTERM}},
                                           MaskCase{"CtrlCAlreadyBlocked", {SIGINT}}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// ---- runCommand ----------------------------------------------------------------------------

// Sets or removes environment variables for one test and puts them back.
// The variable that names the command interpreter.
constexpr const char* interpreterVariable = "COMSPEC";

class VariableGuard {
public:
    ~VariableGuard() {
        // Undone newest first, so a variable set twice ends with its first old value.
        // HandsOnTheCurrentDrive sets one twice: undoing the second change removes it, and undoing
        // the first brings back what the test program was started with.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        // The old value is copied into saved_ before setenv or unsetenv runs, since either may
        // invalidate the pointer getenv gave. No value and an empty one are kept apart: the first
        // removes the variable, the second sets it to "".
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Mode 0755; `plain` below is 0644, the same without the x bits, so that the two differ for the
// interpreter search only in whether the file may be run.
constexpr fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms plain =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// An interpreter stand-in: writes its arguments one a line to
// `<tag>.args`, its environment to `<tag>.env`, and exits with `code`.
void writeInterpreter(const fs::path& file, const fs::path& dir, const std::string& tag, int code,
                      fs::perms mode = executable) {
    // The `.args` file is created before the loop, so it exists even when there are no arguments
    // and its presence means the script ran. printf '%s\n' writes each argument as it stands,
    // where echo might interpret backslashes. env is called by its full path because one test
    // points PATH at its own directories. The output path stands in single quotes and so must not
    // contain one.
    const std::string out = (dir / tag).string();
    writeText(file,
              "#!/bin/sh\n"
              ": > '" +
                  out +
                  ".args'\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                  out +
                  ".args'; done\n"
                  "/usr/bin/env > '" +
                  out +
                  ".env'\n"
                  "exit " +
                  std::to_string(code) + "\n",
              mode);
}

// Looks only at the directory itself, not below it, and gives bare names. rfind with position 0
// can match only at the start, which makes it a prefix test.
std::vector<std::string> filesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().filename());
    return found;
}

class DosRunCommandLine : public ::testing::TestWithParam<std::string> {};

TEST_P(DosRunCommandLine, ReachesTheInterpreterAsTyped) {
    TestEnvironment env;
    env.addDrive('a', vorn_test::sharedImage(env, "dos-run-command", "f.img", {"-F", "12"}, 1440));
    ASSERT_FALSE(dos::startDos().has_value());
    const fs::path interpreter = env.path("interp.sh");
    writeInterpreter(interpreter, env.dir(), "ran", 7);
    VariableGuard variables;
    variables.set(interpreterVariable, interpreter.string());
    std::string line = GetParam();
    // Repeats until no marker is left, as one of the lines holds two; 5 is the length of "@DIR@".
    // It would not end if the directory's own name contained the marker.
    for (std::size_t at; (at = line.find("@DIR@")) != std::string::npos;) line.replace(at, 5, env.dir().string());

    const dos::CommandResult result = dos::runCommand(line);
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_EQ(result.cause, "");
    // The script saw exactly two arguments, "/c" and the whole line. The empty line is still
    // passed on as an argument, giving "/c\n\n", and spaces, quotes and the embedded newline
    // arrive unchanged.
    EXPECT_EQ(readText(env.path("ran.args")), "/c\n" + line + "\n");
    EXPECT_EQ(filesStartingWith(env.dir(), "pwned"), std::vector<std::string>{}) << "a shell ran part of the line";
}

// The lines that could write a file each name numbered ones, so the file list in a failure tells
// which construct was acted on. The quotes, variables and wildcards in the other lines would be
// altered by a shell and show up in the arguments.
INSTANTIATE_TEST_SUITE_P(Lines, DosRunCommandLine,
                         ::testing::Values("dir", "", "   two  spaces  ", "erase a:\\x.txt",
                                           "echo a; touch @DIR@/pwned1", "$(touch @DIR@/pwned2)",
                                           "`touch @DIR@/pwned3`", "x | touch @DIR@/pwned4", "x & touch @DIR@/pwned5",
                                           "x > @DIR@/pwned6", "x && touch @DIR@/pwned7 || touch @DIR@/pwned8",
                                           "'single' \"double\" \\back $HOME ${PATH} * ? [a]",
                                           "tab\there\nnewline; touch @DIR@/pwned9"));

enum class Named { unset, empty, good, missing, underAFile, notExecutable, directory };
enum class OnPath { nothing, good, notExecutable, notExecutableThenGood };

// `ran` and `cause` exclude each other: a case either names the interpreter that must start or
// gives the reason that must be reported when none does.
struct InterpreterCase {
    const char* title;
    Named named;  // what the interpreter variable names
    OnPath onPath;
    const char* ran;    // "named", "path", or nullptr when nothing may start
    const char* cause;  // when nothing started
};

class DosRunCommandInterpreter : public ::testing::TestWithParam<InterpreterCase> {};

TEST_P(DosRunCommandInterpreter, IsFoundAsDosWould) {
    const InterpreterCase& c = GetParam();
    TestEnvironment env;
    env.addDrive('a', vorn_test::sharedImage(env, "dos-run-command", "f.img", {"-F", "12"}, 1440));
    ASSERT_FALSE(dos::startDos().has_value());
    VariableGuard variables;
    const fs::path first = env.path("bin1"), second = env.path("bin2");
    fs::create_directory(first);
    fs::create_directory(second);
    switch (c.onPath) {
        case OnPath::nothing: break;
        case OnPath::good: writeInterpreter(first / "command.com", env.dir(), "path", 3); break;
        case OnPath::notExecutable: writeInterpreter(first / "command.com", env.dir(), "bad", 3, plain); break;
        case OnPath::notExecutableThenGood:
            writeInterpreter(first / "command.com", env.dir(), "bad", 3, plain);
            writeInterpreter(second / "command.com", env.dir(), "path", 3);
            break;
    }
    const fs::path named = env.path("named.sh");
    switch (c.named) {
        case Named::unset: variables.set(interpreterVariable, std::nullopt); break;
        case Named::empty: variables.set(interpreterVariable, ""); break;
        case Named::good:
            writeInterpreter(named, env.dir(), "named", 4);
            variables.set(interpreterVariable, named.string());
            break;
        case Named::missing: variables.set(interpreterVariable, env.path("absent.sh").string()); break;
        case Named::notExecutable:
            writeInterpreter(named, env.dir(), "bad", 4, plain);
            variables.set(interpreterVariable, named.string());
            break;
        case Named::underAFile:
            // The path goes through a regular file as if it were a directory, which the system
            // reports differently from a missing file. The cases still expect the search to move
            // on to PATH and, with nothing there, the plain "No such file or directory".
            writeText(env.path("file"), "", plain);
            variables.set(interpreterVariable, env.path("file").string() + "/command.com");
            break;
        // A directory can have x bits and still not be a program, so checking the bits alone would
        // not be enough to choose it.
        case Named::directory: variables.set(interpreterVariable, first.string()); break;
    }
    // Replaces PATH entirely, so a command.com elsewhere on the machine cannot be found. bin1
    // comes first, which lets notExecutableThenGood check that the search goes on past an unusable
    // file.
    variables.set("PATH", first.string() + ":" + second.string());

    const dos::CommandResult result = dos::runCommand("ver");
    if (c.ran == nullptr) {
        // -1 lies outside the 0 to 255 a finished process can give, so it cannot be confused with
        // an exit code.
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(filesStartingWith(env.dir(), "path."), std::vector<std::string>{});
    } else {
        EXPECT_EQ(result.exitCode, std::string(c.ran) == "named" ? 4 : 3) << result.cause;
        EXPECT_EQ(readText(env.path(std::string(c.ran) + ".args")), "/c\nver\n");
    }
    EXPECT_EQ(filesStartingWith(env.dir(), "bad."), std::vector<std::string>{}) << "a file without x bits ran";
}

// When nothing starts, a file found without x bits outweighs a missing one, whichever came first:
// the variable naming such a file with nothing on PATH gives "Permission denied", and so does a
// missing variable target with such a file on PATH.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosRunCommandInterpreter,
    ::testing::Values(
        InterpreterCase{"VariableFirst", Named::good, OnPath::good, "named", nullptr},
        InterpreterCase{"VariableAlone", Named::good, OnPath::nothing, "named", nullptr},
        InterpreterCase{"PathWhenUnset", Named::unset, OnPath::good, "path", nullptr},
        InterpreterCase{"PathWhenEmpty", Named::empty, OnPath::good, "path", nullptr},
        InterpreterCase{"PathWhenVariableMissing", Named::missing, OnPath::good, "path", nullptr},
        InterpreterCase{"PathWhenVariableUnderAFile", Named::underAFile, OnPath::good, "path", nullptr},
        InterpreterCase{"VariableUnderAFileNothingOnPath", Named::underAFile, OnPath::nothing, nullptr,
                        "No such file or directory"},
        InterpreterCase{"PathWhenVariableNotExecutable", Named::notExecutable, OnPath::good, "path", nullptr},
        InterpreterCase{"PathWhenVariableIsADirectory", Named::directory, OnPath::good, "path", nullptr},
        InterpreterCase{"PathSkipsNonExecutable", Named::unset, OnPath::notExecutableThenGood, "path", nullptr},
        InterpreterCase{"NothingAnywhere", Named::unset, OnPath::nothing, nullptr, "No such file or directory"},
        InterpreterCase{"VariableMissingNothingOnPath", Named::missing, OnPath::nothing, nullptr,
                        "No such file or directory"},
        InterpreterCase{"OnlyNonExecutableOnPath", Named::unset, OnPath::notExecutable, nullptr, "Permission denied"},
        InterpreterCase{"VariableMissingNonExecutableOnPath", Named::missing, OnPath::notExecutable, nullptr,
                        "Permission denied"},
        InterpreterCase{"VariableNotExecutableNothingOnPath", Named::notExecutable, OnPath::nothing, nullptr,
                        "Permission denied"},
        InterpreterCase{"BothNotExecutable", Named::notExecutable, OnPath::notExecutable, nullptr,
                        "Permission denied"}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// An interpreter stand-in that waits at the gate of an early start: on the
// go it writes `<tag>.gated` and goes on as writeInterpreter's does; when the
// socket closes without one it writes `<tag>.ended` and does nothing more.
void writeGatedInterpreter(const fs::path& file, const fs::path& dir, const std::string& tag, int code) {
    // The script reads one byte from the descriptor whose number is in VORN_START_GATE and goes on
    // only for `g`. If the other side closes, head yields nothing, the comparison fails and the
    // script leaves `.ended`. Without the variable it skips the gate and writes neither mark, so
    // `.gated` tells an early start from an ordinary one.
    const std::string out = (dir / tag).string();
    writeText(file,
              "#!/bin/sh\n"
              "if [ -n \"$VORN_START_GATE\" ]; then\n"
              "  go=$(head -c 1 <&\"$VORN_START_GATE\")\n"
              "  if [ \"$go\" != g ]; then : > '" +
                  out + ".ended'; exit 0; fi\n  : > '" + out +
                  ".gated'\n"
                  "fi\n"
                  ": > '" +
                  out +
                  ".args'\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                  out + ".args'; done\nexit " + std::to_string(code) + "\n",
              executable);
}

enum class EarlyEnd { sameLine, otherLine, dropped, notInstalled };

// `gated` and `ended` both false means that no interpreter waited at a gate at all, which is what
// notInstalled expects.
struct EarlyCase {
    const char* title;
    EarlyEnd end;
    bool gated;       // the line ran in the interpreter started early
    bool ended;       // the one started early ended without running
    const char* ran;  // the arguments the line ran with, or nullptr
};

class DosRunCommandEarly : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(DosRunCommandEarly, RunsTheLineOnceAndLeavesNoProcess) {
    const EarlyCase& c = GetParam();
    TestEnvironment env;
    env.addDrive('a', vorn_test::sharedImage(env, "dos-run-command", "f.img", {"-F", "12"}, 1440));
    ASSERT_FALSE(dos::startDos().has_value());
    const fs::path interpreter = env.path("command.com");
    writeGatedInterpreter(interpreter, env.dir(), "ran", 7);
    VariableGuard variables;
    variables.set(interpreterVariable, interpreter.string());
    // Started early only when it is the interpreter installed with the program.
    const std::vector<std::string> installed{
        c.end == EarlyEnd::notInstalled ? env.path("elsewhere/command.com").string() : interpreter.string()};

    // Nothing of the line may take effect yet: the interpreter started here waits at its gate
    // until runCommand asks for the same line, or until it is dropped.
    dos::startCommandEarly("erase a:\\x.txt", installed);
    if (c.end == EarlyEnd::dropped) {
        dos::dropEarlyCommand();
    } else {
        const dos::CommandResult result =
            dos::runCommand(c.end == EarlyEnd::otherLine ? "erase a:\\y.txt" : "erase a:\\x.txt", installed);
        EXPECT_EQ(result.exitCode, 7) << result.cause;
    }
    // Checked without any waiting, so runCommand and dropEarlyCommand must return only after the
    // early interpreter has finished. For otherLine that means its `.ended` mark is there as well
    // as the output of the fresh one.
    EXPECT_EQ(fs::exists(env.path("ran.gated")), c.gated);
    EXPECT_EQ(fs::exists(env.path("ran.ended")), c.ended);
    if (c.ran != nullptr)
        EXPECT_EQ(readText(env.path("ran.args")), c.ran);
    else
        EXPECT_FALSE(fs::exists(env.path("ran.args")));
    // Every interpreter started was waited for.
    int status = 0;
    // -1 with ECHILD means the program has no children left. A result of 0 would mean one is still
    // running, and a process number one that ended without being waited for. This also requires
    // that the test itself leaves no other child behind.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosRunCommandEarly,
    ::testing::Values(
        EarlyCase{"SameLineRunsInTheOneStartedEarly", EarlyEnd::sameLine, true, false, "/c\nerase a:\\x.txt\n"},
        EarlyCase{"OtherLineEndsItAndStartsAfresh", EarlyEnd::otherLine, false, true, "/c\nerase a:\\y.txt\n"},
        EarlyCase{"DroppedEndsItDoingNothing", EarlyEnd::dropped, false, true, nullptr},
        EarlyCase{"NotInstalledStartsNothingEarly", EarlyEnd::notInstalled, false, false, "/c\nerase a:\\x.txt\n"}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

class DosRunCommandExit : public ::testing::TestWithParam<int> {};

TEST_P(DosRunCommandExit, WaitsAndGivesTheExitCode) {
    TestEnvironment env;
    env.addDrive('a', vorn_test::sharedImage(env, "dos-run-command", "f.img", {"-F", "12"}, 1440));
    ASSERT_FALSE(dos::startDos().has_value());
    const fs::path interpreter = env.path("interp.sh");
    writeInterpreter(interpreter, env.dir(), "ran", GetParam());
    VariableGuard variables;
    variables.set(interpreterVariable, interpreter.string());
    const dos::CommandResult result = dos::runCommand("x");
    EXPECT_EQ(result.exitCode, GetParam());
    EXPECT_EQ(result.cause, "");
    EXPECT_EQ(readText(env.path("ran.args")), "/c\nx\n");
}

// 0 and 255 are the ends of the range an exit status can carry; 255 would come back as -1 if it
// were treated as a signed byte.
INSTANTIATE_TEST_SUITE_P(Codes, DosRunCommandExit, ::testing::Values(0, 1, 42, 255));

struct DriveCase {
    char letter;
};

// DriveCase has no title to print, so it brings its own text. gtest finds this function through
// the argument's type when it describes a parameter.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << "drive " << c.letter; }

class DosRunCommandDrive : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DosRunCommandDrive, HandsOnTheCurrentDrive) {
    TestEnvironment env;
    const std::vector<fs::path> images = vorn_test::sharedImages(
        env, "dos-run-command", {{"a.img", 'a', {"-F", "12"}, 1440}, {"c.img", 'c', {"-F", "12"}, 1440}});
    env.addDrive('a', images[0]);
    env.addDrive('c', images[1]);
    VariableGuard variables;
    // Removed before startDos, so that a value inherited by the test program plays no part in the
    // start. The "Z" set afterwards is there only to be replaced when the interpreter is started.
    variables.set("VORN_CURRENT_DRIVE", std::nullopt);
    ASSERT_FALSE(dos::startDos().has_value());
    // A value this program was itself given is replaced, not repeated.
    variables.set("VORN_CURRENT_DRIVE", "Z");
    const fs::path interpreter = env.path("interp.sh");
    writeInterpreter(interpreter, env.dir(), "ran", 0);
    variables.set(interpreterVariable, interpreter.string());
    dos::selectDrive(*dos::Drive::fromLetter(GetParam().letter));
    ASSERT_EQ(dos::getCurrentDrive().letter(), GetParam().letter);

    ASSERT_EQ(dos::runCommand("x").exitCode, 0);
    std::istringstream environment(readText(env.path("ran.env")));
    std::vector<std::string> values;
    // Collects each matching entry instead of stopping at the first, since an environment can hold
    // a name twice: if the old value were left beside the new one, the list would have two entries
    // and not match. 19 is the length of "VORN_CURRENT_DRIVE=".
    for (std::string line; std::getline(environment, line);)
        if (line.rfind("VORN_CURRENT_DRIVE=", 0) == 0) values.push_back(line.substr(19));
    EXPECT_EQ(values, std::vector<std::string>{std::string(1, GetParam().letter)});
}

INSTANTIATE_TEST_SUITE_P(Drives, DosRunCommandDrive, ::testing::Values(DriveCase{'A'}, DriveCase{'C'}),
                         [](const auto& testCase) { return std::string(1, testCase.param.letter); });

}  // namespace
