#pragma once
// Asks whether a transfer keeps its file in sync when the source changes. Answers 2 (yes) or 1 (no) through
// signal_send_result; with the box ticked a button's answer becomes the standing choice in the settings.
// Without an answer it says no by itself after about 8.5 s. Deletes itself when closed.

#include "toolkit/DK_From_A.h"

class DK_Stting;
class ProgramShell;
class QCheckBox;
class QLabel;
class QPushButton;

class AutoSyncSettingFrom : public DK_From_A {
    Q_OBJECT
public:
    static constexpr int kTickMs = 500;
    static constexpr int kCountdown = 16;

    AutoSyncSettingFrom(ProgramShell* shell, int width, int height, QWidget* parent, int value);
    ~AutoSyncSettingFrom() override;

    void build_content() override;
    // The settings the answer is stored in; by default the program's.
    void set_settings(DK_Stting* settings) { settings_ = settings; }
    // One countdown step (the 500 ms timer's).
    void tick();

    // Centred over the window the question belongs to, inside its screen.
    void place_over(QWidget* window);
    // The seconds left before the dialog answers by itself, shown beside the buttons.
    static QString countdown_text(int countdown);
    QLabel* countdown_label() const { return countdown_label_; }

    QCheckBox* remember_box() const { return remember_; }
    QLabel* remember_label() const { return remember_label_; }
    QPushButton* yes_button() const { return yes_; }
    QPushButton* no_button() const { return no_; }

signals:
    void signal_send_result(int);

public slots:
    void Slot_click_save();
    void Slot_click_close();
    void Slot_close();

protected:
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(int value);

    DK_Stting* settings_ = nullptr;
    int countdown_ = kCountdown;
    int timer_id_ = 0;
    bool answered_ = false;
    QCheckBox* remember_ = nullptr;
    QLabel* remember_label_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
    QLabel* countdown_label_ = nullptr;
    int value_;
};
