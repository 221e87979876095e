#pragma once
// The delivery details of a print job's sender: name (with account), address and phone, and an OK button.
// Each opening is a dialog of its own, deleted when closed.

#include "toolkit/DK_From_A.h"

#include <QString>

class QLabel;
class QPushButton;

class PrinterDeliverInfoFrom : public DK_From_A {
    Q_OBJECT
public:
    PrinterDeliverInfoFrom(QString name, QString address, QString phone, int width, int height,
                           QWidget* parent);

    void build_content() override;

    QLabel* name_label() const { return name_label_; }
    QLabel* address_label() const { return address_label_; }
    QLabel* phone_label() const { return phone_label_; }
    QPushButton* ok_button() const { return ok_; }

public slots:
    void Slot_close();

private:
    QString name_;
    QString address_;
    QString phone_;
    int width_;
    QLabel* name_label_ = nullptr;
    QLabel* address_label_ = nullptr;
    QLabel* phone_label_ = nullptr;
    QPushButton* ok_ = nullptr;
};
