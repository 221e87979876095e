#pragma once
// One printer of the printer page: icon, name and remark editors, state text and buttons. What the buttons do
// depends on the box: share, change or withdraw an own printer; install or uninstall a friend's or a group's.

#include "core/records/PrinterRowData.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>

class C_MyPrinterBox;
class C_Name_Edit;
class QLabel;
class QPushButton;

class C_Print_row_A : public QWidget {
    Q_OBJECT
public:
    // state: own printers 1 not shared, 2 shared; other boxes 1 not installed, 2 installed, 3 installed but
    // not reachable.
    C_Print_row_A(const QString& display_name, int state, C_MyPrinterBox* box);

    void set_printer_data(const PrinterRowData& record);
    // The key the buttons hand on (own printers: the driver key; others: the owner's printer key), 8-bit.
    void set_printer_key(const std::string& key) { printer_key_ = key; }
    void set_owner_account(const std::string& account) { owner_account_ = account; }
    int row_state() const { return state_; }
    C_MyPrinterBox* owner_box() const { return box_; }
    // Starts DKprinter for this row's printer, unless the first-install help is due.
    void install_printer();

    const PrinterRowData& printer_data() const { return record_; }
    const std::string& printer_key() const { return printer_key_; }
    const std::string& owner_account() const { return owner_account_; }
    const QString& display_name() const { return display_name_; }
    C_Name_Edit* name_edit() const { return name_edit_; }
    C_Name_Edit* remark_edit() const { return remark_edit_; }
    QLabel* status_label() const { return status_; }
    QPushButton* first_button() const { return first_; }
    QPushButton* second_button() const { return second_; }
    QPushButton* change_button() const { return change_; }

signals:
    void mouseIn();
    void mouseOut();
    void signal_modify_printername(QString, QString, QString);
    void signal_modify_printerremark(QString, QString, QString);

public slots:
    void showsetshare();
    void showunsetshare();
    void showchangeshare();
    void slot_edit_printername(QString old_text, QString new_text);
    void slot_edit_printerremark(QString old_text, QString new_text);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int chosen_colour_mode() const;
    bool own_box() const;

    C_MyPrinterBox* box_;
    int state_;
    QString display_name_;
    std::string printer_key_;
    std::string owner_account_;
    PrinterRowData record_;
    QLabel* icon_ = nullptr;
    C_Name_Edit* name_edit_ = nullptr;
    C_Name_Edit* remark_edit_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* second_ = nullptr;
    QPushButton* change_ = nullptr;
    QPixmap background_;
};
