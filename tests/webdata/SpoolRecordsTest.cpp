// The spool records against the web API test peer: the sign-in read fills the waiting and finished lists, an
// add posts its twelve fields in order and reads again, updates post exactly their two fields, a read while
// another waits sends nothing, and form values arrive exactly as they were sent.

#include "WebDataFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testpeers::WebRequest;

// Builds a record in the shape the web API stores. The key fields read "K-" plus the address and
// so differ from the sign-in key AMYKEY01; the tests still get these records, which shows that the
// addresses tie them to the user. page_num is a number here and text in the model.
Json::Value spool_record(const std::string& uuid, const std::string& from, const std::string& to, int status)
{
    Json::Value record(Json::objectValue);
    record["uuid"] = uuid;
    record["origin_email"] = from;
    record["accept_email"] = to;
    record["origin_uuid"] = "K-" + from;
    record["accept_uuid"] = "K-" + to;
    record["printer_name"] = "HP_LaserJet_1020";
    record["printer_uuid"] = "HP_LaserJet_1020";
    record["file_name"] = "报告 " + uuid + ".doc";
    record["file_path"] = "";
    record["page_num"] = 3;
    record["print_time"] = "";
    record["create_at"] = "2026-12-01 08:00:00";
    record["status"] = status;
    record["status_time"] = "2026-12-01 08:00:00";
    record["file_client_path"] = "C:/docs/" + uuid;
    return record;
}

// The keys of a form body in the order they were sent.
std::vector<std::string> keys_in_order(const std::string& body)
{
    // Needed because the parsed form is looked up by key and does not show the order in which the
    // fields were sent.
    std::vector<std::string> keys;
    std::size_t start = 0;
    // With <= an empty body or a closing '&' still gives one empty key. For "a=1&b=2", size 7,
    // start goes 0, 4, 8 and the loop ends with a and b.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        // A pair without '=' is taken whole as its key, since find() then returns npos.
        keys.push_back(pair.substr(0, pair.find('=')));
        start = end + 1;
    }
    return keys;
}

// Reduces the requests to their paths, in order of arrival, so that a test can compare a whole
// exchange. The paths carry no closing slash, although received() is asked with one.
std::vector<std::string> paths(const std::vector<WebRequest>& requests)
{
    std::vector<std::string> out;
    for (const WebRequest& request : requests)
        out.push_back(request.path);
    return out;
}

using SpoolRecords = WebDataTest;

TEST_F(SpoolRecords, SignInReadFillsWaitingAndFinished)
{
    // Five records for Amy's read: status 1 is waiting, 2 and 3 are finished, 0 is in neither
    // list. The last one is between two other people and never reaches her, which leaves four.
    web.state().add_spool(spool_record("sent2", "amy@x.com", "bob@x.com", 2));
    web.state().add_spool(spool_record("got1", "bob@x.com", "amy@x.com", 1));
    web.state().add_spool(spool_record("got3", "bob@x.com", "amy@x.com", 3));
    web.state().add_spool(spool_record("got0", "bob@x.com", "amy@x.com", 0));
    web.state().add_spool(spool_record("other", "bob@x.com", "carl@x.com", 1));

    PrintQueueDataDriver& driver = PrintQueueDataDriver::instance();
    ASSERT_TRUE(driver.spool_select());
    const std::vector<WebRequest> reads = web.received("spool/select/");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].form().at("email"), "amy@x.com");
    EXPECT_EQ(reads[0].form().at("mac"), "AMYKEY01");
    // Asking also resets the mark, so the second call gives false until another read succeeds.
    EXPECT_TRUE(driver.take_changed());
    EXPECT_FALSE(driver.take_changed());

    QList<PrintQueueModel> waiting;
    QList<PrintQueueModel> finished;
    driver.collect_pending(waiting);
    driver.collect_finished(finished);
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting[0].uuid, "got1");
    // 1 marks a job that came to the signed-in user and 0 one that the user sent.
    EXPECT_EQ(waiting[0].direction, 1);
    EXPECT_EQ(waiting[0].file_name, QStringLiteral("报告 got1.doc"));
    EXPECT_EQ(waiting[0].page_num, "3");
    EXPECT_EQ(waiting[0].file_client_path, "C:/docs/got1");
    ASSERT_EQ(finished.size(), 2);
    // Sent and received jobs share the finished list, in the order in which the web API holds
    // them.
    EXPECT_EQ(finished[0].uuid, "sent2");
    EXPECT_EQ(finished[0].direction, 0);
    EXPECT_EQ(finished[1].uuid, "got3");
    EXPECT_EQ(finished[1].direction, 1);
    EXPECT_EQ(driver.spool_list().size(), 4) << "status 0 is kept but listed in neither";

    // A failed read keeps the list and does not mark it changed.
    web.script("spool/select/", testpeers::WebScript::reply(200, R"({"status":1})"));
    EXPECT_FALSE(driver.spool_select());
    EXPECT_FALSE(driver.take_changed());
    EXPECT_EQ(driver.spool_list().size(), 4);
}

TEST_F(SpoolRecords, AddPostsTwelveFieldsInOrderAndReadsAgain)
{
    PrintQueueModel record;
    record.from_std_fields("0123456789abcdef0123456789abcdef", "amy@x.com", "bob@x.com", "AMYKEY01", "BOBKEY01",
                           "HP_LaserJet_1020", "HP_LaserJet_1020", "report.doc", "C:/docs/report.doc", 4);
    // Two values are set to see what the add does with them: the path is posted as it stands,
    // while status 3 is replaced by 1.
    record.file_path = QStringLiteral("held/here");
    record.status = 3;
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_add(record));

    // The add itself triggers the read; the test never calls spool_select().
    EXPECT_EQ(paths(web.received()), (std::vector<std::string>{"spool/add", "spool/select"}));
    const WebRequest add = web.received("spool/add/").at(0);
    // The order is part of what is checked, file_path before file_name included, though the model
    // was filled in another order.
    EXPECT_EQ(keys_in_order(add.body),
              (std::vector<std::string>{"uuid", "origin_email", "accept_email", "origin_uuid", "accept_uuid",
                                        "printer_name", "printer_uuid", "file_path", "file_name", "page_num",
                                        "status", "file_client_path"}));
    const auto form = add.form();
    EXPECT_EQ(form.at("status"), "1") << "a new record always starts waiting";
    EXPECT_EQ(form.at("page_num"), "4");
    EXPECT_EQ(form.at("file_path"), "held/here");
    EXPECT_EQ(form.at("file_client_path"), "C:/docs/report.doc");
    QList<PrintQueueModel> sent;
    // The record seen here has come back from the web API through that read, with its direction
    // worked out anew: Amy is the origin, so 0.
    PrintQueueDataDriver::instance().collect_pending(sent);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].uuid, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(sent[0].direction, 0);
}

TEST_F(SpoolRecords, UpdatesPostExactlyTheirTwoFields)
{
    web.state().add_spool(spool_record("job1", "bob@x.com", "amy@x.com", 1));
    PrintQueueModel record;
    record.uuid = QStringLiteral("job1");
    record.status = 2;
    // Set on purpose before the status update, whose body must not contain it.
    record.file_path = QStringLiteral("not sent with the status");
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_update_status(record));
    record.file_path = QStringLiteral("/home/amy/DuvrekData/held/job1");
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_update_file_path(record));

    // Each update is followed by its own read, so the list shows the web API's state after every
    // change.
    EXPECT_EQ(paths(web.received()),
              (std::vector<std::string>{"spool/update", "spool/select", "spool/update", "spool/select"}));
    const std::vector<WebRequest> updates = web.received("spool/update/");
    // The raw body is compared, so an extra field, another order or an unescaped slash in the path
    // would fail.
    EXPECT_EQ(updates[0].body, "uuid=job1&status=2");
    EXPECT_EQ(updates[1].body, "uuid=job1&file_path=%2Fhome%2Famy%2FDuvrekData%2Fheld%2Fjob1");
    QList<PrintQueueModel> finished;
    PrintQueueDataDriver::instance().collect_finished(finished);
    // Status 2 from the first update moved the job to the finished list, and the second update
    // added the path without undoing that.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].file_path, "/home/amy/DuvrekData/held/job1");
}

TEST_F(SpoolRecords, AReadWhileAnotherWaitsSendsNothing)
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // Holds only the reads; other requests are answered at once.
    web.set_observer([&](const WebRequest& request) {
        if (request.path != "spool/select")
            return;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return open; });
    });
    web.state().add_spool(spool_record("job1", "bob@x.com", "amy@x.com", 1));
    // Starts from an empty list, so that any record found during the wait would have to come from
    // the second read.
    PrintQueueDataDriver::instance().replace_list({});

    bool first = false;
    // The first read blocks until its reply is released, so it needs a thread of its own.
    std::thread reader([&] { first = PrintQueueDataDriver::instance().spool_select(); });
    // Without this wait the call below could be the first read itself and block this thread, which
    // is the one that has to release the reply.
    ASSERT_TRUE(web.wait_for_requests(1, "spool/select/"));
    // A read that finds another one under way reports success at once, though it has loaded
    // nothing.
    EXPECT_TRUE(PrintQueueDataDriver::instance().spool_select());
    EXPECT_TRUE(PrintQueueDataDriver::instance().spool_list().isEmpty()) << "the second read touched nothing";
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock the observer waits with, so the change cannot slip in between its
        // check and its sleep.
        open = true;
    }
    released.notify_all();
    // first is a plain bool written by the thread, so it may be read only after the join.
    reader.join();
    web.set_observer(nullptr);
    EXPECT_TRUE(first);
    EXPECT_EQ(web.received("spool/select/").size(), 1u);
    EXPECT_EQ(PrintQueueDataDriver::instance().spool_list().size(), 1);
}

TEST_F(SpoolRecords, FormValuesArriveExactlyAsSent)
{
    // Each value breaks a different shortcut in encoding: '&' and '=' divide fields, '+' can be
    // read as a blank, and "%41" would arrive as "A" if the percent sign were not escaped. The
    // last one would pass for a second accept_email.
    const std::vector<std::string> names = {"a&b", "k=v", "1+1=2", "100%", "%41", "two  blanks ", "中文 文档.doc",
                                            "x&accept_email=evil"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Clears the log so that at(0) is the add of this round.
        web.clear();
        PrintQueueModel record;
        record.from_std_fields("u1", "amy@x.com", "bob@x.com", "AMYKEY01", "BOBKEY01", "P", "P", "", "", 1);
        record.file_name = QString::fromStdString(name);
        record.file_client_path = QString::fromStdString(name);
        ASSERT_TRUE(PrintQueueDataDriver::instance().spool_add(record));
        const auto form = web.received("spool/add/").at(0).form();
        EXPECT_EQ(form.at("file_name"), name);
        EXPECT_EQ(form.at("file_client_path"), name);
        EXPECT_EQ(form.at("accept_email"), "bob@x.com");
        // Twelve fields again, so no value was split into an extra one; accept_email above still
        // holds the real address.
        EXPECT_EQ(form.size(), 12u);
    }
}

} // namespace
