#include "printing/pages/PrinterVerificationSettingFrom.h"

#include "printing/pages/DialogWorkers.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"
#include "toolkit/My_button_Style_A.h"
#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

const char* const kEditorStyle =
    "background-color: rgb(255,255,255);color: rgb(0,0,0);border:1px solid lightgray;";

} // namespace

PrinterVerificationSettingFrom::PrinterVerificationSettingFrom(int, int width, int height, QWidget* parent,
                                                               SaveIssue save)
    : DK_From_A(width, height, parent)
    , save_issue_(std::move(save))
{
    if (!save_issue_)
        save_issue_ = [](PrinterIssueModel issue) {
            return PrinterVerificationDataDriver::instance()->save_my_issue(std::move(issue));
        };
    setAttribute(Qt::WA_DeleteOnClose);
    build_content();
}

void PrinterVerificationSettingFrom::build_content()
{
    auto* grid = new QGridLayout(content);
    clear_grid_spacing(grid);
    grid->setRowMinimumHeight(0, 10);
    grid->setRowMinimumHeight(1, 40);
    grid->setRowStretch(2, 1);
    grid->setRowMinimumHeight(3, 30);
    auto* caption = new QLabel(QStringLiteral("其他人安装我的群共享打印机时："), content);
    caption->setStyleSheet(QStringLiteral("color: rgb(0,0,0);font: 14px;"));
    grid->addWidget(caption, 1, 0, Qt::AlignLeft);

    auto* options = new QGridLayout;
    clear_grid_spacing(options);
    const int heights[] = {40, 40, 30, 40};
    for (int row = 0; row < 4; ++row)
        options->setRowMinimumHeight(row, heights[row]);
    options->setRowStretch(4, 1);
    options->setColumnMinimumWidth(0, 25);
    options->setColumnMinimumWidth(1, 25);
    options->setColumnStretch(2, 1);
    no_verify_button_ = new My_button_Style_A(QStringLiteral("点击选择此项"), 2, content);
    need_verify_button_ = new My_button_Style_A(QStringLiteral("点击选择此项"), 2, content);
    for (My_button_Style_A* choice : {no_verify_button_, need_verify_button_})
        choice->set_image_file(QStringLiteral(":/images/commons/btn_radiobutton.png"));
    options->addWidget(no_verify_button_, 0, 1, Qt::AlignCenter);
    options->addWidget(new QLabel(QStringLiteral("无需验证"), content), 0, 2);
    options->addWidget(need_verify_button_, 1, 1, Qt::AlignCenter);
    options->addWidget(new QLabel(QStringLiteral("需要回答问题并由我审核"), content), 1, 2);
    options->addWidget(new QLabel(QStringLiteral("设置提问："), content), 2, 2);
    editor_ = new QLineEdit(content);
    editor_->setFixedSize(200, 25);
    editor_->setMaxLength(kMaxQuestion);
    editor_->setStyleSheet(QString::fromLatin1(kEditorStyle));
    options->addWidget(editor_, 3, 2);
    grid->addLayout(options, 2, 0);
    no_verify_button_->set_state(2);
    need_verify_button_->set_state(1);
    editor_->setEnabled(false);

    auto* buttons = new QGridLayout;
    clear_grid_spacing(buttons);
    buttons->setColumnMinimumWidth(0, 150);
    buttons->setColumnStretch(1, 1);
    buttons->setColumnMinimumWidth(2, 50);
    save_ = new My_button(3, content);
    save_->set_image_file(QStringLiteral(":/images/commons/btn_save.png"));
    cancel_ = new My_button(3, content);
    cancel_->set_image_file(QStringLiteral(":/images/commons/btn_cancel.png"));
    buttons->addWidget(save_, 0, 1, Qt::AlignLeft);
    buttons->addWidget(cancel_, 0, 1, Qt::AlignRight);
    grid->addLayout(buttons, 3, 0);

    connect(cancel_, &My_button::clicked, this, &PrinterVerificationSettingFrom::Slot_close);
    connect(save_, &My_button::clicked, this, &PrinterVerificationSettingFrom::Slot_save);
    connect(no_verify_button_, &My_button::clicked, this, &PrinterVerificationSettingFrom::Slot_set_no_verify);
    connect(need_verify_button_, &My_button::clicked, this, &PrinterVerificationSettingFrom::Slot_set_need_verify);
}

void PrinterVerificationSettingFrom::set_issue(PrinterIssueModel issue)
{
    issue_ = std::move(issue);
    question_ = from_gbk(issue_.issue());
    apply_mode(issue_.auth() == 1);
}

// The question the user typed or was given stays kept while "无需验证" empties the editor, so choosing the
// question again brings it back.
void PrinterVerificationSettingFrom::apply_mode(bool need)
{
    if (need_verify_ && !need)
        question_ = editor_->text();
    need_verify_ = need;
    no_verify_button_->set_state(need ? 1 : 2);
    need_verify_button_->set_state(need ? 2 : 1);
    editor_->setEnabled(need);
    editor_->setText(need ? question_ : QString());
    issue_.set_auth(need ? 1 : 0);
}

void PrinterVerificationSettingFrom::Slot_save()
{
    issue_.set_issue(to_gbk(editor_->text()));
    PrinterIssueModel sent = issue_;
    SaveIssue save = save_issue_;
    // The dialog closes whatever the answer; the worker keeps only copies.
    printer_dialogs::run_worker([save, sent] { save(sent); }, "PrinterVerificationSettingFrom");
    close();
}
