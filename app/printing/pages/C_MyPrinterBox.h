#pragma once
// A box of the printer page: the own printers (type 1, framed, with the verification settings button), the
// friends' printers (type 2) or the printers of one group (type 4). It holds its rows and answers the edits of
// the own rows.

#include "core/records/PrinterRowData.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class C_Icon_Button;
class C_Print_row_A;
class DK_PrintfFrom;
class QLabel;
class QVBoxLayout;

class C_MyPrinterBox : public QWidget {
    Q_OBJECT
public:
    enum Type { kMyPrinters = 1, kFriendPrinters = 2, kGroupPrinters = 4 };

    C_MyPrinterBox(int type, DK_PrintfFrom* page, QWidget* parent = nullptr);
    ~C_MyPrinterBox() override;

    void set_title(const QString& title);
    // Appends without laying out; layout_rows shows the listed rows in order, followed by one stretch.
    void add_row(C_Print_row_A* row);
    void layout_rows();
    void remove_all_rows();
    int box_type() const { return type_; }
    DK_PrintfFrom* owner_page() const { return page_; }
    void show_verification_request(const PrinterRowData& record);

    const QList<C_Print_row_A*>& rows() const { return rows_; }
    QLabel* title_label() const { return title_; }
    C_Icon_Button* verification_button() const { return verification_button_; }
    QVBoxLayout* row_layout() const { return row_layout_; }

    // How the verification dialogs (settings of the own group printers, a member's request) are opened; by
    // default the program's dialogs, over the box. Tests install their own.
    struct VerificationDialogs {
        std::function<void(C_MyPrinterBox* box)> open_setting;
        std::function<void(C_MyPrinterBox* box, const PrinterRowData& record)> open_request;
    };
    static void set_verification_dialogs(VerificationDialogs dialogs);
    // Renames and remarks still being told to the print service and the groups.
    static int edits_running();

public slots:
    void slot_modify_printername(QString old_name, QString new_name, QString key);
    void slot_modify_printeremark(QString old_remark, QString new_remark, QString key);
    void slot_show_printer_verification_setting_form();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int type_;
    DK_PrintfFrom* page_;
    QLabel* title_ = nullptr;
    QVBoxLayout* row_layout_ = nullptr;
    QList<C_Print_row_A*> rows_;
    C_Icon_Button* verification_button_ = nullptr;
    QWidget* content_ = nullptr;
};
