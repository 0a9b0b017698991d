// SPDX-License-Identifier: MIT
// Ctrl-C while ERASE works (here between two of /P's questions, sent as
// SIGINT) ends the command before anything reaches the disk: "^C", exit
// code 130, and every file is still there, also those already answered Y.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/interactive_run.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

TEST(EraseBreak, EndsTheCommandWithNothingErased) {
    vorn_test::TestEnvironment env;
    const auto image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    for (const char* name : {"A:/ONE.TXT", "A:/TWO.TXT", "A:/THREE.TXT"}) env.putFile(name, std::string(900, 'x'));
    const auto before = vorn_test::readBytes(image);

    vorn_test::InteractiveRun run(env.dir(),
                                  {vorn_test::programPath("command.com").string(), "/c", "erase A:\\*.TXT /P"});
    ASSERT_TRUE(run.waitFor("Delete (Y/N)?")) << run.finish().out;
    run.type("y");
    ASSERT_TRUE(run.waitFor("Delete (Y/N)?", 2)) << run.finish().out;
    run.send(SIGINT);
    run.type("y");
    const vorn_test::ProcessResult result = run.finish();

    EXPECT_EQ(result.exitCode, 130) << result.out;
    EXPECT_NE(result.out.find("^C\n"), std::string::npos) << result.out;
    EXPECT_TRUE(vorn_test::readBytes(image) == before) << "something reached the disk\n" << result.out;
}

}  // namespace
