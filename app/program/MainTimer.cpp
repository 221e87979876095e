/*
 * Counts timer ticks down to a report cycle and sends the LAN report once by the clock. A cycle
 * resets the countdown, lets collect add outside counts, posts the non-zero counters and perhaps
 * the day's record, then checks for a restart. The counters are atomic so that other threads can
 * raise them; the rest of the state is plain and belongs to the thread that calls tick.
 */
#include "program/MainTimer.h"

#include "qt/WebCall.h"

namespace {

const char* const kDateFormat = "yyyy/MM/dd";

} // namespace

MainTimer::MainTimer(Calls calls, QDateTime start)
    : calls_(std::move(calls))
    , start_(std::move(start))
    , last_record_date_(start_.toString(QString::fromLatin1(kDateFormat)))
{
}

QDateTime MainTimer::now() const
{
    return calls_.now ? calls_.now() : QDateTime::currentDateTime();
}

QByteArray MainTimer::usage_counter_form(const std::string& account, int type, int count)
{
    return WebCall::form_body({{"email", QByteArray::fromStdString(account)},
                               {"type", QByteArray::number(type)},
                               {"num", QByteArray::number(count)}});
}

QByteArray MainTimer::lan_record_form(int neighbourhood, int client_kind)
{
    return WebCall::form_body({{"pc", QByteArray::number(neighbourhood)}, {"dk", QByteArray::number(client_kind)}});
}

void MainTimer::tick()
{
    // The value before the decrement is tested: from 1500, ticks 1 to 1500 take 1500 down to 1,
    // and tick 1501 takes 0 and reports.
    const int taken = countdown_--;
    if (taken <= 0)
        report_cycle();

    // Two minutes after start, once per run, whoever is signed in.
    if (!lan_sent_ && start_.secsTo(now()) >= kLanDelaySeconds) {
        // Set before posting, so a failed post is not tried again.
        lan_sent_ = true;
        const int neighbourhood = calls_.neighbourhood_count ? calls_.neighbourhood_count() : 0;
        const int kind = calls_.client_kind ? calls_.client_kind() : 0;
        if (calls_.post)
            calls_.post(QStringLiteral("SoftRecord/lan_record"), lan_record_form(neighbourhood, kind));
    }
}

void MainTimer::report_cycle()
{
    countdown_ = kPeriodFactor * kTicksPerUnit;
    if (calls_.collect)
        calls_.collect(*this);
    const bool signed_in = calls_.signed_in && calls_.signed_in();
    const std::string account = calls_.own_account ? calls_.own_account() : std::string();
    // While nobody is signed in the counters are left alone and go out in a later signed-in cycle.
    if (signed_in && !account.empty()) {
        for (int type = Transfer; type <= FriendRequest; ++type) {
            // Taken and cleared at once: a count raised meanwhile goes to the next cycle.
            const int count = counters_[type - 1].exchange(0);
            if (count > 0 && calls_.post)
                calls_.post(QStringLiteral("SoftRecord/pub_record"), usage_counter_form(account, type, count));
        }
        const QString today = now().toString(QString::fromLatin1(kDateFormat));
        // The stored date begins as the start day, so the first record goes out when a cycle sees
        // another date.
        if (today != last_record_date_) {
            last_record_date_ = today;
            if (calls_.post)
                calls_.post(QStringLiteral("SoftRecord/record"),
                            calls_.usage_record_form ? calls_.usage_record_form() : QByteArray());
        }
    }
    daily_restart_check();
}

bool MainTimer::restart_due(const QDateTime& at) const
{
    const int hour = at.toString(QStringLiteral("hh")).toInt();
    // Hour 4 means 04:00 to 04:59. Otherwise a start at 10:00 makes the time come just after 10:00
    // the next day.
    const bool time_has_come = hour == kRestartHour || start_.addDays(1) < at;
    if (!time_has_come)
        return false;
    if (!calls_.update_ready || !calls_.update_ready())
        return false;
    return !(calls_.transfer_running && calls_.transfer_running());
}

void MainTimer::daily_restart_check()
{
    if (restarting_ || !restart_due(now()))
        return;
    // Nothing clears this flag, so restart is requested once at most, even if the client is slow
    // to close.
    restarting_ = true;
    if (calls_.restart)
        calls_.restart();
}
