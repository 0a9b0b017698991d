// SPDX-License-Identifier: MIT
#include "tests/support/interactive_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Holds a conversation with a child process: its input is a pipe, while its output and error go to
// files that can be read as it runs. A test waits for text in the output file, types or sends a
// signal, and finally collects the exit code and both texts. Whichever call reaps the child sets
// ended_, which keeps finish and the destructor from waiting for it again. Finishing closes the
// pipe, so typing has to come before it.
extern char** environ;

namespace vorn_test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    ADD_FAILURE() << what;
    throw std::runtime_error(what);
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

InteractiveRun::InteractiveRun(const std::filesystem::path& folder, const std::vector<std::string>& argv)
    : out_(folder / "interactive.out"), err_(folder / "interactive.err") {
    int pipeEnds[2];
    // Close-on-exec keeps the child from inheriting the write end, which would stop it from ever
    // seeing end of input. The copy that dup2 makes as descriptor 0 stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) fail("pipe failed");
    input_ = pipeEnds[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[0]);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) fail("cannot start " + argv[0]);
}

InteractiveRun::~InteractiveRun() {
    if (input_ >= 0) ::close(input_);
    // A child not yet reaped is killed and waited for, so a test that stops early leaves no
    // process behind.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string InteractiveRun::output() const { return contents(out_); }

bool InteractiveRun::waitFor(const std::string& text, int occurrence) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string now = output();
        int found = 0;
        // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
        for (std::size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++found;
        if (found >= occurrence) return true;
        // With WNOHANG a running child gives 0. Getting its id back reaps it, and status_ is kept
        // for finish.
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void InteractiveRun::type(const std::string& keys) {
    if (::write(input_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) fail("cannot type");
}

void InteractiveRun::send(int signal) {
    if (::kill(pid_, signal) != 0) fail("cannot signal the program");
}

ProcessResult InteractiveRun::finish() {
    ::close(input_);
    input_ = -1;
    if (!ended_) {
        while (::waitpid(pid_, &status_, 0) < 0)
            if (errno != EINTR) fail("waitpid failed");
        ended_ = true;
    }
    ProcessResult result{0, output(), contents(err_)};
    // Death by a signal becomes 128 plus its number, as in shells: SIGINT, 2, gives 130.
    result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    return result;
}

}  // namespace vorn_test
