/*
 * Works out the printer page's rows from plain lists. classify_printer_key sorts each local queue
 * by its key; build_printer_lists then fills the own, friends' and installed group lists, joining
 * virtual queues to the printers friends announce. match_group_printer later looks a group printer
 * up in the installed group list. In friends' rows, state 1 means announced but not installed, 2
 * both, and 3 installed but not announced.
 */
#include "printing/pages/PrinterPageData.h"

#include "TextSplit.h"

PrinterKeyKind classify_printer_key(const std::string& key, std::string* owner, std::string* owner_key)
{
    const std::vector<std::string> pieces = split_text(key, '#');
    if (pieces.front() == "Duvrekprinter")
        return PrinterKeyKind::outdated;
    // The two outputs are written only for virtual printers; for the other kinds they keep what
    // the caller put in them.
    if (pieces.front() != "VLprinter" || pieces.size() < 3)
        return PrinterKeyKind::physical;
    if (owner != nullptr)
        *owner = pieces[1];
    if (owner_key != nullptr)
        *owner_key = pieces[2];
    // VLprinter#team%#k1 gives owner team% and key k1, a group printer; the percent sign stays
    // part of the owner.
    const bool group = !pieces[1].empty() && pieces[1].back() == '%';
    return group ? PrinterKeyKind::group_virtual : PrinterKeyKind::friend_virtual;
}

int share_colour_mode(int colour_mode)
{
    // Any other value becomes 1, so 0 and 3 both give 1.
    return colour_mode == 2 ? 2 : 1;
}

PrinterPageLists build_printer_lists(const QList<PrinterRowData>& local, const std::list<SharePrint>& shared,
                                     std::list<UserSharePrint>& friend_printers, const std::string& own_account,
                                     const std::string& own_instance)
{
    PrinterPageLists lists;
    // Marks left from an earlier build are reset, or the last loop would leave out printers that
    // are no longer installed.
    for (UserSharePrint& printer : friend_printers)
        printer.set_int6(1);
    for (PrinterRowData row : local) {
        std::string owner;
        std::string owner_key;
        const PrinterKeyKind kind = classify_printer_key(row.driver_key, &owner, &owner_key);
        if (kind == PrinterKeyKind::outdated)
            continue;
        if (kind == PrinterKeyKind::physical) {
            row.kind = 1;
            row.state = 1;
            // There is no break, so if several own records name this printer, the remark of the
            // last one stays.
            for (const SharePrint& record : shared) {
                if (record.owner_account() != own_account || record.printer_name() != row.driver_key)
                    continue;
                row.state = 2;
                row.owner_account = own_account;
                row.owner_instance = own_instance;
                row.remark = record.remark();
            }
            lists.own.append(row);
            continue;
        }
        row.kind = 2;
        row.state = 3;
        row.owner_account = owner;
        row.owner_printer_key = owner_key;
        if (kind == PrinterKeyKind::group_virtual) {
            lists.installed_group.append(row);
            continue;
        }
        for (UserSharePrint& printer : friend_printers) {
            if (printer.owner_account() == owner && printer.printer_name() == owner_key) {
                row.state = 2;
                // Mark 2 keeps the last loop from listing this printer again as not installed.
                printer.set_int6(2);
                break;
            }
        }
        lists.friends.append(row);
    }
    for (const UserSharePrint& printer : friend_printers) {
        if (printer.int6() != 1)
            continue;
        PrinterRowData row;
        row.kind = 2;
        row.state = 1;
        row.printer_name = "Varbolinte#" + printer.owner_account() + "#" + printer.text4();
        row.driver_key = printer.text4();
        row.owner_account = printer.owner_account();
        row.owner_instance = printer.owner_instance();
        row.owner_printer_key = printer.printer_name();
        row.colour_mode = printer.int5();
        lists.friends.append(row);
    }
    return lists;
}

void match_group_printer(PrinterRowData& printer, const QList<PrinterRowData>& installed_group)
{
    for (const PrinterRowData& installed : installed_group) {
        if (installed.owner_account == printer.owner_account
            && installed.owner_printer_key == printer.owner_printer_key) {
            printer.printer_name = installed.printer_name;
            printer.driver_key = installed.driver_key;
            printer.queue = installed.queue;
            return;
        }
    }
    // No installed queue leads to this printer. The key must take the plain name before the name
    // is overwritten: Laser of team% ends with key Laser and name Varbolinte#team%#Laser.
    printer.state = 1;
    printer.driver_key = printer.printer_name;
    printer.printer_name = "Varbolinte#" + printer.owner_account + "#" + printer.printer_name;
}
