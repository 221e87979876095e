// The program's own peer engine, without a window: built at the start, it answers a peer's requests while a
// user is signed in, stops answering at a sign-out, and goes with the program.

#include "../peer/FakeConnection.h"
#include "../peer/PeerRequests.h"
#include "HeadlessProgram.h"
#include "peer/ClientAction.h"

#include <gtest/gtest.h>

namespace {

class ProgramPeerEngineTest : public HeadlessProgramTest {
protected:
    void SetUp() override
    {
        HeadlessProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        ManageNetObj& net = *program->network();
        UserInformation_Model own;
        own.set_account("own@example.com");
        own.set_instance_id("@C++3381|00000000000000A1Z");
        own.set_state(1);
        net.set_my_user_info(own);
        net.set_signed_in(true);
    }

    // A peer asks for the own shares' list; what the engine sent back, once it is done with the connection.
    std::shared_ptr<FakeConnection::Log> ask_for_shares()
    {
        auto connection = std::make_unique<FakeConnection>();
        connection->push(make_block("22 serialization::archive 10 6 duvrek 1000"));
        connection->push(request(1, std::string("127.0.0.1"), std::string("stranger@example.com")));
        auto log = connection->log();
        program->peer_engine()->connection_handler(std::move(connection));
        return log;
    }
};

} // namespace

TEST_F(ProgramPeerEngineTest, AnswersAPeerWhileSignedInAndNoLongerAfterTheSignOut)
{
    ClientAction* engine = program->peer_engine();
    ASSERT_NE(engine, nullptr);

    // A stranger sees none of the shares, but is answered.
    const auto answered = ask_for_shares();
    EXPECT_EQ(answered->sent,
              (std::vector<std::string>{"duvrekok", "22 serialization::archive 10 6 duvrek 0"}));
    EXPECT_EQ(answered->closes, 1);

    program->sign_out(false);
    EXPECT_EQ(program->peer_engine(), engine) << "the engine stays for the next sign-in";
    const auto refused = ask_for_shares();
    EXPECT_EQ(refused->sent, std::vector<std::string>{"duvrekok"});
    EXPECT_EQ(refused->closes, 1);
}
