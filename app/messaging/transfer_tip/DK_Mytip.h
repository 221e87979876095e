#pragma once
// The small always-on-top window near the top-right corner that shows the running transfers with their
// speed and, in its title, the total download or upload speed. It starts the upload and download jobs on
// worker threads, asks once per transfer whether it stays in automatic sync, and flies an icon from where a
// transfer was started into itself.

#include "core/records/TransferRecord.h"

#include <QList>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <functional>
#include <list>
#include <string>

class DK_FTPList;
class DK_Tip_Top;
class DK_Tip_row;
class DK_tip_Fly;
class MainWidget;
class ManageNetObj;
class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class DK_Mytip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 30;
    static constexpr int kSmallWidth = 134;
    static constexpr int kSmallHeight = 29;
    static constexpr int kFullWidth = 252;
    static constexpr int kFullHeight = 256;
    static constexpr int kFlyStep = 40;
    static constexpr int kAskTries = 10;

    // What the jobs and the window use outside themselves; the main window's defaults by the first
    // constructor, tests give their own.
    struct Hooks {
        std::function<void()> count_transfer;
        std::function<void()> show_main_window;
        std::function<void(const VL_File_Transfer_Data&, const std::string& key)> start_transfer;
        std::function<void(int milliseconds)> sleep;
        std::function<int()> remembered_choice;
        std::function<bool()> signed_in;
    };

    explicit DK_Mytip(MainWidget* owner);
    DK_Mytip(ManageNetObj* manager, DK_FTPList* ftp_list, Hooks hooks);
    ~DK_Mytip() override;

    void start_fly(int x, int y);
    void refresh_rows(std::list<TransferRecord> records);
    void toggle_mode();
    void rebuild_rows();
    void clear_rows();

    // Worker threads.
    void upload_job(VL_File_Transfer_Data job);
    void download_job(VL_File_Transfer_Data job);
    int ask_auto_sync();

    // One 30 ms tick (title alternation, visibility, flight).
    void tick();

    QString title_text() const;
    bool is_collapsed() const { return collapsed_; }
    bool is_flying() const { return flying_; }
    int fly_step() const { return fly_step_; }
    DK_tip_Fly* fly_icon() const { return fly_; }
    DK_Tip_Top* title_bar() const { return top_; }
    const QList<DK_Tip_row*>& rows() const { return rows_; }
    int auto_sync_answer() const { return answer_.load(); }

signals:
    void signal_gotofly();
    void signal_call_auto_sync_setting_form();

public slots:
    void slot_gotofly();
    void slot_singleClick();
    void slot_doubleClick();
    void slot_back_from_auto_sync_setting_form(int value);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void build(DK_FTPList* ftp_list);
    void run_job(VL_File_Transfer_Data job);
    void end_fly();

    DK_tip_Fly* fly_ = nullptr;
    QGridLayout* main_grid_ = nullptr;
    QGridLayout* top_grid_ = nullptr;
    QGridLayout* gap_grid_ = nullptr;
    QGridLayout* scroll_grid_ = nullptr;
    QVBoxLayout* rows_box_ = nullptr;
    DK_Tip_Top* top_ = nullptr;
    QWidget* rows_widget_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* filler_ = nullptr;
    QWidget* spacer_ = nullptr;
    QLabel* title_ = nullptr;
    QList<DK_Tip_row*> rows_;
    std::list<TransferRecord> display_;
    MainWidget* main_ = nullptr;
    ManageNetObj* net_ = nullptr;
    Hooks hooks_;
    int timer_id_ = 0;
    bool show_download_ = true;
    int title_countdown_ = 20;
    QRect desktop_;
    bool has_rows_ = false;
    bool collapsed_ = false;
    bool flying_ = false;
    int fly_step_ = kFlyStep;
    std::atomic<int> answer_{0};
};
