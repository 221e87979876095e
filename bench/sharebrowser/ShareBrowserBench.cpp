// A friend's folder of many entries opened in the share browser: the longest time the GUI thread did not
// answer (a 5 ms timer measuring its own lateness, from the request until the rows are made and the window has
// been idle for a while, then while the user scrolls to the end, three times unless a third argument says), and
// the time until the level shows, against the same requests made on a thread of their own in the same round.

#include "FakePeer.h"

#include "qt/GbkCodec.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "sharing/browser/ShareRequests.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"

#include "GuiStall.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using bench::median;
using bench::ms;
using bench::StallMeter;

std::string gbk(const char* utf8) { return to_gbk(QString::fromUtf8(utf8)); }

void run_for(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds (or two minutes pass); false on the time-out.
template <class Done>
bool run_until(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// With SHAREBROWSER_BENCH_TRACE=N, every event that held the GUI thread over N ms is named on stderr.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!tracing_ || depth_ > 0)
            return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const int type = event->type();
        // The receiver may be gone when the event is done (a single-shot timer's object).
        const char* name = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        if (clock.elapsed() > trace_ms_)
            std::fprintf(stderr, "slow event %d to %s: %lld ms\n", type, name,
                         static_cast<long long>(clock.elapsed()));
        return result;
    }

private:
    bool tracing_ = !qEnvironmentVariableIsEmpty("SHAREBROWSER_BENCH_TRACE");
    int depth_ = 0;
    int trace_ms_ = qEnvironmentVariableIntValue("SHAREBROWSER_BENCH_TRACE");
};

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int scrolls = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TracingApplication app(argc, argv);

    const std::string folder_type = gbk("文件夹");
    const char* types[] = {"TXT", "JPG", "PDF", "DOC", "ZIP"};
    std::vector<std::string> listing{folder_head_block(count, true)};
    for (int i = 0; i < count; ++i) {
        const std::string name = "file" + std::to_string(i) + "." + types[i % 5];
        listing.push_back(entry_block(make_entry(name, "/srv/big/" + name, i % 50 == 0 ? folder_type : types[i % 5], 0)));
    }
    const std::vector<std::string> shares{head_block(1),
                                          entry_block(make_entry("big", "/srv/big", folder_type, 1))};
    FakePeer peer;
    peer.script = [&](const std::string& text) {
        return parse_request(text, 2).command == 1 ? shares : listing;
    };
    VL_Warehouse_Model pool(peer.calls());
    const std::string key = "@C++3381|BENCH";

    std::vector<double> ratios, shown, references, stalls, open_stalls, scroll_stalls;
    std::vector<double> idle_stalls;
    for (int round = 1; round <= rounds; ++round) {
        // The floor: how late the timer is on this machine while nothing happens.
        {
            StallMeter idle;
            idle.start();
            run_for(1000);
            idle_stalls.push_back(idle.stop());
        }
        // The reference: the same folder request on a thread of its own, its entries parsed.
        double reference = -1;
        {
            auto session = std::make_shared<BrowseSession>(pool);
            QElapsedTimer clock;
            clock.start();
            std::thread([&] {
                std::vector<DK_Files> list;
                ShareRequests(session, key, "127.0.0.2").request_folder(list, "/srv/big", "me@example.com", false);
                reference = ms(clock);
            }).join();
            session->alive_marker = 0;
        }

        auto* browser = new ShareFilebrowse(nullptr, pool);
        ShareFilebrowse::Hooks hooks = browser->hooks();
        hooks.own_user = [] {
            UserInformation_Model own;
            own.set_account("me@example.com");
            own.set_ip("127.0.0.1");
            return own;
        };
        browser->set_hooks(hooks);
        browser->set_friend("127.0.0.2", key);
        browser->resize(700, 500);
        browser->show();
        QString path;
        QObject::connect(browser, &ShareFilebrowse::signal_changepath, [&](const QString& p) { path = p; });
        browser->home();
        if (!run_until([&] { return path == QStringLiteral("共享目录") && !browser->filling(); })) {
            std::fprintf(stderr, "sharebrowser_bench: the share list never came\n");
            return 1;
        }
        C_Table_Row* share = browser->table_widget()->rows().value(0);
        if (share == nullptr)
            return 1;
        StallMeter meter;
        meter.start();
        QElapsedTimer clock;
        clock.start();
        browser->slot_table_doubleclick(share);
        double listed = -1;
        if (!run_until([&] {
                if (listed < 0 && path == QStringLiteral("/srv/big"))
                    listed = ms(clock);
                return listed >= 0 && !browser->filling();
            })) {
            std::fprintf(stderr, "sharebrowser_bench: round %d: the folder never came\n", round);
            return 1;
        }
        run_for(500);
        const double open_stall = meter.stop();

        // The user scrolls to the end (three times unless told); each adds a batch.
        QScrollBar* bar = browser->table_widget()->rows_scroll_area()->verticalScrollBar();
        meter.start();
        for (int i = 0; i < scrolls; ++i) {
            run_until([&] { return bar->maximum() > 0; });
            bar->setValue(bar->maximum());
            run_until([&] { return !browser->filling(); });
            run_for(100);
        }
        const double scroll_stall = meter.stop();
        const int rows = browser->table_widget()->rows().size();
        delete browser;
        run_for(200);

        std::printf("round %d: requests alone %7.1f ms  level shown %7.1f ms  GUI stall %6.1f ms (opening) %6.1f ms "
                    "(scrolling, %d rows), idle %5.1f ms\n",
                    round, reference, listed, open_stall, scroll_stall, rows, idle_stalls.back());
        std::fflush(stdout);
        ratios.push_back(reference / listed);
        shown.push_back(listed);
        references.push_back(reference);
        stalls.push_back(std::max(open_stall, scroll_stall));
        open_stalls.push_back(open_stall);
        scroll_stalls.push_back(scroll_stall);
    }
    std::printf("level shown %.1f ms, requests alone %.1f ms (medians of %d rounds of %d entries)\n", median(shown),
                median(references), rounds, count);
    std::printf("an idle window's longest stall %.0f ms (median)\n", median(idle_stalls));
    std::printf("longest GUI stall while opening %.1f ms, while scrolling %.1f ms (medians)\n", median(open_stalls),
                median(scroll_stalls));
    std::printf("median ratio %.3f\n", median(ratios));
    std::printf("longest GUI stall %.0f ms\n", median(stalls));
    return 0;
}
