#pragma once
// The engine half of a sign-in, on one of the program's workers: the login call, the profile and the own record,
// the account's machines and friends, the offline messages (to the program's router); then, signed in, the steps
// that read what belongs to the account. It ends with 1 signed in, 2 failed or 3 cancelled; the windows watch its
// signals, and without a window it signs in all the same. The account to remember goes into the settings on the
// program's thread (remember_in), the one thread that writes them.

#include "core/records/UserInformation_Model.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DK_Stting;
class DynamicLibrary;
class ManageNetObj;
class ProgramWorkers;

class SignIn : public QObject {
    Q_OBJECT
public:
    enum Result { kSignedIn = 1, kFailed = 2, kCancelled = 3 };

    struct Request {
        QString account;
        // As typed, or the digest a remembered sign-in stored.
        QString password;
        bool password_is_digest = false;
        // Whether the account and the digest are remembered for the next start.
        bool remember = false;
    };

    struct Services {
        // VL_cont to sign in through; null: the program's own.
        const DynamicLibrary* library = nullptr;
        // Where a failure the user cannot mend is reported (login_fail).
        QString web_base;
        int web_timeout_ms = 10000;
        static Services program();
    };

    // A step after the sign-in, on its worker, once 1 has been reported; a sign-out that began meanwhile skips
    // the steps still to come.
    using Step = std::function<void(ManageNetObj& net, const UserInformation_Model& own)>;

    // network: the program's network manager (null before the network was found); offline_message: where the
    // messages that waited at the server go, on the worker.
    SignIn(ProgramWorkers& workers, std::function<ManageNetObj*()> network,
           std::function<void(const QByteArray&)> offline_message);
    ~SignIn() override;
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    // Only while no attempt runs.
    void set_services(Services services);
    Services services() const;
    void add_step(Step step);

    // Starts an attempt; false (and nothing starts) while one signs in or the workers take nothing (a sign-out
    // or a quit settles).
    bool start(Request request);
    // The running attempt ends as cancelled; a session the server opened for it meanwhile is ended. Once this
    // returns, the attempt has either handed the account to the program already or hands over nothing of it.
    void cancel();
    // An attempt's worker still runs (its login call, or its steps after 1).
    bool busy() const { return busy_.load(); }
    // The last attempt's record: account, digest, login code, profile. Complete once ended came.
    UserInformation_Model record() const;
    // The library the last attempt that signed in went through (null: the program's own): the session it opened
    // ends through the same one, whatever the services say since. Before any did, the services' one.
    const DynamicLibrary* signed_in_library() const;
    // Puts into the settings what the last attempt that signed in leaves for the next start: its account, and
    // when it asked to be remembered its digest and the automatic sign-in. The caller writes the settings, on the
    // one thread that writes them.
    void remember_in(DK_Stting& settings) const;

signals:
    // Any thread: the attempt ended so; receivers on other threads have it queued.
    void ended(int result);
    // After the steps of a sign-in: the data-refresh queue may start.
    void steps_done();

private:
    struct Attempt;
    void run(const std::shared_ptr<Attempt>& attempt);
    bool log_in(Attempt& attempt, ManageNetObj& net);
    static bool wanted(const Attempt& attempt);
    void report_failure(ManageNetObj& net, const std::string& account, int code) const;
    void run_steps(ManageNetObj& net);
    void set_record(const UserInformation_Model& record);

    ProgramWorkers& workers_;
    std::function<ManageNetObj*()> network_;
    std::function<void(const QByteArray&)> offline_message_;
    // Held while an attempt hands the account to the program, and by cancel().
    std::mutex commit_mutex_;
    mutable std::mutex mutex_;
    Services services_;
    std::vector<Step> steps_;
    UserInformation_Model record_;
    const DynamicLibrary* signed_in_library_ = nullptr;
    bool has_signed_in_ = false;
    // What the last attempt that signed in leaves for the next start.
    struct Kept {
        std::string account;
        std::string digest;
        bool remember = false;
    } kept_;
    std::shared_ptr<Attempt> current_;
    std::atomic<bool> busy_{false};
};
