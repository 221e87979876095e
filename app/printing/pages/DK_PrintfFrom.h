#pragma once
// The printer page: the own printers of this machine, the printers friends share with the user and the printers
// of his groups, one box each in a scrolling column. A loader on a worker thread gathers the printers; the GUI
// thread then rebuilds the rows. The page lock spans both halves, so it is a semaphore: taken on the worker,
// released on the GUI thread.

#include "Printing.h"
#include "core/records/PrinterRowData.h"
#include "printing/GroupPrinterDataDriver.h"

#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class C_MyPrinterBox;
class C_TextButton;
class DK_PrintShareFrom;
class ManageNetObj;
class My_button;
class QLabel;
class QVBoxLayout;

// The help picture about the virtual printer, shown over the page before the first install.
class DK_PrintfFrom_Prompt : public QWidget {
    Q_OBJECT
public:
    explicit DK_PrintfFrom_Prompt(QWidget* parent);
    void build();
    My_button* close_button() const { return close_button_; }

public slots:
    void slot_unshow() { hide(); }

private:
    My_button* close_button_ = nullptr;
};

class DK_PrintfFrom : public QWidget {
    Q_OBJECT
public:
    // What the page reaches outside itself; empty members take the program's own.
    struct Calls {
        // Starts a program with its arguments, no shell between.
        std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> launch;
        // The folder of the program's files (DKprinter beside it).
        QString program_folder;
    };

    explicit DK_PrintfFrom(QWidget* parent);
    ~DK_PrintfFrom() override;

    void set_calls(Calls calls);
    Calls calls() const;

    // Runs the loader on a new detached thread and returns at once.
    void start_refresh_thread();
    // Loaders still running use the network manager no more and hand nothing over; returns once none uses it.
    // The main window calls it before its network manager goes.
    void stop_loaders();
    // The loader; any thread but the GUI thread.
    void thread_load_printers();
    // For the sign-in worker: the local printers are read and the own shared printers take their current names
    // here, before it announces them; the rest of the load goes on on a worker of its own, so the sign-in never
    // waits for the page to be shown.
    void reload_for_sign_in();
    void fit_help_overlay();
    void clear_all_rows();

    // From the own printers' rows: the sharing-rights dialog for the printer.
    void share_printer(const QString& printer_key, const QString& owner_account, int colour_mode,
                       const QString& shown_name = QString());
    void change_printer_share(const QString& printer_key, const QString& owner_account, int colour_mode,
                              const QString& shown_name = QString());
    void unshare_printer(const QString& printer_key, const QString& owner_account, int colour_mode,
                         const QString& shown_name = QString());

    // From the other rows: starts DKprinter with the install argument; removes a virtual printer by the name
    // people see (off the GUI thread; a failure is shown, the page reloads either way).
    bool launch_printer_program(const std::string& argument);
    // A row started an install of the owner's printer: the first load that finds it installed says so on the
    // page and in a balloon (with the queue that applications print to).
    void install_started(const std::string& owner_account, const std::string& owner_printer_key);
    void uninstall_printer(const QString& shown_name);

    ManageNetObj* network() const;
    // The own record has both a mobile number and an address.
    bool profile_has_contact() const;
    std::string own_account() const;

    C_MyPrinterBox* my_box() const { return my_box_; }
    C_MyPrinterBox* friend_box() const { return friend_box_; }
    C_MyPrinterBox* group_box(int gid) const;
    QList<int> group_box_ids() const;
    QWidget* no_printer_picture() const { return no_printer_; }
    QWidget* address_bar() const { return address_bar_; }
    // The line over the boxes: the print service not running, or the printer just installed.
    QLabel* note() const { return note_; }
    C_TextButton* refresh_button() const { return refresh_button_; }
    DK_PrintfFrom_Prompt* help_overlay() const { return help_; }
    DK_PrintShareFrom* share_dialog() const;
    QVBoxLayout* page_column() const { return column_; }
    // How many loads have been shown (tests wait for it).
    int rebuilds() const { return rebuilds_; }

signals:
    void signal_backmainthread();

public slots:
    void slot_backmainthread();
    void slot_refresh();
    void slot_showhelppage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the loader hands to the GUI thread, kept apart from the page so that a loader still running when
    // the page goes touches nothing freed.
    struct Shared {
        QSemaphore page_lock{1};
        std::mutex alive_mutex;
        bool alive = true;
        QList<PrinterRowData> own;
        QList<PrinterRowData> friends;
        QList<PrinterRowData> installed_group;
        std::mutex group_mutex;
        QList<PrinterGroupEntry> groups;
        std::mutex calls_mutex;
        Calls calls;
        std::atomic<bool> service_running{true};
    };
    static void load(std::shared_ptr<Shared> shared, DK_PrintfFrom* page, ManageNetObj* net);
    static QList<PrinterRowData> read_local_printers(const std::shared_ptr<Shared>& shared, ManageNetObj* net);
    static void show_lists(std::shared_ptr<Shared> shared, DK_PrintfFrom* page, ManageNetObj* net,
                           QList<PrinterRowData> local);
    static QList<PrinterRowData> collect_local_printers();
    void build_ui();
    void show_note();
    void open_share_dialog(const QString& printer_key, const QString& owner_account, int colour_mode, bool change,
                           bool withdraw, const QString& shown_name);

    std::shared_ptr<Shared> shared_;
    C_MyPrinterBox* my_box_ = nullptr;
    C_MyPrinterBox* friend_box_ = nullptr;
    mutable std::mutex box_mutex_;
    QMap<int, C_MyPrinterBox*> group_boxes_;
    QVBoxLayout* column_ = nullptr;
    QWidget* address_bar_ = nullptr;
    QLabel* note_ = nullptr;
    // The install a row started (owner, key), and the one the note tells of.
    std::pair<std::string, std::string> pending_install_;
    std::pair<std::string, std::string> shown_install_;
    QString install_text_;
    QWidget* no_printer_ = nullptr;
    C_TextButton* refresh_button_ = nullptr;
    DK_PrintfFrom_Prompt* help_ = nullptr;
    QPointer<DK_PrintShareFrom> share_dialog_;
    QPixmap background_;
    int rebuilds_ = 0;
};
