#pragma once
// The notice page of the right-hand panel: the incoming printer-verification requests, with agree and refuse on
// each, and a status line that shows the outcome of the last decision for 8 seconds. Decisions go to the web
// API on a worker; the page stays responsive and shows the outcome when it comes.

#include "printing/PrinterAuthRequest.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class C_TextButton;
class My_button;
class PrinterVerificationFrom_TableView;
class QLabel;

class VL_Notice_Centre : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStatusMs = 8000;

    // The one-shot timers of the status line; the program's are the page's own timers, tests run a clock of
    // their own. A due timer calls the page's status_timer_fired with its id.
    class StatusTimers {
    public:
        virtual ~StatusTimers() = default;
        virtual int start(VL_Notice_Centre* page, int ms) = 0;
        virtual void stop(VL_Notice_Centre* page, int id) = 0;
    };

    struct Services {
        // Runs on a worker: sends the decision, true when the web API took it.
        std::function<bool(PrinterAuthRequest)> deal_auth;
        // Asks the data-refresh queue for a code.
        std::function<void(int code)> refresh;
        std::function<void(int page)> switch_page;
        // The program's: the verification data driver and the program shell.
        static Services program();
    };

    explicit VL_Notice_Centre(QWidget* parent = nullptr);
    VL_Notice_Centre(QWidget* parent, Services services, std::shared_ptr<StatusTimers> timers = nullptr);
    ~VL_Notice_Centre() override;

    void reload_notices();
    // GUI thread.
    void status_timer_fired(int id);

    PrinterVerificationFrom_TableView* table() const { return table_; }
    QLabel* status_label() const { return status_; }
    C_TextButton* refresh_control() const { return refresh_; }
    My_button* back_to_shares() const { return back_shares_; }
    My_button* back_to_addfriend() const { return back_addfriend_; }
    // The status timer that runs, 0 when none.
    int status_timer() const { return status_timer_; }
    // Decisions whose outcome has not come back yet.
    int decisions_running() const;

public slots:
    void slot_back_to_share_list();
    void slot_back_to_addfriend();
    void slot_refresh();
    void slot_save(std::string _uid, int verify_ret);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Link;
    void build();
    void restart_status_timer();
    void show_outcome(bool ok);

    Services services_;
    std::shared_ptr<StatusTimers> timers_;
    std::shared_ptr<Link> link_;
    PrinterVerificationFrom_TableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    C_TextButton* refresh_ = nullptr;
    My_button* back_shares_ = nullptr;
    My_button* back_addfriend_ = nullptr;
    int status_timer_ = 0;
};
