// SPDX-License-Identifier: MIT
// dos::splitParameters and dos::splitCommand: a command line split as the
// interpreter (and quenz, for ERASE's file argument) splits it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/command_tail.h"

namespace {

// Checks how a command line is cut up, with tables of input lines and expected results. The first
// test flattens the parameter list into one string, where brackets bound each parameter and the
// word switch marks those with isSwitch set, so one comparison covers number, order, text and
// kind. The second compares the command word and the rest separately. Each row runs under its
// title as a trace, so a failure names its row and the later rows still run.
std::string shown(const std::vector<dos::Parameter>& parameters) {
    std::string out;
    for (const dos::Parameter& p : parameters) out += (p.isSwitch ? "[switch " : "[") + p.text + "]";
    return out;
}

TEST(SplitParameters, SeparatorsAndSwitches) {
    struct Case {
        const char* title;
        std::string rest;
        std::string parameters;  // as shown()
    };
    // A slash starts a new parameter even with no separator before it, and stays as the first
    // character of the switch's text: *.TXT/P gives *.TXT and then /P.
    const Case cases[] = {
        {"nothing", "", ""},
        {"separators only", " \t,;=", ""},
        {"blanks around", "  a  b ", "[a][b]"},
        {"every separator", "a,b;c=d\te f", "[a][b][c][d][e][f]"},
        {"as typed, case and all", "File.Txt", "[File.Txt]"},
        {"a path is one parameter", "C:\\DOCS\\*.TXT", "[C:\\DOCS\\*.TXT]"},
        {"a switch alone", "/P", "[switch /P]"},
        {"a switch right behind a name", "*.TXT/P", "[*.TXT][switch /P]"},
        {"two switches together", "/P/Q", "[switch /P][switch /Q]"},
        {"a slash never separates directories", "DOCS/A.TXT", "[DOCS][switch /A.TXT]"},
        {"a slash alone", "/", "[switch /]"},
        {"a switch ends at a separator", "/P,X", "[switch /P][X]"},
        {"characters a name cannot hold stay in the parameter", "A+B[1]", "[A+B[1]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(shown(dos::splitParameters(c.rest)), c.parameters);
    }
}

TEST(SplitCommand, TheCommandWordAndTheRest) {
    struct Case {
        const char* title;
        std::string line;
        std::string command, rest;
    };
    // The character that ends the command word stays at the front of the rest, so dir>x gives DIR
    // and >x. Separators before the word are dropped.
    const Case cases[] = {
        {"blank line", "   ", "", ""},
        {"upper-cased word, rest as typed", "erase x.Txt", "ERASE", " x.Txt"},
        {"leading separators", " ,;erase x", "ERASE", " x"},
        {"a switch ends the word", "dir/w", "DIR", "/w"},
        {"a plus ends the word", "copy+a", "COPY", "+a"},
        {"a redirection ends the word", "dir>x", "DIR", ">x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const dos::CommandLine line = dos::splitCommand(c.line);
        EXPECT_EQ(line.command, c.command);
        EXPECT_EQ(line.rest, c.rest);
    }
}

}  // namespace
