/*
 * Talks to the web API with form posts and keeps what the replies say: the owner's setting, the
 * requests made to him and the results of his own requests. Each of the three has its own mutex,
 * held only to copy or replace the value, so the waits for the network run without a lock. After
 * an accepted change to the setting or to a request, the new state is read back from the server
 * before the affected people are notified. Two atomic flags stop a second load of the same list
 * while one is running.
 */
#include "printing/PrinterVerificationDataDriver.h"

#include "core/network/ManageNetObj.h"
#include "core/services/WebJson.h"
#include "printing/GroupDataDriver.h"
#include "printing/GroupPrinterDataDriver.h"
#include "qt/GbkCodec.h"
#include "qt/WebCall.h"

namespace {

// A member as 8-bit text; numbers as their decimal text, anything else empty.
std::string text_member(const Json::Value& object, const char* name)
{
    // Kept text is in the GBK form that to_gbk gives; utf8_of turns it back for the form bodies,
    // so each text field passes through exactly one conversion each way.
    return to_gbk(QString::fromStdString(WebJson::utf8_or_number_of(object, name)));
}

QByteArray utf8_of(const std::string& local)
{
    return from_gbk(local).toUtf8();
}

} // namespace

PrinterVerificationDataDriver* PrinterVerificationDataDriver::instance()
{
    static PrinterVerificationDataDriver* const driver = new PrinterVerificationDataDriver;
    return driver;
}

std::string PrinterVerificationDataDriver::own_uid() const
{
    ManageNetObj* net = network();
    // Works on a copy of the user record. Without a network object the uid is empty, which is why
    // the senders test network() before they build a body.
    return net != nullptr ? net->my_user_info_copy().web_uid() : std::string();
}

PrinterIssueModel PrinterVerificationDataDriver::my_issue() const
{
    std::lock_guard<std::mutex> lock(issue_mutex_);
    return issue_;
}

// The two locks are taken one after the other and not nested, so there is no lock order to keep. A
// reader in between can see the reset setting (auth -1) beside the old list.
void PrinterVerificationDataDriver::clear()
{
    {
        std::lock_guard<std::mutex> lock(issue_mutex_);
        issue_ = PrinterIssueModel();
    }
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

void PrinterVerificationDataDriver::set_my_auth_list(const QList<PrinterAuthResult>& list)
{
    std::lock_guard<std::mutex> lock(results_mutex_);
    results_ = list;
}

void PrinterVerificationDataDriver::copy_my_auth_list(QList<PrinterAuthResult>& out)
{
    std::lock_guard<std::mutex> lock(results_mutex_);
    out = results_;
}

bool PrinterVerificationDataDriver::status_is_one(const QByteArray& reply)
{
    return WebJson::status_is_one(reply);
}

bool PrinterVerificationDataDriver::fetch_my_issue()
{
    if (network() == nullptr)
        return false;
    // Taken before the post: my_issue() locks issue_mutex_ itself, so calling it with that mutex
    // held would deadlock, and holding it through the wait would block every reader.
    const PrinterIssueModel current = my_issue();
    // Reading and saving use the same address and the same fields; "flag" tells them apart, 1 here
    // and 2 in save_my_issue. Before the first successful read the auth sent is -1.
    const QByteArray body = WebCall::form_body({{"flag", "1"},
                                                {"uid", utf8_of(own_uid())},
                                                {"auth", QByteArray::number(current.auth())},
                                                {"issue", utf8_of(current.issue())}});
    const WebJson reply(data_driver_post(QStringLiteral("account/my_issue/"), body));
    const Json::Value& auth = WebJson::member(reply.root(), "auth");
    // A reply such as {"status":0} or {"auth":"1"} stops here, and issue_ keeps its earlier value.
    if (!reply.is_object() || !auth.isIntegral())
        return false;
    // Filled apart from issue_ and then assigned under the lock, so a reader gets auth and
    // question from the same reply.
    PrinterIssueModel read;
    read.set_auth(WebJson::int_of(reply.root(), "auth"));
    read.set_issue(text_member(reply.root(), "issue"));
    std::lock_guard<std::mutex> lock(issue_mutex_);
    issue_ = read;
    return true;
}

bool PrinterVerificationDataDriver::save_my_issue(PrinterIssueModel setting)
{
    if (network() == nullptr)
        return false;
    const QByteArray body = WebCall::form_body({{"flag", "2"},
                                                {"uid", utf8_of(own_uid())},
                                                {"auth", QByteArray::number(setting.auth())},
                                                {"issue", utf8_of(setting.issue())}});
    if (!status_is_one(data_driver_post(QStringLiteral("account/my_issue/"), body)))
        return false;
    // The result of the read-back is not used: true means the server took the setting, even if the
    // copy in memory could not be refreshed.
    fetch_my_issue();
    QList<int> groups;
    GroupPrinterDataDriver::instance()->own_printer_group_ids(groups);
    if (!groups.isEmpty())
        GroupDataDriver::instance()->notify_groups(groups, "GROUP_PRINTER,20");
    return true;
}

bool PrinterVerificationDataDriver::fetch_auth_list()
{
    return load_auth_list() != Load::Failed;
}

// exchange() returns the earlier value, so of two callers the first sees false and goes on, while
// the second sees true and leaves with Busy, without touching the list or the update time.
// fetch_auth_list turns Busy into true, since it only looks for Failed.
PrinterVerificationDataDriver::Load PrinterVerificationDataDriver::load_auth_list()
{
    if (fetching_.exchange(true))
        return Load::Busy;
    bool ok = false;
    if (network() != nullptr) {
        const QByteArray body = WebCall::form_body({{"puid", utf8_of(own_uid())}});
        const WebJson reply(data_driver_post(QStringLiteral("group/list_auth/"), body));
        if (reply.status_is_one()) {
            QList<PrinterAuthRequest> list;
            for (const Json::Value& item : WebJson::array_of(reply.root(), "auth_list")) {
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
            // The list is replaced as a whole and before changed_ is raised, so whoever reacts to
            // the flag finds the new requests. A failed load leaves both alone.
            set_auth_list(list);
            changed_.store(true);
            ok = true;
        }
    }
    // Reached after failures too, so a failed attempt also counts as an update. A return placed
    // between the exchange and the reset of fetching_ would make every later load answer Busy.
    touch_last_update();
    fetching_.store(false);
    return ok ? Load::Done : Load::Failed;
}

bool PrinterVerificationDataDriver::deal_auth(PrinterAuthRequest request)
{
    if (network() == nullptr)
        return false;
    // Here "puid" is the user himself, as the publisher, and "uid" is the member who asked. In
    // go_auth the user is the one asking, so the two fields change places.
    const QByteArray body = WebCall::form_body({{"puid", utf8_of(own_uid())},
                                                {"uid", utf8_of(request.uid())},
                                                {"verify", QByteArray::number(request.verify())}});
    if (!status_is_one(data_driver_post(QStringLiteral("group/deal_auth/"), body)))
        return false;
    // Read again before the requester is told, so the local list is refreshed first. A failure of
    // this read does not change the result, because the decision has already been accepted.
    fetch_auth_list();
    bool reload = true;
    GroupDataDriver::instance()->notify_group(request.uid(), "GROUP_PRINTER,20", &reload);
    return true;
}

bool PrinterVerificationDataDriver::go_auth(const std::string& puid, const std::string& answer)
{
    if (network() == nullptr)
        return false;
    const QByteArray body = WebCall::form_body(
        {{"uid", utf8_of(own_uid())}, {"puid", utf8_of(puid)}, {"answer", utf8_of(answer)}});
    if (!status_is_one(data_driver_post(QStringLiteral("group/go_auth/"), body)))
        return false;
    bool reload = true;
    GroupDataDriver::instance()->notify_group(puid, "GROUP_PRINTER,40", &reload);
    return true;
}

bool PrinterVerificationDataDriver::my_auth()
{
    // A call that finds another one running answers true without new results. The flag is separate
    // from fetching_, so this read and load_auth_list can run side by side.
    if (fetching_results_.exchange(true))
        return true;
    bool ok = false;
    if (network() != nullptr) {
        const QByteArray body = WebCall::form_body({{"uid", utf8_of(own_uid())}});
        const WebJson reply(data_driver_post(QStringLiteral("group/my_auth/"), body));
        if (reply.status_is_one()) {
            QList<PrinterAuthResult> list;
            for (const Json::Value& item : WebJson::array_of(reply.root(), "auth_list")) {
                if (!item.isObject())
                    continue;
                PrinterAuthResult result;
                result.set_puid(text_member(item, "puid"));
                result.set_verify(WebJson::int_of(item, "verify"));
                list.append(result);
            }
            set_my_auth_list(list);
            changed_.store(true);
            ok = true;
        }
    }
    touch_last_update();
    fetching_results_.store(false);
    return ok;
}
