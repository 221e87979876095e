#pragma once
// One printer line of the printer page: filled by the page and by the group-printer data, read by the rows and
// the verification dialogs. A copyable value.

#include <string>

struct PrinterRowData {
    int kind = 1;                      // 4: a group printer
    int state = 1;
    int colour_mode = 0;               // the printer's colour value (1 monochrome, 2 colour); set by whoever fills it
    std::string printer_name;
    std::string queue;                 // the print service's queue of a local printer (UTF-8); empty for others
    std::string driver_key;
    std::string owner_account;
    std::string owner_instance;
    std::string owner_printer_key;
    std::string publisher_id;          // the web user id of the member who published a group printer
    std::string remark;
    int verification_status = -2;
    int verification_required = -1;
    std::string question;              // the group printer owner's verification question

    std::string puid() const { return publisher_id; }
    std::string issue() const { return question; }
};
