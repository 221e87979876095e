#pragma once
// A member's answer to a group printer owner's question. Saving sends the answer on a worker (a default text when
// the member wrote none) and closes the dialog; it deletes itself when closed.

#include "core/records/PrinterRowData.h"
#include "toolkit/DK_From_A.h"

#include <functional>
#include <string>

class My_button;
class QLabel;
class QLineEdit;

class PrinterVerificationRequestFrom : public DK_From_A {
    Q_OBJECT
public:
    static constexpr int kMaxAnswer = 50;

    // Sends the answer to the publisher (web user id), on a worker; the verification data driver's by default.
    using GoAuth = std::function<bool(const std::string& puid, const std::string& answer)>;

    // The int has no use.
    PrinterVerificationRequestFrom(int unused, int width, int height, QWidget* parent = nullptr, GoAuth go = {});

    void build_content() override;
    void set_printer(const PrinterRowData& printer);

    static QString default_answer();
    const std::string& question() const { return question_; }
    const std::string& puid() const { return puid_; }
    QLabel* question_label() const { return question_label_; }
    QLineEdit* answer_editor() const { return editor_; }
    My_button* save_button() const { return save_; }

public slots:
    void Slot_close() { close(); }
    void Slot_save();

private:
    GoAuth go_auth_;
    std::string question_;
    std::string puid_;
    QLabel* question_label_ = nullptr;
    QLineEdit* editor_ = nullptr;
    My_button* save_ = nullptr;
};
