#pragma once
// Per-printer special settings, kept by key in printer_setting.dk in the per-user data folder: a Qt data stream
// (version 12, as older clients wrote it) holding the map as Qt's map operator writes it, the count and then
// the entries from the greatest key down.

#include <QDataStream>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

struct PrinterSpecialSetting {
    QString first_text;
    QString second_text;
    qint32 first_number = 0;
    qint32 second_number = 0;
    double factor = 0.0;
    bool flag = false;

    void write(QDataStream& out) const;
    void read(QDataStream& in);
    bool operator==(const PrinterSpecialSetting& other) const;
};

QDataStream& operator<<(QDataStream& out, const PrinterSpecialSetting& setting);
QDataStream& operator>>(QDataStream& in, PrinterSpecialSetting& setting);

class Printer_SpecialSetting_Model_Driver : public QObject {
public:
    using Settings = QMap<QString, PrinterSpecialSetting>;

    static Printer_SpecialSetting_Model_Driver* instance();

    // The file's path: the data folder followed by "printer_setting.dk".
    static QString file_path();

    // Writes the map over the file, whole or not at all. False when the map is empty (the file is left as it
    // was) or when the file cannot be written.
    bool save();
    // Replaces the map by the file's. A missing file is an empty map; a file that cannot be read, or is damaged
    // or truncated, gives false and keeps the map as it was.
    bool load();

    Settings settings() const;
    void set_setting(const QString& key, const PrinterSpecialSetting& setting);

private:
    Printer_SpecialSetting_Model_Driver() = default;

    Settings settings_;
    mutable QMutex mutex_;
};
