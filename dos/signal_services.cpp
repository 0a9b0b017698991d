// SPDX-License-Identifier: MIT
// Interrupt vectors as signal dispositions: INT 1Bh (Ctrl-Break) is SIGQUIT,
// the terminal's break key Ctrl-\, and INT 23h (Ctrl-C) is SIGINT.
#include <csignal>

#include "dos/services.h"

namespace dos {

namespace {

int signalOf(std::uint8_t vector) {
    if (vector == breakVector) return SIGQUIT;
    if (vector == ctrlCVector) return SIGINT;
    return 0;
}

sigset_t breakSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    return set;
}

int interruptsDisabled = 0;
sigset_t maskBeforeDisable;

volatile std::sig_atomic_t breakFlag = 0;

void setBreakFlag(int) { breakFlag = 1; }

}  // namespace

void catchBreak() {
    const InterruptVector v = InterruptVector::handler(setBreakFlag);
    setVector(ctrlCVector, v);
    setVector(breakVector, v);
}

bool breakPressed() { return breakFlag != 0; }

InterruptVector InterruptVector::handler(void (*function)(int)) {
    InterruptVector v;
    v.action.sa_handler = function;
    v.action.sa_mask = breakSignals();
    // An interrupted service carries on, as DOS resumes it after INT 23h.
    v.action.sa_flags = SA_RESTART;
    return v;
}

InterruptVector getVector(std::uint8_t vector) {
    InterruptVector v;
    if (const int sig = signalOf(vector)) sigaction(sig, nullptr, &v.action);
    return v;
}

void setVector(std::uint8_t vector, const InterruptVector& value) {
    if (const int sig = signalOf(vector)) sigaction(sig, &value.action, nullptr);
}

void disableInterrupts() {
    if (interruptsDisabled++ > 0) return;
    const sigset_t set = breakSignals();
    sigprocmask(SIG_BLOCK, &set, &maskBeforeDisable);
}

void enableInterrupts() {
    if (interruptsDisabled == 0 || --interruptsDisabled > 0) return;
    sigprocmask(SIG_SETMASK, &maskBeforeDisable, nullptr);
}

}  // namespace dos
