#include "printing/pages/PrinterVerificationSettingFrom.h"

#include "printing/pages/DialogWorkers.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"
#include "toolkit/My_button_Style_A.h"
#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QHBoxLayout>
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
    // Air around the controls: the frame's edges are not touched, each choice button sits beside its text and
    // the two buttons at the bottom stand apart.
    constexpr int kEdge = 16;
    auto* grid = new QGridLayout(content);
    clear_grid_spacing(grid);
    grid->setContentsMargins(kEdge, 0, kEdge, 12);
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
    // The choice buttons indented under the caption, their texts right beside them.
    options->setColumnMinimumWidth(0, 8);
    options->setColumnMinimumWidth(1, 16);
    options->setColumnMinimumWidth(2, 6);
    options->setColumnStretch(3, 1);
    no_verify_button_ = new My_button_Style_A(QStringLiteral("点击选择此项"), 2, content);
    need_verify_button_ = new My_button_Style_A(QStringLiteral("点击选择此项"), 2, content);
    for (My_button_Style_A* choice : {no_verify_button_, need_verify_button_})
        choice->set_image_file(QStringLiteral(":/images/commons/btn_radiobutton.png"));
    options->addWidget(no_verify_button_, 0, 1, Qt::AlignCenter);
    options->addWidget(new QLabel(QStringLiteral("无需验证"), content), 0, 3);
    options->addWidget(need_verify_button_, 1, 1, Qt::AlignCenter);
    options->addWidget(new QLabel(QStringLiteral("需要回答问题并由我审核"), content), 1, 3);
    options->addWidget(new QLabel(QStringLiteral("设置提问："), content), 2, 3);
    editor_ = new QLineEdit(content);
    editor_->setFixedSize(200, 25);
    editor_->setMaxLength(kMaxQuestion);
    editor_->setStyleSheet(QString::fromLatin1(kEditorStyle));
    // Aligned, the fixed-width editor leaves the column free to take the spare width; unaligned it would cap
    // the column, and the spare width would push the choice buttons away from their texts.
    options->addWidget(editor_, 3, 3, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addLayout(options, 2, 0);
    no_verify_button_->set_state(2);
    need_verify_button_->set_state(1);
    editor_->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    save_ = new My_button(3, content);
    save_->set_image_file(QStringLiteral(":/images/commons/btn_save.png"));
    cancel_ = new My_button(3, content);
    cancel_->set_image_file(QStringLiteral(":/images/commons/btn_cancel.png"));
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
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
