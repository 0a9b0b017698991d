// SPDX-License-Identifier: MIT
// One key from the console, without echo.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "dos/services.h"

namespace dos {

namespace {

// While the terminal is in raw mode, a signal that would end the program
// first puts the terminal back.
struct termios savedTerminal;
constexpr int endingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction savedActions[4];

void restoreAndDie(int sig) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::optional<std::uint8_t> readByte() {
    std::uint8_t c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint8_t> readKey() {
    std::fflush(stdout);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return readByte();
    for (int i = 0; i < 4; ++i) {
        sigaction(endingSignals[i], nullptr, &savedActions[i]);
        if (savedActions[i].sa_handler == SIG_DFL) {
            struct sigaction restore {};
            restore.sa_handler = restoreAndDie;
            sigemptyset(&restore.sa_mask);
            sigaction(endingSignals[i], &restore, nullptr);
        }
    }
    struct termios raw = savedTerminal;
    // ISIG off too: Ctrl-C and Ctrl-\ arrive as keys (03h, 1Ch), so that a
    // question can tell them apart from other keys (ERASE and the recovery
    // tool end at Ctrl-C; the eraser, under its break guard, asks again).
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const std::optional<std::uint8_t> key = readByte();
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (int i = 0; i < 4; ++i) sigaction(endingSignals[i], &savedActions[i], nullptr);
    // Ctrl-D at a terminal stands for the end of input, as it does in
    // cooked mode.
    if (key && *key == 0x04) return std::nullopt;
    return key;
}

}  // namespace dos
