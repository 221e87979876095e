#pragma once
// The loading panel laid over a page while remote data is fetched: a bold message, an endless progress bar and
// an optional cancel button.

#include <QWidget>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

class C_Londing : public QWidget {
    Q_OBJECT
public:
    explicit C_Londing(QWidget* parent = nullptr);

    // kind 0..4 picks the message and whether cancel shows; the text is used by kinds 3 and 4 only; other
    // kinds change nothing.
    void set_message(const QString& text, int kind);

    QString message() const;
    bool cancel_shown() const;
    QPushButton* cancel_button() const { return cancel_; }
    QProgressBar* progress_bar() const { return progress_; }

signals:
    void this_delete();

public slots:
    void slot_click();

private:
    QGridLayout* grid_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
};
