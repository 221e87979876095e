/*
 * Shows a printer's verification question and hands the typed answer to a worker thread. The
 * constructor lays out the widgets, set_printer fills in the question and keeps the puid, and
 * Slot_save pairs that puid with the answer. Records and the sending side hold GBK std::string
 * while the widgets hold QString, so text is converted at both crossings. set_printer has to run
 * before the user saves, because puid_ is empty until then.
 */
#include "printing/pages/PrinterVerificationRequestFrom.h"

#include "printing/PrinterVerificationDataDriver.h"
#include "printing/pages/DialogWorkers.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"
#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

PrinterVerificationRequestFrom::PrinterVerificationRequestFrom(int, int width, int height, QWidget* parent,
                                                               GoAuth go)
    : DK_From_A(width, height, parent)
    , go_auth_(std::move(go))
{
    // Filling an empty functor here lets Slot_save hand go_auth_ to the worker without testing it.
    if (!go_auth_)
        go_auth_ = [](const std::string& puid, const std::string& answer) {
            return PrinterVerificationDataDriver::instance()->go_auth(puid, answer);
        };
    // Since close() ends in deletion, the dialog must be created with new and its pointer not used
    // after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    // A virtual call made in a constructor reaches this class's version, so an override in a
    // subclass would not run here.
    build_content();
}

QString PrinterVerificationRequestFrom::default_answer() { return QStringLiteral("你好，请通过我的验证请求，谢谢!"); }

void PrinterVerificationRequestFrom::build_content()
{
    auto* grid = new QGridLayout(content);
    clear_grid_spacing(grid);
    grid->setRowMinimumHeight(0, 10);
    grid->setRowMinimumHeight(1, 30);
    grid->setRowStretch(2, 1);
    grid->setRowMinimumHeight(3, 50);
    auto* caption = new QLabel(QStringLiteral("该打印机的主人设置了验证问题："), content);
    caption->setStyleSheet(QStringLiteral("color: rgb(0,0,0);font: 14px;"));
    grid->addWidget(caption, 1, 0, Qt::AlignLeft);

    auto* inner = new QGridLayout;
    clear_grid_spacing(inner);
    // Question, gap, prompt and editor: 30 + 10 + 20 + 30 gives at least 90 pixels.
    const int heights[] = {30, 10, 20, 30};
    for (int row = 0; row < 4; ++row)
        inner->setRowMinimumHeight(row, heights[row]);
    inner->setRowStretch(4, 1);
    question_label_ = new QLabel(content);
    question_label_->setMinimumWidth(250);
    // The owner's text, never markup.
    question_label_->setTextFormat(Qt::PlainText);
    question_label_->setWordWrap(true);
    question_label_->setStyleSheet(
        QStringLiteral("background-color: rgb(198,198,198);color: rgb(0,0,0);border:1px solid lightgray;"));
    inner->addWidget(question_label_, 0, 0, Qt::AlignLeft);
    inner->addWidget(new QLabel(QStringLiteral("请输入验证回答："), content), 2, 0, Qt::AlignLeft);
    editor_ = new QLineEdit(content);
    editor_->setFixedSize(250, 25);
    // The limit counts UTF-16 units, not bytes: 50 Chinese characters become 100 bytes in GBK.
    editor_->setMaxLength(kMaxAnswer);
    editor_->setStyleSheet(
        QStringLiteral("background-color: rgb(255,255,255);color: rgb(0,0,0);border:1px solid lightgray;"));
    inner->addWidget(editor_, 3, 0, Qt::AlignLeft);
    grid->addLayout(inner, 2, 0, Qt::AlignCenter);

    save_ = new My_button(3, content);
    save_->set_image_file(QStringLiteral(":/images/commons/btn_save.png"));
    grid->addWidget(save_, 3, 0, Qt::AlignCenter);
    auto* hint = new QLabel(QStringLiteral("(提示：打印机需要在验证通过才能安装)"), content);
    hint->setStyleSheet(QStringLiteral("color: rgb(173,173,173);font: 12px;"));
    grid->addWidget(hint, 4, 0, Qt::AlignRight);

    connect(save_, &My_button::clicked, this, &PrinterVerificationRequestFrom::Slot_save);
}

void PrinterVerificationRequestFrom::set_printer(const PrinterRowData& printer)
{
    question_ = printer.issue();
    puid_ = printer.puid();
    question_label_->setText(from_gbk(question_));
    // A printer without a question shows no grey box, only the prompt and the editor.
    question_label_->setVisible(!question_.empty());
}

void PrinterVerificationRequestFrom::Slot_save()
{
    std::string answer = to_gbk(editor_->text());
    // Nothing is trimmed, so only an empty editor brings in the default text.
    if (answer.empty())
        answer = to_gbk(default_answer());
    // Naming the members inside the lambda would capture this, which can be gone before the worker
    // runs.
    GoAuth go = go_auth_;
    const std::string puid = puid_;
    // The dialog closes whatever the answer; the worker keeps only copies.
    printer_dialogs::run_worker([go, puid, answer] { go(puid, answer); }, "PrinterVerificationRequestFrom");
    close();
}
