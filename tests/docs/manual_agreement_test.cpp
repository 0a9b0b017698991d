// SPDX-License-Identifier: MIT
// Each program's manual page, its --help text and its part of the README
// name the same switches, exit codes and environment variables: the lists
// are read out of the three and compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/test_environment.h"

#ifndef VORN_SOURCE_DIR
#error "VORN_SOURCE_DIR names the project's folder, where README.md and docs/ are"
#endif

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;
using Names = std::set<std::string>;

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of a manual page's section, from its .SH line to the next one.
std::vector<std::string> manSection(const std::string& page, const std::string& title) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : linesOf(page)) {
        if (line.starts_with(".SH ")) {
            inside = line == ".SH " + title;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The tag lines of a section's .TP and .TQ entries, without their macro,
// with roff's "\-" read as '-'.
std::vector<std::string> tagLines(const std::vector<std::string>& section) {
    std::vector<std::string> tags;
    for (std::size_t i = 0; i + 1 < section.size(); ++i) {
        if (section[i] != ".TP" && section[i] != ".TQ") continue;
        std::string tag = section[i + 1];
        const std::size_t blank = tag.find(' ');
        tag = blank == std::string::npos ? "" : tag.substr(blank + 1);
        for (std::size_t at = tag.find("\\-"); at != std::string::npos; at = tag.find("\\-", at))
            tag.replace(at, 2, "-");
        tags.push_back(tag);
    }
    return tags;
}

// "/TO:folder" and "/TO:" are one switch.
std::string switchName(std::string word) {
    if (const std::size_t colon = word.find(':'); colon != std::string::npos) word.resize(colon + 1);
    return word;
}

// The switches and options among `words` (commas read as blanks): the
// words that begin with '/' or '-', and after "-o" the mount options it
// takes, each as "-o name" ("-o uid=N,gid=N" is "-o uid=" and "-o gid=").
void addOptions(std::string words, Names& names) {
    for (char& c : words)
        if (c == ',') c = ' ';
    static const std::regex mountOption("[a-z][a-z_]*(=.*)?");
    std::istringstream in(words);
    bool afterO = false;
    for (std::string word; in >> word;) {
        if (word.starts_with('/') || word.starts_with('-')) {
            names.insert(switchName(word));
            afterO = word == "-o";
        } else if (afterO && std::regex_match(word, mountOption)) {
            names.insert("-o " +
                         word.substr(0, word.find('=') == std::string::npos ? word.size() : word.find('=') + 1));
        }
    }
}

// The switches and options of the tags of OPTIONS.
Names manOptions(const std::string& page) {
    Names names;
    for (const std::string& tag : tagLines(manSection(page, "OPTIONS"))) {
        std::string words = tag;
        for (char& c : words)
            if (c == '"') c = ' ';
        addOptions(words, names);
    }
    return names;
}

// Tags that are one bare word of `pattern`.
Names manList(const std::string& page, const std::string& title, const std::regex& pattern) {
    Names names;
    for (const std::string& tag : tagLines(manSection(page, title)))
        if (std::regex_match(tag, pattern)) names.insert(tag);
    return names;
}

// The options of a --help text: the lines that begin with two blanks and a
// '/' or '-', up to the blanks before their meaning ("-h, --help" is two).
Names helpOptions(const std::string& help) {
    Names names;
    for (const std::string& line : linesOf(help))
        if (line.starts_with("  /") || line.starts_with("  -"))
            addOptions(line.substr(2, line.find("  ", 2) - 2), names);
    return names;
}

// The README from the heading of a program's section to the next heading
// of that level.
std::string readmeSection(const std::string& readme, const std::string& heading) {
    const std::size_t start = readme.find("\n## " + heading + "\n");
    EXPECT_NE(start, std::string::npos) << heading;
    if (start == std::string::npos) return {};
    const std::size_t end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> cellsOf(const std::string& row) {
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (at < row.size()) {
        std::size_t end = row.find(" |", at);
        // "\|" stands inside a cell.
        while (end != std::string::npos && end > 0 && row[end - 1] == '\\') end = row.find(" |", end + 2);
        if (end == std::string::npos) break;
        std::string cell = row.substr(at, end - at);
        cell.erase(0, cell.find_first_not_of(' '));
        cells.push_back(cell);
        at = end + 2;
    }
    return cells;
}

// The rows of every table of `text` that has a column headed `column`, and
// that column's index in `index`.
std::vector<std::vector<std::string>> tableRows(const std::string& text, const std::string& column,
                                                std::size_t& index) {
    std::vector<std::vector<std::string>> rows;
    bool inTable = false;  // a table line, after its heading row
    bool wanted = false;   // the table has the column
    for (const std::string& line : linesOf(text)) {
        if (!line.starts_with('|')) {
            inTable = false;
            continue;
        }
        const std::vector<std::string> cells = cellsOf(line);
        if (!inTable) {
            inTable = true;
            wanted = false;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (cells[i] == column) {
                    index = i;
                    wanted = true;
                }
            }
            continue;
        }
        if (wanted && !line.starts_with("|---") && cells.size() > index) rows.push_back(cells);
    }
    return rows;
}

Names readmeExitCodes(const std::string& section) {
    Names codes;
    std::size_t column = 0;
    for (const std::vector<std::string>& row : tableRows(section, "Exit code", column))
        if (std::regex_match(row[column], std::regex("[0-9]+"))) codes.insert(row[column]);
    return codes;
}

// The variables of the README's environment table that `program` reads:
// those read by "all", by "all but" others, or by it.
Names readmeVariables(const std::string& readme, const std::string& program) {
    Names names;
    std::size_t readBy = 0;
    for (const std::vector<std::string>& row : tableRows(readmeSection(readme, "Environment"), "Read by", readBy)) {
        const std::string& who = row[readBy];
        const bool allBut = who.starts_with("all but ") && who.find("`" + program + "`") == std::string::npos;
        if (who != "all" && !allBut && who != "`" + program + "`") continue;
        std::string name = row[0];
        if (name.size() > 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
        names.insert(name);
    }
    return names;
}

std::string join(const Names& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
    return text;
}

struct PageCase {
    std::string name;
    std::string program;  // as built, in build/bin
    std::string page;     // in docs/
    std::string heading;  // of its README section
};

class ManualAgreement : public ::testing::TestWithParam<PageCase> {
protected:
    static fs::path source(const std::string& file) { return fs::path(VORN_SOURCE_DIR) / file; }
};

TEST_P(ManualAgreement, SwitchesAreTheSameInTheManualTheHelpAndTheReadme) {
    const PageCase& c = GetParam();
    const std::string page = textOf(source("docs/" + c.page));
    const vorn_test::ProcessResult help = vorn_test::runProcess({vorn_test::programPath(c.program).string(), "--help"});
    ASSERT_EQ(help.exitCode, 0);
    const Names helped = helpOptions(help.out);
    EXPECT_FALSE(helped.empty()) << help.out;
    EXPECT_EQ(join(manOptions(page)), join(helped)) << "OPTIONS of " << c.page << " against --help";
    const std::string section = readmeSection(textOf(source("README.md")), c.heading);
    // The options every program answers are described once, before the
    // programs' sections; each program's own are in its section.
    const Names everyProgram{"-h", "--help", "--version"};
    // A mount option is named as `ro` or `uid=N` there.
    for (const std::string& option : helped) {
        const std::string named = !option.starts_with("-o ") ? option
                                  : option.ends_with('=')    ? "`" + option.substr(3)
                                                             : "`" + option.substr(3) + "`";
        if (option.starts_with('/') || !everyProgram.contains(option)) {
            EXPECT_NE(section.find(named), std::string::npos) << option << " in the README's " << c.heading;
        }
    }
}

TEST_P(ManualAgreement, ExitCodesAreTheSameInTheManualAndTheReadme) {
    const PageCase& c = GetParam();
    const Names inPage = manList(textOf(source("docs/" + c.page)), "EXIT STATUS", std::regex("[0-9]+"));
    const Names inReadme = readmeExitCodes(readmeSection(textOf(source("README.md")), c.heading));
    EXPECT_FALSE(inPage.empty());
    EXPECT_EQ(join(inPage), join(inReadme));
}

TEST_P(ManualAgreement, EnvironmentIsTheSameInTheManualAndTheReadme) {
    const PageCase& c = GetParam();
    const Names inPage = manList(textOf(source("docs/" + c.page)), "ENVIRONMENT", std::regex("[A-Z][A-Z0-9_]*"));
    const Names inReadme = readmeVariables(textOf(source("README.md")), c.program);
    EXPECT_FALSE(inPage.empty());
    EXPECT_EQ(join(inPage), join(inReadme));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ManualAgreement,
    ::testing::Values(PageCase{"Quenz", "quenz", "quenz.1", "quenz"}, PageCase{"Ulmek", "ulmek", "ulmek.1", "ulmek"},
                      PageCase{"Unquenz", "unquenz", "unquenz.1", "unquenz"},
                      PageCase{"Interpreter", "command.com", "vorn-erase-command.com.1", "The command interpreter"},
                      PageCase{"Vornfs", "vornfs", "vornfs.1", "vornfs"}),
    caseName<PageCase>);

}  // namespace
