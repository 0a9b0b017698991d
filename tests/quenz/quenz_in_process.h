// SPDX-License-Identifier: MIT
// A quenz run in the test process, entered as the program's main enters it:
// one session of the volume, runQuenz on the arguments, and the run's one
// end. The drives are those the DOS stand-in serves when it is called (an
// image, or a device a test installed); COMSPEC names the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/services.h"
#include "quenz/run_control.h"
#include "quenz/run_sequence.h"
#include "quenz/run_state.h"
#include "tests/support/in_process_run.h"

namespace quenz_test {

// Standard input at its end while a run asks, so that every question is
// answered as by the end of input (N), and ERASE asks nothing.
class NoInput {
public:
    NoInput() : saved_(::dup(STDIN_FILENO)) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    ~NoInput() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    NoInput(const NoInput&) = delete;
    NoInput& operator=(const NoInput&) = delete;

private:
    int saved_;
};

struct RunOutcome {
    quenz::RunEnd end = quenz::RunEnd::finished;
    int exitCode = -1;
    std::string out;  // standard output and standard error, the interpreter's too
};

// One run, with standard input at its end.
inline RunOutcome runQuenzHere(const std::vector<std::string>& arguments) {
    RunOutcome outcome;
    const bool started = dos::startSession(dos::SessionAccess::changing, arguments);
    EXPECT_TRUE(started) << "the drive is in use";
    auto state = std::make_unique<quenz::RunState>();
    NoInput noInput;
    vorn_test::StdoutCapture out;
    ::testing::internal::CaptureStderr();
    outcome.end = started ? quenz::runQuenz(*state, arguments) : quenz::RunEnd::finished;
    quenz::restoreAndSelect(*state);
    outcome.out = out.take() + ::testing::internal::GetCapturedStderr();
    outcome.exitCode = started ? quenz::exitCode(*state, outcome.end) : dos::driveInUseExitCode;
    return outcome;
}

}  // namespace quenz_test
