#pragma once
// What the printer page shows, worked out from plain lists so that it can be checked without windows: which
// kind of printer a local queue is, the own, friends' and group printers with their states, and the colour mode
// the rows hand on.

#include "Printing.h"
#include "printing/OwnPrinterNames.h"
#include "core/records/PrinterRowData.h"
#include "core/records/SharePrint.h"
#include "core/records/UserSharePrint.h"

#include <QList>

#include <list>
#include <string>

struct PrinterGroupEntry;

// A local queue's key, split at "#": "VLprinter#owner#key" leads to a friend's printer, with an owner ending
// in "%" to a group's; "Duvrekprinter#..." is a virtual printer of an earlier version; anything else (also
// "VLprinter#owner" with too few pieces) is a physical printer.
enum class PrinterKeyKind { physical, friend_virtual, group_virtual, outdated };
PrinterKeyKind classify_printer_key(const std::string& key, std::string* owner = nullptr,
                                    std::string* owner_key = nullptr);

// The colour mode a row hands to sharing and reports in its trace: 2 only for a colour printer.
int share_colour_mode(int colour_mode);

// The loader's lists, built from the local printers, the own shared printers and the friends' announced
// printers (whose listed mark, int6, it sets to 2 for those a local virtual printer leads to).
struct PrinterPageLists {
    QList<PrinterRowData> own;
    QList<PrinterRowData> friends;
    QList<PrinterRowData> installed_group;
};
PrinterPageLists build_printer_lists(const QList<PrinterRowData>& local, const std::list<SharePrint>& shared,
                                     std::list<UserSharePrint>& friend_printers, const std::string& own_account,
                                     const std::string& own_instance);

// A group printer shows as the local virtual printer that leads to it, or as not installed.
void match_group_printer(PrinterRowData& printer, const QList<PrinterRowData>& installed_group);
