#pragma once
// The owner's question for his group printers: members install them at once ("无需验证"), or answer the
// question first and wait for his agreement. Saving sends the choice on a worker and closes the dialog; it deletes
// itself when closed.

#include "printing/PrinterVerificationDataDriver.h"
#include "toolkit/DK_From_A.h"

#include <QString>
#include <functional>

class My_button;
class My_button_Style_A;
class QLineEdit;

class PrinterVerificationSettingFrom : public DK_From_A {
    Q_OBJECT
public:
    static constexpr int kMaxQuestion = 50;

    // Sends the setting, on a worker; the verification data driver's by default.
    using SaveIssue = std::function<bool(PrinterIssueModel)>;

    // The int has no use.
    PrinterVerificationSettingFrom(int unused, int width, int height, QWidget* parent = nullptr,
                                   SaveIssue save = {});

    void build_content() override;
    void set_issue(PrinterIssueModel issue);
    void apply_mode(bool need);

    bool need_verify() const { return need_verify_; }
    const PrinterIssueModel& issue() const { return issue_; }
    My_button_Style_A* no_verify_button() const { return no_verify_button_; }
    My_button_Style_A* need_verify_button() const { return need_verify_button_; }
    QLineEdit* question_editor() const { return editor_; }
    My_button* save_button() const { return save_; }
    My_button* cancel_button() const { return cancel_; }

public slots:
    void Slot_close() { close(); }
    void Slot_save();
    void Slot_set_no_verify() { apply_mode(false); }
    void Slot_set_need_verify() { apply_mode(true); }

private:
    SaveIssue save_issue_;
    PrinterIssueModel issue_;
    QString question_;
    bool need_verify_ = false;
    My_button_Style_A* no_verify_button_ = nullptr;
    My_button_Style_A* need_verify_button_ = nullptr;
    QLineEdit* editor_ = nullptr;
    My_button* save_ = nullptr;
    My_button* cancel_ = nullptr;
};
