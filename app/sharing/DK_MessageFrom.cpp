/*
 * Two small dialogs that build their widgets in the base's content area and check the input when
 * OK is clicked. For the name dialog, set_mode stores the mode, name and folder, and OKclicken
 * then picks the checks and the action from the mode. Refused input leaves the dialog open;
 * otherwise the action is started and finish() hides the dialog and emits ok_click. The search
 * dialog acts on nothing itself: it refuses a blank keyword, and the receiver of its signal reads
 * the keyword and the check box.
 */
#include "sharing/DK_MessageFrom.h"

#include "qt/GbkCodec.h"
#include "sharing/SharingPrompt.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString kEmptyName = QStringLiteral("文件名不能为空。");
const QString kUnchanged = QStringLiteral("名字还没有更改过。");
const QString kExists = QStringLiteral("该名字已经存在，请更换。");
const QString kBadName = QStringLiteral("名字不能含有“/”或“\\”，也不能是“.”或“..”。");

// The prompt and edit row and the button row of both dialogs.
QGridLayout* edit_row(QLabel* label, QLineEdit* edit)
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnMinimumWidth(0, 70);
    grid->setRowMinimumHeight(0, 25);
    grid->addWidget(label, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(edit, 0, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Columns 0 and 3 are margins of 30 pixels. The two between them stretch equally, which puts OK at
// the left end and Cancel at the right end of the remaining width.
QGridLayout* button_row(QPushButton* ok, QPushButton* cancel)
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowMinimumHeight(0, 20);
    grid->setColumnMinimumWidth(0, 30);
    grid->setColumnMinimumWidth(3, 30);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->addWidget(ok, 0, 1, Qt::AlignLeft);
    grid->addWidget(cancel, 0, 2, Qt::AlignRight);
    return grid;
}

} // namespace

DK_MessageFrom::DK_MessageFrom(QWidget* opener, int width, int height, RemoteFolderOps* remote)
    : DK_From_A(width, height, opener)
    , opener_(opener)
    , remote_(remote)
{
    // Called from the constructor body, when the null initialisers of the widget pointers have
    // already run and cannot wipe what is built. A call from here reaches this class's version,
    // not one of a subclass.
    build_content();
}

// The widgets are children of content, which deletes them.
void DK_MessageFrom::build_content()
{
    label_ = new QLabel(QStringLiteral("重命名："), content);
    edit_ = new QLineEdit(QStringLiteral("新建文件夹"), content);
    ok_ = new QPushButton(QStringLiteral("确定"), content);
    cancel_ = new QPushButton(QStringLiteral("取消"), content);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addLayout(edit_row(label_, edit_), 0, 0, Qt::AlignVCenter);
    grid->addLayout(button_row(ok_, cancel_), 1, 0);
    grid->setRowStretch(0, 1);
    connect(ok_, &QPushButton::clicked, this, &DK_MessageFrom::OKclicken);
    connect(cancel_, &QPushButton::clicked, this, &DK_MessageFrom::NOTclicked);
}

// Call it before the dialog is used: until then the mode is a local new folder with an empty
// folder path. In the rename modes name is both the text offered for editing and the old name that
// OKclicken compares with and renames from.
void DK_MessageFrom::set_mode(int mode, const std::string& name, const std::string& folder)
{
    mode_ = mode;
    name_ = name;
    folder_ = folder;
    const bool rename = mode == kLocalRename || mode == kRemoteRename;
    title_ = rename ? QStringLiteral("重命名") : QStringLiteral("新建文件夹");
    set_title(title_);
    setWindowTitle(title_);
    label_->setText(rename ? QStringLiteral("重命名：") : QStringLiteral("文件夹名："));
    edit_->setText(rename ? from_gbk(name) : QStringLiteral("新建文件夹"));
}

// Puts back the name given to set_mode, in the new-folder modes too.
void DK_MessageFrom::reset_edit() { edit_->setText(from_gbk(name_)); }

// A name that would leave the folder or name the folder itself.
bool DK_MessageFrom::refuse_bad_name(const std::string& text)
{
    // True means the user has been told and the edit reset, so the caller only has to return. Dots
    // are refused only as the whole name: "a..b" passes this test.
    if (text != "." && text != ".." && text.find('/') == std::string::npos &&
        text.find('\\') == std::string::npos)
        return false;
    sharing_prompt::inform(kBadName);
    reset_edit();
    return true;
}

// Each refusal returns before finish(), so the dialog stays open and no signal goes out.
void DK_MessageFrom::OKclicken()
{
    const std::string typed = to_gbk(edit_->text());
    switch (mode_) {
    case kLocalRename: {
        // Only a local rename tidies the spaces: "  a   b " becomes "a b", and a text of spaces
        // alone counts as empty. The other modes use the name as typed.
        const std::string text = to_gbk(edit_->text().simplified());
        if (text.empty()) {
            sharing_prompt::inform(kEmptyName);
            reset_edit();
            return;
        }
        // Must come before the test for an existing target, which would find the item itself and
        // report its own name as taken.
        if (text == name_) {
            sharing_prompt::inform(kUnchanged);
            return;
        }
        if (refuse_bad_name(text))
            return;
        const QString target = from_gbk(folder_ + "/" + text);
        // exists() follows links and is false for a link whose target is gone; isSymLink() catches
        // that case, so the name still counts as taken.
        if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
            sharing_prompt::inform(kExists);
            reset_edit();
            return;
        }
        QDir().rename(from_gbk(folder_ + "/" + name_), target);
        break;
    }
    case kLocalNewFolder: {
        if (typed.empty()) {
            sharing_prompt::inform(kEmptyName);
            reset_edit();
            return;
        }
        if (refuse_bad_name(typed))
            return;
        const QString target = from_gbk(folder_ + "/" + typed);
        if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
            sharing_prompt::inform(kExists);
            reset_edit();
            return;
        }
        // Makes a single level inside folder_.
        QDir(from_gbk(folder_)).mkdir(from_gbk(typed));
        break;
    }
    case kRemoteNewFolder:
    case kRemoteRename: {
        if (typed.empty()) {
            sharing_prompt::inform(kEmptyName);
            reset_edit();
            return;
        }
        if (mode_ == kRemoteRename && typed == name_) {
            sharing_prompt::inform(kUnchanged);
            return;
        }
        // The disk here says nothing about the friend's folder, so the name is looked up in the
        // listing the browser already has.
        if (remote_ != nullptr && remote_->listing_has_name(typed)) {
            sharing_prompt::inform(kExists);
            reset_edit();
            return;
        }
        // Renaming "a" to "b" passes operation 2, "b", the folder and "a"; a new folder passes
        // operation 1 and an empty old name.
        if (remote_ != nullptr)
            remote_->start_file_work(mode_ == kRemoteNewFolder ? 1 : 2, typed, folder_,
                                     mode_ == kRemoteNewFolder ? std::string() : name_);
        break;
    }
    // An unknown mode does nothing and leaves the dialog open.
    default:
        return;
    }
    finish();
}

// The signal goes out last, when the dialog is already hidden; its receiver can still read mode()
// and edit().
void DK_MessageFrom::finish()
{
    hide();
    close();
    emit ok_click(this);
}

// Cancelling sends no signal, so the opener is not told.
void DK_MessageFrom::NOTclicked() { hide(); }

DK_SearchFile::DK_SearchFile(QWidget* opener, int width, int height)
    : DK_From_A(width, height, opener)
{
}

// Must run before keyword(), no_subfolders() or OKclicken, which use edit_ and check_ without a
// null test.
void DK_SearchFile::build()
{
    check_ = new QCheckBox(QStringLiteral("不进入子目录搜索（快速）"), content);
    check_->setChecked(true);
    label_ = new QLabel(QStringLiteral("关键字："), content);
    edit_ = new QLineEdit(content);
    ok_ = new QPushButton(QStringLiteral("确定"), content);
    cancel_ = new QPushButton(QStringLiteral("取消"), content);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* check_row = new QHBoxLayout;
    check_row->setContentsMargins(55, 0, 0, 0);
    check_row->addWidget(check_);
    grid->addLayout(check_row, 0, 0);
    grid->addLayout(edit_row(label_, edit_), 1, 0);
    grid->addLayout(button_row(ok_, cancel_), 2, 0);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 1);
    connect(ok_, &QPushButton::clicked, this, &DK_SearchFile::OKclicken);
    connect(cancel_, &QPushButton::clicked, this, &DK_SearchFile::NOTclicked);
}

void DK_SearchFile::OKclicken()
{
    // The tidied text serves only this test: "   " is refused, while " a " is accepted and
    // keyword() returns it with its spaces.
    if (edit_->text().simplified().isEmpty()) {
        sharing_prompt::inform(kEmptyName);
        edit_->clear();
        return;
    }
    hide();
    emit ok_click(this);
}

void DK_SearchFile::NOTclicked() { hide(); }

std::string DK_SearchFile::keyword() const { return to_gbk(edit_->text()); }

bool DK_SearchFile::no_subfolders() const { return check_->isChecked(); }
