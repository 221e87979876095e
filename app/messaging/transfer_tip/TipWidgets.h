#pragma once
// The parts of the floating transfer window: its draggable title bar (a press without movement is a
// single click 200 ms later unless a double click comes first), one row per running transfer, and the icon
// that flies into the window when a transfer starts.

#include "core/records/TransferRecord.h"

#include <QFont>
#include <QPoint>
#include <QWidget>

class QGridLayout;
class QLabel;
class QTimer;

class DK_tip_Fly : public QWidget {
public:
    explicit DK_tip_Fly(QWidget* ignored = nullptr);
};

class DK_Tip_row : public QWidget {
public:
    static constexpr int kWidthBudget = 250;

    explicit DK_Tip_row(QWidget* owner);
    void set_record(TransferRecord record) { record_ = std::move(record); }
    void update_view();

    const TransferRecord& record() const { return record_; }
    QLabel* name_label() const { return name_; }
    QLabel* percent_label() const { return percent_; }
    QLabel* speed_label() const { return speed_; }
    // The direction picture's path after the last update_view.
    QString direction_picture() const { return direction_path_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The name cut to its budget and to the room the row leaves it.
    void elide_name();

    QString full_name_;
    bool laid_out_ = false;
    QWidget* owner_;
    TransferRecord record_{true};
    QFont font_;
    int width_budget_ = kWidthBudget;
    QGridLayout* grid_ = nullptr;
    QWidget* direction_ = nullptr;
    QWidget* file_icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* speed_ = nullptr;
    QString direction_path_;
};

class WindowDrag;

class DK_Tip_Top : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClickMs = 200;

    explicit DK_Tip_Top(QWidget* window);
    QTimer* click_timer() const { return timer_; }

signals:
    void signal_singleClick();
    void signal_doubleClick();

public slots:
    void slot_singleclickout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    WindowDrag* drag_ = nullptr;
    QTimer* timer_ = nullptr;
    bool moved_ = false;
    bool click_pending_ = false;
};
