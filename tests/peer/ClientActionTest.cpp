#include "PeerRequests.h"
#include "FakeConnection.h"

#include "StringArchive.h"
#include "core/network/ManageNetObj.h"
#include "peer/ClientAction.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

std::string archive_text(const std::string& tag, int number, const std::vector<std::string>& args = {})
{
    StringArchive writer("");
    writer.write_string(tag);
    writer.write_int(number);
    for (const std::string& arg : args)
        writer.write_string(arg);
    return writer.text();
}

class ClientActionTest : public ::testing::Test {
protected:
    ClientActionTest()
        : net(quiet_services())
        , engine(&net, nullptr)
    {
        net.set_signed_in(true);
        engine.set_trace([this](const std::string& line) { traces.push_back(line); });
        // Sub-code 1 answers "answer-" + its argument, as an operation with a reply does.
        engine.set_operation(1, [this](StringArchive& request, PeerConnection& connection) {
            ++operations_run;
            connection.send_block(make_block("answer-" + request.read_string()));
            return ClientAction::OpResult::next;
        });
    }

    // Handshake with a type-1000 block, then the given blocks; returns the log once the engine is done.
    std::shared_ptr<FakeConnection::Log> run(const std::vector<PeerBlock>& blocks,
                                             const std::string& type_block = archive_text("duvrek", 1000))
    {
        auto connection = std::make_unique<FakeConnection>();
        connection->push_text(type_block);
        for (const PeerBlock& block : blocks)
            connection->push(block);
        auto log = connection->log();
        engine.connection_handler(std::move(connection));
        return log;
    }

    ManageNetObj net;
    ClientAction engine;
    std::vector<std::string> traces;
    int operations_run = 0;
};

PeerBlock action_request(int sub_code, const std::string& arg = "x")
{
    return make_block(archive_text("duvrek", sub_code, {arg}));
}

} // namespace

TEST(PeerBlocks, TypeBlockAndAnswerAreTheBytesPeersExpect)
{
    EXPECT_EQ(archive_text("duvrek", 1000), "22 serialization::archive 10 6 duvrek 1000");
    const PeerBlock answer = make_block(ClientAction::kAnswer);
    EXPECT_EQ(std::string(answer.data(), 8), "duvrekok");
    EXPECT_TRUE(std::all_of(answer.begin() + 8, answer.end(), [](char c) { return c == 0; }));
    EXPECT_EQ(block_text(make_block(std::string(2000, 'a'))).size(), 1024u) << "a text is cut to leave the NUL";
    PeerBlock full;
    full.fill('z');
    EXPECT_EQ(block_text(full), std::string(1025, 'z')) << "no NUL: exactly the block, never past it";
}

TEST_F(ClientActionTest, HandshakeAnswersFirstAndTheTypeDecides)
{
    PeerBlock no_nul;
    no_nul.fill('7');
    struct Case {
        const char* name;
        std::string type_block;
        bool use_raw;
        int closes;
        int answers_after_handshake;
    };
    const std::vector<Case> cases = {
        {"operation loop", archive_text("duvrek", 1000), false, 1, 1},
        {"wrong tag", archive_text("x", 1000), false, 1, 0},
        {"no archive", "hello peer how are you", false, 1, 0},
        {"empty type block", "", false, 1, 0},
        {"unknown type 1500", archive_text("duvrek", 1500), false, 1, 0},
        {"1025 bytes without NUL", "", true, 1, 0},
        {"transfer type not built here", archive_text("duvrek", 3000), false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_unique<FakeConnection>();
        if (c.use_raw)
            connection->push(no_nul);
        else
            connection->push_text(c.type_block);
        connection->push(action_request(1, "a"));
        auto log = connection->log();
        engine.connection_handler(std::move(connection));
        ASSERT_FALSE(log->sent.empty());
        EXPECT_EQ(log->sent[0], "duvrekok");
        EXPECT_EQ(log->sent_blocks[0], make_block("duvrekok")) << "zero-filled to 1025 bytes";
        EXPECT_EQ(log->closes, c.closes);
        EXPECT_EQ(static_cast<int>(log->sent.size()) - 1, c.answers_after_handshake);
    }
}

TEST_F(ClientActionTest, FailedAnswerOrTypeReceiveClosesTheConnection)
{
    auto refusing = std::make_unique<FakeConnection>();
    refusing->fail_sends();
    refusing->push_text(archive_text("duvrek", 1000));
    auto log = refusing->log();
    engine.connection_handler(std::move(refusing));
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(log->receives, 0) << "nothing is read after a failed answer";

    auto silent = std::make_unique<FakeConnection>();
    log = silent->log();
    engine.connection_handler(std::move(silent));
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(log->sent, std::vector<std::string>{"duvrekok"});
}

TEST_F(ClientActionTest, LoopAnswersInOrderSkipsStrangersAndClosesOnAnEmptyBlock)
{
    auto log = run({action_request(1, "first"), make_block(archive_text("foo", 1, {"x"})), action_request(7), action_request(0),
                    action_request(-3), action_request(1, "second"), PeerBlock{}, action_request(1, "never")});
    EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "answer-first", "answer-second"}));
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(traces, std::vector<std::string>{"单次请求结束了"});
}

TEST_F(ClientActionTest, PeerGoneEndsTheLoopLikeAnEmptyBlock)
{
    auto log = run({action_request(1, "only")});
    EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "answer-only"}));
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(traces, std::vector<std::string>{"单次请求结束了"});
}

TEST_F(ClientActionTest, UnreadableRequestClosesWithoutTrace)
{
    for (const std::string& text : {std::string("plain words, no header"), std::string("22 serialization::archive 10 6 duvrek"),
                                    std::string("22 serialization::archive 11 6 duvrek 1 1 x"),
                                    std::string("22 serialization::archive 10 900 duvrek 1")}) {
        SCOPED_TRACE(text);
        traces.clear();
        auto log = run({make_block(text), action_request(1, "late")});
        EXPECT_EQ(log->sent, std::vector<std::string>{"duvrekok"});
        EXPECT_EQ(log->closes, 1);
        EXPECT_TRUE(traces.empty());
    }
}

TEST_F(ClientActionTest, RequestFillingTheWholeBlockIsReadWithoutOverrun)
{
    // A skipped sub-code followed by blanks up to the last byte, no NUL anywhere.
    std::string text = archive_text("duvrek", 7);
    text.resize(kBlockSize, ' ');
    PeerBlock full;
    std::copy(text.begin(), text.end(), full.begin());
    auto log = run({full, action_request(1, "next")});
    EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "answer-next"}));
}

TEST_F(ClientActionTest, OperationsRunOnlyWhileSignedIn)
{
    net.set_signed_in(false);
    auto log = run({action_request(1, "a"), action_request(1, "b")});
    EXPECT_EQ(operations_run, 0);
    EXPECT_EQ(log->sent, std::vector<std::string>{"duvrekok"});
    EXPECT_EQ(log->closes, 1);

    auto transfer = run({}, archive_text("duvrek", 4000));
    EXPECT_EQ(transfer->closes, 1);
}

TEST_F(ClientActionTest, OperationsNotBuiltCloseInsteadOfLeavingThePeerWaiting)
{
    ClientAction plain(&net, nullptr);
    plain.set_trace([](const std::string&) {});
    for (int sub_code : {1002, 10001}) {
        SCOPED_TRACE(sub_code);
        EXPECT_TRUE(plain.is_operation(sub_code));
        EXPECT_TRUE(plain.set_operation(sub_code, [](StringArchive&, PeerConnection&) {
            return ClientAction::OpResult::not_handled;
        }));
        auto connection = std::make_unique<FakeConnection>();
        connection->push_text(archive_text("duvrek", 1000));
        connection->push(action_request(sub_code));
        connection->push(action_request(sub_code));
        auto log = connection->log();
        plain.connection_handler(std::move(connection));
        EXPECT_EQ(log->sent, std::vector<std::string>{"duvrekok"});
        EXPECT_EQ(log->closes, 1);
        EXPECT_EQ(log->receives, 2) << "the second request is never read";
    }
    EXPECT_FALSE(plain.is_operation(7));
    EXPECT_FALSE(plain.set_operation(7, [](StringArchive&, PeerConnection&) { return ClientAction::OpResult::next; }));
}

TEST_F(ClientActionTest, OperationThatEndsTheLoopKeepsItsConnectionDecision)
{
    engine.set_operation(10001, [](StringArchive&, PeerConnection& connection) {
        connection.send_block(make_block("chat read"));
        return ClientAction::OpResult::end;
    });
    auto log = run({action_request(10001), action_request(1, "after")});
    EXPECT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "chat read"}));
    EXPECT_EQ(log->closes, 0) << "left to the operation";
}

TEST_F(ClientActionTest, TypeHandlersGetTheConnection)
{
    std::unique_ptr<PeerConnection> taken;
    engine.set_type_handler(3000, [&](std::unique_ptr<PeerConnection> connection) { taken = std::move(connection); });
    auto log = run({}, archive_text("duvrek", 3000));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(log->closes, 0);
    EXPECT_FALSE(engine.set_type_handler(1500, [](std::unique_ptr<PeerConnection>) {}));
}

namespace {

// A connection whose peer stays until the gate opens.
class GatedConnection : public FakeConnection {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    GatedConnection(std::shared_ptr<Gate> gate, std::shared_ptr<Log> log)
        : FakeConnection(std::move(log))
        , gate_(std::move(gate))
    {
        push_text("22 serialization::archive 10 6 duvrek 1000");
    }
    // The peer holds back its type block until the gate opens.
    bool receive_block(PeerBlock& block) override
    {
        if (!handshake_done_) {
            {
                std::unique_lock<std::mutex> lock(gate_->mutex);
                gate_->opened.wait(lock, [this] { return gate_->open; });
            }
            handshake_done_ = true;
            return FakeConnection::receive_block(block);
        }
        return false;
    }

private:
    std::shared_ptr<Gate> gate_;
    bool handshake_done_ = false;
};

} // namespace

TEST_F(ClientActionTest, ConnectionThreadsAreBoundedAndEachServesItsConnection)
{
    auto gate = std::make_shared<GatedConnection::Gate>();
    std::vector<std::shared_ptr<FakeConnection::Log>> logs;
    std::vector<int> opened;
    {
        ClientAction threaded(&net, [&](int handle) -> std::unique_ptr<PeerConnection> {
            opened.push_back(handle);
            logs.push_back(std::make_shared<FakeConnection::Log>());
            auto connection = std::make_unique<GatedConnection>(gate, logs.back());
            // Each from an address of its own: the bound in all is what counts here.
            connection->set_identity(PeerIdentity{"127.0.1." + std::to_string(opened.size()), false, {}, {}});
            return connection;
        });
        threaded.set_trace([](const std::string&) {});
        for (int i = 1; i <= ClientAction::kMaxConnectionThreads + 1; ++i)
            threaded.start_connection_thread(100 + i, "peer id");
        EXPECT_EQ(threaded.running_connections(), ClientAction::kMaxConnectionThreads);
        EXPECT_TRUE(logs.back()->wait_closed()) << "one too many is closed on arrival: none waits between requests";
        EXPECT_TRUE(logs.back()->sent.empty());
        for (int i = 0; i < ClientAction::kMaxConnectionThreads; ++i) {
            std::unique_lock<std::mutex> lock(logs[i]->mutex);
            EXPECT_TRUE(logs[i]->changed.wait_for(lock, std::chrono::seconds(60), [&] { return !logs[i]->sent.empty(); }));
            EXPECT_EQ(logs[i]->sent[0], "duvrekok");
        }
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->opened.notify_all();
        // The engine's destructor waits for its threads.
    }
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(ClientAction::kMaxConnectionThreads + 1));
    EXPECT_EQ(opened.front(), 101);
    for (const auto& log : logs)
        EXPECT_EQ(log->closes, 1);
}
