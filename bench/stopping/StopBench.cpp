// A sign-out and a quit of the program while its workers are inside slow calls: a friend-list fetch against the
// call-server test peer, which answers each request just under the call's time limit, and a print job whose
// upload is stuck because the friend's client stopped reading. The longest time the GUI thread did not answer
// (a 5 ms timer measuring its own lateness) from the sign-out until it settled and from the quit until its
// finish, against the wait itself (how long the sign-out took to settle and the quit to finish, measured in the
// same round): the ratio of the wait to the longest stall is 1 for a thread frozen through the wait, higher is
// better. An idle event loop's longest stall over as long is printed beside it.

#include "CallServerPeer.h"
#include "DynamicLibrary.h"
#include "HeadlessProgram.h"
#include "StuckPrintFriend.h"
#include "UdtIo.h"

#include "core/facade/SYSTEM_DK.h"
#include "qt/GbkCodec.h"

#include "GuiStall.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using bench::median;
using bench::StallMeter;

constexpr int kCallLimitMs = 3000;
constexpr int kAnswerDelayMs = 2800;

// Runs the event loop until done() holds (checked every millisecond) or a minute passed.
template <class Done>
void run_until(Done done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

struct Round {
    double sign_out_stall = -1;
    double sign_out_ms = -1;
    double quit_stall = -1;
    double quit_ms = -1;
    double idle_stall = -1;
};

class Bench {
public:
    Bench(testpeers::CallServerPeer& server, const DynamicLibrary& library, const SYSTEM_DK& facade)
        : server_(server)
        , library_(library)
        , facade_(facade)
    {
    }

    Round round()
    {
        Round result;
        QTemporaryDir dir;
        const QString spool = dir.path() + QStringLiteral("/PrintSpool");
        auto peer = std::make_shared<StuckPrintFriend>();
        Program::Services s = headless(dir.path() + QStringLiteral("/pipe"));
        s.spool_root = spool;
        s.print_calls.connect = [peer](const std::string&, const std::string&) {
            return std::make_unique<StuckPrintConnection>(peer);
        };
        s.print_calls.compress = [](const QString&, const QString& zip) {
            QFile file(zip);
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray(8000, 'z')) == 8000;
        };
        s.print_calls.spool_add = [](PrintQueueModel) { return true; };
        s.print_calls.trace = [](const std::string&) {};
        s.print_calls.log = [](const std::string&) {};
        s.print_calls.balloon = [](const std::string&) {};
        auto program = std::make_unique<Program>(s);
        bool failed = false;
        program->find_network(failed);
        program->start();
        // The program's sign-out ends the session through the library the bench signed in with.
        SignIn::Services through = program->sign_in().services();
        through.library = &library_;
        program->sign_in().set_services(through);
        int finished = 0;
        int settled = 0;
        ProgramControl::WindowSteps stages;
        stages.finish = [&finished] { ++finished; };
        program->attach_window(nullptr, stages);
        QObject::connect(program.get(), &Program::sign_out_settled, [&settled] { ++settled; });

        StallMeter meter;
        sign_in(*program);
        load(*program, spool, *peer);
        meter.start();
        program->sign_out(false);
        run_until([&] { return settled == 1; });
        result.sign_out_ms = meter.elapsed();
        result.sign_out_stall = meter.stop();

        peer->release();
        run_until([&] { return program->dispatch_workers().running() == 0; });
        peer->reset();
        sign_in(*program);
        load(*program, spool, *peer);
        meter.start();
        program->quit();
        run_until([&] { return finished == 1; });
        result.quit_ms = meter.elapsed();
        result.quit_stall = meter.stop();

        meter.start();
        QEventLoop idle;
        QTimer::singleShot(static_cast<int>(std::max(result.sign_out_ms, result.quit_ms)), &idle, &QEventLoop::quit);
        idle.exec();
        result.idle_stall = meter.stop();

        peer->release();
        program.reset();
        return result;
    }

private:
    void sign_in(Program& program)
    {
        std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
            messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
        facade_.log_in("ann@ex.com", "pw-ann", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                       messages.get(), pending.get(), machines.get());
        instance_ = id.get();
        ManageNetObj* net = program.network();
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account("ann@ex.com");
        own.set_instance_id(instance_);
        own.set_state(1);
        net->set_my_user_info(own);
        UserInformation_Model owner;
        owner.set_account("bob@ex.com");
        owner.set_instance_id("@C++3381|FRIENDPRINTS");
        owner.set_state(1);
        net->lock_friend_list();
        net->friend_list().push_back(owner);
        net->unlock_friend_list();
        net->set_signed_in(true);
    }

    // The slow friend-list fetch and the stuck print job, each on a dispatcher's worker, inside their calls.
    void load(Program& program, const QString& spool, StuckPrintFriend& peer)
    {
        using testpeers::Scripted;
        for (int command : {23, 68, 66})
            server_.script(command, Scripted::delay(kAnswerDelayMs));
        ManageNetObj* net = program.network();
        const SYSTEM_DK& facade = facade_;
        program.dispatch_workers().start([net, &facade] { facade.get_friend_list("ann@ex.com", 2, *net); });
        const QString folder = spool + QStringLiteral("/job%1").arg(++jobs_);
        QDir().mkpath(folder);
        QFile page(folder + QStringLiteral("/1.bmp"));
        if (page.open(QIODevice::WriteOnly))
            page.write("BM");
        page.close();
        Printfer_model job("Laser", "bob@ex.com", "report");
        job.set_text3((folder + QLatin1Char('/')).toStdString());
        job.set_value(1);
        Program* p = &program;
        program.dispatch_workers().start([p, job] { p->forward_print(job, std::string()); });
        run_until([&] { return peer.stuck.load(); });
    }

    testpeers::CallServerPeer& server_;
    const DynamicLibrary& library_;
    const SYSTEM_DK& facade_;
    std::string instance_;
    int jobs_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto server = testpeers::CallServerPeer::start_on_free_loopback();
    if (!server) {
        std::fprintf(stderr, "no free loopback address for the call-server test peer\n");
        return 1;
    }
    setenv("VARBOLINTE_SERVER", server->address().c_str(), 1);
    unsetenv("VARBOLINTE_BIND");
    auto& state = server->state();
    state.add_account({"ann@ex.com", "pw-ann", "Ann", "", "", "default.png", "7", "0", 0});
    state.add_account({"bob@ex.com", "pw-bob", "Bob", "", "", "default.png", "8", "0", 0});
    state.make_friends("ann@ex.com", "bob@ex.com");
    dknet::set_io_timeout_ms(kCallLimitMs);
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    if (!library.loaded()) {
        std::fprintf(stderr, "VL_cont: %s\n", library.error().c_str());
        return 1;
    }
    static const SYSTEM_DK facade(library);

    Bench bench(*server, library, facade);
    std::vector<double> sign_out_stalls, sign_out_times, quit_stalls, quit_times, idle_stalls, ratios;
    for (int i = 0; i < rounds; ++i) {
        const Round r = bench.round();
        sign_out_stalls.push_back(r.sign_out_stall);
        sign_out_times.push_back(r.sign_out_ms);
        quit_stalls.push_back(r.quit_stall);
        quit_times.push_back(r.quit_ms);
        idle_stalls.push_back(r.idle_stall);
        ratios.push_back(std::min(r.sign_out_ms / std::max(r.sign_out_stall, 1.0),
                                  r.quit_ms / std::max(r.quit_stall, 1.0)));
        std::printf("round %d: sign-out %.1f ms (settled after %.0f ms), quit %.1f ms (finished after %.0f ms), "
                    "idle %.1f ms\n",
                    i + 1, r.sign_out_stall, r.sign_out_ms, r.quit_stall, r.quit_ms, r.idle_stall);
        std::fflush(stdout);
    }
    std::printf("friend list answered after %d ms of a %d ms limit; the workers' deadline %d ms (medians of %d "
                "rounds)\n",
                kAnswerDelayMs, kCallLimitMs, Program::kStopDeadlineMs, rounds);
    std::printf("sign-out: longest GUI stall %.0f ms (settled after %.0f ms)\n", median(sign_out_stalls),
                median(sign_out_times));
    std::printf("quit: longest GUI stall %.0f ms (finished after %.0f ms)\n", median(quit_stalls), median(quit_times));
    std::printf("idle event loop: longest GUI stall %.0f ms\n", median(idle_stalls));
    std::printf("median ratio %.1f\n", median(ratios));
    std::fflush(stdout);
    // Workers left inside their calls end with the process, as the program leaves.
    std::_Exit(0);
}
