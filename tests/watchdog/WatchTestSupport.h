#pragma once
// What the watchdog's tests share: a home of the test's own, the settings the reports read and a clock the test
// drives tick by tick. NamedProcess is the stand-in main program that the process counter finds.

#include "Duvrek_Watch_start.h"
#include "WebPeer.h"
#include "qt/DK_Stting.h"
#include "qt/ProgramFolders.h"

#include "../support/NamedProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace watchtest {

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The watch thread sleeps until the test lets one tick pass.
class ManualClock : public WatchClock {
public:
    explicit ManualClock(QDate today) : today_(today) {}
    QDate today() const override { return today_; }
    bool sleep_ms(int ms) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleeps_started_;
        sleeping_ = true;
        stopped_changed_.notify_all();
        stopped_changed_.wait(lock, [this] { return released_ > 0 || stopped_; });
        sleeping_ = false;
        if (stopped_)
            return false;
        --released_;
        slept_ms_ += ms;
        return true;
    }
    // Lets one sleep end and waits until the watch thread sleeps again; false when it did not within the bound
    // (it left the loop).
    bool tick(int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopped_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return sleeping_; }))
            return false;
        const int started = sleeps_started_;
        ++released_;
        stopped_changed_.notify_all();
        return stopped_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                         [&] { return sleeps_started_ > started; });
    }
    // Lets the sleep end after which the watch thread is expected to leave the loop.
    bool last_tick(int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopped_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return sleeping_; }))
            return false;
        ++released_;
        stopped_changed_.notify_all();
        return true;
    }
    long long slept_ms() const
    {
        std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(mutex_));
        return slept_ms_;
    }

private:
    QDate today_;
    int sleeps_started_ = 0;
    int released_ = 0;
    bool sleeping_ = false;
    long long slept_ms_ = 0;
};

// A home of the test's own (the process counter counts processes of this home only), with its data folder.
class WatchHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        old_home_ = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home_.path()));
        data_ = home_.path() + QStringLiteral("/DuvrekData/");
        ASSERT_TRUE(QDir().mkpath(data_ + QStringLiteral("LOG_TEXT")));
        data_folder = data_;
        ASSERT_TRUE(web_.start());
    }
    void TearDown() override
    {
        web_.stop();
        qputenv("HOME", old_home_);
    }

    void write_settings(const QString& mac, const QString& account = QString())
    {
        data_folder = data_;
        DK_Stting settings;
        settings.set_mac_text(mac);
        settings.set_os_name(QStringLiteral("Debian GNU/Linux 12"));
        settings.set_os_bits(64);
        settings.set_started_by_autostart(true);
        settings.set_lan_member_count(3);
        settings.set_last_account(account);
        settings.writesetting();
    }

    WatchEnvironment environment(std::shared_ptr<WatchClock> clock = nullptr)
    {
        WatchEnvironment env = WatchEnvironment::system();
        env.data_folder = data_;
        env.program_folder = home_.path();
        env.temp_folder = program_temp_folder(data_);
        env.web_base = QString::fromStdString(web_.base_url());
        // Roomy enough for a loaded, sanitised run; only the silent web API cases wait it out.
        env.web_timeout_ms = 10000;
        if (clock)
            env.clock = std::move(clock);
        env.start_program = [this](const std::string& path) {
            started_.push_back(path);
            posts_before_start_.push_back(web_.received().size());
            return true;
        };
        return env;
    }

    QString loadtime() const { return data_ + QStringLiteral("loadtime.dk"); }
    QString fatal_log() const { return data_ + QStringLiteral("LOG_TEXT/fatal_error.dk"); }
    QString dump() const { return data_ + QStringLiteral("LOG_TEXT/MiniDump.dmp"); }

    QTemporaryDir home_;
    QByteArray old_home_;
    QString data_;
    testpeers::WebPeer web_;
    std::vector<std::string> started_;
    std::vector<std::size_t> posts_before_start_;
};

} // namespace watchtest
