/*
 * Keeps the settings in a map under one mutex and moves them to and from a file as a binary
 * stream. Saving serialises under the lock and writes after releasing it; loading parses into a
 * local map and takes the lock only to swap it in. Disk access therefore does not hold up
 * settings() or set_setting().
 */
#include "printing/Printer_SpecialSetting_Model_Driver.h"

#include "AtomicFile.h"
#include "qt/ProgramFolders.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>

namespace {

// Both directions must call this before the first value, because the version decides how Qt
// encodes strings and maps. A different version on one side would misread the file.
void prepare(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_4_6);
    stream.setByteOrder(QDataStream::BigEndian);
}

} // namespace

void PrinterSpecialSetting::write(QDataStream& out) const
{
    // The stream carries no field names, so this order and these types are the file format. read()
    // must mirror them; a field added or moved here would shift everything after it in existing
    // files.
    out << first_text << second_text << first_number << second_number << factor << flag;
}

void PrinterSpecialSetting::read(QDataStream& in)
{
    in >> first_text >> second_text >> first_number >> second_number >> factor >> flag;
}

bool PrinterSpecialSetting::operator==(const PrinterSpecialSetting& other) const
{
    return first_text == other.first_text && second_text == other.second_text &&
           first_number == other.first_number && second_number == other.second_number &&
           factor == other.factor && flag == other.flag;
}

// QMap's own stream operators call this pair for each value, which is how save() and load() can
// stream the whole map at once.
QDataStream& operator<<(QDataStream& out, const PrinterSpecialSetting& setting)
{
    setting.write(out);
    return out;
}

QDataStream& operator>>(QDataStream& in, PrinterSpecialSetting& setting)
{
    setting.read(in);
    return in;
}

Printer_SpecialSetting_Model_Driver* Printer_SpecialSetting_Model_Driver::instance()
{
    static Printer_SpecialSetting_Model_Driver store;
    return &store;
}

QString Printer_SpecialSetting_Model_Driver::file_path()
{
    return data_folder + QStringLiteral("printer_setting.dk");
}

bool Printer_SpecialSetting_Model_Driver::save()
{
    QByteArray bytes;
    {
        QMutexLocker lock(&mutex_);
        if (settings_.isEmpty())
            return false;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        out << settings_;
    }
    return write_file_atomically(QFile::encodeName(file_path()).toStdString(), bytes.toStdString());
}

bool Printer_SpecialSetting_Model_Driver::load()
{
    QFile file(file_path());
    Settings loaded;
    // Without a file, loaded stays empty and still replaces the map below, so settings held in
    // memory are dropped and the result is true.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QDataStream in(&file);
        prepare(in);
        in >> loaded;
        // Bytes after the map, or a key twice, mean the file is not what was written.
        const QList<QString> keys = loaded.keys();
        // keys() comes in ascending order, so equal keys are neighbours: for a, a, b the first
        // pair is already found.
        if (in.status() != QDataStream::Ok || !in.atEnd() ||
            std::adjacent_find(keys.begin(), keys.end()) != keys.end())
            return false;
    }
    QMutexLocker lock(&mutex_);
    settings_ = loaded;
    return true;
}

Printer_SpecialSetting_Model_Driver::Settings Printer_SpecialSetting_Model_Driver::settings() const
{
    QMutexLocker lock(&mutex_);
    return settings_;
}

void Printer_SpecialSetting_Model_Driver::set_setting(const QString& key, const PrinterSpecialSetting& setting)
{
    QMutexLocker lock(&mutex_);
    // Replaces an earlier setting of the same key, in memory only; it reaches the file with the
    // next save().
    settings_.insert(key, setting);
}
