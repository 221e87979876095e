#pragma once
// The dialog in which the user picks a local picture, chooses a square of it with a movable, resizable frame,
// sees it at 60×60 and 30×30, and uploads the 60×60 picture as the account's avatar.

#include "core/records/UserInformation_Model.h"
#include "toolkit/DK_From_A.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <functional>

class DK_MoveBox;
class DynamicLibrary;
class My_button;
class QLabel;
class QPushButton;
class UserInformation;

class ChangeHeadFrom : public DK_From_A {
    Q_OBJECT
public:
    static constexpr int kStageWidth = 400;
    static constexpr int kStageHeight = 400;
    static constexpr int kFrameSide = 100;

    ChangeHeadFrom(const UserInformation_Model& user, int width, int height, UserInformation* owner);
    ~ChangeHeadFrom() override;

    void build_content() override;

    // Source pixels per shown pixel: 1 for a picture that fits the stage, else its larger side / 400.
    static float scale_factor(const QSize& picture);
    // The picture's size on the stage.
    static QSize displayed_size(const QSize& picture, float factor);
    // The side of the first crop frame: 100, or the smaller shown side when that is below 100.
    static int first_frame_side(const QSize& displayed);
    // The source rectangle of a frame on the stage.
    static QRect source_rect(const QRect& stage_rect, float factor);

    // Shows a picture file on the stage (the current avatar, or a chosen file) and updates the previews.
    void show_picture(const QString& path);

    // Tests answer the file chooser and the failure notice; the library defaults to the program's.
    void set_file_chooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }
    void set_failure_notice(std::function<void()> notice) { failure_notice_ = std::move(notice); }
    void use_library(const DynamicLibrary* library) { library_ = library; }

    bool is_editing() const { return !first_time_; }
    float factor() const { return factor_; }
    QSize shown_size() const { return displayed_; }
    const QImage& source_picture() const { return source_; }
    const QImage& avatar_picture() const { return avatar_; }
    DK_MoveBox* crop_frame() const { return crop_; }
    QWidget* prompt_panel() const { return prompt_; }
    QWidget* stage() const { return stage_; }
    QPushButton* select_button() const { return select_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }
    My_button* picture_button() const { return picture_button_; }
    // The JPEG of the last upload (empty before one).
    const QByteArray& uploaded() const { return uploaded_; }

signals:
    // The upload and the save have ended: success or not.
    void upload_done(bool ok);

public slots:
    void selectImage();
    void saveok();
    void quxiao();
    void changeshowimage();

private:
    void show_prompt_state(bool prompt);
    void finish_upload(bool ok, const std::string& avatar);

    UserInformation* owner_;
    UserInformation_Model user_;
    bool first_time_ = true;
    QImage source_;
    QImage avatar_;
    float factor_ = 1.0f;
    QSize displayed_;

    QWidget* prompt_ = nullptr;
    My_button* picture_button_ = nullptr;
    QWidget* stage_ = nullptr;
    QLabel* picture_ = nullptr;
    DK_MoveBox* crop_ = nullptr;
    QLabel* big_preview_ = nullptr;
    QLabel* small_preview_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;

    std::function<QString()> chooser_;
    std::function<void()> failure_notice_;
    const DynamicLibrary* library_ = nullptr;
    QByteArray uploaded_;
};
