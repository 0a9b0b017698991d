// SPDX-License-Identifier: MIT
// A program run that waits for the user: started with its standard input on
// a pipe, it is left waiting at a question while the test does something
// else (another program writes the volume, say), and is then answered.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_environment.h"

namespace vorn_test {

class InteractiveRun {
public:
    // Starts argv[0] (a path) with the test process's environment; its
    // standard output and error go to files in `folder`.
    InteractiveRun(const std::filesystem::path& folder, const std::vector<std::string>& argv);
    ~InteractiveRun();
    InteractiveRun(const InteractiveRun&) = delete;
    InteractiveRun& operator=(const InteractiveRun&) = delete;

    // Waits until the program's standard output holds `text` for the
    // `occurrence`-th time (from 1); false after 20 seconds, or when the
    // program ended first.
    bool waitFor(const std::string& text, int occurrence = 1);
    // Writes `keys` to the program's standard input.
    void type(const std::string& keys);
    // Sends the program `signal` (SIGINT: what Ctrl-C sends).
    void send(int signal);
    // Closes its input, waits for its end and gives what it printed.
    ProcessResult finish();

private:
    std::string output() const;

    std::filesystem::path out_;
    std::filesystem::path err_;
    int input_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace vorn_test
