#pragma once
// Small helpers of the share pages' tests: waiting for a condition with a bound, a clock for the notice page's
// status timers, and share entries.

#include "core/records/NetShareFile.h"
#include "qt/GbkCodec.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

// Status timers on a clock the test moves. Like the page's own timers, one that is not stopped ticks again
// after each period.
class ManualTimers : public VL_Notice_Centre::StatusTimers {
public:
    int start(VL_Notice_Centre* page, int ms) override
    {
        page_ = page;
        timers_[++last_] = {now_ + ms, ms};
        return last_;
    }
    void stop(VL_Notice_Centre*, int id) override { timers_.erase(id); }
    void advance(int ms)
    {
        const long long until = now_ + ms;
        for (int ticks = 0; ticks < 1000; ++ticks) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= until && (next == timers_.end() || it->second.due < next->second.due))
                    next = it;
            if (next == timers_.end())
                break;
            now_ = next->second.due;
            next->second.due += next->second.period;
            page_->status_timer_fired(next->first);
        }
        now_ = until;
    }
    int running() const { return static_cast<int>(timers_.size()); }

private:
    struct Timer {
        long long due;
        int period;
    };
    VL_Notice_Centre* page_ = nullptr;
    std::map<int, Timer> timers_;
    long long now_ = 0;
    int last_ = 0;
};

inline NetShareFile share_entry(const std::string& id, const std::string& owner, const std::string& machine,
                                const QString& path, const QString& kind = QStringLiteral("共享文件"))
{
    NetShareFile share;
    share.set_share_id(id);
    share.set_owner_email(owner);
    share.set_sharer_machine_key(machine);
    share.set_room_key("room-" + id);
    DK_Files file;
    file.set_path(to_gbk(path));
    file.set_name(to_gbk(path.section(QLatin1Char('/'), -1)));
    file.set_type_text(to_gbk(kind));
    file.set_size_text("1KB");
    file.set_time_text("2026-12-01 10:00");
    share.set_file(file);
    return share;
}
