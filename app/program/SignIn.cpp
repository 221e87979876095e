/*
 * Takes one sign-in at a time from start() to ended. start() claims the attempt and gives run() to
 * a worker; log_in() makes the server calls, gathers their results in locals and hands them over
 * in a single step, and run_steps() follows only after a success. commit_mutex_ orders that step
 * against cancel() and is always taken before mutex_, which guards the small shared state and is
 * held just long enough to copy or set it. Each attempt has its own cancel flag, so a late cancel
 * cannot hit its successor.
 */
#include "program/SignIn.h"

#include "Md5.h"
#include "ServiceConfig.h"
#include "TextHelpers.h"
#include "core/WorkerStop.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "program/LoginReplies.h"
#include "program/ProgramWorkers.h"
#include "qt/DK_Stting.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "qt/WebCall.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstring>

namespace {

// A zero-filled buffer of one attempt; copies into it keep its last byte NUL.
struct Buffer {
    explicit Buffer(std::size_t n) : size(n), data(new char[n]()) {}
    void set(const std::string& text)
    {
        std::memset(data.get(), 0, size);
        // Longer text is cut: with a size of 4, "abcdef" leaves "abc" and the NUL. The size must
        // be at least 1, or size - 1 wraps round.
        std::memcpy(data.get(), text.data(), std::min(text.size(), size - 1));
    }
    std::size_t size;
    std::unique_ptr<char[]> data;
    char* get() { return data.get(); }
};

} // namespace

// Shared by current_ and the worker's job, so the flag outlives whichever of them lets go first.
struct SignIn::Attempt {
    Request request;
    std::atomic<bool> cancel{false};
};

SignIn::Services SignIn::Services::program()
{
    Services s;
    s.web_base = QString::fromStdString(ServiceConfig::current().web);
    return s;
}

SignIn::SignIn(ProgramWorkers& workers, std::function<ManageNetObj*()> network,
               std::function<void(const QByteArray&)> offline_message)
    : workers_(workers)
    , network_(std::move(network))
    , offline_message_(std::move(offline_message))
    , services_(Services::program())
{
}

SignIn::~SignIn()
{
    // This only raises the flag and waits for nothing. The worker's job uses this object, so the
    // workers have to be done with it before it goes.
    cancel();
}

void SignIn::set_services(Services services)
{
    std::lock_guard<std::mutex> hold(mutex_);
    services_ = std::move(services);
}

SignIn::Services SignIn::services() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return services_;
}

void SignIn::add_step(Step step)
{
    std::lock_guard<std::mutex> hold(mutex_);
    steps_.push_back(std::move(step));
}

UserInformation_Model SignIn::record() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return record_;
}

const DynamicLibrary* SignIn::signed_in_library() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return has_signed_in_ ? signed_in_library_ : services_.library;
}

void SignIn::remember_in(DK_Stting& settings) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (!has_signed_in_)
        return;
    // Without remember the digest is empty, and writing it replaces a password that an earlier
    // sign-in left in the settings.
    settings.set_auto_login(kept_.remember);
    settings.set_last_account(from_gbk(kept_.account));
    settings.set_last_password(from_gbk(kept_.digest));
}

void SignIn::set_record(const UserInformation_Model& record)
{
    std::lock_guard<std::mutex> hold(mutex_);
    record_ = record;
}

bool SignIn::start(Request request)
{
    ManageNetObj* net = network_ ? network_() : nullptr;
    // busy_ covers more than the network manager's flag: it stays set through the steps, when the
    // login itself is long over.
    if (net == nullptr || net->is_logging_in() || busy_.load() || workers_.stopped())
        return false;
    auto attempt = std::make_shared<Attempt>();
    attempt->request = std::move(request);
    // Both flags and current_ are set before the worker starts, since the worker may clear them
    // again before start() returns. A refused start takes the flags back.
    net->set_logging_in(true);
    busy_.store(true);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        current_ = attempt;
    }
    if (!workers_.start([this, attempt] { run(attempt); })) {
        net->set_logging_in(false);
        busy_.store(false);
        return false;
    }
    return true;
}

void SignIn::cancel()
{
    std::lock_guard<std::mutex> commit(commit_mutex_);
    std::lock_guard<std::mutex> hold(mutex_);
    if (current_)
        current_->cancel.store(true);
}

void SignIn::run(const std::shared_ptr<Attempt>& attempt)
{
    ManageNetObj* net = network_();
    const bool signed_in = log_in(*attempt, *net);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // From here cancel() finds no attempt to flag; the steps answer to WorkerStop alone.
        if (current_ == attempt)
            current_.reset();
    }
    if (signed_in)
        run_steps(*net);
    // Dropped last, after ended has gone out: a start() called straight from a directly connected
    // receiver still returns false.
    busy_.store(false);
}

bool SignIn::log_in(Attempt& attempt, ManageNetObj& net)
{
    Services services;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        services = services_;
    }
    const SYSTEM_DK facade = services.library != nullptr ? SYSTEM_DK(*services.library) : SYSTEM_DK();
    const UserInformation_Model own_before = net.my_user_info_copy();
    const Request& request = attempt.request;

    UserInformation_Model record;
    // Lower-cased while still Unicode text, because in GBK the second byte of a character can look
    // like an ASCII letter.
    record.set_account(to_gbk(request.account.toLower()));
    record.set_password_text(to_gbk(request.password));
    record.set_ip(own_before.ip());
    record.set_password_is_digest(request.password_is_digest);

    Buffer account(kBlockSize), password(kBlockSize), ip(kBlockSize), local_id(kBlockSize), machine_id(kBlockSize);
    Buffer user_info(kLoginReplySize), friends(kLoginReplySize), messages(kLoginReplySize),
        pending(kLoginReplySize), machines(kLoginReplySize);
    account.set(record.account());
    password.set(record.password_text());
    ip.set(record.ip());
    local_id.set(own_before.instance_id());
    // A remembered digest goes to the server as it is; hashing it again would give a different
    // value. From here the record holds the digest in both cases, which is what kept_ later
    // stores.
    if (!record.password_is_digest()) {
        Md5 md5;
        md5.digest(password.get(), static_cast<int32_t>(std::strlen(password.get())));
        password.set(md5.to_hex());
        record.set_password_text(md5.to_hex());
    }
    // The hash signs in as well as the password does: it stays out of the logs.
    DebugStream(0) << "开始登录:用户名" << record.account() << "密码:******IP:" << record.ip();

    const int code = facade.log_in(account.get(), password.get(), ip.get(), local_id.get(), machine_id.get(),
                                   user_info.get(), friends.get(), messages.get(), pending.get(), machines.get());
    DebugStream(0) << "登录完成《MAC" << machine_id.get();

    // The session the server opened is held under the machine id the login chose; the account alone ends
    // nothing. A cancel, a sign-out or a quit that came meanwhile ends it, and the attempt changes nothing else.
    const auto cancelled = [&] {
        facade.user_client_logout(machine_id.get()[0] != '\0' ? machine_id.get() : account.get(), local_id.get(),
                                  0);
        set_record(record);
        net.set_logging_in(false);
        emit ended(kCancelled);
        return false;
    };
    // Asked before the code is looked at, so a cancel wins over both a success and a failure.
    if (!wanted(attempt))
        return cancelled();

    record.set_login_result(code);
    if (code != 0) {
        set_record(record);
        // Codes 1 to 4 just end the attempt as failed, so 3 is not reported, while 7 or -1 is.
        if (code < 1 || code > 4)
            report_failure(net, record.account(), code);
        net.set_logging_in(false);
        emit ended(kFailed);
        return false;
    }

    record.set_state(1);
    // The call's 0 for success is stored as 1, so readers of record() must not look for 0.
    record.set_login_result(1);
    record.set_instance_id(machine_id.get());
    load_profile_reply(record, user_info.get());

    // What the account brings is read into this attempt first; the program takes it in one step below, so
    // that a sign-out meanwhile finds nothing of it.
    const auto with_account = [&record](UserInformation_Model own) {
        // own is a copy, and what is not set here, such as its ip and network key, stays as the
        // caller passed it. It serves twice: on the earlier copy to build the friend list, and on
        // a fresh one at the hand-over.
        own.set_state(record.state());
        own.set_account(record.account());
        own.set_web_uid(record.web_uid());
        own.set_mobile(record.mobile());
        own.set_nickname(record.nickname());
        own.set_department(record.department());
        own.set_avatar(record.avatar());
        own.set_instance_id(record.instance_id());
        return own;
    };

    // The login call was given this buffer too, so whatever it left there is cleared before the
    // machines are read into it.
    std::memset(machines.get(), 0, kLoginReplySize);
    facade.get_user_all_mac(account.get(), machines.get());
    // strnlen keeps the read inside the block even if a reply fills it without a closing NUL.
    FriendListReplies built = build_friend_list(with_account(own_before), friends.get(),
                                                std::string(machines.get(), strnlen(machines.get(), kLoginReplySize)),
                                                std::string(pending.get(), strnlen(pending.get(), kLoginReplySize)));
    const std::vector<QByteArray> waiting =
        offline_messages(record.account(), std::string(messages.get(), strnlen(messages.get(), kLoginReplySize)));

    bool committed = false;
    {
        // A sign-out cancels under this lock: it comes wholly before this step or wholly after it.
        std::lock_guard<std::mutex> commit(commit_mutex_);
        set_record(record);
        // The first check covered only the login call; a cancel may also have come while the
        // machines, friends and messages were read.
        if (wanted(attempt)) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                signed_in_library_ = services.library;
                has_signed_in_ = true;
                kept_ = {record.account(), request.remember ? record.password_text() : std::string(),
                         request.remember};
            }
            // Read afresh rather than taken from own_before, so changes made to the own record
            // during the login are kept.
            UserInformation_Model own = with_account(net.my_user_info_copy());
            if (built.own_key_found)
                own.set_network_key(built.own.network_key());
            net.set_my_user_info(own);
            net.lock_friend_list();
            // The swap keeps the list's lock short. The former list moves into built and is freed
            // at the end of the function, outside both locks.
            net.friend_list().swap(built.list);
            net.unlock_friend_list();
            // The message receiver and directly connected receivers of ended run under
            // commit_mutex_ here, so they must not call cancel(), which would wait for the same
            // lock. record() and remember_in() are possible, as mutex_ is free.
            for (const QByteArray& message : waiting) {
                DebugStream(0) << "收到离线消息：" << from_gbk(message.toStdString());
                if (offline_message_)
                    offline_message_(message);
            }
            // Set before ended, so that a receiver already finds the program signed in.
            net.set_signed_in(true);
            emit ended(kSignedIn);
            net.set_logging_in(false);
            committed = true;
        }
    }
    // Done after the lock is released: the logout is a server call, and cancel() would have to
    // wait for it.
    if (!committed)
        return cancelled();
    return true;
}

bool SignIn::wanted(const Attempt& attempt)
{
    // Two sources end an attempt: its own flag, and the stop that covers the workers as a whole.
    return !attempt.cancel.load() && !WorkerStop::requested();
}

void SignIn::report_failure(ManageNetObj& net, const std::string& account, int code) const
{
    Services services;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        services = services_;
    }
    // Without settings a fixed version number is sent, so the report still goes out.
    const int version = net.get_setting() != nullptr ? net.get_setting()->version_number : 338100;
    QUrl url = WebCall::address(services.web_base, QStringLiteral("login_fail/"));
    QUrlQuery query;
    auto value = [](const std::string& text) {
        // Encodes the bytes as they are, since the account is already GBK: "a+b" becomes "a%2Bb",
        // where a bare plus could be read as a space.
        return QString::fromLatin1(QUrl::toPercentEncoding(QByteArray::fromStdString(text)));
    };
    query.addQueryItem(QStringLiteral("ver"), QString::number(version));
    query.addQueryItem(QStringLiteral("email"), value(account));
    query.addQueryItem(QStringLiteral("mac"), value(net.mac_text()));
    query.addQueryItem(QStringLiteral("code"), QString::number(code));
    url.setQuery(query);
    WebCall::Limits limits;
    limits.timeout_ms = services.web_timeout_ms;
    // The result is not used; a report that fails changes nothing in how the attempt ends.
    WebCall::get(url, limits);
}

void SignIn::run_steps(ManageNetObj& net)
{
    std::vector<Step> steps;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The steps run from a copy without mutex_, so a step may call record() or add_step(); one
        // added now waits for the next sign-in.
        steps = steps_;
    }
    const UserInformation_Model signed_in = net.my_user_info_copy();
    for (const Step& step : steps) {
        // The sign-in they read for has ended.
        if (WorkerStop::requested())
            return;
        step(net, signed_in);
    }
    // Checked once more because the stop may have come during the last step, and the refresh must
    // not start then.
    if (!WorkerStop::requested())
        emit steps_done();
}
