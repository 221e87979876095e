#pragma once
// A name shown as a label with a pencil button. The pencil turns it into a line edit with "保存" and "取消";
// saving a valid new name shows a turning circle and reports the old and the new name.

#include <QWidget>

class My_button;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

class C_Name_Edit : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongestName = 200;
    static constexpr int kSpinnerMs = 200;

    explicit C_Name_Edit(QWidget* parent);
    ~C_Name_Edit() override;

    void set_name(const QString& name);
    QString name() const;
    void hide_edit_button();

    bool is_editing() const { return editing_; }
    int spinner_timer_id() const { return timer_id_; }
    QLineEdit* line_edit() const { return edit_; }
    QLabel* name_label() const { return label_; }
    My_button* edit_button() const { return edit_button_; }
    My_button* spinner() const { return spinner_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* cancel_button() const { return cancel_; }

signals:
    void signal_edit_name(QString, QString);

public slots:
    void slot_edit_printername();
    void slot_start_edit();
    void slot_cancel_edit();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void set_editing(bool on);
    void commit();

    QLabel* label_ = nullptr;
    QLineEdit* edit_ = nullptr;
    My_button* edit_button_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    My_button* spinner_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QWidget* parent_;
    bool editing_ = false;
    int frame_ = 0;
    int timer_id_ = 0;
};
