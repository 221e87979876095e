#pragma once
// The incoming printer-verification requests on the notice page: one row per request of the verification data
// driver's list, each with "同意" and "拒绝", which hand the requester's uid and the decision to the page.

#include "printing/PrinterAuthRequest.h"
#include "toolkit/Father_Table.h"

#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class VL_Notice_Centre;

class PrinterVerificationFrom_TableView_ItemRow : public Father_Table_Row {
    Q_OBJECT
public:
    PrinterVerificationFrom_TableView_ItemRow(Father_Table* table, int style);

    void set_request(const PrinterAuthRequest& request);
    const PrinterAuthRequest& request() const { return request_; }
    QLabel* name_label() const { return name_; }
    QLabel* answer_label() const { return answer_; }
    QLabel* time_label() const { return time_; }
    QPushButton* agree_button() const { return agree_; }
    QPushButton* refuse_button() const { return refuse_; }

signals:
    void signal_agree(QString uid);
    void signal_disagree(QString uid);

public slots:
    void slot_agree_click();
    void slot_disagree_click();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PrinterAuthRequest request_;
    QLabel* time_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* answer_ = nullptr;
    QPushButton* agree_ = nullptr;
    QPushButton* refuse_ = nullptr;
};

class PrinterVerificationFrom_TableView : public Father_Table {
    Q_OBJECT
public:
    // owner: the notice page that sends the decisions; the int has no use.
    PrinterVerificationFrom_TableView(VL_Notice_Centre* owner, int unused);

    QList<PrinterVerificationFrom_TableView_ItemRow*> request_rows() const;

signals:
    // The number of requests after each rebuild (the footer's notice button shows it).
    void signal_request_count(int count);

public slots:
    void slot_agree(QString uid);
    void slot_disagree(QString uid);

protected:
    FillJob fill(int argument) override;
    void take_fill(std::any data) override;
    void show_rows() override;

private:
    VL_Notice_Centre* owner_;
    QList<PrinterAuthRequest> requests_;
};
