#include "printing/PrinterVerificationDataDriver.h"

#include "core/ProgramShell.h"
#include "core/services/WebJson.h"
#include "printing/DataDriverBase.h"
#include "peer/ManageNetObj.h"
#include "peer/WebCall.h"
#include "qt/GbkCodec.h"


namespace {

// A member as 8-bit text; numbers as their decimal text, anything else empty.
std::string text_member(const Json::Value& object, const char* name)
{
    return to_gbk(QString::fromStdString(WebJson::utf8_or_number_of(object, name)));
}

QByteArray utf8_of(const std::string& local)
{
    return from_gbk(local).toUtf8();
}

} // namespace

PrinterVerificationDataDriver* PrinterVerificationDataDriver::instance()
{
    static PrinterVerificationDataDriver driver;
    return &driver;
}

void PrinterVerificationDataDriver::set_group_notifier(GroupNotifier notifier)
{
    std::lock_guard<std::mutex> lock(notifier_mutex_);
    notifier_ = std::move(notifier);
}

ManageNetObj* PrinterVerificationDataDriver::network() const
{
    ManageNetObj* net = net_.load();
    if (net == nullptr) {
        ProgramShell* shell = ProgramShell::current();
        net = shell != nullptr ? shell->network() : nullptr;
    }
    return net;
}

void PrinterVerificationDataDriver::clear()
{
    std::lock_guard<std::mutex> lock(list_mutex_);
    list_.clear();
}

void PrinterVerificationDataDriver::set_auth_list(const QList<PrinterAuthRequest>& list)
{
    std::lock_guard<std::mutex> lock(list_mutex_);
    list_ = list;
}

void PrinterVerificationDataDriver::copy_auth_list(QList<PrinterAuthRequest>& out)
{
    std::lock_guard<std::mutex> lock(list_mutex_);
    out = list_;
}

bool PrinterVerificationDataDriver::status_is_one(const QByteArray& reply)
{
    return WebJson::status_is_one(reply);
}

QByteArray PrinterVerificationDataDriver::post(const QString& path, const QByteArray& body)
{
    ManageNetObj* net = network();
    if (net == nullptr)
        return QByteArray();
    return DataDriverBase::post_form(net, path, body);
}

bool PrinterVerificationDataDriver::fetch_auth_list()
{
    return load_auth_list() != Load::Failed;
}

PrinterVerificationDataDriver::Load PrinterVerificationDataDriver::load_auth_list()
{
    if (fetching_.exchange(true))
        return Load::Busy;
    bool ok = false;
    if (ManageNetObj* net = network()) {
        const std::string own_uid = net->my_user_info_copy().web_uid();
        const QByteArray reply = post(QStringLiteral("group/list_auth/"), WebCall::form_body({{"puid", utf8_of(own_uid)}}));
        const WebJson json(reply);
        if (json.status_is_one()) {
            QList<PrinterAuthRequest> list;
            for (const Json::Value& item : WebJson::array_of(json.root(), "auth_list")) {
                if (!item.isObject())
                    continue;
                PrinterAuthRequest request;
                request.set_uid(text_member(item, "uid"));
                request.set_email(text_member(item, "email"));
                request.set_nick(text_member(item, "nick"));
                request.set_answer(text_member(item, "answer"));
                request.set_time(text_member(item, "time"));
                list.append(request);
            }
            set_auth_list(list);
            changed_.store(true);
            ok = true;
        }
    }
    fetching_.store(false);
    return ok ? Load::Done : Load::Failed;
}

bool PrinterVerificationDataDriver::deal_auth(PrinterAuthRequest request)
{
    ManageNetObj* net = network();
    if (net == nullptr)
        return false;
    const std::string own_uid = net->my_user_info_copy().web_uid();
    const QByteArray reply = post(QStringLiteral("group/deal_auth/"),
                                  WebCall::form_body({{"puid", utf8_of(own_uid)},
                                                      {"uid", utf8_of(request.uid())},
                                                      {"verify", QByteArray::number(request.verify())}}));
    if (!status_is_one(reply))
        return false;
    fetch_auth_list();
    GroupNotifier notifier;
    {
        std::lock_guard<std::mutex> lock(notifier_mutex_);
        notifier = notifier_;
    }
    if (notifier)
        notifier(request.uid(), "GROUP_PRINTER,20");
    return true;
}
