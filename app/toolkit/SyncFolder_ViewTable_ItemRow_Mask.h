#pragma once
// A half-transparent black mask with a turning circle that a sync-folder row lays over itself while it works.

#include <QWidget>

class My_button;
class QGridLayout;
class QTimer;

class SyncFolder_ViewTable_ItemRow_Mask : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 200;

    // Created without a parent: the owner lays it over the covered content.
    explicit SyncFolder_ViewTable_ItemRow_Mask(QWidget* covered);

    // Takes the covered widget's size, darkens and starts the spinner.
    void start();
    // One spinner tick: frames 1..5 in turn.
    void advance_spinner();

    My_button* spinner() const { return spinner_; }
    int frame_counter() const { return counter_; }
    bool is_turning() const;
    // The timer that turns the spinner, null before start.
    QTimer* spinner_timer() const { return timer_; }

private:
    QWidget* covered_;
    int counter_ = 0;
    QTimer* timer_ = nullptr;
    QGridLayout* grid_ = nullptr;
    My_button* spinner_ = nullptr;
};
