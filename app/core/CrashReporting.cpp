/*
 * Turns a crash into a fatal log entry while keeping Qt, the heap and locks out of the signal
 * handler. The work is split around the static plan: install_crash_handler has it filled with
 * encoded paths, label bytes and the UTC offset, and only then creates the handler. On a crash,
 * minidump_callback hands the signal's data to log_crash_text, which formats the entry on the
 * stack and appends it to both logs. crash_text builds the same labels and numbers with Qt, so a
 * change to one form must be made in the other.
 */
#include "core/CrashReporting.h"

#include "core/ProgramStatics.h"
#include "qt/DK_Stting.h"
#include "qt/ErrorLog.h"
#include "qt/GbkCodec.h"
#include "WriteAll.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

CrashHandler* crash_handler = nullptr;

namespace {

// Paired by index with the values arrays in crash_text and format_fatal_crash_entry, so the order
// must stay the same in all three.
const char16_t* const kCrashLabels[4] = {u"异常代码：", u"异常标记：", u"异常地址：", u"错误类型："};
constexpr const char* kGap = "  ";

// Everything the crash path needs, made before any crash: the handler only copies, formats numbers and writes.
struct FatalEntryPlan {
    // Set last, once every other field is filled; while it is false, nothing is formatted or
    // written.
    bool ready = false;
    char log_dir[4096] = {};
    char files[2][4096] = {}; // fatal_error.dk first, as log_error writes them
    char labels[4][256] = {}; // the first one carries the fatal prefix
    // Positive east of Greenwich, for example 28800 for UTC+8.
    long utc_offset_seconds = 0;
};

FatalEntryPlan plan;

// Keeps at most size - 1 bytes and adds the closing zero, so a 256-byte label holds up to 255.
// size must not be 0, because size - 1 would wrap.
void copy_text(char* target, std::size_t size, const QByteArray& text)
{
    const std::size_t n = std::min(static_cast<std::size_t>(text.size()), size - 1);
    std::memcpy(target, text.constData(), n);
    target[n] = '\0';
}

// A bounded writer into a caller's buffer; ok turns false when something did not fit.
struct Out {
    char* data;
    std::size_t size;
    std::size_t used = 0;
    bool ok = true;

    void put(const char* text)
    {
        while (*text != '\0')
            put_char(*text++);
    }
    void put_char(char c)
    {
        if (used < size)
            data[used++] = c;
        else
            ok = false;
    }
    void put_decimal(long value, int width)
    {
        // Digits come out lowest first and are reversed on output: 7 with width 3 is stored as 7,
        // 0, 0 and written as 007. value must not be negative, since its remainders would give
        // characters below '0'.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 20);
        while (n < width)
            digits[n++] = '0';
        while (n > 0)
            put_char(digits[--n]);
    }
    void put_hex(std::uint64_t value)
    {
        // Sixteen digits hold any 64-bit value. Eight is only the minimum: 11 becomes 0000000B,
        // while a longer address keeps all its digits.
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n < 8)
            digits[n++] = '0';
        while (n > 0)
            put_char(digits[--n]);
    }
};

// Month and day of a day count since 1970-01-01 (proleptic Gregorian calendar).
void month_and_day(long days, int& month, int& day)
{
    // Counts from 1 March of year 0, which puts the leap day at the end of a year. For 1970-01-01,
    // 719468 gives era 4, day_of_era 135080, year_of_era 369, day_of_year 306 and shifted_month
    // 10, hence day 1 of month 1.
    days += 719468;
    // Taking off 146096 first makes the division round down for negative counts too.
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long day_of_era = days - era * 146097;
    const long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long shifted_month = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
}

} // namespace

void delete_crash_handler()
{
    // Clearing the pointer makes a second call harmless.
    if (crash_handler != nullptr) {
        delete crash_handler;
        crash_handler = nullptr;
    }
}

void install_crash_handler(const QString& dump_folder)
{
    // Must come before the handler exists: a crash that found the plan unprepared would leave no
    // log entry.
    prepare_fatal_crash_entries();
    std::atexit(delete_crash_handler);
    crash_handler = new CrashHandler(dump_folder.toStdString(), minidump_callback, nullptr, crash_custom_info);
}

QString crash_text(const CrashInfo& info)
{
    const auto hex = [](unsigned long long value) {
        return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
    };
    // The casts keep negative codes to 32 bits: -6 prints as FFFFFFFA, not as sixteen digits.
    const unsigned long long values[4] = {static_cast<unsigned>(info.signal_number),
                                          static_cast<unsigned>(info.signal_code), info.address,
                                          static_cast<unsigned>(info.parameter_count)};
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QString::fromUtf16(kCrashLabels[i]) + hex(values[i]) + QLatin1String(kGap);
    return text;
}

void prepare_fatal_crash_entries()
{
    const DK_Stting paths;
    copy_text(plan.log_dir, sizeof plan.log_dir, QFile::encodeName(paths.log_dir));
    copy_text(plan.files[0], sizeof plan.files[0], QFile::encodeName(paths.fatal_error_log_file));
    copy_text(plan.files[1], sizeof plan.files[1], QFile::encodeName(paths.error_log_file));
    for (int i = 0; i < 4; ++i) {
        QString label = QString::fromUtf16(kCrashLabels[i]);
        // crash_text puts the gap after each number; here it leads labels 1 to 3, and the
        // formatter adds the last one.
        if (i == 0)
            label = error_entry_text(0, 1000, 0, 0, label);
        else
            label = QLatin1String(kGap) + label;
        copy_text(plan.labels[i], sizeof plan.labels[i], QByteArray::fromStdString(to_gbk(label)));
    }
    // Taken once: a change of daylight saving time while the program runs shifts a crash's time line by it.
    plan.utc_offset_seconds = QDateTime::currentDateTime().offsetFromUtc();
    plan.ready = true;
}

std::size_t format_fatal_crash_entry(const CrashInfo& info, std::int64_t unix_ms, char* out, std::size_t size)
{
    if (!plan.ready)
        return 0;
    const std::int64_t local_ms = unix_ms + static_cast<std::int64_t>(plan.utc_offset_seconds) * 1000;
    std::int64_t days = local_ms / 86400000;
    std::int64_t in_day = local_ms % 86400000;
    // Division truncates toward zero, so a moment before 1970 needs correcting: -1 ms becomes day
    // -1 with 86399999 ms, which is 31 December, 23:59:59:999.
    if (in_day < 0) {
        in_day += 86400000;
        --days;
    }
    int month = 0;
    int day = 0;
    month_and_day(static_cast<long>(days), month, day);

    Out text{out, size};
    text.put_decimal(month, 2);
    text.put_char('-');
    text.put_decimal(day, 2);
    text.put_char(' ');
    // An in_day of 45296789 is written as 12:34:56:789.
    text.put_decimal(static_cast<long>(in_day / 3600000), 2);
    text.put_char(':');
    text.put_decimal(static_cast<long>(in_day / 60000 % 60), 2);
    text.put_char(':');
    text.put_decimal(static_cast<long>(in_day / 1000 % 60), 2);
    text.put_char(':');
    text.put_decimal(static_cast<long>(in_day % 1000), 3);
    text.put("\r\n");
    const std::uint64_t values[4] = {static_cast<std::uint32_t>(info.signal_number),
                                     static_cast<std::uint32_t>(info.signal_code), info.address,
                                     static_cast<std::uint32_t>(info.parameter_count)};
    for (int i = 0; i < 4; ++i) {
        text.put(plan.labels[i]);
        text.put_hex(values[i]);
    }
    text.put(kGap);
    text.put("\r\n");
    // An entry that did not fit counts as none, so no cut-off line reaches the logs.
    return text.ok ? text.used : 0;
}

void log_crash_text(const CrashInfo* info)
{
    if (info == nullptr || !plan.ready)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char entry[2048];
    const std::size_t size = format_fatal_crash_entry(
        *info, static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, entry, sizeof entry);
    if (size == 0)
        return;
    ::mkdir(plan.log_dir, 0700);
    for (const char* path : plan.files) {
        // Non-blocking, so that not even a FIFO in the log's place can hold the dying process.
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        // The two logs are independent: when one cannot be opened, the other still gets its entry.
        if (fd < 0)
            continue;
        write_all(fd, entry, size);
        ::close(fd);
    }
}

bool minidump_callback(const char*, const char*, void*, const CrashInfo* info, bool succeeded)
{
    if (succeeded) {
        log_crash_text(info);
    } else {
        static const char kFailed[] = "dump failed\n";
        // The array's size includes the closing zero, which is not printed.
        write_all(STDOUT_FILENO, kFailed, sizeof kFailed - 1);
    }
    return succeeded;
}
