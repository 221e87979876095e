// The program testpeers steered from outside the client's process: a script file makes it refuse, per command
// and per account; a port that cannot be had is named with the system's reason.

#include "PeerProcess.h"
#include "UdtIo.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string temp_file(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))).string();
}

TEST(PeerScriptProgram, AScriptFileRefusesOneAccountsLoginAndFailsAnother)
{
    const std::string script = temp_file("testpeers-script");
    std::ofstream(script) << "# demo faults\n50 alice@example.com refuse 4\n32 * cut\n";
    testpeers::PeerProcess process(VL_PROGRAM_DIR "/testpeers", VL_TEST_SOURCE_DIR "/../peers/demo-seed.json",
                                   {"--script", script});
    ASSERT_TRUE(process.running());
    setenv("VARBOLINTE_SERVER", process.address().c_str(), 1);
    dknet::set_io_timeout_ms(3000);
    std::unique_ptr<char[]> reply(new char[65535]()), machines(new char[65535]());
    int len = 0, machines_len = -1;
    EXPECT_EQ(Client_UserLogin("alice@example.com", "7abdccbea8473767e91378e37850d296", "127.0.0.1", reply.get(),
                               &len),
              0);
    EXPECT_STREQ(reply.get(), "-4#");
    // Bob signs in, but his machine list is cut.
    EXPECT_EQ(Client_UserLogin_Integrate_step1("bob@example.com", "2acba7f51acfd4fd5102ad090fc612ee", "127.0.0.1",
                                               reply.get(), &len, machines.get(), &machines_len),
              3);
    EXPECT_STREQ(reply.get(), "1#");
    EXPECT_EQ(machines_len, -1);
    process.stop();
    std::filesystem::remove(script);
}

TEST(PeerScriptProgram, ATakenAddressIsReportedWithItsReason)
{
    testpeers::PeerProcess first(VL_PROGRAM_DIR "/testpeers");
    ASSERT_TRUE(first.running());
    const std::string errors = temp_file("testpeers-errors");
    // The second program cannot listen and ends at once.
    const std::string command = "timeout 20 " VL_PROGRAM_DIR "/testpeers --address " + first.address() + " >/dev/null 2>" +
                                errors;
    const int status = std::system(command.c_str());
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(text.str().find("testpeers: cannot listen on " + first.address() + ": UDT port 9013: Address already in use"),
              std::string::npos)
        << text.str();
    std::filesystem::remove(errors);
}

} // namespace
