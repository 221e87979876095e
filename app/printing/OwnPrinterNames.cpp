/*
 * Gives the shared printer records the names their local queues have now. Queues become rows with
 * a name and a key, and each record takes the name of the row whose key it holds.
 */
#include "printing/OwnPrinterNames.h"

#include "core/network/ManageNetObj.h"
#include "print/PrinterInstallArgument.h"
#include "qt/GbkCodec.h"

#include <QString>

bool local_printer_row(const PrinterEntry& entry, PrinterRowData& row)
{
    if (entry.make_and_model.empty())
        return false;
    // Clears whatever the caller's row held before; a rejected entry leaves the row untouched.
    row = PrinterRowData();
    row.printer_name = to_gbk(QString::fromStdString(entry.description.empty() ? entry.name : entry.description));
    row.colour_mode = entry.colour;
    row.queue = entry.name;
    row.driver_key = printer_key_from_model(entry.make_and_model);
    return true;
}

bool update_display_names(std::list<SharePrint>& shared, const QList<PrinterRowData>& local)
{
    bool changed = false;
    for (SharePrint& record : shared) {
        for (const PrinterRowData& printer : local) {
            // The record's printer_name holds the key, while display_name is the visible text. If
            // two local printers share a key, the later one gives the name.
            if (printer.driver_key == record.printer_name() && record.display_name() != printer.printer_name) {
                record.set_display_name(printer.printer_name);
                changed = true;
            }
        }
    }
    return changed;
}

bool take_current_printer_names(ManageNetObj& net)
{
    QList<PrinterRowData> local;
    try {
        for (const PrinterEntry& entry : printing().list_printer_entries()) {
            PrinterRowData row;
            if (local_printer_row(entry, row))
                local.append(row);
        }
    } catch (...) {
        // A print service that cannot be read leaves the names as they were.
        return false;
    }
    // The queues are read before locking, so the list is not held while the print service answers,
    // and an exception from it cannot skip the unlock.
    net.lock_share_print_list();
    const bool changed = update_display_names(net.share_print_list(), local);
    net.unlock_share_print_list();
    return changed;
}
