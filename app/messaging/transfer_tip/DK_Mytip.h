#pragma once
// The small always-on-top window near the top-right corner that shows the running transfers with their
// speed and, in its title, the total download or upload speed, and flies an icon from where a transfer was
// started into itself. The transfers themselves start in TransferStarter (sharing/transfers).

#include "core/records/TransferRecord.h"

#include <QList>
#include <QRect>
#include <QWidget>
#include <functional>
#include <list>
#include <string>

class DK_Tip_Top;
class DK_Tip_row;
class DK_tip_Fly;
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

    // What the window uses outside itself; the main window gives its own, tests theirs.
    struct Hooks {
        std::function<void()> show_main_window;
        std::function<bool()> signed_in;
    };

    DK_Mytip(ManageNetObj* manager, Hooks hooks);
    ~DK_Mytip() override;

    void start_fly(int x, int y);
    void refresh_rows(std::list<TransferRecord> records);
    void toggle_mode();
    void rebuild_rows();
    void clear_rows();

    // One 30 ms tick (title alternation, visibility, flight).
    void tick();

    QString title_text() const;
    bool is_collapsed() const { return collapsed_; }
    bool is_flying() const { return flying_; }
    int fly_step() const { return fly_step_; }
    DK_tip_Fly* fly_icon() const { return fly_; }
    DK_Tip_Top* title_bar() const { return top_; }
    const QList<DK_Tip_row*>& rows() const { return rows_; }

signals:
    void signal_gotofly();

public slots:
    void slot_gotofly();
    void slot_singleClick();
    void slot_doubleClick();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void build();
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
};
