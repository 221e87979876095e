#pragma once
// One print job's spool record on the web API: who sent it to whose printer, its document, where the receiver
// keeps it and its status. A plain value, copied between threads.

#include <QString>
#include <string>

class PrintQueueModel {
public:
    enum Status { waiting = 1, printed = 2, failed = 3, deleted = 4, cancelled = 5 };

    PrintQueueModel() = default;

    // From 8-bit texts of the program's code page; page_num is the count in decimal, status becomes 1.
    void from_std_fields(const std::string& uuid, const std::string& origin_email, const std::string& accept_email,
                         const std::string& origin_uuid, const std::string& accept_uuid,
                         const std::string& printer_name, const std::string& printer_uuid,
                         const std::string& file_name, const std::string& file_client_path, int page_count);

    QString uuid;
    QString origin_email;
    QString accept_email;
    QString origin_uuid;
    QString accept_uuid;
    QString printer_name;
    QString printer_uuid;
    QString file_name;
    QString file_path;
    QString page_num;
    QString print_time;
    QString create_at;
    int status = 0;
    QString status_time;
    QString file_client_path;
    int direction = 0;
    QString deliver_name;
    QString deliver_phone;
    QString deliver_address;
};
