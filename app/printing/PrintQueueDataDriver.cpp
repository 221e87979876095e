/*
 * Keeps a local copy of the user's spool records and sends changes to the web API. Each add or
 * update is followed by a full read, so the list comes from the server and is not edited in place.
 * A read builds its list aside, swaps it in under the list mutex and then raises the changed flag.
 * A second mutex guards the clock and the time of the last read, from which the staleness check
 * decides whether to read again.
 */
#include "printing/PrintQueueDataDriver.h"

#include "TextHelpers.h"
#include "core/ProgramShell.h"
#include "core/WorkerStop.h"
#include "core/network/ManageNetObj.h"
#include "core/services/WebJson.h"
#include "peer/ClientAction.h"
#include "qt/WebCall.h"
#include "printing/DataDriverBase.h"
#include "qt/GbkCodec.h"


PrintQueueDataDriver& PrintQueueDataDriver::instance()
{
    static PrintQueueDataDriver holder;
    return holder;
}

// Counting starts at construction, so refresh_if_stale sends nothing during the first three
// seconds, although no list has been read yet.
PrintQueueDataDriver::PrintQueueDataDriver()
    : last_refresh_(QDateTime::currentDateTime())
{
}

bool PrintQueueDataDriver::reply_succeeded(const QString& reply)
{
    return WebJson::status_is_zero(reply.toUtf8());
}

ManageNetObj* PrintQueueDataDriver::network() const
{
    // A manager that was set explicitly takes precedence over the one of the running program; with
    // neither the result is null.
    if (ManageNetObj* net = net_.load())
        return net;
    ProgramShell* shell = ProgramShell::current();
    return shell != nullptr ? shell->network() : nullptr;
}

QString PrintQueueDataDriver::post(const QString& path, const QByteArray& body)
{
    return QString::fromUtf8(DataDriverBase::post_form(network(), path, body));
}

bool PrintQueueDataDriver::spool_select()
{
    // Test and set are one step, so only one of several threads goes on to read. For the others
    // true means that a read is under way, not that the list is already fresh.
    if (busy_.exchange(true))
        return true;
    ManageNetObj* net = network();
    bool ok = false;
    if (net != nullptr) {
        const UserInformation_Model own = net->my_user_info_copy();
        const std::string mac = second_bar_field(own.instance_id());
        // Account and machine field are held in the 8-bit code page, while the form is sent as
        // UTF-8.
        const QString reply = post(QStringLiteral("spool/select/"),
                                   WebCall::form_body({{"email", from_gbk(own.account()).toUtf8()},
                                                       {"mac", from_gbk(mac).toUtf8()}}));
        const WebJson json(reply);
        // A worker whose sign-in ended meanwhile keeps its list from the next sign-in.
        if (json.status_is_zero() && !WorkerStop::requested()) {
            QList<PrintQueueModel> list;
            // Records under "origin" get direction 0 and those under "accept" get 1, so the order
            // of the two names in the loop matters.
            int direction = 0;
            for (const char* side : {"origin", "accept"}) {
                for (const Json::Value& item : WebJson::array_of(json.root(), side)) {
                    if (!item.isObject())
                        continue;
                    PrintQueueModel record;
                    record.uuid = WebJson::text_of(item, "uuid");
                    record.origin_email = WebJson::text_of(item, "origin_email");
                    record.accept_email = WebJson::text_of(item, "accept_email");
                    record.origin_uuid = WebJson::text_of(item, "origin_uuid");
                    record.accept_uuid = WebJson::text_of(item, "accept_uuid");
                    record.printer_name = WebJson::text_of(item, "printer_name");
                    record.printer_uuid = WebJson::text_of(item, "printer_uuid");
                    record.file_name = WebJson::text_of(item, "file_name");
                    record.file_path = WebJson::text_of(item, "file_path");
                    // The reply's number is kept as text, 3 as "3", the form in which spool_add
                    // sends it.
                    record.page_num = QString::number(WebJson::int_of(item, "page_num"));
                    record.print_time = WebJson::text_of(item, "print_time");
                    record.create_at = WebJson::text_of(item, "create_at");
                    record.status = WebJson::int_of(item, "status");
                    record.status_time = WebJson::text_of(item, "status_time");
                    record.file_client_path = WebJson::text_of(item, "file_client_path");
                    record.direction = direction;
                    list.append(record);
                }
                ++direction;
            }
            // The flag is raised after the swap, so whoever takes it finds the new list. A failed
            // read changes neither.
            replace_list(list);
            changed_.store(true);
            ok = true;
        }
    }
    // The time is noted after failed reads too, so refresh_if_stale does not repeat a failing
    // request at every call.
    const QDateTime ended = now();
    {
        std::lock_guard<std::mutex> lock(time_mutex_);
        last_refresh_ = ended;
    }
    // Every path has to reach this line, because a flag left set would turn all later reads into
    // no-ops.
    busy_.store(false);
    return ok;
}

bool PrintQueueDataDriver::spool_add(PrintQueueModel record)
{
    // The status sent is fixed, so the one in the record is ignored. Direction and the time fields
    // are not sent.
    const WebCall::Fields fields = {
        {"uuid", record.uuid.toUtf8()},
        {"origin_email", record.origin_email.toUtf8()},
        {"accept_email", record.accept_email.toUtf8()},
        {"origin_uuid", record.origin_uuid.toUtf8()},
        {"accept_uuid", record.accept_uuid.toUtf8()},
        {"printer_name", record.printer_name.toUtf8()},
        {"printer_uuid", record.printer_uuid.toUtf8()},
        {"file_path", record.file_path.toUtf8()},
        {"file_name", record.file_name.toUtf8()},
        {"page_num", record.page_num.toUtf8()},
        {"status", "1"},
        {"file_client_path", record.file_client_path.toUtf8()},
    };
    const bool ok = reply_succeeded(post(QStringLiteral("spool/add/"), WebCall::form_body(fields)));
    // The result was taken before this read, so it tells whether the add was accepted and not
    // whether the list is current.
    spool_select();
    return ok;
}

bool PrintQueueDataDriver::spool_update_status(const PrintQueueModel& record)
{
    // Only the status goes with the uuid; the file path has its own call to the same address, so
    // neither update sends the other's value.
    const bool ok = reply_succeeded(post(QStringLiteral("spool/update/"),
                                         WebCall::form_body({{"uuid", record.uuid.toUtf8()},
                                                             {"status", QByteArray::number(record.status)}})));
    spool_select();
    return ok;
}

bool PrintQueueDataDriver::spool_update_file_path(const PrintQueueModel& record)
{
    const bool ok = reply_succeeded(post(QStringLiteral("spool/update/"),
                                         WebCall::form_body({{"uuid", record.uuid.toUtf8()},
                                                             {"file_path", record.file_path.toUtf8()}})));
    spool_select();
    return ok;
}

void PrintQueueDataDriver::give_spool_calls(ClientAction& engine)
{
    ClientAction::SpoolCalls calls;
    // The engine gets no result from these calls, and each one blocks the calling thread for the
    // update and the read after it. Capturing this is sound because the single instance lives
    // until the process ends.
    calls.update_status = [this](const PrintQueueModel& record) { spool_update_status(record); };
    calls.update_file_path = [this](const PrintQueueModel& record) { spool_update_file_path(record); };
    engine.set_spool_calls(std::move(calls));
}

QDateTime PrintQueueDataDriver::now()
{
    std::function<QDateTime()> clock;
    {
        std::lock_guard<std::mutex> lock(time_mutex_);
        // The clock is copied under the lock and called outside it, so a clock that itself uses
        // this driver's time functions cannot deadlock.
        clock = clock_;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

void PrintQueueDataDriver::set_clock(std::function<QDateTime()> clock)
{
    const QDateTime start = clock ? clock() : QDateTime::currentDateTime();
    std::lock_guard<std::mutex> lock(time_mutex_);
    clock_ = std::move(clock);
    // A new clock starts counting from a fresh read.
    last_refresh_ = start;
}

void PrintQueueDataDriver::refresh_if_stale()
{
    const QDateTime current = now();
    bool stale = false;
    {
        std::lock_guard<std::mutex> lock(time_mutex_);
        // The comparison is strict: after a read that ended at 12:00:00.000, a call at
        // 12:00:03.000 is not stale and one at 12:00:03.001 is.
        stale = last_refresh_.addSecs(3) < current;
    }
    // The lock is released by now, as it must be: spool_select takes the same non-recursive mutex
    // to note its end time.
    if (stale)
        spool_select();
}

// Appends to the caller's list without clearing it. A record whose status lies below waiting
// appears neither here nor among the finished ones.
void PrintQueueDataDriver::collect_pending(QList<PrintQueueModel>& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PrintQueueModel& record : list_) {
        if (record.status == PrintQueueModel::waiting)
            out.append(record);
    }
}

void PrintQueueDataDriver::collect_finished(QList<PrintQueueModel>& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PrintQueueModel& record : list_) {
        if (record.status > PrintQueueModel::waiting)
            out.append(record);
    }
}

void PrintQueueDataDriver::replace_list(const QList<PrintQueueModel>& list)
{
    std::lock_guard<std::mutex> lock(mutex_);
    list_ = list;
}

// Returns a copy, so the caller can walk through it while another thread replaces the list.
QList<PrintQueueModel> PrintQueueDataDriver::spool_list()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
}
