// The program announces its own record on the local network once per sign-in, with no window: through the real
// VL_cont and svcbridge against the call-server and web test peers (demo seed). A refused or cancelled sign-in
// announces nothing. The announcement goes to a socket of the test's own, so no other test's listener hears it.

#include "../support/LanSink.h"
#include "../support/WaitUntil.h"
#include "CallServerPeer.h"
#include "DynamicLibrary.h"
#include "HeadlessProgram.h"
#include "SeededPeers.h"

#include "archive/ArchiveFiles.h"
#include "core/network/ManageNetObj.h"
#include "program/SignIn.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

testpeers::DemoPeers& peers() { return testpeers::demo_peers(); }

const DynamicLibrary& program_library()
{
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return library;
}

class ProgramLanAnnouncementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        peers();
        ASSERT_TRUE(dir.isValid());
        kept_data_folder_ = data_folder;
        data_folder = dir.path() + QStringLiteral("/DuvrekData/");
        ASSERT_TRUE(QDir().mkpath(data_folder));
        ASSERT_NE(sink.port(), 0);

        Program::Services s = headless(dir.path() + QStringLiteral("/pipe"));
        const QString web = QString::fromStdString(peers().web.base_url());
        s.make_network_manager = loopback_network(web, "0123456789ABCD6F", "desk-8", 0x6F);
        s.init_network_manager = [](ManageNetObj& net) { return net.init(); };
        s.spool_root = dir.path() + QStringLiteral("/PrintSpool");
        s.peer_lan = [this] {
            LanSetup lan = lan_heard_only_by(sink, LanSetup::none());
            lan.start_threads = true;
            lan.message_address = "127.0.0.1";
            lan.message_port = 0;
            // The friend adding's pass runs at once, before any sign-in, and so asks nobody.
            lan.friend_wait = [] {};
            lan.trace = [](const std::string&) {};
            return lan;
        };
        program = std::make_unique<Program>(s);
        bool failed = false;
        ASSERT_EQ(program->find_network(failed), 0);
        ASSERT_FALSE(failed);
        program->start();

        SignIn::Services services;
        services.library = &program_library();
        services.web_base = web;
        program->sign_in().set_services(services);
        QObject::connect(&program->sign_in(), &SignIn::ended, program.get(), [this](int r) { results.push_back(r); });
        QObject::connect(program.get(), &Program::sign_out_settled, [this] { ++settled; });
    }

    void TearDown() override
    {
        if (program && program->network() != nullptr && program->network()->is_signed_in()) {
            const int before = settled;
            program->sign_out(false);
            EXPECT_TRUE(wait_until([&] { return settled > before; }));
        }
        program.reset();
        data_folder = kept_data_folder_;
    }

    // The attempt's result once it ended and its worker is done; -1 when that did not come within the bound.
    int sign_in_as(const QString& account, const QString& password, bool cancel = false)
    {
        const std::size_t before = results.size();
        SignIn::Request request;
        request.account = account;
        request.password = password;
        if (!program->sign_in().start(request))
            return -1;
        if (cancel)
            program->sign_in().cancel();
        if (!wait_until([&] { return results.size() > before && !program->sign_in().busy(); }))
            return -1;
        return results.back();
    }

    QTemporaryDir dir;
    LanSink sink;
    std::unique_ptr<Program> program;
    std::vector<int> results;
    int settled = 0;

private:
    QString kept_data_folder_;
};

TEST_F(ProgramLanAnnouncementTest, OnlyASuccessfulSignInAnnouncesTheOwnRecordOnce)
{
    ASSERT_EQ(sign_in_as(QStringLiteral("alice@example.com"), QStringLiteral("wrong-password")), SignIn::kFailed);
    // The login call answers late, so that the cancel lands while it runs.
    peers().server.script(50, testpeers::Scripted::delay(3000));
    ASSERT_EQ(sign_in_as(QStringLiteral("alice@example.com"), QStringLiteral("alice123"), true),
              SignIn::kCancelled);

    ASSERT_EQ(sign_in_as(QStringLiteral("alice@example.com"), QStringLiteral("alice123")), SignIn::kSignedIn);
    const std::string text = sink.receive();
    ASSERT_FALSE(text.empty()) << "a sign-in announced nothing";
    UserInformation_Model record;
    ASSERT_TRUE(read_archive_text(text, [&](ArchiveIn& ar) { ar >> record; })) << text;
    EXPECT_EQ(record.account(), "alice@example.com");
    EXPECT_NE(record.state(), 0) << "the record announced is not the signed-in one";

    // The engine goes once its announcements are out: what else waits in the socket came from these attempts.
    program->stop_peer_engine();
    EXPECT_EQ(sink.drain(), 0) << "more than one announcement for one sign-in, or one for a refused or cancelled one";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
