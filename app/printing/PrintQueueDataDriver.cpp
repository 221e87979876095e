#include "printing/PrintQueueDataDriver.h"

#include "TextHelpers.h"
#include "peer/ManageNetObj.h"
#include "peer/WebCall.h"
#include "qt/GbkCodec.h"

#include <json/json.h>

#include <memory>

namespace {

bool parse_reply(const QString& reply, Json::Value& root)
{
    const QByteArray bytes = reply.toUtf8();
    if (bytes.isEmpty())
        return false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &errors))
        return false;
    return root.isObject();
}

int int_member(const Json::Value& object, const char* name)
{
    const Json::Value& value = object[name];
    if (value.isInt())
        return value.asInt();
    if (value.isString())
        return QString::fromStdString(value.asString()).toInt();
    return 0;
}

QString text_member(const Json::Value& object, const char* name)
{
    const Json::Value& value = object[name];
    return value.isString() ? QString::fromStdString(value.asString()) : QString();
}

} // namespace

PrintQueueDataDriver& PrintQueueDataDriver::instance()
{
    static PrintQueueDataDriver holder;
    return holder;
}

PrintQueueDataDriver::PrintQueueDataDriver()
    : last_refresh_(QDateTime::currentDateTime())
{
}

bool PrintQueueDataDriver::reply_succeeded(const QString& reply)
{
    Json::Value root;
    return parse_reply(reply, root) && int_member(root, "status") == 0;
}

QString PrintQueueDataDriver::post(const QString& path, const QByteArray& body)
{
    ManageNetObj* net = net_.load();
    if (net == nullptr)
        return QString();
    net->write_pipe_log(to_gbk(path) + to_gbk(QString::fromUtf8(body)));
    const WebReply reply = WebCall::post_form(WebCall::address(net->web_base(), path), body, net->web_limits());
    return reply.ok() ? QString::fromUtf8(reply.body) : QString();
}

bool PrintQueueDataDriver::spool_select()
{
    if (busy_.exchange(true))
        return true;
    ManageNetObj* net = net_.load();
    bool ok = false;
    if (net != nullptr) {
        const UserInformation_Model own = net->my_user_info_copy();
        const std::string mac = second_bar_field(own.instance_id());
        const QString reply = post(QStringLiteral("spool/select/"),
                                   WebCall::form_body({{"email", from_gbk(own.account()).toUtf8()},
                                                       {"mac", from_gbk(mac).toUtf8()}}));
        Json::Value root;
        if (parse_reply(reply, root) && int_member(root, "status") == 0) {
            QList<PrintQueueModel> list;
            int direction = 0;
            for (const char* side : {"origin", "accept"}) {
                const Json::Value& items = root[side];
                if (items.isArray()) {
                    for (const Json::Value& item : items) {
                        if (!item.isObject())
                            continue;
                        PrintQueueModel record;
                        record.uuid = text_member(item, "uuid");
                        record.origin_email = text_member(item, "origin_email");
                        record.accept_email = text_member(item, "accept_email");
                        record.origin_uuid = text_member(item, "origin_uuid");
                        record.accept_uuid = text_member(item, "accept_uuid");
                        record.printer_name = text_member(item, "printer_name");
                        record.printer_uuid = text_member(item, "printer_uuid");
                        record.file_name = text_member(item, "file_name");
                        record.file_path = text_member(item, "file_path");
                        record.page_num = QString::number(int_member(item, "page_num"));
                        record.print_time = text_member(item, "print_time");
                        record.create_at = text_member(item, "create_at");
                        record.status = int_member(item, "status");
                        record.status_time = text_member(item, "status_time");
                        record.file_client_path = text_member(item, "file_client_path");
                        record.direction = direction;
                        list.append(record);
                    }
                }
                ++direction;
            }
            replace_list(list);
            changed_.store(true);
            ok = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(time_mutex_);
        last_refresh_ = QDateTime::currentDateTime();
    }
    busy_.store(false);
    return ok;
}

bool PrintQueueDataDriver::spool_add(PrintQueueModel record)
{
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
    spool_select();
    return ok;
}

bool PrintQueueDataDriver::spool_update_status(const PrintQueueModel& record)
{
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

void PrintQueueDataDriver::refresh_if_stale()
{
    bool stale = false;
    {
        std::lock_guard<std::mutex> lock(time_mutex_);
        stale = last_refresh_.addSecs(3) < QDateTime::currentDateTime();
    }
    if (stale)
        spool_select();
}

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

QList<PrintQueueModel> PrintQueueDataDriver::spool_list()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
}
