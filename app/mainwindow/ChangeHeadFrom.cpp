/*
 * Lets the user pick a picture, cut a part out of it with a movable frame and upload the result as
 * avatar. show_picture() loads the picture, fits it to the stage and places the frame;
 * changeshowimage() maps the frame back to the source and renews avatar_ and both previews.
 * saveok() sends avatar_ from a worker thread, whose result returns to the GUI thread in
 * finish_upload(). source_, factor_ and displayed_ describe one picture and must change together.
 */
#include "mainwindow/ChangeHeadFrom.h"

#include "contacts/UserInformation.h"
#include "toolkit/WidgetHelpers.h"
#include "core/facade/SYSTEM_DK.h"
#include "qt/DK_Stting.h"
#include "qt/LocalCodePage.h"
#include "toolkit/DK_MoveBox.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/My_button.h"
#include "core/WindowPlacement.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>

#include <algorithm>
#include <thread>

namespace {

QLabel* small_label(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(10);
    label->setFont(font);
    // Wide enough for its text at this font.
    QRect room = geometry;
    room.setWidth(std::max(geometry.width(), QFontMetrics(font).horizontalAdvance(text)));
    label->setGeometry(room);
    return label;
}

QLabel* picture_label(QWidget* parent, const QString& picture, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setGeometry(geometry);
    // scaled() with just a size ignores the aspect ratio, so the picture fills the whole
    // rectangle.
    label->setPixmap(QPixmap(picture).scaled(geometry.size()));
    return label;
}

QPushButton* text_button(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    return button;
}

// The file-name part of an avatar name the server gave: never a path, never "." or "..".
QString avatar_file_name(const std::string& avatar)
{
    // "a/b/x.jpg" gives "x.jpg", and a name ending in a slash gives an empty one. The backslash is
    // tested separately because QFileInfo takes it as a separator only on Windows.
    const QString name = QFileInfo(QString::fromStdString(local_to_utf8(avatar))).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('\\')))
        return {};
    return name;
}

} // namespace

ChangeHeadFrom::ChangeHeadFrom(const UserInformation_Model& user, int width, int height, UserInformation* owner)
    : DK_From_A(width, height, owner)
    , owner_(owner)
    , user_(user)
{
    // selectImage() calls this and takes an empty path as a cancelled choice.
    chooser_ = [this] {
        return choose_existing_file(this, QStringLiteral("打开文件"), QString(),
                                    QStringLiteral("图片 (*.png *.gif *.jpg)"));
    };
    failure_notice_ = [this] {
        show_message_box(this, MessageKind::Error, QStringLiteral("通知"), QStringLiteral("上传头像失败"));
    };
    // Must come first: show_prompt_state() and show_picture() use the widgets made here.
    build_content();
    show_prompt_state(true);

    // With an empty name this is just the folder, hence the separate test of the name. A file that
    // does not decode also falls back to the default picture.
    const QString current = DK_Stting().avatar_dir + avatar_file_name(user_.avatar());
    if (!avatar_file_name(user_.avatar()).isEmpty() && !QImage(current).isNull())
        show_picture(current);
    else
        show_picture(QStringLiteral(":/images/sys_avtarDefault.png"));
}

// The controls are children of the dialog and go with it, once.
ChangeHeadFrom::~ChangeHeadFrom() = default;

// prompt_ and stage_ start at the same point of the content area; show_prompt_state() shows one of
// them at a time.
void ChangeHeadFrom::build_content()
{
    prompt_ = new QWidget(content);
    prompt_->setGeometry(20, 22, 400, 400);
    prompt_->setFixedSize(400, 400);
    picture_button_ = new My_button(1, prompt_);
    picture_button_->set_image(QPixmap(QStringLiteral(":/images/sys_head_iamge_aa.png")));
    picture_button_->setGeometry(153, 131, 88, 92);
    auto* title = new QLabel(QStringLiteral("本地图片"), prompt_);
    QFont font = title->font();
    font.setPixelSize(14);
    title->setFont(font);
    title->setGeometry(168, 223, 88, 25);
    auto* text = new QLabel(QStringLiteral("您可以选择一张本地图片编辑作为头像"), prompt_);
    text->setGeometry(109, 294, 220, 25);
    auto* decoration = new QWidget(prompt_);
    decoration->setGeometry(77, 259, 28, 55);
    set_widget_background(decoration, QStringLiteral(":/images/sys_head_iamge_bb.png"), 0);

    stage_ = new QWidget(content);
    stage_->setGeometry(20, 22, kStageWidth, kStageHeight);
    // The picture label covers only the displayed size, so this colour shows wherever a picture
    // leaves the stage free.
    QPalette palette = stage_->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    stage_->setPalette(palette);
    stage_->setAutoFillBackground(true);
    picture_ = new QLabel(stage_);
    // Made after picture_, because a later sibling is stacked above an earlier one and the frame
    // must lie over the picture.
    crop_ = new DK_MoveBox(stage_);
    crop_->setGeometry(0, 0, kFrameSide, kFrameSide);

    small_label(content, QStringLiteral("头像预览"), QRect(445, 20, 75, 25));
    small_label(content, QStringLiteral("尺寸=60x60"), QRect(445, 65, 75, 25));
    picture_label(content, QStringLiteral(":/images/head_big_bg.png"), QRect(450, 90, 66, 66));
    // Made after its 66x66 background and inset by 3 pixels: 450 + 3 = 453 and 90 + 3 = 93 leave
    // 60x60 in the middle.
    big_preview_ = new QLabel(content);
    big_preview_->setGeometry(453, 93, 60, 60);
    small_label(content, QStringLiteral("尺寸=30x30"), QRect(445, 185, 75, 25));
    picture_label(content, QStringLiteral(":/images/head_small_bg.png"), QRect(450, 210, 36, 36));
    small_preview_ = new QLabel(content);
    small_preview_->setGeometry(453, 213, 30, 30);
    small_label(content, QString(), QRect(110, 450, 75, 25));
    select_ = text_button(content, QStringLiteral("选择图片"), QRect(25, 450, 75, 25));
    ok_ = text_button(content, QStringLiteral("确定"), QRect(350, 450, 75, 25));
    cancel_ = text_button(content, QStringLiteral("取消"), QRect(435, 450, 75, 25));

    connect(picture_button_, &My_button::clicked, this, &ChangeHeadFrom::selectImage);
    connect(select_, &QPushButton::clicked, this, &ChangeHeadFrom::selectImage);
    connect(ok_, &QPushButton::clicked, this, &ChangeHeadFrom::saveok);
    connect(cancel_, &QPushButton::clicked, this, &ChangeHeadFrom::quxiao);
    connect(crop_, &DK_MoveBox::overmove, this, &ChangeHeadFrom::changeshowimage);
}

// OK stays disabled during the prompt, so the avatar shown at opening cannot be uploaded again
// before a picture is chosen. Cancel works in both states.
void ChangeHeadFrom::show_prompt_state(bool prompt)
{
    prompt_->setVisible(prompt);
    stage_->setVisible(!prompt);
    select_->setVisible(!prompt);
    ok_->setEnabled(!prompt);
}

// Gives the number of source pixels per stage pixel. A picture that fits keeps 1, so it is not
// enlarged, and a null picture of size 0x0 also gets 1. For one that does not fit, 800x600 gives
// 800 / 400 = 2.
float ChangeHeadFrom::scale_factor(const QSize& picture)
{
    if (picture.height() <= kStageHeight && picture.width() <= kStageWidth)
        return 1.0f;
    const int larger = picture.width() < picture.height() ? picture.height() : picture.width();
    return static_cast<float>(larger) / 400.0f;
}

// 800x600 with factor 2 gives 400x300 before the clamp to the stage; fractions are cut off.
QSize ChangeHeadFrom::displayed_size(const QSize& picture, float factor)
{
    const int width = static_cast<int>(static_cast<float>(picture.width()) / factor);
    const int height = static_cast<int>(static_cast<float>(picture.height()) / factor);
    return QSize(std::min(width, kStageWidth), std::min(height, kStageHeight));
}

// Keeps the frame square and inside the picture: if either side is below kFrameSide, the shorter
// one counts, so 40x30 then gives 30.
int ChangeHeadFrom::first_frame_side(const QSize& displayed)
{
    if (displayed.width() < kFrameSide || displayed.height() < kFrameSide)
        return std::min(displayed.width(), displayed.height());
    return kFrameSide;
}

// Reverses the shrinking of displayed_size(), so the avatar is cut from the full-size source. With
// factor 2, a frame at 50,20 with side 100 becomes 100,40 with side 200.
QRect ChangeHeadFrom::source_rect(const QRect& stage_rect, float factor)
{
    return QRect(static_cast<int>(static_cast<float>(stage_rect.x()) * factor),
                 static_cast<int>(static_cast<float>(stage_rect.y()) * factor),
                 static_cast<int>(static_cast<float>(stage_rect.width()) * factor),
                 static_cast<int>(static_cast<float>(stage_rect.height()) * factor));
}

void ChangeHeadFrom::show_picture(const QString& path)
{
    // An unreadable file leaves a null image: the displayed size and the frame become 0, and
    // changeshowimage() clears the previews.
    source_ = QImage(path);
    factor_ = scale_factor(source_.size());
    displayed_ = source_.isNull() ? QSize(0, 0) : displayed_size(source_.size(), factor_);

    picture_->setGeometry(0, 0, displayed_.width(), displayed_.height());
    picture_->setPixmap(source_.isNull() ? QPixmap()
                                         : QPixmap::fromImage(source_.scaled(displayed_, Qt::KeepAspectRatio,
                                                                             Qt::SmoothTransformation)));
    crop_->set_bounds(displayed_.width(), displayed_.height());
    const int side = first_frame_side(displayed_);
    crop_->setGeometry(0, 0, side, side);
    crop_->set_frame_size(side, side);
    crop_->setFixedSize(side, side);
    crop_->set_frame_position(0, 0);
    // Called directly so that the previews match the new picture before the frame is first moved.
    changeshowimage();
}

void ChangeHeadFrom::changeshowimage()
{
    const QRect cut = source_rect(crop_->frame_rect(), factor_);
    const QImage part = source_.copy(cut);
    if (part.isNull()) {
        // Cleared along with the previews, or saveok() would still send the cut of the earlier
        // picture.
        avatar_ = QImage();
        big_preview_->clear();
        small_preview_->clear();
        return;
    }
    // saveok() uploads this image and finish_upload() stores it. Because the aspect ratio is kept,
    // it is 60x60 only for a square cut.
    avatar_ = part.scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Scaled from the cut itself, not from the 60x60 avatar, to avoid the loss of a second
    // scaling.
    small_preview_->setPixmap(
        QPixmap::fromImage(part.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    big_preview_->setPixmap(QPixmap::fromImage(avatar_));
}

void ChangeHeadFrom::selectImage()
{
    const QString file = chooser_ ? chooser_() : QString();
    // A cancelled choice leaves the current picture, frame and state as they are.
    if (file.isEmpty())
        return;
    if (first_time_) {
        first_time_ = false;
        show_prompt_state(false);
    }
    show_picture(file);
}

void ChangeHeadFrom::saveok()
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    avatar_.save(&buffer, "JPG", 100);
    uploaded_ = jpeg;
    // Stays disabled while the worker runs, so a second click cannot start another upload.
    ok_->setEnabled(false);

    // The upload waits on the call server: a worker, whose answer comes back to this dialog if it still exists.
    const DynamicLibrary* library = library_;
    // The worker holds its own copies because the dialog may be deleted while it runs. Only the
    // library goes by pointer, so it must outlive the upload.
    UserInformation_Model record = user_;
    std::string account = record.account();
    if (account.size() > 1024)
        account.resize(1024);
    QPointer<ChangeHeadFrom> self(this);
    std::thread([library, record, account, jpeg, self]() mutable {
        const SYSTEM_DK facade = library != nullptr ? SYSTEM_DK(*library) : SYSTEM_DK();
        // A null avatar_ leaves the JPEG empty, which counts as a failed upload without a call to
        // the server.
        const bool ok = !jpeg.isEmpty() && facade.upload_image_data(account, jpeg.toStdString());
        // The record is fetched again for the avatar name after the upload. After a failure the
        // old name is passed on, and finish_upload() does not use it.
        if (ok)
            facade.get_user_info(record);
        const std::string avatar = record.avatar();
        // Posted to the application object, not the dialog, which may be deleted at any moment
        // from the worker's point of view.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok, avatar] {
                if (self)
                    self->finish_upload(ok, avatar);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Both outcomes close the dialog before upload_done is emitted, so a directly connected receiver
// finds it already closed.
void ChangeHeadFrom::finish_upload(bool ok, const std::string& avatar)
{
    if (!ok) {
        if (failure_notice_)
            failure_notice_();
        close();
        emit upload_done(false);
        return;
    }
    const QString name = avatar_file_name(avatar);
    // Without a usable file name the local copy is skipped, but the upload still counts as done.
    if (!name.isEmpty()) {
        const QString folder = DK_Stting().avatar_dir;
        // QSaveFile does not create missing folders, so the folder must be made first.
        QDir().mkpath(folder);
        // Replaced as a whole: a shorter picture must not keep the tail of the old one.
        QSaveFile file(folder + name);
        if (file.open(QIODevice::WriteOnly) && avatar_.save(&file, "JPG"))
            file.commit();
        else
            file.cancelWriting();
    }
    // Comes after the commit, so that a reload from the avatar folder can find the new picture.
    if (owner_ != nullptr)
        owner_->reload_avatar(avatar);
    close();
    emit upload_done(true);
}

void ChangeHeadFrom::quxiao()
{
    // Only closes: the opener deletes the dialog, and with it everything it holds, once.
    close();
}
