#pragma once
// The names the own shared printers go by: those of the local queues they stand for, read again whenever the
// records are announced, so that friends know a printer by the name it has now.

#include "Printing.h"
#include "core/records/PrinterRowData.h"
#include "core/records/SharePrint.h"

#include <QList>

#include <list>

class ManageNetObj;

// A local queue as the printer lists know it: the name people see (its description, else the queue name, both
// in the 8-bit code page), its key and colour. Queues without a driver description have no key and are left out.
bool local_printer_row(const PrinterEntry& entry, PrinterRowData& row);

// The shared records take the current names of the local printers of their key. True when one changed.
bool update_display_names(std::list<SharePrint>& shared, const QList<PrinterRowData>& local);

// Reads the local queues from the print service and gives the network manager's shared records their names.
// True when one changed.
bool take_current_printer_names(ManageNetObj& net);
