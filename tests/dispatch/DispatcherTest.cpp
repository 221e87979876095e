// The message router against recording targets: each message kind signed in and signed out, the split rules,
// print jobs (pages, settings record, duplicates, bounds) and printer announcements.
#include "program/MainDispatcher.h"

#include "StringArchive.h"
#include "printing/WaitingPrintJobs.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utime.h>
#include <string>
#include <vector>

namespace {

using Source = MainDispatcher::Source;

// The dispatcher hands its texts over in GBK; converting them lets the tests compare with the
// UTF-8 literals in this source.
std::string utf8(const std::string& gbk)
{
    return from_gbk(gbk).toStdString();
}

// Every target call as one line of text (UTF-8), in order.
struct Recorder {
    // 1 is signed in, 0 signed out. The target reads it on every call, so a test can change it
    // while a dispatcher is in use.
    int state = 1;
    bool logging_in = false;
    std::string own = "me@x.cn";
    // The user's reply to a friend request; false stands for declining it.
    bool answer = true;
    // What the discussion check returns for any room; with 0 the room is not entered.
    int discussion = 1;
    std::vector<std::string> calls;
    std::vector<std::string> traces;
    std::vector<std::string> print_logs;
    std::vector<Printfer_model> jobs;
    std::vector<std::string> settings;
    std::vector<UserSharePrint> printers;
    // A made-up handle that is never counted up: each wrapped socket yields 100, which the
    // expected "serve 100" and "close 100" rely on.
    int next_connection = 100;

    // The callbacks capture `this`, so the recorder must outlive the dispatcher that holds them
    // and must not be moved meanwhile.
    MainDispatcher::Targets targets()
    {
        MainDispatcher::Targets t;
        // Traces, like print log lines, go to lists of their own. They therefore never show up in
        // effects(), which compares actions only.
        t.trace = [this](const std::string& l) { traces.push_back(utf8(l)); };
        t.pipe_log = [this](const std::string& l) { calls.push_back("pipe_log " + utf8(l)); };
        t.trace_log = [this](const std::string& l) { calls.push_back("trace_log " + utf8(l)); };
        t.print_log = [this](const std::string& l) { print_logs.push_back(utf8(l)); };
        t.own_state = [this] { return state; };
        t.own_account = [this] { return own; };
        t.logging_in = [this] { return logging_in; };
        t.friend_login = [this](int k, const std::string& a, const std::string& i) {
            calls.push_back("friend_login " + std::to_string(k) + " " + a + " " + i);
        };
        t.friend_worker = [this](int k, const std::string& a, const std::string& b, const std::string& c) {
            calls.push_back("friend_worker " + std::to_string(k) + " " + a + " " + b + " " + c);
        };
        // The number is carried as a pointer and cast back in serve and close. It is never
        // dereferenced, so no real connection is needed.
        t.wrap_socket = [this](int socket) -> void* {
            calls.push_back("wrap " + std::to_string(socket));
            return reinterpret_cast<void*>(static_cast<std::intptr_t>(next_connection));
        };
        t.serve_connection = [this](void* c, const std::string& peer) {
            calls.push_back("serve " + std::to_string(reinterpret_cast<std::intptr_t>(c)) + " " + peer);
        };
        t.close_connection = [this](void* c) {
            calls.push_back("close " + std::to_string(reinterpret_cast<std::intptr_t>(c)));
        };
        t.sign_out_offline = [this] { calls.push_back("sign_out"); };
        t.auto_login = [this] { calls.push_back("auto_login"); };
        t.show_window = [this] { calls.push_back("show_window"); };
        t.open_printers_folder = [this] { calls.push_back("printers_folder"); };
        t.refresh_printer_page = [this] {
            calls.push_back("printer_page");
            return true;
        };
        t.count_print_job = [this] { calls.push_back("count_print"); };
        t.count_friend_request = [this] { calls.push_back("count_friend"); };
        // `jobs` and `settings` grow together, so the same index in both belongs to one print
        // call. The "print" entry keeps its place in the order of all calls.
        t.start_print = [this](const Printfer_model& job, const std::string& s) {
            calls.push_back("print");
            jobs.push_back(job);
            settings.push_back(s);
        };
        t.ask_friend_request = [this](const std::string& inviter) {
            calls.push_back("ask " + inviter);
            return answer;
        };
        t.balloon = [this](int k, const std::string& title, const std::string& text, const std::string& other) {
            calls.push_back("balloon " + std::to_string(k) + " " + utf8(title) + " " + utf8(text) + " " + other);
        };
        t.reload_friend_shares = [this](int code) { calls.push_back("reload_shares " + std::to_string(code)); };
        t.spool_select = [this] { calls.push_back("spool_select"); };
        t.data_refresh = [this](int code) { calls.push_back("data_refresh " + std::to_string(code)); };
        t.discussion_flag = [this](const std::string&) { return discussion; };
        t.enter_room = [this](const std::string& room) { calls.push_back("enter_room " + room); };
        t.update_friend_print_share = [this](const UserSharePrint& p) {
            calls.push_back("printer_update");
            printers.push_back(p);
        };
        t.share_file = [this](const std::string& path) { calls.push_back("share_file " + utf8(path)); };
        return t;
    }

    // The calls without the pipe log line every message writes.
    std::vector<std::string> effects() const
    {
        std::vector<std::string> out;
        // rfind with start 0 can match only at the beginning, so this drops lines that start with
        // "pipe_log " and keeps those that merely contain it.
        for (const std::string& c : calls)
            if (c.rfind("pipe_log ", 0) != 0)
                out.push_back(c);
        return out;
    }
    // The whole line must be equal; a part of a longer trace does not count.
    bool traced(const std::string& line) const
    {
        for (const std::string& t : traces)
            if (t == line)
                return true;
        return false;
    }
};

// Builds a new dispatcher for each message, so nothing remembered from an earlier one, such as the
// last print message, has an effect. The recorder is the caller's: running twice on the same one
// adds up its calls. Tests that need the memory create the dispatcher themselves.
std::vector<std::string> run(Recorder& r, const QByteArray& message, Source source = Source::Pipe)
{
    MainDispatcher d(r.targets());
    d.dispatch(message, source);
    return r.effects();
}

using Calls = std::vector<std::string>;
const std::string kRefused = "我还未登录，不处理这个消息";

// One message with the sign-in state and source it arrives under. `effects` is the complete list
// of actions in order, so an empty list means that nothing at all may happen.
struct Case {
    const char* message;
    int state;
    Calls effects;
    std::string trace; // a line that must have been traced ("" none required)
    Source source = Source::Pipe;
};

TEST(MainDispatcher, EveryKindSignedInAndOut)
{
    const std::vector<Case> cases = {
        {"login#bob@x.cn,ID1", 1, {"friend_login 1 bob@x.cn ID1"}, ""},
        {"login#bob@x.cn,ID1", 0, {}, "login#" + kRefused},
        {"login#no-comma", 1, {}, ""},
        {"login", 1, {}, ""},
        {"logout#bob@x.cn,ID1", 1, {"friend_login 2 bob@x.cn ID1"}, ""},
        {"logout#bob@x.cn,ID1", 0, {}, "logout#" + kRefused},
        // A paired socket is served while signed in, and closed (freed) while signed out.
        {"sock#12,peer-text", 1, {"wrap 12", "serve 100 peer-text"}, ""},
        {"sock#12,peer-text", 0, {"wrap 12", "close 100"}, "sock#" + kRefused},
        {"sock#abc,peer", 1, {"wrap 0", "serve 100 peer"}, ""},
        {"sock#12", 1, {}, ""},
        {"deletegroupmember#p0,p1", 1, {"friend_worker 6 me@x.cn p1 p0"}, ""},
        {"deletegroupmember#p0,p1", 0, {}, "deletegroupmember#" + kRefused},
        {"addgroupmember#p0,p1,p2", 1, {"friend_worker 7 me@x.cn p1 p0"}, ""},
        {"addgroupmember#p0,p1", 1, {}, ""},
        {"addgroupmember#p0,p1,p2", 0, {}, "addgroupmember#" + kRefused},
        {"deletegroup#p0,p1", 1, {"friend_worker 8 p1 p1 p1"}, ""},
        {"deletegroup#p0,p1", 0, {}, "deletegroup#" + kRefused},
        // Only the server's own "offline", handed over by the network library, signs the user out; a text the
        // server relays for another client ("msg#offline") signs nobody out, whoever handed it over.
        {"offline", 1, {"sign_out"}, "", Source::Library},
        {"offline", 0, {"sign_out"}, "", Source::Library},
        {"offline", 1, {}, "offline#只接受网络库的下线消息", Source::Pipe},
        {"offline", 1, {}, "offline#只接受网络库的下线消息", Source::Replay},
        {"offline", 1, {}, "offline#只接受网络库的下线消息", Source::Datagram},
        {"offline", 1, {}, "offline#只接受网络库的下线消息", Source::Spool},
        {"msg#offline", 1, {}, "msg#offline#不接受转发的下线消息", Source::Library},
        {"msg#offline", 1, {}, "msg#offline#不接受转发的下线消息", Source::Pipe},
        {"msg#offline", 1, {}, "msg#offline#不接受转发的下线消息", Source::Replay},
        {"msg#offline", 1, {}, "msg#offline#不接受转发的下线消息", Source::Datagram},
        // The library's datagrams carry no local requests.
        {"Duvrekprinter#1", 1, {}, "", Source::Library},
        {"shareFile#/etc", 1, {}, "", Source::Library},
        {"networkisok", 0, {"auto_login"}, ""},
        {"networkisok", 1, {}, "消息忽略"},
        {"Duvrekprinter#1", 1, {"show_window", "printer_page", "printers_folder"}, ""},
        {"Duvrekprinter#2", 1, {"show_window", "printer_page"}, ""},
        {"Duvrekprinter#1", 0, {}, "Duvrekprinter#" + kRefused},
        {"Duvrekprinter#7", 1, {}, ""},
        {"Duvrekprinter#0#too#few", 1, {}, ""},
        {"Duvrekprinter#1", 1, {}, "", Source::Datagram},
        {"shareFile#/home/u/文档", 0, {"share_file /home/u/文档"}, ""},
        {"shareFile", 1, {}, ""},
        {"shareFile#/etc", 1, {}, "", Source::Datagram},
        // A job that waited in the spool folder is a local request too; a share request is the pipe's alone.
        {"Duvrekprinter#2", 1, {"show_window", "printer_page"}, "", Source::Spool},
        {"shareFile#/etc", 1, {}, "", Source::Spool},
        // "msg": the sub-kind is the first ","-part of the second field.
        {"msg#HaveNewFriends#", 1, {"friend_worker 2 HaveNewFriends HaveNewFriends HaveNewFriends"}, ""},
        {"msg#HaveNewFriends#", 0, {"friend_worker 2 HaveNewFriends HaveNewFriends HaveNewFriends"}, ""},
        {"msg#MsgOfAddFriend,bob@x.cn,me@x.cn,", 1,
         {"show_window", "count_friend", "ask bob@x.cn", "friend_worker 1 bob@x.cn me@x.cn MsgOfAddFriend"}, ""},
        {"msg#MsgOfAddFriend,bob@x.cn,me@x.cn", 1, {}, ""},
        {"msg#MsgOfAddGroupMember,g,me@x.cn", 1, {}, ""},
        {"msg#fileshare,新共享", 1, {"balloon 2 文件共享 新共享 other", "reload_shares 0"}, ""},
        {"msg#fileshare", 1, {}, ""},
        {"msg#PRINT_QUEUE", 0, {"spool_select"}, ""},
        {"msg#GROUP_PRINTER,20", 1, {"trace_log msg#GROUP_PRINTER,20", "data_refresh 20"}, ""},
        {"msg#GROUP_PRINTER,abc", 1, {"trace_log msg#GROUP_PRINTER,abc", "data_refresh 0"}, ""},
        {"msg#addshareroom,R7", 1, {"enter_room R7"}, "加入房间roomid_:R7"},
        {"msg#SOMETHING,else", 1, {}, ""},
        {"msg", 1, {}, ""},
        {"bogus#1", 1, {}, "Other#" + kRefused},
        {"", 0, {}, "Other#" + kRefused},
    };
    for (const Case& c : cases) {
        // A new recorder per row keeps the calls of one message out of the next comparison.
        Recorder r;
        r.state = c.state;
        EXPECT_EQ(run(r, QByteArray(c.message), c.source), c.effects)
            << c.message << " state " << c.state << " source " << static_cast<int>(c.source);
        if (!c.trace.empty()) {
            EXPECT_TRUE(r.traced(c.trace)) << c.message << " should trace " << c.trace;
        }
        // Stops the test here if nothing was recorded, since front() on an empty vector is
        // undefined.
        ASSERT_FALSE(r.calls.empty());
        // Holds for refused, malformed and empty messages too, so the log line has to be written
        // before any check of state or source.
        EXPECT_EQ(r.calls.front(), "pipe_log " + std::string(c.message)) << "every message is logged first";
    }
}

TEST(MainDispatcher, QuestionsAndRoomsFollowTheirAnswers)
{
    Recorder cancel;
    cancel.answer = false;
    // The window is shown and the request counted before the question is asked; declining only
    // leaves out the friend_worker call.
    EXPECT_EQ(run(cancel, "msg#MsgOfAddFriend,bob@x.cn,me@x.cn,"),
              (Calls{"show_window", "count_friend", "ask bob@x.cn"}));

    // The offline replay names the own account first: the question names the other one.
    Recorder replay;
    EXPECT_EQ(run(replay, QByteArray::fromStdString(to_gbk(QStringLiteral("msg#MsgOfAddFriend,me@x.cn,bob@x.cn,y#"))),
                  Source::Replay),
              (Calls{"show_window", "count_friend", "ask bob@x.cn", "friend_worker 1 bob@x.cn me@x.cn MsgOfAddFriend"}));

    Recorder no_room;
    no_room.discussion = 0;
    EXPECT_EQ(run(no_room, "msg#addshareroom,R7"), Calls{});
    // The trace is written even when the room is then not entered, so it does not prove that the
    // user joined.
    EXPECT_TRUE(no_room.traced("加入房间roomid_:R7"));

    Recorder logging;
    logging.state = 0;
    // Signed out alone would start a login, as in the table above. A login already under way must
    // keep a second one from starting, and the message is traced as ignored.
    logging.logging_in = true;
    EXPECT_EQ(run(logging, "networkisok"), Calls{});
    EXPECT_TRUE(logging.traced("消息忽略"));
}

TEST(MainDispatcher, TextIsHandledInTheEightBitCodePage)
{
    // A UTF-8 message is converted; a replayed one is already 8-bit and stays as it is.
    Recorder r;
    run(r, QByteArray("msg#fileshare,") + QStringLiteral("共享了《报告》").toUtf8());
    Recorder replay;
    run(replay, QByteArray::fromStdString(to_gbk(QStringLiteral("msg#fileshare,共享了《报告》"))), Source::Replay);
    EXPECT_EQ(r.effects(), replay.effects());
    // Equality alone would also hold if both texts were garbled in the same way, so one of them is
    // compared with the readable result.
    EXPECT_EQ(r.effects().front(), "balloon 2 文件共享 共享了《报告》 other");
}

// ---- print jobs ----

// "Duvrekprinter#0#<page file>#<doc>#x#<owner>#<printer>#<copies>#<size>#" + settings bytes, in one
// 1025-byte buffer.
QByteArray print_message(const QString& page_file, const QString& document, int copies_in_settings,
                         const std::string& size_text, const std::string& extra_tail = {})
{
    // The settings record is 220 bytes, zero except for those set below.
    std::string settings(220, '\0');
    settings[0] = 'H'; // the device name's first UTF-16 letter, then its NUL byte
    // The copy count takes two bytes, low byte first: 3 is stored as 03 00. It is separate from
    // the fixed "3" in the message text, so a test can tell which of the two is used.
    settings[86] = static_cast<char>(copies_in_settings & 0xff);
    settings[87] = static_cast<char>((copies_in_settings >> 8) & 0xff);
    // Overwrites the first bytes instead of inserting, so the record stays 220 bytes long and the
    // copy count stays at 86. A four-byte tail also replaces the 'H'.
    if (!extra_tail.empty())
        settings.replace(0, extra_tail.size(), extra_tail);
    QByteArray text = "Duvrekprinter#0#" + page_file.toUtf8() + "#" + document.toUtf8() + "#x#owner@x.cn#HP 1020#3#"
                      + QByteArray::fromStdString(size_text) + "#";
    // The length is given because the record holds NUL bytes; appending it as a plain C string
    // would end after the 'H'.
    text.append(settings.data(), static_cast<int>(settings.size()));
    // The message is always brought to the buffer size, whatever its texts take up. A long one is
    // therefore cut off inside its settings record.
    text.resize(MainDispatcher::kBufferSize);
    return text;
}

TEST(MainDispatcher, PrintJobPagesFromPicturesAndCopies)
{
    struct P {
        const char* picture;
        int copies;
        int pages;
    };
    // The picture's file name is a number that is divided by the copies in the settings record,
    // rounding down, with at least one page: 6 and 3 give 2, 7 and 2 give 3, and "x" reads as 0
    // and gives 1. A count of 0 copies works like 1, so 6 stays 6. Using the text's fixed 3 there
    // would give 2.
    for (const P& p : std::vector<P>{{"6", 3, 2}, {"6", 0, 6}, {"0", 0, 1}, {"0", 2, 1}, {"7", 2, 3}, {"x", 1, 1}}) {
        Recorder r;
        run(r, print_message(QStringLiteral("/spool/job1/") + p.picture, QStringLiteral("doc"), p.copies, "220"));
        ASSERT_EQ(r.jobs.size(), 1u) << p.picture;
        EXPECT_EQ(r.jobs[0].value(), p.pages) << p.picture << "/" << p.copies;
    }
}

TEST(MainDispatcher, PrintJobCarriesItsFieldsAndSettingsRecord)
{
    Recorder r;
    // A Chinese document name, then settings bytes holding "#" and bytes above 0x7f before their first NUL.
    const std::string odd_tail = "#\x80\xff#";
    const QByteArray message = print_message(QStringLiteral("/spool/任务/6.emf"), QStringLiteral("年度报告"), 3, "220",
                                             odd_tail);
    run(r, message);
    ASSERT_EQ(r.jobs.size(), 1u);
    const Printfer_model& job = r.jobs[0];
    EXPECT_EQ(job.text1(), "HP 1020");
    EXPECT_EQ(job.text2(), "owner@x.cn");
    // Only the folder is handed on, with its closing slash. The file name "6.emf" has served its
    // purpose as the number in the page count.
    EXPECT_EQ(from_gbk(job.text3()), QStringLiteral("/spool/任务/"));
    EXPECT_EQ(from_gbk(job.text4()), QStringLiteral("年度报告"));
    // 6 pictures divided by the 3 copies of the settings record.
    EXPECT_EQ(job.value(), 2);
    ASSERT_EQ(r.settings[0].size(), 220u);
    // The record starts right after the size field and its "#", four characters from where "220#"
    // begins.
    const int start = message.indexOf("220#") + 4;
    EXPECT_EQ(r.settings[0], std::string(message.constData() + start, 220)) << "the raw bytes, unconverted";
    // The line names the folder, the picture total 6, the copies from the settings record and last
    // the copies from the message text.
    EXPECT_EQ(r.print_logs, (std::vector<std::string>{"管道打印记录-/spool/任务/-生成的图片总数-6-结构体的cop-3-管道cop-3"}));
    EXPECT_EQ(r.effects(), (Calls{"count_print", "print"}));

    // A shorter record is zero-filled to 220 bytes.
    Recorder shorter;
    run(shorter, print_message(QStringLiteral("/spool/j/4"), QStringLiteral("d"), 0, "100"));
    ASSERT_EQ(shorter.settings.size(), 1u);
    // Comparing with 120 zeros also fixes the full length: 100 declared bytes and 120 of fill make
    // 220.
    EXPECT_EQ(shorter.settings[0].substr(100), std::string(120, '\0'));
}

TEST(MainDispatcher, RepeatedPrintMessageIsDroppedOnce)
{
    Recorder r;
    // One dispatcher for the whole test, because it is the one that remembers the last print
    // message.
    MainDispatcher d(r.targets());
    const QByteArray first = print_message(QStringLiteral("/spool/a/2"), QStringLiteral("doc"), 1, "220");
    const QByteArray second = print_message(QStringLiteral("/spool/b/2"), QStringLiteral("doc"), 1, "220");
    d.dispatch(first);
    d.dispatch(first);
    EXPECT_TRUE(r.traced("重复的打印消息"));
    d.dispatch(second);
    d.dispatch(first);
    // Of four messages only the second is dropped. The comparison is with the latest message
    // alone, so once `second` has come between, `first` prints again: 3 jobs.
    EXPECT_EQ(r.jobs.size(), 3u);
    // constData() is read here as a C string and ends at the first NUL, right after the 'H' of the
    // settings. The remembered message is thus the text part in GBK plus that letter.
    EXPECT_EQ(from_gbk(d.last_print_message()), QString::fromUtf8(first.constData()));
}

TEST(MainDispatcher, PrintSettingsOutOfBoundsDropTheMessage)
{
    // The sizes 0 and 221 lie just outside the accepted range of 1 to 220. Unreadable text is
    // refused like 0.
    for (const std::string size : {"0", "221", "-5", "abc", "99999"}) {
        Recorder r;
        run(r, print_message(QStringLiteral("/spool/a/2"), QStringLiteral("doc"), 1, size));
        EXPECT_TRUE(r.jobs.empty()) << size;
        EXPECT_EQ(r.print_logs.size(), 1u) << size << ": one line tells why";
        // A refused job is not counted either: count_print must come after the check of the size.
        EXPECT_EQ(r.effects(), Calls{}) << size;
    }
    // A record that would run past the 1025-byte buffer.
    const QString long_folder = QStringLiteral("/spool/") + QString(850, QLatin1Char('n')) + QStringLiteral("/2");
    Recorder past;
    // The text before the record takes 907 bytes, 859 of them the path, so a record of 220 bytes
    // would end at 1127. Only 118 bytes are left in the buffer, and the job is refused although
    // 220 is an accepted size.
    run(past, print_message(long_folder, QStringLiteral("doc"), 1, "220"));
    EXPECT_TRUE(past.jobs.empty());
    EXPECT_EQ(past.print_logs.size(), 1u);
}

// ---- printer announcements ----

std::string announcement(int state, const std::string& name, bool with_tail)
{
    StringArchive a(std::string{});
    // The fields have no names and are told apart by position alone, so this order has to match
    // the one the dispatcher reads in.
    a.write_string("duvrek");
    a.write_int(1002);
    a.write_int(state);
    a.write_string("owner@x.cn");
    a.write_string("@C++3381|KEY");
    a.write_string(name);
    // Leaving out the last two fields gives the shorter form, for which the dispatcher fills in
    // its own values.
    if (with_tail) {
        a.write_int(5);
        a.write_string(to_gbk(QStringLiteral("前台打印机")));
    }
    return a.text();
}

// The announcement is written in the 8-bit code page and travels as UTF-8, like every relayed text.
QByteArray relayed(const std::string& gbk_message)
{
    // The conversion changes the byte count: the five characters of "前台打印机" take 10 bytes in GBK
    // and 15 in UTF-8. The dispatcher has to convert back before it reads the archive.
    return from_gbk(gbk_message).toUtf8();
}

TEST(MainDispatcher, PrinterAnnouncements)
{
    Recorder full;
    run(full, relayed("msg#printshare," + announcement(1, "HP", true) + ","));
    ASSERT_EQ(full.printers.size(), 1u);
    EXPECT_EQ(full.printers[0].owner_account(), "owner@x.cn");
    EXPECT_EQ(full.printers[0].owner_instance(), "@C++3381|KEY");
    EXPECT_EQ(full.printers[0].printer_name(), "HP");
    EXPECT_EQ(from_gbk(full.printers[0].text4()), QStringLiteral("前台打印机"));
    // The two numbers are easily swapped: int5 is the 5 from the end of the announcement, int7 the
    // state near its beginning.
    EXPECT_EQ(full.printers[0].int5(), 5);
    EXPECT_EQ(full.printers[0].int7(), 1);

    Recorder older;
    run(older, relayed("msg#printshare," + announcement(2, "HP", false) + ","));
    ASSERT_EQ(older.printers.size(), 1u);
    EXPECT_EQ(older.printers[0].int5(), 1) << "a missing int counts as 1";
    EXPECT_EQ(older.printers[0].text4(), "HP") << "a missing display text is the name";
    EXPECT_EQ(older.printers[0].int7(), 2) << "state 2 is handed on: the list update only removes";

    // A printer name holding "," still reads whole.
    Recorder comma;
    // The comma that separates the sub-kind must not go on to split the archive behind it, or the
    // name would end at "HP".
    run(comma, relayed("msg#printshare," + announcement(1, "HP,Floor 2", true) + ","));
    ASSERT_EQ(comma.printers.size(), 1u);
    EXPECT_EQ(comma.printers[0].printer_name(), "HP,Floor 2");

    Recorder garbage;
    // This text has a proper archive header but no "duvrek" as its first string. The next one has
    // no header and starts with a number too large for a signed 32-bit int. Neither may yield a
    // printer.
    run(garbage, "msg#printshare,22 serialization::archive 10 6 other,");
    run(garbage, "msg#printshare,4000000000 x,");
    EXPECT_TRUE(garbage.printers.empty());
}

} // namespace

// A virtual-printer job whose folder holds its message: it is handed on once, whether it comes by the pipe
// while somebody is signed in or is found waiting at the next sign-in, and waiting jobs go oldest first.
TEST(MainDispatcher, AWaitingPrintJobIsHandedOnOnce)
{
    // The folder and the jobs in it are removed when this object goes out of scope, so it has to
    // outlive every scan below.
    QTemporaryDir spool;
    auto make_job = [&](const QString& name, long mtime) {
        const QString folder = spool.path() + "/" + name;
        QDir().mkpath(folder);
        const QByteArray message = print_message(folder + "/2.bmp", name, 1, "220");
        QFile file(folder + "/" + waiting_print_jobs::kMessageFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file holds the message only up to the end of its settings record, without the
        // padding to the buffer size. The waiting copy is therefore shorter than the returned one,
        // yet both stand for the same job.
        file.write(message.left(message.indexOf("220#") + 4 + 220));
        file.close();
        // Times are set explicitly so that the order does not depend on how fast the files were
        // created.
        const utimbuf times{mtime, mtime};
        ::utime(QFile::encodeName(file.fileName()).constData(), &times);
        return message;
    };

    // Signed in: the pipe hands it on, and the sign-in scan finds nothing more.
    {
        const QByteArray message = make_job("jobA", 1000);
        Recorder r;
        MainDispatcher d(r.targets());
        d.dispatch(message, Source::Pipe);
        EXPECT_EQ(r.jobs.size(), 1u);
        // The scan finds nothing because handing the job on has claimed it in its folder.
        EXPECT_TRUE(waiting_print_jobs::messages(spool.path()).empty());
        Recorder late;
        // run() uses a new dispatcher that has no last message to compare with, so the drop can
        // only come from the claim kept in the folder.
        run(late, message);
        EXPECT_TRUE(late.jobs.empty()) << "claimed already";
    }

    // Signed out: the jobs wait; the sign-in hands each on once, oldest first.
    make_job("jobC", 3000);
    // Created after jobC but with the earlier time, so "oldest first" cannot pass by order of
    // creation.
    const QByteArray older = make_job("jobB", 2000);
    Recorder r;
    r.state = 0;
    // The same dispatcher sees jobB twice, refused now and accepted later. A refusal must neither
    // claim the job nor remember it as the last message, or the second try would be dropped as a
    // repeat.
    MainDispatcher d(r.targets());
    d.dispatch(older, Source::Pipe);
    EXPECT_TRUE(r.jobs.empty());
    // Signing in needs no new dispatcher, because the state is asked for again with each message.
    r.state = 1;
    const std::vector<QByteArray> waiting = waiting_print_jobs::messages(spool.path());
    // Both are still waiting: the refused pipe message left jobB unclaimed.
    ASSERT_EQ(waiting.size(), 2u);
    for (const QByteArray& message : waiting)
        d.dispatch(message, Source::Spool);
    ASSERT_EQ(r.jobs.size(), 2u);
    // The document name was set to the job's name, so text4 tells which job came first.
    EXPECT_EQ(r.jobs[0].text4(), "jobB");
    EXPECT_EQ(r.jobs[1].text4(), "jobC");
    EXPECT_TRUE(waiting_print_jobs::messages(spool.path()).empty());
    Recorder again;
    // The pipe's copy of jobB, arriving after the spool copy was printed, must not print it again.
    run(again, older);
    EXPECT_TRUE(again.jobs.empty());

    // A job folder without the backend's message (another sender of the pipe) is not held back.
    Recorder other;
    // This folder was never created, so there is no message file to claim. The job must still
    // print, or senders that leave no such file could not print at all.
    run(other, print_message(spool.path() + "/plain/2.bmp", "plain", 1, "220"));
    EXPECT_EQ(other.jobs.size(), 1u);
}
