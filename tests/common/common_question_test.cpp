// SPDX-License-Identifier: MIT
// The one-key questions of common/: what each key answers and what is echoed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "common/question.h"
#include "tests/support/case_names.h"

namespace {

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// The keys come from a pipe in place of standard input, which this object
// holds for its life.
class PipedKeys {
public:
    explicit PipedKeys(const std::string& keys) : saved_(::dup(STDIN_FILENO)) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        EXPECT_EQ(::write(ends[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        ::close(ends[1]);
        EXPECT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
        ::close(ends[0]);
    }
    ~PipedKeys() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    PipedKeys(const PipedKeys&) = delete;
    PipedKeys& operator=(const PipedKeys&) = delete;

private:
    int saved_;
};

struct QuestionCase {
    const char* name;
    std::string keys;
    common::CtrlC ctrlC;
    std::optional<bool> answer;
    std::string shown;
};

class CommonQuestion : public ::testing::TestWithParam<QuestionCase> {};

// A printable key is echoed upper-cased, any other key is not; every key
// ends its line. A Y stands behind each row's keys, so that a question that
// read past its answer shows it.
TEST_P(CommonQuestion, AnswersAndEchoesOneRule) {
    const QuestionCase& c = GetParam();
    PipedKeys keys(c.keys + "Y");
    ::testing::internal::CaptureStdout();
    const std::optional<bool> answer = common::askYesNo("Q? ", c.ctrlC);
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(shown, c.shown);
}

const common::CtrlC ends = common::CtrlC::ends;
const common::CtrlC isKey = common::CtrlC::isKey;

INSTANTIATE_TEST_SUITE_P(Keys, CommonQuestion,
                         ::testing::Values(QuestionCase{"LowerY", "y", ends, true, "Q? Y\n"},
                                           QuestionCase{"UpperN", "N", ends, false, "Q? N\n"},
                                           QuestionCase{"OtherPrintableAsksAgain", "xn", ends, false, "Q? X\nQ? N\n"},
                                           QuestionCase{"ControlKeyNotEchoed", "\x01n", ends, false, "Q? \nQ? N\n"},
                                           QuestionCase{"DeleteNotEchoed", "\x7Fn", ends, false, "Q? \nQ? N\n"},
                                           QuestionCase{"HighByteNotEchoed", "\x82n", ends, false, "Q? \nQ? N\n"},
                                           QuestionCase{"CtrlCEnds", "\x03n", ends, std::nullopt, "Q? ^C\n"},
                                           QuestionCase{"CtrlCIsAKey", "\x03n", isKey, false, "Q? \nQ? N\n"}),
                         caseName<QuestionCase>);

// The end of input ends the questions with a line end, whatever Ctrl-C does.
TEST(CommonQuestion, EndOfInputEndsTheQuestions) {
    for (const common::CtrlC ctrlC : {ends, isKey}) {
        PipedKeys keys("q");
        ::testing::internal::CaptureStdout();
        const std::optional<bool> answer = common::askYesNo("Q? ", ctrlC);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Q? Q\nQ? \n");
        EXPECT_EQ(answer, std::nullopt);
    }
}

}  // namespace
